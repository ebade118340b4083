// The barrier of the exports in-process: an exception ends the export with
// err 1 and a text, and a load whose allocations fail one by one always
// ends with a text and leaves the process running. This program replaces
// the global operator new (failing_new.h) to make the n-th allocation fail.
#include <gtest/gtest.h>

#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#include "export_guard.h"
#include "failing_new.h"
#include "gsi_api.h"
#include "import_test_support.h"
#include "module_path.h"
#include "plugin_state.h"
#include "test_master.h"

namespace fs = std::filesystem;

namespace {

std::string message() { return olvane::state().last_error_message; }

TEST(Barrier, EndsEachKindOfExceptionWithErrAndAText) {
    struct Case {
        void (*raise)();
        const char* text;
    } cases[] = {
        {[] { throw std::bad_alloc(); }, "Out of memory during GSI_Test.\n"},
        {[] {
             throw fs::filesystem_error("cannot", fs::path("a"), std::make_error_code(std::errc::permission_denied));
         },
         "File system error during GSI_Test: "},
        {[] { throw std::runtime_error("boom"); }, "Unexpected failure during GSI_Test: boom\n"},
        {[] { throw 42; }, "Unexpected failure during GSI_Test: unknown exception\n"},
    };
    for (const Case& c : cases) {
        int err = 0;
        olvane::guarded("GSI_Test", &err, c.raise);
        EXPECT_EQ(1, err) << c.text;
        EXPECT_EQ(0u, message().rfind(c.text, 0)) << message();
    }
    // Without an err argument only the text is left.
    olvane::guarded("GSI_Test", nullptr, [] { throw std::bad_alloc(); });
    EXPECT_EQ("Out of memory during GSI_Test.\n", message());
    // The loading exports release what they built.
    olvane::state().fmu_instance_name = static_cast<char*>(std::calloc(256, 1));
    int err = 0;
    olvane::guarded("GSI_Test", &err, [] { throw std::bad_alloc(); }, olvane::AfterFailure::release);
    EXPECT_EQ(nullptr, olvane::state().fmu_instance_name);
}

// Every allocation of a whole load failing in turn: each load ends with
// err 1 and a text (or succeeds), the next one starts clean, and the
// process never ends in std::terminate.
TEST(Barrier, ALoadWithAnyAllocationFailingEndsWithAText) {
    testmaster::TempDir dir;
    const fs::path old = fs::current_path();
    fs::current_path(dir.path());
    std::string own;
    ASSERT_TRUE(olvane::plugin_file_name(own));
    importtest::MasterConfigFile f;
    f.path = testmaster::nativePath(importtest::test_fmu("cs_echo"));
    f.kind = 1;
    f.write(dir.path() / importtest::config_file_name(own));
    long failures = 0;
    for (long k = 1;; ++k) {
        int err = -1;
        testmaster::failNewAt(k);
        GSI_Initialize(&err);
        const long made = testmaster::newCalls();
        testmaster::failNewAt(0);
        if (err == 0 && made < k) break;  // no allocation was made to fail: done
        if (err == 1) {
            ++failures;
            EXPECT_FALSE(message().empty()) << "allocation " << k;
        }
        int terminated = -1;
        GSI_Terminate(&terminated);
        EXPECT_EQ(0, terminated);
        ASSERT_LT(k, 100000) << "the load never succeeded";
    }
    EXPECT_GT(failures, 0);
    int err = -1;
    GSI_Terminate(&err);
    fs::current_path(old);
}

}  // namespace
