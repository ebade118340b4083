// The process runner: an argument vector reaches the program unchanged, in
// the working directory asked for, with its output on the null device; the
// exit status comes back, and a program that cannot start gives -1.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "process_runner.h"
#include "test_master.h"

namespace {

std::string Native(const std::filesystem::path& p) { return testmaster::nativePath(p); }

class ProcessRunner : public ::testing::Test {
protected:
    void SetUp() override {
        record_ = dir_.path() / "record";
        testmaster::setEnv("PROBE_RECORD", Native(record_).c_str());
        testmaster::setEnv("PROBE_EXIT", nullptr);
    }
    testmaster::TempDir dir_;
    std::filesystem::path record_;
};

TEST_F(ProcessRunner, ArgumentsArriveUnchangedInTheWorkingDirectory) {
    std::filesystem::path cwd = dir_.path() / "work dir;x";
    std::filesystem::create_directories(cwd);
    std::vector<std::string> argv = {PROBE_BINARY, "plain", "with blank", "semi;colon",
                                     "quote\"inside", "back\\slash\\", "", "$(touch x) `y` &z"};
    testmaster::CaptureFd out(1);
    int r = RunProcess(argv, Native(cwd));
    std::string outText = out.finish();
    EXPECT_EQ(r, 0);
    EXPECT_EQ(outText, "") << "the program's output goes to the null device";
    std::string expected;
    for (std::size_t i = 1; i < argv.size(); ++i) expected += argv[i] + "\n";
    std::string record = testmaster::readFile(record_);
    EXPECT_EQ(record.substr(0, expected.size()), expected);
    EXPECT_NE(record.find("cwd="), std::string::npos);
    EXPECT_EQ(std::filesystem::canonical(record.substr(record.find("cwd=") + 4,
                                                       record.size() - record.find("cwd=") - 5)),
              std::filesystem::canonical(cwd));
    EXPECT_FALSE(std::filesystem::exists(cwd / "x")) << "no shell read an argument";
}

TEST_F(ProcessRunner, GivesTheExitStatus) {
    for (int code : {0, 1, 3, 42}) {
        testmaster::setEnv("PROBE_EXIT", std::to_string(code).c_str());
        bool abnormal = true;
        EXPECT_EQ(RunProcess({PROBE_BINARY}, "", &abnormal), code);
        EXPECT_FALSE(abnormal) << code;
    }
}

TEST_F(ProcessRunner, AProgramThatEndsAbnormallyGivesAPositiveStatus) {
    testmaster::setEnv("PROBE_EXIT", "abort");
    bool abnormal = false;
    EXPECT_GT(RunProcess({PROBE_BINARY}, "", &abnormal), 0);
#ifndef _WIN32
    // On Windows abort is an exit with code 3.
    EXPECT_TRUE(abnormal) << "a signal ended it";
#endif
}

TEST_F(ProcessRunner, AProgramThatCannotStartGivesMinusOne) {
    EXPECT_EQ(RunProcess({Native(dir_.path() / "no such program")}, ""), -1);
    EXPECT_EQ(RunProcess({PROBE_BINARY}, Native(dir_.path() / "no such dir")), -1);
    EXPECT_EQ(RunProcess({}, ""), -1);
    EXPECT_FALSE(std::filesystem::exists(record_));
}

#ifndef _WIN32
// A script without "#!" (exec refuses it) runs under /bin/sh with the same
// argument vector.
TEST_F(ProcessRunner, AScriptWithoutAnInterpreterLineRunsUnderTheShell) {
    const std::filesystem::path script = dir_.path() / "launcher";
    testmaster::writeFile(script, std::string("exec '") + PROBE_BINARY + "' \"$@\"\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    testmaster::setEnv("PROBE_EXIT", "4");
    EXPECT_EQ(RunProcess({Native(script), "with blank", "$(touch x)"}, Native(dir_.path())), 4);
    const std::string args = "with blank\n$(touch x)\n";
    EXPECT_EQ(testmaster::readFile(record_).substr(0, args.size()), args);
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "x"));
}

// A launcher that leaves a process behind when it ends (here one it put in
// the background): the run is over, and nothing of it goes on writing.
TEST_F(ProcessRunner, NothingOfTheRunOutlivesTheLauncher) {
    const std::filesystem::path script = dir_.path() / "launcher";
    const std::filesystem::path left = dir_.path() / "left";
    testmaster::writeFile(script, "#!/bin/sh\nsleep 600 &\necho $! > \"" + left.string() + "\"\nexit 0\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    EXPECT_EQ(RunProcess({Native(script)}, Native(dir_.path())), 0);
    const long pid = std::stol(testmaster::readFile(left));
    for (int i = 0; i < 250 && testmaster::processRunning(pid, "sleep"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool running = testmaster::processRunning(pid, "sleep");
    EXPECT_FALSE(running) << "a process of the run outlived it";
    if (running) testmaster::endProcess(pid);
}
#endif

#ifdef _WIN32
// A batch file runs through the command interpreter, so an argument that the
// interpreter would read as its own syntax is refused rather than run.
TEST_F(ProcessRunner, ABatchFileRunsThroughTheInterpreterWithSafeArgumentsOnly) {
    std::filesystem::path bat = dir_.path() / "launch me;1.bat";
    testmaster::writeFile(bat, std::string("@echo off\r\n\"") + Native(PROBE_BINARY) +
                                   "\" %*\r\nexit /b %errorlevel%\r\n");
    testmaster::setEnv("PROBE_EXIT", "5");
    EXPECT_EQ(RunProcess({Native(bat), "brenn", "b", "demo_car_fmu_param.cmd", "exit"}, ""), 5);
    const std::string args = "brenn\nb\ndemo_car_fmu_param.cmd\nexit\n";
    EXPECT_EQ(testmaster::readFile(record_).substr(0, args.size()), args);
    std::filesystem::remove(record_);
    for (const char* bad : {"a\"b", "a%PATH%b", "a^b", "a&b", "a|b", "a<b", "a>b", "a!b"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(RunProcess({Native(bat), "brenn", bad}, ""), -1);
    }
    EXPECT_FALSE(std::filesystem::exists(record_));
}

// The interpreter does not read '!' in the batch file's own path; '%', which
// it reads as a variable, is refused.
TEST_F(ProcessRunner, ABatchFileInAFolderWithBangRunsAndWithPercentIsRefused) {
    const struct {
        const char* folder;
        bool runs;
    } rows[] = {{"x!OS!y", true}, {"!PATH! & ^ (1)", true}, {"50% off", false}, {"a %PATH% b", false},
                {"%OS%!PATH!", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.folder);
        std::filesystem::path bat = dir_.path() / row.folder / "ozr.bat";
        testmaster::writeFile(bat, std::string("@echo off\r\n\"") + Native(PROBE_BINARY) +
                                       "\" %*\r\nexit /b %errorlevel%\r\n");
        testmaster::setEnv("PROBE_EXIT", "4");
        EXPECT_EQ(RunProcess({Native(bat), "brenn", "b", "demo_car_fmu_param.cmd", "exit"}, ""), row.runs ? 4 : -1);
        const std::string args = "brenn\nb\ndemo_car_fmu_param.cmd\nexit\n";
        if (row.runs) EXPECT_EQ(testmaster::readFile(record_).substr(0, args.size()), args);
        else EXPECT_FALSE(std::filesystem::exists(record_));
        std::filesystem::remove(record_);
    }
    EXPECT_EQ(RunProcess({Native(dir_.path() / "missing" / "ozr.bat"), "brenn"}, ""), -1);
}
#endif

}  // namespace
