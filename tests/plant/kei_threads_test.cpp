// KEI_Outputs on a background thread against a plant whose evaluations fail,
// KEI_Exception on the main thread: the flag and the text are read together
// and no text is ever seen half written (also run under ThreadSanitizer).
#include <atomic>
#include <regex>
#include <thread>

#include "startup_scene.h"

using namespace startup;

namespace {

TEST(KeiThreads, ExceptionNeverSeesATornText) {
    planttest::Scene scene;
    setenv("KOVRA_STANDIN_IDLE_TIMEOUT", "60", 1);
    // Every evaluation fails; a command in between stores a good result.
    setenv("KOVRA_STANDIN_FAULT", "8:status=0", 1);
    StartUp run;
    run.inst = (scene.dir() / "inst").string();
    copyInstallation(run.inst);
    touch(scene.dir() / "m.kvd");
    ASSERT_EQ(run.quietly(), "");

    std::atomic<bool> done{false};
    std::thread background([&] {
        double u[2] = {0, 0}, y[1] = {0};
        int flag = 0;
        for (int i = 1; i <= 300; ++i) {
            KEI_Outputs(i * 0.125, y, nullptr, u, &flag, 0, 0);
            KEI_Command("reset");
        }
        done = true;
    });
    const std::regex whole(
        "KEI_Outputs: Kovra output evaluation failure at time [0-9]+\\.[0-9]{6}");
    int seen = 0;
    while (!done) {
        int failed = -1;
        const std::string text = exceptionText(&failed);
        if (text.empty()) {
            EXPECT_EQ(failed, 0);
            continue;
        }
        ASSERT_TRUE(std::regex_match(text, whole)) << text;
        ++seen;
    }
    background.join();
    EXPECT_GT(seen, 0);
    EXPECT_EQ(journal(scene.dir() / "journal.txt", "CMD EvalCosim").size(), 300u);
    KEI_Terminate();
}

}  // namespace
