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
constexpr fmi2ValueReference kHost = 0, kMode = 2, kScale = 3, kSpeed = 2;
constexpr fmi2ValueReference kInputs[] = {0, 1};

// Output 0 of the stand-in solver's model with two inputs.
double closedForm(double t, double u0, double u1);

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
    void End();

    // The FIFO names of the resource folder.
    std::vector<std::string> Pipes() const;
    // Waits for the solver to end (its journal's END line), then checks that the run left
    // no FIFO, no variable set for the solver and no block of the master's.
    void ExpectNothingLeft();

    std::filesystem::path resources() const { return dir_.path() / "resources"; }
    std::string journal() const { return testmaster::readFile(journal_); }

    testmaster::TempDir dir_;
    std::unique_ptr<testmaster::Library> lib_;
    testmaster::Master m_;
    fmi2Component c_ = nullptr;
    std::filesystem::path journal_;
};

}  // namespace demo
