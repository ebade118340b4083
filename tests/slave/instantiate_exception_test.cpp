// fmi2Instantiate with every allocation of the C++ heap failing in turn (the
// reader's parser and texts throw std::bad_alloc): each try ends with NULL
// and a text, gives back the master's memory and the process's one claim,
// so the next instantiation succeeds. This program replaces the global
// operator new (failing_new.h).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "failing_new.h"
#include "fmu2_model.h"
#include "slave_fixture.h"
#include "test_master.h"

using namespace slavetest;

namespace {

// The master's memory without the C++ heap (the counting allocator of the
// test master keeps its registry there): a count of live blocks.
long g_liveBlocks = 0;
void* Allocate(std::size_t n, std::size_t size) {
    void* p = std::calloc(n ? n : 1, size ? size : 1);
    if (p) ++g_liveBlocks;
    return p;
}
void Free(void* p) {
    if (p) --g_liveBlocks;
    std::free(p);
}

TEST(InstantiateOutOfMemory, EveryFailingAllocationGivesTheClaimBack) {
    testmaster::Master m;
    m.editCallbacks().allocateMemory = &Allocate;
    m.editCallbacks().freeMemory = &Free;
    FmuTree tree(ValidModelInfo());
    const std::string location = testmaster::fileUri(tree.resources());
    const long before = g_liveBlocks;
    long failures = 0;
    for (long k = 1;; ++k) {
        SCOPED_TRACE(k);
        m.clearLogs();
        testmaster::CaptureFd err(2);
        testmaster::failNewAt(k);
        fmi2Component c = nullptr;
        bool threw = false;
        try {
            c = fmi_instantiate("car", fmi2CoSimulation, kGuid, location.c_str(), m.callbacks(), fmi2False,
                                fmi2False);
        } catch (...) {
            threw = true;
        }
        const long made = testmaster::newCalls();
        testmaster::failNewAt(0);
        const std::string errText = err.finish();
        EXPECT_FALSE(threw) << "an exception left fmi2Instantiate";
        if (c) {
            fmi_free_instance(c);
            EXPECT_EQ(g_liveBlocks, before);
            if (made < k) break;  // no allocation was made to fail: done
            continue;
        }
        ++failures;
        EXPECT_EQ(g_liveBlocks, before) << "the master's memory is given back";
        ASSERT_FALSE(m.logs().empty());
        EXPECT_EQ(m.logs().back().category, "ERROR");
        EXPECT_NE(errText.find("ERROR: "), std::string::npos) << errText;
        // The claim came back: an instantiation with memory succeeds.
        fmi2Component again =
            fmi_instantiate("car", fmi2CoSimulation, kGuid, location.c_str(), m.callbacks(), fmi2False, fmi2False);
        ASSERT_NE(again, nullptr) << m.allLogs();
        fmi_free_instance(again);
        ASSERT_LT(k, 100000) << "the instantiation never succeeded";
    }
    EXPECT_GT(failures, 0);
}

}  // namespace
