// Numbers written in the C locale's form.
#include <cstdio>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "number_text.h"

namespace {

// Each expected text is printf's %f form. On non-Windows builds every value is also printed with
// snprintf and compared, so the table and the C library must agree.
TEST(NumberText, FixedWithSixDecimalsAsPrintfInTheCLocale) {
    const struct {
        double value;
        const char* text;
    } cases[] = {{0.0, "0.000000"},
                 {60.0, "60.000000"},
                 {-1.5, "-1.500000"},
                 {0.1, "0.100000"},
                 {2.5e-7, "0.000000"},
                 {7.5e-7, "0.000001"},
                 {-0.0, "-0.000000"},
                 {1e20, "100000000000000000000.000000"},
                 {std::numeric_limits<double>::infinity(), "inf"}};
    for (const auto& k : cases) {
        EXPECT_EQ(FormatFixed(k.value), k.text) << k.text;
#ifndef _WIN32
        char printed[64];
        std::snprintf(printed, sizeof printed, "%f", k.value);
        EXPECT_EQ(FormatFixed(k.value), printed);
#endif
    }
    // -DBL_MAX has 309 integer digits, so its fixed text is a minus sign, 309 digits and
    // ".000000", 317 characters in all.
    const std::string widest = FormatFixed(-std::numeric_limits<double>::max());
    EXPECT_EQ(widest.size(), 1 + 309 + 7u);
    EXPECT_EQ(widest.substr(widest.size() - 7), ".000000");
}

}  // namespace
