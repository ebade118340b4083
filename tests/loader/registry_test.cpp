// The registry ozrLoader on the fixture libraries.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "loader_test_util.h"
#include "ozrLoader.h"

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

using namespace loadertest;

// Two different fixtures are copied under the same file name libx into folders a and b. The
// registry is expected to return a's record for b without opening b, and to report a use count of
// 2 after the two loads.
TEST(LoaderRegistry, SameFileNameSharesOneRecord) {
    Scene s;
    const std::string a = place(fixtureStem(), s.root() / "a", "libx" + std::string(kExt));
    // The second file would run other hooks if it were ever opened.
    const std::string b = place(fixtureUnder(), s.root() / "b", "libx" + std::string(kExt));
    char* error = nullptr;
    ozrLoader* ra = ozrLoader::load(a.c_str(), error);
    ASSERT_NE(ra, nullptr);
    ozrLoader* rb = ozrLoader::load(b.c_str(), error);
    EXPECT_EQ(ra, rb);
    EXPECT_EQ(ozrLoader::IsLoaded(b.c_str()), 2);
    // A path that does not exist but ends in the same file name still reports 2. So the look-up
    // goes by the file name alone and never tests the disk.
    EXPECT_EQ(ozrLoader::IsLoaded(("/elsewhere/libx" + std::string(kExt)).c_str()), 2);
    EXPECT_EQ(s.trace(), "");  // stem "x": kfix_initialize is not its hook
    // Each unload lowers the count by one, from 2 to 1 and then to 0 when the record goes. The
    // empty trace shows that no end hook of either file ran.
    ozrLoader::unload(a.c_str());
    EXPECT_EQ(ozrLoader::IsLoaded(a.c_str()), 1);
    ozrLoader::unload(a.c_str());
    EXPECT_EQ(ozrLoader::IsLoaded(a.c_str()), 0);
    EXPECT_EQ(s.trace(), "");
}

TEST(LoaderRegistry, StemHooksRunOnceEach) {
    Scene s;
    const std::string p = place(fixtureStem(), s.root(), "libkfix" + std::string(kExt));
    char* error = nullptr;
    ozrLoader* r = ozrLoader::load(p.c_str(), error);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->BaseName(), "kfix");
    EXPECT_EQ(s.trace(), "S");
    // One load followed by getLoaded gives a count of 2, which is why two unloads are needed below
    // before the end hook runs.
    EXPECT_EQ(ozrLoader::getLoaded(p.c_str()), r);
    EXPECT_EQ(ozrLoader::IsLoaded(p.c_str()), 2);
    // The count is still above zero after this call, so the trace keeps only the start hook's "S".
    // The second unload adds "E".
    ozrLoader::unload(p.c_str());
    EXPECT_EQ(s.trace(), "S");
    ozrLoader::unload(p.c_str());
    EXPECT_EQ(s.trace(), "SE");
}

TEST(LoaderRegistry, UnderscoreHooksWinOverStemHooks) {
    Scene s;
    const std::string p = place(fixtureUnder(), s.root(), "libkfix" + std::string(kExt));
    char* error = nullptr;
    ASSERT_NE(ozrLoader::load(p.c_str(), error), nullptr);
    // Only "I" on load and "T" on unload appear, never "S" or "E". So when the underscore hooks
    // are found, the stem hooks are not run.
    EXPECT_EQ(s.trace(), "I");
    ozrLoader::unload(p.c_str());
    EXPECT_EQ(s.trace(), "IT");
}

TEST(LoaderRegistry, NoHooksAndTheErrorTextAfterwards) {
    Scene s;
    const std::string p = place(fixturePlain(), s.root(), "libkfix" + std::string(kExt));
    char* error = nullptr;
    ozrLoader* r = ozrLoader::load(p.c_str(), error);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(s.trace(), "");
    // A successful load leaves behind the text of the last failed hook look-up rather than
    // clearing the buffer.
    ASSERT_NE(ozrLoader::errorText(), nullptr);
    const std::string text = ozrLoader::errorText();
    if (kWindows)  // the last system error: the failed look-up (127)
        EXPECT_NE(text.find("Windows reported a System Error Code 127 (0x7F)."), std::string::npos)
            << text;
    else  // the platform loader's message for the last hook name tried
        EXPECT_NE(text.find("kfix_initialize"), std::string::npos) << text;
    // Symbols other than hooks stay reachable through the record, and a name the library lacks
    // yields a null pointer.
    auto value = reinterpret_cast<int (*)()>(r->GetProcAddr("kfix_value"));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value(), 3);
    EXPECT_EQ(r->GetProcAddr("nothing_here"), nullptr);
    ozrLoader::unload(p.c_str());
    // The last record is gone: map and buffer with it.
    EXPECT_EQ(ozrLoader::errorText(), nullptr);
    // IsLoaded on an empty registry gives 0 and leaves an empty buffer behind, so errorText is ""
    // from then on instead of null.
    EXPECT_EQ(ozrLoader::IsLoaded(p.c_str()), 0);
    EXPECT_NE(ozrLoader::errorText(), nullptr);  // checkPointer made them anew
    EXPECT_STREQ(ozrLoader::errorText(), "");
}

TEST(LoaderRegistry, IsLoadedCounts) {
    Scene s;
    // Null and empty names give -1, which is kept apart from 0, the answer for a valid name with
    // no record.
    EXPECT_EQ(ozrLoader::IsLoaded(nullptr), -1);
    EXPECT_EQ(ozrLoader::IsLoaded(""), -1);
    EXPECT_EQ(ozrLoader::IsLoaded("libnothing.so"), 0);
    ozrLoader::unload("libnothing.so");  // not registered: nothing happens
}

// There is no Scene here because the name is rejected before any search, so the environment plays
// no part. An empty name gets the same message as a null one.
TEST(LoaderRegistry, NullNameIsBadLogic) {
    char* error = nullptr;
    EXPECT_EQ(ozrLoader::load(nullptr, error), nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(error, "Bad logic in ozrLoader::load; entered with a NULL library name");
    // Resetting error to null lets the second check show that the call sets error itself.
    error = nullptr;
    EXPECT_EQ(ozrLoader::load("", error), nullptr);
    EXPECT_STREQ(error, "Bad logic in ozrLoader::load; entered with a NULL library name");
}

TEST(LoaderRegistry, PlatformRefusesTheFile) {
    Scene s;
    const fs::path bad = s.root() / ("libbad" + std::string(kExt));
    testmaster::writeFile(bad, "not a library\n");
    char* error = nullptr;
    EXPECT_EQ(ozrLoader::load(native(bad).c_str(), error), nullptr);
    ASSERT_NE(error, nullptr);
    // The error pointer and errorText are the same buffer, not a copy.
    EXPECT_EQ(error, ozrLoader::errorText());
    EXPECT_GT(std::strlen(error), 0u);
    if (kWindows) {
        EXPECT_NE(std::string(error).find("Windows reported a System Error Code"),
                  std::string::npos) << error;
    } else {
        EXPECT_NE(std::string(error).find("libbad.so"), std::string::npos) << error;
    }
    // A file the platform refuses leaves no record behind.
    EXPECT_EQ(ozrLoader::IsLoaded(native(bad).c_str()), 0);
}

TEST(LoaderRegistry, ExceptionInsideLoadIsPrinted) {
#if defined(_WIN32)
    GTEST_SKIP() << "each DLL carries its own static C++ runtime: an exception cannot cross from a hook";
#endif
    Scene s;
    const std::string p = place(fixtureThrow(), s.root(), "libkthrow" + std::string(kExt));
    // Standard output is captured because load prints the caught exception's message there.
    testmaster::CaptureFd out(1);
    char* error = nullptr;
    EXPECT_EQ(ozrLoader::load(p.c_str(), error), nullptr);
    // The thrown text "boom" is printed after a fixed lead-in with a newline, and load returns
    // null instead of passing the exception on.
    EXPECT_EQ(out.finish(), "Exception message is: boom\n");
    EXPECT_EQ(ozrLoader::IsLoaded(p.c_str()), 0);
}

TEST(LoaderRegistry, PrintErrorWritesTheBufferUnchanged) {
    {
        testmaster::CaptureFd err(2);
        ozrLoader::printErrorText();  // no buffer yet: nothing
        EXPECT_EQ(err.finish(), "");
    }
    // printErrorText writes to standard error exactly what was set: inner newlines stay and none
    // is added at the end.
    ozrLoader::setErrorText("line one\nno newline at the end");
    testmaster::CaptureFd err(2);
    ozrLoader::printErrorText();
    EXPECT_EQ(err.finish(), "line one\nno newline at the end");
}

TEST(LoaderRegistry, ErrorTextIsCutTo1024) {
    const std::string long_text(3000, 'e');
    ozrLoader::setErrorText(long_text.c_str());
    // 3000 characters go in and 1024 are kept.
    EXPECT_EQ(std::strlen(ozrLoader::errorText()), 1024u);
}

#if !defined(_WIN32)
TEST(LoaderRegistry, GlobalVisibilityForExactlyOneOpen) {
    Scene s;
    const std::string a = place(fixtureStem(), s.root(), "libkfix.so");
    const std::string b = place(fixturePlain(), s.root(), "libother.so");
    // setGlobal(true) makes the symbols of the next library actually opened visible to later
    // look-ups through RTLD_DEFAULT.
    ozrLoader::setGlobal(true);
    char* error = nullptr;
    ASSERT_NE(ozrLoader::load(a.c_str(), error), nullptr);
    // Opening a file consumes the flag, which is false right afterwards, so only that one open was
    // global.
    EXPECT_FALSE(ozrLoader::global());
    EXPECT_NE(dlsym(RTLD_DEFAULT, "kfix_initialize"), nullptr);
    // A registry hit leaves the flag set for the next open.
    ozrLoader::setGlobal(true);
    ASSERT_NE(ozrLoader::load(a.c_str(), error), nullptr);
    // A registry hit leaves the flag set, so it is cleared by hand here and libother opens without
    // global visibility.
    EXPECT_TRUE(ozrLoader::global());
    ozrLoader::setGlobal(false);
    ASSERT_NE(ozrLoader::load(b.c_str(), error), nullptr);
    // a was loaded twice, so it needs two unloads before its record goes.
    ozrLoader::unload(a.c_str());
    ozrLoader::unload(a.c_str());
    ozrLoader::unload(b.c_str());
}
#endif
