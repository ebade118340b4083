// The FMU import layer on its own: entry names, unpacking (hostile archives
// write nothing), modelDescription.xml, binary loading and the instance calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "archive.h"
#include "fmuimport.h"
#include "import_test_support.h"
#include "model_description.h"
#include "native_path.h"
#include "reserved_names.h"
#include "test_master.h"

namespace fs = std::filesystem;
using importtest::test_fmu;

namespace {

struct Logged {
    std::vector<std::string> lines;
};
Logged* g_logged = nullptr;

void capture(jm_callbacks*, const char* module, jm_log_level_enu_t level, const char* message) {
    if (g_logged) g_logged->lines.push_back(std::string(module) + ":" + jm_log_level_to_string(level) + ":" + message);
}

class Layer : public ::testing::Test {
protected:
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
    jm_log_level_enu_t level = jm_log_level_nothing;
    Logged logged;
    testmaster::TempDir tmp;
    fs::path dir;
    fmi_import_context_t* ctx = nullptr;
    fmi2_import_t* fmu = nullptr;
};

TEST(LogLevels, NamesFromNothingToAll) {
    const char* names[] = {"NOTHING", "FATAL", "ERROR", "WARNING", "INFO", "VERBOSE", "DEBUG", "ALL"};
    for (int i = 0; i < 8; ++i) EXPECT_STREQ(names[i], jm_log_level_to_string(jm_log_level_enu_t(i)));
}

struct NameCase {
    const char* name;
    bool ok;
    const char* components;  // joined by '|'
};
class EntryNames : public ::testing::TestWithParam<NameCase> {};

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

INSTANTIATE_TEST_SUITE_P(
    Table, EntryNames,
    ::testing::Values(NameCase{"modelDescription.xml", true, "modelDescription.xml"},
                      NameCase{"binaries/linux64/a.so", true, "binaries|linux64|a.so"},
                      NameCase{"binaries/", true, "binaries"}, NameCase{"./a//b", true, "a|b"},
                      NameCase{"a\\b.txt", true, "a|b.txt"}, NameCase{"..a/b..", true, "..a|b.."},
                      NameCase{"../evil.txt", false, ""}, NameCase{"a/../../evil.txt", false, ""},
                      NameCase{"a/..", false, ""}, NameCase{"..\\evil.txt", false, ""},
                      NameCase{"/abs.txt", false, ""}, NameCase{"\\abs.txt", false, ""},
                      NameCase{"C:/x.txt", false, ""}, NameCase{"c:x.txt", false, ""},
                      NameCase{"", false, ""}),
    [](const ::testing::TestParamInfo<NameCase>& i) { return importtest::readable(i.param.name, i.index); });

struct ReservedCase {
    const char* name;
    bool device;    // Windows opens a device
    bool reserved;  // Windows keeps no file of that name
};
class ReservedNames : public ::testing::TestWithParam<ReservedCase> {};

TEST_P(ReservedNames, DeviceNamesWithAnyExtensionAndStreams) {
    EXPECT_EQ(GetParam().device, fmuimport::IsWindowsDeviceName(GetParam().name));
    EXPECT_EQ(GetParam().reserved, fmuimport::IsReservedOnWindows(GetParam().name));
#if defined(_WIN32)
    EXPECT_EQ(!GetParam().reserved, fmuimport::NameAllowedHere(GetParam().name));
#else
    EXPECT_TRUE(fmuimport::NameAllowedHere(GetParam().name));  // Linux keeps every name
#endif
}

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
                      ReservedCase{"inst", false, false}, ReservedCase{"J\xC3\xBCrgen", false, false}),
    [](const ::testing::TestParamInfo<ReservedCase>& i) { return importtest::readable(i.param.name, i.index); });

// A name with a stream separator or of a device is refused before anything
// is written on Windows; Linux writes it as the file it names.
TEST_F(Layer, EntriesWindowsCannotHoldAreRefusedThere) {
    const std::string xml = "<fmiModelDescription fmiVersion=\"2.0\"/>";
    for (const char* entry : {"resources/a:b", "resources/data.txt:hidden", "resources/nul", "aux.txt",
                              "resources/COM1.cfg"}) {
        SCOPED_TRACE(entry);
        fs::remove_all(dir);
        fs::create_directories(dir);
        const fs::path zip = tmp.path() / "names.fmu";
        importtest::write_zip(zip, {{"modelDescription.xml", xml}, {"resources/before.txt", "b"}, {entry, "x"}});
        const fmi_version_enu_t v =
            fmi_import_get_fmi_version(ctx, zip.string().c_str(), dir.string().c_str());
#if defined(_WIN32)
        EXPECT_EQ(fmi_version_unknown_enu, v);
        EXPECT_TRUE(importtest::tree(dir).empty());
        EXPECT_NE(std::string::npos, std::string(fmi_import_get_last_error(ctx)).find(entry))
            << fmi_import_get_last_error(ctx);
#else
        EXPECT_EQ(fmi_version_2_0_enu, v) << fmi_import_get_last_error(ctx);
        EXPECT_TRUE(fs::is_regular_file(dir / entry));
#endif
    }
}

// Paths of the layer are UTF-8 texts on Windows, whatever the code page;
// Linux passes the bytes through.
TEST_F(Layer, UnpacksIntoAFolderOutsideTheAnsiCodePage) {
    const std::string name = "n\xC3\xA4 \xD0\x96 \xE6\xBC\xA2";  // "nä Ж 漢"
    const fs::path folder = fmuimport::PathFromText(fmuimport::TextFromPath(dir) + "/" + name);
    fs::create_directories(folder);
    const std::string text = fmuimport::TextFromPath(folder);
    EXPECT_EQ(fmuimport::TextFromPath(dir) + "/" + name, text);
    ASSERT_EQ(fmi_version_2_0_enu, fmi_import_get_fmi_version(ctx, test_fmu("cs_echo").string().c_str(), text.c_str()))
        << fmi_import_get_last_error(ctx);
    EXPECT_TRUE(fs::is_regular_file(folder / "modelDescription.xml"));
    fmu = fmi2_import_parse_xml(ctx, text.c_str(), nullptr);
    ASSERT_NE(nullptr, fmu) << fmi_import_get_last_error(ctx);
    EXPECT_EQ(jm_status_success, fmi2_import_create_dllfmu(fmu, fmi2_fmu_kind_cs, nullptr))
        << fmi_import_get_last_error(ctx);
}

TEST_F(Layer, UnpacksAndReportsTheVersionReusingTheFolder) {
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(fmi_version_2_0_enu,
                  fmi_import_get_fmi_version(ctx, test_fmu("cs_echo").string().c_str(), dir.string().c_str()));
        EXPECT_TRUE(fs::is_regular_file(dir / "modelDescription.xml"));
        EXPECT_TRUE(fs::is_regular_file(dir / "binaries" / KOVRA_FMU_PLATFORM / ("tfmu_echo" KOVRA_LIB_SUFFIX)));
    }
    for (auto& f : importtest::tree(dir)) EXPECT_EQ(std::string::npos, f.find(".unpacking")) << f;
}

TEST_F(Layer, VersionOfOtherDescriptions) {
    EXPECT_EQ(fmi_version_1_enu,
              fmi_import_get_fmi_version(ctx, test_fmu("version_1").string().c_str(), dir.string().c_str()));
    EXPECT_EQ(fmi_version_unknown_enu,
              fmi_import_get_fmi_version(ctx, test_fmu("no_version").string().c_str(), dir.string().c_str()));
}

TEST_F(Layer, UnreadableArchivesGiveTheUnknownVersionWithTheReasonKept) {
    testmaster::writeFile(tmp.path() / "plain.fmu", "not a zip at all");
    struct {
        fs::path fmu;
        const char* dir;
    } cases[] = {{tmp.path() / "plain.fmu", nullptr},
                 {tmp.path() / "missing.fmu", nullptr},
                 {test_fmu("cs_echo"), "no/such/folder"}};
    for (auto& c : cases) {
        const std::string d = c.dir ? (tmp.path() / c.dir).string() : dir.string();
        EXPECT_EQ(fmi_version_unknown_enu, fmi_import_get_fmi_version(ctx, c.fmu.string().c_str(), d.c_str()));
        EXPECT_NE(std::string::npos, std::string(fmi_import_get_last_error(ctx)).find("Cannot unpack"))
            << fmi_import_get_last_error(ctx);
    }
    EXPECT_TRUE(importtest::tree(dir).empty());
}

struct HostileCase {
    const char* label;
    std::vector<importtest::ZipEntry> entries;
};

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
        importtest::write_zip(zip, c.entries);
        EXPECT_EQ(fmi_version_unknown_enu, fmi_import_get_fmi_version(ctx, zip.string().c_str(), dir.string().c_str()))
            << c.label;
        EXPECT_TRUE(importtest::tree(dir).empty()) << c.label;
        EXPECT_FALSE(fs::exists(tmp.path() / "fmu" / "evil.txt")) << c.label;
        EXPECT_FALSE(fs::exists(tmp.path() / "evil.txt")) << c.label;
        EXPECT_FALSE(fs::exists("/tmp/kovra-evil-abs.txt")) << c.label;
        EXPECT_NE(std::string::npos, std::string(fmi_import_get_last_error(ctx)).find("entry")) << c.label;
    }
}

// Found by fuzzing: each file goes through "<name>.unpacking", which
// replaced an entry of that very name unpacked before it.
TEST(Unpacking, EntriesNamedLikeTheTemporaryFilesKeepTheirFiles) {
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
        for (const std::string& f : importtest::tree(dir))
            if (fs::is_regular_file(dir / f)) files.push_back(f);
        std::vector<std::string> expected;
        for (const auto& e : entries) {
            EXPECT_EQ(testmaster::readFile(dir / e.name), e.content) << e.name;
            expected.push_back(e.name);
        }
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
    importtest::ZipEntry entry{"binaries/lib.so", std::string(5000, 'x')};
    entry.declared_size = 5004;
    importtest::write_zip(zip, {{"modelDescription.xml", "<fmiModelDescription fmiVersion=\"2.0\"/>"}, entry});
    std::string reason;
    EXPECT_FALSE(fmuimport::unpack_archive(zip.string(), dir.string(), reason));
    EXPECT_EQ("corrupt entry for " + (dir / "binaries" / "lib.so").string(), reason);
    const std::vector<std::string> left = {"binaries", "modelDescription.xml"};
    EXPECT_EQ(left, importtest::tree(dir));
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
    ASSERT_EQ(21u, fmi2_import_get_variable_list_size(list));
    EXPECT_EQ(nullptr, fmi2_import_get_variable(list, 21));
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
    EXPECT_EQ(nullptr, fmi2_import_get_variable_as_real(fmi2_import_get_variable(list, 12)));
    EXPECT_EQ(300u, std::strlen(fmi2_import_get_variable_name(fmi2_import_get_variable(list, 20))));
    fmi2_import_free_variable_list(list);
}

TEST_F(Layer, DefaultsOfAnEchoDescription) {
    ASSERT_NE(nullptr, open("cs_echo"));
    EXPECT_EQ(fmi2_fmu_kind_cs, fmi2_import_get_fmu_kind(fmu));
    EXPECT_DOUBLE_EQ(1e-4, fmi2_import_get_default_experiment_tolerance(fmu));
    EXPECT_EQ(0u, fmi2_import_get_number_of_event_indicators(fmu));
    EXPECT_EQ(0u, fmi2_import_get_number_of_continuous_states(fmu));
}

TEST_F(Layer, DescriptionsWithoutKindOrWellFormednessAreTold) {
    fmi_import_get_fmi_version(ctx, test_fmu("no_kind").string().c_str(), dir.string().c_str());
    fmu = fmi2_import_parse_xml(ctx, dir.string().c_str(), nullptr);
    ASSERT_NE(nullptr, fmu);
    EXPECT_EQ(fmi2_fmu_kind_unknown, fmi2_import_get_fmu_kind(fmu));
    fmi2_import_free(fmu);
    fmu = nullptr;
    fmi_import_get_fmi_version(ctx, test_fmu("malformed").string().c_str(), dir.string().c_str());
    EXPECT_EQ(nullptr, fmi2_import_parse_xml(ctx, dir.string().c_str(), nullptr));
    EXPECT_NE(std::string::npos, std::string(fmi_import_get_last_error(ctx)).find("modelDescription.xml"));
}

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
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    std::string saved = old ? old : "C";
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");  // when present; the readers ignore it either way
    double d = 0;
    EXPECT_TRUE(fmuimport::parse_double("1.5e-3", d));
    EXPECT_DOUBLE_EQ(1.5e-3, d);
    EXPECT_TRUE(fmuimport::parse_double("+2", d));
    EXPECT_DOUBLE_EQ(2.0, d);
    EXPECT_TRUE(fmuimport::parse_double("-INF", d));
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
    EXPECT_FALSE(fmuimport::parse_bool("TRUE", b));
    std::setlocale(LC_NUMERIC, saved.c_str());
}

std::vector<std::string> read_lines(const fs::path& p) {
    std::vector<std::string> out;
    std::ifstream in(p);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

TEST_F(Layer, LoadsInstantiatesWithTheDescriptionsGuidAndFreesTheInstanceBeforeUnloading) {
    const fs::path log = tmp.path() / "calls.txt";
    testmaster::setEnv("TFMU_LOG", log.string().c_str());
    ASSERT_NE(nullptr, open("cs_echo"));
    const std::string binary = (dir / "binaries" / KOVRA_FMU_PLATFORM / ("tfmu_echo" KOVRA_LIB_SUFFIX)).string();
    EXPECT_EQ(fmi2Error, fmi2_import_setup_experiment(fmu, 1, 1e-4, 0, 0, 1));  // nothing loaded
    EXPECT_EQ(jm_status_error, fmi2_import_instantiate(fmu, "i", fmi2CoSimulation, "file:///x", 0));
    fmi2CallbackFunctions cb{};
    cb.allocateMemory = std::calloc;
    cb.freeMemory = std::free;
    ASSERT_EQ(jm_status_success, fmi2_import_create_dllfmu(fmu, fmi2_fmu_kind_cs, &cb))
        << fmi2_import_get_last_error(fmu);
    EXPECT_TRUE(importtest::library_mapped(binary));
    EXPECT_STREQ("2.0", fmi2_import_get_version(fmu));
    EXPECT_STREQ("default", fmi2_import_get_types_platform(fmu));
    EXPECT_EQ(fmi2Error, fmi2_import_do_step(fmu, 0, 1, 1));  // no instance yet
    ASSERT_EQ(jm_status_success, fmi2_import_instantiate(fmu, "inst", fmi2CoSimulation, "file:///r", 1));
    EXPECT_EQ(fmi2OK, fmi2_import_do_step(fmu, 0, 0.5, 1));
    EXPECT_EQ(fmi2Error, fmi2_import_set_time(fmu, 1.0));  // not bound for Co-Simulation
    fmi2_import_free(fmu);
    fmu = nullptr;
    EXPECT_FALSE(importtest::library_mapped(binary));
    const std::vector<std::string> expected = {
        "fmi2Instantiate(inst, 1, {6f1c1a52-0b1e-4a53-9c0e-5b1d2e7a0c02}, file:///r, 1, 0)",
        "fmi2DoStep(0, 0.5, 1)", "fmi2FreeInstance()"};
    EXPECT_EQ(expected, read_lines(log));
    testmaster::setEnv("TFMU_LOG", nullptr);
}

class LayerLogging : public Layer {
protected:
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
    ASSERT_EQ(jm_status_success, fmi2_import_instantiate(fmu, "m", fmi2ModelExchange, "file:///r", 0));
    EXPECT_EQ(fmi2OK, fmi2_import_set_time(fmu, 0.5));
    fmi2_import_destroy_dllfmu(fmu);
    EXPECT_EQ(fmi2Error, fmi2_import_set_time(fmu, 0.5));
    auto lines = read_lines(log);
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ("fmi2Instantiate(m, 0, {6f1c1a52-0b1e-4a53-9c0e-5b1d2e7a0c01}, file:///r, 0, 1)", lines[0]);
    EXPECT_EQ("fmi2FreeInstance()", lines[2]);
    bool heard = false;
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

INSTANTIATE_TEST_SUITE_P(
    Table, LoadFailures,
    ::testing::Values(
        LoadFailure{"dotdot_identifier", fmi2_fmu_kind_cs, "the modelIdentifier \"../tfmu_echo\" is not a plain file name"},
        LoadFailure{"no_binary", fmi2_fmu_kind_cs, "Cannot load "},
        LoadFailure{"no_dostep", fmi2_fmu_kind_cs, "Cannot find the function fmi2DoStep in "},
        LoadFailure{"cs_echo", fmi2_fmu_kind_me, "does not offer the requested kind"}),
    [](const ::testing::TestParamInfo<LoadFailure>& i) { return importtest::readable(i.param.fmu, i.index); });

}  // namespace
