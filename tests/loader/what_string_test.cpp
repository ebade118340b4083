// The what-string convention and the loader unit's version functions.
#include <gtest/gtest.h>

#include <string>

#include "ozrloader_version.h"
#include "test_master.h"
#include "what_string.h"

TEST(LoaderWhatString, PrintsOneLineOfRecords) {
    const char* const records[] = {"@(#)QEL first", "@(#)QEL second"};
    testmaster::CaptureFd out(1);
    whatstr::print(records, 2);
    EXPECT_EQ(out.finish(), "\\n\\nQEL first\\nQEL second\\n");
}

TEST(LoaderWhatString, NoRecords) {
    testmaster::CaptureFd out(1);
    whatstr::print(nullptr, 0);
    EXPECT_EQ(out.finish(), "\\n\\n");
}

TEST(LoaderWhatString, LoaderVersionFunctions) {
    testmaster::CaptureFd out(1);
    const std::string release = ozrloader_version();
    const std::string text = out.finish();
    EXPECT_EQ(release.rfind("2022.4.0-", 0), 0u);
    EXPECT_GT(release.size(), std::string("2022.4.0-").size());
    EXPECT_EQ(release, ozrloader_build_version());
    EXPECT_STREQ(ozrloader_copyright_year(), "2022 ");
    EXPECT_EQ(text.find('\n'), std::string::npos);
    // Nine records, each after a backslash and n, and the two characters at the end.
    std::size_t count = 0;
    for (std::size_t p = text.find("\\nQEL "); p != std::string::npos; p = text.find("\\nQEL ", p + 1))
        ++count;
    EXPECT_EQ(count, 9u) << text;
    EXPECT_EQ(text.rfind("\\n\\nQEL cc      opts: (", 0), 0u) << text;
    EXPECT_NE(text.find("\\nQEL Utility  lib: ozrloader\\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\\nQEL Release  ver: " + release + "\\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\\nQEL    Copyright: 2022 \\n"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 2), "\\n");
}

TEST(LoaderWhatString, RecordLabelsAreThirteenCharacters) {
    const char* const records[] = {KOVRA_WHAT_RECORDS("x")};
    ASSERT_EQ(sizeof records / sizeof records[0], 9u);
    for (const char* r : records) {
        const std::string s = r;
        ASSERT_EQ(s.rfind("@(#)QEL ", 0), 0u) << s;
        ASSERT_GE(s.size(), 8u + 13u + 1u) << s;
        EXPECT_EQ(s[8 + 12], ':') << s;
        EXPECT_EQ(s[8 + 13], ' ') << s;
    }
}
