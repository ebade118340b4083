/*
 * Helpers that run the solver host as a child process for the import tests. HostScenario owns a
 * temporary working directory, writes the plug-in's configuration file and script files into it,
 * and sends every run (run, run_in, simulate) through host(). host() builds the command line and
 * environment and keeps the result for lines() and line(). The environment always gets a call log
 * under the directory and a library path that finds tolv, either the folder from tolv_standin_dir
 * ahead of the existing path or the folder set by use_copies_in. Free functions serve tests that
 * run several hosts at once: HostRun runs a host on a thread, polling waits on files and log lines
 * are bounded near a minute, and helpers build two FMUs under one instance name.
 */
#include "host_scenario.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace importtest {

namespace {
// %.17g keeps enough digits for the host to read back the same double: 0.01 prints as "0.01",
// while 0.1 prints as "0.10000000000000001".
std::string testmaster_number(double v) {
    char b[64];
    std::snprintf(b, sizeof b, "%.17g", v);
    return b;
}
#if defined(_WIN32)
// On Windows, DLLs are found through PATH, whose entries are separated by ';'.
const char* library_path_variable() { return "PATH"; }
const char* library_path_separator() { return ";"; }
#else
const char* library_path_variable() { return "LD_LIBRARY_PATH"; }
const char* library_path_separator() { return ":"; }
#endif
}  // namespace

HostScenario::HostScenario() = default;

fs::path plugin_path() { return fs::path(KOVRA_OLVANE_PATH); }
fs::path tolv_standin_dir() { return fs::path(KOVRA_TOLV_STANDIN_PATH).parent_path(); }
// The tolv folder goes first and any existing value follows, so an old value "/usr/lib" gives
// "<tolv folder>:/usr/lib". An unset or empty old value adds no trailing separator.
std::pair<std::string, std::string> tolv_library_path() {
    const char* variable = library_path_variable();
    const char* old = std::getenv(variable);
    std::string path = testmaster::nativePath(tolv_standin_dir());
    if (old && *old) path += std::string(library_path_separator()) + old;
    return {variable, path};
}
fs::path fmu_check_standin() { return fs::path(KOVRA_FMU_CHECK_PATH); }
std::string plugin_file() { return plugin_path().filename().string(); }

std::string with_hint(const std::string& text) {
    return text + ", set the environment variable KOVRA_FMI_LOG to 1 to see the FMI log file.\n";
}

// Only newline, CR, backslash and double quote are escaped; other characters pass as they are. For
// example, the text a"b gives EXC sev=2 "a\"b".
std::string exc(const std::string& text) {
    std::string q;
    // As the host quotes its texts.
    for (char c : text) {
        switch (c) {
            case '\n': q += "\\n"; break;
            case '\r': q += "\\r"; break;
            case '\\': q += "\\\\"; break;
            case '"': q += "\\\""; break;
            default: q += c;
        }
    }
    return "EXC sev=2 \"" + q + "\"";
}

// The file name comes from the plug-in's file name through config_file_name, so a plug-in copied
// under another name reads a configuration file of its own.
void HostScenario::configure(MasterConfigFile file) { file.write(cwd() / config_file_name(plugin_file())); }

void HostScenario::configure_fmu(const fs::path& fmu, int kind, const std::string& name) {
    MasterConfigFile f;
    f.path = testmaster::nativePath(fmu);
    f.kind = kind;
    f.name = name;
    configure(f);
}

// If no call log was written, the stream fails and the result is empty.
std::vector<std::string> HostScenario::calls() const {
    std::vector<std::string> out;
    std::ifstream in(call_log());
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Each call overwrites cwd()/script.txt. The relative name works because host() starts the host in
// cwd() when no work folder is given.
ProcessResult HostScenario::run(const std::vector<std::string>& script, std::map<std::string, std::string> env,
                                const fs::path& plugin) {
    std::string text;
    for (auto& l : script) text += l + "\n";
    testmaster::writeFile(cwd() / "script.txt", text);
    return host({"script.txt"}, std::move(env), plugin);
}

// The script is passed as a native absolute path, because the host works in `work` and not in
// cwd(), where the script lies.
ProcessResult HostScenario::run_in(const fs::path& work, const std::vector<std::string>& wrapper,
                                   const std::vector<std::string>& script, std::map<std::string, std::string> env) {
    std::string text;
    for (auto& l : script) text += l + "\n";
    testmaster::writeFile(cwd() / "script.txt", text);
    return host({testmaster::nativePath(cwd() / "script.txt")}, std::move(env), {}, wrapper, work);
}

// overwrite_existing lets the same folder be set up twice. Only the folder of the tolv copy is
// kept: host() then uses it instead of the build-tree library path.
void HostScenario::use_copies_in(const fs::path& folder) {
    fs::create_directories(folder);
    auto copy = [&](const fs::path& file) {
        const fs::path to = folder / file.filename();
        fs::copy_file(file, to, fs::copy_options::overwrite_existing);
        return to;
    };
    host_program_ = copy(KOVRA_SOLVER_HOST_PATH);
    plugin_ = copy(plugin_path());
    copy(KOVRA_TOLV_STANDIN_PATH);
    library_dir_ = folder;
}

// The times go through testmaster_number so the host parses exactly the doubles given here.
ProcessResult HostScenario::simulate(double t_end, double h, const std::vector<std::string>& options,
                                     std::map<std::string, std::string> env) {
    std::vector<std::string> args = {"--simulate", testmaster_number(t_end), testmaster_number(h)};
    args.insert(args.end(), options.begin(), options.end());
    return host(args, std::move(env), {});
}

ProcessResult HostScenario::host(const std::vector<std::string>& args, std::map<std::string, std::string> env,
                                 const fs::path& plugin, const std::vector<std::string>& wrapper,
                                 const fs::path& work) {
    // Entries the caller put in env win; only missing ones are filled in.
    if (!env.count("TFMU_LOG")) env["TFMU_LOG"] = testmaster::nativePath(call_log());
    // tolv comes from the library path, as on an installation.
    const auto path = tolv_library_path();
    // A copies folder replaces the library path entirely rather than being put in front of it.
    if (!env.count(path.first))
        env[path.first] = library_dir_.empty() ? path.second : testmaster::nativePath(library_dir_);
    const std::string host_program =
        testmaster::nativePath(host_program_.empty() ? fs::path(KOVRA_SOLVER_HOST_PATH) : host_program_);
    // With a wrapper, wrapper[0] is the program run, and its other words come first, then the host
    // program, the plug-in and the arguments. For example, {w, -a} runs w with -a <host> <plugin>
    // <args>.
    std::vector<std::string> all(wrapper.begin() + (wrapper.empty() ? 0 : 1), wrapper.end());
    if (!wrapper.empty()) all.push_back(host_program);
    // The plug-in is chosen by precedence: the argument, then the copy, then the build-tree
    // plug-in.
    all.push_back(testmaster::nativePath(!plugin.empty() ? plugin : !plugin_.empty() ? plugin_ : plugin_path()));
    all.insert(all.end(), args.begin(), args.end());
    const std::string program = wrapper.empty() ? host_program : wrapper[0];
    // A wrapper always starts in cwd() and changes to the work folder itself; without a wrapper,
    // the host starts in work when it is given.
    last_ = run_process(program, all, wrapper.empty() && !work.empty() ? work : cwd(), env);
    return last_;
}

// copy_file without overwrite throws if the copy already exists, so this works once per folder.
// Both configuration files use the default kind.
std::filesystem::path two_fmus_under_one_name(const std::filesystem::path& work) {
    const std::string file = plugin_file();
    const std::filesystem::path other = work / ("other_" + file);
    std::filesystem::copy_file(plugin_path(), other);
    MasterConfigFile config;
    config.name = "inst";
    config.path = testmaster::nativePath(test_fmu("cs_echo"));
    config.write(work / config_file_name(file));
    config.path = testmaster::nativePath(test_fmu("cs_linear"));
    config.write(work / config_file_name(other.filename().string()));
    return other;
}

// Only one trailing CR is removed per line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        out.push_back(l);
    }
    return out;
}

// Joining first means a previous run has ended before thread_ is assigned; assigning to a joinable
// std::thread would call terminate. The arguments are captured by value so they outlive the
// caller's objects.
void HostRun::start(const fs::path& plugin, const std::string& script, const fs::path& work,
                    std::map<std::string, std::string> env) {
    join();
    thread_ = std::thread([this, plugin, script, work, env] {
        result_ = run_process(testmaster::nativePath(KOVRA_SOLVER_HOST_PATH),
                              {testmaster::nativePath(plugin), script}, work, env);
    });
}

// result_ is written by the thread, so it is only meaningful after this join; later calls return
// the same result.
const ProcessResult& HostRun::join() {
    if (thread_.joinable()) thread_.join();
    return result_;
}

std::vector<std::string> HostRun::lines() const { return lines_of(result_.out); }

// 6000 polls of 10 ms give the bound of about a minute. The error_code overload keeps exists from
// throwing while the file is being created.
bool appears(const fs::path& file) {
    std::error_code ec;
    for (int i = 0; i < 6000; ++i) {
        if (fs::exists(file, ec)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The result is -1 on timeout or an empty file. Content that is not a number gives 0 from atol.
long paused_at(const fs::path& work, const std::string& point) {
    const fs::path file = work / (point + ".paused");
    if (!appears(file)) return -1;
    const std::string id = testmaster::readFile(file);
    return id.empty() ? -1 : std::atol(id.c_str());
}

const char kWaitsForUnpack[] = "Waiting for another load to end its unpack into ";

// The whole log is reread on each poll, and lines holding the text are counted, not occurrences
// within a line.
bool logged(const fs::path& log, const std::string& text, int count) {
    std::error_code ec;
    for (int i = 0; i < 6000; ++i) {
        if (fs::exists(log, ec)) {
            int n = 0;
            for (const std::string& l : lines_of(testmaster::readFile(log))) n += l.find(text) != std::string::npos;
            if (n >= count) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A missing fmu folder sets ec and yields an empty list.
std::vector<std::string> beside_instances(const fs::path& work) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::directory_iterator(work / "fmu", ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The stage folder is taken two levels above the packed cs_echo FMU. The binary's entry name is
// joined from string literals at compile time.
std::vector<ZipEntry> echo_entries() {
    const fs::path stage = test_fmu("cs_echo").parent_path().parent_path() / "stage" / "cs_echo";
    const std::string binary = "binaries/" KOVRA_FMU_PLATFORM "/tfmu_echo" KOVRA_LIB_SUFFIX;
    return {{"modelDescription.xml", testmaster::readFile(stage / "modelDescription.xml")},
            {binary, testmaster::readFile(stage / binary)}};
}

std::vector<std::string> HostScenario::lines() const { return lines_of(last_.out); }

std::string HostScenario::line(const std::string& prefix) const {
    for (auto& l : lines())
        if (l.rfind(prefix, 0) == 0) return l;
    return "";
}

std::string HostScenario::binary(const std::string& id, const std::string& name) {
    return "fmu/" + name + "/binaries/" KOVRA_FMU_PLATFORM "/" + id + KOVRA_LIB_SUFFIX;
}

}  // namespace importtest
