#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "test_master.h"

extern "C" const char* trusk_version(void);
extern "C" const char* trusk_build_version(void);
extern "C" const char* trusk_copyright_year(void);

TEST(SlaveVersion, WhatStringsOnOneLine) {
    testmaster::CaptureFd out(1);
    const char* release = trusk_version();
    std::string text = out.finish();
    EXPECT_EQ(std::string(release).rfind("2022.4.0-", 0), 0u) << release;
    EXPECT_STREQ(trusk_build_version(), release);
    EXPECT_STREQ(trusk_copyright_year(), "2022 ");

    EXPECT_EQ(text.find('\n'), std::string::npos) << "no line break at all";
    ASSERT_GE(text.size(), 4u);
    EXPECT_EQ(text.substr(text.size() - 2), "\\n");
    // Nine records, each after a backslash-n, the "@(#)" dropped.
    const char* const labels[] = {"opts:", "opts:", "opts:", "Utility  lib: trusk",
                                  "Compile   os:", "Compile date:", "Compile  ver:",
                                  "Release  ver: " , ""};
    std::size_t pos = 0;
    int records = 0;
    while ((pos = text.find("\\nQEL ", pos)) != std::string::npos) {
        ++records;
        pos += 2;
    }
    EXPECT_EQ(records, 9);
    for (const char* l : labels) EXPECT_NE(text.find(l), std::string::npos) << l;
    EXPECT_NE(text.find("Release  ver: " + std::string(release)), std::string::npos);
    EXPECT_EQ(text.find("@(#)"), std::string::npos);
}
