// Two master threads call fmi2Instantiate of the loaded trusk at the same
// moment, round after round: exactly one gets the instance, built whole from
// modelInfo.xml; the other gets NULL and the "already live" report. The
// suite runs a few rounds; the stress program built from this file runs the
// full count (see README).
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fmi2FunctionTypes.h"
#include "slave_fixture.h"
#include "test_master.h"

#ifndef KOVRA_RACE_ROUNDS
#define KOVRA_RACE_ROUNDS 25
#endif

using namespace slavetest;
using testmaster::Allocations;
using testmaster::Master;

namespace {

constexpr char kAlreadyLive[] =
    "An instance of this FMU is already live in this process. Free it before instantiating "
    "another.";

// Lets the threads of one round leave their wait at once.
class StartLine {
public:
    explicit StartLine(int threads) : waiting_(threads) {}
    void arriveAndWait() {
        waiting_.fetch_sub(1);
        while (waiting_.load() > 0) std::this_thread::yield();
    }

private:
    std::atomic<int> waiting_;
};

TEST(InstantiateRace, OneThreadGetsTheInstanceAndTheOtherAClearRefusal) {
    FmuTree tree(ValidModelInfo(), true);
    testmaster::Library lib(tree.binary());
    ASSERT_TRUE(lib.loaded()) << lib.error();
    auto instantiate = lib.function<fmi2InstantiateTYPE>("fmi2Instantiate");
    auto freeInstance = lib.function<fmi2FreeInstanceTYPE>("fmi2FreeInstance");
    auto getReal = lib.function<fmi2GetRealTYPE>("fmi2GetReal");
    auto getString = lib.function<fmi2GetStringTYPE>("fmi2GetString");
    ASSERT_TRUE(instantiate && freeInstance && getReal && getString);
    const std::string location = testmaster::fileUri(tree.resources());
    const std::size_t before = Allocations::live();

    constexpr int kThreads = 2;
    int rounds = 0, refusalsAsExpected = 0, whole = 0;
    for (int round = 0; round < KOVRA_RACE_ROUNDS; ++round) {
        Master masters[kThreads];
        fmi2Component got[kThreads] = {nullptr, nullptr};
        StartLine line(kThreads);
        std::vector<std::thread> threads;
        for (int k = 0; k < kThreads; ++k)
            threads.emplace_back([&, k] {
                line.arriveAndWait();
                got[k] = instantiate("car", fmi2CoSimulation, kGuid, location.c_str(),
                                     masters[k].callbacks(), fmi2False, fmi2False);
            });
        for (std::thread& t : threads) t.join();
        ++rounds;

        int winners = 0, winner = -1;
        for (int k = 0; k < kThreads; ++k)
            if (got[k]) {
                ++winners;
                winner = k;
            }
        ASSERT_EQ(winners, 1) << "round " << round;
        const Master& loser = masters[1 - winner];
        if (loser.logs().size() == 1 && loser.logs()[0].status == fmi2Error &&
            loser.logs()[0].text == kAlreadyLive)
            ++refusalsAsExpected;
        // The winner's instance holds what modelInfo.xml declares.
        const fmi2ValueReference mass = 3, text = 1;
        double m = 0;
        fmi2String s = nullptr;
        if (getReal(got[winner], &mass, 1, &m) == fmi2OK && m == 0.1 &&
            getString(got[winner], &text, 1, &s) == fmi2OK && s && std::string(s) == "flat.rdf")
            ++whole;
        freeInstance(got[winner]);
    }
    EXPECT_EQ(refusalsAsExpected, rounds);
    EXPECT_EQ(whole, rounds);
    EXPECT_EQ(Allocations::live(), before);
    EXPECT_EQ(Allocations::badFrees(), 0u);
    std::printf("%d threads x %d rounds: one instance in every round\n", kThreads, rounds);
}

}  // namespace
