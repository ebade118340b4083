// A master process killed while exit-initialization waits for its
// parameter-setting run: the product it started ends with it, so none goes
// on writing the model files of the resource folder beside the next
// master's run; also when the launcher runs the product as its child rather
// than replacing itself by it. Linux: the master is a forked process, killed
// by SIGKILL.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "demo_fixture.h"

namespace {

constexpr fmi2ValueReference kMass = 3;
const char kProduct[] = "kovra_standin";
const char kSleeping[] = "sleeping pid=";

// The two forms of the launcher (KOVRA_STANDIN_LAUNCHER_FORM).
struct LauncherForm {
    const char* name;
    const char* setting;  // nullptr: unset
};
void PrintTo(const LauncherForm& f, std::ostream* os) { *os << f.name; }

class KilledMaster : public demo::LinuxDemoFixture, public ::testing::WithParamInterface<LauncherForm> {
protected:
    void SetUp() override {
        demo::LinuxDemoFixture::SetUp();
        testmaster::setEnv("KOVRA_STANDIN_LAUNCHER_FORM", GetParam().setting);
    }
    void TearDown() override {
        testmaster::setEnv("KOVRA_STANDIN_LAUNCHER_FORM", nullptr);
        demo::LinuxDemoFixture::TearDown();
    }
};

INSTANTIATE_TEST_SUITE_P(Launchers, KilledMaster,
                         ::testing::Values(LauncherForm{"ReplacedByTheProduct", nullptr},
                                           LauncherForm{"RunningTheProductAsItsChild", "child"}),
                         [](const ::testing::TestParamInfo<LauncherForm>& p) { return std::string(p.param.name); });

// The parent of a process, 0 when it is gone.
long ParentOf(long pid) {
    const std::string stat = testmaster::readFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    char state = 0;
    long parent = 0;
    return std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &parent) == 2 ? parent : 0;
}

// The product's pid once its record shows it sleeping; 0 when it does not
// within the bound.
long SleepingProduct(const std::filesystem::path& record, int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (std::filesystem::exists(record)) {
            const std::string text = testmaster::readFile(record);
            const std::size_t at = text.find(kSleeping);
            const std::size_t end = text.find('\n', at);
            if (at != std::string::npos && end != std::string::npos)
                return std::stol(text.substr(at + sizeof kSleeping - 1));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

TEST_P(KilledMaster, DuringExitInitializationLeavesNoProcessOfTheRun) {
    if (!std::filesystem::exists(resources() / "demo_car_asy.asy"))
        testmaster::writeFile(resources() / "demo_car_asy.asy", "! demo assembly\n");
    const std::filesystem::path record = dir_.path() / "record";
    testmaster::setEnv("KOVRA_STANDIN_RECORD", record.string().c_str());
    // Far longer than the test may take: only the master's end can end it.
    testmaster::setEnv("KOVRA_STANDIN_SCENARIO", "sleep=600");

    const pid_t master = fork();
    ASSERT_GE(master, 0);
    if (master == 0) {
        if (!Start(1, 1)) _exit(3);
        const fmi2Real mass = 0.5;
        if (fn<fmi2SetRealTYPE>("fmi2SetReal")(c_, &kMass, 1, &mass) != fmi2OK) _exit(4);
        ExitInit();
        _exit(5);
    }
    const long product = SleepingProduct(record, 20);
    // The launcher that runs the product as its child.
    const long launcher = GetParam().setting && product ? ParentOf(product) : 0;
    kill(master, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(master, &status, 0), master);
    testmaster::setEnv("KOVRA_STANDIN_SCENARIO", nullptr);
    testmaster::setEnv("KOVRA_STANDIN_RECORD", nullptr);
    ASSERT_NE(product, 0) << "the product never started";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (testmaster::processRunning(product, kProduct) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool running = testmaster::processRunning(product, kProduct);
    EXPECT_FALSE(running) << "the product outlived its master";
    if (running) testmaster::endProcess(product);
    if (GetParam().setting) {
        ASSERT_NE(launcher, 0);
        while (testmaster::processAlive(launcher) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const bool launcherRunning = testmaster::processAlive(launcher);
        EXPECT_FALSE(launcherRunning) << "the launcher outlived its master";
        if (launcherRunning) testmaster::endProcess(launcher);
    }
    ExpectSolversEnded();
}

}  // namespace
