// Started by the process-runner tests: appends its arguments (one a line) and
// its working directory to the file named by PROBE_RECORD, writes a line to
// standard output and exits with PROBE_EXIT (default 0).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

int main(int argc, char** argv) {
    const char* record = std::getenv("PROBE_RECORD");
    if (record) {
        std::ofstream out(record, std::ios::binary | std::ios::app);
        for (int i = 1; i < argc; ++i) out << argv[i] << "\n";
        std::error_code ec;
        out << "cwd=" << std::filesystem::current_path(ec).string() << "\n";
    }
    std::printf("probe output on stdout\n");
    std::fflush(stdout);
    const char* code = std::getenv("PROBE_EXIT");
    if (code && std::string(code) == "abort") std::abort();
    return code ? std::atoi(code) : 0;
}
