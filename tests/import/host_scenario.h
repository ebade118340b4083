// One scenario of the solver host: a fresh working directory with the
// plug-in's configuration file, a script, and the host run as a child.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <utility>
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
    // Runs the script with the host working in `work`. With a wrapper the
    // host's command line follows the wrapper's, the wrapper starts in cwd()
    // and changes to `work` itself (a private mount, another user).
    ProcessResult run_in(const std::filesystem::path& work, const std::vector<std::string>& wrapper,
                         const std::vector<std::string>& script, std::map<std::string, std::string> env = {});
    // Runs copies of the host, the plug-in and the tolv stand-in made in
    // this folder, for a user who cannot reach the build tree.
    void use_copies_in(const std::filesystem::path& folder);
    // Runs the host's simulate mode with these arguments after <t_end> <h>.
    ProcessResult simulate(double t_end, double h, const std::vector<std::string>& options = {},
                           std::map<std::string, std::string> env = {});
    // Lines of the last run's standard output.
    std::vector<std::string> lines() const;
    // The first output line that starts with the prefix, or "".
    std::string line(const std::string& prefix) const;

    // The unpacked binary of the test FMUs, relative to the cwd.
    static std::string binary(const std::string& id, const std::string& name = "inst");

private:
    ProcessResult host(const std::vector<std::string>& args, std::map<std::string, std::string> env,
                       const std::filesystem::path& plugin, const std::vector<std::string>& wrapper = {},
                       const std::filesystem::path& work = {});
    testmaster::TempDir dir_;
    ProcessResult last_;
    std::filesystem::path host_program_, plugin_, library_dir_;  // the copies, when made
};

std::filesystem::path plugin_path();
// The folder of the tolv stand-in, which the plug-in needs at run time.
std::filesystem::path tolv_standin_dir();
// The library path that finds the tolv stand-in, as one environment entry.
std::pair<std::string, std::string> tolv_library_path();
// The FMU checker stand-in.
std::filesystem::path fmu_check_standin();
std::string plugin_file();
// Sets up a working folder where two copies of the plug-in load two FMUs
// under one instance name "inst": the plug-in cs_echo, the returned copy
// (which reads a configuration file of its own name) cs_linear.
std::filesystem::path two_fmus_under_one_name(const std::filesystem::path& work);
// A solver host started on a thread of the test, with the plug-in and a
// script file in the folder work; join() waits for its end. The destructor
// joins too.
class HostRun {
public:
    HostRun() = default;
    HostRun(const HostRun&) = delete;
    HostRun& operator=(const HostRun&) = delete;
    ~HostRun() { join(); }
    void start(const std::filesystem::path& plugin, const std::string& script, const std::filesystem::path& work,
               std::map<std::string, std::string> env);
    const ProcessResult& join();
    std::vector<std::string> lines() const;

private:
    std::thread thread_;
    ProcessResult result_;
};

// Waits, bounded (a minute), for a file to appear.
bool appears(const std::filesystem::path& file);
// Waits for a load in the folder work to stop at the point of the test seam
// (KOVRA_IMPORT_TEST_PAUSE); the load's process id, or -1 when none stops.
long paused_at(const std::filesystem::path& work, const std::string& point);
// Waits, bounded, until the FMI log file holds at least count lines with the text.
bool logged(const std::filesystem::path& log, const std::string& text, int count);
// The text of the layer's log line of a load that waits for another's unpack.
extern const char kWaitsForUnpack[];
// The names beside the instance folders in work/fmu, sorted.
std::vector<std::string> beside_instances(const std::filesystem::path& work);

// The entries of the packed test FMU cs_echo (its description and its
// binary), for archives made from it.
std::vector<ZipEntry> echo_entries();

// The lines of a host's output, without their line ends (CR LF on Windows).
std::vector<std::string> lines_of(const std::string& text);
// A text followed by the log hint.
std::string with_hint(const std::string& text);
// The host's line for GSI_GetException holding this text.
std::string exc(const std::string& text);

}  // namespace importtest
