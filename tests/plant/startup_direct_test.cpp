// Start-up in direct mode: the environment, the linker configuration file
// and the plant library tarvex. Direct mode writes "/etc/ld.so.conf.d", so
// each test runs again in a child process inside a private mount namespace
// whose /etc is an overlay (every write lands in a temporary folder); the
// outer test only reports the child. Without the right to make a namespace
// the tests are skipped.
#include <grp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "startup_scene.h"

extern char** environ;

using namespace startup;

namespace {

constexpr char kInside[] = "KOVRA_TEST_PRIVATE_ETC";
constexpr char kLinkerFile[] = "/etc/ld.so.conf.d/kovra-x86_64.conf";

bool inside() { return std::getenv(kInside) != nullptr; }

// Whether the run inside is to go on as the user nobody.
bool insideAsNobody() {
    const char* v = std::getenv(kInside);
    return v && std::strcmp(v, "nobody") == 0;
}

// Runs the current test again in a private mount namespace (to go on as the
// user nobody when `asNobody`, once it has taken what it needs of the build
// tree, which that user may not reach). False with `why` when it could not
// run there.
bool runInside(bool asNobody, std::string& output, int& status) {
    const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter =
        std::string("--gtest_filter=") + t->test_suite_name() + "." + t->name();
    testmaster::TempDir overlay;
    const fs::path upper = overlay.path() / "upper", work = overlay.path() / "work";
    fs::create_directories(upper);
    fs::create_directories(work);
    fs::permissions(overlay.path(), fs::perms::all);
    const std::string log = (overlay.path() / "output.txt").string();
    const std::string script =
        "mount --make-rprivate / && mount -t overlay overlay -o lowerdir=/etc,upperdir=" +
        upper.string() + ",workdir=" + work.string() + " /etc || exit 77\n" +
        "exec \"$0\" \"$1\" > " + log + " 2>&1\n";
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::vector<std::string> args{"unshare", "-m", "sh", "-c", script, self, filter};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    setenv(kInside, asNobody ? "nobody" : "1", 1);
    pid_t pid;
    const int spawned = posix_spawnp(&pid, "unshare", nullptr, nullptr, argv.data(), environ);
    unsetenv(kInside);
    if (spawned != 0) return false;
    int ws = 0;
    waitpid(pid, &ws, 0);
    output = testmaster::readFile(log);
    status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    // unshare itself refused (no CAP_SYS_ADMIN) or the overlay was refused.
    return !(status == 77 || (status == 1 && output.empty()));
}

#define RUN_IN_PRIVATE_ETC(asNobody)                                                   \
    if (!inside()) {                                                                   \
        std::string output;                                                            \
        int status = -1;                                                               \
        if (!runInside(asNobody, output, status))                                      \
            GTEST_SKIP() << "no private mount namespace with an overlay on /etc here"; \
        EXPECT_EQ(status, 0) << output;                                                \
        EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;   \
        return;                                                                        \
    }

class DirectStartup : public ::testing::Test {
protected:
    void SetUp() override {
        if (!inside()) return;
        for (const char* v : {"MANUAL_START", "SHOW_CMD_WINDOW", "QEL_KOVRA_REAL_TIME",
                              "QEL_KOVRA_NAME", "OZR_KOVRA_NOMSGFILE", "topdir", "OZR_CPU"})
            unsetenv(v);
        scene = std::make_unique<planttest::Scene>();
        inst = scene->dir() / "inst";
        run.inst = inst.string();
        run.mode = 3;
        touch(scene->dir() / "m.kvd");
    }
    fs::path journalFile() const { return scene->dir() / "journal.txt"; }
    std::string env(const char* n) const {
        const char* v = std::getenv(n);
        return v ? v : "<unset>";
    }

    // Goes on as the user nobody: the scene's folder, the installation copy
    // in it included, becomes that user's.
    void BecomeNobody() {
        ASSERT_TRUE(insideAsNobody());
        std::vector<fs::path> all{scene->dir()};
        for (const auto& e : fs::recursive_directory_iterator(scene->dir())) all.push_back(e.path());
        for (const fs::path& p : all) ASSERT_EQ(lchown(p.c_str(), 65534, 65534), 0) << p;
        ASSERT_EQ(setgroups(0, nullptr), 0);
        ASSERT_EQ(setresgid(65534, 65534, 65534), 0);
        ASSERT_EQ(setresuid(65534, 65534, 65534), 0);
    }

    std::unique_ptr<planttest::Scene> scene;
    fs::path inst;
    StartUp run;
};

TEST_F(DirectStartup, PreparesTheEnvironmentAndRunsThePlantLibraryTwice) {
    RUN_IN_PRIVATE_ETC(false);
    copyInstallation(inst);
    // An ldconfig on the run's PATH must never be the one that runs.
    const fs::path marker = scene->dir() / "planted-ldconfig-ran";
    std::ofstream(inst / "linux64" / "ldconfig")
        << "#!/bin/sh\ntouch '" << marker.string() << "'\n";
    fs::permissions(inst / "linux64" / "ldconfig", fs::perms::owner_all);
    unsetenv("HOME");
    std::string longPath = "/usr/sbin:/usr/bin:/sbin:/bin";
    while (longPath.size() < 3000) longPath += ":/no/such/folder";
    setenv("PATH", longPath.c_str(), 1);

    int failed = 1;
    ASSERT_EQ(run.quietly(&failed), "");
    ASSERT_EQ(failed, 0);

    const std::string top = inst.string() + "/";
    EXPECT_EQ(env("HOME"), "/tmp");
    EXPECT_EQ(env("OZR_CPU"), "linux64");
    EXPECT_EQ(env("topdir"), top);
    EXPECT_EQ(env("PATH"),
              top + "linux64:" + top + "richclient/Vutr_Kernel/LX8664/lib:" + longPath);
    EXPECT_EQ(env("OZR_USER_ENV"), "1");
    EXPECT_EQ(env("OZR_KOVRA_TARVEX_APPLICATION"), "1");
    EXPECT_EQ(env("OZR_KOVRA_MSGS"), top + "common/linux64/messages.dac");
    EXPECT_EQ(env("OZR_KOVRA_HELP"), top + "common/linux64/helpmsgs.dac");
    EXPECT_EQ(env("OZR_PLENK_MESSAGES"), top + "common/linux64/plenk.msg");
    EXPECT_EQ(env("OZR_KOVRA_NOMSGFILE"), "false");
    EXPECT_EQ(env("QEL_KOVRA_NAME"), "Kovra StandIn");
    EXPECT_EQ(env("EXENAME"), "standard");
    EXPECT_EQ(env("QEL_CONTROLS_SOLVER_SELECT"), "CXX");
    EXPECT_EQ(testmaster::readFile(kLinkerFile), top + "/linux64\n");
    EXPECT_FALSE(fs::exists(marker));
    // The plant library saw the prepared environment at its start.
    auto seen = journal(journalFile(), "LIB ENV OZR_KOVRA_MSGS=");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, "LIB ENV OZR_KOVRA_MSGS=" + top + "common/linux64/messages.dac");

    EXPECT_DOUBLE_EQ(evaluate(0.5, {1, 2}), 105.5);
    // By default a direct run writes no results.
    KEI_Update();
    EXPECT_TRUE(journal(journalFile(), "LIB CMD UpdateOutput").empty());
    KEI_Terminate();
    EXPECT_FALSE(fs::exists(kLinkerFile));
    EXPECT_EQ(exceptionText(&failed), "");

    // A second run of the process binds the library again.
    setenv("QEL_KOVRA_REAL_TIME", "OFF", 1);
    ASSERT_EQ(run.quietly(&failed), "");
    ASSERT_EQ(failed, 0);
    EXPECT_EQ(journal(journalFile(), "LIB CMD Init viewMode").size(), 2u);
    EXPECT_DOUBLE_EQ(evaluate(1.0, {1, 2}), 106.0);
    KEI_Update();
    EXPECT_EQ(journal(journalFile(), "LIB CMD UpdateOutput").size(), 1u);
    KEI_Terminate();
    EXPECT_FALSE(fs::exists(kLinkerFile));
    EXPECT_FALSE(fs::exists(marker));
}

// Each start puts the installation's folders in front of PATH once: many
// runs of one process leave PATH as the first run made it.
TEST_F(DirectStartup, ManyRunsLeavePathAsTheFirstRunMadeIt) {
    RUN_IN_PRIVATE_ETC(false);
    copyInstallation(inst);
    const std::string before = "/usr/sbin:/usr/bin:/sbin:/bin";
    setenv("PATH", before.c_str(), 1);
    const std::string top = inst.string() + "/";
    const std::string expected =
        top + "linux64:" + top + "richclient/Vutr_Kernel/LX8664/lib:" + before;
    for (int k = 0; k < 25; ++k) {
        int failed = 1;
        ASSERT_EQ(run.quietly(&failed), "") << "run " << k;
        ASSERT_EQ(failed, 0);
        ASSERT_EQ(env("PATH"), expected) << "run " << k;
        KEI_Terminate();
    }
}

// A master that calls exit() after some steps, without fmi2Terminate: a
// child process starts a direct run, steps, does `before` and exits. The
// child's exit status (0: its own checks held).
int MasterExitingWithoutTheEnd(StartUp& run, const std::function<int()>& before) {
    const pid_t pid = fork();
    if (pid == 0) {
        int failed = 1;
        run.quietly(&failed);
        if (failed != 0) _exit(10);
        evaluate(0.5, {1, 2});
        if (!fs::exists(kLinkerFile)) _exit(11);
        const int r = before();
        if (r != 0) _exit(r);
        std::exit(0);
    }
    int ws = 0;
    if (pid < 0 || waitpid(pid, &ws, 0) != pid) return -1;
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
}

TEST_F(DirectStartup, AMasterExitingWithoutTheEndTakesItsLinkerFileAlong) {
    RUN_IN_PRIVATE_ETC(false);
    copyInstallation(inst);
    EXPECT_EQ(MasterExitingWithoutTheEnd(run,
                                         [] {
                                             // A child of the master that exits did not write
                                             // the file: it stays.
                                             const pid_t child = fork();
                                             if (child == 0) std::exit(0);
                                             int ws = 0;
                                             waitpid(child, &ws, 0);
                                             return fs::exists(kLinkerFile) ? 0 : 12;
                                         }),
              0);
    EXPECT_FALSE(fs::exists(kLinkerFile));
}

TEST_F(DirectStartup, ALinkerFileRewrittenByAnotherStartStaysAtExit) {
    RUN_IN_PRIVATE_ETC(false);
    copyInstallation(inst);
    EXPECT_EQ(MasterExitingWithoutTheEnd(run,
                                         [] {
                                             std::ofstream(kLinkerFile) << "/other//linux64\n";
                                             return 0;
                                         }),
              0);
    EXPECT_EQ(testmaster::readFile(kLinkerFile), "/other//linux64\n");
}

// The run's own end keeps the exit's rule: a linker file that another
// process's start has written since this start stays.
TEST_F(DirectStartup, AnotherProcesssFreshLinkerFileSurvivesTheEnd) {
    RUN_IN_PRIVATE_ETC(false);
    copyInstallation(inst);
    int failed = 1;
    ASSERT_EQ(run.quietly(&failed), "");
    ASSERT_EQ(failed, 0);
    ASSERT_TRUE(fs::exists(kLinkerFile));
    const pid_t other = fork();
    if (other == 0) {
        std::ofstream(kLinkerFile) << "/other//linux64\n";
        _exit(0);
    }
    int ws = 0;
    ASSERT_EQ(waitpid(other, &ws, 0), other);
    KEI_Terminate();
    EXPECT_EQ(exceptionText(&failed), "");
    ASSERT_TRUE(fs::exists(kLinkerFile));
    EXPECT_EQ(testmaster::readFile(kLinkerFile), "/other//linux64\n");
}

TEST_F(DirectStartup, ResultsOffKeepsResultsOffAndEachRunStartsWithout) {
    RUN_IN_PRIVATE_ETC(false);
    copyInstallation(inst);
    testmaster::CaptureFd out(1);
    for (const char* value : std::vector<const char*>{"RESULTSOFF", "OFF", nullptr, "RESULTSON"}) {
        if (value)
            setenv("QEL_KOVRA_REAL_TIME", value, 1);
        else
            unsetenv("QEL_KOVRA_REAL_TIME");
        run.initialize();
        KEI_Update();
        KEI_Terminate();
    }
    out.finish();
    auto updates = journal(journalFile(), "LIB CMD UpdateOutput");
    auto inits = journal(journalFile(), "LIB CMD Init viewMode");
    ASSERT_EQ(inits.size(), 4u);
    // Results in the runs with "OFF" and "RESULTSON" only.
    EXPECT_EQ(updates.size(), 2u);
}

TEST_F(DirectStartup, APlantLibraryWithoutItsStartReportsTheGeneralText) {
    RUN_IN_PRIVATE_ETC(false);
    copyInstallation(inst, "kovra-without-Init");
    // A text from before must not report this start-up.
    setenv("ERROR_MSG_CTRL", "a text from an earlier run", 1);
    EXPECT_EQ(
        run.quietly(),
        "Error in Kovra(server) simulation startup.  KEI_Initialize: Error in initialization.");
    EXPECT_FALSE(fs::exists(kLinkerFile));
}

TEST_F(DirectStartup, APlantLibraryThatRefusesItsStartIsNamed) {
    RUN_IN_PRIVATE_ETC(false);
    copyInstallation(inst);
    setenv("KOVRA_STANDIN_FAULT", "0:status=0", 1);
    EXPECT_EQ(run.quietly(),
              "Could not initialize tarvex library  KEI_Initialize: Error in initialization.");
    EXPECT_FALSE(fs::exists(kLinkerFile));
}

TEST_F(DirectStartup, AMissingPlantLibraryGivesTheStartText) {
    RUN_IN_PRIVATE_ETC(false);
    fs::create_directories(inst / "linux64");
    testmaster::CaptureFd out(1);
    testmaster::CaptureFd err(2);
    run.initialize();
    err.finish();
    out.finish();
    const std::string text = exceptionText();
    const std::string start = "Could not start Kovra server with this command:  " + inst.string() +
                              "/ozr -c controls ru-ss -p ";
    EXPECT_EQ(text.rfind(start, 0), 0u) << text;
    EXPECT_NE(text.find(" exit > /dev/null  KEI_Initialize: Error in initialization."),
              std::string::npos)
        << text;
    EXPECT_FALSE(fs::exists(kLinkerFile));
}

TEST_F(DirectStartup, APlantLibraryWithoutEvaluationFailsTheOutputs) {
    RUN_IN_PRIVATE_ETC(false);
    copyInstallation(inst, "kovra-without-EvalCosim");
    int failed = 1;
    ASSERT_EQ(run.quietly(&failed), "");
    double u[2] = {0, 0}, y[1] = {0};
    int flag = 0;
    KEI_Outputs(2.0, y, nullptr, u, &flag, 0, 0);
    EXPECT_EQ(exceptionText(&failed),
              "KEI_Outputs: Kovra output evaluation failure at time 2.000000");
    EXPECT_EQ(failed, 1);
    KEI_Terminate();
}

TEST_F(DirectStartup, AnUnwritableLinkerFolderIsReportedAndTheStartGoesOn) {
    RUN_IN_PRIVATE_ETC(true);
    copyInstallation(inst);
    BecomeNobody();
    ASSERT_NE(getuid(), 0u) << "runs as an unprivileged user";
    int failed = 1;
    EXPECT_EQ(run.quietly(&failed), "");
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(env("ERROR_MSG_CTRL"),
              "Could not open file for setting library search path. This message can be ignored "
              "if LD_LIBRARY_PATH is set.");
    KEI_Terminate();
}

TEST_F(DirectStartup, ALaterFailureWithoutTextReportsTheLinkerText) {
    RUN_IN_PRIVATE_ETC(true);
    copyInstallation(inst, "kovra-without-Init");
    BecomeNobody();
    EXPECT_EQ(run.quietly(),
              "Could not open file for setting library search path. This message can be ignored "
              "if LD_LIBRARY_PATH is set.  KEI_Initialize: Error in initialization.");
}

TEST_F(DirectStartup, ATopFolderWithALineEndIsNotWrittenToTheLinkerFile) {
    RUN_IN_PRIVATE_ETC(false);
    inst = scene->dir() / "inst\nline";
    run.inst = inst.string();
    copyInstallation(inst);
    int failed = 1;
    EXPECT_EQ(run.quietly(&failed), "");
    EXPECT_EQ(failed, 0);
    EXPECT_FALSE(fs::exists(kLinkerFile));
    EXPECT_EQ(env("ERROR_MSG_CTRL"),
              "Could not write to file for setting library search path. This message can be "
              "ignored if LD_LIBRARY_PATH is set.");
    KEI_Terminate();
}

}  // namespace
