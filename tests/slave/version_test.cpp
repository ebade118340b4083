#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "test_master.h"
#include "what_records.h"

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

    whatcheck::expectVersionLine(text, "trusk", release);
    EXPECT_EQ(text.find("@(#)"), std::string::npos);
}
