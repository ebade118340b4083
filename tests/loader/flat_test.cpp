// The flat functions of the loader linked into the test program.
#include "flat_scenarios.h"

namespace {
const loadertest::FlatApi& api() {
    static const loadertest::FlatApi a{
        ozrDynamicLibraryCreate,         ozrDynamicLibraryCreateLoad,
        ozrDynamicLibraryCreateLoadErrMsg, ozrDynamicLibraryDelete,
        ozrDynamicLibraryLoad,           ozrDynamicLibraryUnload,
        ozrDynamicLibraryIsLoaded,       ozrDynamicLibraryGetSearchPath,
        ozrDynamicLibrarySetSearchPath,  ozrDynamicLibraryGetProcAddr,
        ozrDynamicLibraryGetFullLibraryName, ozrDynamicLibraryprintError};
    return a;
}
}  // namespace

LOADER_FLAT_TESTS(LoaderFlat, api())
