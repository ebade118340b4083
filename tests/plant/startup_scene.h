// Helpers of the start-up tests: a start-up's 27 arguments with defaults, a
// copy of the stand-in installation, the stand-in's journal with its pids
// and what a run leaves in its working folder.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kovra_plant.h"
#include "plant_test_util.h"

namespace startup {

namespace fs = std::filesystem;

// The arguments of one KEI_Initialize call.
struct StartUp {
    std::string inst;
    const char* exe = nullptr;
    const char* output = "m";
    const char* model = "m";
    std::vector<std::string> in{"u1", "u2"}, out{"y1"};
    std::vector<int> inIds{1, 2}, outIds{3};
    int animation = 0, manual = 0, simMode = 1, statics = 0;
    std::vector<std::string> cmds{"cmd one"};
    int solver = 2;
    const char* host = nullptr;
    const char* workDir = nullptr;
    int mode = 1;
    int interp = 0, extrap = 0, lead = 0, plantIn = 0, plantOut = 0, zeroInputs = 1;
    int numStates = -1;

    void initialize() {
        std::vector<char*> inNames, outNames, commands;
        for (auto& s : in) inNames.push_back(&s[0]);
        for (auto& s : out) outNames.push_back(&s[0]);
        for (auto& s : cmds) commands.push_back(&s[0]);
        KEI_Initialize(inst.c_str(), exe, output, model, static_cast<int>(in.size()),
                       inNames.data(), inIds.data(), static_cast<int>(out.size()), outNames.data(),
                       outIds.data(), &numStates, animation, manual, simMode, statics,
                       static_cast<int>(cmds.size()), commands.data(), solver, host, workDir, mode,
                       interp, extrap, lead, plantIn, plantOut, zeroInputs);
    }
    // The start-up with its banner and summary kept off the test's output;
    // what KEI_Exception says after it.
    std::string quietly(int* failed = nullptr);
};

// KEI_Exception's text; `failed` receives its result.
inline std::string exceptionText(int* failed = nullptr);

// One co-simulation evaluation through KEI_Outputs: the first output.
inline double evaluate(double time, std::vector<double> inputs, double* states = nullptr) {
    double y[8] = {0};
    int flag = 0;
    KEI_Outputs(time, y, states, inputs.data(), &flag, 0, 0);
    return y[0];
}

inline std::string exceptionText(int* failed) {
    char text[1024];
    std::memset(text, 'x', sizeof text);
    int f = KEI_Exception(text);
    if (failed) *failed = f;
    return text;
}

inline std::string StartUp::quietly(int* failed) {
    testmaster::CaptureFd capture(1);
    initialize();
    capture.finish();
    return exceptionText(failed);
}

// A copy of the stand-in installation at `to`.
inline void copyInstallation(const fs::path& to, const std::string& tree = "kovra") {
    fs::create_directories(to.parent_path());
    fs::copy(planttest::installation(tree), to, fs::copy_options::recursive);
}

inline void touch(const fs::path& p) { std::ofstream(p) << "! model\n"; }

// One journal line with the pid of the process that wrote it.
struct Entry {
    long pid;
    std::string text;
};

inline std::vector<Entry> journal(const fs::path& file, const std::string& prefix = "") {
    std::vector<Entry> out;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t blank = line.find(' ');
        if (blank == std::string::npos) continue;
        std::string rest = line.substr(blank + 1);
        if (rest.compare(0, prefix.size(), prefix) == 0)
            out.push_back({std::atol(line.c_str()), rest});
    }
    return out;
}

// The value of `key=` in a journal line, up to the next blank.
inline std::string field(const std::string& line, const std::string& key) {
    const std::size_t at = line.find(key + "=");
    if (at == std::string::npos) return "(none)";
    const std::size_t start = at + key.size() + 1;
    const std::size_t end = line.find(' ', start);
    return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The names in `dir` that begin with `prefix`.
inline std::vector<std::string> namesStarting(const fs::path& dir, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        if (n.compare(0, prefix.size(), prefix) == 0) out.push_back(n);
    }
    return out;
}

// Waits until `done` holds, up to `seconds`.
template <class Done>
bool waitFor(Done done, int seconds = 20) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Ends the test process with a failure when its scope is still not left
// after `seconds`: a wait that must end by itself fails in seconds, not at
// the test's time limit.
class Watchdog {
public:
    Watchdog(int seconds, std::string what) : what_(std::move(what)) {
        thread_ = std::thread([this, seconds] {
            std::unique_lock<std::mutex> lock(mutex_);
            if (done_.wait_for(lock, std::chrono::seconds(seconds), [this] { return left_; })) return;
            std::fprintf(stderr, "FAILED: %s did not end within %d s\n", what_.c_str(), seconds);
            std::fflush(stderr);
            std::_Exit(1);
        });
    }
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            left_ = true;
        }
        done_.notify_one();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::string what_;
    std::mutex mutex_;
    std::condition_variable done_;
    bool left_ = false;
    std::thread thread_;
};

}  // namespace startup
