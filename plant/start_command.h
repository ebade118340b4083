// The texts and rules of a solver start that do not touch the system: the
// start commands, how a start command becomes a launch, the host text of TCP
// mode, the result-output rule and the run tag. Pure functions, tested as
// tables on both builds.
#pragma once

#include <string>
#include <vector>

namespace plantstart {

// How the launcher is named: "<inst>/ozr -c " (POSIX) or
// "\"<inst>\common\ozr.bat\" " (Windows).
enum class Style { Posix, Windows };

// The build's own style.
Style buildStyle();

struct StartCommands {
    std::string view;    // Kovra Plenk drives the model
    std::string solver;  // the Kovra Solver runs it in batch
};

// The two start commands of a run: the launcher (not in TCP mode, where the
// host daemon starts the solver), the product words with the user
// executable when there is one, "-p" and the run tag, and the output
// suppression unless the command window is to show.
StartCommands BuildStartCommands(Style style, const char* installDir, const char* userExecutable,
                                 const std::string& tag, int communicationMode,
                                 bool showCommandWindow);

// A start command taken apart for a start without a shell (POSIX): the
// launcher path is everything up to "/ozr" before its " -c " (so an
// installation folder may hold blanks and shell characters); the rest is
// split at blanks as a shell would split plain words; a trailing "&" is the
// background mark and a trailing "> /dev/null" sends standard output there.
// No other character has a meaning.
struct Launch {
    std::vector<std::string> argv;
    bool quiet = false;  // standard output to /dev/null
};
// False for a text without any word.
bool ParseLaunch(const std::string& command, Launch& launch);

// The Windows start: the program (between a leading double quote and the
// next one, else up to the first blank after the first character) and the
// parameters after it, leading blanks skipped. False when the program has no
// end.
bool SplitWindowsCommand(const std::string& command, std::string& program, std::string& parameters);
// The parameters of a Windows start without the redirection of its output
// that the start commands end with (" > NUL"), which is the start's own.
std::string WithoutWindowsQuiet(const std::string& parameters);

// The host text of TCP mode: "host[:port]". A ':' after the first character
// splits it; otherwise the whole text is the host and the port is 30001.
// The host is to be resolved when it begins with a letter.
struct HostText {
    std::string host;
    std::string port;
    bool resolve = false;
};
HostText SplitHostText(const char* text);

// Whether the run writes results (command 13), from QEL_KOVRA_REAL_TIME
// (null when unset). Pipes and TCP: yes unless the value holds "ON" or
// "RESULTSOFF"; "RESULTSON" wins. Direct: no unless the value holds
// "RESULTSON", or "OFF" other than in "RESULTSOFF".
int ResultsRule(int communicationMode, const char* realTime);

// The run tag: "%d%d" of the process id modulo 10000 and a number below
// 1000 from the library's own generator (the caller's rand() sequence stays
// untouched). At most 7 characters.
std::string RunTag(long processId);

}  // namespace plantstart
