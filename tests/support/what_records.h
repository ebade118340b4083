// Checks of a printed version line (the what-string records of a library):
// nine records, each "QEL", a blank, its exact 13-character right-aligned
// label, a blank and a value of the expected form.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace whatcheck {

// The nine labels, in the order of the records.
inline const char* const kLabels[9] = {"cc      opts:", "c++     opts:", "ld      opts:",
                                       "Utility  lib:", "Compile   os:", "Compile date:",
                                       "Compile  ver:", "Release  ver:", "   Copyright:"};

// The records of a printed line: the text between the two-character marks
// (a backslash and the letter n), without the empty pieces at the ends.
inline std::vector<std::string> printedRecords(const std::string& line) {
    std::vector<std::string> out;
    const std::string mark = "\\n";
    std::size_t p = 0;
    while (p <= line.size()) {
        std::size_t q = line.find(mark, p);
        if (q == std::string::npos) q = line.size();
        if (q > p) out.push_back(line.substr(p, q - p));
        p = q + mark.size();
    }
    return out;
}

inline bool digitsAt(const std::string& s, std::size_t from, std::size_t n) {
    if (from + n > s.size()) return false;
    for (std::size_t i = from; i < from + n; ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

// Checks the printed line of a library whose library record names `library`
// and whose release text is `release`.
inline void expectVersionLine(const std::string& line, const std::string& library,
                              const std::string& release) {
    EXPECT_EQ(line.find('\n'), std::string::npos) << "no line break at all";
    ASSERT_GE(line.size(), 4u);
    EXPECT_EQ(line.substr(0, 4), "\\n\\n");
    EXPECT_EQ(line.substr(line.size() - 2), "\\n");
    const std::vector<std::string> records = printedRecords(line);
    ASSERT_EQ(records.size(), 9u) << line;
    std::vector<std::string> values;
    for (std::size_t i = 0; i < 9; ++i) {
        const std::string& r = records[i];
        ASSERT_GE(r.size(), 4u + 13u + 1u) << r;
        EXPECT_EQ(r.substr(0, 4), "QEL ") << r;
        EXPECT_EQ(r.substr(4, 13), kLabels[i]) << r;
        EXPECT_EQ(r[17], ' ') << r;
        values.push_back(r.substr(18));
    }
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string& v = values[i];
        ASSERT_GE(v.size(), 2u) << v;
        EXPECT_EQ(v.front(), '(') << v;
        EXPECT_EQ(v.back(), ')') << v;
    }
    EXPECT_EQ(values[3], library);
    EXPECT_FALSE(values[4].empty());
    // yyyy-mm-dd hh:mm:ss
    const std::string& date = values[5];
    EXPECT_EQ(date.size(), 19u) << date;
    EXPECT_TRUE(digitsAt(date, 0, 4) && date[4] == '-' && digitsAt(date, 5, 2) &&
                date[7] == '-' && digitsAt(date, 8, 2) && date[10] == ' ' &&
                digitsAt(date, 11, 2) && date[13] == ':' && digitsAt(date, 14, 2) &&
                date[16] == ':' && digitsAt(date, 17, 2))
        << date;
    // yyyymmdd.hhmm
    const std::string& stamp = values[6];
    EXPECT_EQ(stamp.size(), 13u) << stamp;
    EXPECT_TRUE(digitsAt(stamp, 0, 8) && stamp.size() > 8 && stamp[8] == '.' &&
                digitsAt(stamp, 9, 4))
        << stamp;
    EXPECT_EQ(values[7], release);
    EXPECT_EQ(values[8], "2022 ");
}

}  // namespace whatcheck
