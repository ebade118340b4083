// trusk as a master sees it: loaded from an FMU tree, instantiated from every
// location form, released with the master's memory balanced.
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fmi2FunctionTypes.h"
#include "fmu2_model.h"
#include "slave_fixture.h"
#include "test_master.h"

using namespace slavetest;
using testmaster::Allocations;
using testmaster::CaptureFd;
using testmaster::Master;

namespace {

// Keeps the loaded binary together with the entry points the fixture's tests call directly. Each
// pointer stays null until bind looks it up, so nothing may call through them before SetUp has
// run.
struct Trusk {
    explicit Trusk(const std::filesystem::path& binary) : lib(binary) {}
    testmaster::Library lib;
    fmi2InstantiateTYPE* instantiate = nullptr;
    fmi2FreeInstanceTYPE* freeInstance = nullptr;
    fmi2GetRealTYPE* getReal = nullptr;
    fmi2SetRealTYPE* setReal = nullptr;
    fmi2SetStringTYPE* setString = nullptr;
    fmi2GetStringTYPE* getString = nullptr;
    // Looks up each entry point by its exported name. It succeeds only when the library loaded and
    // all six names were found; if any is missing, SetUp's assertion stops the test before its
    // body.
    bool bind() {
        if (!lib.loaded()) return false;
        instantiate = lib.function<fmi2InstantiateTYPE>("fmi2Instantiate");
        freeInstance = lib.function<fmi2FreeInstanceTYPE>("fmi2FreeInstance");
        getReal = lib.function<fmi2GetRealTYPE>("fmi2GetReal");
        setReal = lib.function<fmi2SetRealTYPE>("fmi2SetReal");
        setString = lib.function<fmi2SetStringTYPE>("fmi2SetString");
        getString = lib.function<fmi2GetStringTYPE>("fmi2GetString");
        return instantiate && freeInstance && getReal && setReal && setString && getString;
    }
};

// Each test gets a fresh FMU tree with its binary and a master whose callbacks instances use by
// default. It also gets a check that every block the master handed out came back.
class SlaveLifecycle : public ::testing::Test {
protected:
    // The live count is taken only after binding, so TearDown compares against the state before
    // this test's first instance. A failed bind ends the test here.
    void SetUp() override {
        ASSERT_TRUE(trusk_.bind()) << trusk_.lib.error();
        before_ = Allocations::live();
    }
    // Every test must leave the master's memory balanced and must never free a block the counting
    // allocator did not hand out. An instance left live would show up here as a higher live count.
    void TearDown() override {
        EXPECT_EQ(Allocations::live(), before_);
        EXPECT_EQ(Allocations::badFrees(), 0u);
    }
    // Passes the fixed name "car", the GUID and both flags off. A null cb falls back to the
    // fixture master, so a test passes another master's callbacks only when it wants that master's
    // log on its own.
    fmi2Component instantiate(const std::string& location, const fmi2CallbackFunctions* cb = nullptr,
                              fmi2Type type = fmi2CoSimulation) {
        return trusk_.instantiate("car", type, kGuid, location.c_str(), cb ? cb : m_.callbacks(),
                                  fmi2False, fmi2False);
    }
    Master m_;
    // Built from the valid model description; its binary(), root() and resources() feed every test
    // below.
    FmuTree tree_{ValidModelInfo(), true};
    // Must stay declared after tree_: members are built in declaration order, so the tree's binary
    // exists before this library is loaded from it.
    Trusk trusk_{tree_.binary()};
    // Live block count of the master's allocator at the end of SetUp, the baseline every test
    // returns to.
    std::size_t before_ = 0;
};

TEST_F(SlaveLifecycle, ExportsTheFmiFunctionsBuiltSoFar) {
    const char* const names[] = {
        "fmi2GetTypesPlatform", "fmi2GetVersion", "fmi2SetDebugLogging", "fmi2Instantiate",
        "fmi2FreeInstance", "fmi2SetupExperiment", "fmi2EnterInitializationMode", "fmi2Reset",
        "fmi2GetReal", "fmi2GetInteger", "fmi2GetBoolean", "fmi2GetString", "fmi2SetReal",
        "fmi2SetInteger", "fmi2SetBoolean", "fmi2SetString", "fmi2GetFMUstate", "fmi2SetFMUstate",
        "fmi2FreeFMUstate", "fmi2SerializedFMUstateSize", "fmi2SerializeFMUstate",
        "fmi2DeSerializeFMUstate", "fmi2GetDirectionalDerivative", "fmi2SetRealInputDerivatives",
        "fmi2GetRealOutputDerivatives", "fmi2CancelStep", "fmi2GetStatus", "fmi2GetRealStatus",
        "fmi2GetIntegerStatus", "fmi2GetBooleanStatus", "fmi2GetStringStatus", "fmi2DoStep",
        "fmi2Terminate"};
    // Each missing name fails on its own line, with the name streamed into the failure message.
    for (const char* n : names) EXPECT_NE(trusk_.lib.symbol(n), nullptr) << n;
    // Both calls need no instance, so they run straight through the looked-up pointers.
    EXPECT_STREQ(trusk_.lib.function<fmi2GetVersionTYPE>("fmi2GetVersion")(), "2.0");
    EXPECT_STREQ(trusk_.lib.function<fmi2GetTypesPlatformTYPE>("fmi2GetTypesPlatform")(), "default");
    // The parser stays inside the binary.
    EXPECT_EQ(trusk_.lib.symbol("XML_ParserCreate"), nullptr);
}

// Until exit-initialization has started the plant, a step touches nothing;
// terminate ends what there is, and trusk can go at once.
TEST_F(SlaveLifecycle, StepWithoutAPlantFailsAndTerminateLetsTheLibraryGo) {
    // The copy is loaded under its own path, apart from trusk_.lib, so this test can watch it
    // leave the process while the fixture's library stays.
    std::filesystem::path copy = tree_.binary().parent_path() / "second_copy.bin";
    std::filesystem::copy_file(tree_.binary(), copy);
    {
        // Scoped so the destructor runs at the closing brace, before the final check.
        testmaster::Library lib(copy);
        ASSERT_TRUE(lib.loaded()) << lib.error();
        auto inst = lib.function<fmi2InstantiateTYPE>("fmi2Instantiate");
        // The fixture's library has made no instance yet in this test, so this binary's
        // instantiation can succeed.
        fmi2Component c = inst("car", fmi2CoSimulation, kGuid, testmaster::fileUri(tree_.resources()).c_str(),
                               m_.callbacks(), fmi2False, fmi2False);
        ASSERT_NE(c, nullptr) << m_.allLogs();
        // Stderr is captured only around the step, so the comparison below sees that one message.
        CaptureFd err(2);
        EXPECT_EQ(lib.function<fmi2DoStepTYPE>("fmi2DoStep")(c, 0.0, 0.01, fmi2True), fmi2Error);
        std::string stderrText = err.finish();
        ASSERT_EQ(m_.logs().size(), 1u) << m_.allLogs();
        EXPECT_EQ(m_.logs()[0].category, "ERROR");
        // The stderr line mirrors the logged record: the "ERROR: " prefix, the same text and one
        // newline.
        EXPECT_EQ(stderrText, "ERROR: " + m_.logs()[0].text + "\n");
        EXPECT_EQ(lib.function<fmi2TerminateTYPE>("fmi2Terminate")(c), fmi2OK);
        // A second terminate on the same instance must also report fmi2OK.
        EXPECT_EQ(lib.function<fmi2TerminateTYPE>("fmi2Terminate")(c), fmi2OK);
        lib.function<fmi2FreeInstanceTYPE>("fmi2FreeInstance")(c);
        // The instance is freed but lib is still in scope, so the copy must still be mapped.
        EXPECT_TRUE(testmaster::libraryInProcess(copy));
    }
    // The Library destructor at the closing brace must have taken the copy out of the process.
    EXPECT_FALSE(testmaster::libraryInProcess(copy));
}

// One row of the location table: the name used in the trace, the text given as the resource
// location, the resourceDir the instance must hold afterwards, and whether one warning is
// expected.
struct LocationCase {
    const char* name;
    std::string location;
    std::string resourceDir;  // empty: instantiation fails
    // True when exactly one WARNING record and its stderr line are expected; false means no log
    // and no stderr output.
    bool warning;
};

#ifndef _WIN32
TEST_F(SlaveLifecycle, EveryLocationFormReachesTheResources) {
    const std::string root = tree_.root().string();
    const std::string res = tree_.resources().string();
    // A folder with a blank and a '#', as URLs percent-encode them.
    testmaster::TempDir odd;
    // The blank and the '#' are literal in the folder name. The URL below spells them %20 and %23,
    // so the instance must decode both to reach this folder.
    std::filesystem::path oddRoot = odd.path() / "my model#1";
    std::filesystem::create_directories(oddRoot);
    // The odd root gets a full resources folder, so the percent-escaped rows fail only if decoding
    // fails.
    std::filesystem::copy(tree_.resources(), oddRoot / "resources");
    std::string oddUrl = "file://" + odd.path().string() + "/my%20model%231";

    const LocationCase cases[] = {
        {"URL of resources", "file://" + res, "file://" + res, false},
        {"URL of resources, final slash", "file://" + res + "/", "file://" + res, false},
        {"plain resources path", res, res, false},
        {"plain root path", root, res + "", false},
        {"URL of the root", "file://" + root, res, false},
        {"URL of the root, final slash", "file://" + root + "/", root + "//resources", false},
        {"file:/ form", "file:" + root, res, false},
        {"file:/ form of resources", "file:" + res, res, false},
        {"localhost form", "file://localhost" + root, res, false},
        {"localhost form of resources", "file://localhost" + res + "/", res, false},
        {"percent escapes", oddUrl, oddRoot.string() + "/resources", false},
        {"percent escapes of resources", oddUrl + "/resources", oddRoot.string() + "/resources", false},
        {"folder without resources", "file://" + res + "/.", res + "/.", true},
        {"nowhere", "file:///no/such/place", "", false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // Logs are cleared for each case, so the size checks below count only this case's records.
        m_.clearLogs();
        CaptureFd err(2);
        fmi2Component c = instantiate(k.location);
        std::string errText = err.finish();
        // An empty expected directory marks the one case that must fail.
        if (k.resourceDir.empty()) {
            EXPECT_EQ(c, nullptr);
            // Stderr carries only the short form of the text, while the master's log holds the
            // full sentence.
            EXPECT_EQ(errText, "ERROR: Invalid FMU location specified.\n");
            ASSERT_EQ(m_.logs().size(), 1u);
            EXPECT_EQ(m_.logs()[0].status, fmi2Error);
            EXPECT_EQ(m_.logs()[0].text,
                      "Invalid FMU location specified. It should point to the resource folder.");
            continue;
        }
        ASSERT_NE(c, nullptr) << m_.allLogs() << errText;
        // The handle is cast to the instance record to read the directory the instance resolved.
        EXPECT_EQ(std::string(static_cast<FmuInstance*>(c)->resourceDir), k.resourceDir);
        const std::string warning =
            "Specified FMU resources path does not end with /resources but is valid. Proceeding "
            "with instantiation assuming resources are available at the location.";
        // For a warning, stderr gets the bare text with no "WARNING: " prefix, unlike the "ERROR:
        // " lines.
        if (k.warning) {
            ASSERT_EQ(m_.logs().size(), 1u);
            EXPECT_EQ(m_.logs()[0].status, fmi2Warning);
            EXPECT_EQ(m_.logs()[0].category, "WARNING");
            EXPECT_EQ(m_.logs()[0].text, warning);
            EXPECT_EQ(errText, warning + "\n");
        } else {
            EXPECT_TRUE(m_.logs().empty()) << m_.allLogs();
            EXPECT_EQ(errText, "");
        }
        // Freed before the next case, because a second live instance would be refused.
        trusk_.freeInstance(c);
    }
}

TEST_F(SlaveLifecycle, RelativeAndDriveFormsAreTestedInTheWorkingDirectory) {
    testmaster::TempDir cwd;
    std::filesystem::path previous = std::filesystem::current_path();
    // Relative locations resolve against the working directory, so this test moves it into a
    // scratch folder and puts it back at the end.
    std::filesystem::current_path(cwd.path());
    std::string doc = testmaster::readFile(tree_.resources() / "modelInfo.xml");
    testmaster::writeFile(cwd.path() / "resources" / "modelInfo.xml", doc);
    // A folder literally named "C:" lets the drive-letter URL resolve as a relative path on this
    // platform.
    testmaster::writeFile(cwd.path() / "C:" / "m" / "resources" / "modelInfo.xml", doc);
    // A bare "resources" is kept with one warning. A drive URL of the root becomes
    // "C:/m/resources". A drive URL that already ends in /resources is stored as given, scheme
    // included.
    struct {
        const char* location;
        const char* resourceDir;
        bool warning;
    } cases[] = {
        // Nine characters are not enough to be taken as they are.
        {"resources", "resources", true},
        {"file:///C:/m", "C:/m/resources", false},
        {"file:///C:/m/resources", "file:///C:/m/resources", false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.location);
        m_.clearLogs();
        CaptureFd err(2);
        fmi2Component c = instantiate(k.location);
        // Stderr is captured only to keep the test output quiet; the expectations use the log
        // count.
        err.finish();
        ASSERT_NE(c, nullptr) << m_.allLogs();
        EXPECT_STREQ(static_cast<FmuInstance*>(c)->resourceDir, k.resourceDir);
        // A case flagged as a warning must leave exactly one record; the others must leave none.
        EXPECT_EQ(m_.logs().size(), k.warning ? 1u : 0u) << m_.allLogs();
        trusk_.freeInstance(c);
    }
    // Restores the working directory for the tests that run after this one in the process.
    std::filesystem::current_path(previous);
}
// A file URL with another host names a file elsewhere: never a path here,
// even where the working directory holds a folder of the host's name.
TEST_F(SlaveLifecycle, FileUrlWithAnotherHostIsALocationError) {
    testmaster::TempDir cwd;
    std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(cwd.path());
    std::string doc = testmaster::readFile(tree_.resources() / "modelInfo.xml");
    // Every host-like folder gets a full resources tree. These calls can then return null only
    // because the host is refused, not because a folder is missing.
    for (const char* dir : {"otherhost/m", "localhost:8080/m", "localhost", "localhost.example/m"})
        testmaster::writeFile(cwd.path() / dir / "resources" / "modelInfo.xml", doc);
    // A named host, a host with a port, a dotted name that starts with "localhost", and a bare
    // "localhost" with no path are all refused.
    const char* const refused[] = {
        "file://otherhost/m",
        "file://otherhost/m/",
        "file://otherhost/m/resources",
        "file://otherhost/m/resources/",
        "file://localhost:8080/m",
        "file://localhost.example/m",
        "file://localhost",
    };
    for (const char* location : refused) {
        SCOPED_TRACE(location);
        m_.clearLogs();
        CaptureFd err(2);
        fmi2Component c = instantiate(location);
        std::string errText = err.finish();
        EXPECT_EQ(c, nullptr);
        // If a call ever succeeds, it is freed so later cases and TearDown are not blocked by a
        // live instance.
        if (c) trusk_.freeInstance(c);
        EXPECT_EQ(errText, "ERROR: Invalid FMU location specified.\n");
        ASSERT_EQ(m_.logs().size(), 1u) << m_.allLogs();
        EXPECT_EQ(m_.logs()[0].status, fmi2Error);
        EXPECT_EQ(m_.logs()[0].text,
                  "Invalid FMU location specified. It should point to the resource folder.");
    }
    // This machine under either spelling of its name.
    for (const std::string& location : {"file://LocalHost" + tree_.root().string(),
                                        "file://localhost" + tree_.resources().string()}) {
        // The host is compared without regard to case: "LocalHost" with the root and "localhost"
        // with resources both reach the same folder.
        SCOPED_TRACE(location);
        m_.clearLogs();
        fmi2Component c = instantiate(location);
        ASSERT_NE(c, nullptr) << m_.allLogs();
        // The root form gains "/resources", so both spellings store the one resources path.
        EXPECT_EQ(std::string(static_cast<FmuInstance*>(c)->resourceDir), tree_.resources().string());
        trusk_.freeInstance(c);
    }
    // Restores the working directory, as the relative-forms test does.
    std::filesystem::current_path(previous);
}
#else
TEST_F(SlaveLifecycle, LocationsAreConvertedToLocalPaths) {
    // The expected directories use the native spelling of each path, while the locations are URLs.
    const std::string res = testmaster::nativePath(tree_.resources());
    const std::string root = testmaster::nativePath(tree_.root());
    // The URL of the root resolves to the native root with "/resources" appended.
    const LocationCase cases[] = {
        {"URL of resources", testmaster::fileUri(tree_.resources()), res, false},
        {"URL of resources, final slash", testmaster::fileUri(tree_.resources()) + "/", res, false},
        {"URL of the root", testmaster::fileUri(tree_.root()), root + "/resources", false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        fmi2Component c = instantiate(k.location);
        ASSERT_NE(c, nullptr) << m_.allLogs();
        EXPECT_EQ(std::string(static_cast<FmuInstance*>(c)->resourceDir), k.resourceDir);
        trusk_.freeInstance(c);
    }
    // A plain path is not a URL here.
    m_.clearLogs();
    CaptureFd err(2);
    // On this platform a plain native path is refused outright rather than taken as a folder.
    EXPECT_EQ(instantiate(res), nullptr);
    EXPECT_EQ(err.finish(), "Invalid FMU location format. Aborting instantiation.\n ");
    ASSERT_EQ(m_.logs().size(), 1u);
    // The master's record holds the text without the trailing newline seen on stderr.
    EXPECT_EQ(m_.logs()[0].text, "Invalid FMU location format. Aborting instantiation.");
}
#endif

TEST_F(SlaveLifecycle, OneLiveInstancePerProcess) {
    std::string location = testmaster::fileUri(tree_.resources());
    fmi2Component first = instantiate(location);
    ASSERT_NE(first, nullptr);
    const fmi2ValueReference mass = 3;
    const double v = 42.0;
    // Mass is set to 42 so the read below shows that the refused second call left the first
    // instance alone.
    trusk_.setReal(first, &mass, 1, &v);

    Master other;
    CaptureFd err(2);
    // A second master receives the refusal, so its log holds only that one record.
    fmi2Component second = instantiate(location, other.callbacks());
    std::string errText = err.finish();
    EXPECT_EQ(second, nullptr);
    const std::string text =
        "An instance of this FMU is already live in this process. Free it before instantiating "
        "another.";
    EXPECT_EQ(errText, "ERROR: " + text + "\n");
    ASSERT_EQ(other.logs().size(), 1u);
    EXPECT_EQ(other.logs()[0].status, fmi2Error);
    EXPECT_EQ(other.logs()[0].category, "ERROR");
    // The record carries fmi2Error, category "ERROR" and the exact text, also printed to stderr
    // with the prefix.
    EXPECT_EQ(other.logs()[0].text, text);

    // The live instance keeps its buffers and values.
    double got = 0;
    EXPECT_EQ(trusk_.getReal(first, &mass, 1, &got), fmi2OK);
    EXPECT_EQ(got, 42.0);
    trusk_.freeInstance(first);

    // Freeing the first instance gave the claim back, so the other master now succeeds.
    fmi2Component again = instantiate(location, other.callbacks());
    EXPECT_NE(again, nullptr) << other.allLogs();
    trusk_.freeInstance(again);
    // Freeing null after everything is released must change nothing; TearDown then checks the
    // balance.
    trusk_.freeInstance(nullptr);
}

// Every entry point that takes an instance, called through the loaded binary
// with the component c; an entry point not built yet is left out.
struct EntryCall {
    // Exported name, used both to skip absent entry points and to build the expected refusal line.
    const char* name;
    // Calls the entry point with the given component and fixed arguments, returning its status.
    std::function<fmi2Status(const testmaster::Library&, fmi2Component)> call;
};

// Shorthand for the lookup; refuseAll calls it only for names it has already found in the binary.
template <class F> F* Fn(const testmaster::Library& lib, const char* name) {
    return lib.function<F>(name);
}

// Builds the list afresh on each call. The lambdas capture nothing, so they reach their argument
// buffers through the statics below.
std::vector<EntryCall> EntryCalls() {
    using L = const testmaster::Library&;
    // One-element buffers match the count of 1 passed with each array call; all calls and passes
    // share them.
    static fmi2ValueReference vr[1] = {0};
    static fmi2Real r[1] = {0};
    static fmi2Integer i[1] = {0};
    static fmi2Boolean b[1] = {0};
    static fmi2String str[1] = {"x"};
    // Passed by address or value to the FMU-state calls; a refused call is expected to leave it
    // untouched.
    static fmi2FMUstate state = nullptr;
    static size_t size = 0;
    static fmi2Byte bytes[4] = {0};
    static fmi2Status st = fmi2OK;
    return {
        {"fmi2SetDebugLogging", [](L l, fmi2Component c) { return Fn<fmi2SetDebugLoggingTYPE>(l, "fmi2SetDebugLogging")(c, 1, 0, nullptr); }},
        {"fmi2SetupExperiment", [](L l, fmi2Component c) { return Fn<fmi2SetupExperimentTYPE>(l, "fmi2SetupExperiment")(c, 0, 0, 0, 0, 1); }},
        {"fmi2EnterInitializationMode", [](L l, fmi2Component c) { return Fn<fmi2EnterInitializationModeTYPE>(l, "fmi2EnterInitializationMode")(c); }},
        {"fmi2ExitInitializationMode", [](L l, fmi2Component c) { return Fn<fmi2ExitInitializationModeTYPE>(l, "fmi2ExitInitializationMode")(c); }},
        {"fmi2Terminate", [](L l, fmi2Component c) { return Fn<fmi2TerminateTYPE>(l, "fmi2Terminate")(c); }},
        {"fmi2Reset", [](L l, fmi2Component c) { return Fn<fmi2ResetTYPE>(l, "fmi2Reset")(c); }},
        {"fmi2GetReal", [](L l, fmi2Component c) { return Fn<fmi2GetRealTYPE>(l, "fmi2GetReal")(c, vr, 1, r); }},
        {"fmi2GetInteger", [](L l, fmi2Component c) { return Fn<fmi2GetIntegerTYPE>(l, "fmi2GetInteger")(c, vr, 1, i); }},
        {"fmi2GetBoolean", [](L l, fmi2Component c) { return Fn<fmi2GetBooleanTYPE>(l, "fmi2GetBoolean")(c, vr, 1, b); }},
        {"fmi2GetString", [](L l, fmi2Component c) { return Fn<fmi2GetStringTYPE>(l, "fmi2GetString")(c, vr, 1, str); }},
        {"fmi2SetReal", [](L l, fmi2Component c) { return Fn<fmi2SetRealTYPE>(l, "fmi2SetReal")(c, vr, 1, r); }},
        {"fmi2SetInteger", [](L l, fmi2Component c) { return Fn<fmi2SetIntegerTYPE>(l, "fmi2SetInteger")(c, vr, 1, i); }},
        {"fmi2SetBoolean", [](L l, fmi2Component c) { return Fn<fmi2SetBooleanTYPE>(l, "fmi2SetBoolean")(c, vr, 1, b); }},
        {"fmi2SetString", [](L l, fmi2Component c) { fmi2String v[1] = {"x"}; return Fn<fmi2SetStringTYPE>(l, "fmi2SetString")(c, vr, 1, v); }},
        {"fmi2GetFMUstate", [](L l, fmi2Component c) { return Fn<fmi2GetFMUstateTYPE>(l, "fmi2GetFMUstate")(c, &state); }},
        {"fmi2SetFMUstate", [](L l, fmi2Component c) { return Fn<fmi2SetFMUstateTYPE>(l, "fmi2SetFMUstate")(c, state); }},
        {"fmi2FreeFMUstate", [](L l, fmi2Component c) { return Fn<fmi2FreeFMUstateTYPE>(l, "fmi2FreeFMUstate")(c, &state); }},
        {"fmi2SerializedFMUstateSize", [](L l, fmi2Component c) { return Fn<fmi2SerializedFMUstateSizeTYPE>(l, "fmi2SerializedFMUstateSize")(c, state, &size); }},
        {"fmi2SerializeFMUstate", [](L l, fmi2Component c) { return Fn<fmi2SerializeFMUstateTYPE>(l, "fmi2SerializeFMUstate")(c, state, bytes, 4); }},
        {"fmi2DeSerializeFMUstate", [](L l, fmi2Component c) { return Fn<fmi2DeSerializeFMUstateTYPE>(l, "fmi2DeSerializeFMUstate")(c, bytes, 4, &state); }},
        {"fmi2GetDirectionalDerivative", [](L l, fmi2Component c) { return Fn<fmi2GetDirectionalDerivativeTYPE>(l, "fmi2GetDirectionalDerivative")(c, vr, 1, vr, 1, r, r); }},
        {"fmi2SetRealInputDerivatives", [](L l, fmi2Component c) { return Fn<fmi2SetRealInputDerivativesTYPE>(l, "fmi2SetRealInputDerivatives")(c, vr, 1, i, r); }},
        {"fmi2GetRealOutputDerivatives", [](L l, fmi2Component c) { return Fn<fmi2GetRealOutputDerivativesTYPE>(l, "fmi2GetRealOutputDerivatives")(c, vr, 1, i, r); }},
        {"fmi2DoStep", [](L l, fmi2Component c) { return Fn<fmi2DoStepTYPE>(l, "fmi2DoStep")(c, 0, 0.01, 1); }},
        {"fmi2CancelStep", [](L l, fmi2Component c) { return Fn<fmi2CancelStepTYPE>(l, "fmi2CancelStep")(c); }},
        {"fmi2GetStatus", [](L l, fmi2Component c) { return Fn<fmi2GetStatusTYPE>(l, "fmi2GetStatus")(c, fmi2DoStepStatus, &st); }},
        {"fmi2GetRealStatus", [](L l, fmi2Component c) { return Fn<fmi2GetRealStatusTYPE>(l, "fmi2GetRealStatus")(c, fmi2LastSuccessfulTime, r); }},
        {"fmi2GetIntegerStatus", [](L l, fmi2Component c) { return Fn<fmi2GetIntegerStatusTYPE>(l, "fmi2GetIntegerStatus")(c, fmi2DoStepStatus, i); }},
        {"fmi2GetBooleanStatus", [](L l, fmi2Component c) { return Fn<fmi2GetBooleanStatusTYPE>(l, "fmi2GetBooleanStatus")(c, fmi2Terminated, b); }},
        {"fmi2GetStringStatus", [](L l, fmi2Component c) { return Fn<fmi2GetStringStatusTYPE>(l, "fmi2GetStringStatus")(c, fmi2PendingStatus, str); }},
    };
}

// Calls with a freed handle and with a foreign record must both be refused by every exported entry
// point.
TEST_F(SlaveLifecycle, CallsWithAFreedOrUnknownInstanceAreRefused) {
    std::string location = testmaster::fileUri(tree_.resources());
    fmi2Component freed = instantiate(location);
    ASSERT_NE(freed, nullptr);
    // After this free the handle is used only as a value the binary must no longer accept.
    trusk_.freeInstance(freed);
    // A record of the right size that no fmi2Instantiate gave out.
    std::vector<unsigned char> foreign(sizeof(FmuInstance), 0xAB);
    fmi2Component unknown = foreign.data();
    std::size_t checked = 0;
    // Each found entry point must return fmi2Error and print one stderr line naming itself.
    auto refuseAll = [&](fmi2Component c) {
        for (const EntryCall& e : EntryCalls()) {
            // Names the binary does not export are skipped and not counted.
            if (!trusk_.lib.symbol(e.name)) continue;
            SCOPED_TRACE(e.name);
            ++checked;
            CaptureFd err(2);
            fmi2Status s = e.call(trusk_.lib, c);
            EXPECT_EQ(err.finish(), std::string("ERROR: ") + e.name +
                                        " called with an unknown instance; ignored.\n");
            EXPECT_EQ(s, fmi2Error);
        }
    };
    // The first two passes run with no live instance at all.
    refuseAll(freed);
    refuseAll(unknown);
    // With a live instance elsewhere (its record may reuse the freed block).
    fmi2Component live = instantiate(location);
    ASSERT_NE(live, nullptr);
    refuseAll(unknown);
    // If the allocator hands the new instance the freed block, the two handles are equal and that
    // handle is live again, so its pass is skipped.
    if (live != freed) refuseAll(freed);
    // At least three passes always run. Reaching 81 needs an average of 27 found entry points per
    // pass.
    EXPECT_GE(checked, 3u * 27u);
    // The refusals go to stderr only; none reaches the master's logger.
    EXPECT_TRUE(m_.logs().empty()) << m_.allLogs();
    EXPECT_TRUE(std::all_of(foreign.begin(), foreign.end(), [](unsigned char x) { return x == 0xAB; }));
    // The live instance still answers.
    const fmi2ValueReference mass = 3;
    double got = 0;
    EXPECT_EQ(trusk_.getReal(live, &mass, 1, &got), fmi2OK);
    // 0.1 is the mass value of the valid model description, so none of the refused calls reached
    // the live instance.
    EXPECT_EQ(got, 0.1);
    trusk_.freeInstance(live);
}

TEST_F(SlaveLifecycle, CallbacksAreCheckedAndCopied) {
    std::string location = testmaster::fileUri(tree_.resources());
    // Each of the three rounds removes one of the required callbacks; all three rounds get the
    // same stderr text.
    for (int missing = 0; missing < 3; ++missing) {
        fmi2CallbackFunctions cb = *m_.callbacks();
        if (missing == 0) cb.logger = nullptr;
        if (missing == 1) cb.allocateMemory = nullptr;
        if (missing == 2) cb.freeMemory = nullptr;
        CaptureFd err(2);
        EXPECT_EQ(instantiate(location, &cb), nullptr);
        EXPECT_EQ(err.finish(),
                  "ERROR: fmi2Instantiate needs the logger, allocateMemory and freeMemory "
                  "callbacks.\n");
    }
    CaptureFd err(2);
    // A null callbacks pointer is also refused; its output is only drained.
    EXPECT_EQ(trusk_.instantiate("car", fmi2CoSimulation, kGuid, location.c_str(), nullptr, 0, 0),
              nullptr);
    err.finish();

    // The master's struct may go away once instantiation returns.
    auto cb = std::make_unique<fmi2CallbackFunctions>(*m_.callbacks());
    fmi2Component c = instantiate(location, cb.get());
    ASSERT_NE(c, nullptr);
    // The struct is scribbled over and then freed. The string set and get below succeed only if
    // the instance keeps its own copy.
    std::memset(cb.get(), 0xAB, sizeof *cb);
    cb.reset();
    // Value reference 1 is the string variable whose value is set and read back.
    const fmi2ValueReference road = 1;
    fmi2String text = "hilly.rdf";
    EXPECT_EQ(trusk_.setString(c, &road, 1, &text), fmi2OK);
    fmi2String got = nullptr;
    trusk_.getString(c, &road, 1, &got);
    EXPECT_STREQ(got, "hilly.rdf");
    trusk_.freeInstance(c);
}

TEST_F(SlaveLifecycle, FailedAllocationsAtEveryPointLeaveNothing) {
    std::string location = testmaster::fileUri(tree_.resources());
    // Count the blocks one instantiation takes, then fail each in turn.
    std::size_t start = Allocations::allocated();
    fmi2Component c = instantiate(location);
    ASSERT_NE(c, nullptr);
    std::size_t blocks = Allocations::allocated() - start;
    // Freed before the loop, so each failing try can reach its allocations instead of the "already
    // live" refusal.
    trusk_.freeInstance(c);
    for (std::size_t n = 1; n <= blocks; ++n) {
        SCOPED_TRACE(n);
        m_.clearLogs();
        // Arms the counting allocator to refuse the n-th block; 0 disarms it again.
        Allocations::failAt(n);
        CaptureFd err(2);
        fmi2Component f = instantiate(location);
        err.finish();
        // Disarmed before the expectations, so a failed check and TearDown run with working
        // memory.
        Allocations::failAt(0);
        EXPECT_EQ(f, nullptr);
        // Each failure must give back every block it had already taken.
        EXPECT_EQ(Allocations::live(), before_);
    }
    // No failure kept the process's one instance for itself.
    fmi2Component again = instantiate(location);
    EXPECT_NE(again, nullptr) << m_.allLogs();
    trusk_.freeInstance(again);
}

// The binary is for co-simulation only: any other type is refused with a
// text, and takes no memory and no claim.
TEST_F(SlaveLifecycle, OnlyCoSimulationIsInstantiated) {
    const std::string location = testmaster::fileUri(tree_.resources());
    const std::string text =
        "fmi2Instantiate: this FMU is for co-simulation only; a Model Exchange instance cannot be made.";
    // Two rounds show that the first refusal left no claim behind; otherwise the second would meet
    // the "already live" text instead.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        m_.clearLogs();
        // The total count of allocations must not move: the refusal comes before any block is
        // taken from the master.
        const std::size_t blocks = Allocations::allocated();
        CaptureFd err(2);
        EXPECT_EQ(instantiate(location, nullptr, fmi2ModelExchange), nullptr);
        EXPECT_EQ(err.finish(), "ERROR: " + text + "\n");
        ASSERT_EQ(m_.logs().size(), 1u);
        EXPECT_EQ(m_.logs()[0].status, fmi2Error);
        EXPECT_EQ(m_.logs()[0].category, "ERROR");
        EXPECT_EQ(m_.logs()[0].text, text);
        // The record names the instance as given to fmi2Instantiate.
        EXPECT_EQ(m_.logs()[0].instance, "car");
        EXPECT_EQ(Allocations::allocated(), blocks);
    }
    // A co-simulation instance still succeeds afterwards, so the refusals kept no claim.
    fmi2Component c = instantiate(location);
    EXPECT_NE(c, nullptr) << m_.allLogs();
    trusk_.freeInstance(c);
}

#ifndef _WIN32
// Exit-initialization looks for SimWB in the system's own configuration
// file: with one in /etc (an overlay of this process), the run is told that
// SimWB is there. The installation named by the variable does not exist, so
// the run ends before any plant.
TEST_F(SlaveLifecycle, ExitInitializationReadsTheSystemsSimWBFile) {
    testmaster::TempDir scratch;
    std::string why;
    // The test is skipped, with the reason, when the overlay of /etc cannot be set up here.
    if (!testmaster::enterEtcOverlay(scratch.path() / "overlay", why)) GTEST_SKIP() << why;
    // The configuration file names an install directory, so exit-initialization finds this
    // system's entry.
    testmaster::writeFile("/etc/ccursim.conf", "installdir=/opt/ccursim\n");
    testmaster::setEnv("KOVRA_PATH_FOR_FMU", (scratch.path() / "no-installation").string().c_str());
    fmi2Component c = instantiate(testmaster::fileUri(tree_.resources()));
    ASSERT_NE(c, nullptr);
    // Exit-initialization needs initialization mode first.
    ASSERT_EQ(trusk_.lib.function<fmi2EnterInitializationModeTYPE>("fmi2EnterInitializationMode")(c), fmi2OK);
    CaptureFd err(2);
    EXPECT_EQ(trusk_.lib.function<fmi2ExitInitializationModeTYPE>("fmi2ExitInitializationMode")(c), fmi2Fatal);
    err.finish();
    // The variable is unset again so later tests in this process do not see the missing
    // installation.
    testmaster::setEnv("KOVRA_PATH_FOR_FMU", nullptr);
    bool told = false;
    // Looks for the INFO record with the recommended-mode text anywhere among the logs written
    // before the fatal end.
    for (const auto& r : m_.logs())
        told |= r.category == "INFO" &&
                r.text == "DIRECT communication mode is recommended when running on Concurrent's SimWB. Other "
                          "modes may result in issues.";
    EXPECT_TRUE(told) << m_.allLogs();
    trusk_.freeInstance(c);
}
#endif

// fmi2FreeInstance(NULL) is no call on the live instance: it stays whole and
// live, nothing is given back, nothing is said.
TEST_F(SlaveLifecycle, FreeingNullLeavesTheLiveInstanceAlone) {
    std::string location = testmaster::fileUri(tree_.resources());
    fmi2Component c = instantiate(location);
    ASSERT_NE(c, nullptr);
    const fmi2ValueReference mass = 3;
    const double v = 42.0;
    ASSERT_EQ(trusk_.setReal(c, &mass, 1, &v), fmi2OK);
    // The live count is taken after the instance and its value exist; freeing null must not move
    // it.
    const std::size_t live = Allocations::live();
    m_.clearLogs();
    // Both stdout and stderr are captured, because freeing null must print nothing at all.
    CaptureFd out(1), err(2);
    trusk_.freeInstance(nullptr);
    EXPECT_EQ(err.finish(), "");
    EXPECT_EQ(out.finish(), "");
    EXPECT_TRUE(m_.logs().empty()) << m_.allLogs();
    EXPECT_EQ(Allocations::live(), live);
    EXPECT_EQ(Allocations::badFrees(), 0u);
    double got = 0;
    // The value set before the null free is still there.
    EXPECT_EQ(trusk_.getReal(c, &mass, 1, &got), fmi2OK);
    EXPECT_EQ(got, 42.0);
    Master other;
    CaptureFd err2(2);
    // Another master is still refused, so the claim stayed with the live instance.
    EXPECT_EQ(instantiate(location, other.callbacks()), nullptr) << "the instance is still live";
    err2.finish();
    trusk_.freeInstance(c);
    // Only the real free returns every block to the state before the test.
    EXPECT_EQ(Allocations::live(), before_);
}

}  // namespace
