/*
 * Chooses an instance's resource folder from the location the master passes and stores it in the
 * instance's fixed-size resourceDir field. A location ending in "resources", with or without a
 * final separator, is converted by the platform's ChosenToStored. Any other location becomes a
 * path: its resources subfolder is taken when that exists, else the path itself with a warning.
 * Every refusal is reported through the instance and gives -1.
 */
#include "resource_location.h"

#include <cstdio>
#include <cstring>

#include "fmu2_model.h"
#include "text_values.h"

namespace {

bool EndsWith(const std::string& s, const char* tail) {
    std::size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// Reports its own refusals.
int Store(FmuInstance* c, const std::string& dir) {
    // A folder as long as the field would leave no room for the terminator, so it is refused as an
    // invalid location.
    if (dir.size() >= sizeof c->resourceDir) return ReportInvalidLocation(c);
    std::string why;
    if (!FolderFitsThisSystem(dir, why)) {
        ReportConversionFailure(c, why);
        return -1;
    }
    CopyText(c->resourceDir, sizeof c->resourceDir, dir.c_str());
    return 0;
}

}  // namespace

int CheckRunRoom(FmuInstance* c, const std::string& model, int productType) {
    std::string why;
    if (RunFitsThisSystem(c->resourceDir, model, productType, why)) return 0;
    ReportConversionFailure(c, why);
    return -1;
}

int ReportInvalidLocation(FmuInstance* c) {
    std::fprintf(stderr, "ERROR: Invalid FMU location specified.\n");
    fmu_report(c, fmi2Error, "ERROR",
               "Invalid FMU location specified. It should point to the resource folder.");
    return -1;
}

int ChooseResourceDir(FmuInstance* c, const char* location) {
    // Locations are worked on in texts of 1024 characters.
    if (!location || std::strlen(location) >= 1024) return ReportInvalidLocation(c);
    std::string loc = location;
    std::size_t n = loc.size();
    // n > 9 requires at least one character before "resources"; a bare "resources" falls through
    // to the path conversion below.
    if (n > 9 && EndsWith(loc, "resources")) {
        std::string stored, why;
        if (!ChosenToStored(loc, stored, why)) {
            ReportConversionFailure(c, why);
            return -1;
        }
        return Store(c, stored);
    }
    if (n > 10 && (EndsWith(loc, "resources/") || EndsWith(loc, "resources\\"))) {
        std::string stored, why;
        // The final separator is dropped, so the text handed on ends in "resources" as in the
        // first case.
        if (!ChosenToStored(loc.substr(0, n - 1), stored, why)) {
            ReportConversionFailure(c, why);
            return -1;
        }
        return Store(c, stored);
    }
    std::string d, why;
    if (!LocationToPath(loc, d, why)) {
        ReportConversionFailure(c, why);
        return -1;
    }
    std::string withResources = d + "/resources";
    if (PathExists(withResources)) return Store(c, withResources);
    if (PathExists(d)) {
        if (Store(c, d) != 0) return -1;
        fmu_report_twin(c, fmi2Warning, "WARNING", "",
                        "Specified FMU resources path does not end with /resources but is valid. "
                        "Proceeding with instantiation assuming resources are available at the "
                        "location.");
        return 0;
    }
    return ReportInvalidLocation(c);
}
