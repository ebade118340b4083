/*
 * Formats FMI log lines and appends each one to a single log file, but only while the log variable
 * is present in the environment. The FMU's callback formats its variadic message and puts instance
 * name, status and category in front of it. The import layer's callback puts module and level in
 * front of its message. Both hand a finished line to append_log_line, which opens, writes and
 * closes the file for every line.
 */
#include "loggers.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "messages.h"

namespace olvane {

namespace {
const char* status_text(fmi2Status status) {
    static const char* const kNames[] = {"OK", "Warning", "Discard", "Error", "Fatal", "Pending"};
    // The table is indexed by the status value, so its order follows fmi2OK through fmi2Pending;
    // any value outside that range prints "Unknown".
    return (status >= fmi2OK && status <= fmi2Pending) ? kNames[status] : "Unknown";
}
const char* text_or_empty(const char* s) { return s ? s : ""; }

// Appends one line to the log. A line the disk has no room for is taken back
// whole: the log never ends inside a line, and what it held stays.
void append_log_line(const std::string& line) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const bool existed = fs::exists(msg::kFmiLogFile, ec);
    // The size is taken before appending so that a failed write can be cut back to exactly the old
    // content.
    const std::uintmax_t before = existed ? fs::file_size(msg::kFmiLogFile, ec) : 0;
    const bool known = !ec;
    std::FILE* f = std::fopen(msg::kFmiLogFile, "a");
    if (!f) return;
    const bool written = std::fputs(line.c_str(), f) >= 0;
    if (std::fclose(f) == 0 && written) return;
    // Without a known earlier size the file cannot be restored, so a partly written line stays in
    // place.
    if (!known) return;
    // A file that did not exist before was created by fopen, so it is removed rather than
    // truncated.
    if (existed) fs::resize_file(msg::kFmiLogFile, before, ec);
    else fs::remove(msg::kFmiLogFile, ec);
}
}  // namespace

bool fmi_log_enabled() { return std::getenv(msg::kFmiLogVariable) != nullptr; }

void fmu_logger(fmi2ComponentEnvironment, fmi2String instance_name, fmi2Status status, fmi2String category,
                fmi2String message, ...) {
    if (!fmi_log_enabled()) return;
    char text[1024];
    va_list ap;
    va_start(ap, message);
    if (message) std::vsnprintf(text, 1023, message, ap);  // at most 1022 characters
    else text[0] = '\0';
    va_end(ap);
    append_log_line(std::string(text_or_empty(instance_name)) + ": " + status_text(status) + " (" +
                    text_or_empty(category) + ") " + text + "\n");
}

void fmilib_logger(jm_callbacks*, const char* module, jm_log_level_enu_t level, const char* message) {
    if (!fmi_log_enabled()) return;
    char line[1024];
    const int n = std::snprintf(line, sizeof line, "module = %s, log level = %s: %s\n", text_or_empty(module),
                                jm_log_level_to_string(level), text_or_empty(message));
    // A cut line still ends the line.
    if (n >= int(sizeof line)) line[sizeof line - 2] = '\n';
    append_log_line(line);
}

void log_event_iteration_bound(double t, int rounds) {
    char text[256];
    std::snprintf(text, sizeof text, msg::kEventBound, t, rounds);
    fmilib_logger(nullptr, msg::kLogModule, jm_log_level_error, text);
}

}  // namespace olvane
