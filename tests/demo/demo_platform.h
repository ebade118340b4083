// What the end-to-end runs look at on their platform: the stand-in daemon a
// test starts, the solvers the journal names (which a test may only check or
// end by their pid), and a folder seen as it was before a mount covered it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace demo {

// Starts the program with its one argument in the folder, detached from the
// test's standard streams; its pid, or -1 with the reason.
int startProgram(const std::filesystem::path& program, const std::string& argument,
                 const std::filesystem::path& folder, std::string& why);

// Whether the processes of this platform can be looked at by pid.
bool processesVisible();

// The process environment as NAME=value texts.
std::vector<std::string> environmentTexts();

// A folder held open so that it can still be listed after something is
// mounted over it (the host's /etc/ld.so.conf.d under an /etc overlay).
class HeldFolder {
public:
    explicit HeldFolder(const std::filesystem::path& folder);
    ~HeldFolder();
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;
    // A path that lists the folder that was held.
    std::filesystem::path view() const;

private:
    std::filesystem::path folder_;
    int fd_ = -1;
};

}  // namespace demo
