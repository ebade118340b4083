// The handle ozrDynamicLibrary: references, names, error texts and the search log.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "loader_test_util.h"
#include "ozrDynamicLibrary.h"
#include "ozrLoader.h"

using namespace loadertest;

namespace {
// kfix carries the start/end hooks (fixtureStem) in most tests below; other is always the plain
// fixture, so loading or releasing it adds nothing to the trace.
std::string kfixFile() { return shortFile("kfix"); }
std::string otherFile() { return shortFile("other"); }
// The log is a text stream: on Windows its line ends are CR LF.
std::string readLog(const fs::path& p) {
    // Every '\r' is dropped so the expected log texts can be written with "\n" alone on every
    // platform.
    std::string t = testmaster::readFile(p);
    std::string out;
    for (char c : t)
        if (c != '\r') out += c;
    return out;
}
int countOf(const char* short_name) {
    // A fresh handle holds nothing, so IsLoaded(name) reports how many references the registered
    // library of that name has; it gives 0 for a file that exists but is not registered.
    ozrDynamicLibrary probe;
    return probe.IsLoaded(short_name);
}
}  // namespace

TEST(LoaderHandle, CopyHoldsTheSameLibrary) {
    Scene s;
    place(fixtureStem(), s.root() / "cwd", kfixFile());
    auto* first = new ozrDynamicLibrary("kfix");
    ASSERT_EQ(first->IsLoaded(), 1);
    // Copying adds a reference to the same record: two here, and deleting the first leaves one,
    // with no end hook until the copy unloads.
    ozrDynamicLibrary copy(*first);
    EXPECT_EQ(copy.IsLoaded(), 1);
    EXPECT_EQ(countOf("kfix"), 2);
    delete first;
    EXPECT_EQ(copy.IsLoaded(), 1);
    EXPECT_EQ(countOf("kfix"), 1);
    EXPECT_EQ(s.trace(), "S");
    copy.Unload();
    EXPECT_EQ(s.trace(), "SE");
}

TEST(LoaderHandle, AssignmentKeepsCountsExact) {
    Scene s;
    place(fixtureStem(), s.root() / "cwd", kfixFile());
    place(fixturePlain(), s.root() / "cwd", otherFile());
    ozrDynamicLibrary a("kfix");
    ozrDynamicLibrary b("other");
    ASSERT_EQ(a.IsLoaded(), 1);
    ASSERT_EQ(b.IsLoaded(), 1);
    // kfix loses its only reference, so its end hook runs ("SE"), and other goes from 1 reference
    // to 2.
    a = b;  // a gives up kfix, takes other
    EXPECT_EQ(countOf("kfix"), 0);
    EXPECT_EQ(countOf("other"), 2);
    EXPECT_EQ(s.trace(), "SE");
    a = a;  // self-assignment changes nothing
    EXPECT_EQ(countOf("other"), 2);
    a = b;  // both already hold the same record
    EXPECT_EQ(countOf("other"), 2);
    ozrDynamicLibrary empty;
    // Assigning an empty handle releases a's reference to other (2 to 1) and leaves a holding
    // nothing.
    a = empty;
    EXPECT_EQ(a.IsLoaded(), 0);
    EXPECT_EQ(countOf("other"), 1);
    b = b;
    EXPECT_EQ(countOf("other"), 1);
    b.Unload();
    EXPECT_EQ(countOf("other"), 0);
}

using Bump = int (*)();
Bump bumpOf(const ozrDynamicLibrary& h) {
    // The symbol is converted through void* to an int() pointer; each call of kfix_bump returns
    // the next value of one counter inside the library.
    return reinterpret_cast<Bump>(reinterpret_cast<void*>(h.GetProcAddr("kfix_bump")));
}

TEST(LoaderHandle, LoadOfTheNameHeldKeepsTheLibraryOpen) {
    Scene s;
    const fs::path log = s.root() / "search.log";
    // Naming a file in this variable makes the loader append its search log there; the log checked
    // at the end also shows an "Unloading" line for the reload, while the trace keeps only "S".
    testmaster::setEnv("KOVRA_I_CAN_NOT_LOAD_MY_LIBRARY", native(log).c_str());
    place(fixtureStem(), s.root() / "cwd", kfixFile());
    const std::string full = kWindows ? ".\\\\" + kfixFile() : ".//" + kfixFile();
    ozrDynamicLibrary h("kfix");
    ASSERT_EQ(h.IsLoaded(), 1);
    const Bump before = bumpOf(h);
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(before(), 1);
    ASSERT_EQ(h.Load("kfix"), 1);
    EXPECT_EQ(s.trace(), "S");  // no end hook, no second start hook
    EXPECT_EQ(countOf("kfix"), 1);
    // The same library, its state kept; the pointer from before still valid.
    const Bump after = bumpOf(h);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after(), 2);
    // 1, 2, then 3 through the old pointer: one counter, so the library was neither closed nor
    // opened a second time.
    EXPECT_EQ(before(), 3);
    h.Unload();
    EXPECT_EQ(s.trace(), "SE");
    EXPECT_EQ(readLog(log),
              "Loading: kfix\n   Full Name: " + full + "\n   Load OK\n"
              "Looking for function: kfix_bump Found\n"
              "Loading: kfix\n   Full Name: " + full + "\n   Already loaded\n"
              "Unloading: " + full + "\n"
              "Looking for function: kfix_bump Found\n"
              "Unloading: " + full + "\n");
}

TEST(LoaderHandle, LoadOnALoadedHandleReplacesItsLibrary) {
    Scene s;
    place(fixtureStem(), s.root() / "cwd", kfixFile());
    place(fixturePlain(), s.root() / "cwd", otherFile());
    ozrDynamicLibrary h("kfix");
    ASSERT_EQ(h.IsLoaded(), 1);
    // A failed search: no success reported, the old reference not leaked.
    EXPECT_EQ(h.Load("nosuch"), 0);
    EXPECT_EQ(h.IsLoaded(), 0);
    EXPECT_EQ(countOf("kfix"), 0);
    EXPECT_EQ(s.trace(), "SE");
    // A second library replaces the first.
    ASSERT_EQ(h.Load("kfix"), 1);
    ASSERT_EQ(h.Load("other"), 1);
    EXPECT_EQ(countOf("kfix"), 0);
    EXPECT_EQ(countOf("other"), 1);
    // Loading kfix again adds "S"; loading other over it releases kfix, adding "E".
    EXPECT_EQ(s.trace(), "SESE");
    // The same library again: still exactly one reference.
    ASSERT_EQ(h.Load("other"), 1);
    EXPECT_EQ(countOf("other"), 1);
    // A failed search after the last library: its text outlives the registry's buffer.
    EXPECT_EQ(h.Load("nosuch"), 0);
    EXPECT_EQ(countOf("other"), 0);
    // other was the last library, yet the handle still gives the failure text.
    ASSERT_NE(h.getError(), nullptr);
    EXPECT_EQ(std::string(h.getError()).rfind("The user library \"nosuch\" could not be located.", 0),
              0u)
        << h.getError();
}

TEST(LoaderHandle, NameIsAnOwnedCopy) {
    Scene s;
    place(fixtureStem(), s.root() / "cwd", kfixFile());
    place(fixturePlain(), s.root() / "cwd", otherFile());
    ozrDynamicLibrary h;
    char name[16];
    std::strcpy(name, "kfix");
    // The name is stored in the handle even though nothing is registered; overwriting the caller's
    // buffer afterwards does not change what getFullLibraryName(nullptr) resolves.
    EXPECT_EQ(h.IsLoaded(name), 0);  // resolves, not registered
    std::strcpy(name, "zzzz");       // the caller's text changes
    char* full = h.getFullLibraryName(nullptr);  // the stored name
    ASSERT_NE(full, nullptr);
    EXPECT_NE(std::string(full).find(kfixFile()), std::string::npos) << full;
    // The returned full name is released with delete[] here.
    delete[] full;
    // A name given to getFullLibraryName is the one resolved.
    full = h.getFullLibraryName("other");
    ASSERT_NE(full, nullptr);
    EXPECT_NE(std::string(full).find(otherFile()), std::string::npos) << full;
    delete[] full;
    EXPECT_EQ(h.getFullLibraryName("nosuch"), nullptr);
    // An empty name resolves to nothing, just like a missing one.
    EXPECT_EQ(h.getFullLibraryName(""), nullptr);
}

TEST(LoaderHandle, ErrorTextStaysValidMemory) {
    Scene s;
    place(fixturePlain(), s.root() / "cwd", otherFile());
    ozrDynamicLibrary h;
    EXPECT_EQ(h.getError(), nullptr);  // before any load in the process
    char* error = nullptr;
    // The error out-parameter receives the same text that getError returns afterwards.
    EXPECT_EQ(h.Load("nosuch", error), 0);
    ASSERT_NE(error, nullptr);
    const std::string text = error;
    EXPECT_EQ(text.rfind("The user library \"nosuch\" could not be located.", 0), 0u);
    EXPECT_STREQ(h.getError(), text.c_str());
    {
        ozrDynamicLibrary other("other");
        ASSERT_EQ(other.IsLoaded(), 1);
    }  // the last library goes: the registry's buffer goes away
    // Once the only registered library is released, getError gives nullptr.
    EXPECT_EQ(h.getError(), nullptr);
    // The text handed out before is still readable memory (ASan checks it).
    EXPECT_LE(std::strlen(error), 1024u);
}

TEST(LoaderHandle, LoadedHandleGivesTheDynamicLoadersOwnText) {
    Scene s;
    place(fixturePlain(), s.root() / "cwd", kfixFile());
    ozrDynamicLibrary h("kfix");
    ASSERT_EQ(h.IsLoaded(), 1);
    ozrDynamicLibrary missing("nosuch");  // the registry's text: a failed search
    ASSERT_EQ(missing.IsLoaded(), 0);
    ASSERT_NE(ozrLoader::errorText(), nullptr);
    const std::string registry = ozrLoader::errorText();
    ASSERT_EQ(registry.rfind("The user library \"nosuch\" could not be located.", 0), 0u);

    // After a failed symbol look-up, a loaded handle's getError gives the platform loader's
    // message instead of the registry's search text.
    EXPECT_EQ(h.GetProcAddr("no_such_symbol"), nullptr);
    const char* own = h.getError();
    ASSERT_NE(own, nullptr);
    const std::string text = own;
    EXPECT_NE(text, registry);
    if (kWindows) {
        // The last system error, the failed look-up, with the library's path.
        EXPECT_NE(text.find("./" + kfixFile()), std::string::npos) << text;
        const std::string tail = "Windows reported a System Error Code 127 (0x7F).";
        ASSERT_GE(text.size(), tail.size()) << text;
        EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
    } else {
        // dlerror's message, consumed by reading it.
        EXPECT_NE(text.find("no_such_symbol"), std::string::npos) << text;
        // Reading dlerror's message clears it, so a second call finds nothing.
        EXPECT_EQ(h.getError(), nullptr);
        // An empty handle still gives the registry's text.
        ASSERT_NE(missing.getError(), nullptr);
        EXPECT_EQ(std::string(missing.getError()), registry);
    }
}

TEST(LoaderHandle, AbsentAndEmptyNames) {
    Scene s;
    // A null name and an empty name give this same text, with no names in the searched list.
    const char* expected =
        "The user library \"\" could not be located. These name(s) were searched for: .";
    ozrDynamicLibrary h;
    EXPECT_EQ(h.Load(nullptr), 0);
    EXPECT_STREQ(h.getError(), expected);
    EXPECT_EQ(h.Load(""), 0);
    EXPECT_STREQ(h.getError(), expected);
    EXPECT_EQ(h.IsLoaded(nullptr), 0);
    EXPECT_EQ(h.IsLoaded(""), 0);
}

TEST(LoaderHandle, GlobalFlagClearedAfterLoad) {
    Scene s;
    place(fixtureStem(), s.root() / "cwd", kfixFile());
    ozrDynamicLibrary a("kfix");
    char* error = nullptr;
    ozrDynamicLibrary b;
    // The third argument asks for a global load; the flag reads false afterwards both for this
    // registry hit and for the failed load below.
    ASSERT_EQ(b.Load("kfix", error, true), 1);  // a registry hit: the flag unused
    EXPECT_FALSE(ozrLoader::global());
    ozrDynamicLibrary c("nosuch", error, true);
    EXPECT_FALSE(ozrLoader::global());
    ASSERT_NE(error, nullptr);
}

TEST(LoaderHandle, IsLoadedByNameCountsHandles) {
    Scene s;
    place(fixtureStem(), s.root() / "cwd", kfixFile());
    place(fixturePlain(), s.root() / "cwd", otherFile());
    ozrDynamicLibrary a("kfix"), b("kfix"), c("kfix");
    EXPECT_EQ(countOf("kfix"), 3);
    // Present on disk but never loaded: 0, the same as a name that does not exist.
    EXPECT_EQ(countOf("other"), 0);  // exists, not registered
    EXPECT_EQ(countOf("nosuch"), 0);
}

TEST(LoaderHandle, UnloadByNameReleasesTheHandlesOwnReference) {
    Scene s;
    place(fixtureStem(), s.root() / "cwd", kfixFile());
    ozrDynamicLibrary a("kfix");
    ozrDynamicLibrary b("kfix");
    // Only a's own reference is released; b keeps the library, so the count is 1 and a second
    // Unload on a changes nothing.
    a.Unload("kfix");
    EXPECT_EQ(a.IsLoaded(), 0);
    EXPECT_EQ(countOf("kfix"), 1);
    a.Unload();  // nothing more to give up
    EXPECT_EQ(countOf("kfix"), 1);
    // An empty handle gives up a reference that its caller owns (taken here
    // from the registry directly).
    char* full = b.getFullLibraryName("kfix");
    ASSERT_NE(full, nullptr);
    // getLoaded takes a reference held by no handle, which raises the count to 2; the empty
    // handle's Unload("kfix") below gives that one back.
    ASSERT_NE(ozrLoader::getLoaded(full), nullptr);
    delete[] full;
    EXPECT_EQ(countOf("kfix"), 2);
    ozrDynamicLibrary empty;
    empty.Unload("kfix");
    EXPECT_EQ(empty.IsLoaded(), 0);
    EXPECT_EQ(countOf("kfix"), 1);
    empty.Unload("nosuch");
    EXPECT_EQ(countOf("kfix"), 1);
    // The end hook waits for the last reference, which b's Unload releases.
    EXPECT_EQ(s.trace(), "S");
    b.Unload();
    EXPECT_EQ(s.trace(), "SE");
}

TEST(LoaderHandle, EmptyHandleLooksUpNothing) {
    ozrDynamicLibrary h;
    EXPECT_EQ(h.GetProcAddr("kfix_value"), nullptr);
    // A null symbol name on an empty handle also gives nullptr.
    EXPECT_EQ(h.GetProcAddr(nullptr), nullptr);
    EXPECT_EQ(h.IsLoaded(), 0);
}

TEST(LoaderHandle, UserSearchPathGoesWithTheLastHandle) {
    ozrDynamicLibrary::setSearchPath("/a", false);
    // With no handle alive the path is kept; after h1 and its copy h2 are both destroyed it reads
    // nullptr again.
    EXPECT_STREQ(ozrDynamicLibrary::getSearchPath(), "/a");  // no handle yet: it stays
    {
        ozrDynamicLibrary h1;
        ozrDynamicLibrary h2(h1);
        ozrDynamicLibrary::setSearchPath("/b", true);
        // Appending joins the old and new entries with the platform list separator.
        EXPECT_EQ(std::string(ozrDynamicLibrary::getSearchPath()), std::string("/a") + kSep + "/b");
    }
    EXPECT_EQ(ozrDynamicLibrary::getSearchPath(), nullptr);
}

TEST(LoaderHandle, ReplacePathFreeFunction) {
    // The matched entry becomes empty while both separators stay, which leaves an empty field
    // between /x and /y.
    EXPECT_EQ(ReplacePath("/x:/old:/y", "/old", ""), "/x::/y");
}

// ---- the search log: one process per scenario (ctest) ---------------------------

TEST(LoaderLog, LinesOfLoadLookUpUnload) {
    Scene s;
    const fs::path log = s.root() / "search.log";
    // The existing line survives, so the log is appended to, not rewritten.
    testmaster::writeFile(log, "earlier\n");
    testmaster::setEnv("KOVRA_I_CAN_NOT_LOAD_MY_LIBRARY", native(log).c_str());
    place(fixtureStem(), s.root() / "cwd", kfixFile());
    const std::string full = kWindows ? ".\\\\" + kfixFile() : ".//" + kfixFile();
    std::string missing;
    {
        ozrDynamicLibrary a("kfix");
        ozrDynamicLibrary b("kfix");
        a.GetProcAddr("kfix_value");
        a.GetProcAddr("nothing");
        ozrDynamicLibrary c("nosuch");
        missing = c.getError();
        // Its load failed, so this Unload writes no line; the two "Unloading" lines come from b
        // and then a at scope exit.
        c.Unload();
    }
    ozrDynamicLibrary empty;
    // A handle holding nothing still logs its look-up, as "Not Found".
    empty.GetProcAddr("x");
    const std::string expected = "earlier\n"
        "Loading: kfix\n"
        "   Full Name: " + full + "\n"
        "   Load OK\n"
        "Loading: kfix\n"
        "   Full Name: " + full + "\n"
        "   Already loaded\n"
        "Looking for function: kfix_value Found\n"
        "Looking for function: nothing Not Found\n"
        "Loading: nosuch\n"
        "   Full Name: nosuch\n"
        "   ERROR: " + missing + "\n"
        // destruction order: c, b, a
        "Unloading: " + full + "\n"
        "Unloading: " + full + "\n"
        "Looking for function: x Not Found\n";
    EXPECT_EQ(readLog(log), expected);
}

TEST(LoaderLog, NotLoadedLines) {
    Scene s;
    const fs::path log = s.root() / "search.log";
    testmaster::setEnv("KOVRA_I_CAN_NOT_LOAD_MY_LIBRARY", native(log).c_str());
    // The file is found by the search but cannot be opened as a library, which the log reports as
    // "Not Loaded" followed by a non-empty error line.
    testmaster::writeFile(s.root() / "cwd" / shortFile("bad"), "not a library\n");
    ozrDynamicLibrary h("bad");
    EXPECT_EQ(h.IsLoaded(), 0);
    const std::string full = kWindows ? ".\\\\" + shortFile("bad") : ".//" + shortFile("bad");
    const std::string text = readLog(log);
    const std::string head = "Loading: bad\n   Full Name: " + full + "\n   Not Loaded\n   ERROR: ";
    EXPECT_EQ(text.rfind(head, 0), 0u) << text;
    EXPECT_GT(text.size(), head.size() + 1);
}

TEST(LoaderLog, UnopenableLogIsIgnored) {
    Scene s;
    testmaster::setEnv("KOVRA_I_CAN_NOT_LOAD_MY_LIBRARY",
                       native(s.root() / "no" / "such" / "dir" / "x.log").c_str());
    // The log file's folder does not exist, so nothing can be written; loading and look-up must
    // still behave as without a log.
    ozrDynamicLibrary h("nosuch");
    EXPECT_EQ(h.IsLoaded(), 0);
    h.GetProcAddr("x");
}
