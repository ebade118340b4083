// The flat functions of the loader linked into the test program, from C++
// and from C.
#include "flat_scenarios.h"

// Declared with C linkage so the call reaches the C caller; it returns 1 when the name resolves,
// and on a miss it still leaves out as an empty string, as the last two checks expect.
extern "C" int flat_c_full_name(const char* name, char* out, std::size_t cap);

namespace {
const loadertest::FlatApi& api() {
    // Built once, on the first call; the fields of FlatApi are filled by position, so this list
    // must keep their declaration order.
    static const loadertest::FlatApi a{
        ozrDynamicLibraryCreate,         ozrDynamicLibraryCreateLoad,
        ozrDynamicLibraryCreateLoadErrMsg, ozrDynamicLibraryDelete,
        ozrDynamicLibraryLoad,           ozrDynamicLibraryUnload,
        ozrDynamicLibraryIsLoaded,       ozrDynamicLibraryGetSearchPath,
        ozrDynamicLibrarySetSearchPath,  ozrDynamicLibraryGetProcAddr,
        ozrDynamicLibraryGetFullLibraryName, ozrDynamicLibraryprintError,
        ozrDynamicLibraryFreeFullLibraryName};
    return a;
}
}  // namespace

// Expands into the eight-rule parameterized test and the six scenario tests, all run against the
// functions linked into this program.
LOADER_FLAT_TESTS(LoaderFlat, api())

TEST(LoaderFlat, CallerInC) {
    loadertest::Scene s;
    loadertest::place(loadertest::fixturePlain(), s.root() / "cwd", loadertest::shortFile("kfix"));
    char out[256];
    ASSERT_EQ(flat_c_full_name("kfix", out, sizeof out), 1);
    EXPECT_EQ(std::string(out),
              (loadertest::kWindows ? ".\\\\" : ".//") + loadertest::shortFile("kfix"));
    EXPECT_EQ(flat_c_full_name("nosuch", out, sizeof out), 0);
    EXPECT_STREQ(out, "");
}
