// demo_car.fmu where Windows users keep it: unpacked below a user folder
// with characters outside ASCII and reached from the UTF-8 percent-encoded
// URI that FMPy and other importers write; a Kovra installation in a folder
// holding '%' and '!'; and a master that removes the files of its unpacked
// FMU while the plant library stays loaded. The same runs pin the Linux
// build. One process per scenario.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "archive.h"
#include "demo_fixture.h"
#include "native_path.h"

namespace fs = std::filesystem;

namespace {

using demo::closedForm;

// Windows' MAX_PATH: a path holds fewer characters, its terminator after them.
constexpr int kMaxPath = 260;

constexpr fmi2ValueReference kMass = 3;

// The URI with every byte above 0x7F and every blank percent-encoded.
std::string Encoded(const std::string& uri) {
    std::string out;
    for (unsigned char c : uri) {
        if (c >= 0x80 || c == ' ') {
            char esc[4];
            std::snprintf(esc, sizeof esc, "%%%02X", c);
            out += esc;
        } else {
            out += char(c);
        }
    }
    return out;
}

bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class DemoPlaces : public demo::DemoFixture {
protected:
    // Direct runs write the linker file on Linux: there they need the /etc
    // overlay, or are skipped.
    bool DirectRunsPossible() {
        std::string why;
        if (testmaster::directRunsWriteEtc() && !testmaster::enterEtcOverlay(dir_.path() / "overlay", why)) {
            skipWhy_ = why;
            return false;
        }
        return true;
    }

    // A second copy of the FMU below the scenario's folder in `name` (UTF-8),
    // instantiated from the percent-encoded URI of its resources.
    // With `raw`, the URI keeps the name's bytes as they are.
    fmi2Component StartBelow(const std::string& name, int mode, bool raw = false) {
        const fs::path folder = fmuimport::PathFromText(fmuimport::TextFromPath(dir_.path()) + "/" + name);
        fs::create_directories(folder);
        std::string reason;
        if (!fmuimport::unpack_archive(demo::fmuPath().string(), fmuimport::TextFromPath(folder), reason)) {
            ADD_FAILURE() << reason;
            return nullptr;
        }
        uri_ = testmaster::fileUri(folder / "resources");
        if (!raw) uri_ = Encoded(uri_);
        c_ = fn<fmi2InstantiateTYPE>("fmi2Instantiate")("demo", fmi2CoSimulation, demo::kGuid, uri_.c_str(),
                                                        m_.callbacks(), fmi2False, fmi2False);
        if (!c_) return nullptr;
        const fmi2Integer m = mode, s = 1;
        fn<fmi2SetIntegerTYPE>("fmi2SetInteger")(c_, &demo::kMode, 1, &m);
        fn<fmi2SetIntegerTYPE>("fmi2SetInteger")(c_, &demo::kScale, 1, &s);
        SetInputs(0.5, 0.25);
        return c_;
    }

    void ThreeSteps() {
        ASSERT_EQ(ExitInit(), fmi2OK) << m_.allLogs();
        StepsWithChangingInputs(3);
        End();
        ExpectNothingLeft();
    }

    // A copy of the stand-in installation in a folder of that name, which
    // the slave is then given.
    fs::path InstallationIn(const std::string& name) {
        const fs::path copy = dir_.path() / name;
        std::error_code ec;
        fs::copy(demo::standinInstallation(), copy, fs::copy_options::recursive, ec);
        EXPECT_FALSE(ec) << ec.message();
        testmaster::setEnv("KOVRA_PATH_FOR_FMU", testmaster::nativePath(copy).c_str());
        return copy;
    }

    std::string uri_;
    std::string skipWhy_;
};

// "Jürgen" fits the ANSI code page; "Jürgen Ж漢" does not, and the slave
// names that folder by its short name.
const char kInCodePage[] = "J\xC3\xBCrgen";
const char kOutsideCodePage[] = "J\xC3\xBCrgen \xD0\x96\xE6\xBC\xA2";

TEST_F(DemoPlaces, PipeModeFromAUtf8EncodedUriOfAFolderTheCodePageSpells) {
    ASSERT_NE(StartBelow(kInCodePage, 1), nullptr) << uri_ << "\n" << m_.allLogs();
    ThreeSteps();
}

TEST_F(DemoPlaces, PipeModeFromAUtf8EncodedUriOfAFolderOutsideTheCodePage) {
    ASSERT_NE(StartBelow(kOutsideCodePage, 1), nullptr) << uri_ << "\n" << m_.allLogs();
    ThreeSteps();
}

TEST_F(DemoPlaces, DirectModeFromAUtf8EncodedUriOfAFolderOutsideTheCodePage) {
    if (!DirectRunsPossible()) GTEST_SKIP() << skipWhy_;
    ASSERT_NE(StartBelow(kOutsideCodePage, 3), nullptr) << uri_ << "\n" << m_.allLogs();
    ThreeSteps();
}

TEST_F(DemoPlaces, DirectModeFromAUtf8EncodedUriOfAFolderTheCodePageSpells) {
    if (!DirectRunsPossible()) GTEST_SKIP() << skipWhy_;
    ASSERT_NE(StartBelow(kInCodePage, 3), nullptr) << uri_ << "\n" << m_.allLogs();
    ThreeSteps();
}

// A master whose own folder the ANSI code page cannot spell runs a plain
// FMU folder in pipe and direct mode, and is in its folder again after
// exit-initialization.
TEST_F(DemoPlaces, MasterInAFolderOutsideTheCodePageRunsInPipeAndDirectMode) {
    const fs::path master = fmuimport::PathFromText(fmuimport::TextFromPath(dir_.path()) + "/cwd_\xD0\x96\xE6\xBC\xA2");
    fs::create_directories(master);
    const fs::path previous = fs::current_path();
    for (int mode : {1, 3}) {
        SCOPED_TRACE(mode);
        if (mode == 3 && !DirectRunsPossible()) break;
        fs::current_path(master);
        ASSERT_NE(Start(mode, 1), nullptr) << m_.allLogs();
        const fmi2Status exit = ExitInit();
        const bool back = fs::current_path() == master;
        fs::current_path(previous);
        ASSERT_EQ(exit, fmi2OK) << m_.allLogs();
        EXPECT_TRUE(back) << m_.allLogs();
        StepsWithChangingInputs(3);
        End();
        ExpectNothingLeft();
    }
}

// Some masters pass the UTF-8 bytes of the folder unescaped
// (file:///C:/users/x/Jürgen/resources): they are read as the escapes are.
TEST_F(DemoPlaces, PipeModeFromARawUtf8UriOfAFolderOutsideTheCodePage) {
    ASSERT_NE(StartBelow(kOutsideCodePage, 1, true), nullptr) << uri_ << "\n" << m_.allLogs();
    ThreeSteps();
}

TEST_F(DemoPlaces, ARawUtf8UriOfAFolderTheCodePageSpellsInstantiates) {
    ASSERT_NE(StartBelow(kInCodePage, 1, true), nullptr) << uri_ << "\n" << m_.allLogs();
    End();
}

// A resource folder that does not exist is named in the refusal (Windows;
// the Linux build takes a location ending in "resources" as given and then
// finds no modelInfo.xml).
TEST_F(DemoPlaces, AMissingResourceFolderOfARawUtf8UriIsNamed) {
    const std::string uri = testmaster::fileUri(dir_.path()) + "/" + kInCodePage + "/resources";
    c_ = fn<fmi2InstantiateTYPE>("fmi2Instantiate")("demo", fmi2CoSimulation, demo::kGuid, uri.c_str(),
                                                    m_.callbacks(), fmi2False, fmi2False);
    EXPECT_EQ(c_, nullptr);
    if (!testmaster::directRunsWriteEtc()) {  // Windows
        const std::string folder = testmaster::nativePath(dir_.path()) + "\\" + kInCodePage + "\\resources";
        EXPECT_TRUE(Holds(m_.allLogs(), "The FMU resource folder \"" + folder + "\" does not exist."))
            << m_.allLogs();
    }
}

// Windows keeps the current folder below MAX_PATH, and the resource folder
// becomes the current folder of the slave and of every Kovra program it
// starts: a longer one is refused at instantiation with a text that says
// so. The Linux build runs it.
TEST_F(DemoPlaces, AResourceFolderPastMaxPathIsRefusedAtInstantiationOnWindows) {
    std::string name;
    for (int i = 0; i < 12; ++i) name += (i ? "/" : "") + std::string(24, char('a' + i));
    const fmi2Component c = StartBelow(name, 1);
    if (!testmaster::directRunsWriteEtc()) {  // Windows
        EXPECT_EQ(c, nullptr);
        EXPECT_TRUE(Holds(m_.allLogs(), "is too long: its path has ")) << m_.allLogs();
        EXPECT_TRUE(Holds(m_.allLogs(), "Unpack the FMU into a folder with a shorter path.")) << m_.allLogs();
    } else {
        ASSERT_NE(c, nullptr) << m_.allLogs();
        ThreeSteps();
    }
}

// A run writes longer names in the resource folder than modelInfo.xml: the
// folder is refused at instantiation unless the folder, a backslash and the
// longest of them stay below MAX_PATH (Windows itself enforces it; Wine
// does not, so only the refusal can be seen here). That name comes from the
// model: for the vehicle products the temporary file of the animation
// settings' backup, named after this process; for the viewer the plant's
// trace file. Rows by the length of the folder, the backslash and that name.
struct RoomRow {
    const char* name;
    const char* product;  // modelInfo.xml's product, NULL: the demo's own
    int pathLength;       // of the folder, a backslash and the longest name
    bool refused;
};

void PrintTo(const RoomRow& r, std::ostream* os) { *os << r.name; }

class DemoRunRoom : public DemoPlaces, public ::testing::WithParamInterface<RoomRow> {};

TEST_P(DemoRunRoom, TheResourceFolderLeavesRoomForTheLongestNameARunWrites) {
#ifndef _WIN32
    GTEST_SKIP() << "MAX_PATH is a Windows bound";
#else
    const RoomRow& row = GetParam();
    const std::string longest =
        row.product ? "kovra_controls_client_debug_info"
                    : "rtanimation\\kovrart_xsv_animation_bak.cfg." + std::to_string(GetCurrentProcessId()) + ".999.tmp";
    const std::string base = testmaster::nativePath(dir_.path()) + "\\";
    const std::size_t resourcesLength = std::size_t(row.pathLength) - 1 - longest.size();
    // The FMU's own folder, in pieces a folder name can hold.
    std::string name;
    for (std::size_t left = resourcesLength - base.size() - std::strlen("\\resources"); left > 0;) {
        const std::size_t piece = left > 60 ? 50 : left;
        name += std::string(piece, 'r');
        left -= piece;
        if (left > 0) {
            name += '\\';
            --left;
        }
    }
    const fs::path folder = dir_.path() / fs::path(name);
    fs::create_directories(folder);
    std::string reason;
    ASSERT_TRUE(fmuimport::unpack_archive(demo::fmuPath().string(), fmuimport::TextFromPath(folder), reason))
        << reason;
    const std::string resources = testmaster::nativePath(folder / "resources");
    ASSERT_EQ(resources.size(), resourcesLength) << resources;
    if (row.product) {
        std::string info = testmaster::readFile(folder / "resources" / "modelInfo.xml");
        const std::string from = "product=\"Kovra Brenn 2022.4\"";
        ASSERT_NE(info.find(from), std::string::npos);
        info.replace(info.find(from), from.size(), std::string("product=\"") + row.product + "\"");
        testmaster::writeFile(folder / "resources" / "modelInfo.xml", info);
    }
    c_ = fn<fmi2InstantiateTYPE>("fmi2Instantiate")("demo", fmi2CoSimulation, demo::kGuid,
                                                    testmaster::fileUri(folder / "resources").c_str(),
                                                    m_.callbacks(), fmi2False, fmi2False);
    if (!row.refused) {
        EXPECT_NE(c_, nullptr) << m_.allLogs();
        return;
    }
    EXPECT_EQ(c_, nullptr);
    const std::string text = "The FMU resource folder \"" + resources + "\" is too long: its path has " +
                             std::to_string(resourcesLength) +
                             " characters, and Windows programs can use a current folder of at most 258 (with \"" +
                             longest + "\" in it at most " + std::to_string(258 - longest.size()) +
                             "). Unpack the FMU into a folder with a shorter path. Aborting instantiation.";
    EXPECT_TRUE(Holds(m_.allLogs(), text)) << text << "\n" << m_.allLogs();
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DemoRunRoom,
    ::testing::Values(RoomRow{"VehicleOneUnderTheBound", nullptr, kMaxPath - 1, false},
                      RoomRow{"VehicleAtTheBound", nullptr, kMaxPath, true},
                      RoomRow{"VehicleOverTheBound", nullptr, kMaxPath + 1, true},
                      RoomRow{"ViewerOneUnderTheBound", "Kovra Plenk 2022.4", kMaxPath - 1, false},
                      RoomRow{"ViewerAtTheBound", "Kovra Plenk 2022.4", kMaxPath, true}),
    [](const ::testing::TestParamInfo<RoomRow>& i) { return std::string(i.param.name); });

// A URI whose escapes are no UTF-8 is read as before, one byte of the code
// page each: "%FC" names no folder here, and is refused with the location
// text.
TEST_F(DemoPlaces, EscapesThatAreNoUtf8AreReadAsBefore) {
    const std::string uri = testmaster::fileUri(dir_.path()) + "/J%FCrgen";
    c_ = fn<fmi2InstantiateTYPE>("fmi2Instantiate")("demo", fmi2CoSimulation, demo::kGuid, uri.c_str(),
                                                    m_.callbacks(), fmi2False, fmi2False);
    EXPECT_EQ(c_, nullptr);
    EXPECT_TRUE(Holds(m_.allLogs(), "Invalid FMU location specified. It should point to the resource folder."))
        << m_.allLogs();
}

// The command interpreter expands "%PATH%" and, with delayed expansion,
// "!OS!". A folder with '!' runs the product and the solver; one with '%'
// is refused on Windows with a text naming the folder and the character,
// before anything starts (Linux starts both without any interpreter).
const char kBangFolder[] = "inst !OS! & ^";
const char kVariableFolder[] = "inst %PATH% !OS! 50%";

class DemoInstallations : public DemoPlaces {
protected:
    void SetUp() override {
        DemoPlaces::SetUp();
        testmaster::setEnv("KOVRA_CONTROLS_WTIME", "15");
        testmaster::setEnv("KOVRA_STANDIN_RECORD", journal_.string().c_str());
        testmaster::writeFile(resources() / "demo_car_asy.asy", "! demo assembly\n");
    }
    void TearDown() override {
        DemoPlaces::TearDown();
        testmaster::setEnv("KOVRA_CONTROLS_WTIME", nullptr);
        testmaster::setEnv("KOVRA_STANDIN_RECORD", nullptr);
    }
    // A pipe-mode run with the mass changed, so the product runs first.
    fmi2Status RunWithChangedMass() {
        if (!Start(1, 1)) return fmi2Error;
        const fmi2Real mass = 0.25;
        fn<fmi2SetRealTYPE>("fmi2SetReal")(c_, &kMass, 1, &mass);
        const fmi2Status exit = ExitInit();
        if (exit == fmi2OK) {
            EXPECT_EQ(Step(0.0, 0.01), fmi2OK) << m_.allLogs();
            EXPECT_DOUBLE_EQ(Speed(), closedForm(0.0, 0.5, 0.25));
        }
        End();
        ExpectNothingLeft();
        return exit;
    }
    void ExpectTheProductRan() {
        EXPECT_FALSE(Holds(m_.allLogs(), "Error in setting FMU parameters.")) << m_.allLogs();
        EXPECT_TRUE(Holds(journal(), "\nru-brenn\nb\ndemo_car_fmu_param.cmd\nexit\n")) << journal();
        const std::string kvd = testmaster::readFile(resources() / "demo_car.kvd");
        EXPECT_TRUE(Holds(kvd, "mass real 2.50000000000000000e-01")) << kvd;
    }
};

TEST_F(DemoInstallations, BangInTheFolderRunsTheProductAndTheSolver) {
    InstallationIn(kBangFolder);
    EXPECT_EQ(RunWithChangedMass(), fmi2OK) << m_.allLogs();
    ExpectTheProductRan();
}

// Inside the quotes of the launcher's path '&' and parentheses are plain.
TEST_F(DemoInstallations, AFolderWithAmpersandAndParenthesesRunsTheProductAndTheSolver) {
    InstallationIn("R&D (Test)");
    EXPECT_EQ(RunWithChangedMass(), fmi2OK) << m_.allLogs();
    ExpectTheProductRan();
}

TEST_F(DemoInstallations, PercentInTheFolderIsRefusedWithItsTextOnWindows) {
    const fs::path inst = InstallationIn(kVariableFolder);
    const fmi2Status exit = RunWithChangedMass();
    EXPECT_FALSE(Holds(m_.allLogs(), "Failed to read log file after analysis.")) << m_.allLogs();
    if (!testmaster::directRunsWriteEtc()) {  // Windows
        const std::string refusal = "Cannot run the Kovra launcher in the folder \"" +
                                    testmaster::nativePath(inst / "common") +
                                    "\": the command interpreter that runs it reads \"%\" as the start of an "
                                    "environment variable.";
        EXPECT_NE(exit, fmi2OK);
        // The product run (a warning) and the solver start (the failure) each say so.
        EXPECT_TRUE(Holds(m_.allLogs(), "WARNING] " + refusal)) << m_.allLogs();
        const std::string logs = m_.allLogs();
        EXPECT_NE(logs.find(refusal, logs.find(refusal) + 1), std::string::npos) << logs;
        EXPECT_TRUE(Solvers().empty()) << journal();
    } else {
        EXPECT_EQ(exit, fmi2OK) << m_.allLogs();
        ExpectTheProductRan();
    }
}

// The slave names an installation folder the ANSI code page cannot spell by
// its short name; a '%' in it is refused, by the product run and the solver
// start, with the folder as the user set it (Windows; the Linux build runs
// it, as above).
TEST_F(DemoInstallations, PercentInAFolderOutsideTheCodePageIsRefusedNamingTheFolderAsSet) {
    if (testmaster::directRunsWriteEtc()) GTEST_SKIP() << "the Linux build starts no command interpreter";
    const fs::path inst = dir_.path() / fs::u8path(std::string(kOutsideCodePage) + " inst") / "100%";
    std::error_code ec;
    fs::create_directories(inst.parent_path(), ec);
    fs::copy(demo::standinInstallation(), inst, fs::copy_options::recursive, ec);
    ASSERT_FALSE(ec) << ec.message();
    testmaster::setEnvUtf8("KOVRA_PATH_FOR_FMU", fmuimport::TextFromPath(fs::path(inst).make_preferred()));
    const fmi2Status exit = RunWithChangedMass();
    const std::string refusal = "Cannot run the Kovra launcher in the folder \"" +
                                fmuimport::TextFromPath(fs::path(inst / "common").make_preferred()) +
                                "\": the command interpreter that runs it reads \"%\" as the start of an "
                                "environment variable.";
    EXPECT_NE(exit, fmi2OK);
    const std::string logs = m_.allLogs();
    EXPECT_TRUE(Holds(logs, "WARNING] " + refusal)) << logs;
    EXPECT_NE(logs.find(refusal, logs.find(refusal) + 1), std::string::npos) << logs;
    EXPECT_EQ(logs.find("~"), std::string::npos) << logs;
    EXPECT_TRUE(Solvers().empty()) << journal();
}

// Every text that reaches the command interpreter with the launcher outside
// quotes is checked on Windows, not only the launcher's folder: a model
// identifier (the batch script's name) and a user executable from
// modelInfo.xml, for every character the interpreter reads as its own
// syntax. Each is refused with a text naming the word and the character
// before anything runs: the refused batch run leaves no script behind, no
// solver starts, and nothing the word would have done is done.
struct WordCase {
    const char* name;
    const char* from;  // in modelInfo.xml
    const char* to;
    const char* word;     // named by the refusal
    const char* misread;  // what the interpreter would read
    const char* script;   // the batch script that must not stay
    bool productRuns;     // the text is not one of the product's
};

void PrintTo(const WordCase& p, std::ostream* os) { *os << p.name; }

class InterpreterSyntaxInModelInfo : public DemoInstallations, public ::testing::WithParamInterface<WordCase> {};

TEST_P(InterpreterSyntaxInModelInfo, IsRefusedWithItsTextBeforeAnythingRuns) {
    if (testmaster::directRunsWriteEtc()) GTEST_SKIP() << "the Linux build starts no command interpreter";
    const WordCase& p = GetParam();
    EditModelInfo(p.from, p.to);
    testmaster::writeFile(resources() / "precious.txt", "kept");
    ASSERT_NE(Start(1, 1), nullptr) << m_.allLogs();
    const fmi2Real mass = 0.25;
    fn<fmi2SetRealTYPE>("fmi2SetReal")(c_, &kMass, 1, &mass);
    const fmi2Status exit = ExitInit();
    const std::string refusal = std::string("Cannot run the Kovra launcher with \"") + p.word +
                                "\": the command interpreter that runs it reads " + p.misread + ".";
    EXPECT_TRUE(Holds(m_.allLogs(), refusal)) << m_.allLogs();
    EXPECT_FALSE(fs::exists(resources() / p.script));
    EXPECT_EQ(Holds(journal(), "ru-brenn"), p.productRuns) << journal();
    EXPECT_TRUE(Solvers().empty()) << journal();
    EXPECT_FALSE(fs::exists(resources() / "x.txt"));
    EXPECT_EQ(testmaster::readFile(resources() / "precious.txt"), "kept");
    if (exit == fmi2OK) End();
    else FreeOnly();
}

constexpr char kExe[] = R"(<UserExe name=""/>)";
constexpr char kVariable[] = "\"%\" as the start of an environment variable";
constexpr char kNextCommand[] = "\"&\" as the end of one command and the start of the next";

INSTANTIATE_TEST_SUITE_P(
    Table, InterpreterSyntaxInModelInfo,
    ::testing::Values(
        WordCase{"ModelIdentifierVariable", R"(modelIdentifier="demo_car")", R"(modelIdentifier="demo%OS%car")",
                 "demo%OS%car_fmu_param.cmd", kVariable, "demo%OS%car_fmu_param.cmd", false},
        WordCase{"ModelIdentifierNextCommand", R"(modelIdentifier="demo_car")", R"(modelIdentifier="demo&amp;car")",
                 "demo&car_fmu_param.cmd", kNextCommand, "demo&car_fmu_param.cmd", false},
        WordCase{"ModelIdentifierEscape", R"(modelIdentifier="demo_car")", R"(modelIdentifier="demo^car")",
                 "demo^car_fmu_param.cmd", "\"^\" as its escape character", "demo^car_fmu_param.cmd", false},
        WordCase{"UserExecutableVariable", kExe, R"(<UserExe name="u%OS%x"/>)", "u%OS%x", kVariable, "none", true},
        WordCase{"UserExecutableDelayedVariable", kExe, R"(<UserExe name="u!OS!x"/>)", "u!OS!x",
                 "\"!\" as the start of an environment variable when delayed expansion is on", "none", true},
        WordCase{"UserExecutableOutput", kExe, R"(<UserExe name="brenn_solver&gt;precious.txt"/>)",
                 "brenn_solver>precious.txt", "\">\" as a redirection of the output", "none", true},
        WordCase{"UserExecutableInput", kExe, R"(<UserExe name="brenn_solver&lt;precious.txt"/>)",
                 "brenn_solver<precious.txt", "\"<\" as a redirection of the input", "none", true},
        WordCase{"UserExecutableNextCommand", kExe, R"(<UserExe name="brenn_solver&amp;echo X&gt;x.txt&amp;rem"/>)",
                 "brenn_solver&echo", kNextCommand, "none", true},
        WordCase{"UserExecutablePipe", kExe, R"(<UserExe name="brenn_solver|echo X&gt;x.txt"/>)",
                 "brenn_solver|echo", "\"|\" as a pipe into another command", "none", true},
        WordCase{"UserExecutableEscape", kExe, R"(<UserExe name="brenn^_solver"/>)", "brenn^_solver",
                 "\"^\" as its escape character", "none", true},
        WordCase{"UserExecutableQuote", kExe, R"(<UserExe name="brenn&quot;solver"/>)", "brenn\"solver",
                 "\"\"\" as the start or end of a quoted text", "none", true}),
    [](const ::testing::TestParamInfo<WordCase>& p) { return std::string(p.param.name); });

// The plant library stays loaded for the life of the process; its journal
// is not held open, so the master can remove the files it unpacked, and the
// next run's lines still arrive.
TEST_F(DemoPlaces, AfterADirectRunTheMasterRemovesTheJournalWhileThePlantLibraryStaysLoaded) {
    if (!DirectRunsPossible()) GTEST_SKIP() << skipWhy_;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ASSERT_NE(Start(3, 1), nullptr) << m_.allLogs();
        ASSERT_EQ(ExitInit(), fmi2OK) << m_.allLogs();
        ASSERT_EQ(Step(0.0, 0.01), fmi2OK) << m_.allLogs();
        End();
        ASSERT_TRUE(Holds(journal(), "LIB CMD Term")) << journal();
        std::error_code ec;
        EXPECT_TRUE(fs::remove(journal_, ec)) << ec.message();
        EXPECT_FALSE(fs::exists(journal_));
    }
}

}  // namespace
