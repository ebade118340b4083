/*
 * Builds the two start command texts of a solver run and takes such a text apart again for
 * launching: ParseLaunch on POSIX, SplitWindowsCommand followed by WithoutWindowsQuiet on Windows.
 * It also splits the TCP host text, decides from an environment value whether results are written,
 * and makes the run tag. Only RunTag keeps state, a generator shared by all its calls.
 */
#include "start_command.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

namespace plantstart {

namespace {

// Also the marker ParseLaunch searches for, so changing it changes both building and parsing.
constexpr char kPosixLauncher[] = "/ozr -c ";
constexpr char kWindowsLauncher[] = "\\common\\ozr.bat";
constexpr char kViewStandard[] = "controls ru-sv";
constexpr char kSolverStandard[] = "controls ru-ss";
constexpr char kViewUser[] = "controls ru-uv -n ";
constexpr char kSolverUser[] = "controls ru-us ";
constexpr char kTagOption[] = " -p ";
constexpr char kPosixQuiet[] = " exit > /dev/null";
constexpr char kWindowsQuiet[] = " exit > NUL";
constexpr char kWindowsRedirect[] = " > NUL";
constexpr char kDefaultPort[] = "30001";

bool blank(char c) { return c == ' ' || c == '\t'; }

// Splits at runs of spaces and tabs with no quoting; "  a\tb " gives {"a", "b"}, and a blank or
// empty text gives none.
std::vector<std::string> words(const std::string& s) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && blank(s[i])) ++i;
        std::size_t start = i;
        while (i < s.size() && !blank(s[i])) ++i;
        if (i > start) out.push_back(s.substr(start, i - start));
    }
    return out;
}

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

Style buildStyle() {
#if defined(_WIN32)
    return Style::Windows;
#else
    return Style::Posix;
#endif
}

// Example: Posix, installDir "/opt/k", no user executable, tag "345642" and the window hidden give
// the solver command "/opt/k/ozr -c controls ru-ss -p 345642 exit > /dev/null". In mode 2 both
// commands start at "controls".
StartCommands BuildStartCommands(Style style, const char* installDir, const char* userExecutable,
                                 const std::string& tag, int communicationMode,
                                 bool showCommandWindow) {
    std::string launcher;
    if (communicationMode != 2) {
        const std::string dir = installDir ? installDir : "";
        launcher =
            style == Style::Windows ? "\"" + dir + kWindowsLauncher + "\" " : dir + kPosixLauncher;
    }
    StartCommands c;
    if (userExecutable) {
        c.view = launcher + kViewUser + userExecutable;
        c.solver = launcher + kSolverUser + userExecutable;
    } else {
        c.view = launcher + kViewStandard;
        c.solver = launcher + kSolverStandard;
    }
    const std::string tail = std::string(kTagOption) + tag;
    c.view += tail;
    c.solver += tail;
    if (!showCommandWindow) {
        const char* quiet = style == Style::Windows ? kWindowsQuiet : kPosixQuiet;
        c.view += quiet;
        c.solver += quiet;
    }
    return c;
}

// Only the first "/ozr -c " counts, and the word "exit" before the redirection stays an argument.
// Example: "/opt/my k/ozr -c controls ru-ss -p 12 exit > /dev/null" gives argv {"/opt/my k/ozr",
// "-c", "controls", "ru-ss", "-p", "12", "exit"} with quiet set.
bool ParseLaunch(const std::string& command, Launch& launch) {
    launch = Launch();
    std::string rest = command;
    const std::size_t marker = command.find(kPosixLauncher);
    if (marker != std::string::npos) {
        const std::size_t programEnd = marker + std::strlen("/ozr");
        launch.argv.push_back(command.substr(0, programEnd));
        rest = command.substr(programEnd);
    }
    std::vector<std::string> w = words(rest);
    if (!w.empty() && w.back() == "&") w.pop_back();
    if (w.size() >= 2 && w[w.size() - 2] == ">" && w.back() == "/dev/null") {
        w.resize(w.size() - 2);
        launch.quiet = true;
    }
    for (std::string& s : w) launch.argv.push_back(std::move(s));
    return !launch.argv.empty() && !launch.argv[0].empty();
}

bool SplitWindowsCommand(const std::string& command, std::string& program,
                         std::string& parameters) {
    std::size_t rest;
    // Unquoted, the search for a blank starts at index 1, so a one-character text or one without a
    // blank fails; on failure program and parameters keep their old values.
    if (!command.empty() && command[0] == '"') {
        const std::size_t close = command.find('"', 1);
        if (close == std::string::npos) return false;
        program = command.substr(1, close - 1);
        rest = close + 1;
    } else {
        const std::size_t space = command.size() > 1 ? command.find(' ', 1) : std::string::npos;
        if (space == std::string::npos) return false;
        program = command.substr(0, space);
        rest = space;
    }
    while (rest < command.size() && command[rest] == ' ') ++rest;
    parameters = command.substr(rest);
    return true;
}

// Removes one trailing " > NUL" only: "-p 12 exit > NUL" becomes "-p 12 exit".
std::string WithoutWindowsQuiet(const std::string& parameters) {
    const std::size_t n = std::strlen(kWindowsRedirect);
    if (parameters.size() >= n && parameters.compare(parameters.size() - n, n, kWindowsRedirect) == 0)
        return parameters.substr(0, parameters.size() - n);
    return parameters;
}

HostText SplitHostText(const char* text) {
    HostText h;
    const std::string t = text ? text : "";
    const std::size_t colon = t.find(':');
    // A colon at index 0 does not split: ":4000" stays the host with port 30001 and is not
    // resolved. "db:4000" gives host "db", port "4000" and resolve true.
    if (colon != std::string::npos && colon > 0) {
        h.host = t.substr(0, colon);
        h.port = t.substr(colon + 1);
    } else {
        h.host = t;
        h.port = kDefaultPort;
    }
    h.resolve = !h.host.empty() && isLetter(h.host[0]);
    return h;
}

int ResultsRule(int communicationMode, const char* realTime) {
    const std::string v = realTime ? realTime : "";
    // "RESULTSON" also holds "ON", so in modes 1 and 2 the later test restores 1 after the first
    // has cleared it.
    auto has = [&](const char* word) { return realTime && v.find(word) != std::string::npos; };
    if (communicationMode == 1 || communicationMode == 2) {
        int on = 1;
        if (has("ON") || has("RESULTSOFF")) on = 0;
        if (has("RESULTSON")) on = 1;
        return on;
    }
    if (has("RESULTSON")) return 1;
    // "OFF" switches real time off, and with it the results' suppression;
    // "RESULTSOFF" asks for no results, as in the other modes.
    std::size_t at = v.find("OFF");
    while (realTime && at != std::string::npos) {
        // 7 is the length of "RESULTS" and 10 that of "RESULTSOFF". "RESULTSOFF" alone returns 0,
        // while "RESULTSOFF OFF" returns 1 at its second match.
        const bool partOfResultsOff = at >= 7 && v.compare(at - 7, 10, "RESULTSOFF") == 0;
        if (!partOfResultsOff) return 1;
        at = v.find("OFF", at + 1);
    }
    return 0;
}

std::string RunTag(long processId) {
    // One generator per process, seeded once from the clock and the process
    // id: tags of runs started at the same time by different processes differ.
    static std::minstd_rand generator(static_cast<std::minstd_rand::result_type>(
        static_cast<unsigned long long>(
            std::chrono::steady_clock::now().time_since_epoch().count()) ^
        static_cast<unsigned long long>(processId) * 2654435761ULL));
    std::uniform_int_distribution<int> below1000(0, 999);
    char tag[16];
    // Takes up to four digits of the id and up to three of the draw, without padding: id 123456
    // with draw 42 gives "345642".
    std::snprintf(tag, sizeof tag, "%ld%d", processId % 10000, below1000(generator));
    return tag;
}

}  // namespace plantstart
