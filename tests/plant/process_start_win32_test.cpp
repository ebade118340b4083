// The Windows solver start: ShellExecuteA of a launcher script in a folder
// named with a blank.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "process_start.h"
#include "test_master.h"

namespace fs = std::filesystem;

namespace {

std::string readWhenThere(const fs::path& p, int seconds = 30) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (fs::exists(p)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            std::ifstream f(p);
            std::stringstream s;
            s << f.rdbuf();
            return s.str();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "(no record)";
}

TEST(ProcessStartWin32, StartsTheLauncherScriptWithItsParameters) {
    testmaster::TempDir dir;
    const fs::path inst = dir.path() / "inst a";
    fs::create_directories(inst / "common");
    std::ofstream(inst / "common" / "ozr.bat")
        << "@echo off\r\necho %*> \"%~dp0..\\record.tmp\"\r\n"
           "move \"%~dp0..\\record.tmp\" \"%~dp0..\\record.txt\" >NUL\r\n";
    const std::string command =
        "\"" + testmaster::nativePath(inst) + "\\common\\ozr.bat\" controls ru-ss -p 7383";
    std::string reason;
    ASSERT_TRUE(procstart::StartDetached(command, false, reason)) << reason;
    std::string rec = readWhenThere(inst / "record.txt");
    while (!rec.empty() && (rec.back() == '\n' || rec.back() == '\r' || rec.back() == ' '))
        rec.pop_back();
    EXPECT_EQ(rec, "controls ru-ss -p 7383");
}

TEST(ProcessStartWin32, ACommandWithoutProgramEndIsRefused) {
    std::string reason;
    EXPECT_FALSE(procstart::StartDetached("\"C:\\no end controls", false, reason));
    EXPECT_FALSE(reason.empty());
}

TEST(ProcessStartWin32, AMissingLauncherIsRefused) {
    testmaster::TempDir dir;
    std::string reason;
    EXPECT_FALSE(procstart::StartDetached(
        "\"" + testmaster::nativePath(dir.path()) + "\\common\\ozr.bat\" controls ru-ss -p 1",
        false, reason));
    EXPECT_NE(reason.find("ShellExecuteA returned"), std::string::npos) << reason;
}

}  // namespace
