// Variable access, changed marks, derivatives, status queries and the
// functions the slave does not support.
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "fmu2_model.h"
#include "fmu2_modelInfo.h"
#include "slave_fixture.h"
#include "test_master.h"

using namespace slavetest;
using testmaster::Allocations;
using testmaster::CaptureFd;
using testmaster::Master;

namespace {

// Each test gets one co-simulation instance named car, built from a valid model info tree with its
// resources URI, and a master that records its logs. The live allocation count is taken before
// instantiation, so TearDown can check that the instance returned all it took and that no free was
// bad.
class SlaveAccess : public ::testing::Test {
protected:
    void SetUp() override {
        before_ = Allocations::live();
        std::string location = testmaster::fileUri(tree_.resources());
        c_ = fmi_instantiate("car", fmi2CoSimulation, kGuid, location.c_str(), m_.callbacks(),
                             fmi2False, fmi2False);
        // The master's logs show why instantiation failed; ASSERT stops the test before inst_
        // would be set from a null component.
        ASSERT_NE(c_, nullptr) << m_.allLogs();
        // The tests read and write the instance's slots directly through this cast to check stored
        // values and changed marks.
        inst_ = static_cast<FmuInstance*>(c_);
    }
    void TearDown() override {
        // Freed before the allocation check, so every allocation the instance made, including any
        // made by a test, must be returned by this point.
        fmi_free_instance(c_);
        EXPECT_EQ(Allocations::live(), before_);
        EXPECT_EQ(Allocations::badFrees(), 0u);
    }
    Master m_;
    // The start values the tests expect, such as mass 0.1, gear 3 and road flat.rdf, come from
    // this model info.
    FmuTree tree_{ValidModelInfo()};
    fmi2Component c_ = nullptr;
    FmuInstance* inst_ = nullptr;
    std::size_t before_ = 0;
};

// Setting a declared real to its current value leaves changed at 0, a different value sets it to
// 1, and setting the old value back does not clear it.
TEST_F(SlaveAccess, RealChangedMarks) {
    const fmi2ValueReference mass = 3;
    const fmi2ValueReference input = 0;  // undeclared: a plain input slot
    const double nan = std::numeric_limits<double>::quiet_NaN();
    fmi2Real v = 0;

    double same = 0.1;
    // 0.1 is mass's start value, so this set changes neither the value nor the mark.
    ASSERT_EQ(fmi_set_real(c_, &mass, 1, &same), fmi2OK);
    EXPECT_EQ(inst_->reals[3].changed, 0u) << "same value";
    double other = 3.0;
    fmi_set_real(c_, &mass, 1, &other);
    fmi_set_real(c_, &mass, 1, &same);
    EXPECT_EQ(inst_->reals[3].changed, 1u) << "a mark is never cleared";
    ASSERT_EQ(fmi_get_real(c_, &mass, 1, &v), fmi2OK);
    EXPECT_EQ(v, 0.1);

    // vr 0 has no declared variable, so it stores and returns values but never gets a mark.
    fmi_set_real(c_, &input, 1, &other);
    EXPECT_EQ(inst_->reals[0].changed, 0u) << "undeclared slots are never marked";
    fmi_get_real(c_, &input, 1, &v);
    EXPECT_EQ(v, 3.0);

    // The mark is cleared by hand, so that each NaN set is checked on its own: the second set
    // stores NaN over NaN and still marks.
    inst_->reals[3].changed = 0;
    fmi_set_real(c_, &mass, 1, &nan);
    EXPECT_EQ(inst_->reals[3].changed, 1u);
    inst_->reals[3].changed = 0;
    fmi_set_real(c_, &mass, 1, &nan);
    EXPECT_EQ(inst_->reals[3].changed, 1u) << "NaN never equals NaN";
}

// Integers mark like reals: 3 is gear's start value, so only the set to 4 marks.
TEST_F(SlaveAccess, IntegerAndBooleanRoundTrips) {
    const fmi2ValueReference gear = 6;
    fmi2Integer three = 3, four = 4, got = 0;
    fmi_set_integer(c_, &gear, 1, &three);
    EXPECT_EQ(inst_->integers[6].changed, 0u);
    fmi_set_integer(c_, &gear, 1, &four);
    EXPECT_EQ(inst_->integers[6].changed, 1u);
    fmi_get_integer(c_, &gear, 1, &got);
    EXPECT_EQ(got, 4);

    const struct {
        fmi2Boolean given;
        fmi2Boolean stored;
    } cases[] = {{256, 0}, {1, 1}, {255, 1}, {0x100 | 2, 1}, {0, 0}};
    // An undeclared slot is used so that no mark can come into the loop's checks.
    const fmi2ValueReference flag = 5;  // undeclared
    for (const auto& k : cases) {
        fmi2Boolean out = -1;
        ASSERT_EQ(fmi_set_boolean(c_, &flag, 1, &k.given), fmi2OK);
        ASSERT_EQ(fmi_get_boolean(c_, &flag, 1, &out), fmi2OK);
        EXPECT_EQ(out, k.stored) << k.given;
    }
    // abs is declared and false: 256 is still false, 255 true.
    const fmi2ValueReference abs = 4;
    fmi2Boolean b256 = 256, b255 = 255;
    fmi_set_boolean(c_, &abs, 1, &b256);
    // 256 reads as false, the same as abs's stored false, so no mark; 255 reads as true and marks.
    EXPECT_EQ(inst_->booleans[4].changed, 0u);
    fmi_set_boolean(c_, &abs, 1, &b255);
    EXPECT_EQ(inst_->booleans[4].changed, 1u);
}

// Get returns pointers into the slot's own text, while set stores a copy of the caller's text.
TEST_F(SlaveAccess, StringsAreOwnedCopies) {
    const fmi2ValueReference road = 1, host = 0;
    fmi2String got[2] = {nullptr, nullptr};
    const fmi2ValueReference both[] = {host, road};
    ASSERT_EQ(fmi_get_string(c_, both, 2, got), fmi2OK);
    EXPECT_STREQ(got[0], "127.0.0.1:30001");
    EXPECT_STREQ(got[1], "flat.rdf");
    fmi2String again = nullptr;
    fmi_get_string(c_, &road, 1, &again);
    EXPECT_EQ(again, got[1]) << "the slot's own text, no copy";

    std::string text = "flat.rdf";
    fmi2String same = text.c_str();
    // The same text at a different address leaves the mark clear, so texts are compared by
    // content.
    fmi_set_string(c_, &road, 1, &same);
    EXPECT_EQ(inst_->strings[1].changed, 0u);
    text = "hilly.rdf";
    same = text.c_str();
    fmi_set_string(c_, &road, 1, &same);
    EXPECT_EQ(inst_->strings[1].changed, 1u);
    // Overwriting the caller's string after the set must leave the stored text as it was.
    text = "overwritten";
    fmi_get_string(c_, &road, 1, &again);
    EXPECT_STREQ(again, "hilly.rdf");
}

// A master may pass back a text it got from fmi2GetString, in the same call
// that replaces the slot owning it.
TEST_F(SlaveAccess, SetStringCopiesEveryTextBeforeStoringAny) {
    const fmi2ValueReference road = 1, host = 0;
    fmi2String flat = nullptr;
    ASSERT_EQ(fmi_get_string(c_, &road, 1, &flat), fmi2OK);
    const fmi2ValueReference vr[] = {road, host};
    // host's text is road's own buffer, which this same call replaces, so host only ends up with
    // flat.rdf if every text is copied before the first store.
    const fmi2String value[] = {"hilly.rdf", flat};
    ASSERT_EQ(fmi_set_string(c_, vr, 2, value), fmi2OK);
    EXPECT_STREQ(inst_->strings[1].value->string, "hilly.rdf");
    EXPECT_STREQ(inst_->strings[0].value->string, "flat.rdf");

    // The same slot twice: the later text wins, read before the first store.
    fmi2String hilly = inst_->strings[1].value->string;
    const fmi2ValueReference twice[] = {road, road};
    // The second text is road's current buffer, read before steep.rdf is stored, and as the later
    // element it leaves hilly.rdf.
    const fmi2String again[] = {"steep.rdf", hilly};
    ASSERT_EQ(fmi_set_string(c_, twice, 2, again), fmi2OK);
    EXPECT_STREQ(inst_->strings[1].value->string, "hilly.rdf");
}

TEST_F(SlaveAccess, SetStringOutOfMemoryChangesNothing) {
    const fmi2ValueReference vr[] = {1, 0};
    const fmi2String value[] = {"hilly.rdf", "10.0.0.7:30001"};
    // Allocation n of the call fails for n from 1 to 3; each time the call returns fmi2Fatal, both
    // slots and their marks are as before, and the live count shows nothing left allocated.
    for (std::size_t n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        std::size_t live = Allocations::live();
        Allocations::failAt(n);
        EXPECT_EQ(fmi_set_string(c_, vr, 2, value), fmi2Fatal);
        // Injection is turned off before the checks, so nothing after the call fails by injection.
        Allocations::failAt(0);
        EXPECT_STREQ(inst_->strings[1].value->string, "flat.rdf");
        EXPECT_STREQ(inst_->strings[0].value->string, "127.0.0.1:30001");
        EXPECT_EQ(inst_->strings[1].changed, 0u);
        EXPECT_EQ(inst_->strings[0].changed, 0u);
        EXPECT_EQ(Allocations::live(), live);
    }
}

TEST_F(SlaveAccess, SetStringKeepsTheGeneralParameterRowOnTheSlotText) {
    const fmi2ValueReference host = 0;
    fmi2String text = "10.0.0.7:30001";
    ASSERT_EQ(fmi_set_string(c_, &host, 1, &text), fmi2OK);
    // Compared as pointers: the general parameter row holds the slot's own new text, not a
    // separate copy.
    EXPECT_EQ(Data.generalParams[GP_KOVRA_HOSTNAME].value.string, inst_->strings[0].value->string);
    EXPECT_STREQ(Data.generalParams[GP_KOVRA_HOSTNAME].value.string, "10.0.0.7:30001");
}

TEST_F(SlaveAccess, DeclaredStringWithoutTextIsMarkedByAnyText) {
    // A declared string slot with no value: an empty text still marks it.
    inst_->functions.freeMemory(inst_->strings[1].value->string);
    inst_->strings[1].value->string = nullptr;
    const fmi2ValueReference road = 1;
    fmi2String empty = "";
    ASSERT_EQ(fmi_set_string(c_, &road, 1, &empty), fmi2OK);
    // With no old text to compare, even an empty string counts as a change.
    EXPECT_EQ(inst_->strings[1].changed, 1u);
}

TEST_F(SlaveAccess, ReferencesOutsideTheSlotsAreErrorsThatChangeNothing) {
    // The messages give each kind's count: 4 reals, 8 integers, 6 booleans and 2 strings, so 4 is
    // the first real reference out of range.
    const struct {
        const char* name;
        std::function<fmi2Status()> call;
        std::string text;
    } cases[] = {
        {"get real", [&] { fmi2ValueReference vr[] = {0, 4}; fmi2Real v[2]; return fmi_get_real(c_, vr, 2, v); },
         "fmi2GetReal: value reference 4 is outside the 4 real variables."},
        {"set real", [&] { fmi2ValueReference vr[] = {3, 1000000}; fmi2Real v[2] = {9, 9}; return fmi_set_real(c_, vr, 2, v); },
         "fmi2SetReal: value reference 1000000 is outside the 4 real variables."},
        // One ascending run is checked by its ends: its last reference here, its first in the next row.
        {"get real run past the end", [&] { fmi2ValueReference vr[] = {2, 3, 4}; fmi2Real v[3]; return fmi_get_real(c_, vr, 3, v); },
         "fmi2GetReal: value reference 4 is outside the 4 real variables."},
        {"set real run wrapping round", [&] { fmi2ValueReference vr[] = {4294967295u, 0}; fmi2Real v[2] = {9, 9}; return fmi_set_real(c_, vr, 2, v); },
         "fmi2SetReal: value reference 4294967295 is outside the 4 real variables."},
        {"get integer", [&] { fmi2ValueReference vr = 8; fmi2Integer v; return fmi_get_integer(c_, &vr, 1, &v); },
         "fmi2GetInteger: value reference 8 is outside the 8 integer variables."},
        {"set boolean", [&] { fmi2ValueReference vr = 4294967295u; fmi2Boolean v = 1; return fmi_set_boolean(c_, &vr, 1, &v); },
         "fmi2SetBoolean: value reference 4294967295 is outside the 6 boolean variables."},
        {"set string", [&] { fmi2ValueReference vr[] = {1, 2}; fmi2String v[] = {"x", "y"}; return fmi_set_string(c_, vr, 2, v); },
         "fmi2SetString: value reference 2 is outside the 2 string variables."},
        {"set string NULL text", [&] { fmi2ValueReference vr = 1; fmi2String v = nullptr; return fmi_set_string(c_, &vr, 1, &v); },
         "fmi2SetString: the text for value reference 1 is NULL."},
        {"NULL arrays", [&] { return fmi_get_real(c_, nullptr, 1, nullptr); },
         "fmi2GetReal: the value reference or value array is NULL."},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // Logs are cleared for each case, so exactly one report is expected.
        m_.clearLogs();
        // Standard error (fd 2) is captured around the call; finish returns what was written,
        // which must be the same text after an ERROR prefix.
        CaptureFd err(2);
        EXPECT_EQ(k.call(), fmi2Error);
        EXPECT_EQ(err.finish(), "ERROR: " + k.text + "\n");
        ASSERT_EQ(m_.logs().size(), 1u);
        EXPECT_EQ(m_.logs()[0].status, fmi2Error);
        EXPECT_EQ(m_.logs()[0].category, "ERROR");
        EXPECT_EQ(m_.logs()[0].text, k.text);
    }
    // The good elements before the bad one were not stored.
    EXPECT_EQ(inst_->reals[3].value->real, 0.1);
    // mass is vr 3 in the set real case and road is vr 1 in the set string case, both ahead of the
    // bad reference.
    EXPECT_EQ(inst_->reals[3].changed, 0u);
    EXPECT_STREQ(inst_->strings[1].value->string, "flat.rdf");
}

// Each call on a null instance returns fmi2Fatal, and the master gets no report from any of them;
// a zero count with null arrays returns fmi2OK.
TEST_F(SlaveAccess, NullInstanceAndEmptyCalls) {
    fmi2ValueReference vr = 0;
    fmi2Real r = 0;
    EXPECT_EQ(fmi_get_real(nullptr, &vr, 1, &r), fmi2Fatal);
    EXPECT_EQ(fmi_set_real(nullptr, &vr, 1, &r), fmi2Fatal);
    EXPECT_EQ(fmi_set_string(nullptr, &vr, 1, nullptr), fmi2Fatal);
    EXPECT_EQ(fmi_get_real(c_, nullptr, 0, nullptr), fmi2OK);
    EXPECT_EQ(fmi_setup_experiment(nullptr, 0, 0, 0, 0, 0), fmi2Fatal);
    EXPECT_EQ(fmi_set_debug_logging(nullptr, 1, 0, nullptr), fmi2Fatal);
    EXPECT_EQ(fmi_enter_initialization_mode(nullptr), fmi2Fatal);
    // The real instance still enters initialization after all the null-instance failures.
    EXPECT_EQ(fmi_enter_initialization_mode(c_), fmi2OK);
    EXPECT_TRUE(m_.logs().empty());
}

TEST_F(SlaveAccess, InputDerivativesAcceptOnlyZeros) {
    // Input derivatives are set from initialization mode on.
    ASSERT_EQ(fmi_enter_initialization_mode(c_), fmi2OK);
    // inputs: vr 0 and 1; order 1 and 2
    const fmi2ValueReference vr[] = {0, 1, 0};
    // vr 1 with order 2 is stored at inputDerivatives[1][1], where the check below finds 0.5.
    const fmi2Integer order[] = {1, 2, 2};
    const fmi2Real value[] = {0.0, 0.5, 0.0};
    EXPECT_EQ(fmi_set_real_input_derivatives(c_, vr, 3, order, value), fmi2Fatal);
    EXPECT_EQ(inst_->inputDerivatives[1][1], 0.5) << "the non-zero value is stored";
    const fmi2Real zeros[] = {0.0, 0.0, 0.0};
    EXPECT_EQ(fmi_set_real_input_derivatives(c_, vr, 3, order, zeros), fmi2OK);
    const fmi2Real nan = std::numeric_limits<double>::quiet_NaN();
    // NaN is not accepted as zero, so it is fatal like 0.5.
    EXPECT_EQ(fmi_set_real_input_derivatives(c_, vr, 1, order, &nan), fmi2Fatal);

    const fmi2ValueReference out = 2;
    const fmi2Integer one = 1;
    fmi2Real d = -1;
    // vr 2 is the output; its first derivative reads back as 0.0.
    EXPECT_EQ(fmi_get_real_output_derivatives(c_, &out, 1, &one, &d), fmi2OK);
    EXPECT_EQ(d, 0.0);

    const struct {
        bool input;
        fmi2ValueReference vr;
        fmi2Integer order;
        const char* text;
    } bad[] = {
        {true, 2, 1, "fmi2SetRealInputDerivatives: value reference 2 with order 1 names no input derivative."},
        {true, 0, 3, "fmi2SetRealInputDerivatives: value reference 0 with order 3 names no input derivative."},
        {false, 0, 1, "fmi2GetRealOutputDerivatives: value reference 0 with order 1 names no output derivative."},
        {false, 2, 0, "fmi2GetRealOutputDerivatives: value reference 2 with order 0 names no output derivative."},
    };
    // Each row names a pair with no derivative slot: vr 2 is no input, order 3 is above 2, vr 0 is
    // no output and order 0 is below 1. Each returns fmi2Error, not fmi2Fatal, with one ERROR line
    // on standard error and one report.
    for (const auto& k : bad) {
        m_.clearLogs();
        CaptureFd err(2);
        fmi2Real v = 0.0;
        fmi2Status s = k.input ? fmi_set_real_input_derivatives(c_, &k.vr, 1, &k.order, &v)
                               : fmi_get_real_output_derivatives(c_, &k.vr, 1, &k.order, &v);
        EXPECT_EQ(s, fmi2Error) << k.text;
        EXPECT_EQ(err.finish(), std::string("ERROR: ") + k.text + "\n");
        ASSERT_EQ(m_.logs().size(), 1u);
        EXPECT_EQ(m_.logs()[0].text, k.text);
    }
}

// Only fmi2DoStepStatus and fmi2LastSuccessfulTime are answered; the other kinds return
// fmi2Discard.
TEST_F(SlaveAccess, StatusQueries) {
    fmi2Status st = fmi2Fatal;
    EXPECT_EQ(fmi_get_status(c_, fmi2DoStepStatus, &st), fmi2OK);
    EXPECT_EQ(st, fmi2OK);
    EXPECT_EQ(fmi_get_status(c_, fmi2PendingStatus, &st), fmi2Discard);

    fmi2Real t = -1;
    // Set by hand, so the real status is shown to read the instance's time.
    inst_->time = 2.5;
    EXPECT_EQ(fmi_get_real_status(c_, fmi2LastSuccessfulTime, &t), fmi2OK);
    EXPECT_EQ(t, 2.5) << "the instance time, not a constant";
    EXPECT_EQ(fmi_get_real_status(c_, fmi2DoStepStatus, &t), fmi2Discard);
    EXPECT_EQ(fmi_get_real_status(nullptr, fmi2LastSuccessfulTime, &t), fmi2Fatal);

    fmi2Integer i = 0;
    fmi2Boolean b = 0;
    EXPECT_EQ(fmi_get_integer_status(c_, fmi2DoStepStatus, &i), fmi2Discard);
    EXPECT_EQ(fmi_get_boolean_status(c_, fmi2Terminated, &b), fmi2Discard);

    fmi2String text = nullptr;
    EXPECT_EQ(fmi_get_string_status(c_, fmi2PendingStatus, &text), fmi2Discard);
    // The string status returns fmi2Discard but still hands out this text.
    EXPECT_STREQ(text,
                 "Did fmiDoStep really return with fmiPending? Then its time to implement this function");
    EXPECT_EQ(fmi_cancel_step(c_), fmi2OK);
}

// Each call returns fmi2Error, yet reports at warning status with the WARNING category and writes
// nothing to standard error, unlike the access errors above.
TEST_F(SlaveAccess, UnsupportedFunctionsFailWithTheirWarning) {
    fmi2FMUstate state = nullptr;
    size_t size = 0;
    fmi2Byte bytes[4] = {0};
    fmi2ValueReference vr = 0;
    fmi2Real r = 0;
    const struct {
        std::function<fmi2Status()> call;
        const char* text;
    } cases[] = {
        {[&] { return fmi_get_fmustate(c_, &state); }, "Kovra FMU does not support fmi2GetFMUstate."},
        {[&] { return fmi_set_fmustate(c_, state); }, "Kovra FMU does not support fmi2SetFMUstate."},
        {[&] { return fmi_free_fmustate(c_, &state); }, "Kovra FMU does not support fmi2FreeFMUstate."},
        {[&] { return fmi_serialize_fmustate_size(c_, state, &size); },
         "Kovra FMU does not support fmi2SerializedFMUstateSize."},
        {[&] { return fmi_serialize_fmustate(c_, state, bytes, 4); },
         "Kovra FMU does not support fmi2SerializeFMUstate."},
        {[&] { return fmi_deserialize_fmustate(c_, bytes, 4, &state); },
         "Kovra FMU does not support fmi2DeSerializeFMUstate."},
        {[&] { return fmi_get_directionalderivative(c_, &vr, 1, &vr, 1, &r, &r); },
         "Kovra FMU does not support fmi2GetDirectionalDerivative."},
    };
    for (const auto& k : cases) {
        m_.clearLogs();
        CaptureFd err(2);
        EXPECT_EQ(k.call(), fmi2Error) << k.text;
        EXPECT_EQ(err.finish(), "") << "no standard-error twin";
        ASSERT_EQ(m_.logs().size(), 1u);
        EXPECT_EQ(m_.logs()[0].status, fmi2Warning);
        EXPECT_EQ(m_.logs()[0].category, "WARNING");
        EXPECT_EQ(m_.logs()[0].text, k.text);
    }
    // The out parameters state and size are left untouched by every failing call.
    EXPECT_EQ(state, nullptr);
    EXPECT_EQ(size, 0u);
}

// Every slot as instantiation left it: declared ones at modelInfo.xml's
// values, the others at zero, no mark set; a reset with nothing changed
// changes nothing.
TEST_F(SlaveAccess, ResetBringsBackTheStartValues) {
    // Each type has its own references: vr 3 is mass among reals, scale among integers and an
    // undeclared slot among booleans.
    const fmi2ValueReference mass = 3, input = 0, output = 2, gear = 6, scale = 3, absVr = 4, undeclared = 3;
    const fmi2ValueReference road = 1, host = 0;
    const fmi2ValueReference realVrs[] = {mass, input, output};
    const fmi2ValueReference intVrs[] = {gear, scale};
    const fmi2ValueReference boolVrs[] = {absVr, undeclared};
    const fmi2ValueReference textVrs[] = {road, host};
    fmi2Boolean absStart = -1;
    // abs's start is read first, so the set below flips it whatever that start is.
    fmi_get_boolean(c_, &absVr, 1, &absStart);
    // A second round shows that an instance after reset can be set and reset again.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const double r[] = {7.0, -2.5, 33.0};
        ASSERT_EQ(fmi_set_real(c_, realVrs, 3, r), fmi2OK);
        const fmi2Integer i[] = {5, 4};
        ASSERT_EQ(fmi_set_integer(c_, intVrs, 2, i), fmi2OK);
        const fmi2Boolean b[] = {absStart ? fmi2False : fmi2True, fmi2True};
        ASSERT_EQ(fmi_set_boolean(c_, boolVrs, 2, b), fmi2OK);
        const fmi2String t[] = {"hilly.rdf", "other:1"};
        ASSERT_EQ(fmi_set_string(c_, textVrs, 2, t), fmi2OK);
        // Confirms the sets marked the slots, so the checks after reset show the marks cleared.
        ASSERT_EQ(inst_->reals[mass].changed, 1u);

        ASSERT_EQ(fmi_reset(c_), fmi2OK) << m_.allLogs();
        double gotR[3] = {-1, -1, -1};
        fmi_get_real(c_, realVrs, 3, gotR);
        // mass returns to 0.1, while the undeclared input and the output return to 0.
        EXPECT_EQ(gotR[0], 0.1);
        EXPECT_EQ(gotR[1], 0.0);
        EXPECT_EQ(gotR[2], 0.0);
        fmi2Integer gotI[2] = {-1, -1};
        fmi_get_integer(c_, intVrs, 2, gotI);
        EXPECT_EQ(gotI[0], 3);
        // gear is back at 3 and scale at 1.
        EXPECT_EQ(gotI[1], 1);
        fmi2Boolean gotB[2] = {-1, -1};
        fmi_get_boolean(c_, boolVrs, 2, gotB);
        EXPECT_EQ(gotB[0], absStart);
        EXPECT_EQ(gotB[1], fmi2False);
        fmi2String gotT[2] = {nullptr, nullptr};
        fmi_get_string(c_, textVrs, 2, gotT);
        EXPECT_STREQ(gotT[0], "flat.rdf");
        EXPECT_STREQ(gotT[1], "127.0.0.1:30001");
        EXPECT_EQ(inst_->reals[mass].changed, 0u);
        EXPECT_EQ(inst_->integers[gear].changed, 0u);
        EXPECT_EQ(inst_->integers[scale].changed, 0u);
        EXPECT_EQ(inst_->booleans[absVr].changed, 0u);
        EXPECT_EQ(inst_->strings[road].changed, 0u);
        EXPECT_EQ(inst_->strings[host].changed, 0u);
    }
    // A reset with nothing changed takes no memory and changes nothing.
    const std::size_t live = Allocations::live();
    ASSERT_EQ(fmi_reset(c_), fmi2OK);
    EXPECT_EQ(Allocations::live(), live);
    fmi2String text = nullptr;
    fmi_get_string(c_, &road, 1, &text);
    // The road text is still its start text after the idle reset.
    EXPECT_STREQ(text, "flat.rdf");
}

// Out of memory while the texts are brought back: the reset fails and leaves
// every slot as it was.
TEST_F(SlaveAccess, ResetOutOfMemoryChangesNothing) {
    const fmi2ValueReference mass = 3, road = 1, host = 0;
    const double v = 7.0;
    // Both strings and mass are changed first, so the reset has to allocate start texts again.
    ASSERT_EQ(fmi_set_real(c_, &mass, 1, &v), fmi2OK);
    const fmi2String t[] = {"hilly.rdf", "other:1"};
    const fmi2ValueReference textVrs[] = {road, host};
    ASSERT_EQ(fmi_set_string(c_, textVrs, 2, t), fmi2OK);
    for (std::size_t n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        m_.clearLogs();
        // Allocation n of the reset fails, for n from 1 to 3; each time one out-of-memory report
        // and one ERROR line result.
        Allocations::failAt(n);
        CaptureFd err(2);
        EXPECT_EQ(fmi_reset(c_), fmi2Fatal);
        const std::string errText = err.finish();
        // Injection is turned off before the checks read the slots.
        Allocations::failAt(0);
        ASSERT_EQ(m_.logs().size(), 1u);
        EXPECT_EQ(m_.logs()[0].text, "fmi2Reset: out of memory.");
        EXPECT_EQ(errText, "ERROR: fmi2Reset: out of memory.\n");
        double got = 0;
        fmi_get_real(c_, &mass, 1, &got);
        // mass keeps 7.0, so even the real slots stay unchanged when the reset fails.
        EXPECT_EQ(got, 7.0);
        fmi2String texts[2] = {nullptr, nullptr};
        fmi_get_string(c_, textVrs, 2, texts);
        EXPECT_STREQ(texts[0], "hilly.rdf");
        EXPECT_STREQ(texts[1], "other:1");
    }
    // With allocation working again the same reset succeeds, so the failed attempts left the
    // instance usable.
    EXPECT_EQ(fmi_reset(c_), fmi2OK);
}

}  // namespace
