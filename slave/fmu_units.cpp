/*
 * Reads the SI factors of force, mass, length and time from two sources and turns unit texts into
 * factors. The sources are the UNITS/ statement of a solver model file and the UnitSetting entries
 * of an event file. A model file that does not open is retried with "e" appended, and its lines
 * are then decrypted through a function loaded from a dynamic library. The function's handle lives
 * in g_decryption, which is loaded before the read and unloaded after it. Both readers collect
 * optional texts per quantity, then LookUpAll maps each through UnitFactor's longest-prefix search
 * of units_conv.
 */
#include "fmu_units.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "ozr_flat.h"
#include "text_lines.h"

namespace {

const char* const kUnknownUnit = "Warning: Unrecognized Type of unitName %s : no conversion applied";
const char* const kCannotOpenModel = "ERROR: Cannot open model file %s.\n";
const char* const kNoDecryptFunction =
    "ERROR: The decryption library \"%s\" has no function \"%s\".\n";
const char* const kLibraryName = "encrypt_wrapper";
const char* const kFunctionName = "kovra_decrypt";

// No text at all for a quantity is not the same as an empty text: it is
// named "(null)" in the warning.
using UnitText = std::optional<std::string>;

// A quantity with no text passes NULL, so UnitFactor warns with "(null)" and gives it 1.0.
void LookUpAll(const UnitText (&units)[UNIT_COUNT], double factors[UNIT_COUNT]) {
    for (int q = 0; q < UNIT_COUNT; ++q) factors[q] = UnitFactor(units[q] ? units[q]->c_str() : nullptr);
}

bool IsBlank(char ch) { return ch == ' ' || ch == '\t'; }

std::size_t SkipBlanks(const std::string& text, std::size_t from = 0) {
    while (from < text.size() && IsBlank(text[from])) ++from;
    return from;
}

char Upper(char ch) { return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch; }

// Position of `needle` in text[from, end), letters compared without case.
std::size_t FindNoCase(const std::string& text, const char* needle, std::size_t from, std::size_t end) {
    const std::size_t n = std::strlen(needle);
    for (std::size_t i = from; i + n <= end; ++i) {
        std::size_t k = 0;
        while (k < n && Upper(text[i + k]) == Upper(needle[k])) ++k;
        if (k == n) return i;
    }
    return std::string::npos;
}

// Where the text of a line ends for searching: its first "!" or its end.
std::size_t CommentStart(const std::string& text, std::size_t from) {
    const std::size_t bang = text.find('!', from);
    return bang == std::string::npos ? text.size() : bang;
}

// One line of the model file, decrypted when the file is the encrypted one.
class ModelFileLines {
public:
    ModelFileLines(std::FILE* file, bool encrypted) : file_(file), encrypted_(encrypted) {}
    bool next(std::string& line) {
        if (!ReadLine(file_, line)) return false;
        if (!encrypted_) return true;
        // decrypt_line writes into the buffer it reads from; a plain line
        // gets at most lex_buff_size bytes of it.
        buffer_.assign(line.begin(), line.end());
        // At least one byte beyond the encrypted text stays NUL, so decrypt_line sees a terminated
        // string. The buffer is also at least lex_buff_size, so the plain text, newline and
        // terminator always fit.
        buffer_.resize(std::max<std::size_t>(buffer_.size() + 1, lex_buff_size), '\0');
        decrypt_line(buffer_.data());
        // Copies up to the first NUL, which is the terminator decrypt_line writes after the
        // newline.
        line.assign(buffer_.data());
        return true;
    }

private:
    std::FILE* file_;
    bool encrypted_;
    std::vector<char> buffer_;
};

// The unit text of one statement line: what follows "= ", unless a "!" or
// the line's end comes first.
UnitText StatementUnit(const std::string& line) {
    const std::string text = WithoutNewline(line);
    for (std::size_t i = SkipBlanks(text); i < text.size(); ++i) {
        if (text[i] == '!') return std::nullopt;
        // Everything after "= " is kept, including any trailing "!" comment. Prefix matching still
        // finds the unit: "= NEWTON  ! force" upper-cases to "NEWTON  ! FORCE", whose longest
        // matching row is NEWTON.
        if (text.compare(i, 2, "= ") == 0) return text.substr(i + 2);
    }
    return std::nullopt;
}

void ReadUnitsStatement(ModelFileLines& lines, UnitText (&units)[UNIT_COUNT]) {
    std::string line;
    bool found = false;
    while (lines.next(line))
        if (line.compare(0, 6, "UNITS/") == 0) {
            found = true;
            break;
        }
    if (!found) return;
    for (int q = 0; q < UNIT_COUNT; ++q) {
        // The following lines are taken in enum order: force, mass, length, time. A line starting
        // with '!' or the end of file stops the read, and the quantities not yet read keep no
        // text.
        if (!lines.next(line) || (!line.empty() && line[0] == '!')) return;
        units[q] = StatementUnit(line);
    }
}

// The text after `attribute` (a name with its opening quote, such as
// `name="`) in the line, or nothing.
std::optional<std::string> AttributeRest(const std::string& line, const char* attribute) {
    const std::size_t start = SkipBlanks(line);
    const std::size_t at = FindNoCase(line, attribute, start, CommentStart(line, start));
    if (at == std::string::npos) return std::nullopt;
    return line.substr(at + std::strlen(attribute));
}

// Whether the line opens a UnitSetting entry.
bool IsUnitSettingLine(const std::string& line) {
    const std::size_t start = SkipBlanks(line);
    const std::string rest = WithoutNewline(line.substr(start));
    // A blank or comment-only line never opens an entry.
    if (rest.empty() || rest[0] == '!') return false;
    return FindNoCase(line, "UnitSetting", start, CommentStart(line, start)) != std::string::npos;
}

void ReadEventUnits(std::FILE* file, UnitText (&units)[UNIT_COUNT]) {
    static const char* const kKeys[UNIT_COUNT] = {"force", "mass", "length", "time"};
    std::string line;
    int found = 0;
    while (found < UNIT_COUNT) {
        bool entry = false;
        while (!entry && ReadLine(file, line)) entry = IsUnitSettingLine(line);
        // An entry must be followed by the line holding its name; the end of file ends the search
        // with the quantities found so far.
        if (!entry || !ReadLine(file, line)) return;
        const std::optional<std::string> name = AttributeRest(line, "name=\"");
        // An entry without name=" before any '!' is skipped, and the search goes on to the next
        // UnitSetting.
        if (!name) continue;
        for (int q = 0; q < UNIT_COUNT; ++q) {
            // Matching is by case-sensitive prefix, so name="length_x" counts as length. A name
            // matching no key is not counted.
            if (name->compare(0, std::strlen(kKeys[q]), kKeys[q]) != 0) continue;
            if (!ReadLine(file, line)) return;
            std::string unit;
            if (const std::optional<std::string> rest = AttributeRest(line, "current=\""))
                unit = rest->substr(0, rest->find_first_of("\"^\n"));
            // A line without current=" gives the empty text, which UnitFactor warns about and maps
            // to 1.0. The same key seen twice overwrites the first value and counts twice toward
            // the four.
            units[q] = unit;
            ++found;
            break;
        }
    }
}

}  // namespace

// UnitFactor stops at "default", so the empty rows after it are never compared.
const UnitConversionEntry units_conv[51] = {
    {"KG_FORCE", 9.80665},
    {"KGF", 9.80665},
    {"NEWTON", 1.0},
    {"N", 1.0},
    {"KNEWTON", 1000.0},
    {"KN", 1000.0},
    {"POUND_FORCE", 4.4482216152605},
    {"KPOUND_FORCE", 4448.2216152605},
    {"DYNE", 1e-05},
    {"OUNCE_FORCE", 0.2780138509537812},
    {"KG", 1.0},
    {"GRAM", 0.001},
    {"KILOGRAM", 1.0},
    {"TONNE", 1000.0},
    {"POUND_MASS", 0.45359237},
    {"KPOUND_MASS", 453.59237},
    {"SLUG", 14.593902937206366},
    {"OUNCE_MASS", 0.028349523125},
    {"KM", 1000.0},
    {"KILOMETER", 1000.0},
    {"METER", 1.0},
    {"M", 1.0},
    {"CENTIMETER", 0.01},
    {"CM", 0.01},
    {"MILLIMETER", 0.001},
    {"MM", 0.001},
    {"MILE", 1609.344},
    {"FOOT", 0.3048},
    {"FT", 0.3048},
    {"INCH", 0.0254},
    {"IN", 0.0254},
    {"SEC", 1.0},
    {"SECOND", 1.0},
    {"MILLISECOND", 0.001},
    {"MS", 0.001},
    {"MIN", 60.0},
    {"HOUR", 3600.0},
    {"RAD", 1.0},
    {"RADIAN", 1.0},
    {"RADIANS", 1.0},
    {"DEG", 0.017453292519943295},
    {"DEGREE", 0.017453292519943295},
    {"DEGREES", 0.017453292519943295},
    {"default", 1.0},
    {"", 0.0},
    {"", 0.0},
    {"", 0.0},
    {"", 0.0},
    {"", 0.0},
    {"", 0.0},
    {"", 0.0},
};

// Shared by every caller in the process: set only by a successful load, cleared by a failed load
// and by every unload.
DecryptionHook g_decryption = {nullptr, nullptr};

double UnitFactor(const char* unit) {
    const std::string text = UpperAscii(unit ? unit : "");
    double factor = 0.0;
    std::size_t longest = 0;
    for (const UnitConversionEntry& row : units_conv) {
        // Rows are compared in table order, and a shorter prefix never replaces a longer one. For
        // "KGF", "KGF" (3 letters) wins first, and the later "KG" (2) is skipped, giving 9.80665
        // rather than 1.0.
        if (std::strcmp(row.name, "default") == 0) break;
        const std::size_t n = std::strlen(row.name);
        if (!unit || n <= longest || text.compare(0, n, row.name) != 0) continue;
        longest = n;
        factor = row.factor;
    }
    // Zero means no row matched, or no text was given.
    if (factor < 1e-9) {
        std::fprintf(stderr, kUnknownUnit, unit ? text.c_str() : "(null)");
        factor = 1.0;
    }
    return factor;
}

int getModelUnitsConversion2SI(std::string& path, double factors[UNIT_COUNT]) {
    bool encrypted = false;
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (!file) {
        const std::string plainName = path;
        // The caller's path keeps the "e" from here on, whether or not the encrypted file opens.
        // The error still names the plain file.
        path += "e";
        file = std::fopen(path.c_str(), "r");
        if (!file) {
            std::fprintf(stderr, kCannotOpenModel, plainName.c_str());
            return -1;
        }
        encrypted = true;
        // The library is loaded only when no decryption function is held yet.
        if (!g_decryption.kovra_decrypt) kovra_encrypt_wrapper_load();
        if (!g_decryption.kovra_decrypt) {
            // Nothing is read through a missing function.
            std::fclose(file);
            encrypt_wrapper_unload();
            return -1;
        }
    }
    UnitText units[UNIT_COUNT];
    ModelFileLines lines(file, encrypted);
    ReadUnitsStatement(lines, units);
    std::fclose(file);
    // Unloading follows every read, plain or encrypted, so the next encrypted read loads the
    // library again.
    encrypt_wrapper_unload();
    // Factors are written whenever a file was read. Without a UNITS/ statement all four become
    // 1.0, each with a warning.
    LookUpAll(units, factors);
    return 0;
}

int getEventFileUnitsConversion2SI(const std::string& path, double factors[UNIT_COUNT]) {
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (!file) {
        std::fprintf(stderr, kCannotOpenModel, path.c_str());
        return -1;
    }
    UnitText units[UNIT_COUNT];
    ReadEventUnits(file, units);
    std::fclose(file);
    LookUpAll(units, factors);
    return 0;
}

ozrDynamicLibrary* kovra_encrypt_wrapper_load() {
    ozrDynamicLibrary* handle = ozrDynamicLibraryCreateLoad(kLibraryName);
    if (!ozrDynamicLibraryIsLoaded(handle)) {
        ozrDynamicLibraryprintError(handle);
        ozrDynamicLibraryDelete(handle);
        g_decryption = {nullptr, nullptr};
        return nullptr;
    }
    KovraDecryptFunction decrypt = reinterpret_cast<KovraDecryptFunction>(
        reinterpret_cast<void*>(ozrDynamicLibraryGetProcAddr(handle, kFunctionName)));
    if (!decrypt) {
        std::fprintf(stderr, kNoDecryptFunction, kLibraryName, kFunctionName);
        ozrDynamicLibraryDelete(handle);
        g_decryption = {nullptr, nullptr};
        return nullptr;
    }
    g_decryption = {handle, decrypt};
    return handle;
}

void encrypt_wrapper_unload() {
    ozrDynamicLibraryDelete(g_decryption.kovra_encrypt_wrapper_ptr);
    g_decryption = {nullptr, nullptr};
}

void decrypt_line(char* text) {
    char* plain = nullptr;
    int length = 0;
    if (g_decryption.kovra_decrypt) g_decryption.kovra_decrypt(text, &plain, &length);
    // Clears the encrypted bytes before the plain text goes in. Without a function or plain text
    // the line becomes just "\n".
    std::memset(text, 0, std::strlen(text));
    std::size_t n = 0;
    if (plain && length > 0) {
        // The plain line and its newline must fit the line buffer.
        n = static_cast<std::size_t>(length);
        // A plain text of 2000 bytes is cut to 1022, so the newline lands at 1022 and the
        // terminator at 1023, the last byte of a 1024-byte buffer.
        if (n > static_cast<std::size_t>(lex_buff_size - 2)) n = lex_buff_size - 2;
        std::memcpy(text, plain, n);
    }
    text[n] = '\n';
    text[n + 1] = '\0';
}
