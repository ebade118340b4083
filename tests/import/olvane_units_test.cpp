// The plug-in's units in-process: conversions, the message buffer, the
// loggers, the configuration reader and the small exports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "conversions.h"
#include "error_buffer.h"
#include "gsi_api.h"
#include "import_test_support.h"
#include "loggers.h"
#include "master_config.h"
#include "module_path.h"
#include "olvane_version.h"
#include "plugin_state.h"
#include "test_master.h"

namespace fs = std::filesystem;
using importtest::MasterConfigFile;

namespace {

// ---- conversions

struct IntegerCase {
    double in;
    int32_t integer, boolean;
};

// to_integer rounds halves away from zero (2.5 to 3, -0.5 to -1) and gives INT32_MIN for NaN,
// infinities and anything that rounds outside int32, such as 2147483647.5. to_boolean is pinned
// separately: 0.99 is false and 1.0 true, yet 3e9 and infinity are false.
TEST(Conversions, DoublesToIntegersAndBooleans) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const IntegerCase rows[] = {
        {2.5, 3, 1},          {-2.5, -3, 0},        {0.99, 1, 0},       {1.0, 1, 1},
        {7.5, 8, 1},          {-1.0, -1, 0},        {0.0, 0, 0},        {-0.5, -1, 0},
        {0.49, 0, 0},         {1.99, 2, 1},         {2147483647.0, 2147483647, 1},
        {2147483647.4, 2147483647, 1},             {2147483647.5, INT32_MIN, 1},
        {-2147483647.5, INT32_MIN, 0},             {-2147483648.0, INT32_MIN, 0},
        {-2147483648.6, INT32_MIN, 0},             {3e9, INT32_MIN, 0},
        {-3e9, INT32_MIN, 0}, {nan, INT32_MIN, 0},
        {std::numeric_limits<double>::infinity(), INT32_MIN, 0},
    };
    for (const IntegerCase& r : rows) {
        EXPECT_EQ(r.integer, olvane::to_integer(r.in)) << r.in;
        EXPECT_EQ(r.boolean, olvane::to_boolean(r.in)) << r.in;
    }
}

TEST(Conversions, StoredValuesBackToDoubles) {
    using olvane::VariableSlot;
    VariableSlot b{1, fmi2_base_type_bool, {0.0}};
    // A boolean slot loads as 1.0 only when it holds exactly 1; 0, 2, -1 and 7 all load as 0.0.
    for (int32_t v : {0, 2, -1, 7}) {
        b.value.integer = v;
        EXPECT_EQ(0.0, olvane::load(b)) << v;
    }
    b.value.integer = 1;
    EXPECT_EQ(1.0, olvane::load(b));
    VariableSlot i{1, fmi2_base_type_int, {0.0}}, e{1, fmi2_base_type_enum, {0.0}}, r{1, fmi2_base_type_real, {0.0}};
    olvane::store(i, -2.5);
    EXPECT_EQ(-3, i.value.integer);
    EXPECT_EQ(-3.0, olvane::load(i));
    olvane::store(e, 2.5);
    EXPECT_EQ(3.0, olvane::load(e));
    olvane::store(r, 0.125);
    EXPECT_EQ(0.125, olvane::load(r));
    // Storing 0.99 into a boolean slot gives 0, matching to_boolean.
    olvane::store(b, 0.99);
    EXPECT_EQ(0, b.value.integer);
}

// ---- buffer

std::string message() { return olvane::state().last_error_message; }

// The plug-in keeps the whole text; the solver's 256 bytes get its start,
// cut on a character, and standard error the whole of it.
TEST(MessageBuffer, KeepsTheWholeTextAndAppends) {
    olvane::set_error(std::string(300, 'a').c_str());
    EXPECT_EQ(std::string(300, 'a'), message());
    olvane::set_error("first\n");
    olvane::append_error("second\n");
    EXPECT_EQ("first\nsecond\n", message());
    olvane::set_error(std::string(250, 'b').c_str());
    // Appending past 255 bytes keeps everything; only the copy handed to the solver is limited.
    olvane::append_error("0123456789");
    EXPECT_EQ(std::string(250, 'b') + "0123456789", message());
    olvane::set_error_with_hint("Set time failed during FMU initialization");
    EXPECT_EQ("Set time failed during FMU initialization, set the environment variable KOVRA_FMI_LOG to 1 to see "
              "the FMI log file.\n",
              message());
    // A path of more than 600 bytes shows that formatted text is not cut either.
    const std::string long_path = "/" + std::string(600, 'w') + "/fmu/inst/binaries";
    olvane::set_error_format("Cannot load %s: %s.\n", long_path.c_str(), "gone");
    EXPECT_EQ("Cannot load " + long_path + ": gone.\n", message());
}

struct Cut {
    const char* name;
    std::string text;
    std::string given;  // what a 256-byte buffer gets
};

// "ä" is two bytes, "€" three, "😀" four: a character that would pass byte
// 255 is left out whole.
TEST(MessageBuffer, TheSolverGetsTheTextCutOnACharacter) {
    const std::string a254(254, 'a'), a253(253, 'a');
    // Bytes that cannot start a UTF-8 character are taken one at a time, so 254 bytes of a plus ff
    // fill the 255 bytes.
    const Cut cuts[] = {
        {"fits", "short text\n", "short text\n"},
        {"exactly_255", std::string(255, 'a'), std::string(255, 'a')},
        {"ascii", std::string(300, 'a'), std::string(255, 'a')},
        {"two_bytes_across", a254 + "\xc3\xa4" + "tail", a254},
        {"two_bytes_inside", a253 + "\xc3\xa4" + "tail", a253 + "\xc3\xa4"},
        {"three_bytes_across", a253 + "\xe2\x82\xac" + "tail", a253},
        {"four_bytes_across", a253 + "\xf0\x9f\x98\x80" + "tail", a253},
        {"not_utf8_by_bytes", a254 + "\xff\xfe\xfd", a254 + "\xff"},
    };
    for (const Cut& c : cuts) {
        olvane::set_error(c.text.c_str());
        char text[256];
        // Filling with x shows that the export writes its own terminating NUL.
        std::memset(text, 'x', sizeof text);
        int severity = 0;
        // Standard error is captured to check that only a cut text is repeated there.
        testing::internal::CaptureStderr();
        GSI_GetException(&severity, text);
        const std::string told = testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.given, std::string(text)) << c.name;
        EXPECT_EQ(c.text, message()) << c.name;
        // Cut texts reach the console whole.
        if (c.given.size() < c.text.size()) EXPECT_EQ(c.text + "\n", told) << c.name;
        else EXPECT_EQ("", told) << c.name;
    }
}

TEST(MessageBuffer, ReadingKeepsItAndTerminateClearsIt) {
    olvane::set_error("Corrupt FMI master config file.\n");
    char text[256];
    int severity = 0;
    // Reading twice returns the same text with severity 2, so reading does not clear it.
    for (int i = 0; i < 2; ++i) {
        std::memset(text, 'x', sizeof text);
        GSI_GetException(&severity, text);
        EXPECT_EQ(2, severity);
        EXPECT_STREQ("Corrupt FMI master config file.\n", text);
    }
    int err = 7;
    // Terminate reports 0 and empties the message, so the next read gives an empty text.
    GSI_Terminate(&err);
    EXPECT_EQ(0, err);
    GSI_GetException(&severity, text);
    EXPECT_STREQ("", text);
    EXPECT_EQ("", message());
}

// ---- loggers

class Loggers : public ::testing::Test {
protected:
    // Each test runs in its own temporary folder because the loggers write fmilog.txt into the
    // current folder.
    void SetUp() override {
        old = fs::current_path();
        fs::current_path(dir.path());
    }
    void TearDown() override {
        // Restoring the folder first means the temporary folder is no longer current when dir is
        // destroyed after TearDown; clearing the variable keeps logging off for later tests.
        fs::current_path(old);
        testmaster::setEnv("KOVRA_FMI_LOG", nullptr);
    }
    testmaster::TempDir dir;
    fs::path old;
};

TEST_F(Loggers, UnsetVariableWritesNoFile) {
    testmaster::setEnv("KOVRA_FMI_LOG", nullptr);
    // With KOVRA_FMI_LOG unset, neither logger creates the file.
    olvane::fmu_logger(nullptr, "inst", fmi2OK, "log", "x=%d", 1);
    olvane::fmilib_logger(nullptr, "FMICAPI", jm_log_level_error, "boom");
    EXPECT_FALSE(fs::exists(dir.path() / "fmilog.txt"));
}

TEST_F(Loggers, SetVariableEvenEmptyAppendsLines) {
#ifdef _WIN32
    testmaster::setEnv("KOVRA_FMI_LOG", "1");  // Windows has no empty variables
#else
    testmaster::setEnv("KOVRA_FMI_LOG", "");
#endif
    olvane::fmu_logger(nullptr, "inst", fmi2Warning, "warning", "x=%d %s", 5, "y");
    // A status outside the known values is written as Unknown.
    olvane::fmu_logger(nullptr, "inst", fmi2Status(9), "log", "odd");
    olvane::fmilib_logger(nullptr, "FMICAPI", jm_log_level_error, "boom");
    olvane::fmu_logger(nullptr, "inst", fmi2Pending, "log", "%s", std::string(2000, 'z').c_str());
    std::string text = testmaster::readFile(dir.path() / "fmilog.txt");
#ifdef _WIN32
    // A text-mode file: each line ends with CR LF there.
    for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
#endif
    // A 2000-byte message keeps 1022 bytes after the instance and status prefix, and the newline
    // comes after them.
    const std::string expected = "inst: Warning (warning) x=5 y\n"
                                 "inst: Unknown (log) odd\n"
                                 "module = FMICAPI, log level = ERROR: boom\n"
                                 "inst: Pending (log) " + std::string(1022, 'z') + "\n";
    EXPECT_EQ(expected, text);
}

// The layer's lines are cut to 1023 characters, the last one the newline.
TEST_F(Loggers, LayerLinesAreCutTo1023Characters) {
    testmaster::setEnv("KOVRA_FMI_LOG", "1");
    const std::string head = "module = FMICAPI, log level = ERROR: ";
    // The head is 37 bytes, which leaves 985 bytes for text: fills of 984 and 985 are kept whole,
    // 986 and 3000 are cut to 985, and a full line is 37 + 985 + newline = 1023.
    for (std::size_t fill : {std::size_t(1022) - head.size() - 1, std::size_t(1022) - head.size(),
                             std::size_t(1022) - head.size() + 1, std::size_t(3000)}) {
        fs::remove(dir.path() / "fmilog.txt");
        olvane::fmilib_logger(nullptr, "FMICAPI", jm_log_level_error, std::string(fill, 'y').c_str());
        std::string text = testmaster::readFile(dir.path() / "fmilog.txt");
#ifdef _WIN32
        for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
#endif
        const std::size_t kept = std::min(fill, std::size_t(1022) - head.size());
        EXPECT_EQ(head + std::string(kept, 'y') + "\n", text) << fill;
    }
}

// ---- configuration file

struct Read {
    // Each field starts at a value the reader would not write (-7, unset, --, a name of #), so any
    // field the reader leaves alone is visible to the test.
    int rc;
    std::string error;
    double step = -7.0;
    // Room for 200 bytes and a NUL; the reader stores at most 200, as the 250-byte name test
    // shows.
    char name[201];
    std::string path = "unset";
    int visibility = -7;
    char kind[3] = "--";
    int order = -7;
};

Read read_config(const fs::path& file) {
    Read r;
    std::memset(r.name, '#', sizeof r.name);
    r.name[200] = '\0';
    // Cleared first so that r.error holds only what this read wrote.
    olvane::clear_error();
    r.rc = olvane::read_master_config(file.string().c_str(), &r.step, r.name, &r.path, &r.visibility, r.kind,
                                      &r.order);
    r.error = message();
    return r;
}

TEST(MasterConfig, WorkedFileOfVersion202) {
    testmaster::TempDir dir;
    MasterConfigFile f;
    f.kind = 1;
    f.name = "inst1";
    f.path = "/srv/x.fmu";
    f.order = 2;
    const std::string b = f.bytes();
    // The version, kind, step and N slots take 32 bytes; the 5-byte name, the P slot, the 10-byte
    // path and the visibility and order slots bring the total to 71.
    ASSERT_EQ(71u, b.size());
    // The version, kind and step slots are compared byte for byte with the expected layout.
    const unsigned char head[] = {0xca, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,
                                  0x7b, 0x14, 0xae, 0x47, 0xe1, 0x7a, 0x84, 0x3f};
    EXPECT_EQ(0, std::memcmp(head, b.data(), sizeof head));
    f.write(dir.path() / "c");
    Read r = read_config(dir.path() / "c");
    EXPECT_EQ(0, r.rc) << r.error;
    EXPECT_EQ(0.01, r.step);
    EXPECT_STREQ("inst1", r.name);
    EXPECT_EQ("/srv/x.fmu", r.path);
    EXPECT_EQ(0, r.visibility);
    // Kind 1 is read back as the text CS.
    EXPECT_STREQ("CS", r.kind);
    EXPECT_EQ(2, r.order);
    EXPECT_EQ("", r.error);
}

struct ConfigCase {
    const char* label;
    MasterConfigFile file;
    const char* error;  // nullptr: accepted
};

// Starts from a 4-byte name and a 5-byte path, so the offsets in the table below hold, then
// applies the row's change.
MasterConfigFile with(void (*edit)(MasterConfigFile&)) {
    MasterConfigFile f;
    f.name = "inst";  // N = 4
    f.path = "a.fmu"; // P = 5
    edit(f);
    return f;
}

const char* const kCorrupt = "Corrupt FMI master config file.\n";

class MasterConfigTable : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(MasterConfigTable, ReadsOrFailsWithItsText) {
    testmaster::TempDir dir;
    GetParam().file.write(dir.path() / "c");
    Read r = read_config(dir.path() / "c");
    if (GetParam().error) {
        EXPECT_EQ(1, r.rc);
        EXPECT_EQ(GetParam().error, r.error);
    } else {
        EXPECT_EQ(0, r.rc) << r.error;
        EXPECT_EQ("", r.error);
    }
}

// N = 4, P = 5: the name ends at 36, P's slot at 44, the path at 49, the
// visibility slot at 57 and the order slot at 65.
INSTANTIATE_TEST_SUITE_P(
    Negative, MasterConfigTable,
    ::testing::Values(
        ConfigCase{"empty", with([](MasterConfigFile& f) { f.truncate = 0; }), kCorrupt},
        ConfigCase{"half_version", with([](MasterConfigFile& f) { f.truncate = 4; }), kCorrupt},
        ConfigCase{"half_kind", with([](MasterConfigFile& f) { f.truncate = 12; }), kCorrupt},
        ConfigCase{"half_step", with([](MasterConfigFile& f) { f.truncate = 20; }), kCorrupt},
        ConfigCase{"half_n", with([](MasterConfigFile& f) { f.truncate = 28; }), kCorrupt},
        ConfigCase{"short_name", with([](MasterConfigFile& f) { f.truncate = 35; }), kCorrupt},
        ConfigCase{"half_p", with([](MasterConfigFile& f) { f.truncate = 40; }), kCorrupt},
        ConfigCase{"short_path", with([](MasterConfigFile& f) { f.truncate = 48; }), kCorrupt},
        ConfigCase{"half_visibility", with([](MasterConfigFile& f) { f.truncate = 53; }), kCorrupt},
        ConfigCase{"no_order_202", with([](MasterConfigFile& f) { f.truncate = 57; }), kCorrupt},
        ConfigCase{"half_order_202", with([](MasterConfigFile& f) { f.truncate = 61; }), kCorrupt},
        ConfigCase{"version_200", with([](MasterConfigFile& f) { f.version = 200; }),
                   "Invalid FMI master config file version.\n"},
        ConfigCase{"version_203", with([](MasterConfigFile& f) { f.version = 203; }),
                   "Invalid FMI master config file version.\n"},
        ConfigCase{"kind_minus_1", with([](MasterConfigFile& f) { f.kind = -1; }), "Invalid FMU choice specified.\n"},
        ConfigCase{"kind_2", with([](MasterConfigFile& f) { f.kind = 2; }), "Invalid FMU choice specified.\n"},
        ConfigCase{"visibility_minus_1", with([](MasterConfigFile& f) { f.visibility = -1; }),
                   "Invalid visibility specified in FMI master config file.\n"},
        ConfigCase{"visibility_2", with([](MasterConfigFile& f) { f.visibility = 2; }),
                   "Invalid visibility specified in FMI master config file.\n"},
        ConfigCase{"order_minus_1", with([](MasterConfigFile& f) { f.order = -1; }),
                   "Invalid output extrapolation order specified in FMI master config file.\n"},
        ConfigCase{"order_4", with([](MasterConfigFile& f) { f.order = 4; }),
                   "Invalid output extrapolation order specified in FMI master config file.\n"},
        // A length the 1024-byte buffer cannot hold is no short read.
        ConfigCase{"n_1024", with([](MasterConfigFile& f) { f.n = 1024; }),
                   "Instance name in FMI master config file too long: 1024 bytes, at most 1023.\n"},
        ConfigCase{"n_max", with([](MasterConfigFile& f) { f.n = 0xFFFFFFFFu; }),
                   "Instance name in FMI master config file too long: 4294967295 bytes, at most 1023.\n"},
        ConfigCase{"name_of_1024", with([](MasterConfigFile& f) { f.name = std::string(1024, 'n'); }),
                   "Instance name in FMI master config file too long: 1024 bytes, at most 1023.\n"},
        ConfigCase{"p_1024", with([](MasterConfigFile& f) { f.p = 1024; }),
                   "FMU path in FMI master config file too long: 1024 bytes, at most 1023.\n"},
        ConfigCase{"p_max", with([](MasterConfigFile& f) { f.p = 0xFFFFFFFFu; }),
                   "FMU path in FMI master config file too long: 4294967295 bytes, at most 1023.\n"},
        ConfigCase{"path_of_1500", with([](MasterConfigFile& f) { f.path = "/" + std::string(1499, 'p'); }),
                   "FMU path in FMI master config file too long: 1500 bytes, at most 1023.\n"},
        ConfigCase{"path_of_1023", with([](MasterConfigFile& f) { f.path = "/" + std::string(1022, 'p'); }),
                   nullptr},
        ConfigCase{"n_longer_than_file", with([](MasterConfigFile& f) { f.n = 900; }), kCorrupt},
        ConfigCase{"high_halves", with([](MasterConfigFile& f) { f.high = 0xDEADBEEFu; }), nullptr},
        ConfigCase{"version_201", with([](MasterConfigFile& f) { f.version = 201; }), nullptr},
        ConfigCase{"version_201_extra_slot", with([](MasterConfigFile& f) { f.version = 201, f.order = 9, f.order_for_201 = true; }), nullptr},
        ConfigCase{"p_0", with([](MasterConfigFile& f) { f.path.clear(); }), nullptr},
        ConfigCase{"n_1023", with([](MasterConfigFile& f) { f.name = std::string(1023, 'n'); }), nullptr},
        ConfigCase{"step_0", with([](MasterConfigFile& f) { f.step = 0.0; }), nullptr},
        ConfigCase{"step_negative", with([](MasterConfigFile& f) { f.step = -1.0; }), nullptr},
        ConfigCase{"step_nan", with([](MasterConfigFile& f) { f.step = std::nan(""); }), nullptr}),
    [](const ::testing::TestParamInfo<ConfigCase>& i) { return importtest::readable(i.param.label, i.index); });

TEST(MasterConfig, MissingFileFailsToOpen) {
    testmaster::TempDir dir;
    // A file that does not exist fails with its own text, not the corrupt-file one.
    Read r = read_config(dir.path() / "absent");
    EXPECT_EQ(1, r.rc);
    EXPECT_EQ("Error opening FMI master config file.\n", r.error);
}

TEST(MasterConfig, FieldsAreStoredAsReadAndVersion201LeavesTheOrder) {
    testmaster::TempDir dir;
    MasterConfigFile f;
    f.version = 201;
    f.step = 0.25;
    f.name = std::string(250, 'q');
    f.write(dir.path() / "c");
    Read r = read_config(dir.path() / "c");
    EXPECT_EQ(0, r.rc);
    // A version 201 file has no order slot, so the order keeps its sentinel, and the 250-byte name
    // comes back as its first 200 bytes.
    EXPECT_EQ(-7, r.order);
    EXPECT_EQ(std::string(200, 'q'), r.name);

    f.version = 202;
    // The embedded NUL ends the name as a C string, and visibility 2 makes the read fail after the
    // earlier fields are stored.
    f.name = std::string("ab\0cd", 5);
    f.visibility = 2;
    f.write(dir.path() / "c");
    r = read_config(dir.path() / "c");
    EXPECT_EQ(1, r.rc);
    // Step, name and path, read before the failing visibility, stay stored; visibility itself
    // keeps its sentinel.
    EXPECT_EQ(0.25, r.step);
    EXPECT_STREQ("ab", r.name);
    EXPECT_EQ("model.fmu", r.path);
    EXPECT_EQ(-7, r.visibility);
}

TEST(MasterConfig, InitializeAppendsItsLineToTheReadersText) {
    testmaster::TempDir dir;
    const fs::path old = fs::current_path();
    fs::current_path(dir.path());
    int err = 0;
    // The temporary folder has no configuration file yet, so the reader's open error is followed
    // by Initialize's own line, and no instance name is held.
    GSI_Initialize(&err);
    EXPECT_EQ(1, err);
    EXPECT_EQ("Error opening FMI master config file.\nError reading FMI master config file.\n", message());
    EXPECT_EQ(nullptr, olvane::state().fmu_instance_name);

    // The file is named after the program the units are linked into.
    std::string own;
    ASSERT_TRUE(olvane::plugin_file_name(own));
    MasterConfigFile f;
    f.step = 0.5;
    // Visibility 3 is rejected, yet the step read before it is already in the plug-in state.
    f.visibility = 3;
    f.write(dir.path() / importtest::config_file_name(own));
    GSI_Initialize(&err);
    EXPECT_EQ(1, err);
    EXPECT_EQ("Invalid visibility specified in FMI master config file.\nError reading FMI master config file.\n",
              message());
    EXPECT_EQ(0.5, olvane::state().communication_step);
    fs::current_path(old);
}

// ---- small exports

TEST(SmallExports, AnswerFromTheState) {
    int n = -1, err = -1, a = -1, b = -1;
    char text[256];
    double v[1] = {5.0};
    // With nothing loaded, the name export gives an empty text and err 1, while the count exports
    // below succeed with zero, except for one discrete state.
    GSI_GetKovraModelName(text, &err);
    EXPECT_EQ(1, err);
    EXPECT_STREQ("", text);
    GSI_GetErrorTol(nullptr, &err);
    EXPECT_EQ(1, err);
    GSI_PutXdot(nullptr, &err);
    EXPECT_EQ(1, err);
    // The single discrete state reads as 0.0.
    GSI_GetDiscX(v, &err);
    EXPECT_EQ(0.0, v[0]);
    EXPECT_EQ(0, err);
    GSI_GetIndex(&a, &b);
    EXPECT_EQ(0, a);
    EXPECT_EQ(0, b);
    struct {
        void (*f)(int*, int*);
        int expected;
    } counts[] = {{GSI_GetNumDiscX, 1}, {GSI_GetNumNonsampledZCs, 0}, {GSI_GetNumParameters, 0},
                  {GSI_GetNumSampleTimes, 0}, {GSI_GetNumU, 0}, {GSI_GetNumX, 0}, {GSI_GetNumY, 0}};
    for (auto& c : counts) {
        n = -1, err = -1;
        c.f(&n, &err);
        EXPECT_EQ(c.expected, n);
        EXPECT_EQ(0, err);
    }
    err = -1;
    GSI_GetSampleTimeOffsetsPtr(nullptr, &err);
    EXPECT_EQ(0, err);
    err = -1;
    GSI_GetSampleTimePeriodsPtr(nullptr, &err);
    EXPECT_EQ(0, err);
    GSI_GetSourceCreator(text, &err);
    EXPECT_STREQ("FMU", text);
    GSI_GetVersionNumber(text, &err);
    EXPECT_STREQ("07.00", text);
    // The buffer is filled with x, so an empty result proves a NUL was written.
    std::memset(text, 'x', sizeof text);
    GSI_GetModelName(text, &err);  // no name held
    EXPECT_STREQ("", text);
    EXPECT_EQ(0, err);
}

TEST(SmallExports, RestartTriggerAndUserActionWorkTogether) {
    int err = -1, action = -1;
    double trigger[1];
    // Without a pending restart the trigger is -1.0.
    GSI_GetSensorTrigger(nullptr, trigger, &err);
    EXPECT_EQ(-1.0, trigger[0]);
    olvane::state().restart_pending = 1;
    GSI_GetSensorTrigger(nullptr, trigger, &err);
    EXPECT_EQ(1.0, trigger[0]);
    // Reading the user action returns 1 and clears the pending restart, so the next trigger is
    // -1.0 and the next action 0.
    GSI_GetUserAction(nullptr, &action, &err);
    EXPECT_EQ(1, action);
    GSI_GetSensorTrigger(nullptr, trigger, &err);
    EXPECT_EQ(-1.0, trigger[0]);
    GSI_GetUserAction(nullptr, &action, &err);
    EXPECT_EQ(0, action);
    EXPECT_EQ(0, err);
    struct {
        const char* text;
        int restart;
    } actions[] = {{"restart", 1}, {"Restart", 0}, {"restart ", 0}, {"", 0}, {"restar", 0}};
    for (auto& a : actions) {
        int r = -1;
        // Only the exact, case-sensitive text restart asks for a restart.
        GSI_GetSensorAction(&r, a.text, nullptr, &err);
        EXPECT_EQ(a.restart, r) << a.text;
    }
}

TEST(SmallExports, ModelNameOfAHeldNameAndNullBuffer) {
    olvane::state().fmu_instance_name = static_cast<char*>(std::calloc(256, 1));
    std::memset(olvane::state().fmu_instance_name, 'k', 250);
    char name[256];
    int err = -1;
    GSI_GetModelName(name, &err);
    // A held name of 250 bytes reaches the solver as its first 200.
    EXPECT_EQ(std::string(200, 'k'), name);
    EXPECT_EQ(0, err);
    // A null buffer is an error and also releases the held name.
    GSI_GetModelName(nullptr, &err);
    EXPECT_EQ(1, err);
    EXPECT_EQ(nullptr, olvane::state().fmu_instance_name);
}

TEST(ReleaseAll, KeepsStepOrderDeltaEventInfoFlagAndMessage) {
    olvane::PluginState& s = olvane::state();
    s.communication_step = 0.5;
    s.next_delta_t = 0.25;
    s.extrapolation_order = 3;
    s.event_info.nextEventTime = 4.0;
    s.fmu_initialized = 1;
    s.restart_pending = 1;
    s.fmu_kind = 1;
    s.state_count = 2;
    s.sample_time[0] = 1.0;
    olvane::set_error("kept\n");
    // Every field set above is checked afterwards: the first six and the message survive, and the
    // rest go back to their defaults.
    olvane::release_all();
    EXPECT_EQ(0.5, s.communication_step);
    EXPECT_EQ(0.25, s.next_delta_t);
    EXPECT_EQ(3, s.extrapolation_order);
    EXPECT_EQ(4.0, s.event_info.nextEventTime);
    EXPECT_EQ(1, s.fmu_initialized);
    EXPECT_EQ("kept\n", message());
    EXPECT_EQ(0, s.restart_pending);
    EXPECT_EQ(0, s.fmu_kind);
    EXPECT_EQ(0u, s.state_count);
    EXPECT_EQ(-1.0, s.sample_time[0]);
}

TEST(Version, WhatStringsNameThePlugIn) {
    // Captures file descriptor 1, so output the plug-in prints straight to standard output is seen
    // too.
    testmaster::CaptureFd out(1);
    const char* release = olvane::print_what_strings();
    const std::string text = out.finish();
    EXPECT_STREQ(olvane::get_release_version(), release);
    // The backslash and n are matched as two literal characters, as the printed text holds them.
    EXPECT_NE(std::string::npos, text.find("QEL Utility  lib: olvane\\n"));
    EXPECT_STREQ("2022 ", olvane::get_copyright_year());
}

TEST(ResourceLocation, OfTheBuildsPlatform) {
#ifdef _WIN32
    EXPECT_EQ("file:///Z:/w%20d/fmu/i/resources", olvane::resource_location("Z:\\w d/fmu/i"));
    // A % already in the path is escaped as %25, so a folder named My%20Files appears in the URL
    // as My%2520Files.
    EXPECT_EQ("file:///Z:/My%2520Files/a%23b/pct%20100%2541%20x/fmu/i/resources",
              olvane::resource_location("Z:\\My%20Files\\a#b\\pct 100%41 x/fmu/i"));
    // Non-ASCII characters of a folder without short names as importers
    // write them: their UTF-8 bytes escaped.
    EXPECT_EQ("file:///Z:/n%C3%A4%20%D0%96/fmu/J%C3%BCrgen/resources",
              olvane::resource_location("Z:\\n\xC3\xA4 \xD0\x96/fmu/J\xC3\xBCrgen"));
#else
    // The unreserved characters - . _ ~ stay as they are, while a space and % are escaped.
    EXPECT_EQ("file:///tmp/a%20b/%25x/fmu/i-1.k_~/resources", olvane::resource_location("/tmp/a b/%x/fmu/i-1.k_~"));
    // Non-ASCII characters are escaped byte by byte from their UTF-8 form.
    EXPECT_EQ("file:///t/Gr%C3%B6%C3%9Fe/resources", olvane::resource_location("/t/Größe"));
    EXPECT_EQ("file:///w/My%2520Files/a%23b/q%3Fx/fmu/i/resources",
              olvane::resource_location("/w/My%20Files/a#b/q?x/fmu/i"));
#endif
}

struct UrlCase {
    const char* path;
    const char* url;
};
class FileUrls : public ::testing::TestWithParam<UrlCase> {};

TEST_P(FileUrls, EscapeAllButUnreservedSlashAndColon) {
    EXPECT_EQ(GetParam().url, olvane::file_url(GetParam().path));
}

INSTANTIATE_TEST_SUITE_P(
    Table, FileUrls,
    ::testing::Values(UrlCase{"/w/My%20Files", "file:///w/My%2520Files"},
                      UrlCase{"/w/pct 100%41 x", "file:///w/pct%20100%2541%20x"},
                      UrlCase{"/w/a#b", "file:///w/a%23b"}, UrlCase{"/w/q?x", "file:///w/q%3Fx"},
                      UrlCase{"/w/a&b;c=d+e,f!g$h'i(j)k*l@m", "file:///w/a%26b%3Bc%3Dd%2Be%2Cf%21g%24h%27i%28j%29k%2Al%40m"},
                      UrlCase{"/w/a\\b\"c<d>e|f^g`h{i}j[k]l", "file:///w/a%5Cb%22c%3Cd%3Ee%7Cf%5Eg%60h%7Bi%7Dj%5Bk%5Dl"},
                      UrlCase{"/w/tab\tnl\n\x7f", "file:///w/tab%09nl%0A%7F"},
                      UrlCase{"/AZaz09-._~/x:y", "file:///AZaz09-._~/x:y"},
                      UrlCase{"C:/Users/J\xC3\xBCrgen", "file:///C:/Users/J%C3%BCrgen"},
                      UrlCase{"//server/share/f", "file:////server/share/f"}, UrlCase{"", "file:///"}),
    [](const ::testing::TestParamInfo<UrlCase>& i) { return importtest::readable(i.param.path, i.index); });

// The short names stand in only for the components outside ASCII; without
// one in ASCII for any of them there is no ASCII spelling.
TEST(AsciiSpelling, ShortNamesForTheComponentsOutsideAscii) {
    std::vector<std::string> asked;
    // The lookup passed in records each prefix it is asked for and knows a short name for some of
    // them, one of which is not in ASCII.
    const auto shorts = [&asked](const std::string& prefix, std::string& name) {
        asked.push_back(prefix);
        if (prefix == "C:\\Users\\J\xC3\xBCrgen") return name = "JRGEN~1", true;
        if (prefix == "C:\\Users\\J\xC3\xBCrgen\\w\xC3\xB6rk/fmu/\xD0\x96") return name = "3F2A~1", true;
        if (prefix == "C:\\Users\\J\xC3\xBCrgen\\w\xC3\xB6rk") return name = "W\xC3\xB6RK", true;  // not ASCII
        return false;
    };
    EXPECT_EQ("C:\\Users\\plain/fmu/inst", olvane::ascii_spelling("C:\\Users\\plain/fmu/inst", shorts));
    // An all-ASCII path needs no lookup at all.
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ("C:\\Users\\JRGEN~1/fmu/inst", olvane::ascii_spelling("C:\\Users\\J\xC3\xBCrgen/fmu/inst", shorts));
    // Only the prefix ending in the non-ASCII component is asked for, spelled as in the given
    // path.
    EXPECT_EQ(std::vector<std::string>{"C:\\Users\\J\xC3\xBCrgen"}, asked);
    // The second component's short name is itself outside ASCII, so no ASCII spelling exists and
    // the result is empty.
    EXPECT_EQ("", olvane::ascii_spelling("C:\\Users\\J\xC3\xBCrgen\\w\xC3\xB6rk/fmu/\xD0\x96", shorts));
    // No short name is known for this component, which also gives an empty result.
    EXPECT_EQ("", olvane::ascii_spelling("C:\\Users\\\xD0\x96/fmu/inst", shorts));
    EXPECT_EQ("/srv/a/", olvane::ascii_spelling("/srv/a/", shorts));
}

}  // namespace
