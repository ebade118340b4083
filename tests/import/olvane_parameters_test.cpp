// In-process units of the parameter exports and the checker's command line:
// identifiers, truncated names with their clash counter, the trailing
// settings of GSI_SetParameters with nothing loaded, and the quoting.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "command_line.h"
#include "gsi_api.h"
#include "parameters.h"
#include "plugin_state.h"

namespace {

// Copies the name into a zeroed 600-byte buffer, so it ends in a NUL, and lets make_identifier
// rewrite it in place.
std::string identifier(const std::string& name) {
    char buf[600] = {};
    std::memcpy(buf, name.data(), name.size());
    olvane::make_identifier(buf);
    return buf;
}

TEST(ParameterNames, BecomeIdentifiers) {
    EXPECT_EQ("_3D_gain", identifier("3D.gain"));
    EXPECT_EQ("a_b_1_", identifier("a.b[1]"));
    EXPECT_EQ("k_1", identifier("k_1"));
    // Each of the two 2-byte UTF-8 characters turns into two underscores, one per byte.
    EXPECT_EQ("Gr____e", identifier("Gr\xc3\xb6\xc3\x9f" "e"));
    const std::string digits = "9" + std::string(254, 'x');
    const std::string made = identifier(digits);
    // A leading digit gets an underscore in front and the result is held to 255 bytes, so 255
    // input bytes plus the prefix lose their last x.
    EXPECT_EQ(255u, made.size());
    EXPECT_EQ("_9" + std::string(253, 'x'), made);
}

TEST(ParameterNames, PrefixMovesTheTextAndItsEnd) {
    char buf[16] = "abc";
    olvane::prepend_prefix(buf, "__");
    EXPECT_STREQ("__abc", buf);
}

std::string candidate(std::vector<std::string> names, std::size_t index, bool* cut = nullptr) {
    std::vector<char*> table;
    for (auto& n : names) table.push_back(&n[0]);
    char out[256];
    // out receives the chosen name; the return value says whether the name was cut.
    const bool was_cut = olvane::parameter_candidate(table.data(), index, out);
    if (cut) *cut = was_cut;
    return out;
}

TEST(ParameterNames, LongNamesAreCutAndCountedAgainstEarlierFullNames) {
    const std::string p = "p" + std::string(299, 'x');
    const std::string first = p.substr(0, 251);
    bool cut = false;
    // A 300-byte name is cut to its first 251 bytes.
    EXPECT_EQ(first, candidate({p}, 0, &cut));
    EXPECT_TRUE(cut);
    EXPECT_EQ(first + "_2", candidate({first, p}, 1));
    EXPECT_EQ(first + "_3", candidate({first, first + "_2", p}, 2));
    // The walk does not restart: "_2" before the cut name is missed.
    EXPECT_EQ(first + "_2", candidate({first + "_2", first, p}, 2));
    // Two long names with the same start are each compared with full names only.
    EXPECT_EQ(first, candidate({p, p + "y"}, 1));
    // A cut that ends in "_" loses it.
    const std::string underscore = std::string(250, 'a') + "_" + std::string(20, 'b');
    // The 251-byte cut would end in the underscore, which is dropped, leaving 250 bytes of a.
    EXPECT_EQ(std::string(250, 'a'), candidate({underscore}, 0));
    const std::string short_name(255, 's');
    EXPECT_EQ(short_name, candidate({short_name}, 0, &cut));
    EXPECT_FALSE(cut);
}

TEST(ParameterNames, ClashCounterNeverPassesTheNameLimit) {
    const std::string p = "P" + std::string(250, 'q');
    std::vector<std::string> names = {p};
    for (int k = 2; k <= 999; ++k) names.push_back(p + "_" + std::to_string(k));
    names.push_back(p + std::string(49, 'r'));
    const std::string got = candidate(names, names.size() - 1);
    // p is 251 bytes, and p and p_2 up to p_999 are taken, so the counter reaches 1000; its five
    // characters force the base down to 250 bytes, and 250 + 5 = 255.
    EXPECT_EQ(p.substr(0, 250) + "_1000", got);
    EXPECT_EQ(255u, got.size());
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Trailing {
    const char* name;
    int n;
    double step, order;
    double expect_step;
    int expect_order;
};
class TrailingSettings : public ::testing::TestWithParam<Trailing> {};

// Nothing loaded: no parameters, so n = 2 carries only the two settings.
TEST_P(TrailingSettings, AreTakenOnlyWhenValid) {
    // Known starting values, so a rejected setting shows up as unchanged.
    olvane::state().communication_step = 0.01;
    olvane::state().extrapolation_order = 1;
    const Trailing& t = GetParam();
    const double values[2] = {t.step, t.order};
    int err = -1;
    GSI_SetParameters(t.n, values, &err);
    EXPECT_EQ(-1, err);  // written only on failure
    EXPECT_EQ(t.expect_step, olvane::state().communication_step);
    EXPECT_EQ(t.expect_order, olvane::state().extrapolation_order);
}

// Step and order are judged apart: a zero step is rejected while its order 2.5 still becomes 3,
// and an order of 3.6 is rejected while the step 0.05 is kept.
INSTANTIATE_TEST_SUITE_P(Table, TrailingSettings,
                         ::testing::Values(Trailing{"zero_step", 2, 0.0, 2.5, 0.01, 3},
                                           Trailing{"order_too_big", 2, 0.05, 3.6, 0.05, 1},
                                           Trailing{"negative_order", 2, 1e-12, -0.4, 0.01, 1},
                                           Trailing{"order_rounds_down", 2, 2e-12, 0.4, 2e-12, 0},
                                           Trailing{"parameters_only", 0, 0.5, 2.0, 0.01, 1},
                                           Trailing{"nan", 2, kNaN, kNaN, 0.01, 1},
                                           // the order's bounds are inclusive, and nothing beyond them counts
                                           Trailing{"order_zero", 2, 0.05, 0.0, 0.05, 0},
                                           Trailing{"order_three", 2, 0.05, 3.0, 0.05, 3},
                                           Trailing{"order_just_below_zero", 2, 0.05, -1e-9, 0.05, 1},
                                           Trailing{"order_just_above_three", 2, 0.05, 3.000001, 0.05, 1}),
                         [](const ::testing::TestParamInfo<Trailing>& i) { return std::string(i.param.name); });

// With the FMU marked initialised the call changes nothing and reports no error; the flag is reset
// afterwards so later tests start unloaded.
TEST(ParameterExports, SetIsIgnoredOnceInitialised) {
    olvane::state().fmu_initialized = 1;
    olvane::state().communication_step = 0.01;
    const double values[2] = {0.5, 2.0};
    int err = -1;
    GSI_SetParameters(2, values, &err);
    EXPECT_EQ(-1, err);
    EXPECT_EQ(0.01, olvane::state().communication_step);
    olvane::state().fmu_initialized = 0;
}

// ---- the checker's command line

struct Quote {
    const char* in;
    const char* out;
};
class Quoting : public ::testing::TestWithParam<Quote> {};

TEST_P(Quoting, FollowsTheRuntimeRules) { EXPECT_EQ(GetParam().out, olvane::quote_argument(GetParam().in)); }

INSTANTIATE_TEST_SUITE_P(Table, Quoting,
                         ::testing::Values(Quote{"plain", "\"plain\""}, Quote{"my inst", "\"my inst\""},
                                           Quote{"", "\"\""}, Quote{"a\"b", "\"a\\\"b\""},
                                           Quote{"C:\\a b\\", "\"C:\\a b\\\\\""},
                                           Quote{"x\\\\\"y", "\"x\\\\\\\\\\\"y\""},
                                           Quote{"\\\\server\\share", "\"\\\\server\\share\""}));

TEST(CommandLine, ProgramThenEachArgument) {
    EXPECT_EQ("\"C:\\k\\fmu_check.exe\" \"a b.fmu\" \"inst\"",
              olvane::command_line("C:\\k\\fmu_check.exe", {"a b.fmu", "inst"}));
}

}  // namespace
