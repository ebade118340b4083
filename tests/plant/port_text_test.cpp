// Port texts: digits only, 1 to 65535.
#include <gtest/gtest.h>

#include "port_text.h"

namespace {

struct PortCase {
    const char* text;
    bool ok;
    unsigned short port;
};

const PortCase kCases[] = {
    {"1", true, 1},          {"30001", true, 30001}, {"65535", true, 65535},
    {"08080", true, 8080},   {"0", false, 0},        {"65536", false, 0},
    {"", false, 0},          {"80x", false, 0},      {" 80", false, 0},
    {"80 ", false, 0},       {"-1", false, 0},       {"+80", false, 0},
    {"4294967376", false, 0}, {"1e3", false, 0},
};

class PortText : public ::testing::TestWithParam<PortCase> {};

TEST_P(PortText, ReadsOnlyWholeNumbersInRange) {
    const PortCase& c = GetParam();
    unsigned short port = 7;
    EXPECT_EQ(ParsePortText(c.text, port), c.ok) << '"' << c.text << '"';
    EXPECT_EQ(port, c.ok ? c.port : 7);
}

INSTANTIATE_TEST_SUITE_P(Texts, PortText, ::testing::ValuesIn(kCases));

TEST(PortTextNull, IsRefused) {
    unsigned short port = 7;
    EXPECT_FALSE(ParsePortText(nullptr, port));
    EXPECT_EQ(port, 7);
}

}  // namespace
