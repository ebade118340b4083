// The test master's own oracles must be right before other tests lean on them.
#include <cstdio>

#include <gtest/gtest.h>

#include "test_master.h"

using namespace testmaster;

TEST(TestMaster, LoggerFormatsAndRecordsEveryField) {
    Master m;
    // Calls through the callback table as an FMU would, so the recorded environment must be the
    // master itself.
    m.callbacks()->logger(m.callbacks()->componentEnvironment, "inst", fmi2Warning, "WARNING",
                          "value %d of %s", 7, "x");
    ASSERT_EQ(m.logs().size(), 1u);
    EXPECT_EQ(m.logs()[0].env, &m);
    EXPECT_EQ(m.logs()[0].instance, "inst");
    EXPECT_EQ(m.logs()[0].status, fmi2Warning);
    EXPECT_EQ(m.logs()[0].category, "WARNING");
    EXPECT_EQ(m.logs()[0].text, "value 7 of x");
}

TEST(TestMaster, AllocatorCountsBlocksAndCatchesBadFrees) {
    std::size_t before = Allocations::live();
    void* a = countingAllocate(3, 8);
    ASSERT_NE(a, nullptr);
    // Byte 23 is the last of the 3 x 8 = 24 requested.
    EXPECT_EQ(static_cast<unsigned char*>(a)[23], 0);  // zero-filled
    EXPECT_EQ(Allocations::live(), before + 1);
    countingFree(a);
    EXPECT_EQ(Allocations::live(), before);
    std::size_t bad = Allocations::badFrees();
    countingFree(a);  // double free is counted, not performed
    int local = 0;
    // A stack address never came from the allocator, so freeing it is counted as bad and nothing
    // is freed.
    countingFree(&local);
    EXPECT_EQ(Allocations::badFrees(), bad + 2);
}

TEST(TestMaster, AllocatorFailsOnRequest) {
    // The second allocation from now fails and the third succeeds again, since the countdown stops
    // at zero.
    Allocations::failAt(2);
    void* a = countingAllocate(1, 4);
    void* b = countingAllocate(1, 4);
    void* c = countingAllocate(1, 4);
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(b, nullptr);
    EXPECT_NE(c, nullptr);
    countingFree(a);
    countingFree(c);
}

TEST(TestMaster, CapturesStandardError) {
    CaptureFd err(2);
    std::fprintf(stderr, "line one\n");
    std::fputs("two", stderr);
    // finish returns exactly what was written, with no line break added after "two".
    EXPECT_EQ(err.finish(), "line one\ntwo");
}
