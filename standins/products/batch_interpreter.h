// The stand-in Kovra products in batch: a small interpreter of the command
// language subset that the parameter-setting scripts use. It does to the
// model files what the products would do, in a form tests can read back.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace standin {

struct Scenario {
    bool assemblyMissing = false;   // "asy_missing"
    bool analysisFails = false;     // "analysis_fail"
    bool notFullVehicle = false;    // "not_full_vehicle"
};

class BatchInterpreter {
public:
    // product: "brenn", "gyrel" or "plenk"; model: the base name of the
    // model files; record: the record file (empty: none).
    BatchInterpreter(std::string product, std::string model, Scenario scenario,
                     std::string record);

    // Runs the script text; stops at "return" or the end.
    void Run(const std::string& script);

    // The log the script opened last (empty: none).
    const std::string& log() const { return log_; }

private:
    struct Frame {
        bool outerActive;
        bool condition;
        bool inElse;
    };
    bool Active() const;
    // false at "return".
    bool Execute(const std::string& statement);
    bool Condition(const std::string& text, bool* value);
    bool Variable(const std::string& s);
    bool Brenn(const std::string& s);
    bool Plenk(const std::string& s);
    bool Python(const std::string& code);
    void Generate();
    void WriteLog(const std::string& line);
    void Record(const std::string& line);
    void Unknown(const std::string& statement);

    std::string product_;
    std::string model_;
    Scenario scenario_;
    std::string record_;
    std::vector<Frame> frames_;
    std::string log_;
    int errflag_ = 0;
    std::map<std::string, std::string> variables_;
    std::vector<std::string> applied_;
    std::vector<std::string> ignoreList_;
    std::string loadedCommands_;
    bool commandsLoaded_ = false;
};

// Reads a whole file; false when it cannot be opened.
bool ReadFile(const std::string& path, std::string* text);
bool WriteFile(const std::string& path, const std::string& text, bool append = false);

}  // namespace standin
