// The main of the test programs whose cases cannot share a process: the
// plant library that a direct-mode case loads stays in the process with
// the environment of that case (its journal among it), and the start-up's
// settings stay in the process's environment. Under CTest each case runs in
// a process of its own already; a program run by hand with more than one
// case selected runs each case as a child of its own, with the same
// arguments and that case alone as the filter, and passes when each does.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_master.h"

namespace {

class OneCasePerProcess : public ::testing::EmptyTestEventListener {
public:
    explicit OneCasePerProcess(std::vector<std::string> args) : args_(std::move(args)) {}

    // The filter has been applied here; nothing has run yet.
    void OnTestProgramStart(const ::testing::UnitTest& unit) override {
        if (unit.test_to_run_count() <= 1) return;
        std::printf("[ one case per process ] %d cases, each in a child of its own: the plant library "
                    "and the environment a case leaves stay in its process\n",
                    unit.test_to_run_count());
        std::fflush(stdout);
        std::vector<std::string> failed;
        int passed = 0;
        for (int i = 0; i < unit.total_test_suite_count(); ++i) {
            const ::testing::TestSuite* suite = unit.GetTestSuite(i);
            for (int j = 0; j < suite->total_test_count(); ++j) {
                const ::testing::TestInfo* test = suite->GetTestInfo(j);
                if (!test->should_run()) continue;
                const std::string name = std::string(suite->name()) + "." + test->name();
                std::vector<std::string> args = args_;
                args.push_back("--gtest_filter=" + name);
                if (testmaster::runThisProgram(args) == 0)
                    ++passed;
                else
                    failed.push_back(name);
            }
        }
        for (const std::string& f : failed) std::printf("[  FAILED  ] %s (in its own process)\n", f.c_str());
        std::printf("%d passed, %d failed\n", passed, static_cast<int>(failed.size()));
        std::fflush(stdout);
        std::exit(failed.empty() ? 0 : 1);
    }

private:
    std::vector<std::string> args_;  // this program and the arguments gtest left
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // InitGoogleTest took its own flags out; the ones that matter to a
    // single case go back in.
    std::vector<std::string> args(argv, argv + argc);
    if (GTEST_FLAG_GET(also_run_disabled_tests)) args.push_back("--gtest_also_run_disabled_tests");
    if (GTEST_FLAG_GET(break_on_failure)) args.push_back("--gtest_break_on_failure");
    if (!GTEST_FLAG_GET(color).empty()) args.push_back("--gtest_color=" + GTEST_FLAG_GET(color));
    ::testing::UnitTest::GetInstance()->listeners().Append(new OneCasePerProcess(args));
    return RUN_ALL_TESTS();
}
