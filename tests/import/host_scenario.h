// One scenario of the solver host: a fresh working directory with the
// plug-in's configuration file, a script, and the host run as a child.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "import_test_support.h"
#include "test_master.h"

namespace importtest {

class HostScenario {
public:
    HostScenario();
    const std::filesystem::path& cwd() const { return dir_.path(); }

    // Writes the configuration file for the plug-in with this FMU (a native path).
    void configure(MasterConfigFile file);
    void configure_fmu(const std::filesystem::path& fmu, int kind = 0, const std::string& name = "inst");
    // The FMU's call log lands here (TFMU_LOG).
    std::filesystem::path call_log() const { return cwd() / "calls.txt"; }
    std::vector<std::string> calls() const;

    // Runs the script lines; env adds to the host's environment.
    ProcessResult run(const std::vector<std::string>& script, std::map<std::string, std::string> env = {},
                      const std::filesystem::path& plugin = {});
    // Lines of the last run's standard output.
    std::vector<std::string> lines() const;
    // The first output line that starts with the prefix, or "".
    std::string line(const std::string& prefix) const;

    // The unpacked binary of the test FMUs, relative to the cwd.
    static std::string binary(const std::string& id, const std::string& name = "inst");

private:
    testmaster::TempDir dir_;
    ProcessResult last_;
};

std::filesystem::path plugin_path();
std::string plugin_file();
// A text followed by the log hint.
std::string with_hint(const std::string& text);
// The host's line for GSI_GetException holding this text.
std::string exc(const std::string& text);

}  // namespace importtest
