// The FMU import layer on its own: entry names, unpacking (hostile archives
// write nothing), modelDescription.xml, binary loading and the instance calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <clocale>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "archive.h"
#include "file_lock.h"
#include "fmuimport.h"
#include "import_test_support.h"
#include "model_description.h"
#include "native_path.h"
#include "reserved_names.h"
#include "test_master.h"

namespace fs = std::filesystem;
using importtest::test_fmu;

namespace {

// One entry per logger call, formatted "module:LEVEL:message", so a test can search for a prefix
// such as the layer's own "FMICAPI:VERBOSE:Loaded " line.
struct Logged {
    std::vector<std::string> lines;
};
// capture reaches the running fixture's Logged only through this pointer. SetUp points it at the
// fixture's member and TearDown clears it, so a message logged while no Layer test is running is
// dropped rather than written into a destroyed object.
Logged* g_logged = nullptr;

// Ignores the callbacks pointer and builds the entry from the module, the level's name as
// jm_log_level_to_string gives it, and the message.
void capture(jm_callbacks*, const char* module, jm_log_level_enu_t level, const char* message) {
    if (g_logged) g_logged->lines.push_back(std::string(module) + ":" + jm_log_level_to_string(level) + ":" + message);
}

// Gives each test a fresh import context with the C allocator and the capture logger, plus an
// empty folder tmp/fmu/inst to unpack into. The parent "fmu" folder matters because unpacking
// keeps siblings such as ".inst.entries" and ".inst.lock" next to "inst", and several tests
// inspect them.
class Layer : public ::testing::Test {
protected:
    // level is read here, so a derived fixture must set it in its constructor, as LayerLogging
    // does, because the constructor runs before SetUp.
    void SetUp() override {
        g_logged = &logged;
        jm_callbacks cb{};
        cb.malloc = std::malloc;
        cb.calloc = std::calloc;
        cb.realloc = std::realloc;
        cb.free = std::free;
        cb.logger = capture;
        cb.log_level = level;
        ctx = fmi_import_allocate_context(&cb);
        dir = tmp.path() / "fmu" / "inst";
        fs::create_directories(dir);
    }
    // The FMU made from the context is freed before the context itself. A test that frees fmu on
    // its own must set it to nullptr, or it would be freed a second time here.
    void TearDown() override {
        if (fmu) fmi2_import_free(fmu);
        fmi_import_free_context(ctx);
        g_logged = nullptr;
    }
    // Unpacks and parses a packed test FMU.
    fmi2_import_t* open(const std::string& name) {
        EXPECT_EQ(fmi_version_2_0_enu,
                  fmi_import_get_fmi_version(ctx, test_fmu(name).string().c_str(), dir.string().c_str()))
            << fmi_import_get_last_error(ctx);
        fmu = fmi2_import_parse_xml(ctx, dir.string().c_str(), nullptr);
        EXPECT_NE(nullptr, fmu) << fmi_import_get_last_error(ctx);
        return fmu;
    }
    // With jm_log_level_nothing the capture logger hears nothing, so logged stays empty unless a
    // fixture raises the level.
    jm_log_level_enu_t level = jm_log_level_nothing;
    Logged logged;
    testmaster::TempDir tmp;
    fs::path dir;
    fmi_import_context_t* ctx = nullptr;
    fmi2_import_t* fmu = nullptr;
};

// Pins the level enum's order: the values 0 through 7 must name these levels in this order, from
// NOTHING to ALL.
TEST(LogLevels, NamesFromNothingToAll) {
    const char* names[] = {"NOTHING", "FATAL", "ERROR", "WARNING", "INFO", "VERBOSE", "DEBUG", "ALL"};
    for (int i = 0; i < 8; ++i) EXPECT_STREQ(names[i], jm_log_level_to_string(jm_log_level_enu_t(i)));
}

// For refused names, components is left empty and is never compared; only a nonempty reason is
// required.
struct NameCase {
    const char* name;
    bool ok;
    const char* components;  // joined by '|'
};
class EntryNames : public ::testing::TestWithParam<NameCase> {};

// Joins the accepted components with '|' to compare against one string. For example, "./a//b"
// yields the parts {"a","b"}, which join to "a|b": "." and empty components are dropped.
TEST_P(EntryNames, StayBelowTheFolderOrAreRefused) {
    std::vector<std::string> parts;
    std::string reason;
    const bool ok = fmuimport::entry_components(GetParam().name, parts, reason);
    EXPECT_EQ(GetParam().ok, ok) << reason;
    if (ok) {
        std::string joined;
        for (auto& p : parts) joined += (joined.empty() ? "" : "|") + p;
        EXPECT_EQ(GetParam().components, joined);
    } else {
        EXPECT_FALSE(reason.empty());
    }
}

// Backslash is taken as a separator like '/'. "..a" and "b..c" pass because only a component that
// is exactly ".." climbs. "a/.." is refused even though it would end at the folder itself. Drive
// letters are refused with or without a slash, and so is the empty name.
INSTANTIATE_TEST_SUITE_P(
    Table, EntryNames,
    ::testing::Values(NameCase{"modelDescription.xml", true, "modelDescription.xml"},
                      NameCase{"binaries/linux64/a.so", true, "binaries|linux64|a.so"},
                      NameCase{"binaries/", true, "binaries"}, NameCase{"./a//b", true, "a|b"},
                      NameCase{"a\\b.txt", true, "a|b.txt"}, NameCase{"..a/b..c", true, "..a|b..c"},
                      NameCase{"../evil.txt", false, ""}, NameCase{"a/../../evil.txt", false, ""},
                      NameCase{"a/..", false, ""}, NameCase{"..\\evil.txt", false, ""},
                      NameCase{"/abs.txt", false, ""}, NameCase{"\\abs.txt", false, ""},
                      NameCase{"C:/x.txt", false, ""}, NameCase{"c:x.txt", false, ""},
                      NameCase{"", false, ""}),
    [](const ::testing::TestParamInfo<NameCase>& i) { return importtest::readable(i.param.name, i.index); });

// The two flags differ: a name can be unusable on Windows, for instance through a colon or a
// trailing dot, without being a device.
struct ReservedCase {
    const char* name;
    bool device;    // Windows opens a device
    bool reserved;  // Windows keeps no file of that name
};
class ReservedNames : public ::testing::TestWithParam<ReservedCase> {};

// Checks both predicates for each name. NameAllowedHere must follow IsReservedOnWindows on Windows
// and accept everything elsewhere.
TEST_P(ReservedNames, DeviceNamesWithAnyExtensionAndStreams) {
    EXPECT_EQ(GetParam().device, fmuimport::IsWindowsDeviceName(GetParam().name));
    EXPECT_EQ(GetParam().reserved, fmuimport::IsReservedOnWindows(GetParam().name));
#if defined(_WIN32)
    EXPECT_EQ(!GetParam().reserved, fmuimport::NameAllowedHere(GetParam().name));
#else
    EXPECT_TRUE(fmuimport::NameAllowedHere(GetParam().name));  // Linux keeps every name
#endif
}

// Device names match whatever extension follows, and also with a blank before the dot ("nul .txt")
// and with a trailing dot, but not when a character is prepended or appended to the stem ("xnul",
// "nul1", "com10"). A colon anywhere is reserved. So are a trailing dot or blank, but a leading
// one is not. Control bytes below 0x20 are reserved while 0x7f is not. ".", ".." and "" are not
// reserved by this predicate; entry_components is what refuses them.
INSTANTIATE_TEST_SUITE_P(
    Table, ReservedNames,
    ::testing::Values(ReservedCase{"nul", true, true}, ReservedCase{"NUL", true, true},
                      ReservedCase{"con", true, true}, ReservedCase{"Con.txt", true, true},
                      ReservedCase{"prn.tar.gz", true, true}, ReservedCase{"aux", true, true},
                      ReservedCase{"nul .txt", true, true}, ReservedCase{"COM0", true, true},
                      ReservedCase{"com9.log", true, true}, ReservedCase{"LPT1", true, true},
                      ReservedCase{"lpt5.dat", true, true}, ReservedCase{"COM\xC2\xB9", true, true},
                      ReservedCase{"lpt\xC2\xB2.x", true, true}, ReservedCase{"LPT\xC2\xB3", true, true},
                      ReservedCase{"a:b", false, true}, ReservedCase{"x.txt:stream", false, true},
                      ReservedCase{":", false, true}, ReservedCase{"nul:", false, true},
                      ReservedCase{"console", false, false}, ReservedCase{"nul1", false, false},
                      ReservedCase{"com", false, false}, ReservedCase{"com10", false, false},
                      ReservedCase{"lpt\xC2\xB4", false, false}, ReservedCase{"COM\xB9", false, false},
                      ReservedCase{"xnul", false, false}, ReservedCase{".nul", false, false},
                      ReservedCase{"inst", false, false}, ReservedCase{"J\xC3\xBCrgen", false, false},
                      ReservedCase{"inst.", false, true}, ReservedCase{"inst ", false, true},
                      ReservedCase{"b..", false, true}, ReservedCase{"...", false, true},
                      ReservedCase{"nul.", true, true}, ReservedCase{"a\"b", false, true},
                      ReservedCase{"a*b", false, true}, ReservedCase{"a?b", false, true},
                      ReservedCase{"a<b", false, true}, ReservedCase{"a>b", false, true},
                      ReservedCase{"a|b", false, true}, ReservedCase{"a\tb", false, true},
                      ReservedCase{"\x01", false, true}, ReservedCase{"a\x1f", false, true},
                      ReservedCase{"a\x7f", false, false}, ReservedCase{" inst", false, false},
                      ReservedCase{".inst", false, false}, ReservedCase{"a b.c", false, false},
                      ReservedCase{".", false, false}, ReservedCase{"..", false, false},
                      ReservedCase{"", false, false}),
    [](const ::testing::TestParamInfo<ReservedCase>& i) { return importtest::readable(i.param.name, i.index); });

// A name with a stream separator, of a device, with a character Windows
// refuses or ending in a blank or dot (which Windows would drop) is refused
// before anything is written on Windows; Linux writes it as the file it
// names.
TEST_F(Layer, EntriesWindowsCannotHoldAreRefusedThere) {
    // A description carrying only its version is enough for fmi_import_get_fmi_version to report
    // 2.0.
    const std::string xml = "<fmiModelDescription fmiVersion=\"2.0\"/>";
    // Some bad names sit in a folder component ("resources /x.txt", "res./x.txt", "a/b.."), so the
    // check must cover every component and not just the last one.
    for (const char* entry : {"resources/a:b", "resources/data.txt:hidden", "resources/nul", "aux.txt",
                              "resources/COM1.cfg", "resources/a|b", "resources/a*b", "resources/a?b",
                              "resources/a<b", "resources/a>b", "resources/a\"b", "resources/tab\there",
                              "resources/x\x01", "resources/dot.", "resources/blank ", "resources /x.txt",
                              "res./x.txt", "a/b.."}) {
        SCOPED_TRACE(entry);
        // The folder is recreated for each entry so that the empty-tree check measures this
        // archive alone.
        fs::remove_all(dir);
        fs::create_directories(dir);
        const fs::path zip = tmp.path() / "names.fmu";
        // "resources/before.txt" comes before the bad entry. An empty tree therefore shows that
        // the whole archive is refused before any entry is written, not just stopped at the bad
        // one.
        importtest::write_zip(zip, {{"modelDescription.xml", xml}, {"resources/before.txt", "b"}, {entry, "x"}});
        const fmi_version_enu_t v =
            fmi_import_get_fmi_version(ctx, zip.string().c_str(), dir.string().c_str());
#if defined(_WIN32)
        EXPECT_EQ(fmi_version_unknown_enu, v);
        EXPECT_TRUE(importtest::tree(dir).empty());
        // The error text must name the offending entry.
        EXPECT_NE(std::string::npos, std::string(fmi_import_get_last_error(ctx)).find(entry))
            << fmi_import_get_last_error(ctx);
#else
        EXPECT_EQ(fmi_version_2_0_enu, v) << fmi_import_get_last_error(ctx);
        // On Linux the name is kept literally, colon, trailing blank and all, as one regular file.
        EXPECT_TRUE(fs::is_regular_file(dir / entry));
#endif
    }
}

// Paths of the layer are UTF-8 texts on Windows, whatever the code page;
// Linux passes the bytes through.
TEST_F(Layer, UnpacksIntoAFolderOutsideTheAnsiCodePage) {
    const std::string name = "n\xC3\xA4 \xD0\x96 \xE6\xBC\xA2";  // "nä Ж 漢"
    // Builds the folder through the layer's own text/path conversion and checks that the round
    // trip gives back the same text. The unpack, the XML read and the binary load then all receive
    // that text.
    const fs::path folder = fmuimport::PathFromText(fmuimport::TextFromPath(dir) + "/" + name);
    fs::create_directories(folder);
    const std::string text = fmuimport::TextFromPath(folder);
    EXPECT_EQ(fmuimport::TextFromPath(dir) + "/" + name, text);
    ASSERT_EQ(fmi_version_2_0_enu, fmi_import_get_fmi_version(ctx, test_fmu("cs_echo").string().c_str(), text.c_str()))
        << fmi_import_get_last_error(ctx);
    EXPECT_TRUE(fs::is_regular_file(folder / "modelDescription.xml"));
    fmu = fmi2_import_parse_xml(ctx, text.c_str(), nullptr);
    ASSERT_NE(nullptr, fmu) << fmi_import_get_last_error(ctx);
    // Loading the binary from this folder succeeds even with null FMU callbacks.
    EXPECT_EQ(jm_status_success, fmi2_import_create_dllfmu(fmu, fmi2_fmu_kind_cs, nullptr))
        << fmi_import_get_last_error(ctx);
}

// Unpacking twice into the same folder must succeed, and the second round must leave the same
// files with no ".unpacking" temporary file behind.
TEST_F(Layer, UnpacksAndReportsTheVersionReusingTheFolder) {
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(fmi_version_2_0_enu,
                  fmi_import_get_fmi_version(ctx, test_fmu("cs_echo").string().c_str(), dir.string().c_str()));
        EXPECT_TRUE(fs::is_regular_file(dir / "modelDescription.xml"));
        // KOVRA_FMU_PLATFORM and KOVRA_LIB_SUFFIX are pasted into the platform folder and library
        // file name of this build.
        EXPECT_TRUE(fs::is_regular_file(dir / "binaries" / KOVRA_FMU_PLATFORM / ("tfmu_echo" KOVRA_LIB_SUFFIX)));
    }
    for (auto& f : importtest::tree(dir)) EXPECT_EQ(std::string::npos, f.find(".unpacking")) << f;
}

// A description for version 1 is reported as such, and a description without a version attribute
// gives the unknown version.
TEST_F(Layer, VersionOfOtherDescriptions) {
    EXPECT_EQ(fmi_version_1_enu,
              fmi_import_get_fmi_version(ctx, test_fmu("version_1").string().c_str(), dir.string().c_str()));
    EXPECT_EQ(fmi_version_unknown_enu,
              fmi_import_get_fmi_version(ctx, test_fmu("no_version").string().c_str(), dir.string().c_str()));
}

// Covers three failures: a file that is not a zip, a missing file, and a target folder that does
// not exist. Each must give the unknown version with "Cannot unpack" in the error.
TEST_F(Layer, UnreadableArchivesGiveTheUnknownVersionWithTheReasonKept) {
    testmaster::writeFile(tmp.path() / "plain.fmu", "not a zip at all");
    struct {
        fs::path fmu;
        const char* dir;
    } cases[] = {{tmp.path() / "plain.fmu", nullptr},
                 {tmp.path() / "missing.fmu", nullptr},
                 {test_fmu("cs_echo"), "no/such/folder"}};
    for (auto& c : cases) {
        // A null dir means the fixture's own folder.
        const std::string d = c.dir ? (tmp.path() / c.dir).string() : dir.string();
        EXPECT_EQ(fmi_version_unknown_enu, fmi_import_get_fmi_version(ctx, c.fmu.string().c_str(), d.c_str()));
        EXPECT_NE(std::string::npos, std::string(fmi_import_get_last_error(ctx)).find("Cannot unpack"))
            << fmi_import_get_last_error(ctx);
    }
    // None of the three cases wrote into the fixture's folder.
    EXPECT_TRUE(importtest::tree(dir).empty());
}

struct HostileCase {
    const char* label;
    std::vector<importtest::ZipEntry> entries;
};

// Each archive carries a valid description followed by one entry that leaves the folder or is a
// link. The refusal must leave dir empty and must create nothing in its parent, in the temporary
// root, or at the absolute path.
TEST_F(Layer, HostileArchivesWriteNothing) {
    const std::string xml = "<fmiModelDescription fmiVersion=\"2.0\"/>";
    const HostileCase cases[] = {
        {"parent", {{"modelDescription.xml", xml}, {"../evil.txt", "x"}}},
        {"deep parent", {{"modelDescription.xml", xml}, {"binaries/../../evil.txt", "x"}}},
        {"backslash parent", {{"modelDescription.xml", xml}, {"..\\evil.txt", "x"}}},
        {"absolute", {{"modelDescription.xml", xml}, {"/tmp/kovra-evil-abs.txt", "x"}}},
        {"drive", {{"modelDescription.xml", xml}, {"C:/evil.txt", "x"}}},
        {"symlink", {{"modelDescription.xml", xml}, {"link", "/etc/passwd", true}}},
    };
    for (const HostileCase& c : cases) {
        const fs::path zip = tmp.path() / "hostile.fmu";
        // The same zip path is rewritten for each case, so every case is read on its own.
        importtest::write_zip(zip, c.entries);
        EXPECT_EQ(fmi_version_unknown_enu, fmi_import_get_fmi_version(ctx, zip.string().c_str(), dir.string().c_str()))
            << c.label;
        EXPECT_TRUE(importtest::tree(dir).empty()) << c.label;
        EXPECT_FALSE(fs::exists(tmp.path() / "fmu" / "evil.txt")) << c.label;
        EXPECT_FALSE(fs::exists(tmp.path() / "evil.txt")) << c.label;
        EXPECT_FALSE(fs::exists("/tmp/kovra-evil-abs.txt")) << c.label;
        // The error must mention "entry" to say which part of the archive was refused.
        EXPECT_NE(std::string::npos, std::string(fmi_import_get_last_error(ctx)).find("entry")) << c.label;
    }
}

// Found by fuzzing: each file goes through "<name>.unpacking", which
// replaced an entry of that very name unpacked before it.
TEST(Unpacking, EntriesNamedLikeTheTemporaryFilesKeepTheirFiles) {
    // Each case has one entry whose name collides with another's temporary name: the plain
    // temporary name, a numbered variant, the temporary name used as a folder, and one that
    // differs only in case, which matters where the file system ignores case.
    const std::vector<importtest::ZipEntry> cases[] = {
        {{"a.txt.unpacking", "one"}, {"a.txt", "two"}},
        {{"r/a.txt.unpacking", "one"}, {"r/a.txt.unpacking1", "two"}, {"r/a.txt", "three"}},
        {{"a.txt.unpacking/inner", "one"}, {"a.txt", "two"}},
        {{"A.TXT.UNPACKING", "one"}, {"a.txt", "two"}},
    };
    for (const auto& entries : cases) {
        testmaster::TempDir tmp;
        const fs::path zip = tmp.path() / "names.fmu";
        const fs::path dir = tmp.path() / "out";
        fs::create_directories(dir);
        importtest::write_zip(zip, entries);
        std::string reason;
        ASSERT_TRUE(fmuimport::unpack_archive(zip.string(), dir.string(), reason)) << entries[0].name << ": " << reason;
        std::vector<std::string> files;
        // Only regular files are compared, so folders created by names like "r/a.txt" do not
        // count.
        for (const std::string& f : importtest::tree(dir))
            if (fs::is_regular_file(dir / f)) files.push_back(f);
        std::vector<std::string> expected;
        for (const auto& e : entries) {
            // Reading each entry back by its own name shows that no file received another entry's
            // bytes.
            EXPECT_EQ(testmaster::readFile(dir / e.name), e.content) << e.name;
            expected.push_back(e.name);
        }
        // The list from tree is compared as it comes against this sorted list, so the check relies
        // on tree listing in sorted order.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(files, expected) << entries[0].name;
    }
}

// A damaged deflate stream that ends before the entry's declared size came
// out short and was kept as the whole file: minizip checks no CRC then.
TEST(Unpacking, AnEntryShorterThanItsDeclaredSizeIsCorrupt) {
    testmaster::TempDir tmp;
    const fs::path zip = tmp.path() / "short.fmu";
    const fs::path dir = tmp.path() / "out";
    fs::create_directories(dir);
    // 5000 bytes of content under a header declaring 5004: the entry ends 4 bytes early.
    importtest::ZipEntry entry{"binaries/lib.so", std::string(5000, 'x')};
    entry.declared_size = 5004;
    importtest::write_zip(zip, {{"modelDescription.xml", "<fmiModelDescription fmiVersion=\"2.0\"/>"}, entry});
    std::string reason;
    EXPECT_FALSE(fmuimport::unpack_archive(zip.string(), dir.string(), reason));
    EXPECT_EQ("corrupt entry \"binaries/lib.so\": it unpacks to 5000 bytes, not the 5004 its header declares", reason);
    // Even the whole modelDescription.xml written before the short entry is gone.
    EXPECT_TRUE(importtest::tree(dir).empty());
}

const char* const kVersionOnly = "<fmiModelDescription fmiVersion=\"2.0\"/>";

// Ten directory entries pointing at the data of one: a small archive that
// unpacks to many times its size.
TEST(Unpacking, EntriesSharingTheirDataAreRefusedBeforeAnythingIsWritten) {
    // dir sits two levels down so that the "fmu" folder can be checked for leftovers next to
    // "inst".
    testmaster::TempDir tmp;
    const fs::path zip = tmp.path() / "aliases.fmu", dir = tmp.path() / "fmu" / "inst";
    fs::create_directories(dir);
    // A 1 MiB entry. add_aliases then adds ten more central-directory names that point at its
    // data.
    importtest::write_zip(zip, {{"modelDescription.xml", kVersionOnly}, {"resources/big.bin", std::string(1 << 20, 'x')}});
    std::vector<std::string> aliases;
    // Names as long as the entry's own, as its local header has it.
    for (int i = 0; i < 10; ++i) aliases.push_back("resources/al" + std::to_string(i) + ".bin");
    importtest::add_aliases(zip, "resources/big.bin", aliases);
    std::string reason;
    EXPECT_FALSE(fmuimport::unpack_archive(zip.string(), dir.string(), reason));
    // The reason names the first pair found: the real entry and the first alias.
    EXPECT_EQ("entries \"resources/big.bin\" and \"resources/al0.bin\" share their data in the archive", reason);
    EXPECT_TRUE(importtest::tree(dir).empty());
    // The refusal leaves nothing beside "inst": no temporary folder and no bookkeeping file.
    EXPECT_EQ(std::vector<std::string>{"inst"}, importtest::tree(tmp.path() / "fmu"));
}

// The declared sizes must fit in the free space before anything is written;
// a refused archive leaves an earlier unpack as it was.
TEST(Unpacking, DeclaredSizesBeyondTheFreeSpaceAreRefusedNamingBoth) {
    testmaster::TempDir tmp;
    const fs::path zip = tmp.path() / "huge.fmu", dir = tmp.path() / "fmu" / "inst";
    fs::create_directories(dir);
    // An existing description marks an earlier unpack that the refused archive must leave as it
    // was.
    testmaster::writeFile(dir / "modelDescription.xml", "earlier");
    // 1024 entries that claim just under 4 GiB each (more would need zip64).
    std::vector<importtest::ZipEntry> entries = {{"modelDescription.xml", kVersionOnly}};
    // 0xfffffff0 is 4294967280 bytes. Over 1024 entries that is 4398046494720 bytes, and with the
    // 39-byte description 4398046494759, roughly 4 TiB.
    const uint64_t claim = 0xfffffff0u;
    for (int i = 0; i < 1024; ++i) {
        entries.push_back({"resources/h" + std::to_string(1000 + i) + ".bin", "only a few bytes"});
        entries.back().declared_size = claim;
    }
    // claim is uint64_t, so 1024 * claim is computed in 64 bits and cannot wrap.
    const uint64_t total = 1024 * claim + std::strlen(kVersionOnly);
    // The test only means something where the disk holds less than the declared total.
    if (fs::space(dir).available > total) GTEST_SKIP() << "more than " << total << " bytes free here";
    importtest::write_zip(zip, entries);
    std::string reason;
    EXPECT_FALSE(fmuimport::unpack_archive(zip.string(), dir.string(), reason));
    const std::string declared = std::to_string(total);
    // rfind with position 0 returning 0 means the reason starts with this text, which includes the
    // exact declared total.
    EXPECT_EQ(0u, reason.rfind("the archive unpacks to " + declared + " bytes (", 0)) << reason;
    // Free space is measured in the parent "fmu" folder, where the fresh folder would be made.
    EXPECT_NE(std::string::npos, reason.find(" bytes are free in " + (tmp.path() / "fmu").string())) << reason;
    EXPECT_EQ(std::vector<std::string>{"modelDescription.xml"}, importtest::tree(dir));
    EXPECT_EQ("earlier", testmaster::readFile(dir / "modelDescription.xml"));
    // After the refusal the parent holds exactly the earlier tree.
    EXPECT_EQ((std::vector<std::string>{"inst", "inst/modelDescription.xml"}), importtest::tree(tmp.path() / "fmu"));
}

// Zip tools keep the sizes of entries of 4 GiB and more in a zip64 extra
// field; a small entry written so shows whether the unzip library reads it.
TEST(Unpacking, Zip64SizesAreReadWholeOrRefusedByName) {
    // Either outcome passes: the content is read back whole, or the refusal names the entry and
    // writes nothing. On Windows only success is accepted.
    testmaster::TempDir tmp;
    const fs::path zip = tmp.path() / "zip64.fmu", dir = tmp.path() / "out";
    fs::create_directories(dir);
    // 3000 trailing blanks make the entry larger than the bare description, and the content is
    // compared byte for byte.
    const std::string content = std::string(kVersionOnly) + std::string(3000, ' ');
    importtest::write_zip64_entry(zip, "modelDescription.xml", content);
    std::string reason;
    if (fmuimport::unpack_archive(zip.string(), dir.string(), reason)) {
        EXPECT_EQ(content, testmaster::readFile(dir / "modelDescription.xml"));
    } else {
        EXPECT_EQ("entry \"modelDescription.xml\" has zip64 sizes, which the installed unzip library does not read",
                  reason);
        EXPECT_TRUE(importtest::tree(dir).empty());
    }
#if defined(_WIN32)
    EXPECT_TRUE(reason.empty()) << "the Windows build's unzip library reads zip64 sizes: " << reason;
#endif
}

// An unpack goes into a fresh folder and replaces the earlier one whole, or
// leaves it as it was.
TEST(Unpacking, ReplacesAnEarlierUnpackWholeOrNotAtAll) {
    // An earlier unpack built by hand, with one file in a subfolder and one at the top.
    testmaster::TempDir tmp;
    const fs::path dir = tmp.path() / "fmu" / "inst";
    fs::create_directories(dir / "binaries");
    testmaster::writeFile(dir / "modelDescription.xml", "earlier description");
    testmaster::writeFile(dir / "binaries" / "earlier.so", "earlier binary");
    const std::vector<std::string> earlier = {"binaries", "binaries/earlier.so", "modelDescription.xml"};

    // The short-entry archive again: it is refused, and the earlier tree and contents must survive
    // it unchanged.
    const fs::path cut = tmp.path() / "cut.fmu";
    importtest::ZipEntry short_entry{"binaries/new.so", std::string(5000, 'n')};
    short_entry.declared_size = 5004;
    importtest::write_zip(cut, {{"modelDescription.xml", kVersionOnly}, short_entry});
    std::string reason;
    EXPECT_FALSE(fmuimport::unpack_archive(cut.string(), dir.string(), reason));
    EXPECT_EQ(earlier, importtest::tree(dir));
    EXPECT_EQ("earlier description", testmaster::readFile(dir / "modelDescription.xml"));

    // This archive has no modelDescription.xml, and unpack_archive still accepts it.
    const fs::path whole = tmp.path() / "whole.fmu";
    importtest::write_zip(whole, {{"resources/a.txt", "a"}});
    ASSERT_TRUE(fmuimport::unpack_archive(whole.string(), dir.string(), reason)) << reason;
    // The earlier files are gone, not merged: the new unpack replaces the folder whole.
    EXPECT_EQ((std::vector<std::string>{"resources", "resources/a.txt"}), importtest::tree(dir));
    // The successful unpack leaves ".inst.entries" beside the folder in the parent.
    EXPECT_EQ((std::vector<std::string>{".inst.entries", "inst", "inst/resources", "inst/resources/a.txt"}),
              importtest::tree(tmp.path() / "fmu"));
}

TEST_F(Layer, ReadsTheLinearModelDescription) {
    ASSERT_NE(nullptr, open("both_linear"));
    EXPECT_EQ(fmi2_fmu_kind_me_and_cs, fmi2_import_get_fmu_kind(fmu));
    EXPECT_STREQ("{6f1c1a52-0b1e-4a53-9c0e-5b1d2e7a0c01}", fmi2_import_get_GUID(fmu));
    EXPECT_STREQ("tfmu_linear", fmi2_import_get_model_name(fmu));
    EXPECT_DOUBLE_EQ(1e-6, fmi2_import_get_default_experiment_tolerance(fmu));
    EXPECT_EQ(1u, fmi2_import_get_number_of_event_indicators(fmu));
    EXPECT_EQ(2u, fmi2_import_get_number_of_continuous_states(fmu));
    fmi2_import_model_counts_t n;
    fmi2_import_collect_model_counts(fmu, &n);
    EXPECT_EQ(1u, n.num_inputs);
    EXPECT_EQ(4u, n.num_outputs);
    EXPECT_EQ(12u, n.num_parameters);
    EXPECT_EQ(3u, n.num_discrete);
    EXPECT_EQ(1u, n.num_string_vars);
    EXPECT_EQ(2u, n.num_enum_vars);

    fmi2_import_variable_list_t* list = fmi2_import_get_variable_list(fmu, 0);
    // The list holds 21 variables, and index 21, one past the end, gives nullptr.
    ASSERT_EQ(21u, fmi2_import_get_variable_list_size(list));
    EXPECT_EQ(nullptr, fmi2_import_get_variable(list, 21));
    // index is the position in the list, vr the value reference. They can differ: "no_start" at
    // position 16 has vr 8, the same as "mode", and the non-ASCII name at 19 has vr 9.
    struct Row {
        size_t index;
        const char* name;
        unsigned vr;
        fmi2_causality_enu_t causality;
        fmi2_variability_enu_t variability;
        fmi2_initial_enu_t initial;
        fmi2_base_type_enu_t type;
        bool has_start;
    } rows[] = {
        {0, "x0", 0, fmi2_causality_enu_local, fmi2_variability_enu_continuous, fmi2_initial_enu_exact,
         fmi2_base_type_real, true},
        {2, "der(x0)", 2, fmi2_causality_enu_local, fmi2_variability_enu_continuous, fmi2_initial_enu_calculated,
         fmi2_base_type_real, false},
        {4, "u", 4, fmi2_causality_enu_input, fmi2_variability_enu_continuous, fmi2_initial_enu_approx,
         fmi2_base_type_real, true},
        {6, "events", 6, fmi2_causality_enu_output, fmi2_variability_enu_discrete, fmi2_initial_enu_calculated,
         fmi2_base_type_int, false},
        {8, "mode", 8, fmi2_causality_enu_output, fmi2_variability_enu_discrete, fmi2_initial_enu_calculated,
         fmi2_base_type_enum, false},
        {12, "gain", 12, fmi2_causality_enu_parameter, fmi2_variability_enu_fixed, fmi2_initial_enu_exact,
         fmi2_base_type_int, true},
        {15, "label", 15, fmi2_causality_enu_parameter, fmi2_variability_enu_fixed, fmi2_initial_enu_exact,
         fmi2_base_type_str, true},
        {16, "no_start", 8, fmi2_causality_enu_parameter, fmi2_variability_enu_fixed, fmi2_initial_enu_exact,
         fmi2_base_type_real, false},
        {19, "Größe", 9, fmi2_causality_enu_parameter, fmi2_variability_enu_fixed, fmi2_initial_enu_exact,
         fmi2_base_type_real, true},
    };
    for (const Row& r : rows) {
        fmi2_import_variable_t* v = fmi2_import_get_variable(list, r.index);
        ASSERT_NE(nullptr, v);
        EXPECT_STREQ(r.name, fmi2_import_get_variable_name(v));
        EXPECT_EQ(r.vr, fmi2_import_get_variable_vr(v)) << r.name;
        EXPECT_EQ(r.causality, fmi2_import_get_causality(v)) << r.name;
        EXPECT_EQ(r.variability, fmi2_import_get_variability(v)) << r.name;
        EXPECT_EQ(r.initial, fmi2_import_get_initial(v)) << r.name;
        EXPECT_EQ(r.type, fmi2_import_get_variable_base_type(v)) << r.name;
        EXPECT_EQ(r.has_start, fmi2_import_get_variable_has_start(v) != 0) << r.name;
    }
    // Start values are read through the typed views of the variables at positions 4, 12, 13, 14
    // and 18.
    EXPECT_DOUBLE_EQ(0.25, fmi2_import_get_real_variable_start(
                               fmi2_import_get_variable_as_real(fmi2_import_get_variable(list, 4))));
    EXPECT_EQ(3, fmi2_import_get_integer_variable_start(
                     fmi2_import_get_variable_as_integer(fmi2_import_get_variable(list, 12))));
    EXPECT_EQ(1, fmi2_import_get_boolean_variable_start(
                     fmi2_import_get_variable_as_boolean(fmi2_import_get_variable(list, 13))));
    EXPECT_EQ(2, fmi2_import_get_enum_variable_start(
                     fmi2_import_get_variable_as_enum(fmi2_import_get_variable(list, 14))));
    EXPECT_DOUBLE_EQ(2.5, fmi2_import_get_real_variable_start(
                              fmi2_import_get_variable_as_real(fmi2_import_get_variable(list, 18))));
    // The typed view checks the base type: asking for Real on the Integer "gain" gives nullptr.
    EXPECT_EQ(nullptr, fmi2_import_get_variable_as_real(fmi2_import_get_variable(list, 12)));
    // The name at position 20 is 300 bytes long and must come back whole.
    EXPECT_EQ(300u, std::strlen(fmi2_import_get_variable_name(fmi2_import_get_variable(list, 20))));
    fmi2_import_free_variable_list(list);
}

// The echo description's values as this test expects them: a tolerance of 1e-4 and no event
// indicators or states.
TEST_F(Layer, DefaultsOfAnEchoDescription) {
    ASSERT_NE(nullptr, open("cs_echo"));
    EXPECT_EQ(fmi2_fmu_kind_cs, fmi2_import_get_fmu_kind(fmu));
    EXPECT_DOUBLE_EQ(1e-4, fmi2_import_get_default_experiment_tolerance(fmu));
    EXPECT_EQ(0u, fmi2_import_get_number_of_event_indicators(fmu));
    EXPECT_EQ(0u, fmi2_import_get_number_of_continuous_states(fmu));
}

TEST_F(Layer, DescriptionsWithoutKindOrWellFormednessAreTold) {
    // The version result is ignored here; only the unpacked description is of interest.
    fmi_import_get_fmi_version(ctx, test_fmu("no_kind").string().c_str(), dir.string().c_str());
    fmu = fmi2_import_parse_xml(ctx, dir.string().c_str(), nullptr);
    ASSERT_NE(nullptr, fmu);
    EXPECT_EQ(fmi2_fmu_kind_unknown, fmi2_import_get_fmu_kind(fmu));
    fmi2_import_free(fmu);
    // Reset so that TearDown does not free this FMU a second time.
    fmu = nullptr;
    fmi_import_get_fmi_version(ctx, test_fmu("malformed").string().c_str(), dir.string().c_str());
    // A malformed description fails to parse, and the error names modelDescription.xml.
    EXPECT_EQ(nullptr, fmi2_import_parse_xml(ctx, dir.string().c_str(), nullptr));
    EXPECT_NE(std::string::npos, std::string(fmi_import_get_last_error(ctx)).find("modelDescription.xml"));
}

// Without a given value, the default follows causality and variability. A given value that is not
// allowed for the pair is replaced by that default. For example, parameter/tunable given approx
// gives exact, and local/fixed given exact gives calculated. Independent variables always end up
// unknown.
TEST(InitialTable, DefaultsAndRefusedValuesFollowCausalityAndVariability) {
    using fmuimport::effective_initial;
    const auto E = fmi2_initial_enu_exact, A = fmi2_initial_enu_approx, C = fmi2_initial_enu_calculated,
               U = fmi2_initial_enu_unknown;
    struct {
        fmi2_causality_enu_t c;
        fmi2_variability_enu_t v;
        bool given;
        fmi2_initial_enu_t in, out;
    } rows[] = {
        {fmi2_causality_enu_parameter, fmi2_variability_enu_fixed, false, U, E},
        {fmi2_causality_enu_parameter, fmi2_variability_enu_tunable, true, A, E},
        {fmi2_causality_enu_calculated_parameter, fmi2_variability_enu_fixed, false, U, C},
        {fmi2_causality_enu_calculated_parameter, fmi2_variability_enu_fixed, true, A, A},
        {fmi2_causality_enu_input, fmi2_variability_enu_continuous, false, U, A},
        {fmi2_causality_enu_input, fmi2_variability_enu_discrete, true, E, A},
        {fmi2_causality_enu_output, fmi2_variability_enu_constant, false, U, E},
        {fmi2_causality_enu_output, fmi2_variability_enu_continuous, false, U, C},
        {fmi2_causality_enu_output, fmi2_variability_enu_continuous, true, E, E},
        {fmi2_causality_enu_local, fmi2_variability_enu_continuous, true, A, A},
        {fmi2_causality_enu_local, fmi2_variability_enu_fixed, true, E, C},
        {fmi2_causality_enu_local, fmi2_variability_enu_constant, false, U, E},
        {fmi2_causality_enu_independent, fmi2_variability_enu_continuous, true, E, U},
    };
    for (auto& r : rows) EXPECT_EQ(r.out, effective_initial(r.c, r.v, r.given, r.in)) << r.c << "/" << r.v;
}

TEST(Numbers, ReadTheSameUnderACommaLocale) {
    // The current numeric locale is saved and restored at the end. EXPECT failures do not return
    // early, so the restore always runs.
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    std::string saved = old ? old : "C";
    // The result is not checked: the assertions must hold whether or not this locale exists.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");  // when present; the readers ignore it either way
    double d = 0;
    EXPECT_TRUE(fmuimport::parse_double("1.5e-3", d));
    EXPECT_DOUBLE_EQ(1.5e-3, d);
    EXPECT_TRUE(fmuimport::parse_double("+2", d));
    EXPECT_DOUBLE_EQ(2.0, d);
    EXPECT_TRUE(fmuimport::parse_double("-INF", d));
    // "1,5" is refused even though strtod under a comma locale would read it.
    EXPECT_FALSE(fmuimport::parse_double("1,5", d));
    EXPECT_FALSE(fmuimport::parse_double("", d));
    int i = 0;
    EXPECT_TRUE(fmuimport::parse_int("-12", i));
    EXPECT_EQ(-12, i);
    EXPECT_FALSE(fmuimport::parse_int("12x", i));
    unsigned u = 0;
    EXPECT_FALSE(fmuimport::parse_unsigned("-1", u));
    bool b = false;
    EXPECT_TRUE(fmuimport::parse_bool("true", b));
    EXPECT_TRUE(b);
    // Only the lower-case literal is a boolean.
    EXPECT_FALSE(fmuimport::parse_bool("TRUE", b));
    std::setlocale(LC_NUMERIC, saved.c_str());
}

// XML Schema collapses the white space around numbers and booleans (space,
// tab, CR, LF); what is left must be the whole value.
TEST(Numbers, WhiteSpaceAroundTheValueIsTrimmed) {
    // The four kinds select the four parsers. Each result is widened to double so that one table
    // serves them all.
    enum Kind { real, integer, count, boolean };
    struct Row {
        Kind kind;
        const char* text;
        bool ok;
        double value;
    } rows[] = {{real, " 1 ", true, 1.0},          {real, "\t1e-6\r\n", true, 1e-6},   {real, " +2.5", true, 2.5},
                {real, "\n-INF ", true, -INFINITY}, {real, "  ", false, 0},          {real, "1 2", false, 0},
                {real, "+-5", false, 0},            {real, "++5", false, 0},         {real, "\v1", false, 0},
                {integer, " -12\t", true, -12},    {integer, "+-12", false, 0},     {count, "\n7 ", true, 7},
                {boolean, " true\n", true, 1},      {boolean, "\t0 ", true, 0},      {boolean, "t rue", false, 0}};
    for (const Row& r : rows) {
        double got = 0;
        bool ok = false;
        if (r.kind == real) {
            ok = fmuimport::parse_double(r.text, got);
        } else if (r.kind == integer) {
            int i = 0;
            ok = fmuimport::parse_int(r.text, i);
            got = i;
        } else if (r.kind == count) {
            unsigned u = 0;
            ok = fmuimport::parse_unsigned(r.text, u);
            got = u;
        } else {
            bool b = false;
            ok = fmuimport::parse_bool(r.text, b);
            got = b ? 1 : 0;
        }
        EXPECT_EQ(r.ok, ok) << "[" << r.text << "]";
        if (r.ok) {
            // An exact comparison, which also holds for -INFINITY.
            EXPECT_EQ(r.value, got) << "[" << r.text << "]";
        }
    }
}

// The states are the listed derivatives, each a variable of the document
// once; the indicator count cannot pass the document's size.
TEST(Counts, AreCheckedAgainstTheDocument) {
    testmaster::TempDir dir;
    // Writes a description with x at index 1 and der(x) at index 2, with the given attributes and
    // Derivatives content. It returns the parsed state count, or -1 when parsing fails.
    auto parse = [&](const std::string& attributes, const std::string& derivatives, std::string& error) {
        const fs::path file = dir.path() / "modelDescription.xml";
        testmaster::writeFile(file, "<fmiModelDescription fmiVersion=\"2.0\" " + attributes +
                                        "><ModelExchange modelIdentifier=\"m\"/><ModelVariables>"
                                        "<ScalarVariable name=\"x\" valueReference=\"0\"><Real/></ScalarVariable>"
                                        "<ScalarVariable name=\"der(x)\" valueReference=\"1\"><Real derivative=\"1\"/>"
                                        "</ScalarVariable></ModelVariables><ModelStructure><Derivatives>" +
                                        derivatives + "</Derivatives></ModelStructure></fmiModelDescription>");
        fmuimport::ModelDescription md;
        error.clear();
        return fmuimport::parse_model_description(file.string(), md, error) ? int(md.states) : -1;
    };
    std::string error;
    // One derivative pointing at der(x), index 2, gives 1 state; 2 event indicators are accepted.
    EXPECT_EQ(1, parse("numberOfEventIndicators=\"2\"", "<Unknown index=\"2\"/>", error)) << error;
    EXPECT_EQ(0, parse("", "", error)) << error;
    // Listing the same derivative twice is refused, and the error says "twice".
    EXPECT_EQ(-1, parse("", "<Unknown index=\"2\"/><Unknown index=\"2\"/>", error));
    EXPECT_NE(std::string::npos, error.find("twice")) << error;
    // Indexes are 1-based and must name a variable: 3 is past the two variables, 0 is below the
    // first, and a missing index is refused too.
    EXPECT_EQ(-1, parse("", "<Unknown index=\"3\"/>", error));
    EXPECT_EQ(-1, parse("", "<Unknown index=\"0\"/>", error));
    EXPECT_EQ(-1, parse("", "<Unknown/>", error));
    // A count far beyond what the document's bytes could describe is refused, and the error names
    // the count.
    EXPECT_EQ(-1, parse("numberOfEventIndicators=\"4294967295\"", "", error));
    EXPECT_NE(std::string::npos, error.find("numberOfEventIndicators 4294967295")) << error;
    // A count the document's bytes could hold is taken.
    EXPECT_EQ(0, parse("numberOfEventIndicators=\"300\"", "", error)) << error;
}

// One string per line of the call log. A missing file gives an empty vector.
std::vector<std::string> read_lines(const fs::path& p) {
    std::vector<std::string> out;
    std::ifstream in(p);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

TEST_F(Layer, LoadsInstantiatesWithTheDescriptionsGuidAndFreesTheInstanceBeforeUnloading) {
    const fs::path log = tmp.path() / "calls.txt";
    // The echo FMU writes one line per call into the file TFMU_LOG names. That file is compared at
    // the end.
    testmaster::setEnv("TFMU_LOG", log.string().c_str());
    ASSERT_NE(nullptr, open("cs_echo"));
    const std::string binary = (dir / "binaries" / KOVRA_FMU_PLATFORM / ("tfmu_echo" KOVRA_LIB_SUFFIX)).string();
    // Before the binary is loaded, calls fail and reach nothing.
    EXPECT_EQ(fmi2Error, fmi2_import_setup_experiment(fmu, 1, 1e-4, 0, 0, 1));  // nothing loaded
    EXPECT_EQ(jm_status_error, fmi2_import_instantiate(fmu, "i", fmi2CoSimulation, "file:///x", 0));
    fmi2CallbackFunctions cb{};
    cb.allocateMemory = std::calloc;
    cb.freeMemory = std::free;
    ASSERT_EQ(jm_status_success, fmi2_import_create_dllfmu(fmu, fmi2_fmu_kind_cs, &cb))
        << fmi2_import_get_last_error(fmu);
    // library_mapped shows the binary is loaded into the process, and after fmi2_import_free it is
    // no longer mapped.
    EXPECT_TRUE(importtest::library_mapped(binary));
    EXPECT_STREQ("2.0", fmi2_import_get_version(fmu));
    EXPECT_STREQ("default", fmi2_import_get_types_platform(fmu));
    // With the library loaded but no instance created, stepping still fails without reaching the
    // FMU.
    EXPECT_EQ(fmi2Error, fmi2_import_do_step(fmu, 0, 1, 1));  // no instance yet
    ASSERT_EQ(jm_status_success, fmi2_import_instantiate(fmu, "inst", fmi2CoSimulation, "file:///r", 1));
    EXPECT_EQ(fmi2OK, fmi2_import_do_step(fmu, 0, 0.5, 1));
    // set_time belongs to Model Exchange, so for Co-Simulation it returns fmi2Error.
    EXPECT_EQ(fmi2Error, fmi2_import_set_time(fmu, 1.0));  // not bound for Co-Simulation
    fmi2_import_free(fmu);
    fmu = nullptr;
    EXPECT_FALSE(importtest::library_mapped(binary));
    // Only the instantiate, the one successful step and the free reached the FMU. The free is
    // logged, so it came while the library was still loaded.
    const std::vector<std::string> expected = {
        "fmi2Instantiate(inst, 1, {6f1c1a52-0b1e-4a53-9c0e-5b1d2e7a0c02}, file:///r, 1, 0)",
        "fmi2DoStep(0, 0.5, 1)", "fmi2FreeInstance()"};
    EXPECT_EQ(expected, read_lines(log));
    testmaster::setEnv("TFMU_LOG", nullptr);
}

// The layer is the one place that stops calling an FMU after it failed:
// after an fmi2Error only fmi2FreeInstance reaches it, each other call
// returns fmi2Error at once.
TEST_F(Layer, AfterAnErrorOnlyTheInstanceIsFreed) {
    const fs::path log = tmp.path() / "calls.txt";
    testmaster::setEnv("TFMU_LOG", log.string().c_str());
    // Makes the echo FMU fail its first fmi2DoStep, as the next expectations show.
    testmaster::setEnv("TFMU_FAIL", "fmi2DoStep:1:3");
    ASSERT_NE(nullptr, open("cs_echo"));
    fmi2CallbackFunctions cb{};
    cb.allocateMemory = std::calloc;
    cb.freeMemory = std::free;
    ASSERT_EQ(jm_status_success, fmi2_import_create_dllfmu(fmu, fmi2_fmu_kind_cs, &cb));
    ASSERT_EQ(jm_status_success, fmi2_import_instantiate(fmu, "inst", fmi2CoSimulation, "file:///r", 0));
    // The failed status is fmi2OK until a call fails, and fmi2Error from then on.
    EXPECT_EQ(fmi2OK, fmi2_import_get_failed_status(fmu));
    EXPECT_EQ(fmi2Error, fmi2_import_do_step(fmu, 0, 0.5, 1));
    EXPECT_EQ(fmi2Error, fmi2_import_get_failed_status(fmu));
    EXPECT_EQ(fmi2Error, fmi2_import_do_step(fmu, 0.5, 0.5, 1));
    const fmi2ValueReference vr = 2;
    double y = 0.0;
    EXPECT_EQ(fmi2Error, fmi2_import_get_real(fmu, &vr, 1, &y));
    EXPECT_EQ(fmi2Error, fmi2_import_terminate(fmu));
    fmi2_import_free(fmu);
    fmu = nullptr;
    // The second step, get_real and terminate do not appear in the log: they were answered by the
    // layer without calling the FMU.
    const std::vector<std::string> expected = {
        "fmi2Instantiate(inst, 1, {6f1c1a52-0b1e-4a53-9c0e-5b1d2e7a0c02}, file:///r, 0, 0)",
        "fmi2DoStep(0, 0.5, 1)", "fmi2FreeInstance()"};
    EXPECT_EQ(expected, read_lines(log));
    testmaster::setEnv("TFMU_FAIL", nullptr);
    testmaster::setEnv("TFMU_LOG", nullptr);
}

class LayerLogging : public Layer {
protected:
    // Set in the constructor so that the fixture's SetUp hands the debug level to the logger.
    LayerLogging() { level = jm_log_level_debug; }
};

TEST_F(LayerLogging, LoggingOnReachesTheFmuAndTheLoggerHearsTheLayer) {
    const fs::path log = tmp.path() / "calls.txt";
    testmaster::setEnv("TFMU_LOG", log.string().c_str());
    ASSERT_NE(nullptr, open("me_linear"));
    fmi2CallbackFunctions cb{};
    cb.allocateMemory = std::calloc;
    cb.freeMemory = std::free;
    ASSERT_EQ(jm_status_success, fmi2_import_create_dllfmu(fmu, fmi2_fmu_kind_me, &cb))
        << fmi2_import_get_last_error(fmu);
    // visible is passed as 0, yet the log's last field shows loggingOn as 1: the layer derives it
    // from the debug log level.
    ASSERT_EQ(jm_status_success, fmi2_import_instantiate(fmu, "m", fmi2ModelExchange, "file:///r", 0));
    EXPECT_EQ(fmi2OK, fmi2_import_set_time(fmu, 0.5));
    // Unloading frees the instance first, which is the log's third line, and later calls then
    // return fmi2Error.
    fmi2_import_destroy_dllfmu(fmu);
    EXPECT_EQ(fmi2Error, fmi2_import_set_time(fmu, 0.5));
    auto lines = read_lines(log);
    // The three lines are instantiate, the set_time and the free.
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ("fmi2Instantiate(m, 0, {6f1c1a52-0b1e-4a53-9c0e-5b1d2e7a0c01}, file:///r, 0, 1)", lines[0]);
    EXPECT_EQ("fmi2FreeInstance()", lines[2]);
    bool heard = false;
    // The layer's "Loaded" message must reach capture at VERBOSE level through the FMICAPI module.
    for (auto& l : logged.lines) heard |= l.rfind("FMICAPI:VERBOSE:Loaded ", 0) == 0;
    EXPECT_TRUE(heard);
    testmaster::setEnv("TFMU_LOG", nullptr);
}

struct LoadFailure {
    const char* fmu;
    fmi2_fmu_kind_enu_t kind;
    const char* reason;
};
class LoadFailures : public ::testing::TestWithParam<LoadFailure> {};

// Builds its own context with zeroed callbacks and empty FMU callbacks, outside the Layer fixture.
// Each load must fail with a message containing the row's reason.
TEST_P(LoadFailures, NameTheirReason) {
    testmaster::TempDir tmp;
    const fs::path dir = tmp.path() / "d";
    fs::create_directories(dir);
    jm_callbacks cb{};
    fmi_import_context_t* ctx = fmi_import_allocate_context(&cb);
    ASSERT_EQ(fmi_version_2_0_enu,
              fmi_import_get_fmi_version(ctx, test_fmu(GetParam().fmu).string().c_str(), dir.string().c_str()));
    fmi2_import_t* fmu = fmi2_import_parse_xml(ctx, dir.string().c_str(), nullptr);
    ASSERT_NE(nullptr, fmu);
    fmi2CallbackFunctions fcb{};
    EXPECT_EQ(jm_status_error, fmi2_import_create_dllfmu(fmu, GetParam().kind, &fcb));
    EXPECT_NE(std::string::npos, std::string(fmi2_import_get_last_error(fmu)).find(GetParam().reason))
        << fmi2_import_get_last_error(fmu);
    fmi2_import_free(fmu);
    fmi_import_free_context(ctx);
}

// The rows cover an identifier that leaves the binaries folder, a missing library, a library
// without fmi2DoStep, and a kind the description does not offer.
INSTANTIATE_TEST_SUITE_P(
    Table, LoadFailures,
    ::testing::Values(
        LoadFailure{"dotdot_identifier", fmi2_fmu_kind_cs, "the modelIdentifier \"../tfmu_echo\" is not a plain file name"},
        LoadFailure{"no_binary", fmi2_fmu_kind_cs, "the FMU has no binaries/" KOVRA_FMU_PLATFORM "/tfmu_echo" KOVRA_LIB_SUFFIX},
        LoadFailure{"no_dostep", fmi2_fmu_kind_cs, "Cannot find the function fmi2DoStep in "},
        LoadFailure{"cs_echo", fmi2_fmu_kind_me, "does not offer the requested kind"}),
    [](const ::testing::TestParamInfo<LoadFailure>& i) { return importtest::readable(i.param.fmu, i.index); });

// A process that dies lets go of its locks one after the other: a load
// whose turn comes while the folder lock of the load before it is still
// held exclusive waits that out and unpacks; no other FMU runs there.
TEST_F(Layer, ALoadInItsTurnWaitsOutAFolderLockThatNoRunHolds) {
    // Holds the sibling ".inst.lock" exclusively, as a previous load would, before the version
    // call begins.
    kovra::FileLock dying(0);
    std::string error;
    ASSERT_TRUE(dying.open(dir.parent_path() / ".inst.lock", error)) << error;
    ASSERT_TRUE(dying.lock(kovra::FileLock::Mode::exclusive, false, error)) << error;
    // Captures the lock by reference, so the thread must be joined before dying goes out of scope.
    std::thread let_go([&dying] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        dying.unlock();
    });
    // This call must wait until the lock is released after about 300 ms, then unpack normally.
    const fmi_version_enu_t version =
        fmi_import_get_fmi_version(ctx, test_fmu("cs_echo").string().c_str(), dir.string().c_str());
    // Joined before checking, so the lock is released whatever the outcome.
    let_go.join();
    EXPECT_EQ(fmi_version_2_0_enu, version) << fmi_import_get_last_error(ctx);
    EXPECT_TRUE(fs::exists(dir / "modelDescription.xml"));
}

}  // namespace
