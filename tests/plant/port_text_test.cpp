// Port texts: digits only, 1 to 65535.
#include <gtest/gtest.h>

#include "port_text.h"

namespace {

// One row: the text handed to ParsePortText, whether it must be accepted, and the port expected
// when it is.
struct PortCase {
    const char* name;
    const char* text;
    bool ok;
    unsigned short port;
};

// Covers both edges: 1 and 65535 are accepted, 0 and 65536 refused. Leading zeros pass, but any
// sign, blank, letter or exponent refuses the whole text. "4294967376" is 2^32 + 80, so reading it
// with 32-bit wraparound would wrongly yield 80.
const PortCase kCases[] = {
    {"One", "1", true, 1},
    {"DefaultServer", "30001", true, 30001},
    {"Highest", "65535", true, 65535},
    {"LeadingZero", "08080", true, 8080},
    {"Zero", "0", false, 0},
    {"AboveHighest", "65536", false, 0},
    {"Empty", "", false, 0},
    {"TrailingLetter", "80x", false, 0},
    {"LeadingBlank", " 80", false, 0},
    {"TrailingBlank", "80 ", false, 0},
    {"Negative", "-1", false, 0},
    {"Plus", "+80", false, 0},
    {"WrapsUnsigned", "4294967376", false, 0},
    {"Exponent", "1e3", false, 0},
};

// Shows a case as its quoted text, so gtest messages name the input instead of dumping the
// struct's bytes.
void PrintTo(const PortCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class PortText : public ::testing::TestWithParam<PortCase> {};

TEST_P(PortText, ReadsOnlyWholeNumbersInRange) {
    const PortCase& c = GetParam();
    // 7 is a value no case expects, so checking it after a refusal proves that ParsePortText left
    // the port untouched.
    unsigned short port = 7;
    EXPECT_EQ(ParsePortText(c.text, port), c.ok) << '"' << c.text << '"';
    EXPECT_EQ(port, c.ok ? c.port : 7);
}

// Each test is named after its case's name field, for example
// Texts/PortText.ReadsOnlyWholeNumbersInRange/Zero. The names must therefore be unique
// identifiers.
INSTANTIATE_TEST_SUITE_P(Texts, PortText, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PortCase>& i) { return i.param.name; });

TEST(PortTextNull, IsRefused) {
    unsigned short port = 7;
    EXPECT_FALSE(ParsePortText(nullptr, port));
    EXPECT_EQ(port, 7);
}

}  // namespace
