// The pure rules of library loading, for the Linux and the Windows rules, on
// a fake machine (an environment table, the paths that exist and what each
// is) that records every candidate path the search tests.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "search_rules.h"

using namespace ozrsearch;

namespace {

// FakeHost stands in for the machine. env reads the vars table, and file_kind answers from paths,
// giving Missing for anything not listed. file_kind also appends every path it is asked about to
// tried, which lets the tests check the exact order of candidates.
class FakeHost : public Host {
public:
    std::map<std::string, std::string> vars;
    std::map<std::string, FileKind> paths;  // every path that exists
    // tried is mutable because file_kind is const yet must record each call.
    mutable std::vector<std::string> tried;

    void addFile(const std::string& path) { paths[path] = FileKind::Regular; }

    const char* env(const char* name) const override {
        auto it = vars.find(name);
        return it == vars.end() ? nullptr : it->second.c_str();
    }
    FileKind file_kind(const std::string& path) const override {
        tried.push_back(path);
        auto it = paths.find(path);
        return it == paths.end() ? FileKind::Missing : it->second;
    }
};

// rulesOf picks the Windows or the Linux rule set from a row's flag.
const Rules& rulesOf(bool windows) { return windows ? kWindowsRules : kLinuxRules; }

}  // namespace

// ---- name completion and the path test ---------------------------------------

struct NameCase {
    const char* name;
    bool windows;
    bool extension;  // has the extension already
    bool prefix;     // gets "lib"
    bool path;       // counts as a path
};

// PrintTo gives each table row a readable test name by turning every character that is not a
// letter or digit into '_'. For example, "./foo" on Linux prints as "linux___foo".
void PrintTo(const NameCase& c, std::ostream* os) {
    *os << (c.windows ? "windows_" : "linux_");
    for (const char* p = c.name; *p; ++p)
        *os << (std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
}

class LoaderRulesName : public ::testing::TestWithParam<NameCase> {};

// Each row checks the three tests on their own, since one name can both get the prefix and have
// the extension, as "foo.so" does.
TEST_P(LoaderRulesName, CompletionAndPathTest) {
    const NameCase& c = GetParam();
    const Rules& r = rulesOf(c.windows);
    EXPECT_EQ(has_extension(c.name, r), c.extension) << c.name;
    EXPECT_EQ(gets_prefix(c.name, r), c.prefix) << c.name;
    EXPECT_EQ(is_path(c.name, r), c.path) << c.name;
}

// On Linux only a lowercase ".so" ending counts as the extension; ".so" alone, "a..so", "foo.so.1"
// and "foo.SO" do not. A "lib" start or a slash stops the prefix. Only "/", "./", "../" and "~"
// starts make a path, so "sub/foo", "." and ".." do not, and backslashes mean nothing. On Windows
// both slashes separate, and drive letters, "\\\\" shares and dotted relative starts are paths.
INSTANTIATE_TEST_SUITE_P(Table, LoaderRulesName, ::testing::Values(
    // Linux
    NameCase{"foo", false, false, true, false},
    NameCase{"libfoo", false, false, false, false},
    NameCase{"foo.so", false, true, true, false},
    NameCase{"foo.so.1", false, false, true, false},
    NameCase{".so", false, false, true, false},
    NameCase{"a..so", false, false, true, false},
    NameCase{"foo.SO", false, false, true, false},
    NameCase{"foo.dll", false, false, true, false},
    NameCase{"sub/foo", false, false, false, false},
    NameCase{"./foo", false, false, false, true},
    NameCase{"../foo", false, false, false, true},
    NameCase{".", false, false, true, false},
    NameCase{"..", false, false, true, false},
    NameCase{"/opt/x/libfoo.so", false, true, false, true},
    NameCase{"~x", false, false, true, true},
    NameCase{"_foo", false, false, true, false},
    NameCase{"9foo", false, false, true, false},
    NameCase{"C:\\x\\foo", false, false, true, false},
    NameCase{"sub\\foo", false, false, true, false},
    // Windows
    NameCase{"foo", true, false, true, false},
    NameCase{"foo.dll", true, true, true, false},
    NameCase{"foo.so", true, false, true, false},
    NameCase{"libfoo", true, false, false, false},
    NameCase{"sub\\foo", true, false, false, false},
    NameCase{"sub/foo", true, false, false, false},
    NameCase{"C:\\x\\foo.dll", true, true, false, true},
    NameCase{"C:/x/foo", true, false, false, true},
    NameCase{"x:\\y", true, false, false, true},
    NameCase{".\\foo", true, false, false, true},
    NameCase{"..\\foo", true, false, false, true},
    NameCase{"./foo", true, false, false, true},
    NameCase{"\\\\server\\share\\foo", true, false, false, true},
    NameCase{"..", true, false, true, false}));

// ---- ReplacePath and list joining --------------------------------------------

TEST(LoaderRules, ReplacePath) {
    // ReplacePath replaces every occurrence, so "/x:/old:/y" loses "/old" but keeps both
    // separators around the now empty item.
    EXPECT_EQ(ReplacePath("/x:/old:/y", "/old", ""), "/x::/y");
    EXPECT_EQ(ReplacePath("aXbXc", "X", "YY"), "aYYbYYc");
    EXPECT_EQ(ReplacePath("aaaa", "a", "aa"), "aaaaaaaa");  // searching on after the replacement
    // Only the occurrence found is removed: in "//ab" the match "/a" begins at index 1, which
    // leaves the first slash and "b".
    EXPECT_EQ(ReplacePath("//ab", "/a", ""), "/b");
    // Searching on from the place of a removal: back-to-back occurrences all go.
    EXPECT_EQ(ReplacePath("/old/old", "/old", ""), "");
    // "/o" is not a match by itself, so only the trailing "/old" goes.
    EXPECT_EQ(ReplacePath("/o/old", "/old", ""), "/o");
    // An empty pattern returns the input untouched instead of looping.
    EXPECT_EQ(ReplacePath("abc", "", "x"), "abc");
    // The C++ literals hold doubled backslashes, and each pair in the text C:\\a\\b.dll becomes
    // one slash.
    EXPECT_EQ(ReplacePath("C:\\\\a\\\\b.dll", "\\\\", "/"), "C:/a/b.dll");
}

struct JoinCase {
    const char* label;
    bool windows;
    // lib_path and old_path accept std::nullopt, which stands for an unset variable.
    Text list, lib_path, old_path;
    std::string expected;
};

void PrintTo(const JoinCase& c, std::ostream* os) { *os << c.label; }

class LoaderRulesJoin : public ::testing::TestWithParam<JoinCase> {};

// Tracing join_lists(list, lib_path, old_path) on the rows: when "/old" is inside "/x:/old:/y",
// the result is the lib path minus the old path, then list, then the old path, giving "/x::/y" +
// ":/p" + ":/old". With no old path, or one of a single character, list goes first and the lib
// path follows, giving "/p:/x:/y". An absent lib path leaves a trailing separator, as in "/p:".
TEST_P(LoaderRulesJoin, ConstructFullPathList) {
    const JoinCase& c = GetParam();
    EXPECT_EQ(join_lists(c.list, c.lib_path, c.old_path, rulesOf(c.windows)), c.expected);
}

// An old path that is not inside the lib path still gives the three-part order "/x:/p:/old", while
// the short lib path "x" falls back to list first, giving "/p:x".
INSTANTIATE_TEST_SUITE_P(Table, LoaderRulesJoin, ::testing::Values(
    JoinCase{"OldPathMovesToTheEnd", false, "/p", "/x:/old:/y", "/old", "/x::/y:/p:/old"},
    JoinCase{"OldPathUnset", false, "/p", "/x:/y", std::nullopt, "/p:/x:/y"},
    JoinCase{"OldPathOneCharacter", false, "/p", "/x:/y", "/", "/p:/x:/y"},
    JoinCase{"LibPathShort", false, "/p", "x", "/old", "/p:x"},
    JoinCase{"LibPathAbsent", false, "/p", std::nullopt, "/old", "/p:"},
    JoinCase{"OldPathNotInside", false, "/p", "/x", "/old", "/x:/p:/old"},
    JoinCase{"Windows", true, "C:\\p", "C:\\x;C:\\old;C:\\y", "C:\\old",
             "C:\\x;;C:\\y;C:\\p;C:\\old"},
    JoinCase{"WindowsNoOld", true, "C:\\p", "C:\\x", std::nullopt, "C:\\p;C:\\x"}),
    [](const auto& p) { return std::string(p.param.label); });

// Empty items from doubled, leading or trailing separators are dropped, so the empty item that
// join_lists leaves where the old path was is never searched.
TEST(LoaderRules, SplitListSkipsEmptyItems) {
    EXPECT_EQ(split_list("/x::/y:/p:/old", kLinuxRules),
              (std::vector<std::string>{"/x", "/y", "/p", "/old"}));
    EXPECT_EQ(split_list(":a:", kLinuxRules), (std::vector<std::string>{"a"}));
    EXPECT_TRUE(split_list("", kLinuxRules).empty());
    EXPECT_EQ(split_list("C:\\a;;D:\\b;", kWindowsRules),
              (std::vector<std::string>{"C:\\a", "D:\\b"}));
}

// ---- the search order: every candidate tested, in order ----------------------

struct SearchCase {
    const char* label;
    bool windows;
    const char* name;
    std::map<std::string, std::string> vars;
    // user_path is the extra folder list a caller hands to resolve, or nullopt when there is none.
    Text user_path;
    std::vector<std::string> files;     // existing regular files
    // found is nullopt when no candidate was a regular file.
    Text found;                         // expected result
    std::vector<std::string> tried;     // expected candidates, in order
    // others defaults to empty, so most rows list only regular files.
    std::map<std::string, FileKind> others = {};  // existing paths that are no regular file
};

void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.label; }

class LoaderRulesSearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(LoaderRulesSearch, CandidatesInOrder) {
    const SearchCase& c = GetParam();
    FakeHost host;
    host.vars = c.vars;
    host.paths = c.others;
    for (const std::string& f : c.files) host.addFile(f);
    // Each row gets a fresh State, so nothing carries over between rows;
    // PlatformDirKeptFromAnEarlierResolution below shows what State keeps.
    State state;
    const Text found = resolve(c.name, state, c.user_path, rulesOf(c.windows), host);
    EXPECT_EQ(found, c.found);
    // Every file_kind call is compared, so an extra or reordered candidate fails the row even when
    // the result matches.
    EXPECT_EQ(host.tried, c.tried);
}

using V = std::map<std::string, std::string>;
using L = std::vector<std::string>;
using K = std::map<std::string, FileKind>;
// Short names for the file kinds that rows place at candidate paths.
constexpr FileKind kDir = FileKind::Directory;
constexpr FileKind kOther = FileKind::Other;

// In each Linux folder the candidates are name+".so", name, "lib"+name+".so" and "lib"+name,
// skipping forms the name already has: "libfoo" gives two, and "foo.so" gives foo.so and
// libfoo.so. The current folder is "./" joined with "/", so a hit there keeps ".//". A plugin list
// already holds the library path, which is then not searched again. topdir and OZR_CPU are joined
// with nothing between, and both are needed. Windows reads PATH and short_topdir and adds no "lib"
// prefix.
INSTANTIATE_TEST_SUITE_P(Table, LoaderRulesSearch, ::testing::Values(
    SearchCase{"NothingSet", false, "foo", V{}, std::nullopt, L{}, std::nullopt,
               L{".//foo.so", ".//foo", ".//libfoo.so", ".//libfoo"}},
    SearchCase{"CurrentDirHitKeepsDoubleSlash", false, "foo", V{}, std::nullopt,
               L{".//libfoo.so"}, ".//libfoo.so",
               L{".//foo.so", ".//foo", ".//libfoo.so"}},
    SearchCase{"LibPrefixedName", false, "libfoo", V{}, std::nullopt, L{}, std::nullopt,
               L{".//libfoo.so", ".//libfoo"}},
    SearchCase{"NameWithExtension", false, "foo.so", V{}, std::nullopt, L{}, std::nullopt,
               L{".//foo.so", ".//libfoo.so"}},
    SearchCase{"SubPathIsNoPath", false, "sub/foo", V{{"LD_LIBRARY_PATH", "/a"}}, std::nullopt,
               L{}, std::nullopt, L{"/a/sub/foo.so", "/a/sub/foo", ".//sub/foo.so", ".//sub/foo"}},
    SearchCase{"PathNameOnlyItself", false, "/x/libbar.so", V{{"LD_LIBRARY_PATH", "/a"}},
               "/u", L{}, std::nullopt, L{"/x/libbar.so"}},
    SearchCase{"RelativePath", false, "./foo", V{}, std::nullopt, L{"./foo"}, "./foo",
               L{"./foo.so", "./foo"}},
    SearchCase{"LibraryPath", false, "foo", V{{"LD_LIBRARY_PATH", "/a::/b"}}, std::nullopt,
               L{"/b/libfoo.so"}, "/b/libfoo.so",
               L{"/a/foo.so", "/a/foo", "/a/libfoo.so", "/a/libfoo", "/b/foo.so", "/b/foo",
                 "/b/libfoo.so"}},
    SearchCase{"PluginDirAlone", false, "libfoo", V{{"OZR_USER_PLUGIN_DIR", "/p"}}, std::nullopt,
               L{}, std::nullopt, L{"/p/libfoo.so", "/p/libfoo", ".//libfoo.so", ".//libfoo"}},
    SearchCase{"PluginDirJoinedWithOldPath", false, "libfoo",
               V{{"OZR_USER_PLUGIN_DIR", "/p"}, {"LD_LIBRARY_PATH", "/x:/old:/y"},
                 {"OZR_OLD_PATH", "/old"}},
               std::nullopt, L{}, std::nullopt,
               L{"/x/libfoo.so", "/x/libfoo", "/y/libfoo.so", "/y/libfoo", "/p/libfoo.so",
                 "/p/libfoo", "/old/libfoo.so", "/old/libfoo", ".//libfoo.so", ".//libfoo"}},
    SearchCase{"PluginDirUsesLibraryPathOnce", false, "libfoo",
               V{{"OZR_USER_PLUGIN_DIR", "/p"}, {"LD_LIBRARY_PATH", "/l"}}, "/u", L{},
               std::nullopt,
               L{"/p/libfoo.so", "/p/libfoo", "/l/libfoo.so", "/l/libfoo", "/u/libfoo.so",
                 "/u/libfoo", ".//libfoo.so", ".//libfoo"}},
    SearchCase{"UserPathJoinedWithLibraryPath", false, "libfoo", V{{"LD_LIBRARY_PATH", "/l"}},
               "/u1:/u2", L{}, std::nullopt,
               L{"/u1/libfoo.so", "/u1/libfoo", "/u2/libfoo.so", "/u2/libfoo", "/l/libfoo.so",
                 "/l/libfoo", ".//libfoo.so", ".//libfoo"}},
    SearchCase{"UserPathAlone", false, "libfoo", V{}, "/u", L{"/u/libfoo"}, "/u/libfoo",
               L{"/u/libfoo.so", "/u/libfoo"}},
    SearchCase{"PlatformDir", false, "libfoo", V{{"topdir", "/inst/"}, {"OZR_CPU", "linux64"}},
               std::nullopt, L{"/inst/linux64/libfoo.so"}, "/inst/linux64/libfoo.so",
               L{"/inst/linux64/libfoo.so"}},
    SearchCase{"PlatformDirNothingBetween", false, "libfoo",
               V{{"topdir", "/inst"}, {"OZR_CPU", "linux64"}}, std::nullopt, L{}, std::nullopt,
               L{"/instlinux64/libfoo.so", "/instlinux64/libfoo", ".//libfoo.so", ".//libfoo"}},
    SearchCase{"PlatformDirNeedsBoth", false, "libfoo", V{{"topdir", "/inst/"}}, std::nullopt,
               L{}, std::nullopt, L{".//libfoo.so", ".//libfoo"}},
    // Only a regular file is a hit: the search goes on past anything else
    // that bears a candidate's name.
    SearchCase{"DirectoryIsNoHit", false, "libfoo", V{}, std::nullopt, L{".//libfoo"},
               ".//libfoo", L{".//libfoo.so", ".//libfoo"}, K{{".//libfoo.so", kDir}}},
    SearchCase{"FifoOrDeviceIsNoHit", false, "foo", V{{"LD_LIBRARY_PATH", "/a"}}, std::nullopt,
               L{".//libfoo.so"}, ".//libfoo.so",
               L{"/a/foo.so", "/a/foo", "/a/libfoo.so", "/a/libfoo", ".//foo.so", ".//foo",
                 ".//libfoo.so"},
               K{{"/a/foo.so", kOther}, {"/a/libfoo.so", kOther}, {"/a/libfoo", kDir},
                 {".//foo", kOther}}},
    SearchCase{"PathNameThatIsADirectory", false, "/x/libbar.so", V{}, std::nullopt, L{},
               std::nullopt, L{"/x/libbar.so"}, K{{"/x/libbar.so", kDir}}},
    SearchCase{"PathNameThatIsAFifo", false, "./foo", V{}, std::nullopt, L{"./foo"}, "./foo",
               L{"./foo.so", "./foo"}, K{{"./foo.so", kOther}}},
    // Windows
    SearchCase{"WinNothingSet", true, "foo", V{}, std::nullopt, L{}, std::nullopt,
               L{".\\\\foo.dll", ".\\\\foo"}},
    SearchCase{"WinLibNameSecondCandidate", true, "libfoo", V{{"PATH", "C:\\a"}}, std::nullopt,
               L{"C:\\a\\foo.dll"}, "C:\\a\\foo.dll",
               L{"C:\\a\\libfoo.dll", "C:\\a\\libfoo", "C:\\a\\foo.dll"}},
    SearchCase{"WinShortLibName", true, "lib", V{}, std::nullopt, L{}, std::nullopt,
               L{".\\\\lib.dll", ".\\\\lib"}},
    SearchCase{"WinSubPathSecondCandidate", true, "sub\\foo", V{}, std::nullopt, L{},
               std::nullopt, L{".\\\\sub\\foo.dll", ".\\\\sub\\foo", ".\\\\\\foo.dll", ".\\\\\\foo"}},
    SearchCase{"WinPath", true, "C:\\x\\foo", V{{"PATH", "C:\\a"}}, std::nullopt, L{},
               std::nullopt, L{"C:\\x\\foo.dll", "C:\\x\\foo"}},
    SearchCase{"WinPluginAndPath", true, "foo",
               V{{"OZR_USER_PLUGIN_DIR", "C:\\p"}, {"PATH", "C:\\x;C:\\old;C:\\y"},
                 {"OZR_OLD_PATH", "C:\\old"}, {"LD_LIBRARY_PATH", "/ignored"}},
               std::nullopt, L{}, std::nullopt,
               L{"C:\\x\\foo.dll", "C:\\x\\foo", "C:\\y\\foo.dll", "C:\\y\\foo", "C:\\p\\foo.dll",
                 "C:\\p\\foo", "C:\\old\\foo.dll", "C:\\old\\foo", ".\\\\foo.dll", ".\\\\foo"}},
    SearchCase{"WinPlatformDir", true, "foo",
               V{{"short_topdir", "C:\\inst"}, {"OZR_CPU", "win64"}, {"topdir", "/no"}},
               std::nullopt, L{"C:\\inst\\win64\\foo.dll"}, "C:\\inst\\win64\\foo.dll",
               L{"C:\\inst\\win64\\foo.dll"}},
    SearchCase{"WinTopdirIsNotUsed", true, "foo", V{{"topdir", "C:\\inst"}, {"OZR_CPU", "win64"}},
               std::nullopt, L{}, std::nullopt, L{".\\\\foo.dll", ".\\\\foo"}},
    SearchCase{"WinUserPath", true, "foo", V{}, "C:\\u1;C:\\u2", L{"C:\\u2\\foo"}, "C:\\u2\\foo",
               L{"C:\\u1\\foo.dll", "C:\\u1\\foo", "C:\\u2\\foo.dll", "C:\\u2\\foo"}},
    SearchCase{"WinDirectoryOrDeviceIsNoHit", true, "libfoo", V{{"PATH", "C:\\a"}}, std::nullopt,
               L{"C:\\a\\foo"}, "C:\\a\\foo",
               L{"C:\\a\\libfoo.dll", "C:\\a\\libfoo", "C:\\a\\foo.dll", "C:\\a\\foo"},
               K{{"C:\\a\\libfoo.dll", kDir}, {"C:\\a\\libfoo", kOther}, {"C:\\a\\foo.dll", kDir}}}),
    [](const auto& p) { return std::string(p.param.label); });

// Missing, Directory and Other all keep the search going, and only Regular stops it.
TEST(LoaderRules, OnlyARegularFileIsACandidate) {
    EXPECT_TRUE(is_candidate(FileKind::Regular));
    EXPECT_FALSE(is_candidate(FileKind::Missing));
    EXPECT_FALSE(is_candidate(FileKind::Directory));
    EXPECT_FALSE(is_candidate(FileKind::Other));
}

// An empty name returns nullopt before any file test and before any State flag is set.
TEST(LoaderRules, EmptyNameTouchesNothing) {
    FakeHost host;
    State state;
    EXPECT_EQ(resolve("", state, std::nullopt, kLinuxRules, host), std::nullopt);
    EXPECT_TRUE(host.tried.empty());
    EXPECT_FALSE(state.prefix);
    EXPECT_FALSE(state.extension);
    EXPECT_FALSE(state.current_dir);
}

// resolve stores "/inst/" + "linux64" in State without a trailing slash. A second resolve with the
// variables gone still searches that folder, joined with "/", so the value lasts as long as the
// State.
TEST(LoaderRules, PlatformDirKeptFromAnEarlierResolution) {
    FakeHost host;
    host.vars = {{"topdir", "/inst/"}, {"OZR_CPU", "linux64"}};
    State state;
    resolve("libfoo", state, std::nullopt, kLinuxRules, host);
    ASSERT_EQ(state.platform_dir, Text("/inst/linux64"));
    host.vars.clear();
    host.tried.clear();
    resolve("libbar", state, std::nullopt, kLinuxRules, host);
    EXPECT_EQ(host.tried, (L{"/inst/linux64/libbar.so", "/inst/linux64/libbar", ".//libbar.so",
                             ".//libbar"}));
}

// ---- the "could not be located" text -----------------------------------------

struct MessageCase {
    const char* label;
    bool windows;
    const char* name;
    V vars;
    Text user_path;
    std::string expected;
};

void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.label; }

class LoaderRulesMessage : public ::testing::TestWithParam<MessageCase> {};

// error_message reads only the name and the State that the failed resolve filled in, not the host.
TEST_P(LoaderRulesMessage, AfterAFailedSearch) {
    const MessageCase& c = GetParam();
    FakeHost host;
    host.vars = c.vars;
    State state;
    ASSERT_EQ(resolve(c.name, state, c.user_path, rulesOf(c.windows), host), std::nullopt);
    EXPECT_EQ(error_message(c.name, state, rulesOf(c.windows)), c.expected);
}

// The searched names are listed as name, "lib"+name, name+ext, "lib"+name+ext, which is not the
// search's own order, and forms the name already has are left out. The folder part begins "path
// list", then has each folder after one separator and ends with the current folder "./" (".\\" on
// Windows). A path name, or an empty name, gets no folder part. With every field set, the message
// order is plugin dir, user path, library path, platform dir ("/t/" + "c"), then the current
// folder.
INSTANTIATE_TEST_SUITE_P(Table, LoaderRulesMessage, ::testing::Values(
    MessageCase{"LibraryPath", false, "foo", V{{"LD_LIBRARY_PATH", "/a:/b"}}, std::nullopt,
                "The user library \"foo\" could not be located. These name(s) were searched "
                "for: foo, libfoo, foo.so, libfoo.so. They were not located in the path "
                "list:/a:/b:./"},
    MessageCase{"NothingSet", false, "foo", V{}, std::nullopt,
                "The user library \"foo\" could not be located. These name(s) were searched "
                "for: foo, libfoo, foo.so, libfoo.so. They were not located in the path list:./"},
    MessageCase{"PathName", false, "/x/libbar.so", V{{"LD_LIBRARY_PATH", "/a"}}, std::nullopt,
                "The user library \"/x/libbar.so\" could not be located. These name(s) were "
                "searched for: /x/libbar.so."},
    MessageCase{"EmptyName", false, "", V{}, std::nullopt,
                "The user library \"\" could not be located. These name(s) were searched for: ."},
    MessageCase{"AllFieldsInOrder", false, "libfoo.so",
                V{{"OZR_USER_PLUGIN_DIR", "/p"}, {"LD_LIBRARY_PATH", "/l"},
                  {"topdir", "/t/"}, {"OZR_CPU", "c"}},
                "/u",
                "The user library \"libfoo.so\" could not be located. These name(s) were "
                "searched for: libfoo.so. They were not located in the path list:/p:/u:/l:/t/c:./"},
    MessageCase{"Windows", true, "foo", V{{"PATH", "C:\\a;C:\\b"}}, std::nullopt,
                "The user library \"foo\" could not be located. These name(s) were searched "
                "for: foo, libfoo, foo.dll, libfoo.dll. They were not located in the path "
                "list;C:\\a;C:\\b;.\\"}),
    [](const auto& p) { return std::string(p.param.label); });

// A present but empty field still adds its separator once the folder part appears. plugin_dirs ""
// alone gives no folder part, but with lib_path "a" the text reads "list:" + "" + ":a". No "./"
// appears because current_dir is still false.
TEST(LoaderRules, EmptyPresentFieldsGiveNoDirectoryPart) {
    State state;
    state.plugin_dirs = "";
    EXPECT_EQ(error_message("x.so", state, kLinuxRules),
              "The user library \"x.so\" could not be located. These name(s) were searched for: "
              "x.so.");
    state.lib_path = "a";
    EXPECT_EQ(error_message("x.so", state, kLinuxRules),
              "The user library \"x.so\" could not be located. These name(s) were searched for: "
              "x.so. They were not located in the path list::a");
}

// ---- registry keys and hook stems --------------------------------

TEST(LoaderRules, Keys) {
    // The key is the text after the last '/' or '\\', whichever comes later, and a trailing
    // separator gives an empty key.
    EXPECT_EQ(key_of("/a/libx.so"), "libx.so");
    EXPECT_EQ(key_of("C:\\a/b\\x.dll"), "x.dll");
    EXPECT_EQ(key_of("x.so"), "x.so");
    EXPECT_EQ(key_of("/a/"), "");
}

TEST(LoaderRules, HookStems) {
    // The stem drops the folder, a leading "lib" and the last extension. So "libfoo.so.1" loses
    // only ".1", and "lib.so" keeps "lib" because nothing would follow the prefix.
    EXPECT_EQ(hook_stem("/opt/x/libfoo.so"), "foo");
    EXPECT_EQ(hook_stem(".//libfoo.so"), "foo");
    EXPECT_EQ(hook_stem("C:\\x\\bar.dll"), "bar");
    EXPECT_EQ(hook_stem("lib.so"), "lib");
    EXPECT_EQ(hook_stem("./libfoo.so.1"), "foo.so");
    EXPECT_EQ(hook_stem("libfoo"), "foo");
    EXPECT_EQ(hook_stem("/a.b/libfoo"), "a");
}

// ---- the Windows loader error text, with canned system texts ------------------

struct WinTextCase {
    const char* label;
    const char* path;
    unsigned long code;
    // A null system text and an empty one give different results: with no text at all, the result
    // has no closing period.
    const char* system_text;  // nullptr: the system has none
    std::string expected;
};

void PrintTo(const WinTextCase& c, std::ostream* os) { *os << c.label; }

class LoaderRulesWindowsText : public ::testing::TestWithParam<WinTextCase> {};

TEST_P(LoaderRulesWindowsText, Formatted) {
    const WinTextCase& c = GetParam();
    // Doubled backslashes in the path become '/', while single ones stay. Without "%1" the result
    // is "Dynamic library <path> error.\n" + the system text + "Windows reported a System Error
    // Code N (0xHEX)", with a closing period only when system text was given. With "%1" the
    // lead-in is dropped and only the first "%1" takes the path. Every other '%' becomes a blank
    // and the character after it stays, so "%2" reads " 2". Codes print in decimal and in
    // uppercase hex.
    EXPECT_EQ(windows_error_text(c.path, c.code, c.system_text), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, LoaderRulesWindowsText, ::testing::Values(
    WinTextCase{"NoSystemText", "C:\\\\x\\\\a.dll", 126, nullptr,
                "Dynamic library C:/x/a.dll error.\nWindows reported a System Error Code 126 "
                "(0x7E)"},
    WinTextCase{"PlainText", "C:\\x\\a.dll", 126, "The specified module could not be found.\r\n",
                "Dynamic library C:\\x\\a.dll error.\nThe specified module could not be "
                "found.\r\nWindows reported a System Error Code 126 (0x7E)."},
    WinTextCase{"InsertMarker", "C:\\\\x\\\\a.dll", 193, "%1 is not a valid Win32 application.\r\n",
                "C:/x/a.dll is not a valid Win32 application.\r\nWindows reported a System Error "
                "Code 193 (0xC1)."},
    WinTextCase{"OtherPercentsBecomeBlanks", "a.dll", 5, "50%s done %n%2 %1 %1 end%",
                "50 s done  n 2 a.dll  1 end Windows reported a System Error Code 5 (0x5)."},
    WinTextCase{"PercentsNoMarker", "a.dll", 2, "%s%d%n",
                "Dynamic library a.dll error.\n s d nWindows reported a System Error Code 2 (0x2)."},
    WinTextCase{"EmptySystemText", "a.dll", 0, "",
                "Dynamic library a.dll error.\nWindows reported a System Error Code 0 (0x0)."},
    WinTextCase{"LargeCode", "a.dll", 3221225477UL, nullptr,
                "Dynamic library a.dll error.\nWindows reported a System Error Code 3221225477 "
                "(0xC0000005)"}),
    [](const auto& p) { return std::string(p.param.label); });

TEST(LoaderRules, WindowsTextIsCut) {
    // 2000 characters of system text push the result past the cap, so it is cut to 1024 and the
    // start, with the lead-in, is what stays.
    const std::string long_text(2000, 'a');
    const std::string out = windows_error_text("a.dll", 1, long_text.c_str());
    EXPECT_EQ(out.size(), 1024u);
    EXPECT_EQ(out.rfind("Dynamic library a.dll error.\naaa", 0), 0u);
}
