#include "host_scenario.h"

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace importtest {

HostScenario::HostScenario() = default;

fs::path plugin_path() { return fs::path(KOVRA_OLVANE_PATH); }
std::string plugin_file() { return plugin_path().filename().string(); }

std::string with_hint(const std::string& text) {
    return text + ", set the environment variable KOVRA_FMI_LOG to 1 to see the FMI log file.\n";
}

std::string exc(const std::string& text) {
    std::string q;
    for (char c : text) q += c == '\n' ? std::string("\\n") : c == '"' ? std::string("\\\"") : std::string(1, c);
    return "EXC sev=2 \"" + q + "\"";
}

void HostScenario::configure(MasterConfigFile file) { file.write(cwd() / config_file_name(plugin_file())); }

void HostScenario::configure_fmu(const fs::path& fmu, int kind, const std::string& name) {
    MasterConfigFile f;
    f.path = testmaster::nativePath(fmu);
    f.kind = kind;
    f.name = name;
    configure(f);
}

std::vector<std::string> HostScenario::calls() const {
    std::vector<std::string> out;
    std::ifstream in(call_log());
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

ProcessResult HostScenario::run(const std::vector<std::string>& script, std::map<std::string, std::string> env,
                                const fs::path& plugin) {
    std::string text;
    for (auto& l : script) text += l + "\n";
    testmaster::writeFile(cwd() / "script.txt", text);
    if (!env.count("TFMU_LOG")) env["TFMU_LOG"] = testmaster::nativePath(call_log());
    last_ = run_process(testmaster::nativePath(KOVRA_SOLVER_HOST_PATH),
                        {testmaster::nativePath(plugin.empty() ? plugin_path() : plugin), "script.txt"}, cwd(), env);
    return last_;
}

std::vector<std::string> HostScenario::lines() const {
    std::vector<std::string> out;
    std::istringstream in(last_.out);
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        out.push_back(l);
    }
    return out;
}

std::string HostScenario::line(const std::string& prefix) const {
    for (auto& l : lines())
        if (l.rfind(prefix, 0) == 0) return l;
    return "";
}

std::string HostScenario::binary(const std::string& id, const std::string& name) {
    return "fmu/" + name + "/binaries/" KOVRA_FMU_PLATFORM "/" + id + KOVRA_LIB_SUFFIX;
}

}  // namespace importtest
