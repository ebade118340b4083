/*
 * Reads an FMI model description with expat into a ModelDescription, and holds the
 * locale-independent value readers and the rule for a variable's effective initial.
 * parse_model_description hooks a Reader's start and end handlers to a parser, then feed passes it
 * the file in chunks. The Reader keeps the element path as a stack. It fills the current
 * ScalarVariable from that element and its type child, and appends the variable when its tag
 * closes. The first failure is recorded with its line and stops the parser; an exception does the
 * same and is held, then rethrown after expat returns. read_fmi_version uses the same feed but
 * stops at the first element.
 */
#include "model_description.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>

#include <expat.h>

#include "native_path.h"

namespace fmuimport {

namespace {

// True only when from_chars succeeded, consumed the range up to end and read at least one
// character, so "12x" or an empty range fails.
bool whole(const char* text, const char* end, std::from_chars_result r) {
    return r.ec == std::errc() && r.ptr == end && r.ptr != text;
}

bool xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The text of a value without the white space that XML Schema collapses
// around numbers and booleans.
struct Trimmed {
    const char* begin;
    const char* end;
    // Both ends move inward past XML white space, and a leading '+' is noted for digits();
    // example: "  +7 " becomes the range "+7" with plus set.
    explicit Trimmed(const char* text) : begin(text), end(text + std::strlen(text)) {
        while (begin < end && xml_space(*begin)) ++begin;
        while (end > begin && xml_space(end[-1])) --end;
        if (begin < end && *begin == '+') plus = true;
    }
    bool is(const char* word) const {
        const std::size_t n = std::strlen(word);
        // Exact match of the trimmed range: " true" matches "true", but "True" does not.
        return std::size_t(end - begin) == n && std::memcmp(begin, word, n) == 0;
    }
    // from_chars takes no leading '+'; a sign after it is no number.
    const char* digits() const {
        const char* d = plus ? begin + 1 : begin;
        // Example: "+3" gives "3", while "+-3" yields end, an empty range that from_chars rejects.
        return plus && d < end && (*d == '-' || *d == '+') ? end : d;
    }
    bool plus = false;
};

struct Attrs {
    const XML_Char** list;
    // expat passes attributes as a null-terminated array of name, value pairs, so the walk steps
    // two at a time; it returns null when the name is absent or the list is null.
    const char* get(const char* name) const {
        for (const XML_Char** a = list; a && a[0]; a += 2)
            if (std::strcmp(a[0], name) == 0) return a[1];
        return nullptr;
    }
};

// The position in kNames is cast to the enum, so the list keeps the enum's order; an unknown word
// leaves out untouched and returns false.
bool causality_of(const char* s, fmi2_causality_enu_t& out) {
    static const char* const kNames[] = {"parameter", "calculatedParameter", "input",
                                         "output",    "local",               "independent"};
    for (int i = 0; i < 6; ++i)
        if (std::strcmp(s, kNames[i]) == 0) return out = fmi2_causality_enu_t(i), true;
    return false;
}

// Same mapping by position as causality_of, for variability.
bool variability_of(const char* s, fmi2_variability_enu_t& out) {
    static const char* const kNames[] = {"constant", "fixed", "tunable", "discrete", "continuous"};
    for (int i = 0; i < 5; ++i)
        if (std::strcmp(s, kNames[i]) == 0) return out = fmi2_variability_enu_t(i), true;
    return false;
}

bool initial_of(const char* s, fmi2_initial_enu_t& out) {
    static const char* const kNames[] = {"exact", "approx", "calculated"};
    for (int i = 0; i < 3; ++i)
        if (std::strcmp(s, kNames[i]) == 0) return out = fmi2_initial_enu_t(i), true;
    return false;
}

// Element context of the reader: the path from the root.
struct Reader {
    ModelDescription* md;
    std::vector<std::string> path;
    std::string error;
    // Set between a ScalarVariable's start and end; start() routes type children to start_type,
    // and end() appends the variable, only while it holds.
    bool in_variable = false;
    // variable_typed rejects a second type child; initial_given tells effective_initial whether
    // the document named an initial.
    bool variable_typed = false;
    bool initial_given = false;
    // The variable being read, copied into md->variables when its element closes.
    Variable current;
    XML_Parser parser = nullptr;
    std::exception_ptr thrown;
    // One flag per variable, at the 1-based Derivatives index minus one, to catch an index listed
    // twice.
    std::vector<bool> derivative_listed;

    // Only the first reason is kept, with expat's current line. Stopping makes XML_Parse end with
    // XML_ERROR_ABORTED, which feed reports as success, so callers read error afterwards.
    void fail(const std::string& why) {
        if (error.empty()) {
            error = why + " (line " + std::to_string(XML_GetCurrentLineNumber(parser)) + ")";
            XML_StopParser(parser, XML_FALSE);
        }
    }

    // True only when the whole path equals names, so the same element at another depth does not
    // match.
    bool at(std::initializer_list<const char*> names) const {
        if (path.size() != names.size()) return false;
        std::size_t i = 0;
        for (const char* n : names)
            if (path[i++] != n) return false;
        return true;
    }

    void start(const char* name, Attrs a) {
        // Pushed before any check so that end() pops it, whatever happens below.
        path.emplace_back(name);
        if (path.size() == 1) {
            if (path[0] != "fmiModelDescription") return fail("the root is not fmiModelDescription");
            if (const char* v = a.get("fmiVersion")) md->fmi_version = v;
            if (const char* v = a.get("modelName")) md->model_name = v;
            if (const char* v = a.get("guid")) md->guid = v;
            // Only the syntax is checked here; the count is weighed against the file size once
            // parsing is done.
            if (const char* v = a.get("numberOfEventIndicators")) {
                unsigned n = 0;
                if (!parse_unsigned(v, n)) return fail("bad numberOfEventIndicators");
                md->event_indicators = n;
            }
            return;
        }
        if (at({"fmiModelDescription", "ModelExchange"}) ||
            at({"fmiModelDescription", "CoSimulation"})) {
            const char* id = a.get("modelIdentifier");
            if (!id) return fail("modelIdentifier missing");
            // path[1] tells which of the two matched; each sets its own flag and identifier.
            if (path[1] == "ModelExchange") md->has_me = true, md->me_identifier = id;
            else md->has_cs = true, md->cs_identifier = id;
        } else if (at({"fmiModelDescription", "DefaultExperiment"})) {
            if (const char* v = a.get("tolerance"))
                if (!parse_double(v, md->tolerance)) return fail("bad tolerance");
        } else if (at({"fmiModelDescription", "ModelVariables", "ScalarVariable"})) {
            start_variable(a);
        } else if (path.size() == 4 && in_variable) {
            start_type(name, a);
        } else if (at({"fmiModelDescription", "ModelStructure", "Derivatives", "Unknown"})) {
            derivative(a);
        }
    }

    // A state per listed derivative: each names a variable of the document,
    // once, so the count never exceeds what the document describes.
    void derivative(Attrs a) {
        unsigned index = 0;
        const char* v = a.get("index");
        // The index is 1-based into the variables already read; with 5 variables, 1 to 5 pass and
        // 0 or 6 fail.
        if (!v || !parse_unsigned(v, index) || index == 0 || index > md->variables.size())
            return fail("a Derivatives entry without the index of a ScalarVariable");
        // Grown to the variable count when needed; index 3 marks slot 2.
        if (derivative_listed.size() < md->variables.size()) derivative_listed.resize(md->variables.size(), false);
        if (derivative_listed[index - 1])
            return fail("ScalarVariable " + std::to_string(index) + " is listed twice as a derivative");
        derivative_listed[index - 1] = true;
        ++md->states;
    }

    void start_variable(Attrs a) {
        // Every per-variable field is reset, so nothing carries over from the previous
        // ScalarVariable.
        current = Variable();
        in_variable = true;
        variable_typed = false;
        initial_given = false;
        const char* name = a.get("name");
        const char* vr = a.get("valueReference");
        // name and a readable valueReference are required; causality, variability and initial keep
        // the Variable defaults when absent.
        if (!name) return fail("a ScalarVariable without name");
        current.name = name;
        if (!vr || !parse_unsigned(vr, current.vr))
            return fail("ScalarVariable " + current.name + ": bad valueReference");
        if (const char* c = a.get("causality"))
            if (!causality_of(c, current.causality))
                return fail("ScalarVariable " + current.name + ": bad causality");
        if (const char* v = a.get("variability"))
            if (!variability_of(v, current.variability))
                return fail("ScalarVariable " + current.name + ": bad variability");
        if (const char* i = a.get("initial")) {
            if (!initial_of(i, current.initial))
                return fail("ScalarVariable " + current.name + ": bad initial");
            initial_given = true;
        }
    }

    void start_type(const char* name, Attrs a) {
        static const char* const kTypes[] = {"Real", "Integer", "Boolean", "String", "Enumeration"};
        int type = -1;
        // The matching position becomes the base type, so kTypes keeps the order of
        // fmi2_base_type_enu_t.
        for (int i = 0; i < 5; ++i)
            if (std::strcmp(name, kTypes[i]) == 0) type = i;
        if (type < 0) return;  // annotations and the like
        if (variable_typed) return fail("ScalarVariable " + current.name + ": two types");
        variable_typed = true;
        current.base_type = fmi2_base_type_enu_t(type);
        const char* s = a.get("start");
        if (!s) return;
        bool ok = true;
        // start is read by type: Boolean takes true, false, 1 or 0 and is stored as 1 or 0 in
        // int_start. A String start is not stored, yet has_start is still set.
        switch (current.base_type) {
            case fmi2_base_type_real: ok = parse_double(s, current.real_start); break;
            case fmi2_base_type_int:
            case fmi2_base_type_enum: ok = parse_int(s, current.int_start); break;
            case fmi2_base_type_bool: {
                bool b = false;
                ok = parse_bool(s, b);
                current.int_start = b ? 1 : 0;
                break;
            }
            case fmi2_base_type_str: break;
        }
        if (!ok) return fail("ScalarVariable " + current.name + ": bad start value");
        current.has_start = true;
    }

    void end() {
        // Tested before the pop below, while the path still ends in the closing ScalarVariable.
        if (in_variable && at({"fmiModelDescription", "ModelVariables", "ScalarVariable"})) {
            in_variable = false;
            if (!variable_typed) fail("ScalarVariable " + current.name + ": no type");
            // The stored initial becomes the effective one, so an absent or disallowed initial
            // turns into the default for its causality and variability.
            current.initial =
                effective_initial(current.causality, current.variability, initial_given, current.initial);
            md->variables.push_back(current);
        }
        if (!path.empty()) path.pop_back();
    }
};

// No exception crosses expat's C frames: a handler's is kept, the parse
// stopped, and the exception thrown again once expat has returned.
template <class Handler>
void without_throwing(XML_Parser parser, std::exception_ptr& thrown, Handler&& handler) {
    // Once an exception is held, later handler calls do nothing; the stop makes expat return as
    // soon as it can.
    if (thrown) return;
    try {
        handler();
    } catch (...) {
        thrown = std::current_exception();
        XML_StopParser(parser, XML_FALSE);
    }
}

// The user data is the Reader that parse_model_description registered with the parser.
void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** attrs) {
    auto* r = static_cast<Reader*>(data);
    without_throwing(r->parser, r->thrown, [&] { r->start(name, Attrs{attrs}); });
}
void XMLCALL on_end(void* data, const XML_Char*) {
    auto* r = static_cast<Reader*>(data);
    without_throwing(r->parser, r->thrown, [&] { r->end(); });
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
struct ParserFree {
    void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
};

// Feeds the file to a parser set up by the caller; false with the reason.
// `bytes` counts what was read.
bool feed(const std::string& file, XML_Parser parser, std::string& error, std::size_t* bytes = nullptr) {
    // Opened through the native path so non-ASCII names work on Windows; the closer runs on every
    // return.
    std::unique_ptr<std::FILE, FileCloser> f(OpenFile(PathFromText(file), "rb"));
    if (!f) return error = "cannot open " + file, false;
    char buf[16384];
    for (;;) {
        std::size_t n = std::fread(buf, 1, sizeof buf, f.get());
        if (bytes) *bytes += n;
        // A short read marks the last chunk: either end of file or a read error, which ferror
        // tells apart below.
        bool last = n < sizeof buf;
        if (XML_Parse(parser, buf, int(n), last) == XML_STATUS_ERROR) {
            if (XML_GetErrorCode(parser) == XML_ERROR_ABORTED) return true;  // stopped on purpose
            error = std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " +
                    std::to_string(XML_GetCurrentLineNumber(parser));
            return false;
        }
        // Final chunk parsed: success unless the stream recorded a read error.
        if (last) return !std::ferror(f.get()) || (error = "cannot read " + file, false);
    }
}

}  // namespace

bool parse_double(const char* text, double& out) {
    if (!text) return false;
    const Trimmed t(text);
    // The xs:double words INF, +INF, -INF and NaN are matched exactly before the numeric read.
    if (t.is("INF") || t.is("+INF")) return out = std::numeric_limits<double>::infinity(), true;
    if (t.is("-INF")) return out = -std::numeric_limits<double>::infinity(), true;
    if (t.is("NaN")) return out = std::numeric_limits<double>::quiet_NaN(), true;
    const char* s = t.digits();
    // general accepts fixed and exponent forms; example: " +1.5e3 " trims to "+1.5e3", digits()
    // gives "1.5e3", and out becomes 1500.
    return whole(s, t.end, std::from_chars(s, t.end, out, std::chars_format::general));
}

bool parse_int(const char* text, int& out) {
    if (!text) return false;
    const Trimmed t(text);
    const char* s = t.digits();
    // A value outside int fails, since from_chars reports it out of range.
    return whole(s, t.end, std::from_chars(s, t.end, out));
}

bool parse_unsigned(const char* text, unsigned& out) {
    if (!text) return false;
    const Trimmed t(text);
    const char* s = t.digits();
    // from_chars takes no minus sign for an unsigned type, so "-1" fails instead of wrapping.
    return whole(s, t.end, std::from_chars(s, t.end, out));
}

bool parse_bool(const char* text, bool& out) {
    if (!text) return false;
    const Trimmed t(text);
    // Only the four xs:boolean spellings pass, after trimming.
    if (t.is("true") || t.is("1")) return out = true, true;
    if (t.is("false") || t.is("0")) return out = false, true;
    return false;
}

fmi2_initial_enu_t effective_initial(fmi2_causality_enu_t causality,
                                     fmi2_variability_enu_t variability, bool given,
                                     fmi2_initial_enu_t initial) {
    // Default and allowed values per (causality, variability) of FMI 2.0.
    enum { E = 1 << fmi2_initial_enu_exact, A = 1 << fmi2_initial_enu_approx,
           C = 1 << fmi2_initial_enu_calculated };
    fmi2_initial_enu_t def = fmi2_initial_enu_unknown;
    int allowed = 0;
    const bool constant = variability == fmi2_variability_enu_constant;
    const bool fixed_or_tunable =
        variability == fmi2_variability_enu_fixed || variability == fmi2_variability_enu_tunable;
    switch (causality) {
        case fmi2_causality_enu_parameter: def = fmi2_initial_enu_exact, allowed = E; break;
        case fmi2_causality_enu_calculated_parameter:
            def = fmi2_initial_enu_calculated, allowed = C | A;
            break;
        // An input's initial never comes from the document: with nothing allowed, it is always
        // approx.
        case fmi2_causality_enu_input: def = fmi2_initial_enu_approx, allowed = 0; break;
        case fmi2_causality_enu_output:
        case fmi2_causality_enu_local:
            if (constant) def = fmi2_initial_enu_exact, allowed = E;
            else if (fixed_or_tunable) def = fmi2_initial_enu_calculated, allowed = C | A;
            else def = fmi2_initial_enu_calculated, allowed = C | E | A;
            break;
        // independent and any other causality keep unknown and allow nothing.
        default: break;
    }
    // unknown is kept out of the shift. Example: a continuous output given approx keeps approx,
    // while a constant output given calculated falls back to exact.
    if (given && initial != fmi2_initial_enu_unknown && (allowed & (1 << initial))) return initial;
    return def;
}

bool parse_model_description(const std::string& file, ModelDescription& out, std::string& error) {
    // Reset first, so nothing from a previous call remains in out.
    out = ModelDescription();
    std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate(nullptr));
    if (!parser) return error = "out of memory", false;
    Reader reader;
    reader.md = &out;
    reader.parser = parser.get();
    XML_SetUserData(parser.get(), &reader);
    XML_SetElementHandler(parser.get(), on_start, on_end);
    std::string feed_error;
    std::size_t bytes = 0;
    const bool fed = feed(file, parser.get(), feed_error, &bytes);
    // A held exception wins over every other outcome and is rethrown only now, outside expat.
    if (reader.thrown) std::rethrow_exception(reader.thrown);
    if (!fed) return error = feed_error, false;
    // feed returns true on a deliberate stop, so the Reader's own reason is checked next.
    if (!reader.error.empty()) return error = reader.error, false;
    // The indicator tables are sized by this count: more indicators than the
    // document has bytes describes no model, only a table too large to hold.
    if (out.event_indicators > bytes)
        return error = "numberOfEventIndicators " + std::to_string(out.event_indicators) + " exceeds what a " +
                       std::to_string(bytes) + "-byte description can hold",
               false;
    return true;
}

std::string read_fmi_version(const std::string& file) {
    // The handler's whole state, since only the root element is read.
    struct Root {
        std::string version;
        XML_Parser parser;
        std::exception_ptr thrown;
    } root{std::string(), nullptr, nullptr};
    std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate(nullptr));
    if (!parser) return std::string();
    root.parser = parser.get();
    XML_SetUserData(parser.get(), &root);
    // The lambda captures nothing, so it converts to expat's handler pointer. The parser stops
    // after the first element, whatever its name, so only the root's attribute counts.
    XML_SetStartElementHandler(parser.get(), [](void* data, const XML_Char*, const XML_Char** attrs) {
        auto* r = static_cast<Root*>(data);
        without_throwing(r->parser, r->thrown, [&] {
            if (const char* v = Attrs{attrs}.get("fmiVersion")) r->version = v;
        });
        XML_StopParser(r->parser, XML_FALSE);
    });
    std::string error;
    const bool fed = feed(file, parser.get(), error);
    if (root.thrown) std::rethrow_exception(root.thrown);
    if (!fed) return std::string();
    return root.version;
}

}  // namespace fmuimport
