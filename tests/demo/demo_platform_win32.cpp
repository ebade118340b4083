// Windows side of the demo tests' platform seam: the runs that need it are
// Linux runs (the stand-in daemon is a Linux program).
#include <stdlib.h>

#include "demo_platform.h"

namespace demo {

std::vector<std::string> environmentTexts() {
    std::vector<std::string> texts;
    for (char** e = _environ; e && *e; ++e) texts.emplace_back(*e);
    return texts;
}

int startProgram(const std::filesystem::path&, const std::string&, const std::filesystem::path&,
                 std::string& why) {
    why = "no stand-in daemon in the Windows build";
    return -1;
}

bool processesVisible() { return false; }

HeldFolder::HeldFolder(const std::filesystem::path& folder) : folder_(folder) {}
HeldFolder::~HeldFolder() {}
std::filesystem::path HeldFolder::view() const { return folder_; }

}  // namespace demo
