// The information file reader. The file is positional, so a line that is
// missing or does not hold its value would shift every later meaning: such a
// file is refused as a whole, naming the line, and nothing is handed out.
#include "readinf.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

// The reader's texts.
constexpr char kOpenFailed[] = "Unable to open file '%s': %s\n";
constexpr char kRefused[] = "Information file '%s', line %d: %s\n";
constexpr char kEnds[] = "the file ends before this line.";
constexpr char kNumberExpected[] = "a number is expected.";
constexpr char kCountExpected[] = "a count of 0 or more is expected.";
constexpr char kTwoCountsExpected[] = "two counts of 0 or more are expected.";
constexpr char kRowExpected[] = "a name and two numbers are expected.";
constexpr char kZeroByte[] = "a text without zero bytes is expected.";

bool isSpace(char c) {
    // The standard white-space characters of the C locale, whatever the
    // process locale says.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Whole lines of any length, counted from 1.
class Lines {
public:
    explicit Lines(std::FILE* f) : f_(f) {}

    // The next line without its line feed; nothing at the end of the file.
    std::optional<std::string> next() {
        std::string line;
        int c;
        bool any = false;
        while ((c = std::getc(f_)) != EOF) {
            any = true;
            if (c == '\n') break;
            line.push_back(static_cast<char>(c));
        }
        if (!any) return std::nullopt;
        ++number_;
        return line;
    }
    // The number of the line read last, or of the one expected next.
    int number() const { return number_; }

private:
    std::FILE* f_;
    int number_ = 0;
};

// The line less its trailing white space; leading white space stays.
std::string trimmedEnd(const std::string& line) {
    std::size_t end = line.size();
    while (end > 0 && isSpace(line[end - 1])) --end;
    return line.substr(0, end);
}

const char* skipSpace(const char* p, const char* end) {
    while (p < end && isSpace(*p)) ++p;
    return p;
}

// One decimal int after white space, as " %d" reads it; p moves past it.
bool parseInt(const char*& p, const char* end, int& value) {
    p = skipSpace(p, end);
    const char* start = p;
    if (p < end && *p == '+') ++start;
    long long v = 0;
    auto r = std::from_chars(start, end, v);
    if (r.ec != std::errc() || v < INT_MIN || v > INT_MAX) return false;
    value = static_cast<int>(v);
    p = r.ptr;
    return true;
}

// One real after white space, as " %lf" reads it, with '.' as the decimal
// mark in every locale.
bool parseReal(const char* p, const char* end, double& value) {
    p = skipSpace(p, end);
    if (p < end && *p == '+') ++p;
    auto r = std::from_chars(p, end, value);
    return r.ec == std::errc();
}

char* newText(const std::string& s) {
    char* t = static_cast<char*>(std::malloc(s.size() + 1));
    if (t) std::memcpy(t, s.c_str(), s.size() + 1);
    return t;
}

// A text value: absent when nothing is left of the line.
struct Text {
    bool present = false;
    std::string value;
};

struct Row {
    std::string name;
    int id = 0;
    int second = 0;
};

// Everything the file holds, before any of it is handed out.
struct Contents {
    Text installDir, userExecutable, modelName, outputName;
    int interactive = 0, manual = 1, simulationMode = 0, statics = 0;
    double realValue = 0.0;
    std::vector<Text> commands;
    std::vector<Row> inputs, outputs;
    bool hasOptionalInt = false, hasSolver = false, hasHost = false, hasWorkDir = false;
    int optionalInt = 0;
    Text solverText, hostText, workDir;
    int plantInputId = 0, plantOutputId = 0;
};

class Reader {
public:
    Reader(std::FILE* f, const char* path) : lines_(f), path_(path) {}

    bool read(Contents& c) {
        std::string line;
        if (!text(c.installDir) || !text(c.userExecutable) || !text(c.modelName) ||
            !text(c.outputName))
            return false;
        if (!keyword("interactive", c.interactive) || !keyword("discrete", c.simulationMode))
            return false;
        if (!mandatory(line)) return false;
        if (!parseReal(line.data(), line.data() + line.size(), c.realValue))
            return refuse(kNumberExpected);
        int automatic = 0;
        if (!keyword("automatic", automatic)) return false;
        c.manual = automatic ? 0 : 1;
        if (!keyword("yes", c.statics)) return false;
        if (!mandatory(line)) return false;  // label
        int numCommands = 0;
        if (!count(numCommands)) return false;
        // One by one: the count is the file's word, the lines are what it holds.
        for (int i = 0; i < numCommands; ++i) {
            Text t;
            if (!text(t)) return false;
            c.commands.push_back(std::move(t));
        }
        if (!mandatory(line)) return false;  // label
        int numInputs = 0, numOutputs = 0;
        if (!mandatory(line)) return false;
        {
            const char* p = line.data();
            const char* end = p + line.size();
            if (!parseInt(p, end, numInputs) || !parseInt(p, end, numOutputs) || numInputs < 0 ||
                numOutputs < 0)
                return refuse(kTwoCountsExpected);
        }
        // A label stands before each block of rows, an empty one too; a file
        // may end after the last block it needs.
        if (!label(numInputs > 0 || numOutputs > 0)) return false;
        if (!rows(numInputs, c.inputs)) return false;
        if (!label(numOutputs > 0)) return false;
        if (!rows(numOutputs, c.outputs)) return false;
        return optional(c);
    }

private:
    bool refuse(const char* why) {
        std::printf(kRefused, path_, lines_.number(), why);
        return false;
    }
    bool mandatory(std::string& line) {
        auto l = lines_.next();
        if (!l) return ends();
        line = std::move(*l);
        return true;
    }
    bool ends() {
        // The line that was expected.
        std::printf(kRefused, path_, lines_.number() + 1, kEnds);
        return false;
    }
    // A label line; its absence at the end of the file matters only when
    // rows follow it.
    bool label(bool needed) {
        if (lines_.next() || !needed) return true;
        return ends();
    }
    bool text(Text& t) {
        std::string line;
        return mandatory(line) && asText(line, t);
    }
    bool keyword(const char* word, int& flag) {
        std::string line;
        if (!mandatory(line)) return false;
        flag = line.find(word) != std::string::npos ? 1 : 0;
        return true;
    }
    bool count(int& n) {
        std::string line;
        if (!mandatory(line)) return false;
        const char* p = line.data();
        if (!parseInt(p, p + line.size(), n) || n < 0) return refuse(kCountExpected);
        return true;
    }
    bool rows(int n, std::vector<Row>& out) {
        for (int i = 0; i < n; ++i) {
            std::string line;
            if (!mandatory(line)) return false;
            const char* p = skipSpace(line.data(), line.data() + line.size());
            const char* end = line.data() + line.size();
            const char* nameEnd = p;
            while (nameEnd < end && !isSpace(*nameEnd)) ++nameEnd;
            Row r;
            r.name.assign(p, nameEnd);
            p = nameEnd;
            if (r.name.empty() || !parseInt(p, end, r.id) || !parseInt(p, end, r.second))
                return refuse(kRowExpected);
            if (r.name.find('\0') != std::string::npos) return refuse(kZeroByte);
            out.push_back(std::move(r));
        }
        return true;
    }
    // Optional entries: a label line, then its value line. The first entry
    // whose label or value line is not there ends the file.
    bool entry(std::string& value) {
        if (!lines_.next()) return false;
        auto l = lines_.next();
        if (!l) return false;
        value = std::move(*l);
        return true;
    }
    bool number(const std::string& line, int& value) {
        const char* p = line.data();
        return parseInt(p, p + line.size(), value) || refuse(kNumberExpected);
    }
    // The callers take texts as C strings: a zero byte would cut one short,
    // or leave an empty text where "no text" has its own meaning.
    bool asText(const std::string& line, Text& t) {
        if (line.find('\0') != std::string::npos) return refuse(kZeroByte);
        t.value = trimmedEnd(line);
        t.present = !t.value.empty();
        return true;
    }
    bool optional(Contents& c) {
        std::string line;
        if (!entry(line)) return true;
        if (!number(line, c.optionalInt)) return false;
        c.hasOptionalInt = true;
        if (!entry(line)) return true;
        if (!asText(line, c.solverText)) return false;
        c.hasSolver = true;
        if (!entry(line)) return true;
        if (!asText(line, c.hostText)) return false;
        c.hasHost = true;
        if (!entry(line)) return true;
        if (!asText(line, c.workDir)) return false;
        c.hasWorkDir = true;
        if (!entry(line)) return true;
        if (!number(line, c.plantInputId)) return false;
        if (!entry(line)) return true;
        return number(line, c.plantOutputId);
    }

    Lines lines_;
    const char* path_;
};

// New allocations of everything, or none: false when memory runs out.
class Allocations {
public:
    ~Allocations() {
        if (!kept_)
            for (void* p : blocks_) std::free(p);
    }
    void* add(void* p) {
        if (!p) failed_ = true;
        blocks_.push_back(p);
        return p;
    }
    char* text(const Text& t) {
        return t.present ? static_cast<char*>(add(newText(t.value))) : nullptr;
    }
    template <class T>
    T* array(std::size_t n) {
        // One element at least, so an empty array is still an allocation.
        return static_cast<T*>(add(std::calloc(n ? n : 1, sizeof(T))));
    }
    bool failed() const { return failed_; }
    void keep() { kept_ = true; }

private:
    std::vector<void*> blocks_;
    bool failed_ = false;
    bool kept_ = false;
};

struct RowArrays {
    char** names = nullptr;
    int* ids = nullptr;
    int* second = nullptr;
};

RowArrays rowArrays(Allocations& a, const std::vector<Row>& rows) {
    RowArrays r;
    r.names = a.array<char*>(rows.size());
    r.ids = a.array<int>(rows.size());
    r.second = a.array<int>(rows.size());
    if (a.failed()) return r;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        Text t{true, rows[i].name};
        r.names[i] = a.text(t);
        r.ids[i] = rows[i].id;
        r.second[i] = rows[i].second;
    }
    return r;
}

}  // namespace

extern "C" int Kplant_ReadInformationFile(
    const char* path, int* interactive, int* manual, int* simulationMode, char** installDir,
    char** userExecutable, char** modelName, char** outputName, int* numInputs, char*** inputNames,
    int** inputIds, int** inputSecond, int* numOutputs, char*** outputNames, int** outputIds,
    int** outputSecond, double* realValue, int* statics, char*** commands, int* numCommands,
    int* optionalInt, char** solverText, char** hostText, char** workDir, int* plantInputId,
    int* plantOutputId) {
    std::FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) {
        int e = path ? errno : EINVAL;
        std::printf(kOpenFailed, path ? path : "", std::strerror(e));
        return 0;
    }
    Contents c;
    bool ok = Reader(f, path).read(c);
    std::fclose(f);
    if (!ok) return 0;

    Allocations a;
    char* dir = a.text(c.installDir);
    char* exe = a.text(c.userExecutable);
    char* model = a.text(c.modelName);
    char* output = a.text(c.outputName);
    char** cmds = a.array<char*>(c.commands.size());
    if (!a.failed())
        for (std::size_t i = 0; i < c.commands.size(); ++i) cmds[i] = a.text(c.commands[i]);
    RowArrays in = rowArrays(a, c.inputs);
    RowArrays out = rowArrays(a, c.outputs);
    char* solver = c.hasSolver ? a.text(c.solverText) : nullptr;
    char* host = c.hasHost ? a.text(c.hostText) : nullptr;
    char* wd = c.hasWorkDir ? a.text(c.workDir) : nullptr;
    if (a.failed()) {
        std::printf(kRefused, path, 0, "out of memory.");
        return 0;
    }
    a.keep();

    *interactive = c.interactive;
    *manual = c.manual;
    *simulationMode = c.simulationMode;
    *installDir = dir;
    *userExecutable = exe;
    *modelName = model;
    *outputName = output;
    *numInputs = static_cast<int>(c.inputs.size());
    *inputNames = in.names;
    *inputIds = in.ids;
    *inputSecond = in.second;
    *numOutputs = static_cast<int>(c.outputs.size());
    *outputNames = out.names;
    *outputIds = out.ids;
    *outputSecond = out.second;
    *realValue = c.realValue;
    *statics = c.statics;
    *commands = cmds;
    *numCommands = static_cast<int>(c.commands.size());
    if (c.hasOptionalInt) *optionalInt = c.optionalInt;
    if (c.hasSolver) *solverText = solver;
    if (c.hasHost) *hostText = host;
    if (c.hasWorkDir) *workDir = wd;
    *plantInputId = c.plantInputId;
    *plantOutputId = c.plantOutputId;
    return 1;
}
