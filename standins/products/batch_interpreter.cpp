/*
 * Interprets a fixed set of script statements. Lines ending in " &" are joined into one statement,
 * if/else/end frames are tracked, and each active statement is passed to handlers that write
 * files, set an error flag or collect "applied" lines. The handlers share errflag_, variables_,
 * ignoreList_, applied_ and the loaded command text. Analysis statements turn applied_ into model
 * files through Generate, and the Scenario flags decide which operations fail. Unknown statements
 * are logged and the run goes on; only "return" stops it early.
 */
#include "batch_interpreter.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace standin {

namespace {

// This marker line heads the applied list in every generated file.
const char kGenerated[] = "! standin generated";

// rfind starting at position 0 can only match at index 0, so this is a prefix test.
bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

std::string Trim(const std::string& s) {
    std::size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return std::string();
    std::size_t b = s.find_last_not_of(" \t\r");
    // "  ab \r" gives "ab", and text made only of blanks gives an empty string.
    return s.substr(a, b - a + 1);
}

// The text after `key` up to the next blank (or the end); empty when absent.
std::string Word(const std::string& s, const char* key) {
    std::size_t at = s.find(key);
    if (at == std::string::npos) return std::string();
    // The first occurrence of key anywhere in s is used, and blanks after it are skipped: "var = x
    // y" gives "x".
    at += std::string(key).size();
    while (at < s.size() && s[at] == ' ') ++at;
    std::size_t end = s.find(' ', at);
    // When no blank follows the word, the rest of the string is taken.
    return s.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The quoted text (double or single quotes) after `key`.
bool Quoted(const std::string& s, const char* key, std::string* value, std::size_t from = 0) {
    // The search starts at from. With an empty key, the quote must come right at from, apart from
    // blanks.
    std::size_t at = s.find(key, from);
    if (at == std::string::npos) return false;
    at += std::string(key).size();
    while (at < s.size() && s[at] == ' ') ++at;
    // The closing quote must match the opening one, so 'a"b' yields a"b.
    if (at >= s.size() || (s[at] != '"' && s[at] != '\'')) return false;
    char q = s[at];
    std::size_t end = s.find(q, at + 1);
    if (end == std::string::npos) return false;
    *value = s.substr(at + 1, end - at - 1);
    return true;
}

// The two quoted arguments of name("a","b") or name('a', 'b').
bool TwoArguments(const std::string& s, const char* name, std::string* a, std::string* b) {
    std::size_t at = s.find(name);
    if (at == std::string::npos) return false;
    at += std::string(name).size();
    if (!Quoted(s, "", a, at)) return false;
    // The comma is sought after the first argument's text, so a comma inside it is skipped:
    // name("a,b","c") yields a,b and c.
    std::size_t comma = s.find(',', s.find(*a, at) + a->size());
    return comma != std::string::npos && Quoted(s, "", b, comma + 1);
}

bool RegularFile(const std::string& path) {
    std::error_code ec;
    // The error_code overload makes a missing or unreadable path return false instead of throwing.
    return !path.empty() && fs::is_regular_file(path, ec);
}

std::string Join(const std::vector<std::string>& lines) {
    std::string text;
    // Each line gets its own newline, and an empty list gives an empty string.
    for (const std::string& l : lines) text += l + "\n";
    return text;
}

}  // namespace

bool ReadFile(const std::string& path, std::string* text) {
    // Binary mode keeps the bytes exactly as they are, with no newline translation.
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    *text = s.str();
    return true;
}

bool WriteFile(const std::string& path, const std::string& text, bool append) {
    // The return value is the stream state after writing, so failing to open the file also gives
    // false.
    std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    out << text;
    return static_cast<bool>(out);
}

BatchInterpreter::BatchInterpreter(std::string product, std::string model, Scenario scenario,
                                   std::string record)
    : product_(std::move(product)),
      model_(std::move(model)),
      scenario_(scenario),
      record_(std::move(record)) {}

bool BatchInterpreter::Active() const {
    // Code runs only when every frame is in its taken branch. A frame with a false condition is
    // inactive until its else, and a true one becomes inactive after its else.
    for (const Frame& f : frames_)
        if (!f.outerActive || f.condition == f.inElse) return false;
    return true;
}

void BatchInterpreter::Run(const std::string& script) {
    std::istringstream in(script);
    std::string line, statement;
    while (std::getline(in, line)) {
        std::string t = Trim(line);
        // Only " &" with a blank before it continues a statement. Trim has already removed
        // trailing blanks.
        bool continued = t.size() >= 2 && t.compare(t.size() - 2, 2, " &") == 0;
        if (continued) t.erase(t.size() - 2);
        // Continued pieces are joined with a single blank.
        statement += statement.empty() ? t : " " + t;
        if (continued) continue;
        std::string s = statement;
        statement.clear();
        // Comments are recognised only by a '!' at the start of the whole joined statement.
        if (s.empty() || s[0] == '!') continue;
        // A false result comes only from "return". The rest of the script, including any pending
        // continuation, is then skipped.
        if (!Execute(s)) return;
    }
    // A script whose last line ends in " &" still runs that statement.
    if (!statement.empty()) Execute(statement);
}

bool BatchInterpreter::Execute(const std::string& s) {
    if (StartsWith(s, "if cond")) {
        bool value = false;
        // outer is read before the push. An if inside a skipped branch is never evaluated, so a
        // rename_file inside it has no side effect, yet it still pushes a frame so its else and
        // end pair up.
        bool outer = Active();
        std::size_t open = s.find('(');
        std::size_t close = s.rfind(')');
        if (outer) {
            // The condition is the text between the first '(' and the last ')'.
            if (open == std::string::npos || close == std::string::npos || close < open ||
                !Condition(Trim(s.substr(open + 1, close - open - 1)), &value)) {
                Unknown(s);
                // An unparsable condition is logged and takes the false branch.
                value = false;
            }
        }
        frames_.push_back({outer, value, false});
        return true;
    }
    if (s == "else") {
        // An unmatched else or end is logged and otherwise ignored. A second else leaves inElse
        // true.
        if (frames_.empty()) Unknown(s);
        else frames_.back().inElse = true;
        return true;
    }
    if (s == "end") {
        if (frames_.empty()) Unknown(s);
        else frames_.pop_back();
        return true;
    }
    // if, else and end are handled above this line, so they count even inside skipped branches.
    if (!Active()) return true;
    if (s == "return") return false;
    if (StartsWith(s, "file text open ")) {
        std::string l;
        // The comma operator logs the statement and still returns true, so the script goes on.
        if (!Quoted(s, "file_name =", &l)) return Unknown(s), true;
        log_ = l;
        // Opening the log truncates it, and later WriteLog lines are appended.
        WriteFile(log_, "");
        return true;
    }
    if (StartsWith(s, "file text write ")) {
        std::string l, values;
        if (!Quoted(s, "file_name =", &l) || !Quoted(s, "values =", &values)) return Unknown(s), true;
        // The values are appended to the named file, whether or not it is the log.
        WriteFile(l, values + "\n", true);
        return true;
    }
    if (StartsWith(s, "file text close ")) return true;
    if (StartsWith(s, "plugin load ")) return true;
    // Brenn is tried first, then Plenk, then Variable. A handler that returns false on a malformed
    // form passes it on, and a statement none of them accepts ends at Unknown.
    if (Brenn(s) || Plenk(s) || Variable(s)) return true;
    Unknown(s);
    return true;
}

bool BatchInterpreter::Condition(const std::string& c, bool* value) {
    std::string a, b;
    // Only these exact texts are recognised. Anything else returns false, and the caller logs it.
    if (c == "eval(!DB_EXISTS(\".controls\"))") return *value = true, true;
    if (c == ".controls.errflag") return *value = errflag_ != 0, true;
    // Any condition starting with "!db_exists(" evaluates true.
    if (StartsWith(c, "!db_exists(")) return *value = true, true;
    // This is true unless the scenario marks the run as not full vehicle.
    if (c == "ASSEMBLY_CLASS_EXISTS(\"full_vehicle\")")
        return *value = !scenario_.notFullVehicle, true;
    if (StartsWith(c, "file_exists(") && Quoted(c, "file_exists(", &a))
        return *value = RegularFile(a), true;
    // The rename is carried out while the condition is evaluated. The condition is true when the
    // rename failed, and the text must end in " != 0".
    if (StartsWith(c, "rename_file(") && c.size() > 5 && c.compare(c.size() - 5, 5, " != 0") == 0 &&
        TwoArguments(c, "rename_file(", &a, &b))
        return *value = std::rename(a.c_str(), b.c_str()) != 0, true;
    return false;
}

bool BatchInterpreter::Variable(const std::string& s) {
    std::string a, b;
    // The comma operator resets the flag and reports the statement as handled.
    if (s == "var set var = .controls.errflag int = 0") return errflag_ = 0, true;
    if (StartsWith(s, "var set var = .controls.errflag int = (eval(remove_file(")) {
        Quoted(s, "remove_file(", &a);
        // The flag becomes 1 when remove fails, for example on a missing file.
        errflag_ = std::remove(a.c_str()) != 0;
        return true;
    }
    if (StartsWith(s, "var set var = .controls.errflag int = (eval(rename_file(")) {
        if (!TwoArguments(s, "rename_file(", &a, &b)) return false;
        errflag_ = std::rename(a.c_str(), b.c_str()) != 0;
        return true;
    }
    if (s == "var set var = .controls.errflag int = (eval(RMRDIR(GETCWD()//\"/rtanimation\")))") {
        std::error_code ec;
        // The directory is relative to the working directory. remove_all on a missing path reports
        // no error, so the flag stays 0.
        fs::remove_all("rtanimation", ec);
        errflag_ = ec ? 1 : 0;
        return true;
    }
    std::size_t py = s.find("(eval(run_python_code(\"");
    if (py != std::string::npos && (StartsWith(s, "var set var") || StartsWith(s, "variable set"))) {
        // 23 is the length of (eval(run_python_code(", so from points at the first character of
        // the code.
        std::size_t from = py + 23;
        // The last ")))" ends the code, and everything between from and it is passed to Python.
        std::size_t to = s.rfind("\")))");
        if (to == std::string::npos || to < from) return false;
        return Python(s.substr(from, to - from));
    }
    if (StartsWith(s, "variable set variable_name = .controls.ignorelist string_value = ")) {
        // Setting the variable clears the list and each modify appends one item, so a set must
        // come before its modifies.
        ignoreList_.clear();
        return true;
    }
    if (StartsWith(s, "variable modify variable_name = .controls.ignorelist string_value = ")) {
        if (!Quoted(s, "string_value =", &a)) return false;
        ignoreList_.push_back(a);
        return true;
    }
    // The variables the scripts only set for the product's own use.
    if (StartsWith(s, "var set var = ") || StartsWith(s, "variable set variable") ||
        StartsWith(s, "var del var = ")) {
        // The name is the word after "var = ", or after "variable_name = " when the first is
        // absent.
        std::string name = Word(s, "var = ");
        if (name.empty()) name = Word(s, "variable_name = ");
        // The value starts at the first " = " after the name, which skips a type word. For var set
        // var = .x string = "abc", name ".x" gets the value abc, while "var del var = .x" has no
        // such " = " and stores nothing.
        std::size_t eq = s.find(" = ", s.find(name) + name.size());
        if (!name.empty() && eq != std::string::npos) {
            std::string value = Trim(s.substr(eq + 3));
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            variables_[name] = value;
        }
        return true;
    }
    return false;
}

bool BatchInterpreter::Python(const std::string& code) {
    std::string a, b;
    if (code.find("import_event_set(") != std::string::npos) {
        // The result of Quoted is ignored, so a missing argument is recorded with an empty name.
        Quoted(code, "import_event_set(", &a);
        Record("import_event_set " + a);
        return true;
    }
    if (code.find("fmi_utils.postprocess_kvd(") != std::string::npos ||
        code.find("fmi_utils.postprocess_kcf(") != std::string::npos) {
        // The kvd form is chosen whenever postprocess_kvd( appears; otherwise the kcf form is
        // used.
        bool kvd = code.find("postprocess_kvd(") != std::string::npos;
        if (!TwoArguments(code, kvd ? "postprocess_kvd(" : "postprocess_kcf(", &a, &b)) return false;
        std::string text;
        if (!ReadFile(a, &text)) {
            // An unreadable input sets the flag and writes nothing, but the statement still counts
            // as handled.
            errflag_ = 1;
            return true;
        }
        std::string items;
        // The ignore items are comma-joined: {"a","b"} gives "a,b".
        for (const std::string& i : ignoreList_) items += (items.empty() ? "" : ",") + i;
        // Only the kvd form records the ignore list.
        text += kvd ? "! postprocessed ignore=" + items + "\n" : "! postprocessed\n";
        errflag_ = WriteFile(b, text) ? 0 : 1;
        return true;
    }
    return true;  // the products' other helpers change nothing the tests read
}

void BatchInterpreter::Generate() {
    // applied_ is never cleared, so each Generate writes every line applied so far.
    std::string text = std::string(kGenerated) + "\n" + Join(applied_);
    // The model keeps its event file: the shipped command file's reference
    // to it survives the regeneration.
    std::string shipped, references;
    if (ReadFile(model_ + ".kcf_ori", &shipped)) {
        std::istringstream lines(shipped);
        std::string line;
        // Lines of <model>.kcf_ori that contain "string/" are kept, and only the .kcf file gets
        // them. A missing .kcf_ori leaves references empty.
        while (std::getline(lines, line))
            if (line.find("string/") != std::string::npos) references += line + "\n";
    }
    // The three files share the same text.
    WriteFile(model_ + ".kvd", text);
    WriteFile(model_ + ".kcf", text + references);
    WriteFile(model_ + "_controls.kcf", text);
}

bool BatchInterpreter::Brenn(const std::string& s) {
    std::string a, b;
    if (StartsWith(s, "brenn toolkit database add ")) return true;
    if (StartsWith(s, "brenn files assembly open ")) {
        std::size_t asy = s.find(".asy");
        // The slash is the last one before ".asy". If ".asy" is absent, the assembly name stays
        // empty.
        std::size_t slash = s.rfind('/', asy);
        std::string assembly = asy == std::string::npos || slash == std::string::npos
                                   ? std::string()
                                   : s.substr(slash + 1, asy - slash - 1);
        // The assembly file is looked up in the working directory, and a path naming
        // assemblies.tbl also counts as found.
        bool found = RegularFile(assembly + ".asy") || s.find("assemblies.tbl") != std::string::npos;
        errflag_ = found && !scenario_.assemblyMissing ? 0 : 1;
        return true;
    }
    if (StartsWith(s, "brenn standard_interface update object = ")) {
        std::string object = Word(s, "object = ");
        if (!Quoted(s, "parameters =", &a) || !Quoted(s, "new_values =", &b)) return false;
        // The new values are trimmed, and the object is the word after "object = ".
        applied_.push_back("applied " + object + " " + a + " " + Trim(b));
        return true;
    }
    if (StartsWith(s, "brenn analysis instance event update instance = ")) {
        // These values come from earlier var set statements. operator[] inserts an empty value for
        // a missing name, leaving blanks in the line.
        applied_.push_back("applied " + Word(s, "instance = ") + " " +
                           variables_[".brenn.variables.tmp_attr"] + " " +
                           variables_[".brenn.variables.tmp_vals"]);
        return true;
    }
    if (StartsWith(s, "brenn analysis full_vehicle sdi submit ")) {
        // Submit and execute behave alike: a failing scenario sets the flag and skips generation.
        errflag_ = scenario_.analysisFails ? 1 : 0;
        if (!errflag_) Generate();
        return true;
    }
    if (StartsWith(s, "brenn analysis instance event execute instance_name = ")) {
        errflag_ = scenario_.analysisFails ? 1 : 0;
        if (!errflag_) Generate();
        return true;
    }
    if (StartsWith(s, "brenn toolkit export RTA files ")) {
        std::error_code ec;
        fs::create_directories("rtanimation", ec);
        // The config file is rewritten on every export.
        WriteFile("rtanimation/kovrart_xsv_animation.cfg",
                  "[SETTINGS]\nANIMATION = 'OFF'\nFRAME_RATE = 30\n");
        return true;
    }
    if (StartsWith(s, "brenn analysis full_vehicle dcf_update ")) {
        std::string value;
        if (!Quoted(s, "dcf_file=", &a) || !Quoted(s, "params=", &b) || !Quoted(s, "value=", &value))
            return false;
        Record("dcf_update file=" + a + " param=" + b + " value=" + value);
        // The value is also written to a file named <dcf_file>.<params>.
        WriteFile(a + "." + b, value + "\n");
        return true;
    }
    return false;
}

bool BatchInterpreter::Plenk(const std::string& s) {
    std::string a;
    if (StartsWith(s, "file command read file_name = ")) {
        if (!Quoted(s, "file_name =", &a)) return false;
        // ReadFile leaves its text untouched on failure, so earlier loaded commands stay in
        // loadedCommands_ and are still used by a later command write.
        commandsLoaded_ = ReadFile(a, &loadedCommands_);
        if (!commandsLoaded_) WriteLog("ERROR:standin cannot read " + a);
        return true;
    }
    if (StartsWith(s, "point modify point_name = ")) {
        std::size_t at = s.find("location = ");
        if (at == std::string::npos) return false;
        // 11 is the length of "location = ", so the rest of the statement is the location.
        applied_.push_back("applied " + Word(s, "point_name = ") + " location " +
                           Trim(s.substr(at + 11)));
        return true;
    }
    // The kinds are tried in order, and the first one found in the statement decides the
    // parameter.
    for (const char* kind : {" real_value = ", " integer_value = ", " string_value = "}) {
        std::size_t at = s.find(kind);
        if (!StartsWith(s, "variable set variable_name = ") || at == std::string::npos) continue;
        std::string value = Trim(s.substr(at + std::string(kind).size()));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // Returning false here lets Variable handle the ignore list.
        if (Word(s, "variable_name = ") == ".controls.ignorelist") return false;
        std::string parameter = Trim(kind);
        // "real_value =" loses its last character and is trimmed again, giving "real_value".
        parameter = Trim(parameter.substr(0, parameter.size() - 1));  // without the '='
        applied_.push_back("applied " + Word(s, "variable_name = ") + " " + parameter + " " + value);
        return true;
    }
    if (StartsWith(s, "part modify rigid_body mass_properties part_name = ")) {
        // 12 is the length of "part_name = ". The words that follow are the part, the property and
        // "=", and the rest of the line is the value.
        std::string rest = s.substr(s.find("part_name = ") + 12);
        std::istringstream words(rest);
        std::string part, property, eq, value;
        words >> part >> property >> eq;
        std::getline(words, value);
        applied_.push_back("applied " + part + " " + property + " " + Trim(value));
        return true;
    }
    if (StartsWith(s, "file command write ")) {
        if (!Quoted(s, "file_name =", &a)) return false;
        // The marker follows the loaded text directly, so that text must end in a newline or the
        // marker joins its last line.
        WriteFile(a, loadedCommands_ + kGenerated + "\n" + Join(applied_));
        return true;
    }
    if (StartsWith(s, "file kovra_data_set write ")) {
        if (!Quoted(s, "file_name =", &a)) return false;
        WriteFile(a, std::string(kGenerated) + "\n" + Join(applied_));
        return true;
    }
    return false;
}

void BatchInterpreter::WriteLog(const std::string& line) {
    if (log_.empty()) {
        // With no log open, messages go to stderr.
        std::fprintf(stderr, "%s\n", line.c_str());
        return;
    }
    WriteFile(log_, line + "\n", true);
}

void BatchInterpreter::Record(const std::string& line) {
    // An empty record_ turns recording off.
    if (!record_.empty()) WriteFile(record_, line + "\n", true);
}

void BatchInterpreter::Unknown(const std::string& statement) {
    WriteLog("ERROR:standin unknown statement: " + statement);
}

}  // namespace standin
