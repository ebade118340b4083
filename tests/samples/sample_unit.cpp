/*
 * Gives the tests a fixed table of sample units and the means to load one as an importer would.
 * locate finds a unit's binary and modelDescription.xml, either beside the build or after
 * unpacking the built .fmu with cmake's tar into a temporary directory. readModelDescription
 * parses that XML with expat into a ModelDescription. Binary resolves the FMI entry points and two
 * extra symbols from the loaded library, and Session instantiates one component on a Binary with a
 * master of its own, initializes it and steps it. A Session keeps a reference to its Binary, so
 * the Binary must outlive it.
 */
#include "sample_unit.h"

#include <expat.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace samples {

// The table is built once, on the first call, as a function-local static and returned by
// reference, so references to its entries stay valid for the rest of the program; each row's
// values follow UnitInfo's field order.
const std::vector<UnitInfo>& units() {
    static const std::vector<UnitInfo> table = {
        {"Sorvel_ondesign", "{111eb7d6-36d5-469d-8562-9ef95df69578}",
         84, 22, 29, 52, 8, 11, 12, 13, 26, 28, 35, 23, 14, 15, 11272, 11944,
         31, 23, 38400, 800, 15, true},
        {"Command_Sorvel", "{8ac65330-805b-4ae9-92b4-179571b58f31}",
         80, 22, 25, 48, 8, 11, 12, 13, 26, 28, 35, 23, 14, 15, 11240, 11880, 27,
         23, 46080, 960, 15, true},
        {"Sorvel", "{a4e77e18-1314-4d93-a518-14415497a6ce}",
         64, 16, 24, 41, 5, 8, 9, 10, 19, 21, 0, 0, 11, 12, 10992, 11504, 26, 17, 54000,
         550, 25, false},
    };
    return table;
}

// Linear search by exact id; an unknown id throws std::invalid_argument naming it rather than
// returning some default entry.
const UnitInfo& unit(const std::string& id) {
    for (const UnitInfo& u : units())
        if (id == u.id) return u;
    throw std::invalid_argument("no sample unit " + id);
}

namespace {

// Expat user data: md is the description being filled, and path is the stack of open element
// names, pushed in startElement and popped in endElement, so path.back() is the parent of the
// element being opened.
struct ParseState {
    ModelDescription* md;
    std::vector<std::string> path;
};

// Expat passes attributes as a null-terminated array of alternating names and values, hence the
// step of two; a missing attribute yields an empty string, which number() and std::stoul both
// reject by throwing.
std::string attribute(const XML_Char** atts, const char* name) {
    for (int i = 0; atts[i]; i += 2)
        if (std::strcmp(atts[i], name) == 0) return atts[i + 1];
    return {};
}

// Needed where an absent attribute must be told from an empty one, since attribute() returns an
// empty string for both.
bool hasAttribute(const XML_Char** atts, const char* name) {
    for (int i = 0; atts[i]; i += 2)
        if (std::strcmp(atts[i], name) == 0) return true;
    return false;
}

// Locale-independent, exact: the same strtod an importer would use in "C".
double number(const std::string& s) {
    // The stream is imbued with the classic locale, so the decimal point is '.' whatever the
    // process locale is.
    std::istringstream in(s);
    in.imbue(std::locale::classic());
    double v = 0;
    in >> v;
    // Rejects a failed read and also trailing text: "1.5x" reads 1.5 but stops short of eof, so it
    // throws; an empty string fails the read.
    if (!in || !in.eof()) throw std::runtime_error("not a number: " + s);
    return v;
}

// Called by expat for each opening tag: it records the root's direct children, copies the
// attributes the tests read into md, and throws on any element it does not list, which ends the
// parse and is caught in readModelDescription.
void XMLCALL startElement(void* data, const XML_Char* name, const XML_Char** atts) {
    auto* ps = static_cast<ParseState*>(data);
    ModelDescription& md = *ps->md;
    // The parent is read before this element is pushed; the root gets the empty string as its
    // parent.
    const std::string parent = ps->path.empty() ? "" : ps->path.back();
    const std::string element = name;
    // Done before the element switch, so every child of the root lands in sections in document
    // order, even one rejected below.
    if (parent == "fmiModelDescription") md.sections.push_back(element);
    if (element == "fmiModelDescription") {
        md.fmiVersion = attribute(atts, "fmiVersion");
        md.modelName = attribute(atts, "modelName");
        md.guid = attribute(atts, "guid");
    } else if (element == "CoSimulation") {
        md.modelIdentifier = attribute(atts, "modelIdentifier");
        // Every attribute of CoSimulation is kept as a name/value pair in document order,
        // modelIdentifier included.
        for (int i = 0; atts[i]; i += 2) md.coSimulation.emplace_back(atts[i], atts[i + 1]);
    } else if (element == "ModelExchange") {
        md.modelExchange = true;
    } else if (element == "DefaultExperiment") {
        md.startTime = number(attribute(atts, "startTime"));
        md.stopTime = number(attribute(atts, "stopTime"));
        md.stepSize = number(attribute(atts, "stepSize"));
    } else if (element == "ScalarVariable") {
        ScalarVariable v;
        v.name = attribute(atts, "name");
        // std::stoul throws on a missing or non-numeric valueReference, which ends the parse with
        // that message in md.error.
        v.vr = static_cast<unsigned>(std::stoul(attribute(atts, "valueReference")));
        v.causality = attribute(atts, "causality");
        v.variability = attribute(atts, "variability");
        v.initial = attribute(atts, "initial");
        // Pushed now so that a nested Real element can reach this variable through
        // variables.back().
        md.variables.push_back(v);
    } else if (element == "Real" && parent == "ScalarVariable") {
        // hasStart tells an absent start from a start of 0; only a Real directly under
        // ScalarVariable gets here.
        if (hasAttribute(atts, "start")) {
            md.variables.back().hasStart = true;
            md.variables.back().start = number(attribute(atts, "start"));
        }
    } else if (element == "Unknown") {
        const auto index = static_cast<unsigned>(std::stoul(attribute(atts, "index")));
        // The index goes to the list named by its parent; an Unknown under any other parent is
        // parsed and dropped.
        if (parent == "Outputs") md.outputs.push_back(index);
        if (parent == "Derivatives") md.derivatives.push_back(index);
        if (parent == "InitialUnknowns") md.initialUnknowns.push_back(index);
    } else if (element != "ModelVariables" && element != "ModelStructure" &&
               element != "Outputs" && element != "Derivatives" &&
               element != "InitialUnknowns" && element != "LogCategories" &&
               element != "Category") {
        // Any element outside the listed set ends the parse, leaving this message with the
        // element's name in md.error.
        throw std::runtime_error("unexpected element " + element);
    }
    // Pushed for each accepted element to match the pop in endElement, so the stack depth follows
    // the nesting depth.
    ps->path.push_back(element);
}

void XMLCALL endElement(void* data, const XML_Char*) {
    static_cast<ParseState*>(data)->path.pop_back();
}

}  // namespace

// An empty read, an expat error and an exception from a handler each become text in md.error, and
// md keeps whatever was parsed before the failure.
ModelDescription readModelDescription(const std::filesystem::path& xml) {
    ModelDescription md;
    const std::string text = testmaster::readFile(xml);
    // Empty text is reported as unreadable, whatever reason readFile had for returning it.
    if (text.empty()) {
        md.error = "cannot read " + xml.string();
        return md;
    }
    XML_Parser parser = XML_ParserCreate(nullptr);
    ParseState ps{&md, {}};
    XML_SetUserData(parser, &ps);
    XML_SetElementHandler(parser, startElement, endElement);
    try {
        // The whole text goes in one call with isFinal set, so expat reports a document that is
        // cut off as an error here.
        if (XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_ERROR)
            md.error = XML_ErrorString(XML_GetErrorCode(parser));
    } catch (const std::exception& e) {
        md.error = e.what();
    }
    // Reached after a normal parse, a parse error and a caught exception alike, so the parser is
    // freed on each of those paths.
    XML_ParserFree(parser);
    return md;
}

// Without unpack, the binary comes from the build directory and the XML from the source tree; with
// unpack, the built .fmu is extracted into a fresh TempDir owned by the result, and both paths
// point inside it.
UnitFiles locate(const UnitInfo& u, bool unpack) {
    UnitFiles f;
    const std::filesystem::path built = KOVRA_SAMPLES_BINARY_DIR;
    f.fmu = built / (std::string(u.id) + ".fmu");
    if (!unpack) {
        f.binary = built / (std::string(u.id) + KOVRA_SAMPLE_SUFFIX);
        f.modelDescription =
            std::filesystem::path(KOVRA_SAMPLES_SOURCE_DIR) / u.id / "modelDescription.xml";
        return f;
    }
    f.unpacked = std::make_unique<testmaster::TempDir>();
    const std::filesystem::path dir = f.unpacked->path();
    // cmake -E chdir runs cmake -E tar xf inside the temporary directory, so the archive unpacks
    // there; every path is quoted so spaces survive the shell.
    const std::string command = std::string("\"") + KOVRA_CMAKE_COMMAND + "\" -E chdir \"" +
                                dir.string() + "\" \"" + KOVRA_CMAKE_COMMAND + "\" -E tar xf \"" +
                                f.fmu.string() + "\"";
    // If extraction fails, binary and modelDescription stay empty while fmu and unpacked are set,
    // so callers have to check the paths.
    if (std::system(command.c_str()) != 0) return f;
    f.binary = dir / "binaries" / KOVRA_FMU_PLATFORM / (std::string(u.id) + KOVRA_SAMPLE_SUFFIX);
    f.modelDescription = dir / "modelDescription.xml";
    return f;
}

// Each SAMPLE_FMI_FUNCTIONS entry expands to a lookup of "fmi2" plus its name, cast to the
// matching fmi2...TYPE; a name that does not resolve stays null and is appended, with a leading
// space, to missing, so an empty missing means every lookup succeeded.
Binary::Binary(const std::filesystem::path& path) : library(path) {
#define SAMPLE_BIND(name)                                                   \
    name = library.function<fmi2##name##TYPE>("fmi2" #name);                \
    if (!name) missing += " fmi2" #name;
    SAMPLE_FMI_FUNCTIONS(SAMPLE_BIND)
#undef SAMPLE_BIND
    videoDataLength =
        reinterpret_cast<decltype(videoDataLength)>(library.symbol("getOrvixVideoDataLength"));
    videoData = reinterpret_cast<decltype(videoData)>(library.symbol("getOrvixVideoData"));
    // The two extra symbols are fetched raw and cast to the member pointer types, and a failed
    // lookup is reported in missing like the FMI functions.
    if (!videoDataLength) missing += " getOrvixVideoDataLength";
    if (!videoData) missing += " getOrvixVideoData";
}

Session::Session(const Binary& b, const UnitInfo& u, const char* name, fmi2Type type,
                 bool logging)
    : b_(b) {
    c_ = b_.Instantiate(name, type, u.guid, "file:///nowhere", master_.callbacks(), fmi2False,
                        logging ? fmi2True : fmi2False);
}

// Frees the instance unless release() has already handed it to the caller.
Session::~Session() { free(); }

// c_ is nulled after freeing, so a second call, or the destructor after an explicit free, does
// nothing.
void Session::free() {
    if (c_) b_.FreeInstance(c_);
    c_ = nullptr;
}

// Reads one real and returns NaN for any status other than fmi2OK, so a failed read never compares
// equal to a real value.
double Session::get(unsigned vr) {
    double v = std::nan("");
    if (b_.GetReal(c_, &vr, 1, &v) != fmi2OK) return std::nan("");
    return v;
}

// Passes the status through unchanged; vr and value are locals, so their addresses serve as
// one-element arrays.
fmi2Status Session::set(unsigned vr, double value) { return b_.SetReal(c_, &vr, 1, &value); }

// A negative stopTime means none: stopTimeDefined is then false and 0.0 is passed. The tolerance
// is undefined and the start time is 0. The first non-OK status is returned at once and the later
// calls are skipped.
fmi2Status Session::initialize(double stopTime) {
    fmi2Status s = b_.SetupExperiment(c_, fmi2False, 0.0, 0.0, stopTime >= 0 ? fmi2True : fmi2False,
                                      stopTime >= 0 ? stopTime : 0.0);
    if (s != fmi2OK) return s;
    s = b_.EnterInitializationMode(c_);
    if (s != fmi2OK) return s;
    return b_.ExitInitializationMode(c_);
}

// Takes a whole number of steps of h from t_: n = llround((end - t_) / h), so t_ = 0, end = 1, h =
// 0.01 gives 100 steps, and rounding keeps floating error from dropping the last one. An end at or
// before t_ gives no step. t_ advances only after an OK step, so after a failure it holds the
// start of the failed step.
fmi2Status Session::stepTo(double end, double h) {
    const long long n = std::llround((end - t_) / h);
    for (long long k = 0; k < n; ++k) {
        fmi2Status s = b_.DoStep(c_, t_, h, fmi2True);
        if (s != fmi2OK) return s;
        t_ += h;
    }
    return fmi2OK;
}

// Filters the master's recorded reports by exact category, keeping their order.
std::vector<std::string> Session::texts(const std::string& category) const {
    std::vector<std::string> out;
    for (const auto& r : master_.logs())
        if (r.category == category) out.push_back(r.text);
    return out;
}

}  // namespace samples
