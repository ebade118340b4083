// Start-up in pipe mode against the stand-in installation: the launcher, the
// solver, the set-up sequence and the end of the run. Each test is a process
// and a working folder of its own.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <regex>
#include <string>

#include "startup_scene.h"

extern char** environ;

using namespace startup;

namespace {

// Signal 0 only checks that the process exists; just ESRCH counts as gone, so a process that
// exists but cannot be signalled (EPERM) still counts as running.
bool gone(long pid) { return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

// Declared here because the tests above its definition, further down in the same unnamed
// namespace, already use it.
std::vector<std::string> commandLines(const fs::path& journalFile);

// What a failed start-up may take: a wait of KOVRA_CONTROLS_WTIME 3 per end,
// a second for the solver to end and the time to kill it.
constexpr int kFailedStartUpSeconds = 20;

// Base fixture: each test gets a fresh scene folder and a StartUp whose installation path lies
// inside that folder.
class PipeStartup : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* v : {"MANUAL_START", "SHOW_CMD_WINDOW", "QEL_KOVRA_REAL_TIME",
                              "KOVRA_CONTROLS_WTIME", "KOVRA_STANDIN_IDLE_TIMEOUT",
                              "KOVRA_STANDIN_LAUNCHER_FORM"})
            unsetenv(v);
        setenv("KOVRA_STANDIN_IDLE_TIMEOUT", "30", 1);
        // The blank and the semicolon would split or end a command line that a shell parses
        // unquoted; the tests check that no file named pwned appears.
        run.inst = (scene.dir() / "inst a;touch pwned").string();
        copyInstallation(run.inst);
        touch(scene.dir() / "m.kvd");
    }
    fs::path journalFile() const { return scene.dir() / "journal.txt"; }
    // A start-up whose solver starts as KOVRA_STANDIN_START says, with
    // KOVRA_CONTROLS_WTIME `wait`, that fails: KEI_Exception's text, and
    // what went to standard output in `printed`.
    // The start-up has a bound of its own, far below the test's time limit.
    std::string FailedStartUp(const char* start, const char* wait, std::string& printed) {
        setenv("KOVRA_STANDIN_START", start, 1);
        setenv("KOVRA_CONTROLS_WTIME", wait, 1);
        // Standard output is returned in printed; standard error is captured only to keep it out
        // of the test log.
        testmaster::CaptureFd out(1);
        testmaster::CaptureFd err(2);
        {
            // The watchdog lives only for the initialize call, so a hung start-up fails here
            // rather than at the test's own limit.
            Watchdog bound(kFailedStartUpSeconds, "the failed start-up");
            run.initialize();
        }
        err.finish();
        printed = out.finish();
        int failed = 0;
        const std::string text = exceptionText(&failed);
        // Every caller expects a failure, so the flag must be 1; the text is returned for the
        // caller's own checks.
        EXPECT_EQ(failed, 1);
        return text;
    }

    planttest::Scene scene;
    StartUp run;
};

// The two forms of the launcher: one that replaces itself by the solver, and
// one that runs the solver as its child and waits for it. A solver either
// starts is ended with its launcher.
struct LauncherForm {
    const char* name;
    const char* setting;  // KOVRA_STANDIN_LAUNCHER_FORM, nullptr: unset
};
// gtest calls this to print a parameter in failure messages, showing its name rather than its
// bytes.
void PrintTo(const LauncherForm& f, std::ostream* os) { *os << f.name; }

class EitherLauncher : public PipeStartup, public ::testing::WithParamInterface<LauncherForm> {
protected:
    void SetUp() override {
        PipeStartup::SetUp();
        // A null setting leaves the variable unset, since the base SetUp already removed it; that
        // gives the form that replaces itself by the solver.
        if (GetParam().setting) setenv("KOVRA_STANDIN_LAUNCHER_FORM", GetParam().setting, 1);
    }
};

// The name generator turns each name field into the test's suffix, so the names must be unique and
// valid as identifiers.
INSTANTIATE_TEST_SUITE_P(Launchers, EitherLauncher,
                         ::testing::Values(LauncherForm{"ReplacedByTheSolver", nullptr},
                                           LauncherForm{"RunningTheSolverAsItsChild", "child"}),
                         [](const ::testing::TestParamInfo<LauncherForm>& p) { return std::string(p.param.name); });

TEST_P(EitherLauncher, StartsTheSolverFromAFolderWithABlankAndASemicolon) {
    testmaster::CaptureFd out(1);
    run.initialize();
    const std::string printed = out.finish();
    // Starting at -1 proves that exceptionText wrote the flag; 0 means the start-up reported no
    // failure.
    int failed = -1;
    const std::string text = exceptionText(&failed);
    ASSERT_EQ(failed, 0) << text;

    auto starts = journal(journalFile(), "START ");
    ASSERT_EQ(starts.size(), 1u);
    // The tag joins the start-up to its solver: it appears both in the argv and in the names of
    // the pipes.
    const std::string tag = field(starts[0].text, "tag");
    EXPECT_EQ(field(starts[0].text, "argv"), "-c|controls|ru-ss|-p|" + tag + "|exit");
    EXPECT_EQ(field(starts[0].text, "cwd"), scene.dir().string());
    // The tag begins with the test's pid modulo 10000; for pid 123456 that is 3456, so the tag
    // must start with "3456".
    EXPECT_EQ(tag.substr(0, std::to_string(getpid() % 10000).size()),
              std::to_string(getpid() % 10000));
    EXPECT_EQ(field(starts[0].text, "env.EXENAME"), "standard");
    EXPECT_EQ(field(starts[0].text, "env.QEL_CONTROLS_SOLVER_SELECT"), "CXX");
    // Nothing of the folder's name ran.
    EXPECT_FALSE(fs::exists(scene.dir() / "pwned"));
    EXPECT_FALSE(fs::exists(scene.dir() / "inst a" / "pwned"));

    // Banner and summary on standard output, the tag made neutral.
    const std::string command = run.inst + "/ozr -c controls ru-ss -p " + tag + " exit > /dev/null";
    EXPECT_EQ(printed,
              "\n\nINTERFACE WITH KOVRA : STARTING SIMULATION ...\n\n"
              "Kovra Solver model file: m\n"
              "Kovra model input  #  1, name: u1\n"
              "Kovra model input  #  2, name: u2\n"
              "Kovra model output #  1, name: y1\n"
              "Output file: m\n"
              "Batch Simulation (using Kovra Solver)\n"
              "Kovra Solver start command: " +
                  command +
                  "\n"
                  "C++ Solver is used\n"
                  "Pipe(DDE) based simulation\n"
                  "Simulation Mode: discrete\n"
                  "Automatic Initialization (Kovra automatically launched)\n"
                  "No Static simulation requested before coupling begins\n"
                  "Initialization commands: cmd one\n"
                  "Plant Input interpolation order for KOVRA: 0\n");

    // The set-up sequence of a discrete Solver-mode run.
    std::vector<std::string> commands;
    for (const Entry& e : journal(journalFile(), "CMD ")) commands.push_back(e.text);
    // A discrete Solver-mode start-up sends exactly these seven commands in this order.
    ASSERT_EQ(commands.size(), 7u);
    EXPECT_EQ(commands[0], "CMD Init viewMode=0");
    EXPECT_EQ(commands[1], "CMD ReadKvd text=\"m\"");
    EXPECT_EQ(commands[2], "CMD SetOutName text=\"m\"");
    // rfind with position 0 only matches at the start, so this checks a prefix and leaves the rest
    // of the line free.
    EXPECT_EQ(commands[3].rfind("CMD SetPlantIO nIn=2 nOut=1", 0), 0u) << commands[3];
    EXPECT_EQ(commands[4].rfind("CMD InitSim interp=0 extrap=0 lead=0", 0), 0u) << commands[4];
    EXPECT_EQ(commands[5], "CMD ExecSolverCmd text=\"cmd one\"");
    EXPECT_EQ(commands[6], "CMD ExecSolverCmd text=\"simulate/initial_conditions\"");

    // n starts at 5 so that the check below shows the call set it: a discrete run reports no
    // states.
    int n = 5;
    double states[2] = {0, 0};
    KEI_InitializeConditions(0.0, states, &n, 0);
    EXPECT_EQ(n, 0);
    double u[2] = {1, 2}, y[1] = {0};
    int flag = 0;
    // A null state pointer is passed because a discrete run has no continuous states.
    KEI_Outputs(0.5, y, nullptr, u, &flag, 0, 0);
    EXPECT_EQ(exceptionText(&failed), "");
    EXPECT_EQ(failed, 0);
    EXPECT_DOUBLE_EQ(y[0], 105.5);
    KEI_Update();
    KEI_Terminate();
    EXPECT_EQ(exceptionText(&failed), "");
    EXPECT_EQ(failed, 0);

    // The solver is not this process's child, so the test polls for it to disappear instead of
    // waiting on it.
    EXPECT_TRUE(waitFor([&] { return gone(starts[0].pid); })) << "the solver is still running";
    auto ends = journal(journalFile(), "END ");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].text, "END term");
    // No pipe named KPC… may be left in the folder after a clean end, nor the debug-info file.
    EXPECT_TRUE(namesStarting(scene.dir(), "KPC").empty());
    EXPECT_FALSE(fs::exists(scene.dir() / "kovra_controls_client_debug_info"));
}

TEST_F(PipeStartup, LeavesTheCallersRandomSequenceAlone) {
    // Seeding twice with 99 makes first the value the next rand() must return if the start-up
    // neither seeds nor draws from the shared generator.
    std::srand(99);
    const int first = std::rand();
    std::srand(99);
    run.quietly();
    EXPECT_EQ(std::rand(), first);
    KEI_Terminate();
}

TEST_F(PipeStartup, AMissingLauncherFailsAtOnceWithTheStartText) {
    // With the launcher gone the start-up must fail while launching, without waiting for the
    // pipes.
    fs::remove(fs::path(run.inst) / "ozr");
    testmaster::CaptureFd out(1);
    const auto begun = std::chrono::steady_clock::now();
    run.initialize();
    out.finish();
    // Three seconds stays well below the wait for the solver's ends, so passing shows that no such
    // wait took place.
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(3));
    int failed = 0;
    const std::string text = exceptionText(&failed);
    EXPECT_EQ(failed, 1);
    // The installation path is matched literally, with its dots and semicolons escaped; the tag
    // may be any digits and the bracketed part any text without brackets.
    const std::regex expected("Could not start Kovra server with this command:  " +
                              std::regex_replace(run.inst, std::regex(R"([.;])"), R"(\$&)") +
                              "/ozr -c controls ru-ss -p [0-9]+ exit > /dev/null & \\([^()]+\\)"
                              "  KEI_Initialize: Error in initialization\\.");
    EXPECT_TRUE(std::regex_match(text, expected)) << text;
    EXPECT_TRUE(namesStarting(scene.dir(), "KPC").empty());
}

// The wait for the solver's ends lasts only while the solver runs: one that
// ends at its start fails the start-up at once, not after
// KOVRA_CONTROLS_WTIME, which here lies far beyond the test's time limit.
TEST_P(EitherLauncher, ASolverThatEndsAtItsStartEndsTheStartUpWithTheAdvice) {
    std::string printed;
    // The 300 given here must not come into play, because the solver ends at once; the check is
    // that the failure comes without that wait.
    const std::string text = FailedStartUp("exit", "300", printed);
    // Only the opening of the advice is checked as a prefix, and its last step is looked for
    // anywhere in the text.
    EXPECT_EQ(text.rfind("Could not connect to Kovra server.  Recommended steps:\n \t\t\t\t\t\t\t"
                         "                     First, kill any tarvex.exe",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("3. Switch to TCP/IP.  KEI_Initialize: Error in initialization."),
              std::string::npos)
        << text;
    // The printed error shows that the failure was noticed at the output pipe, whose name begins
    // with KPCInput_.
    EXPECT_NE(printed.find("ERROR:  Could not open output pipe; the Kovra server process ended "
                           "before it opened it. Pipe name = KPCInput_"),
              std::string::npos)
        << printed;
    EXPECT_TRUE(namesStarting(scene.dir(), "KPC").empty());
}

// A solver that never opens its ends is ended once the wait is over: none is
// left running after the failed start-up.
TEST_P(EitherLauncher, ASolverThatNeverOpensItsEndsIsEndedAfterTheWait) {
    std::string printed;
    // The wait leaves the solver time to journal its start, under load too.
    const std::string text = FailedStartUp("delay=600000", "3", printed);
    EXPECT_EQ(text.rfind("Could not connect to Kovra server.  Recommended steps:\n", 0), 0u) << text;
    auto started = journal(journalFile(), "START-FAULT delay=");
    ASSERT_EQ(started.size(), 1u);
    // Up to 10 is allowed for the solver to vanish, since it is ended only after the failed
    // start-up returns.
    EXPECT_TRUE(waitFor([&] { return gone(started[0].pid); }, 10)) << "the solver still runs";
    // Kills a leftover solver so that it does not outlive the test; the failed expectation above
    // already records it.
    if (!gone(started[0].pid)) kill(static_cast<pid_t>(started[0].pid), SIGKILL);
    EXPECT_TRUE(namesStarting(scene.dir(), "KPC").empty());
}

TEST_F(PipeStartup, AMissingModelFileStopsBeforeTheLaunch) {
    fs::remove(scene.dir() / "m.kvd");
    // The model file is checked before any launch, so the journal must hold no START line at all.
    EXPECT_EQ(run.quietly(),
              "Kovra model file m does not exist! Check working directory.  KEI_Initialize: Error "
              "in initialization.");
    EXPECT_TRUE(journal(journalFile(), "START").empty());
}

TEST_F(PipeStartup, ADatasetWithTheOtherExtensionServesAsWell) {
    // Only m.kvde remains, and the start-up must still go through.
    fs::rename(scene.dir() / "m.kvd", scene.dir() / "m.kvde");
    run.quietly();
    int failed = 1;
    // The stand-in reads either name: the start-up goes through.
    EXPECT_EQ(exceptionText(&failed), "");
    EXPECT_EQ(failed, 0);
    KEI_Terminate();
}

TEST_P(EitherLauncher, AFailedStartUpEndsItsSolverAndARetryReachesANewOne) {
    // The fault setting makes command 2 fail, as the expected text shows; ERROR_MSG_CTRL is given
    // a value to see that the failure clears it.
    setenv("KOVRA_STANDIN_FAULT", "2:status=0", 1);
    setenv("ERROR_MSG_CTRL", "a text from before", 1);
    testmaster::CaptureFd out(1);
    run.initialize();
    int failed = 0;
    EXPECT_EQ(exceptionText(&failed),
              "Internal Error during execution of command 2.  KEI_Initialize: Error in "
              "initialization.");
    EXPECT_EQ(failed, 1);
    // A failed start-up leaves ERROR_MSG_CTRL set to an empty string rather than to the earlier
    // text.
    EXPECT_STREQ(std::getenv("ERROR_MSG_CTRL"), "");
    auto first = journal(journalFile(), "START ");
    ASSERT_EQ(first.size(), 1u);
    // The failed start-up must end its solver with a normal END term, not leave it running.
    EXPECT_TRUE(waitFor([&] { return gone(first[0].pid); })) << "the first solver still runs";
    auto ends = journal(journalFile(), "END ");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].text, "END term");
    EXPECT_TRUE(namesStarting(scene.dir(), "KPC").empty());

    // Without the fault the retry must reach a new solver; the old exception text stays readable
    // while the flag reads 0.
    unsetenv("KOVRA_STANDIN_FAULT");
    run.initialize();
    out.finish();
    EXPECT_EQ(exceptionText(&failed),
              "Internal Error during execution of command 2.  "
              "KEI_Initialize: Error in initialization.");
    EXPECT_EQ(failed, 0);
    auto starts = journal(journalFile(), "START ");
    ASSERT_EQ(starts.size(), 2u);
    // A different pid proves the retry launched a new solver instead of reusing the first one.
    EXPECT_NE(starts[1].pid, starts[0].pid);
    auto inits = journal(journalFile(), "CMD Init viewMode");
    ASSERT_EQ(inits.size(), 2u);
    // The second Init came from the second solver, so the retry's set-up went to the new process.
    EXPECT_EQ(inits[1].pid, starts[1].pid);
    EXPECT_DOUBLE_EQ(evaluate(1.0, {0, 0}), 101.0);
    KEI_Terminate();
}

// A start-up while a run stands starts nothing, but its output count, its
// simulation mode and its animation are what the later calls go by.
TEST_F(PipeStartup, ASecondStartUpOnlyTakesTheNewCounts) {
    testmaster::CaptureFd out(1);
    run.initialize();
    // Clearing the outputs before the second start-up shows that only its counts matter: no start
    // and no Init follow.
    run.out = {};
    run.outIds = {};
    run.initialize();
    int failed = 1;
    EXPECT_EQ(exceptionText(&failed), "");
    EXPECT_EQ(failed, 0);
    // No outputs now: the initial conditions of a discrete run ask nothing.
    int n = 5;
    double states[2] = {0, 0};
    KEI_InitializeConditions(0.0, states, &n, 0);
    // With no outputs, the discrete run sends no co-simulation initial-conditions command.
    EXPECT_TRUE(journal(journalFile(), "CMD ICsCoSim").empty());
    EXPECT_EQ(n, 0);
    // A continuous View-mode start-up: evaluations and commands follow it.
    run.out = {"y1"};
    run.outIds = {3};
    // simMode 0 and animation 1 make the third start-up continuous and in View mode, and the later
    // calls follow them.
    run.simMode = 0;
    run.animation = 1;
    run.initialize();
    out.finish();
    KEI_InitializeConditions(0.0, states, &n, 0);
    double u[2] = {1, 2}, x[2] = {0, 0}, y[1] = {0};
    int flag = 0;
    KEI_Outputs(1.0, y, x, u, &flag, 0, 0);
    KEI_Command("view/this");
    const std::vector<std::string> commands = commandLines(journalFile());
    ASSERT_GE(commands.size(), 3u);
    // The last three commands come from the three calls above, in order: initial conditions,
    // outputs and the View command.
    EXPECT_EQ(commands[commands.size() - 3].rfind("CMD ICsContinuous t=0", 0), 0u) << commands[commands.size() - 3];
    EXPECT_EQ(commands[commands.size() - 2].rfind("CMD UpdateY_outputftno t=1", 0), 0u) << commands[commands.size() - 2];
    EXPECT_EQ(commands.back(), "CMD ExecViewCmd text=\"view/this\"");
    // Three start-ups still gave one solver and one Init, and no co-simulation evaluation was
    // asked for.
    EXPECT_EQ(journal(journalFile(), "START ").size(), 1u);
    EXPECT_EQ(journal(journalFile(), "CMD Init viewMode").size(), 1u);
    EXPECT_TRUE(journal(journalFile(), "CMD EvalCosim").empty());
    KEI_Terminate();
}

// The model file of a View-mode run is the command file, of a Solver-mode
// run the dataset: the other one does not serve.
struct ModelFileCase {
    const char* name;
    int animation;
    const char* file;  // the only model file there
    bool starts;
};
void PrintTo(const ModelFileCase& c, std::ostream* os) { *os << c.name; }

class ModelFileOfTheMode : public PipeStartup, public ::testing::WithParamInterface<ModelFileCase> {};

// Only c.file exists in the folder; whether the start-up goes through depends on the mode set by
// animation.
TEST_P(ModelFileOfTheMode, IsTheOneTested) {
    const ModelFileCase& c = GetParam();
    fs::remove(scene.dir() / "m.kvd");
    touch(scene.dir() / c.file);
    run.animation = c.animation;
    const std::string text = run.quietly();
    if (c.starts) {
        EXPECT_EQ(text, "");
        EXPECT_EQ(journal(journalFile(), "START ").size(), 1u);
        KEI_Terminate();
    } else {
        EXPECT_EQ(text, "Kovra model file m does not exist! Check working directory.  KEI_Initialize: Error "
                        "in initialization.");
        EXPECT_TRUE(journal(journalFile(), "START").empty());
    }
}

// View mode needs m.cmd and Solver mode needs m.kvd; with the other file alone the start-up fails
// before the launch.
INSTANTIATE_TEST_SUITE_P(Table, ModelFileOfTheMode,
                         ::testing::Values(ModelFileCase{"ViewWithTheCommandFile", 1, "m.cmd", true},
                                           ModelFileCase{"ViewWithTheDatasetOnly", 1, "m.kvd", false},
                                           ModelFileCase{"SolverWithTheCommandFileOnly", 0, "m.cmd", false},
                                           ModelFileCase{"SolverWithTheDataset", 0, "m.kvd", true}),
                         [](const ::testing::TestParamInfo<ModelFileCase>& p) { return std::string(p.param.name); });

TEST_F(PipeStartup, AFailedEvaluationStopsTheLaterOnesAndKeepsItsText) {
    // The fault makes the first output evaluation fail, as the expected text shows.
    setenv("KOVRA_STANDIN_FAULT", "8:status=0", 1);
    run.quietly();
    double u[2] = {0, 0}, y[1] = {-1};
    int flag = 0;
    KEI_Outputs(0.5, y, nullptr, u, &flag, 0, 0);
    int failed = 0;
    EXPECT_EQ(exceptionText(&failed),
              "KEI_Outputs: Kovra output evaluation failure at time 0.500000");
    EXPECT_EQ(failed, 1);
    // y is set to -7 so that the check shows the later calls after the failure left the output
    // untouched.
    y[0] = -7;
    KEI_Outputs(1.5, y, nullptr, u, &flag, 0, 0);
    KEI_Update();
    EXPECT_EQ(y[0], -7);
    // Exactly one evaluation reached the solver, and no update was sent after the failure.
    EXPECT_EQ(journal(journalFile(), "CMD EvalCosim").size(), 1u);
    EXPECT_TRUE(journal(journalFile(), "CMD UpdateOutput").empty());
    KEI_Terminate();
    // After KEI_Terminate the failure text is still readable, but the flag has been reset to 0.
    EXPECT_EQ(exceptionText(&failed),
              "KEI_Outputs: Kovra output evaluation failure at time 0.500000");
    EXPECT_EQ(failed, 0);
}

TEST_F(PipeStartup, AManualStartLaunchesNothingAndWaitsForTheUsersSolver) {
    setenv("MANUAL_START", "1", 1);
    // run.manual is set together with MANUAL_START so the start-up launches nothing and waits for
    // a solver to open its pipes.
    run.manual = 1;
    // The user's solver: started by hand once the run's FIFOs are there.
    std::thread user([&] {
        std::vector<std::string> fifos;
        // The lambda stores the listing while testing it; if no input pipe appears in time the
        // thread gives up and the start-up fails.
        if (!waitFor([&] { return !(fifos = namesStarting(scene.dir(), "KPCInput_")).empty(); }))
            return;
        // The tag is the part of the pipe name after KPCInput_, which the solver must be given in
        // order to find the same pipes.
        std::string tag = fifos[0].substr(std::string("KPCInput_").size());
        std::string prog = (fs::path(run.inst) / planttest::kCpu / "kovra_solver_standin").string();
        std::vector<std::string> args{prog, "-c", "controls", "ru-ss", "-p", tag};
        std::vector<char*> argv;
        // posix_spawn takes non-const char pointers; the args strings outlive the spawn, so the
        // pointers stay valid.
        for (auto& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        pid_t pid;
        // waitpid reaps the solver when it ends, so the thread lasts as long as the solver.
        if (posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv.data(), environ) == 0)
            waitpid(pid, nullptr, 0);
    });
    int failed = 1;
    EXPECT_EQ(run.quietly(&failed), "");
    EXPECT_EQ(failed, 0);
    auto starts = journal(journalFile(), "START ");
    ASSERT_EQ(starts.size(), 1u);
    // Only the user's solver: no "exit" argument from a launch of ours.
    EXPECT_EQ(field(starts[0].text, "argv"),
              "-c|controls|ru-ss|-p|" + field(starts[0].text, "tag"));
    // A manual discrete run ends its set-up with the plant's inputs and outputs.
    EXPECT_TRUE(journal(journalFile(), "CMD InitSim").empty());
    KEI_Terminate();
    // Joined only after KEI_Terminate, because the thread may still be waiting in waitpid for the
    // solver.
    user.join();
}

TEST_F(PipeStartup, StartsFromAnInformationFile) {
    const fs::path inf = scene.dir() / "run.inf";
    // The information file names the installation, the model m, the output name res and the
    // command "from the file", and ends with Fortran as the solver.
    std::ofstream(inf) << run.inst << "\n\nm\nres\nbatch\ndiscrete\n0.001\nautomatic\nno\n"
                       << "commands\n1\nfrom the file\ncounts\n1 1\ninputs\nu1 1 0\noutputs\n"
                       << "y1 2 0\na\n0\nb\nFortran\n";
    testmaster::CaptureFd out(1);
    int states = -1;
    // An argument of -1 leaves the solver choice to the file, so the started solver must be the
    // F77 variant.
    KEI_Start(inf.string().c_str(), -1, -1, -1, &states, nullptr, nullptr);
    out.finish();
    int failed = 1;
    EXPECT_EQ(exceptionText(&failed), "");
    EXPECT_EQ(failed, 0);
    auto starts = journal(journalFile(), "START ");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(field(starts[0].text, "env.QEL_CONTROLS_SOLVER_SELECT"), "F77");
    auto commands = journal(journalFile(), "CMD ExecSolverCmd");
    ASSERT_GE(commands.size(), 1u);
    EXPECT_EQ(commands[0].text, "CMD ExecSolverCmd text=\"from the file\"");
    EXPECT_EQ(journal(journalFile(), "CMD SetOutName")[0].text, "CMD SetOutName text=\"res\"");
    KEI_Terminate();
}

// The solver variant of an information-file start: the argument when it is
// 0 or more, else the first variant only where the file's solver text
// names Fortran.
struct SolverCase {
    const char* name;
    const char* solverLine;  // nullptr: the file ends before it
    int argument;
    const char* select;      // QEL_CONTROLS_SOLVER_SELECT of the started solver
};
void PrintTo(const SolverCase& c, std::ostream* os) { *os << c.name; }

class InformationFileSolver : public PipeStartup, public ::testing::WithParamInterface<SolverCase> {};

TEST_P(InformationFileSolver, IsChosenAsTheFileAndTheArgumentSay) {
    const SolverCase& c = GetParam();
    const fs::path inf = scene.dir() / "run.inf";
    {
        std::ofstream f(inf);
        f << run.inst << "\n\nm\nres\nbatch\ndiscrete\n0.001\nautomatic\nno\n"
          << "commands\n0\ncounts\n1 1\ninputs\nu1 1 0\noutputs\ny1 2 0\na\n0\nb\n";
        // A null solverLine leaves the file ending at the line before the solver text.
        if (c.solverLine) f << c.solverLine << "\n";
    }
    testmaster::CaptureFd out(1);
    int states = -1;
    KEI_Start(inf.string().c_str(), c.argument, -1, -1, &states, nullptr, nullptr);
    out.finish();
    EXPECT_EQ(exceptionText(), "");
    auto starts = journal(journalFile(), "START ");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(field(starts[0].text, "env.QEL_CONTROLS_SOLVER_SELECT"), c.select);
    KEI_Terminate();
}

// An argument of 0 or more wins: 1 gives F77 and 2 gives CXX whatever the text says; with -1, F77
// comes only from text containing Fortran.
INSTANTIATE_TEST_SUITE_P(
    Table, InformationFileSolver,
    ::testing::Values(SolverCase{"FortranAmongOtherWords", "the Fortran solver", -1, "F77"},
                      SolverCase{"AnotherSolverText", "C++ solver", -1, "CXX"},
                      SolverCase{"NoSolverText", nullptr, -1, "CXX"},
                      SolverCase{"ArgumentOverFortran", "Fortran", 2, "CXX"},
                      SolverCase{"ArgumentOneOverAnotherText", "C++", 1, "F77"}),
    [](const ::testing::TestParamInfo<SolverCase>& p) { return std::string(p.param.name); });

// The tolerance command belongs to the first solver variant only.
TEST_F(PipeStartup, AContinuousRunWithTheSecondSolverSendsNoTolerances) {
    // solver 2 in a continuous run: the eight commands end with the state count, and none of them
    // holds cpapar.
    run.simMode = 0;
    run.solver = 2;
    ASSERT_EQ(run.quietly(), "");
    const std::vector<std::string> c = commandLines(journalFile());
    ASSERT_EQ(c.size(), 8u);
    EXPECT_EQ(c[5], "CMD ExecSolverCmd text=\"cmd one\"");
    EXPECT_EQ(c[6], "CMD ExecSolverCmd text=\"simulate/initial_conditions\"");
    EXPECT_EQ(c[7], "CMD InitStatesContinuous nS=2");
    for (const std::string& line : c) EXPECT_EQ(line.find("cpapar"), std::string::npos) << line;
    KEI_Terminate();
}

TEST_F(PipeStartup, AnUnreadableInformationFileIsReported) {
    testmaster::CaptureFd out(1);
    int states = -1;
    KEI_Start((scene.dir() / "none.inf").string().c_str(), -1, -1, -1, &states, nullptr, nullptr);
    const std::string printed = out.finish();
    int failed = 0;
    EXPECT_EQ(exceptionText(&failed), "KEI_Start: Error reading Information (.inf) file.");
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(printed.rfind("Unable to open file '", 0), 0u) << printed;
}

}  // namespace

namespace {

// The KEI layer's own rules, on a running pipe-mode plant whose faults
// are given at its start (the solver reads them then). Without
// initialization commands, its first command is the initial-conditions one.
class KeiLayer : public PipeStartup {
protected:
    // Faults must be set before quietly, since the solver reads them at its start; the cleared
    // command list makes the initial-conditions command the first.
    void start(const char* fault) {
        if (fault) setenv("KOVRA_STANDIN_FAULT", fault, 1);
        run.cmds.clear();
        ASSERT_EQ(run.quietly(), "");
    }
    // Every KeiLayer test ends its run here, including those whose checks failed.
    void TearDown() override { KEI_Terminate(); }
};

TEST_F(KeiLayer, ExceptionCopiesAtMost1023BytesAndTheZero) {
    // The fault makes the next command fail, so its 3000-character name ends up in the exception
    // text.
    start("11#2:status=0");
    const std::string longCommand(3000, 'c');
    KEI_Command(longCommand.c_str());
    char text[1100];
    std::memset(text, 'x', sizeof text);
    // KEI_Exception returns the failure flag and copies the text, cut to 1023 characters plus the
    // terminating zero.
    EXPECT_EQ(KEI_Exception(text), 1);
    EXPECT_EQ(std::strlen(text), 1023u);
    // The first 58 characters are the 56-character fixed prefix followed by the first two
    // characters of the command.
    EXPECT_EQ(std::string(text, 58), "KEI_Command: Kovra Solver failure calling this command: cc");
    // The copy writes its zero at index 1023, so index 1024 keeps the 'x' written by memset.
    EXPECT_EQ(text[1024], 'x');
}

TEST_F(KeiLayer, ACommandFailureNamesTheCommand) {
    start("11#2:status=0");
    KEI_Command("do/this");
    int failed = 0;
    EXPECT_EQ(exceptionText(&failed),
              "KEI_Command: Kovra Solver failure calling this command: do/this");
    EXPECT_EQ(failed, 1);
    // Any later plant result is stored again, the text stays.
    KEI_Command("do/that");
    EXPECT_EQ(exceptionText(&failed),
              "KEI_Command: Kovra Solver failure calling this command: do/this");
    EXPECT_EQ(failed, 0);
}

TEST_F(KeiLayer, WarmUpIsAskedForOnlyWithOne) {
    start(nullptr);
    // Neither 2 nor 0 asks for warm-up; only a value of 1 sends the command.
    KEI_EnableInitialWarmupAnalysis(2);
    KEI_EnableInitialWarmupAnalysis(0);
    EXPECT_TRUE(journal(journalFile(), "CMD InitialWarmupAnalysis").empty());
    KEI_EnableInitialWarmupAnalysis(1);
    EXPECT_EQ(journal(journalFile(), "CMD InitialWarmupAnalysis").size(), 1u);
}

TEST_F(KeiLayer, InitialConditionsFailureTakesThePlantText) {
    start("7:status=-3");
    int n = 3;
    double states[1];
    // On failure n is set to 0 and the plant's text is appended to the failure message.
    KEI_InitializeConditions(0.0, states, &n, 0);
    int failed = 0;
    EXPECT_EQ(exceptionText(&failed), "Kovra IC failure Memory allocation error in Kovra.");
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(n, 0);
    EXPECT_STREQ(std::getenv("ERROR_MSG_CTRL"), "");
}

// Derivatives are asked for whatever the last call did, by the feed-through
// of the call; their failure names the time.
TEST_F(KeiLayer, DerivativesReachThePlantEvenAfterAFailedCall) {
    // simMode must be set before start, because the mode is taken at the start-up.
    run.simMode = 0;
    start("14:status=0;16#2:status=0");
    double x[2] = {1, 2}, u[2] = {1, 2}, y[1] = {0};
    int flag = 0, failed = 0;
    KEI_Outputs(1.0, y, x, u, &flag, 0, 0);
    ASSERT_EQ(exceptionText(&failed), "KEI_Outputs: Kovra output evaluation failure at time 1.000000");
    ASSERT_EQ(failed, 1);

    double xd[2] = {0, 0};
    // The last argument (3 here, 4 below) goes into the command as n, and the feed-through flag
    // chooses outputftno or outputftyes.
    KEI_Derivatives(1.5, xd, x, u, 0, 3);
    EXPECT_EQ(exceptionText(&failed), "KEI_Outputs: Kovra output evaluation failure at time 1.000000");
    EXPECT_EQ(failed, 0);
    // xd_k = -(k+1) x_k + (1 u_1 + 2 u_2)
    EXPECT_DOUBLE_EQ(xd[0], 4.0);
    EXPECT_DOUBLE_EQ(xd[1], 1.0);
    std::vector<std::string> c = commandLines(journalFile());
    EXPECT_EQ(c.back().rfind("CMD UpdateDX_outputftno t=1.5 a=0 n=3 ", 0), 0u) << c.back();

    KEI_Derivatives(2.0, xd, x, u, 1, 4);
    c = commandLines(journalFile());
    EXPECT_EQ(c.back().rfind("CMD UpdateDX_outputftyes t=2 a=0 n=4 ", 0), 0u) << c.back();
    EXPECT_EQ(failed, 0);

    // The third derivative request hits the fault, and the failure text names its time of 2.5.
    KEI_Derivatives(2.5, xd, x, u, 0, 3);
    EXPECT_EQ(exceptionText(&failed), "KEI_Derivatives: Kovra derivative evaluation failure at time 2.500000");
    EXPECT_EQ(failed, 1);
}

TEST_F(KeiLayer, TerminationLeavesTheFlagSetAndTheTextReadable) {
    start("9:status=0");
    // The path is kept in SimWBPath until KEI_Terminate, which empties it even when termination
    // fails.
    KEI_SetSimWBPath("/opt/simwb/lib/libccur_SimWBRT.so");
    EXPECT_STREQ(SimWBPath, "/opt/simwb/lib/libccur_SimWBRT.so");
    KEI_Terminate();
    int failed = 1;
    EXPECT_EQ(exceptionText(&failed), "KEI_Terminate: Kovra termination failure.");
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(SimWBPath[0], '\0');
    EXPECT_TRUE(namesStarting(scene.dir(), "KPC").empty());
}

}  // namespace

// SimWBPath holds at most 511 characters; a longer path is refused with a message on standard
// error.
TEST(KeiSimWBPath, ALongerPathThanItsRoomKeepsTheOldOne) {
    KEI_SetSimWBPath("/first");
    const std::string tooLong(512, 'p');
    testmaster::CaptureFd err(2);
    KEI_SetSimWBPath(tooLong.c_str());
    // Neither an empty string nor a null pointer changes the stored path, and neither prints
    // anything.
    KEI_SetSimWBPath("");
    KEI_SetSimWBPath(nullptr);
    const std::string printed = err.finish();
    EXPECT_STREQ(SimWBPath, "/first");
    EXPECT_EQ(printed,
              "KEI_SetSimWBPath: a path of 512 characters does not fit (at most 511); the path "
              "stays as it was.\n");
    const std::string fits(511, 'q');
    KEI_SetSimWBPath(fits.c_str());
    EXPECT_EQ(std::string(SimWBPath), fits);
}

TEST_F(PipeStartup, AUserExecutableLongerThanItsRoomFailsTheStartUp) {
    const std::string exe(200, 'e');
    // run.exe points into exe, which lives until the end of the test.
    run.exe = exe.c_str();
    EXPECT_EQ(run.quietly(),
              "Kovra user executable name of 200 characters is too long (at most 199).  "
              "KEI_Initialize: Error in initialization.");
    // The length is checked before the launch, so no solver is started.
    EXPECT_TRUE(journal(journalFile(), "START").empty());
}

TEST_F(PipeStartup, AUserExecutableReachesTheLauncherAndEXENAME) {
    run.exe = "my_solver";
    EXPECT_EQ(run.quietly(), "");
    EXPECT_STREQ(ctrl_env, "my_solver");
    auto starts = journal(journalFile(), "START ");
    ASSERT_EQ(starts.size(), 1u);
    // A user executable changes ru-ss to ru-us and follows it as its own argument.
    EXPECT_EQ(field(starts[0].text, "argv"),
              "-c|controls|ru-us|my_solver|-p|" + field(starts[0].text, "tag") + "|exit");
    EXPECT_EQ(field(starts[0].text, "env.EXENAME"), "my_solver");
    KEI_Terminate();
}

namespace {

// Collects the text of every CMD line in the journal, in journal order.
std::vector<std::string> commandLines(const fs::path& journalFile) {
    std::vector<std::string> out;
    for (const Entry& e : journal(journalFile, "CMD ")) out.push_back(e.text);
    return out;
}

TEST_F(PipeStartup, AViewModeRunReadsTheCommandFileAndSendsViewCommands) {
    touch(scene.dir() / "m.cmd");
    run.animation = 1;
    ASSERT_EQ(run.quietly(), "");
    auto starts = journal(journalFile(), "START ");
    ASSERT_EQ(starts.size(), 1u);
    // View mode launches with ru-sv instead of ru-ss.
    EXPECT_EQ(field(starts[0].text, "argv"),
              "-c|controls|ru-sv|-p|" + field(starts[0].text, "tag") + "|exit");
    auto c = commandLines(journalFile());
    // Seven commands as in Solver mode, except that the model is read as a command file and the
    // set-up command goes to the View side.
    ASSERT_EQ(c.size(), 7u);
    EXPECT_EQ(c[0], "CMD Init viewMode=1");
    EXPECT_EQ(c[1], "CMD ReadCmd text=\"m\"");
    EXPECT_EQ(c[2], "CMD SetOutName text=\"m\"");
    EXPECT_EQ(c[4], "CMD ExecViewCmd text=\"cmd one\"");
    EXPECT_EQ(c[5].rfind("CMD InitSim", 0), 0u) << c[5];
    EXPECT_EQ(c[6], "CMD ExecSolverCmd text=\"simulate/initial_conditions\"");
    // View mode: a command goes to the viewing product.
    KEI_Command("view/this");
    EXPECT_EQ(commandLines(journalFile()).back(), "CMD ExecViewCmd text=\"view/this\"");
    KEI_Terminate();
}

TEST_F(PipeStartup, AContinuousRunWithTheFirstSolverEndsWithTheStateCount) {
    run.simMode = 0;
    // solver 1 with statics adds the statics run and the tolerance command before the state count,
    // ten commands in all.
    run.solver = 1;
    run.statics = 1;
    KEI_SetSimWBPath("/opt/simwb/lib/libccur_SimWBRT.so");
    ASSERT_EQ(run.quietly(), "");
    EXPECT_EQ(run.numStates, 2);
    auto c = commandLines(journalFile());
    ASSERT_EQ(c.size(), 10u);
    // A SimWB path set before the start-up is sent right after Init.
    EXPECT_EQ(c[1], "CMD SetSimWBPath text=\"/opt/simwb/lib/libccur_SimWBRT.so\"");
    EXPECT_EQ(c[2], "CMD ReadKvd text=\"m\"");
    EXPECT_EQ(c[5].rfind("CMD InitSim", 0), 0u) << c[5];
    EXPECT_EQ(c[6], "CMD ExecSolverCmd text=\"cmd one\"");
    EXPECT_EQ(c[7], "CMD ExecSolverCmd text=\"simulate/statics\"");
    EXPECT_EQ(c[8], "CMD ExecSolverCmd text=\"cpapar/ala=1e-7, alr=1e-7\"");
    EXPECT_EQ(c[9], "CMD InitStatesContinuous nS=2");
    auto starts = journal(journalFile(), "START ");
    EXPECT_EQ(field(starts[0].text, "env.QEL_CONTROLS_SOLVER_SELECT"), "F77");

    int n = 2;
    double states[2] = {0, 0};
    // A continuous run returns its two initial states, which the solver gives as 1 and 2.
    KEI_InitializeConditions(0.0, states, &n, 0);
    EXPECT_EQ(exceptionText(), "");
    EXPECT_EQ(n, 2);
    EXPECT_DOUBLE_EQ(states[0], 1.0);
    EXPECT_DOUBLE_EQ(states[1], 2.0);
    double u[2] = {0, 0}, y[1] = {0};
    int flag = 0;
    KEI_Outputs(1.0, y, states, u, &flag, 0, 0);
    EXPECT_EQ(exceptionText(), "");
    EXPECT_DOUBLE_EQ(y[0], 104.0);
    KEI_Terminate();
}

}  // namespace
