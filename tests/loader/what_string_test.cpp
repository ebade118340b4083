// The what-string convention and the loader unit's version functions.
#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <string>

#include "ozrloader_version.h"
#include "test_master.h"
#include "what_records.h"
#include "what_string.h"

// Each record is printed after a two-line lead with its four-character "@(#)" marker dropped, so
// "@(#)QEL first" comes out as "QEL first".
TEST(LoaderWhatString, PrintsOneLineOfRecords) {
    const char* const records[] = {"@(#)QEL first", "@(#)QEL second"};
    testmaster::CaptureFd out(1);
    whatstr::print(records, 2);
    EXPECT_EQ(out.finish(), "\\n\\nQEL first\\nQEL second\\n");
}

TEST(LoaderWhatString, NoRecords) {
    testmaster::CaptureFd out(1);
    // A null array with a count of zero still prints the two-line lead, so print must not touch
    // the array when the count is zero.
    whatstr::print(nullptr, 0);
    EXPECT_EQ(out.finish(), "\\n\\n");
}

TEST(LoaderWhatString, LoaderVersionFunctions) {
    testmaster::CaptureFd out(1);
    // The call both returns the release text and prints the version line on standard output, which
    // the capture collects for the line check below.
    const std::string release = ozrloader_version();
    const std::string text = out.finish();
    // rfind with position 0 only matches at the start, so this is a prefix test; the next line
    // requires a non-empty suffix after the prefix.
    EXPECT_EQ(release.rfind("2022.4.0-", 0), 0u);
    EXPECT_GT(release.size(), std::string("2022.4.0-").size());
    EXPECT_EQ(release, ozrloader_build_version());
    EXPECT_STREQ(ozrloader_copyright_year(), "2022 ");
    whatcheck::expectVersionLine(text, "ozrloader", release);
}

TEST(LoaderWhatString, RecordsCarryTheExactLabels) {
    const char* const records[] = {KOVRA_WHAT_RECORDS("x")};
    // The macro gives nine records, each "@(#)QEL " (8 characters), a 13-character label from
    // kLabels, a blank, then the value, so at least 22 characters.
    ASSERT_EQ(sizeof records / sizeof records[0], 9u);
    for (std::size_t i = 0; i < 9; ++i) {
        const std::string s = records[i];
        ASSERT_GE(s.size(), 8u + 13u + 1u) << s;
        EXPECT_EQ(s.substr(0, 8), "@(#)QEL ") << s;
        EXPECT_EQ(s.substr(8, 13), whatcheck::kLabels[i]) << s;
        EXPECT_EQ(s[8 + 13], ' ') << s;
    }
    // Record 3 carries the macro's argument as the library name.
    EXPECT_STREQ(records[3], "@(#)QEL Utility  lib: x");
}

TEST(LoaderWhatString, VersionLineCheckRefusesAShiftedLabel) {
    // The check itself: a label with its blanks moved fails it.
    const std::string good =
        "\\n\\nQEL cc      opts: (a)\\nQEL c++     opts: (b)\\nQEL ld      opts: (c)"
        "\\nQEL Utility  lib: lib\\nQEL Compile   os: Linux 6\\nQEL Compile date: "
        "2026-01-02 03:04:05\\nQEL Compile  ver: 20260102.0304\\nQEL Release  ver: r"
        "\\nQEL    Copyright: 2022 \\n";
    whatcheck::expectVersionLine(good, "lib", "r");
    std::string shifted = good;
    // The 13 characters are replaced by 13 others, so only the blanks move and the label keeps its
    // width; the check must still fail without stopping the test.
    shifted.replace(shifted.find("Compile   os:"), 13, "Compile os:  ");
    EXPECT_NONFATAL_FAILURE(whatcheck::expectVersionLine(shifted, "lib", "r"), "Compile os:");
    std::string left_aligned = good;
    left_aligned.replace(left_aligned.find("   Copyright:"), 13, "Copyright:   ");
    EXPECT_NONFATAL_FAILURE(whatcheck::expectVersionLine(left_aligned, "lib", "r"),
                            "Copyright:   ");
}
