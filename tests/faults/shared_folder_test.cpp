// Several master processes on one unpacked FMU, as a parameter sweep runs
// them: each sets a model parameter, so each exit-initialization backs up,
// regenerates and reads the model files of the one resource folder. The
// products take a second each, so the runs overlap whenever they are not
// taken in turn. Every run must succeed and the shipped dataset must
// survive in its backup.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "demo_fixture.h"

namespace {

constexpr fmi2ValueReference kMass = 3;
constexpr int kProcesses = 3;
constexpr int kRounds = 3;

const char kNotSet[] = "Error in setting FMU parameters";

class SharedFolder : public demo::LinuxDemoFixture {
protected:
    // The rounds of one master process; 0 when every one went through.
    int Rounds(int process) {
        for (int round = 0; round < kRounds; ++round) {
            m_.clearLogs();
            if (!Start(1, 1)) return Fail(process, round, "instantiation");
            const fmi2Real mass = 0.1 * (process + 1) + 0.01 * round;
            if (fn<fmi2SetRealTYPE>("fmi2SetReal")(c_, &kMass, 1, &mass) != fmi2OK)
                return Fail(process, round, "fmi2SetReal");
            if (ExitInit() != fmi2OK) return Fail(process, round, "exit-initialization");
            if (m_.allLogs().find(kNotSet) != std::string::npos) return Fail(process, round, "parameter run");
            if (Step(0.01, 0.01) != fmi2OK) return Fail(process, round, "step");
            if (Speed() != demo::closedForm(0.01, 0.5, 0.25)) return Fail(process, round, "output");
            End();
        }
        return 0;
    }

    int Fail(int process, int round, const char* what) {
        std::fprintf(stderr, "process %d round %d: %s failed\n%s\n", process, round, what, m_.allLogs().c_str());
        return 1;
    }
};

TEST_F(SharedFolder, ProcessesSettingParametersTakeTurnsAndKeepTheShippedDataset) {
    // The assembly the product opens.
    if (!std::filesystem::exists(resources() / "demo_car_asy.asy"))
        testmaster::writeFile(resources() / "demo_car_asy.asy", "! demo assembly\n");
    const std::string shipped = testmaster::readFile(resources() / "demo_car.kvd");
    testmaster::setEnv("KOVRA_STANDIN_SCENARIO", "sleep=1");

    std::vector<pid_t> masters;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) _exit(Rounds(p));
        masters.push_back(pid);
    }
    for (std::size_t p = 0; p < masters.size(); ++p) {
        int status = 0;
        ASSERT_EQ(waitpid(masters[p], &status, 0), masters[p]);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "master process " << p << " failed";
    }
    testmaster::setEnv("KOVRA_STANDIN_SCENARIO", nullptr);
    EXPECT_EQ(testmaster::readFile(resources() / "demo_car.kvd_ori"), shipped);
    // The last run's dataset is the product's, not the shipped one.
    EXPECT_EQ(testmaster::readFile(resources() / "demo_car.kvd").rfind("! standin generated\n", 0), 0u);
    ExpectSolversEnded();
}

}  // namespace
