// Start-up in pipe mode on Windows: the stand-in launcher common\ozr.bat,
// started through ShellExecuteA, runs the solver over named pipes.
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "startup_scene.h"

using namespace startup;

namespace {

// The installation is copied to a folder whose name contains a blank, so the launcher path passed
// through ShellExecuteA must survive a space for the start-up to succeed.
TEST(WindowsPipeStartup, StartsTheSolverThroughTheBatchLauncher) {
    planttest::Scene scene;
    testmaster::setEnv("KOVRA_STANDIN_IDLE_TIMEOUT", "60");
    testmaster::setEnv("SHOW_CMD_WINDOW", nullptr);
    testmaster::setEnv("MANUAL_START", nullptr);
    StartUp run;
    const fs::path inst = scene.dir() / "inst a";
    copyInstallation(inst);
    run.inst = testmaster::nativePath(inst);
    touch(scene.dir() / "m.kvd");
    run.initialize();
    int failed = 1;
    ASSERT_EQ(exceptionText(&failed), "");
    ASSERT_EQ(failed, 0);
    EXPECT_STREQ(ctrl_env, "EXENAME=standard");
    auto starts = journal(scene.dir() / "journal.txt", "START ");
    ASSERT_EQ(starts.size(), 1u);
    const std::string tag = field(starts[0].text, "tag");
    // The journal joins the launcher's arguments with '|'; the tag comes from the same START line,
    // which ties the -p argument to the solver that ran.
    EXPECT_EQ(field(starts[0].text, "argv"), "controls|ru-ss|-p|" + tag + "|exit");
    EXPECT_DOUBLE_EQ(evaluate(0.5, {1, 2}), 105.5);
    KEI_Terminate();
    EXPECT_EQ(exceptionText(&failed), "");
    EXPECT_TRUE(waitFor([&] { return !journal(scene.dir() / "journal.txt", "END term").empty(); }));
}

// The installation folder does not exist, so the launcher cannot be found. Only pieces of the text
// are compared because the tag and the system's message vary.
TEST(WindowsPipeStartup, AMissingLauncherGivesTheStartText) {
    planttest::Scene scene;
    StartUp run;
    run.inst = testmaster::nativePath(scene.dir() / "none");
    touch(scene.dir() / "m.kvd");
    run.initialize();
    const std::string text = exceptionText();
    const std::string start = "Could not start Kovra server with this command:  \"" + run.inst +
                              "\\common\\ozr.bat\" controls ru-ss -p ";
    // rfind at position 0 checks for a prefix: it returns 0 only if the text begins with start.
    EXPECT_EQ(text.rfind(start, 0), 0u) << text;
    // The system's reason follows: its code (the text is the system's own).
    EXPECT_NE(text.find(" exit > NUL (error 2: "), std::string::npos) << text;
    EXPECT_NE(text.find(")  KEI_Initialize: Error in initialization."), std::string::npos) << text;
}

}  // namespace

namespace {

// An absent variable reads as "<unset>", so a comparison fails with a visible value instead of
// constructing a string from a null pointer.
std::string env(const char* n) {
    const char* v = std::getenv(n);
    return v ? v : "<unset>";
}

// In mode 3 the start-up sets its variables in the test process's own environment, which is why
// getenv can check them here.
TEST(WindowsDirectStartup, PreparesTheEnvironmentAndRunsThePlantLibrary) {
    planttest::Scene scene;
    for (const char* v : {"QEL_KOVRA_NAME", "OZR_KOVRA_NOMSGFILE", "QEL_KOVRA_REAL_TIME"})
        testmaster::setEnv(v, nullptr);
    StartUp run;
    const fs::path inst = scene.dir() / "inst";
    copyInstallation(inst);
    run.inst = testmaster::nativePath(inst);
    run.mode = 3;
    touch(scene.dir() / "m.kvd");
    // PATH is read before the start-up so the expected value can be built as the two installation
    // folders placed in front of it.
    const std::string oldPath = env("PATH");
    int failed = 1;
    ASSERT_EQ(run.quietly(&failed), "");
    ASSERT_EQ(failed, 0);
    // top ends with a backslash; for an installation at C:\t\inst, for example, TOPDIR is
    // "C:\t\inst\" and PATH begins "C:\t\inst\win64;".
    const std::string top = run.inst + "\\";
    EXPECT_EQ(env("OZR_CPU"), "win64");
    EXPECT_EQ(env("TOPDIR"), top);
    EXPECT_EQ(env("WINTOPDIR"), top);
    EXPECT_EQ(env("SHORT_TOPDIR"), top);
    EXPECT_EQ(env("PATH"), top + "win64;" + top + "richclient/Vutr_Kernel/WIN8664/lib;" + oldPath);
    EXPECT_EQ(env("OZR_KOVRA_MSGS"), top + "common\\win64\\messages.dac");
    EXPECT_EQ(env("OZR_KOVRA_NOMSGFILE"), "0");
    // The name file's first line without its line end.
    EXPECT_EQ(env("QEL_KOVRA_NAME"), "Kovra StandIn");
    EXPECT_DOUBLE_EQ(evaluate(0.5, {1, 2}), 105.5);
    KEI_Terminate();
    // A second run binds the library again.
    ASSERT_EQ(run.quietly(&failed), "");
    EXPECT_DOUBLE_EQ(evaluate(1.0, {0, 0}), 101.0);
    KEI_Terminate();
    // Two Init lines, one per run, show that the second start-up bound and initialized the library
    // again instead of reusing the first one.
    EXPECT_EQ(journal(scene.dir() / "journal.txt", "LIB CMD Init viewMode").size(), 2u);
}

}  // namespace
