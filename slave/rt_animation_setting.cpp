/*
 * Reads and rewrites the [SETTINGS] section of kovrart_xsv_animation.cfg in a given folder.
 * ReadRtaSettings parses each setting line of the section into keyword, type ("real" or "string")
 * and value. RewriteRtaSettings first saves the whole file as the _bak copy, then writes the
 * section again with the given settings in place of the lines they match; each step goes through a
 * temporary file renamed over its target. The lower-case functions at the end offer the same work
 * through fixed-stride character tables.
 */
#include "rt_animation_setting.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "replace_file.h"
#include "text_lines.h"
#include "text_values.h"

namespace {

const char* const kCannotOpen = "Cannot open the file %s\n";
const char* const kCannotRead = "Cannot read the file %s\n";
const char* const kCannotWrite = "Cannot write the file %s\n";
const char* const kKeywordNotFound = "Warning: Keyword %s not found\n";
const char* const kSettingsFile = "/kovrart_xsv_animation.cfg";
const char* const kBackupFile = "/kovrart_xsv_animation_bak.cfg";
const char* const kSectionStart = "[SETTINGS]";

// A null folder gives "/kovrart_xsv_animation.cfg", a path from the root.
std::string SettingsPath(const char* dir) { return std::string(dir ? dir : "") + kSettingsFile; }
std::string BackupPath(const char* dir) { return std::string(dir ? dir : "") + kBackupFile; }

std::string WithoutInitialBlanks(const std::string& line) {
    // Only spaces are stripped; a tab at the start stays part of the line.
    const std::size_t start = line.find_first_not_of(' ');
    return start == std::string::npos ? std::string() : line.substr(start);
}

bool EndsWord(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; }

std::string WordAt(const std::string& text, std::size_t from) {
    std::size_t end = from;
    while (end < text.size() && !EndsWord(text[end])) ++end;
    return text.substr(from, end - from);
}

// Matches a line beginning with exactly [SETTINGS], case included; anything may follow it.
bool StartsSection(const std::string& trimmed) { return trimmed.compare(0, 10, kSectionStart) == 0; }
bool EndsSection(const std::string& trimmed) { return !trimmed.empty() && trimmed[0] == '['; }
bool IsSettingLine(const std::string& trimmed) {
    // Lines starting with '$' or '!' are comments even when they hold '='.
    if (!trimmed.empty() && (trimmed[0] == '$' || trimmed[0] == '!')) return false;
    return trimmed.find('=') != std::string::npos;
}

// Whether the text begins with a floating-point number, read in the C locale.
bool StartsLikeReal(const std::string& text) {
    const char* p = text.c_str();
    const char* end = p + text.size();
    // One sign is skipped before from_chars reads the number; a second '-', as in "+-1" or "--1",
    // is refused.
    if (p < end && (*p == '+' || *p == '-')) ++p;
    if (p < end && *p == '-') return false;
    double v = 0.0;
    const std::from_chars_result r = std::from_chars(p, end, v);
    // Only the start must read as a number: "1.5abc" counts as real, while "abc" and "" do not.
    return r.ptr != p;
}

// Keyword, type and value of a setting line (leading blanks removed).
RtaSetting ParseSetting(const std::string& trimmed) {
    RtaSetting s;
    s.keyword = WordAt(trimmed, 0);
    std::size_t from = trimmed.find('=') + 1;
    while (from < trimmed.size() && (trimmed[from] == ' ' || trimmed[from] == '\t')) ++from;
    s.value = WordAt(trimmed, from);
    if (StartsLikeReal(s.value)) {
        s.type = "real";
    } else {
        // Any value that does not start like a number is a string, with every single quote
        // removed: 'ON' becomes ON.
        s.type = "string";
        std::string unquoted;
        for (char ch : s.value)
            if (ch != '\'') unquoted += ch;
        s.value = unquoted;
    }
    return s;
}

std::string SettingLine(const RtaSetting& s) {
    // Strings go back inside single quotes and reals go back bare, each with two blanks before '='
    // and its own line end.
    if (s.type == "string") return s.keyword + "  = '" + s.value + "'\n";
    return s.keyword + "  = " + s.value + "\n";
}

// Every line of a file; false (and the message) when it cannot be opened or read.
bool ReadLines(const std::string& path, std::vector<std::string>& lines) {
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (!file) {
        std::printf(kCannotOpen, path.c_str());
        return false;
    }
    std::string line;
    while (ReadLine(file, line)) lines.push_back(line);
    // ferror after the loop tells a read error apart from a plain end of file.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) std::printf(kCannotRead, path.c_str());
    return !failed;
}

// Writes `text` to an open file and closes it; false when any write or the close failed.
bool WriteAndClose(std::FILE* file, const std::string& text) {
    bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // The flush and close still run after a short write, so the file is closed in every case.
    ok = std::fflush(file) == 0 && ok;
    return std::fclose(file) == 0 && ok;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    // Lines are joined with nothing between them, so line ends come only from the lines
    // themselves.
    for (const std::string& line : lines) text += line;
    return text;
}

// The rewritten text; marks in `found` the settings that a line matched.
std::string Rewritten(const std::vector<std::string>& lines, const std::vector<RtaSetting>& settings,
                      std::vector<bool>& found) {
    std::string text;
    std::size_t i = 0;
    bool inSection = false;
    // Lines up to and including [SETTINGS] are copied with leading blanks removed. Without such a
    // line every line is copied here, no setting is written, and each one is later reported as not
    // found.
    while (i < lines.size() && !inSection) {
        const std::string trimmed = WithoutInitialBlanks(lines[i++]);
        text += trimmed;
        inSection = StartsSection(trimmed);
    }
    for (; inSection && i < lines.size(); ++i) {
        const std::string trimmed = WithoutInitialBlanks(lines[i]);
        // The closing line is copied and skipped, so the last loop copies the rest as read,
        // leading blanks kept.
        if (EndsSection(trimmed)) {
            text += trimmed;
            ++i;
            break;
        }
        // match == settings.size() means no match. The first setting with the keyword wins, and
        // setting keywords must already be upper case.
        std::size_t match = settings.size();
        if (IsSettingLine(trimmed)) {
            const std::string keyword = UpperAscii(WordAt(trimmed, 0));
            for (std::size_t k = 0; k < settings.size() && match == settings.size(); ++k)
                if (settings[k].keyword == keyword) match = k;
        }
        if (match == settings.size()) {
            text += trimmed;
            continue;
        }
        // Several lines with the same keyword are each replaced.
        text += SettingLine(settings[match]);
        found[match] = true;
    }
    for (; i < lines.size(); ++i) text += lines[i];
    return text;
}

// Every entry of a table, as text.
std::vector<RtaSetting> FromTables(int n, char* keywords, char* types, char* values, int stride) {
    std::vector<RtaSetting> settings;
    for (int k = 0; k < n; ++k) {
        // Entry k starts k * stride bytes into each table, computed in size_t.
        const std::size_t at = static_cast<std::size_t>(k) * static_cast<std::size_t>(stride);
        settings.push_back({keywords + at, types + at, values + at});
    }
    return settings;
}

}  // namespace

bool ReadRtaSettings(const char* dir, std::vector<RtaSetting>& settings) {
    std::vector<std::string> lines;
    settings.clear();
    if (!ReadLines(SettingsPath(dir), lines)) return false;
    std::size_t i = 0;
    while (i < lines.size() && !StartsSection(WithoutInitialBlanks(lines[i]))) ++i;
    for (++i; i < lines.size(); ++i) {
        const std::string trimmed = WithoutInitialBlanks(lines[i]);
        if (EndsSection(trimmed)) break;
        if (IsSettingLine(trimmed)) settings.push_back(ParseSetting(trimmed));
    }
    return true;
}

int RewriteRtaSettings(const char* dir, std::vector<RtaSetting>& settings) {
    const std::string path = SettingsPath(dir);
    const std::string backup = BackupPath(dir);
    std::vector<std::string> lines;
    if (!ReadLines(path, lines)) return 1;

    // The backup must be complete before the settings file is touched, and
    // the backup already there stays whole until its successor is.
    std::string temp;
    std::FILE* file = OpenTempBeside(backup, temp);
    if (!file) {
        std::printf(kCannotOpen, backup.c_str());
        return 1;
    }
    if (!WriteAndClose(file, Joined(lines))) {
        std::remove(temp.c_str());
        std::printf(kCannotWrite, backup.c_str());
        return 1;
    }
    // A first backup reads like the settings file it copies.
    std::error_code ec;
    // An existing backup keeps the temporary file's mode, which on POSIX OpenTempBeside took from
    // it. Failures here only set ec.
    if (!std::filesystem::exists(backup, ec))
        std::filesystem::permissions(temp, std::filesystem::status(path, ec).permissions(), ec);
    if (!RenameOver(temp, backup)) {
        std::remove(temp.c_str());
        std::printf(kCannotOpen, backup.c_str());
        return 1;
    }

    // The caller's settings are upper-cased too, because Rewritten compares them with upper-cased
    // line keywords.
    for (RtaSetting& s : settings) s.keyword = UpperAscii(s.keyword);
    std::vector<bool> found(settings.size(), false);
    const std::string text = Rewritten(lines, settings, found);

    // From here on a failure leaves the new backup in place and the settings file unchanged.
    file = OpenTempBeside(path, temp);
    if (!file) {
        std::printf(kCannotWrite, path.c_str());
        return 1;
    }
    if (!WriteAndClose(file, text) || !RenameOver(temp, path)) {
        std::remove(temp.c_str());
        std::printf(kCannotWrite, path.c_str());
        return 1;
    }
    // Unmatched settings are only printed, and the result stays 0.
    for (std::size_t k = 0; k < settings.size(); ++k)
        if (!found[k]) std::printf(kKeywordNotFound, settings[k].keyword.c_str());
    return 0;
}

// Gives the number of settings read, or 0 when the file cannot be read. It copies only when asked
// and given all three tables and a positive stride; the tables must then hold one entry per
// setting.
int getRTAnimationKeywords(const char* dir, char* keywords, char* types, char* values, int stride,
                           int copy) {
    std::vector<RtaSetting> settings;
    if (!ReadRtaSettings(dir, settings)) return 0;
    if (copy && keywords && types && values && stride > 0) {
        for (std::size_t k = 0; k < settings.size(); ++k) {
            const std::size_t at = k * static_cast<std::size_t>(stride);
            CopyText(keywords + at, static_cast<std::size_t>(stride), settings[k].keyword.c_str());
            CopyText(types + at, static_cast<std::size_t>(stride), settings[k].type.c_str());
            CopyText(values + at, static_cast<std::size_t>(stride), settings[k].value.c_str());
        }
    }
    return static_cast<int>(settings.size());
}

int readRTAnimationSettings(const char* dir, char* keywords, char* types, char* values, int stride) {
    return getRTAnimationKeywords(dir, keywords, types, values, stride, 1);
}

int getNumberRTAnimationSettings(const char* dir) {
    return getRTAnimationKeywords(dir, nullptr, nullptr, nullptr, 0, 0);
}

int setRTAnimationSettings(const char* dir, int n, char* keywords, char* types, char* values,
                           int stride) {
    // Bad arguments reduce the set to nothing, so the file is still backed up and rewritten with
    // no setting changed.
    if (n < 0 || !keywords || !types || !values || stride <= 0) n = 0;
    // The caller's keyword table is upper-cased in place.
    for (int k = 0; k < n; ++k) toUpper(keywords + static_cast<std::size_t>(k) * static_cast<std::size_t>(stride));
    std::vector<RtaSetting> settings = FromTables(n, keywords, types, values, stride);
    return RewriteRtaSettings(dir, settings);
}

char* removeInitialBlanks(char* text) {
    if (!text) return text;
    std::size_t skip = 0;
    while (text[skip] == ' ') ++skip;
    // memmove, because the source and the destination overlap; the + 1 moves the terminator too.
    std::memmove(text, text + skip, std::strlen(text + skip) + 1);
    return text;
}

char* removeQuotes(char* text) {
    if (!text) return text;
    char* out = text;
    for (const char* p = text; *p; ++p)
        if (*p != '\'') *out++ = *p;
    *out = '\0';
    return text;
}

char* toUpper(char* text) {
    if (!text) return text;
    for (char* p = text; *p; ++p)
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    return text;
}
