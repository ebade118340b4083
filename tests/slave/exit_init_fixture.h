// Exit-initialization of the slave core on the fake solver link: a packed
// model whose every general parameter is declared, a stand-in installation
// directory (its launcher file only), an alias command that prints a file,
// and a SimWB configuration file of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fake_kei.h"
#include "fmu2_model.h"
#include "slave_fixture.h"
#include "test_master.h"

namespace slavetest {

// Value references of the general parameters in ExitInitModelInfo().
namespace vr {
constexpr fmi2ValueReference kOutputRate = 0, kSolverSelection = 1, kMode = 2, kScale = 3,
                             kInterpolation = 4, kExtrapolation = 5, kThreadCount = 7;
constexpr fmi2ValueReference kStaticAnalysis = 0, kAnimation = 1, kWarmup = 2, kThreadStats = 3,
                             kZeroInputs = 5;
constexpr fmi2ValueReference kHostname = 0, kPathForFmu = 1, kAffinity0 = 2, kAffinity1 = 3,
                             kRealTime = 4;
constexpr fmi2ValueReference kInitialSpeed = 3;
}  // namespace vr

// Every general parameter but pause_simulation and road_file declared; no
// model parameters (so no batch run); the exported installation directory
// and the alias command as given.
std::string ExitInitModelInfo(const std::string& exportDir, const std::string& alias);

// A shell command printing the file's bytes as they are.
std::string PrintFileCommand(const std::filesystem::path& file);
// A shell command that creates the file.
std::string TouchFileCommand(const std::filesystem::path& file);

class ExitInitTest : public ::testing::Test {
public:
    fmi2Component component() const { return c_; }

protected:
    void SetUp() override;
    void TearDown() override;

    // A directory that holds what marks a usable installation.
    std::filesystem::path MakeInstallation(const std::string& name);
    fmi2Component Instantiate(const std::string& modelInfo, bool visible = false);
    // The default model: exported installation install_, alias printing aliasOutput_.
    fmi2Component Instantiate(bool visible = false);
    // fmi2EnterInitializationMode unless the instance is in initialization
    // mode already.
    fmi2Status Enter();
    // Enter(), then fmi2ExitInitializationMode.
    fmi2Status Exit();
    void SetInteger(fmi2ValueReference r, int v);
    void SetBoolean(fmi2ValueReference r, bool v);
    void SetString(fmi2ValueReference r, const char* v);
    void Free();

    // Texts of the reports of a category, in order.
    std::vector<std::string> Reports(const char* category) const;
    bool Reported(const char* category, const std::string& text) const;
    std::string Cwd() const;

    testmaster::TempDir dir_;
    std::filesystem::path install_;
    std::filesystem::path aliasOutput_;
    std::filesystem::path simwbConfig_;
    std::filesystem::path startCwd_;
    testmaster::Master m_;
    std::unique_ptr<FmuTree> tree_;
    fmi2Component c_ = nullptr;
    std::string stderr_;
    std::size_t liveBefore_ = 0;
};

}  // namespace slavetest
