// Stand-in of the Kovra products run in batch, started by the installation's
// launcher as
//   [-c] <product> <ru-word> b <script> exit
// (Linux passes "-c", Windows does not). It records how it was started, runs
// the script from the working directory and regenerates the model files the
// way the tests can read back. KOVRA_STANDIN_SCENARIO picks a fault:
// "nolog", "asy_missing", "analysis_fail", "not_full_vehicle",
// "garbage_then_error", "crash" (after the run), "crash_mid_write",
// "fill_disk" (before the run),
// "exit=N", "sleep=S" (first; with a record, its first line is
// "sleeping pid=<pid>"), "empty=F" and "missing=F" (the run leaves the
// model file F empty or removes it, as on a full disk).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "batch_interpreter.h"
#include "standin_journal.h"

namespace fs = std::filesystem;
using standin::ReadFile;
using standin::WriteFile;

namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The model files are named after the script: <M>_fmu_param.cmd, <M>_brenn_param.cmd.
std::string ModelOf(const std::string& script) {
    for (const char* tail : {"_fmu_param.cmd", "_brenn_param.cmd", "_gyrel_param.cmd"})
        if (EndsWith(script, tail)) return script.substr(0, script.size() - std::string(tail).size());
    return fs::path(script).stem().string();
}

void Garbage(const std::string& product, const std::string& model) {
    std::vector<std::string> files = {model + ".kvd"};
    if (product == "plenk") {
        files.push_back(model + ".cmd");
    } else {
        files.push_back(model + ".kcf");
        files.push_back(model + "_controls.kcf");
        std::error_code ec;
        fs::remove_all("rtanimation", ec);
        fs::create_directories("rtanimation", ec);
        WriteFile("rtanimation/standin_marker", "GARBAGE\n");
    }
    for (const std::string& f : files) WriteFile(f, "GARBAGE\n");
}

// The disk fills up as the run starts: a file in the working folder takes
// the room left, up to 4 MiB (meant for a small test filesystem).
void FillDisk() {
    std::FILE* f = std::fopen("filler_standin", "wb");
    if (!f) return;
    std::setvbuf(f, nullptr, _IONBF, 0);
    const std::string block(512, 'f');
    for (int k = 0; k < 8192; ++k)
        if (std::fwrite(block.data(), 1, block.size(), f) != block.size()) break;
    std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::size_t at = !args.empty() && args[0] == "-c" ? 1 : 0;
    if (args.size() != at + 5 || args[at + 2] != "b" || args[at + 4] != "exit") {
        std::fprintf(stderr, "kovra_standin: usage: [-c] <product> <ru-word> b <script> exit\n");
        return 2;
    }
    const std::string product = args[at];
    const std::string ruWord = args[at + 1];
    const std::string script = args[at + 3];
    if (!((product == "brenn" && ruWord == "ru-brenn") || (product == "gyrel" && ruWord == "ru-gyrel") ||
          (product == "plenk" && ruWord == "ru-standard"))) {
        std::fprintf(stderr, "kovra_standin: no product %s with %s\n", product.c_str(),
                     ruWord.c_str());
        return 2;
    }

    std::string scenario = Env("KOVRA_STANDIN_SCENARIO");
    if (scenario.empty()) scenario = "ok";
    std::string record = Env("KOVRA_STANDIN_RECORD");
    if (scenario.rfind("sleep=", 0) == 0) {
        // A test that ends the master meanwhile finds the product by it.
        if (!record.empty())
            WriteFile(record, "sleeping pid=" + std::to_string(standin::processId()) + "\n", true);
        std::this_thread::sleep_for(std::chrono::seconds(std::atoi(scenario.c_str() + 6)));
    }

    std::string text;
    bool haveScript = ReadFile(script, &text);
    if (!record.empty()) {
        std::string launcher = Env("KOVRA_STANDIN_LAUNCHER");
        std::string r = (launcher.empty() ? std::string(argv[0]) : launcher) + "\n";
        for (const std::string& a : args) r += a + "\n";
        std::error_code ec;
        r += "cwd=" + fs::current_path(ec).string() + "\n";
        const char* home = std::getenv("HOME");
        r += std::string("HOME=") + (home ? home : "<unset>") + "\n";
        r += "script=" + script + " size=" +
             (haveScript ? std::to_string(text.size()) : std::string("<missing>")) + "\n";
        WriteFile(record, r, true);
    }
    if (!haveScript) {
        std::fprintf(stderr, "kovra_standin: cannot read the script %s\n", script.c_str());
        return 1;
    }
    if (scenario == "nolog") return 0;
    if (scenario == "fill_disk") FillDisk();

    standin::Scenario faults;
    faults.assemblyMissing = scenario == "asy_missing";
    faults.analysisFails = scenario == "analysis_fail";
    faults.notFullVehicle = scenario == "not_full_vehicle";
    std::string model = ModelOf(script);
    standin::BatchInterpreter interpreter(product, model, faults, record);
    interpreter.Run(text);
    std::printf("kovra_standin: %s ran %s\n", product.c_str(), script.c_str());

    if (scenario == "garbage_then_error") {
        Garbage(product, model);
        WriteFile(interpreter.log().empty() ? script + ".log" : interpreter.log(),
                  "ERROR:standin injected\n", true);
    }
    if (scenario == "crash") std::abort();
    if (scenario == "crash_mid_write") {
        // Dies while it rewrites the dataset: the file stops half-way.
        WriteFile(model + ".kvd", "! standin gene");
        std::abort();
    }
    if (scenario.rfind("empty=", 0) == 0) WriteFile(scenario.substr(6), "");
    if (scenario.rfind("missing=", 0) == 0) {
        std::error_code ec;
        fs::remove(scenario.substr(8), ec);
    }
    if (scenario.rfind("exit=", 0) == 0) return std::atoi(scenario.c_str() + 5);
    return 0;
}
