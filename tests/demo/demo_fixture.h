// demo_car.fmu unpacked as a master unpacks it and driven as any master
// drives it, with only KOVRA_PATH_FOR_FMU set, on the stand-in Kovra
// installation. The stand-in solver's model: after fmi2DoStep(tc, h) output j
// is 100 (j + 1) + tc + sum of (i + 1) u_i. Shared by the end-to-end tests of
// the export direction; one process per scenario.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fmi2FunctionTypes.h"
#include "test_master.h"

namespace demo {

extern const char kGuid[];
// The stand-in solver's program, without its suffix.
extern const char kSolverProgram[];
constexpr fmi2ValueReference kHost = 0, kMode = 2, kScale = 3, kSpeed = 2;
constexpr fmi2ValueReference kInputs[] = {0, 1};
// After DeclareEnvironmentParameters().
constexpr fmi2ValueReference kRealTime = 2, kThreadCount = 7;

// Output 0 of the stand-in solver's model with two inputs.
double closedForm(double t, double u0, double u1);

// The commands of a run as the solver journals them: the start-up in Solver
// mode of a discrete run with the demo's one start-up command and its static
// analysis, the initial outputs, the first step at 0.0 of
// exit-initialization (its results always written), one evaluation per step
// at scale 1 with the results written on the first and every second one
// after (output_rate 2) where the transport writes results, and the end.
std::vector<std::string> startUpAndSteps(int steps, bool results);

// A line of the stand-ins' journal: the writer's pid and the text after it.
struct JournalLine {
    int pid;
    std::string text;
};
std::vector<JournalLine> journalLines(const std::string& journal);

// The packed FMU and the stand-in installation of this build.
std::filesystem::path fmuPath();
std::filesystem::path standinInstallation();

class DemoFixture : public ::testing::Test {
protected:
    // Unpacks the FMU, loads its binary, sets KOVRA_PATH_FOR_FMU, the
    // stand-ins' idle time-out and their journal.
    void SetUp() override;
    // Ends a run the test left open.
    void TearDown() override;

    template <class F> F* fn(const char* name) { return lib_->function<F>(name); }

    // Instantiates and sets mode, scale, host (when not empty) and the inputs
    // 0.5 and 0.25; NULL when the instantiation is refused.
    fmi2Component Start(int mode, int scale, const std::string& host = "");
    void SetInputs(double u0, double u1);
    fmi2Status ExitInit();
    fmi2Status Step(double tc, double h);
    double Speed();
    // fmi2GetRealStatus of fmi2LastSuccessfulTime.
    double LastSuccessfulTime();
    // The integer at the value reference; -1 when the get fails.
    int Integer(fmi2ValueReference r);
    fmi2Status Reset();
    void End();
    // fmi2FreeInstance alone, as a master does after an error.
    void FreeOnly();

    // The solver processes the journal shows started (or failing their
    // start), with their run tags.
    struct Solver {
        long pid;
        std::string tag;
    };
    std::vector<Solver> Solvers() const;
    // The FIFO names of the resource folder and the named pipes of the
    // solvers' tags (Windows).
    std::vector<std::string> Pipes() const;
    // Waits for the solver to remove its FIFOs and to end, then checks that
    // the run left no FIFO, no solver process, no variable set for the solver
    // and no block of the master's.
    void ExpectNothingLeft();

    // The unpacked FMU, a folder of the scenario's (the unpack's record
    // beside it goes with the scenario), and its resources.
    std::filesystem::path fmu() const { return dir_.path() / "fmu"; }
    std::filesystem::path resources() const { return fmu() / "resources"; }
    std::string journal() const { return testmaster::readFile(journal_); }

    // Steps 0.01 apart from 0.01 on at scale 1, the inputs changed before
    // each (0.1 k and -0.05 k at step k), each output checked against the
    // closed form.
    void StepsWithChangingInputs(int steps);
    // Twelve steps 0.01 apart from 0.0 with the inputs of Start; at scale 3
    // the output matches the closed form from the seventh on (order 1 is
    // exact on a line once the history holds two samples).
    void StepsAtScaleThree();
    // Replaces the first `from` in the unpacked modelInfo.xml (before Start).
    void EditModelInfo(const std::string& from, const std::string& to);
    // Declares qel_kovra_realtime (string 2) and solver_thread_count
    // (integer 7), the parameters that reach the solver through the
    // environment; set with SetString / SetInteger after Start.
    void DeclareEnvironmentParameters();
    void SetString(fmi2ValueReference r, const std::string& text);
    void SetInteger(fmi2ValueReference r, int value);
    // The real outputs at these value references.
    std::vector<double> Outputs(const std::vector<fmi2ValueReference>& refs);
    // Starts the stand-in daemon on a free loopback port in the resource
    // folder (where the solver it starts finds the model files, the model's
    // AppDir not existing here), with KOVRA_STANDIN_DAEMON_FAULT set to
    // `fault` (NULL: none); its "127.0.0.1:P", empty after a failure.
    std::string StartDaemon(const char* fault = nullptr);
    // Ends the daemon this test started (by its pid).
    void StopDaemon();
    // The commands the solver (or the plant library) journalled, by name, in
    // order: "Init", "SetPlantIO", ...
    std::vector<std::string> Commands() const;
    // Waits for every solver of the journal to end; one still running after
    // a few seconds is a failure, and is ended by its pid.
    void ExpectSolversEnded();
    // The file names in the linker's configuration folder, to compare before
    // and after a run (demo::HeldFolder shows the host's under an overlay).
    static std::vector<std::string> LinkerFolder(const std::filesystem::path& folder = "/etc/ld.so.conf.d");

    testmaster::TempDir dir_;
    std::unique_ptr<testmaster::Library> lib_;
    testmaster::Master m_;
    fmi2Component c_ = nullptr;
    bool visible_ = false;  // the visible flag Start instantiates with
    std::filesystem::path journal_;
    int daemon_ = -1;
};

// The runs that look at the solver processes by pid or start the stand-in
// daemon: Linux only, skipped with a message elsewhere.
class LinuxDemoFixture : public DemoFixture {
protected:
    void SetUp() override;
};

}  // namespace demo
