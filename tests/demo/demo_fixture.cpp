#include "demo_fixture.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "archive.h"
#include "demo_platform.h"

namespace fs = std::filesystem;

namespace demo {

const char kGuid[] = "{8c4e810f-3df3-4a00-8276-176fa3c9f000}";
const char kSolverProgram[] = "kovra_solver_standin";

// Expected speed output; for example t=0.04, u0=0.4, u1=-0.2 gives 100 + 0.04 + 0.4 - 0.4 =
// 100.04.
double closedForm(double t, double u0, double u1) { return 100.0 + t + 1 * u0 + 2 * u1; }

// Expected command names: eight start-up commands, then steps+1 EvalCosim (evaluation 0 plus one
// per step), with UpdateOutput after evaluation 0 and the odd ones when results is set, then Term.
// With steps=4 and results=false that is 8 + 5 + 1 = 14 names.
std::vector<std::string> startUpAndSteps(int steps, bool results) {
    std::vector<std::string> v = {"Init",    "ReadKvd",       "SetOutName",    "SetPlantIO",
                                  "InitSim", "ExecSolverCmd", "ExecSolverCmd", "ICsCoSim"};
    for (int evaluation = 0; evaluation <= steps; ++evaluation) {
        v.push_back("EvalCosim");
        if (results && (evaluation == 0 || evaluation % 2 == 1)) v.push_back("UpdateOutput");
    }
    v.push_back("Term");
    return v;
}

fs::path fmuPath() { return DEMO_FMU; }
fs::path standinInstallation() { return STANDIN_INSTALLATION; }

void DemoFixture::SetUp() {
    std::string reason;
    // A fatal assertion here ends SetUp, so nothing below runs against a missing binary.
    ASSERT_TRUE(fmuimport::unpack_archive(DEMO_FMU, fmu().string(), reason)) << reason;
    lib_.reset(new testmaster::Library(fmu() / DEMO_BINARY));
    ASSERT_TRUE(lib_->loaded()) << lib_->error();
    testmaster::setEnv("KOVRA_PATH_FOR_FMU", STANDIN_INSTALLATION);
    testmaster::setEnv("KOVRA_STANDIN_IDLE_TIMEOUT", "30");
    journal_ = dir_.path() / "journal.txt";
    // The journal lives in the test's own folder; Commands, Solvers and TearDown all read this
    // file.
    testmaster::setEnv("KOVRA_STANDIN_JOURNAL", journal_.string().c_str());
}

void LinuxDemoFixture::SetUp() {
    // The skip comes before the base SetUp, so nothing is unpacked or loaded when pids cannot be
    // checked.
    if (!processesVisible()) GTEST_SKIP() << "the run looks at the solver processes by pid (Linux runs)";
    DemoFixture::SetUp();
}

void DemoFixture::TearDown() {
    // c_ is non-null only while an instance is open, so an instance a test left open is terminated
    // and freed here.
    if (c_) End();
    StopDaemon();
    // A solver a test left running (one that failed, or one still ending
    // after the last command) is ended by its pid before the folder goes.
    testmaster::endJournalledProcesses(journal_);
}

fmi2Component DemoFixture::Start(int mode, int scale, const std::string& host) {
    auto instantiate = fn<fmi2InstantiateTYPE>("fmi2Instantiate");
    // Logging goes to m_'s callbacks; visible_ picks the visible flag and logging stays off.
    c_ = instantiate("demo", fmi2CoSimulation, kGuid, testmaster::fileUri(resources()).c_str(), m_.callbacks(),
                     visible_ ? fmi2True : fmi2False, fmi2False);
    // On failure c_ stays null, so no parameters are set and TearDown does not call End.
    if (!c_) return nullptr;
    const fmi2Integer m = mode, s = scale;
    fn<fmi2SetIntegerTYPE>("fmi2SetInteger")(c_, &kMode, 1, &m);
    fn<fmi2SetIntegerTYPE>("fmi2SetInteger")(c_, &kScale, 1, &s);
    // An empty host, the default, leaves the host parameter unset.
    if (!host.empty()) {
        const fmi2String h = host.c_str();
        fn<fmi2SetStringTYPE>("fmi2SetString")(c_, &kHost, 1, &h);
    }
    // StepsAtScaleThree compares the outputs against these start inputs, 0.5 and 0.25.
    SetInputs(0.5, 0.25);
    return c_;
}

void DemoFixture::SetInputs(double u0, double u1) {
    const fmi2Real u[] = {u0, u1};
    fn<fmi2SetRealTYPE>("fmi2SetReal")(c_, kInputs, 2, u);
}

fmi2Status DemoFixture::ExitInit() {
    // Only the status of exit-initialization is returned; the enter call's status is ignored.
    fn<fmi2EnterInitializationModeTYPE>("fmi2EnterInitializationMode")(c_);
    return fn<fmi2ExitInitializationModeTYPE>("fmi2ExitInitializationMode")(c_);
}

fmi2Status DemoFixture::Step(double tc, double h) { return fn<fmi2DoStepTYPE>("fmi2DoStep")(c_, tc, h, fmi2True); }

double DemoFixture::Speed() {
    // The -1 stays when the get call fails to write, so a failure shows as a value no run
    // produces.
    fmi2Real y = -1;
    fn<fmi2GetRealTYPE>("fmi2GetReal")(c_, &kSpeed, 1, &y);
    return y;
}

double DemoFixture::LastSuccessfulTime() {
    double t = -99;
    EXPECT_EQ(fn<fmi2GetRealStatusTYPE>("fmi2GetRealStatus")(c_, fmi2LastSuccessfulTime, &t), fmi2OK);
    return t;
}

int DemoFixture::Integer(fmi2ValueReference r) {
    fmi2Integer v = -1;
    EXPECT_EQ(fn<fmi2GetIntegerTYPE>("fmi2GetInteger")(c_, &r, 1, &v), fmi2OK);
    return v;
}

fmi2Status DemoFixture::Reset() { return fn<fmi2ResetTYPE>("fmi2Reset")(c_); }

void DemoFixture::End() {
    // The terminate status is ignored and the free always follows.
    fn<fmi2TerminateTYPE>("fmi2Terminate")(c_);
    fn<fmi2FreeInstanceTYPE>("fmi2FreeInstance")(c_);
    c_ = nullptr;
}

// Frees without fmi2Terminate, as a master does after fmi2Error or fmi2Fatal.
void DemoFixture::FreeOnly() {
    fn<fmi2FreeInstanceTYPE>("fmi2FreeInstance")(c_);
    c_ = nullptr;
}

std::vector<std::string> DemoFixture::Pipes() const {
    std::vector<std::string> found;
    // FIFOs are recognized by name prefix in the resource folder.
    for (const auto& e : fs::directory_iterator(resources())) {
        std::string name = e.path().filename().string();
        if (name.rfind("KPCInput_", 0) == 0 || name.rfind("KPCOutput_", 0) == 0) found.push_back(name);
    }
    // Windows names its pipes machine-wide, after the run's tag.
    for (const Solver& s : Solvers())
        for (const char* base : {"KPPClient2Server_", "KPPServer2Client_"})
            if (testmaster::namedPipeExists(base + s.tag)) found.push_back(base + s.tag);
    return found;
}

void DemoFixture::ExpectNothingLeft() {
    // The run removes the FIFO names; a solver that ends on its own after the
    // last command removes them too.
    for (int i = 0; i < 100 && !Pipes().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (const std::string& name : Pipes()) ADD_FAILURE() << "left behind: " << name;
    ExpectSolversEnded();
    // Each of these variables must be unset again once the run has ended.
    for (const char* v : {"QEL_KOVRA_REAL_TIME", "OZR_KOVRA_FORCE_NTHREAD", "QEL_KOVRA_THREAD_AFFINITY_SET0"})
        EXPECT_EQ(std::getenv(v), nullptr) << v;
    EXPECT_EQ(testmaster::Allocations::live(), 0u);
    EXPECT_EQ(testmaster::Allocations::badFrees(), 0u);
}

void DemoFixture::StepsWithChangingInputs(int steps) {
    for (int k = 1; k <= steps; ++k) {
        // For k=2: tc=0.02, u0=0.2, u1=-0.1, so the expected speed is 100.02 + 0.2 - 0.2 = 100.02.
        const double tc = 0.01 * k, u0 = 0.1 * k, u1 = -0.05 * k;
        SetInputs(u0, u1);
        ASSERT_EQ(Step(tc, 0.01), fmi2OK) << m_.allLogs();
        EXPECT_DOUBLE_EQ(Speed(), closedForm(tc, u0, u1)) << tc;
    }
}

void DemoFixture::StepsAtScaleThree() {
    for (int k = 0; k < 12; ++k) {
        const double tc = 0.01 * k;
        ASSERT_EQ(Step(tc, 0.01), fmi2OK) << m_.allLogs();
        // Only the last six of the twelve steps are compared with closedForm.
        if (k >= 6) {
            EXPECT_NEAR(Speed(), closedForm(tc, 0.5, 0.25), 1e-9) << tc;
        }
    }
}

void DemoFixture::EditModelInfo(const std::string& from, const std::string& to) {
    std::string info = testmaster::readFile(resources() / "modelInfo.xml");
    // Only the first occurrence is replaced, and a missing one fails the test.
    const std::size_t at = info.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    info.replace(at, from.size(), to);
    testmaster::writeFile(resources() / "modelInfo.xml", info);
}

void DemoFixture::DeclareEnvironmentParameters() {
    EditModelInfo(R"(value="4,8,6,2")", R"(value="4,8,6,3")");
    EditModelInfo("    </GeneralParams>",
                  R"(      <Param datatype="string" vr="2" name="qel_kovra_realtime" description="" value=""/>
      <Param datatype="integer" vr="7" name="solver_thread_count" description="" value="1"/>
    </GeneralParams>)");
}

void DemoFixture::SetString(fmi2ValueReference r, const std::string& text) {
    const fmi2String s = text.c_str();
    ASSERT_EQ(fn<fmi2SetStringTYPE>("fmi2SetString")(c_, &r, 1, &s), fmi2OK);
}

void DemoFixture::SetInteger(fmi2ValueReference r, int value) {
    const fmi2Integer v = value;
    ASSERT_EQ(fn<fmi2SetIntegerTYPE>("fmi2SetInteger")(c_, &r, 1, &v), fmi2OK);
}

std::vector<double> DemoFixture::Outputs(const std::vector<fmi2ValueReference>& refs) {
    std::vector<double> y(refs.size(), -1.0);
    fn<fmi2GetRealTYPE>("fmi2GetReal")(c_, refs.data(), refs.size(), y.data());
    return y;
}

std::string DemoFixture::StartDaemon(const char* fault) {
    const fs::path portFile = dir_.path() / "daemon.port";
    // These variables are set only around the daemon's start and cleared right after it.
    testmaster::setEnv("KOVRA_STANDIN_PORT_FILE", portFile.string().c_str());
    testmaster::setEnv("KOVRA_STANDIN_DAEMON_FAULT", fault);
    // One a crashed test leaves ends by itself soon.
    testmaster::setEnv("KOVRA_STANDIN_DAEMON_IDLE_TIMEOUT", "60");
    std::string why;
    daemon_ = startProgram(standinInstallation() / "linux64" / "kovra_daemon", "127.0.0.1:0", resources(), why);
    testmaster::setEnv("KOVRA_STANDIN_PORT_FILE", nullptr);
    testmaster::setEnv("KOVRA_STANDIN_DAEMON_FAULT", nullptr);
    testmaster::setEnv("KOVRA_STANDIN_DAEMON_IDLE_TIMEOUT", nullptr);
    if (daemon_ < 0) {
        ADD_FAILURE() << "the stand-in daemon did not start: " << why;
        return "";
    }
    // The daemon writes the file whole once it listens.
    for (int i = 0; i < 200 && !fs::exists(portFile); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    std::string port = fs::exists(portFile) ? testmaster::readFile(portFile) : "";
    // The newline is dropped so the port can be appended to the address as it is.
    port.erase(std::remove(port.begin(), port.end(), '\n'), port.end());
    if (port.empty()) {
        ADD_FAILURE() << "the stand-in daemon reported no port\n" << journal();
        return "";
    }
    return "127.0.0.1:" + port;
}

void DemoFixture::StopDaemon() {
    testmaster::endProcess(daemon_);
    daemon_ = -1;
}

std::vector<JournalLine> journalLines(const std::string& text) {
    std::vector<JournalLine> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // A line without a blank is skipped; the text before the first blank is read as the pid.
        std::size_t blank = line.find(' ');
        if (blank == std::string::npos) continue;
        lines.push_back({std::atoi(line.substr(0, blank).c_str()), line.substr(blank + 1)});
    }
    return lines;
}

std::vector<std::string> DemoFixture::Commands() const {
    std::vector<std::string> names;
    for (const auto& [pid, text] : journalLines(journal())) {
        std::string rest = text;
        // Direct-mode library commands carry a "LIB " prefix and count like the solver's own.
        if (rest.rfind("LIB ", 0) == 0) rest.erase(0, 4);
        if (rest.rfind("CMD ", 0) != 0) continue;
        // The name runs to the next blank, or to the line's end when there is none; "CMD InitSim
        // interp=1 " gives "InitSim".
        std::string name = rest.substr(4, rest.find(' ', 4) - 4);
        // The Windows stand-ins write their journal in text mode.
        if (!name.empty() && name.back() == '\r') name.pop_back();
        names.push_back(name);
    }
    return names;
}

std::vector<DemoFixture::Solver> DemoFixture::Solvers() const {
    // "<pid> START argv=... tag=<tag> ..." of each solver process, or a
    // "START-" line of one that failed its start.
    std::vector<Solver> found;
    if (!fs::exists(journal_)) return found;
    for (const auto& [pid, text] : journalLines(journal())) {
        if (text.rfind("START argv=", 0) != 0 && text.rfind("START-", 0) != 0) continue;
        const std::size_t tag = text.find(" tag=");
        std::string name;
        // The tag runs to the next blank or the line's end; without " tag=" the name stays empty.
        if (tag != std::string::npos) name = text.substr(tag + 5, text.find(' ', tag + 5) - (tag + 5));
        found.push_back({pid, name});
    }
    return found;
}

void DemoFixture::ExpectSolversEnded() {
    for (const Solver& s : Solvers()) {
        // Each solver gets up to five seconds to end; one still running fails the test and is
        // ended by its pid.
        for (int i = 0; i < 100 && testmaster::processRunning(s.pid, kSolverProgram); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (testmaster::processRunning(s.pid, kSolverProgram)) {
            ADD_FAILURE() << "the solver " << s.pid << " still runs\n" << journal();
            testmaster::endProcess(s.pid);
        }
    }
}

std::vector<std::string> DemoFixture::LinkerFolder(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code overload makes a missing folder give an empty list instead of throwing; the
    // sort makes two listings comparable with ==.
    for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace demo
