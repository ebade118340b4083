// Windows: file URLs are converted by the shell's own rules. Escapes that
// spell UTF-8 (as FMPy and other importers write non-ASCII folders), and the
// raw UTF-8 bytes some masters pass unescaped, are read as UTF-8 and the
// folder is reached through the wide functions; the slave then names it
// with the narrow functions in the ANSI form, or by its short name where the
// ANSI code page cannot spell it. The resource folder becomes the current
// folder of the slave and of the Kovra programs it starts, which Windows
// keeps below MAX_PATH, as every path in it: a folder that leaves no room
// for the longest name a run writes there is refused here, with its length.
#include <windows.h>
#include <shlwapi.h>
#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "fmu2_model.h"
#include "resource_location.h"
#include "wide_text.h"

namespace {

using widetext::Narrow;
using wintext::Utf8;
using wintext::Wide;

constexpr char kNoNarrowName[] =
    "The FMU resource location %s names a folder that this system's ANSI code page cannot spell "
    "and that has no short name. Aborting instantiation.";
constexpr char kNoFolder[] = "The FMU resource folder \"%s\" does not exist. Aborting instantiation.";
constexpr char kTooLong[] =
    "The FMU resource folder \"%s\" is too long: its path has %u characters, and Windows programs can use a "
    "current folder of at most %u (with \"%s\" in it at most %u). Unpack the FMU into a folder with a "
    "shorter path. Aborting instantiation.";
// The name the slave opens in the resource folder at instantiation.
constexpr char kModelInfoName[] = "modelInfo.xml";
// A current folder holds MAX_PATH - 2 characters: a backslash and the
// terminator follow it.
constexpr std::size_t kCurrentFolderRoom = MAX_PATH - 2;

__attribute__((format(printf, 1, 2))) std::string Formatted(const char* format, ...) {
    std::va_list args, again;
    va_start(args, format);
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::vector<char> text(n > 0 ? std::size_t(n) + 1 : 1, '\0');
    if (n > 0) std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    return text.data();
}

int HexValue(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

// The URL with its escapes of bytes above 0x7F replaced by those bytes, when
// it holds such escapes or such bytes unescaped and the result is UTF-8;
// otherwise false (the URL is read by the code page, as written).
bool Utf8Escapes(const std::string& url, std::string& out) {
    out.clear();
    bool escaped = false;
    for (std::size_t i = 0; i < url.size(); ++i) {
        const unsigned char ch = static_cast<unsigned char>(url[i]);
        escaped |= ch >= 0x80;
        if (ch == '%' && i + 2 < url.size()) {
            const int hi = HexValue(url[i + 1]), lo = HexValue(url[i + 2]);
            if (hi >= 8 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                escaped = true;
                continue;
            }
        }
        out += url[i];
    }
    std::wstring wide;
    return escaped && wintext::Widen(CP_UTF8, MB_ERR_INVALID_CHARS, out, wide);
}



// The local path of a file URL, narrow, and its wide form; `why` is empty
// for a location that is no file URL, else the text of the failure.
bool FromUrl(const std::string& url, std::string& path, std::wstring& wide, std::string& why) {
    why.clear();
    std::string utf8;
    if (Utf8Escapes(url, utf8)) {
        wchar_t buffer[1024];
        DWORD size = 1024;
        const std::wstring wideUrl = Wide(CP_UTF8, utf8);
        if (PathCreateFromUrlW(wideUrl.c_str(), buffer, &size, 0) != S_OK) return false;
        wide = buffer;
        if (Narrow(wide, path)) return true;
        why = Formatted(kNoNarrowName, url.c_str());
        return false;
    }
    char buffer[1024];
    DWORD size = sizeof buffer;
    if (PathCreateFromUrlA(url.c_str(), buffer, &size, 0) != S_OK) return false;
    path = buffer;
    wide = Wide(CP_ACP, path);
    return true;
}

// A folder the slave and its programs can use as their current folder,
// with `name` (relative to it, as the narrow functions take it) in it.
bool FitsAsCurrentFolder(const std::wstring& wide, const std::string& name, std::string& why) {
    const std::size_t nameLength = Wide(CP_ACP, name).size();
    const std::size_t withName = MAX_PATH - 1 - 1 - nameLength;
    if (nameLength < MAX_PATH - 1 && wide.size() <= withName) return true;
    why = Formatted(kTooLong, Utf8(wide).c_str(), unsigned(wide.size()), unsigned(kCurrentFolderRoom),
                    name.c_str(), unsigned(nameLength < MAX_PATH - 1 ? withName : 0));
    return false;
}

// The longest of the names a run of the model writes in its resource
// folder, M the model: the parameter-setting run (fmu_batch.cpp,
// fmu_cmdfile.cpp) and its product, the initial-speed run
// (fmu_initial_speed.cpp) and its product, the animation settings
// (rt_animation_setting.cpp, written first to a temporary file beside the
// target, its name followed by ".<pid>.<n>.tmp" with this process's id and
// n below 1000: replace_file_win32.cpp), the lock of the model files
// (model_files_lock.cpp) and the plant trace (plant/kplant_texts.h).
std::string LongestRunName(const std::string& model, int productType) {
    std::vector<std::string> names = {model + "_fmu_param.cmd", model + "_fmu_param.cmd.log", model + ".kvd_ori",
                                      "kovra_model_files.lock", "kovra_controls_client_debug_info"};
    if (productType == 0) {
        names.push_back(model + ".cmd_ori");
    } else {
        const std::string temp = "." + std::to_string(GetCurrentProcessId()) + ".999.tmp";
        for (const std::string& name :
             {model + ".kcf_ori", model + "_controls.kcf_ori", model + ".kvd_bak", model + ".kcf_bak",
              model + "_controls.kcf_bak", std::string("rtanimation_ori"), model + "_brenn_param.cmd",
              model + "_brenn_param.cmd.log", std::string("rtanimation\\kovrart_xsv_animation.cfg") + temp,
              std::string("rtanimation\\kovrart_xsv_animation_bak.cfg") + temp})
            names.push_back(name);
    }
    std::string longest;
    for (const std::string& name : names)
        if (Wide(CP_ACP, name).size() > Wide(CP_ACP, longest).size()) longest = name;
    return longest;
}

}  // namespace

bool LocationToPath(const std::string& location, std::string& path, std::string& why) {
    std::wstring wide;
    return FromUrl(location, path, wide, why);
}

bool ChosenToStored(const std::string& chosen, std::string& stored, std::string& why) {
    std::wstring wide;
    if (!FromUrl(chosen, stored, wide, why)) return false;
    if (GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) {
        why = Formatted(kNoFolder, Utf8(wide).c_str());
        return false;
    }
    return true;
}

bool FolderFitsThisSystem(const std::string& folder, std::string& why) {
    return FitsAsCurrentFolder(Wide(CP_ACP, folder), kModelInfoName, why);
}

bool RunFitsThisSystem(const std::string& folder, const std::string& model, int productType, std::string& why) {
    return FitsAsCurrentFolder(Wide(CP_ACP, folder), LongestRunName(model, productType), why);
}

bool PathExists(const std::string& path) {
    struct _stat st;
    return _stat(path.c_str(), &st) == 0;
}

void ReportConversionFailure(FmuInstance* c, const std::string& why) {
    if (!why.empty()) {
        std::fprintf(stderr, "ERROR: %s\n", why.c_str());
        fmu_report(c, fmi2Error, "ERROR", "%s", why.c_str());
        return;
    }
    std::fprintf(stderr, "Invalid FMU location format. Aborting instantiation.\n ");
    fmu_report(c, fmi2Error, "ERROR", "Invalid FMU location format. Aborting instantiation.");
}
