// FMU state: get/set/serialize round trips and the checks on foreign blocks.
#include <cstdint>
#include <cstring>
#include <vector>

#include "sample_fixture.h"

namespace samples {
namespace {

using testmaster::Allocations;
using SampleState = SampleTest;

// Reads value references 0 to nr-1 in one GetReal call, so a vector index equals its value
// reference and index 0 is the time. A failed call is reported, but the zero-filled vector is
// still returned.
std::vector<double> allReals(Session& s, unsigned nr) {
    std::vector<unsigned> vr(nr);
    for (unsigned i = 0; i < nr; ++i) vr[i] = i;
    std::vector<double> v(nr);
    EXPECT_EQ(s.fmi().GetReal(s.c(), vr.data(), nr, v.data()), fmi2OK);
    return v;
}

// Bit-identical, NaN included.
void expectSame(const std::vector<double>& a, const std::vector<double>& b) {
    // This ASSERT returns only from this helper, so on a size mismatch the elements go unchecked
    // but the calling test carries on.
    ASSERT_EQ(a.size(), b.size());
    // memcmp instead of ==, so a NaN matches itself and -0.0 does not match 0.0.
    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_EQ(std::memcmp(&a[i], &b[i], sizeof(double)), 0) << "vr " << i << ": " << a[i]
                                                                << " vs " << b[i];
}

// Taken at t = 3, just before the relation t < 3 switches in the first
// sub-step, set again after it switched: the repeated steps must switch it
// at the same place.
TEST_P(SampleState, RestoredStateRepeatsTheTrajectoryAcrossAnEvent) {
    Session s(fmi(), u());
    stabilize(s);
    ASSERT_EQ(s.initialize(), fmi2OK);
    // The snapshot is taken exactly at t = 3, before any sub-step has crossed the relation.
    ASSERT_EQ(s.stepTo(3.0), fmi2OK);
    const std::vector<double> atTaking = allReals(s, u().nr);
    fmi2FMUstate state = nullptr;
    ASSERT_EQ(fmi().GetFMUstate(s.c(), &state), fmi2OK);
    // Twenty steps of 0.01 take the model from 3.0 to 3.2, so the crossing falls in the first
    // step.
    for (int k = 0; k < 20; ++k)
        ASSERT_EQ(fmi().DoStep(s.c(), 3.0 + k * 0.01, 0.01, fmi2True), fmi2OK);
    const std::vector<double> first = allReals(s, u().nr);
    EXPECT_EQ(first[u().firstRelation], 0.0);  // t < 3 no longer holds

    ASSERT_EQ(fmi().SetFMUstate(s.c(), state), fmi2OK);
    // Restoring must bring back every real bit for bit, the time included.
    expectSame(allReals(s, u().nr), atTaking);
    for (int k = 0; k < 20; ++k)
        ASSERT_EQ(fmi().DoStep(s.c(), 3.0 + k * 0.01, 0.01, fmi2True), fmi2OK);
    // Equal results after the same twenty steps show the restored run placed the event where the
    // first run did.
    expectSame(allReals(s, u().nr), first);
    ASSERT_EQ(fmi().FreeFMUstate(s.c(), &state), fmi2OK);
    // FreeFMUstate clears the caller's pointer.
    EXPECT_EQ(state, nullptr);
}

TEST_P(SampleState, SerializedStateRestoresInAFreshInstance) {
    std::vector<char> bytes;
    std::vector<double> atTaking, later;
    {
        // The braces destroy this instance before the bytes are deserialized, so everything the
        // second instance gets has to come from the bytes.
        Session s(fmi(), u(), "first");
        stabilize(s);
        ASSERT_EQ(s.initialize(), fmi2OK);
        ASSERT_EQ(s.stepTo(1.0), fmi2OK);
        fmi2FMUstate state = nullptr;
        ASSERT_EQ(fmi().GetFMUstate(s.c(), &state), fmi2OK);
        size_t size = 0;
        ASSERT_EQ(fmi().SerializedFMUstateSize(s.c(), state, &size), fmi2OK);
        EXPECT_EQ(size, u().stateSizeCoSimulation);
        // A larger buffer gets only the block's bytes.
        bytes.assign(size + 16, '\x5a');
        ASSERT_EQ(fmi().SerializeFMUstate(s.c(), state, bytes.data(), bytes.size()), fmi2OK);
        for (size_t i = size; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], '\x5a');
        bytes.resize(size);
        ASSERT_EQ(fmi().FreeFMUstate(s.c(), &state), fmi2OK);
        // No step has run since the snapshot, so these values are still those at t = 1.
        atTaking = allReals(s, u().nr);
        for (int k = 0; k < 100; ++k)
            ASSERT_EQ(fmi().DoStep(s.c(), 1.0 + k * 0.01, 0.01, fmi2True), fmi2OK);
        later = allReals(s, u().nr);
    }
    // Header and trailer layout: the first 8 bytes hold this fixed value, the next 8 the total
    // size, the last 8 the model status.
    const std::int64_t magic = 983472598;
    std::int64_t field = 0;
    std::memcpy(&field, bytes.data(), 8);
    EXPECT_EQ(field, magic);
    std::memcpy(&field, bytes.data() + 8, 8);
    EXPECT_EQ(field, static_cast<std::int64_t>(u().stateSizeCoSimulation));
    std::memcpy(&field, bytes.data() + bytes.size() - 8, 8);
    EXPECT_EQ(field, 0);  // model status

    // Only instantiated, not initialized; SetFMUstate alone has to bring it to the state at t = 1.
    Session s(fmi(), u(), "second");
    fmi2FMUstate state = nullptr;
    ASSERT_EQ(fmi().DeSerializeFMUstate(s.c(), bytes.data(), bytes.size(), &state), fmi2OK);
    ASSERT_EQ(fmi().SetFMUstate(s.c(), state), fmi2OK);
    ASSERT_EQ(fmi().FreeFMUstate(s.c(), &state), fmi2OK);
    expectSame(allReals(s, u().nr), atTaking);
    for (int k = 0; k < 100; ++k)
        ASSERT_EQ(fmi().DoStep(s.c(), 1.0 + k * 0.01, 0.01, fmi2True), fmi2OK);
    expectSame(allReals(s, u().nr), later);
    // The restored instance still reports under its own name.
    s.master().clearLogs();
    // CancelStep only serves to make the unit log something.
    fmi().CancelStep(s.c());
    ASSERT_FALSE(s.master().logs().empty());
    EXPECT_EQ(s.master().logs().back().instance, "second");
}

// A snapshot from another instance must not bring that instance's name copy,
// callbacks or place among the live instances along: the first instance is
// gone when the second reports, and both are freed.
TEST_P(SampleState, StateOfAnotherInstanceKeepsTheOwnNameAndCallbacks) {
    auto other = std::make_unique<Session>(fmi(), u(), "other", fmi2CoSimulation, true);
    fmi2FMUstate state = nullptr;
    ASSERT_EQ(fmi().GetFMUstate(other->c(), &state), fmi2OK);
    Session mine(fmi(), u(), "mine");
    ASSERT_EQ(fmi().SetFMUstate(mine.c(), state), fmi2OK);
    ASSERT_EQ(fmi().FreeFMUstate(mine.c(), &state), fmi2OK);
    // Destroying the other session first means any name or callback carried over from it would no
    // longer be valid when mine reports.
    other.reset();
    mine.master().clearLogs();
    EXPECT_EQ(fmi().Terminate(mine.c()), fmi2OK);  // logging came with the state
    // Terminate must produce exactly one entry, addressed to mine's own master as its environment.
    ASSERT_EQ(mine.master().logs().size(), 1u);
    EXPECT_EQ(mine.master().logs()[0].instance, "mine");
    EXPECT_EQ(mine.master().logs()[0].env, &mine.master());
    EXPECT_EQ(mine.master().logs()[0].text, "fmi2Terminate");
}

TEST_P(SampleState, GetStateReusesItsOwnBlockAndReplacesOneTooSmall) {
    Session cs(fmi(), u(), "cs");
    fmi2FMUstate state = nullptr;
    ASSERT_EQ(fmi().GetFMUstate(cs.c(), &state), fmi2OK);
    const fmi2FMUstate firstBlock = state;
    // Passing the block back in makes GetFMUstate refill it in place rather than allocate a new
    // one.
    ASSERT_EQ(fmi().GetFMUstate(cs.c(), &state), fmi2OK);
    EXPECT_EQ(state, firstBlock);

    Session me(fmi(), u(), "me", fmi2ModelExchange);
    ASSERT_NE(me.c(), nullptr);
    // The co-simulation block now goes into a Model Exchange instance; an unchanged live count
    // means the too-small block was freed and one replacement allocated.
    const std::size_t live = Allocations::live();
    ASSERT_EQ(fmi().GetFMUstate(me.c(), &state), fmi2OK);
    EXPECT_EQ(Allocations::live(), live);  // the small block went back
    size_t size = 0;
    ASSERT_EQ(fmi().SerializedFMUstateSize(me.c(), state, &size), fmi2OK);
    EXPECT_EQ(size, u().stateSizeModelExchange);
    // A Model Exchange block does not fit a co-simulation instance.
    EXPECT_EQ(fmi().SetFMUstate(cs.c(), state), fmi2Error);
    EXPECT_EQ(cs.texts("error").back(), "fmi2SetFMUstate: called with invalid FMUstate");
    ASSERT_EQ(fmi().SetFMUstate(me.c(), state), fmi2OK);
    ASSERT_EQ(fmi().FreeFMUstate(me.c(), &state), fmi2OK);
    // Replacing the instance's own block is silent, unlike a foreign block in the next test.
    EXPECT_TRUE(me.texts("warning").empty());
}

TEST_P(SampleState, CallersBlockOfUnknownSizeIsLeftAlone) {
    Session s(fmi(), u());
    std::vector<unsigned char> foreign(64, 0x11);
    fmi2FMUstate state = foreign.data();
    // The foreign pointer is neither written to nor freed; a new block is allocated instead.
    ASSERT_EQ(fmi().GetFMUstate(s.c(), &state), fmi2OK);
    EXPECT_NE(state, static_cast<fmi2FMUstate>(foreign.data()));
    for (unsigned char b : foreign) ASSERT_EQ(b, 0x11);
    ASSERT_EQ(s.texts("warning").size(), 1u);
    EXPECT_EQ(s.texts("warning")[0],
              "fmi2GetFMUstate: called with non-NULL state pointer of unknown size. Taking a new "
              "block.");
    // The warning is the first log entry and carries status fmi2Warning.
    EXPECT_EQ(s.master().logs()[0].status, fmi2Warning);
    ASSERT_EQ(fmi().FreeFMUstate(s.c(), &state), fmi2OK);
}

// Not a block of this unit (here the caller's own stack): reported, never
// given back, and the caller's pointer stays as it was.
TEST_P(SampleState, FreeStateLeavesAForeignBlockAlone) {
    Session s(fmi(), u());
    unsigned char foreign[64];
    std::memset(foreign, 0x11, sizeof foreign);
    fmi2FMUstate state = foreign;
    // A block the unit did not hand out gives a warning, not an error, and is not freed.
    EXPECT_EQ(fmi().FreeFMUstate(s.c(), &state), fmi2Warning);
    EXPECT_EQ(state, static_cast<fmi2FMUstate>(foreign));
    for (unsigned char b : foreign) ASSERT_EQ(b, 0x11);
    EXPECT_EQ(s.texts("warning"),
              std::vector<std::string>{"fmi2FreeFMUstate: called with invalid FMUstate"});
    EXPECT_EQ(s.master().logs().back().status, fmi2Warning);
}

// Each case spoils a copy of a valid serialization and may also pass a size shorter than the
// bytes.
struct BadBytes {
    const char* name;
    void (*spoil)(std::vector<char>&);
    size_t shorten;  // bytes cut off the given size
    const char* text;
};
// Size-field offsets assume a little-endian host: byte 9 raises the recorded size far past the
// buffer, and byte 15 is the top byte, so 0x80 makes it negative. NotThisUnit needs every
// serialization to be longer than 10164 bytes. HeaderOnly keeps 12 bytes, fewer than the 16-byte
// header.
const BadBytes kBadBytes[] = {
    {"NoMagic", [](std::vector<char>& b) { b[0] ^= 1; }, 0,
     "fmi2DeSerializedFMUstate: called with serializedState not containing valid FMUstate"},
    {"SizeBelowTheBlock", [](std::vector<char>&) {}, 1,
     "fmi2SerializedFMUstate: called with size not sufficient to contain serializedState"},
    {"SizeFieldLies", [](std::vector<char>& b) { b[9] = 0x7f; }, 0,
     "fmi2SerializedFMUstate: called with size not sufficient to contain serializedState"},
    {"NegativeSizeField", [](std::vector<char>& b) { b[15] = '\x80'; }, 0,
     "fmi2DeSerializedFMUstate: called with serializedState not containing valid FMUstate"},
    {"NotThisUnit", [](std::vector<char>& b) { b[16 + 10148] ^= 1; }, 0,
     "fmi2DeSerializedFMUstate: called with serializedState not containing valid FMUstate"},
    {"HeaderOnly", [](std::vector<char>& b) { b.resize(12); }, 0,
     "fmi2DeSerializedFMUstate: called with serializedState not containing valid FMUstate"},
};

TEST_P(SampleState, DeserializeRefusesForeignBytesWithoutAllocating) {
    Session s(fmi(), u());
    fmi2FMUstate state = nullptr;
    ASSERT_EQ(fmi().GetFMUstate(s.c(), &state), fmi2OK);
    // A fresh instance's block, serialized once, is the base every case spoils.
    std::vector<char> good(u().stateSizeCoSimulation);
    ASSERT_EQ(fmi().SerializeFMUstate(s.c(), state, good.data(), good.size()), fmi2OK);
    ASSERT_EQ(fmi().FreeFMUstate(s.c(), &state), fmi2OK);
    for (const BadBytes& c : kBadBytes) {
        std::vector<char> bytes = good;
        c.spoil(bytes);
        s.master().clearLogs();
        // The count of allocations made, not of live blocks, so even an allocation freed before
        // returning would show.
        const std::size_t allocated = Allocations::allocated();
        fmi2FMUstate out = nullptr;
        EXPECT_EQ(fmi().DeSerializeFMUstate(s.c(), bytes.data(), bytes.size() - c.shorten, &out),
                  fmi2Error)
            << c.name;
        EXPECT_EQ(out, nullptr) << c.name;
        EXPECT_EQ(Allocations::allocated(), allocated) << c.name;
        // Logs are cleared per case, so exactly one error each.
        ASSERT_EQ(s.texts("error").size(), 1u) << c.name;
        EXPECT_EQ(s.texts("error")[0], c.text) << c.name;
    }
    EXPECT_EQ(fmi().DeSerializeFMUstate(s.c(), nullptr, 0, &state), fmi2Error);
}

TEST_P(SampleState, InvalidBlocksAreRefusedByEveryStateFunction) {
    Session s(fmi(), u());
    // Zeros the size of a Model Exchange block, read as int64 words.
    std::vector<std::int64_t> junk(u().stateSizeModelExchange / 8, 0);
    fmi2FMUstate bad = junk.data();
    EXPECT_EQ(fmi().SetFMUstate(s.c(), bad), fmi2Error);
    EXPECT_EQ(fmi().SetFMUstate(s.c(), nullptr), fmi2Error);
    size_t size = 0;
    EXPECT_EQ(fmi().SerializedFMUstateSize(s.c(), bad, &size), fmi2Error);
    std::vector<char> out(junk.size() * 8);
    EXPECT_EQ(fmi().SerializeFMUstate(s.c(), bad, out.data(), out.size()), fmi2Error);
    fmi2FMUstate good = nullptr;
    ASSERT_EQ(fmi().GetFMUstate(s.c(), &good), fmi2OK);
    // A valid block but a buffer one byte short.
    EXPECT_EQ(fmi().SerializeFMUstate(s.c(), good, out.data(), u().stateSizeCoSimulation - 1),
              fmi2Error);
    EXPECT_EQ(fmi().GetFMUstate(s.c(), nullptr), fmi2Error);
    ASSERT_EQ(fmi().FreeFMUstate(s.c(), &good), fmi2OK);
    // One error per refused call, in call order; the null-state message has its own format.
    EXPECT_EQ(s.texts("error"),
              (std::vector<std::string>{
                  "fmi2SetFMUstate: called with invalid FMUstate",
                  "fmi2SetFMUstate: called with invalid FMUstate",
                  "fmi2SerializedFMUstateSize: called with invalid FMUstate",
                  "fmi2SerializedFMUstate: called with invalid FMUstate",
                  "fmi2SerializedFMUstate: called with size not sufficient to contain FMUstate",
                  "[fmi2GetFMUstate]: Invalid argument FMUstate = NULL.",
              }));
    // Freeing with a null pointer-to-state returns OK; it runs after the error list was compared.
    EXPECT_EQ(fmi().FreeFMUstate(s.c(), nullptr), fmi2OK);
}

TEST_P(SampleState, AnotherUnitsStateIsRefused) {
    // Sorvel borrows from Sorvel_ondesign, every other unit from Sorvel, so the two binaries
    // always differ.
    const UnitInfo& otherInfo =
        unit(u().id == std::string("Sorvel") ? "Sorvel_ondesign" : "Sorvel");
    UnitFiles otherFiles = locate(otherInfo, kUnpack);
    Binary otherBinary(otherFiles.binary);
    ASSERT_TRUE(otherBinary.library.loaded());
    Session theirs(otherBinary, otherInfo, "theirs");
    fmi2FMUstate state = nullptr;
    ASSERT_EQ(otherBinary.GetFMUstate(theirs.c(), &state), fmi2OK);
    std::vector<char> bytes(otherInfo.stateSizeCoSimulation);
    ASSERT_EQ(otherBinary.SerializeFMUstate(theirs.c(), state, bytes.data(), bytes.size()), fmi2OK);

    Session mine(fmi(), u(), "mine");
    // A live block from the other binary is refused like any foreign block.
    EXPECT_EQ(fmi().SetFMUstate(mine.c(), state), fmi2Error);
    fmi2FMUstate copy = nullptr;
    EXPECT_EQ(fmi().DeSerializeFMUstate(mine.c(), bytes.data(), bytes.size(), &copy), fmi2Error);
    EXPECT_EQ(copy, nullptr);
    // Freed through the binary that allocated it.
    ASSERT_EQ(otherBinary.FreeFMUstate(theirs.c(), &state), fmi2OK);
}

TEST_P(SampleState, FailedAllocationsLeaveNoBlock) {
    Session s(fmi(), u());
    fmi2FMUstate state = nullptr;
    // failAt(1) makes GetFMUstate fail; the next call succeeds, so the failure applies only once.
    Allocations::failAt(1);
    EXPECT_EQ(fmi().GetFMUstate(s.c(), &state), fmi2Error);
    EXPECT_EQ(state, nullptr);
    ASSERT_EQ(fmi().GetFMUstate(s.c(), &state), fmi2OK);
    std::vector<char> bytes(u().stateSizeCoSimulation);
    ASSERT_EQ(fmi().SerializeFMUstate(s.c(), state, bytes.data(), bytes.size()), fmi2OK);
    ASSERT_EQ(fmi().FreeFMUstate(s.c(), &state), fmi2OK);
    Allocations::failAt(1);
    // The same with DeSerializeFMUstate: a failed allocation leaves the output null.
    EXPECT_EQ(fmi().DeSerializeFMUstate(s.c(), bytes.data(), bytes.size(), &state), fmi2Error);
    EXPECT_EQ(state, nullptr);
}

// One instance of each test per unit from units(), named by its id.
INSTANTIATE_TEST_SUITE_P(Sample, SampleState, ::testing::ValuesIn(units()), unitName);

}  // namespace
}  // namespace samples
