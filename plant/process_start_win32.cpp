#include "process_start.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdio>

#include "start_command.h"

namespace procstart {

bool StartDetached(const std::string& command, bool showWindow, std::string& reason) {
    std::string program, parameters;
    if (!plantstart::SplitWindowsCommand(command, program, parameters)) {
        reason = "no program in the command";
        return false;
    }
    HWND owner = showWindow ? GetDesktopWindow() : nullptr;
    const int show = showWindow ? SW_SHOWNOACTIVATE : SW_HIDE;
    HINSTANCE r = ShellExecuteA(owner, "open", program.c_str(), parameters.c_str(), ".", show);
    const INT_PTR code = reinterpret_cast<INT_PTR>(r);
    if (code > 32) return true;
    char text[64];
    std::snprintf(text, sizeof text, "ShellExecuteA returned %d", static_cast<int>(code));
    reason = text;
    return false;
}

bool StartDetached(const std::string& command, bool showWindow, std::string& reason,
                   Started& started) {
    // ShellExecuteA tells nothing of the process it made.
    started = Started{};
    return StartDetached(command, showWindow, reason);
}

void EndStarted(Started& started, int) { started = Started{}; }

bool HasEnded(const Started&) { return false; }

void Stop(Started& started, int) { started = Started{}; }

void Forget(Started& started) { started = Started{}; }

}  // namespace procstart
