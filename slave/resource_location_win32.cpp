// Windows: file URLs are converted by the shell's own rules.
#include <windows.h>
#include <shlwapi.h>
#include <sys/stat.h>

#include <cstdio>

#include "fmu2_model.h"
#include "resource_location.h"

namespace {

bool FromUrl(const std::string& url, std::string& path) {
    char buffer[1024];
    DWORD size = sizeof buffer;
    if (PathCreateFromUrlA(url.c_str(), buffer, &size, 0) != S_OK) return false;
    path = buffer;
    return true;
}

}  // namespace

bool LocationToPath(const std::string& location, std::string& path) { return FromUrl(location, path); }

bool ChosenToStored(const std::string& chosen, std::string& stored) { return FromUrl(chosen, stored); }

bool PathExists(const std::string& path) {
    struct _stat st;
    return _stat(path.c_str(), &st) == 0;
}

void ReportConversionFailure(FmuInstance* c) {
    std::fprintf(stderr, "Invalid FMU location format. Aborting instantiation.\n ");
    fmu_report(c, fmi2Error, "ERROR", "Invalid FMU location format. Aborting instantiation.");
}
