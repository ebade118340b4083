// Late failures of fmi2ExitInitializationMode on the fake solver link: the
// previous working directory gone before the plant start (TCP/IP mode) or
// after it (the other modes), and the background thread that cannot be
// created. Each fails with the closing report only after its own standard-
// error line and report, ends the plant when it was started and leaves the environment
// clean. One process per scenario.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <pthread.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "exit_init_fixture.h"
#include "slave_state.h"

using namespace slavetest;

namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "<unset>";
}

class LateFailure : public ExitInitTest {
protected:
    // Nothing of the run is left, and a later free calls the plant no more.
    void ExpectNothingLeft() {
        EXPECT_EQ(Env("QEL_KOVRA_REAL_TIME"), "<unset>");
        EXPECT_EQ(g_setLocally.env_realtime_set_locally, 0u);
        EXPECT_FALSE(g_run.plantStarted);
        EXPECT_FALSE(g_run.threadRunning);
        const std::size_t calls = fakekei::Calls().size();
        Free();
        EXPECT_EQ(fakekei::Calls().size(), calls);
    }
};

#ifndef _WIN32
struct GoneCase {
    const char* name;
    int mode;
    const char* sequence;  // the fake's calls
};

void PrintTo(const GoneCase& p, std::ostream* os) { *os << p.name; }

class PreviousDirectoryGone : public LateFailure, public ::testing::WithParamInterface<GoneCase> {};

// The parameter-setting run is the last thing before the way back: its
// launcher removes the folder exit-initialization began in.
TEST_P(PreviousDirectoryGone, FailsAfterItsLineOnly) {
    const std::filesystem::path previous = dir_.path() / "previous";
    std::filesystem::create_directories(previous);
    testmaster::writeFile(install_ / "ozr", "#!/bin/sh\nrmdir '" + previous.string() + "'\n");
    std::filesystem::permissions(install_ / "ozr", std::filesystem::perms::owner_all);
    std::string model = ExitInitModelInfo(install_.string(), PrintFileCommand(aliasOutput_));
    model = Edit(model, "<ModelParams>\n",
                 "<ModelParams>\n<Param datatype=\"integer\" vr=\"6\" name=\"gear\" "
                 "description=\"PARAMETER_VARIABLE:.demo_car.gear\" value=\"3\"/>\n");
    ASSERT_NE(Instantiate(model), nullptr);
    SetInteger(vr::kMode, GetParam().mode);
    SetInteger(6, 4);
    SetString(vr::kRealTime, "on");
    std::filesystem::current_path(previous);
    m_.clearLogs();
    EXPECT_EQ(Exit(), fmi2Fatal);
    EXPECT_FALSE(std::filesystem::exists(previous)) << "the launcher did not run\n" << m_.allLogs();
    EXPECT_NE(stderr_.find("Cannot change to previous working directory!\n "), std::string::npos) << stderr_;
    // The master is told which folder could not be entered again, and why.
    EXPECT_EQ(Reports("ERROR"),
              (std::vector<std::string>{"Cannot change to previous working directory " + previous.string() +
                                            ": No such file or directory",
                                        "fmiInitializeChild: Error in initialization"}))
        << m_.allLogs();
    EXPECT_EQ(fakekei::Sequence(), GetParam().sequence);
    ExpectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(Modes, PreviousDirectoryGone,
                         ::testing::Values(GoneCase{"TcpBeforeThePlantStart", 2, ""},
                                           GoneCase{"PipesAfterThePlantStart", 1,
                                                    "KEI_Initialize\nKEI_Terminate\n"}),
                         [](const ::testing::TestParamInfo<GoneCase>& p) { return std::string(p.param.name); });

// A thread stack larger than any address space: no thread can be created.
class NoThreads {
public:
    NoThreads() {
        pthread_getattr_default_np(&saved_);
        pthread_attr_t huge;
        pthread_attr_init(&huge);
        pthread_attr_setstacksize(&huge, static_cast<std::size_t>(1) << 62);
        ok_ = pthread_setattr_default_np(&huge) == 0;
        pthread_attr_destroy(&huge);
    }
    ~NoThreads() {
        pthread_setattr_default_np(&saved_);
        pthread_attr_destroy(&saved_);
    }
    bool ok() const { return ok_; }

private:
    pthread_attr_t saved_;
    bool ok_ = false;
};

TEST_F(LateFailure, ThreadThatCannotBeCreatedEndsThePlant) {
    ASSERT_NE(Instantiate(), nullptr);
    SetInteger(vr::kScale, 3);
    SetString(vr::kRealTime, "on");
    m_.clearLogs();
    fmi2Status status;
    {
        NoThreads none;
        ASSERT_TRUE(none.ok());
        status = Exit();
    }
    EXPECT_EQ(status, fmi2Fatal);
    const char error[] = "Error creating thread required when communication_scale is greater than 1";
    EXPECT_EQ(Reports("ERROR"), (std::vector<std::string>{error, "fmiInitializeChild: Error in initialization"}))
        << m_.allLogs();
    EXPECT_NE(stderr_.find(std::string(error) + "\n"), std::string::npos) << stderr_;
    EXPECT_EQ(fakekei::Sequence(), "KEI_Initialize\nKEI_InitializeConditions\nKEI_Outputs@0\nKEI_Update\nKEI_Terminate\n");
    EXPECT_EQ(Cwd(), startCwd_.string());
    ExpectNothingLeft();
}
#endif

}  // namespace
