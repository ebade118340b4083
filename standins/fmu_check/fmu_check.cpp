// Stand-in for the FMU Checker. Appends its argument count and each argument
// on its own line to $FMU_CHECK_STANDIN_LOG, then ends:
//   FMU_CHECK_STANDIN_CRASH  set: as by an access violation (Linux SIGSEGV)
//   FMU_CHECK_STANDIN_SIGNAL n: killed by signal n (Linux)
//   FMU_CHECK_STANDIN_EXIT   n: exit code n
//   otherwise 0 when the first argument opens as a zip archive with
//   modelDescription.xml at its root, else 1.
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <minizip/unzip.h>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

void crash() {
#if defined(_WIN32)
    // The exit code a child ended by an access violation leaves.
    TerminateProcess(GetCurrentProcess(), 0xC0000005);
#else
    std::signal(SIGSEGV, SIG_DFL);
    std::raise(SIGSEGV);
#endif
    std::abort();
}

bool valid_fmu(const char* path) {
    unzFile zip = unzOpen64(path);
    if (!zip) return false;
    const bool found = unzLocateFile(zip, "modelDescription.xml", 1) == UNZ_OK;
    unzClose(zip);
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* log = std::getenv("FMU_CHECK_STANDIN_LOG")) {
        if (std::FILE* f = std::fopen(log, "ab")) {
            std::fprintf(f, "%d\n", argc - 1);
            for (int i = 1; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
            std::fclose(f);
        }
    }
    if (std::getenv("FMU_CHECK_STANDIN_CRASH")) crash();
#if !defined(_WIN32)
    if (const char* s = std::getenv("FMU_CHECK_STANDIN_SIGNAL")) {
        std::signal(std::atoi(s), SIG_DFL);
        std::raise(std::atoi(s));
    }
#endif
    if (const char* code = std::getenv("FMU_CHECK_STANDIN_EXIT")) return std::atoi(code);
    return argc > 1 && valid_fmu(argv[1]) ? 0 : 1;
}
