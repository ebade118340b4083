// Scenarios of the flat functions, run once against the loader
// linked into the test program and once against the functions exported by the
// built trusk. Each scenario is one test, so one process under ctest.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "loader_test_util.h"
#include "ozr_flat.h"

namespace loadertest {

struct FlatApi {
    decltype(&ozrDynamicLibraryCreate) create;
    decltype(&ozrDynamicLibraryCreateLoad) createLoad;
    decltype(&ozrDynamicLibraryCreateLoadErrMsg) createLoadErrMsg;
    decltype(&ozrDynamicLibraryDelete) destroy;
    decltype(&ozrDynamicLibraryLoad) load;
    decltype(&ozrDynamicLibraryUnload) unload;
    decltype(&ozrDynamicLibraryIsLoaded) isLoaded;
    decltype(&ozrDynamicLibraryGetSearchPath) getSearchPath;
    decltype(&ozrDynamicLibrarySetSearchPath) setSearchPath;
    decltype(&ozrDynamicLibraryGetProcAddr) getProcAddr;
    decltype(&ozrDynamicLibraryGetFullLibraryName) getFullLibraryName;
    decltype(&ozrDynamicLibraryprintError) printError;
    decltype(&ozrDynamicLibraryFreeFullLibraryName) freeFullLibraryName;
};

// The search rules a short name can be found by.
enum class Rule {
    PluginDir,             // OZR_USER_PLUGIN_DIR alone
    PluginDirLibraryPath,  // OZR_USER_PLUGIN_DIR joined with the library path list
    LibraryPath,           // LD_LIBRARY_PATH / PATH
    OldPathMovedLast,      // the joined list with OZR_OLD_PATH moved to its end
    UserSearchPath,        // ozrDynamicLibrarySetSearchPath
    UserSearchPathLibraryPath,
    PlatformDir,           // topdir + OZR_CPU (Windows: short_topdir \ OZR_CPU)
    CurrentDir,            // "./" (".\\")
};

inline const char* ruleName(Rule r) {
    switch (r) {
        case Rule::PluginDir: return "PluginDir";
        case Rule::PluginDirLibraryPath: return "PluginDirLibraryPath";
        case Rule::LibraryPath: return "LibraryPath";
        case Rule::OldPathMovedLast: return "OldPathMovedLast";
        case Rule::UserSearchPath: return "UserSearchPath";
        case Rule::UserSearchPathLibraryPath: return "UserSearchPathLibraryPath";
        case Rule::PlatformDir: return "PlatformDir";
        case Rule::CurrentDir: return "CurrentDir";
    }
    return "?";
}

// Test names under ctest carry the printed parameter: print the rule's name.
inline void PrintTo(Rule r, std::ostream* os) { *os << ruleName(r); }

// Sets up the folders and variables of one rule, with the stem-hook fixture
// placed where only that rule reaches it; returns the full name expected.
inline std::string arrangeRule(const FlatApi& api, const Scene& s, Rule r) {
    const fs::path root = s.root();
    const std::string file = shortFile("kfix");
    const std::string empty = native(root / "empty");
    auto set = [](const char* n, const std::string& v) { testmaster::setEnv(n, v.c_str()); };
    switch (r) {
        case Rule::PluginDir:
            place(fixtureStem(), root / "plugin", file);
            set("OZR_USER_PLUGIN_DIR", empty + kSep + native(root / "plugin"));
            if (!kWindows) testmaster::setEnv(kLibPathVar, nullptr);
            return native(root / "plugin") + (kWindows ? "\\" : "/") + file;
        case Rule::PluginDirLibraryPath:
            place(fixtureStem(), root / "libs", file);
            set("OZR_USER_PLUGIN_DIR", empty);
            set(kLibPathVar, native(root / "libs"));
            return native(root / "libs") + (kWindows ? "\\" : "/") + file;
        case Rule::LibraryPath:
            place(fixtureStem(), root / "libs", file);
            set(kLibPathVar, empty + kSep + kSep + native(root / "libs"));
            return native(root / "libs") + (kWindows ? "\\" : "/") + file;
        case Rule::OldPathMovedLast:
            // Both folders hold the library; the old path comes after the plug-in list.
            place(fixtureStem(), root / "old", file);
            place(fixtureStem(), root / "plugin", file);
            set("OZR_USER_PLUGIN_DIR", native(root / "plugin"));
            set(kLibPathVar, empty + kSep + native(root / "old"));
            set("OZR_OLD_PATH", native(root / "old"));
            return native(root / "plugin") + (kWindows ? "\\" : "/") + file;
        case Rule::UserSearchPath:
            place(fixtureStem(), root / "user", file);
            api.setSearchPath(empty.c_str(), 0);
            api.setSearchPath(native(root / "user").c_str(), 1);
            return native(root / "user") + (kWindows ? "\\" : "/") + file;
        case Rule::UserSearchPathLibraryPath:
            place(fixtureStem(), root / "libs", file);
            api.setSearchPath(empty.c_str(), 0);
            set(kLibPathVar, native(root / "libs"));
            return native(root / "libs") + (kWindows ? "\\" : "/") + file;
        case Rule::PlatformDir:
            place(fixtureStem(), root / "inst" / kCpu, file);
            if (kWindows) {
                set(kTopdirVar, native(root / "inst"));
                set("OZR_CPU", kCpu);
                return native(root / "inst") + "\\" + kCpu + "\\" + file;
            }
            set(kTopdirVar, native(root / "inst") + "/");
            set("OZR_CPU", kCpu);
            return native(root / "inst") + "/" + kCpu + "/" + file;
        case Rule::CurrentDir:
            place(fixtureStem(), root / "cwd", file);
            return kWindows ? ".\\\\" + file : ".//" + file;
    }
    return "";
}

// Loads "kfix" by its short name along one rule, calls a function in it and
// unloads it: the start hook once, the end hook once.
inline void loadAlongRule(const FlatApi& api, Rule r) {
    Scene s;
    const std::string expected = arrangeRule(api, s, r);

    ozrDynamicLibrary* probe = api.create();
    char* full = api.getFullLibraryName(probe, "kfix");
    ASSERT_NE(full, nullptr) << ruleName(r);
    EXPECT_EQ(std::string(full), expected);
    api.freeFullLibraryName(full);

    // Created before the probe goes: the last handle's end clears the user search path.
    ozrDynamicLibrary* h = api.createLoad("kfix");
    api.destroy(probe);
    ASSERT_EQ(api.isLoaded(h), 1) << ruleName(r);
    EXPECT_EQ(s.trace(), "S");
    auto value = reinterpret_cast<int (*)()>(reinterpret_cast<void*>(api.getProcAddr(h, "kfix_value")));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value(), 1);
    EXPECT_EQ(api.getProcAddr(h, "no_such_function"), nullptr);
    api.unload(h);
    EXPECT_EQ(api.isLoaded(h), 0);
    EXPECT_EQ(s.trace(), "SE");
    api.destroy(h);
    EXPECT_EQ(s.trace(), "SE");
}

// The full name is released by the library that made it (ASan checks that
// the release matches the allocation); NULL is accepted.
inline void fullNameReleasedByTheLibrary(const FlatApi& api) {
    Scene s;
    place(fixturePlain(), s.root() / "cwd", shortFile("kfix"));
    ozrDynamicLibrary* h = api.create();
    for (int i = 0; i < 3; ++i) {
        char* full = api.getFullLibraryName(h, "kfix");
        ASSERT_NE(full, nullptr);
        EXPECT_EQ(std::string(full), (kWindows ? ".\\\\" : ".//") + shortFile("kfix"));
        api.freeFullLibraryName(full);
    }
    char* none = api.getFullLibraryName(h, "nosuch");
    EXPECT_EQ(none, nullptr);
    api.freeFullLibraryName(none);
    api.freeFullLibraryName(nullptr);
    api.destroy(h);
}

// A failed search gives the exact "could not be located" text, in the
// caller's buffer and through printError on standard error (no newline).
inline void failedSearchText(const FlatApi& api) {
    Scene s;
    std::string expected = std::string("The user library \"nosuch\" could not be located. ") +
                           "These name(s) were searched for: nosuch, libnosuch, nosuch" + kExt +
                           ", libnosuch" + kExt + ". They were not located in the path list";
    if (kWindows)
        expected += std::string(";") + native(s.root() / "empty") + ";.\\";
    else
        expected += ":./";

    char buffer[1025];
    std::memset(buffer, 'x', sizeof buffer);
    ozrDynamicLibrary* h = api.createLoadErrMsg("nosuch", buffer);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(api.isLoaded(h), 0);
    EXPECT_EQ(std::string(buffer), expected);

    testmaster::CaptureFd err(2);
    api.printError(h);
    EXPECT_EQ(err.finish(), expected);
    api.destroy(h);

    ozrDynamicLibrary* h2 = api.createLoad("nosuch");
    EXPECT_EQ(api.isLoaded(h2), 0);
    api.destroy(h2);
}

// Every function that takes a handle accepts NULL and does nothing.
inline void nullHandle(const FlatApi& api) {
    Scene s;
    api.destroy(nullptr);
    EXPECT_EQ(api.load(nullptr, "kfix"), 0);
    api.unload(nullptr);
    EXPECT_EQ(api.isLoaded(nullptr), 0);
    EXPECT_EQ(api.getProcAddr(nullptr, "kfix_value"), nullptr);
    EXPECT_EQ(api.getFullLibraryName(nullptr, "kfix"), nullptr);
    testmaster::CaptureFd err(2);
    api.printError(nullptr);
    EXPECT_EQ(err.finish(), "");
    EXPECT_EQ(s.trace(), "");
}

// Two handles share one opened library; the end hook runs after both let go.
inline void twoHandlesShare(const FlatApi& api) {
    Scene s;
    place(fixtureStem(), s.root() / "cwd", shortFile("kfix"));
    ozrDynamicLibrary* a = api.createLoad("kfix");
    ozrDynamicLibrary* b = api.create();
    ASSERT_EQ(api.load(b, "kfix"), 1);
    EXPECT_EQ(s.trace(), "S");
    api.destroy(a);
    EXPECT_EQ(s.trace(), "S");
    EXPECT_EQ(api.isLoaded(b), 1);
    api.destroy(b);
    EXPECT_EQ(s.trace(), "SE");
}

// Loading the name a handle already holds keeps the library open: no hook
// runs again, its state and the symbol pointers taken before stay valid.
inline void loadTheHeldNameAgain(const FlatApi& api) {
    Scene s;
    place(fixtureStem(), s.root() / "cwd", shortFile("kfix"));
    using Bump = int (*)();
    auto bump = [&api](ozrDynamicLibrary* h) {
        return reinterpret_cast<Bump>(reinterpret_cast<void*>(api.getProcAddr(h, "kfix_bump")));
    };
    ozrDynamicLibrary* h = api.createLoad("kfix");
    ASSERT_EQ(api.isLoaded(h), 1);
    const Bump before = bump(h);
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(before(), 1);
    EXPECT_EQ(api.load(h, "kfix"), 1);
    EXPECT_EQ(s.trace(), "S");
    const Bump after = bump(h);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after(), 2);
    EXPECT_EQ(before(), 3);
    api.destroy(h);
    EXPECT_EQ(s.trace(), "SE");
}

// The user search path: set, appended, cleared.
inline void searchPath(const FlatApi& api) {
    EXPECT_EQ(api.getSearchPath(), nullptr);
    api.setSearchPath("/a", 0);
    api.setSearchPath("/b", 1);
    ASSERT_NE(api.getSearchPath(), nullptr);
    EXPECT_EQ(std::string(api.getSearchPath()), std::string("/a") + kSep + "/b");
    api.setSearchPath("", 1);
    EXPECT_EQ(std::string(api.getSearchPath()), std::string("/a") + kSep + "/b");
    api.setSearchPath(nullptr, 0);
    EXPECT_EQ(api.getSearchPath(), nullptr);
}

#define LOADER_FLAT_TESTS(Suite, apiExpr)                                                 \
    class Suite##Rule : public ::testing::TestWithParam<::loadertest::Rule> {};           \
    TEST_P(Suite##Rule, ShortNameLoadCallUnload) {                                        \
        ::loadertest::loadAlongRule(apiExpr, GetParam());                                 \
    }                                                                                     \
    INSTANTIATE_TEST_SUITE_P(                                                             \
        Each, Suite##Rule,                                                                \
        ::testing::Values(::loadertest::Rule::PluginDir,                                  \
                          ::loadertest::Rule::PluginDirLibraryPath,                       \
                          ::loadertest::Rule::LibraryPath,                                \
                          ::loadertest::Rule::OldPathMovedLast,                           \
                          ::loadertest::Rule::UserSearchPath,                             \
                          ::loadertest::Rule::UserSearchPathLibraryPath,                  \
                          ::loadertest::Rule::PlatformDir, ::loadertest::Rule::CurrentDir), \
        [](const auto& p) { return std::string(::loadertest::ruleName(p.param)); }); \
    TEST(Suite, FailedSearchText) { ::loadertest::failedSearchText(apiExpr); }            \
    TEST(Suite, NullHandle) { ::loadertest::nullHandle(apiExpr); }                        \
    TEST(Suite, TwoHandlesShare) { ::loadertest::twoHandlesShare(apiExpr); }              \
    TEST(Suite, LoadTheHeldNameAgain) { ::loadertest::loadTheHeldNameAgain(apiExpr); }    \
    TEST(Suite, SearchPath) { ::loadertest::searchPath(apiExpr); }                        \
    TEST(Suite, FullNameReleasedByTheLibrary) {                                           \
        ::loadertest::fullNameReleasedByTheLibrary(apiExpr);                              \
    }

}  // namespace loadertest
