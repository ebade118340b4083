// The flat functions as the built trusk exports them: trusk is loaded with
// the platform loader and every function is looked up by its plain name.
// trusk is never unloaded (its background solver thread may outlive an unload).
#include "flat_scenarios.h"

namespace {
testmaster::Library* trusk = nullptr;  // kept (and reachable) for the whole process

const loadertest::FlatApi& api() {
    static const loadertest::FlatApi a = [] {
        trusk = new testmaster::Library(TRUSK_PATH);
        testmaster::Library* lib = trusk;
        if (!lib->loaded()) {
            ADD_FAILURE() << "trusk did not load: " << lib->error();
            return loadertest::FlatApi{};
        }
        auto get = [lib](auto& slot, const char* name) {
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(lib->symbol(name));
            if (!slot) ADD_FAILURE() << "trusk does not export " << name;
        };
        loadertest::FlatApi f{};
        get(f.create, "ozrDynamicLibraryCreate");
        get(f.createLoad, "ozrDynamicLibraryCreateLoad");
        get(f.createLoadErrMsg, "ozrDynamicLibraryCreateLoadErrMsg");
        get(f.destroy, "ozrDynamicLibraryDelete");
        get(f.load, "ozrDynamicLibraryLoad");
        get(f.unload, "ozrDynamicLibraryUnload");
        get(f.isLoaded, "ozrDynamicLibraryIsLoaded");
        get(f.getSearchPath, "ozrDynamicLibraryGetSearchPath");
        get(f.setSearchPath, "ozrDynamicLibrarySetSearchPath");
        get(f.getProcAddr, "ozrDynamicLibraryGetProcAddr");
        get(f.getFullLibraryName, "ozrDynamicLibraryGetFullLibraryName");
        get(f.printError, "ozrDynamicLibraryprintError");
        get(f.freeFullLibraryName, "ozrDynamicLibraryFreeFullLibraryName");
        return f;
    }();
    if (!a.create) throw std::runtime_error("trusk's flat functions are missing");
    return a;
}
}  // namespace

LOADER_FLAT_TESTS(LoaderTruskFlat, api())
