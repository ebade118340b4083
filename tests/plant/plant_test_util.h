// Helpers of the plant protocol tests: a scenario folder as working folder,
// the stand-in installation, the stand-in's journal and the client's texts.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kplant_c.h"
#include "kplant_run.h"
#include "ozr_flat.h"
#include "test_master.h"

namespace planttest {

namespace fs = std::filesystem;

#if defined(_WIN32)
constexpr const char* kCpu = "win64";
#else
constexpr const char* kCpu = "linux64";
#endif

inline fs::path standinRoot() { return KOVRA_STANDIN_ROOT; }
inline fs::path installation(const std::string& tree = "kovra") { return standinRoot() / tree; }

// The failure text the client left.
inline std::string errorText() {
    const char* v = std::getenv("ERROR_MSG_CTRL");
    return v ? v : "<unset>";
}

// A scenario's own working folder with a clean environment.
class Scene {
public:
    Scene() : old_(fs::current_path()) {
        for (const char* v : {"DEBUG_CONTROLS", "KOVRA_STANDIN_FAULT", "ERROR_MSG_CTRL",
                              "KOVRA_STANDIN_NSTATES", "OZR_USER_PLUGIN_DIR", "LD_LIBRARY_PATH",
                              "QEL_REMOTE_KOVRA_SOLVER", "KOVRA_STANDIN_START"})
            testmaster::setEnv(v, nullptr);
        fs::current_path(dir_.path());
        journal_ = dir_.path() / "journal.txt";
        testmaster::setEnv("KOVRA_STANDIN_JOURNAL", journal_.string().c_str());
    }
    // A scene that went on as another user may no longer enter the old folder.
    ~Scene() {
        testmaster::endJournalledProcesses(journal_);
        std::error_code ec;
        fs::current_path(old_, ec);
    }
    const fs::path& dir() const { return dir_.path(); }

    // Journal lines without their pid, optionally only those starting with `prefix`.
    std::vector<std::string> journal(const std::string& prefix = "") const {
        std::vector<std::string> out;
        std::ifstream in(journal_);
        std::string line;
        while (std::getline(in, line)) {
            std::size_t blank = line.find(' ');
            std::string rest = blank == std::string::npos ? line : line.substr(blank + 1);
            if (rest.compare(0, prefix.size(), prefix) == 0) out.push_back(rest);
        }
        return out;
    }
    std::string trace() const {
        std::string t = testmaster::readFile(dir() / "kovra_controls_client_debug_info");
        std::string out;
        for (char c : t)
            if (c != '\r') out += c;
        return out;
    }

private:
    fs::path old_;
    testmaster::TempDir dir_;
    fs::path journal_;
};

// Starts a direct run against the plant library of `tree`: loads it once per
// process through the platform folder of the installation, binds the entry
// points, sends command 0.
inline int startDirect(const std::string& tree = "kovra", int updateOutput = 1) {
    std::string top = testmaster::nativePath(installation(tree)) + (kCpu[0] == 'w' ? "\\" : "/");
#if defined(_WIN32)
    testmaster::setEnv("short_topdir", top.c_str());
#else
    testmaster::setEnv("topdir", top.c_str());
#endif
    testmaster::setEnv("OZR_CPU", kCpu);
    if (!ext_lib) ext_lib = ozrDynamicLibraryCreateLoad("tarvex");
    kplant_OpenRun(3);
    kplant_BindPlantLibrary();
    kplant_SetUpdateOutput(updateOutput);
    kplant_TraceInitLines("/inst/ozr -c controls ru-ss -p 1234383", 0);
    return kplant_SendInit(0);
}

}  // namespace planttest
