// Direct mode: every operation calls the stand-in plant library, loaded for
// real through the library search, and the trace shows what passed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kplant_platform.h"
#include "plant_test_util.h"

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

using namespace planttest;

namespace {

// Shared by the tests below. The casts exist only because the C interface takes char*. The ids 7
// and 8 appear in the trace as #7 and #8.
char* names2[] = {const_cast<char*>("a"), const_cast<char*>("bc")};
int outIds[] = {7, 8};

// Starts a direct run with startDirect(), then declares the two named inputs and the two outputs
// with ids 7 and 8. The last two arguments appear as pin=3 pout=4 in the library's journal.
void setUpRun() {
    ASSERT_EQ(startDirect(), 1);
    ASSERT_EQ(Kplant_SetPlantIO(2, names2, nullptr, 2, nullptr, outIds, 3, 4), 1);
}

}  // namespace

// Each value checked after a call is what the plant library wrote back, and the journal at the end
// shows that every argument arrived as passed.
TEST(PlantDirect, EveryCommandReachesThePlantLibraryWithItsArguments) {
    Scene s;
    setUpRun();
    double u[] = {1, 2};
    EXPECT_EQ(Kplant_InitSim(u, 1, 0, 0), 1);
    int nS = -1;
    EXPECT_EQ(Kplant_InitStatesContinuous(&nS), 1);
    EXPECT_EQ(nS, 2);
    double x[2] = {0, 0};
    int count = 0;
    EXPECT_EQ(Kplant_ICsContinuous(0.5, x, &count, 1), 1);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(x[0], 1.5);
    EXPECT_EQ(x[1], 2.5);
    double y[2] = {0, 0};
    EXPECT_EQ(Kplant_ICsCoSim(y), 1);
    EXPECT_EQ(y[0], 105);
    EXPECT_EQ(y[1], 205);
    // The journal records this flag argument, 0x102, as flag=2.
    EXPECT_EQ(Kplant_EvalCosim(0.5, 0x102, u, y), 1);
    EXPECT_EQ(y[0], 105.5);
    EXPECT_EQ(y[1], 205.5);
    double xs[] = {1, 2};
    int flag = 9;
    // flag starts at 9 and comes back as 0, so the operation writes the flag.
    EXPECT_EQ(Kplant_UpdateY_outputftno(1, xs, y, &flag, 4), 1);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(y[0], 104);
    EXPECT_EQ(Kplant_UpdateY_outputftyes(1, u, xs, y, &flag, 5), 1);
    EXPECT_EQ(y[1], 209);
    double xd[2];
    // The journal records 0x101 as a=1, and the count 3 as n=3.
    EXPECT_EQ(Kplant_UpdateDX_outputftno(0.5, 0x101, u, xs, xd, &flag, 3), 1);
    EXPECT_EQ(xd[0], 5);
    EXPECT_EQ(xd[1], 2);
    EXPECT_EQ(Kplant_UpdateDX_outputftyes(0.5, 0, u, xs, xd, &flag, 3), 1);
    EXPECT_EQ(xd[0], 4);
    EXPECT_EQ(Kplant_ReadKvd("model"), 1);
    EXPECT_EQ(Kplant_ExecSolverCmd("simulate/statics"), 1);
    // An empty text is still passed on, as text="".
    EXPECT_EQ(Kplant_SetOutName(""), 1);
    EXPECT_EQ(Kplant_SetSimWBPath("/x"), 1);
    EXPECT_EQ(Kplant_UpdateOutput(), 1);
    EXPECT_EQ(Kplant_InitialWarmupAnalysis(), 1);
    // IsPipeOpen does not appear in the expected journal: it answers 1 without calling the
    // library.
    EXPECT_EQ(Kplant_IsPipeOpen(), 1);
    EXPECT_EQ(Kplant_Term(), 1);

    // The journal opens with Init viewMode=0 from the start and SetPlantIO from setUpRun.
    // ICsContinuous records only t and repar, not the buffers.
    std::vector<std::string> expected = {
        "LIB CMD Init viewMode=0",
        "LIB CMD SetPlantIO nIn=2 nOut=2 pin=3 pout=4 in=a,bc out=#7,#8",
        "LIB CMD InitSim interp=1 extrap=0 lead=0 u=[1,2]",
        "LIB CMD InitStatesContinuous nS=2",
        "LIB CMD ICsContinuous t=0.5 repar=1",
        "LIB CMD ICsCoSim",
        "LIB CMD EvalCosim t=0.5 flag=2 u=[1,2]",
        "LIB CMD UpdateY_outputftno t=1 e=4 x=[1,2]",
        "LIB CMD UpdateY_outputftyes t=1 e=5 u=[1,2] x=[1,2]",
        "LIB CMD UpdateDX_outputftno t=0.5 a=1 n=3 u=[1,2] x=[1,2]",
        "LIB CMD UpdateDX_outputftyes t=0.5 a=0 n=3 u=[1,2] x=[1,2]",
        "LIB CMD ReadKvd name=\"model\"",
        "LIB CMD ExecSolverCmd text=\"simulate/statics\"",
        "LIB CMD SetOutName text=\"\"",
        "LIB CMD SetSimWBPath text=\"/x\"",
        "LIB CMD UpdateOutput",
        "LIB CMD InitialWarmupAnalysis",
        "LIB CMD Term",
    };
    // Compared in call order. Any new library call in the sequence has to be added to the expected
    // list.
    EXPECT_EQ(s.journal("LIB CMD"), expected);
}

// In direct mode ReadCmd and ExecViewCmd return 0. With DEBUG_CONTROLS on, the trace stays byte
// for byte as before, no LIB UNEXPECTED entry appears and no error text is set.
TEST(PlantDirect, ViewCommandsHaveNoDirectFormAndWriteNothing) {
    Scene s;
    testmaster::setEnv("DEBUG_CONTROLS", "1");
    setUpRun();
    std::string before = s.trace();
    EXPECT_EQ(Kplant_ReadCmd("model"), 0);
    EXPECT_EQ(Kplant_ExecViewCmd("view/cmd"), 0);
    EXPECT_EQ(s.trace(), before);
    EXPECT_TRUE(s.journal("LIB UNEXPECTED").empty());
    EXPECT_EQ(errorText(), "<unset>");
}

TEST(PlantDirect, NullTextsReturnZeroWithoutACall) {
    Scene s;
    setUpRun();
    EXPECT_EQ(Kplant_ReadKvd(nullptr), 0);
    EXPECT_EQ(Kplant_ExecSolverCmd(nullptr), 0);
    EXPECT_EQ(Kplant_SetOutName(nullptr), 0);
    EXPECT_EQ(Kplant_SetSimWBPath(nullptr), 0);
    // The two entries are Init and SetPlantIO from setUpRun, so none of the four null texts
    // reached the library.
    EXPECT_EQ(s.journal("LIB CMD").size(), 2u);
}

// Each command's failure in the library is the operation's result; a
// non-zero flag of 14 to 17 turns it into success; results writing never fails.
struct DirectFault {
    // The value given to KOVRA_STANDIN_FAULT: entries of the form "<command>:<setting>", joined by
    // ';'. expected is the operation's result and flag is the flag it leaves.
    const char* knob;
    int expected;
    int flag;
};
// Prints only the knob, so a failing row is named by its fault setting.
void PrintTo(const DirectFault& f, std::ostream* os) { *os << f.knob; }

class PlantDirectFaults : public ::testing::TestWithParam<DirectFault> {};

TEST_P(PlantDirectFaults, LibraryResultIsTheOperationsResult) {
    Scene s;
    setUpRun();
    int nS = 0;
    // Run before the fault is set, so the state count is known and the later state operations have
    // their states.
    ASSERT_EQ(Kplant_InitStatesContinuous(&nS), 1);
    testmaster::setEnv("KOVRA_STANDIN_FAULT", GetParam().knob);
    // atoi reads only the leading command number, which stops at the ':'. That number picks the
    // operation to call.
    int code = std::atoi(GetParam().knob);
    double u[2] = {1, 2}, x[2] = {1, 2}, y[2] = {0, 0};
    // result stays -1 if no case matches, so an unknown command number fails the check instead of
    // passing silently.
    int flag = 0, n = 0, result = -1;
    switch (code) {
    case 2: result = Kplant_ReadKvd("m"); break;
    case 3: result = Kplant_SetPlantIO(2, names2, nullptr, 2, nullptr, outIds, 0, 0); break;
    case 4: result = Kplant_InitSim(u, 0, 0, 0); break;
    case 5: result = Kplant_InitStatesContinuous(&n); break;
    case 6: result = Kplant_ICsContinuous(0, x, &n, 0); break;
    case 7: result = Kplant_ICsCoSim(y); break;
    case 8: result = Kplant_EvalCosim(0, 0, u, y); break;
    case 9: result = Kplant_Term(); break;
    case 11: result = Kplant_ExecSolverCmd("c"); break;
    case 12: result = Kplant_SetOutName("o"); break;
    case 13: result = Kplant_UpdateOutput(); break;
    case 14: result = Kplant_UpdateY_outputftno(0, x, y, &flag, 0); break;
    case 15: result = Kplant_UpdateY_outputftyes(0, u, x, y, &flag, 0); break;
    // The y buffer doubles as the derivative output for both UpdateDX forms.
    case 16: result = Kplant_UpdateDX_outputftno(0, 0, u, x, y, &flag, 0); break;
    case 17: result = Kplant_UpdateDX_outputftyes(0, 0, u, x, y, &flag, 0); break;
    case 18: result = Kplant_SetSimWBPath("p"); break;
    case 19: result = Kplant_InitialWarmupAnalysis(); break;
    }
    EXPECT_EQ(result, GetParam().expected);
    EXPECT_EQ(flag, GetParam().flag);
}

// Rows: status=0 fails every command except 13 (UpdateOutput), which still returns 1. For 14 and
// 16, status=0 combined with a flag of -1 or 1 still returns 1 and hands that flag back. 15 with
// only flag=3 returns 1. 14 and 17 with status=0 alone return 0.
INSTANTIATE_TEST_SUITE_P(
    Commands, PlantDirectFaults,
    ::testing::Values(DirectFault{"2:status=0", 0, 0}, DirectFault{"3:status=0", 0, 0},
                      DirectFault{"4:status=0", 0, 0}, DirectFault{"5:status=0", 0, 0},
                      DirectFault{"6:status=0", 0, 0}, DirectFault{"7:status=0", 0, 0},
                      DirectFault{"8:status=0", 0, 0}, DirectFault{"9:status=0", 0, 0},
                      DirectFault{"11:status=0", 0, 0}, DirectFault{"12:status=0", 0, 0},
                      DirectFault{"13:status=0", 1, 0}, DirectFault{"14:status=0", 0, 0},
                      DirectFault{"14:status=0;14:flag=-1", 1, -1},
                      DirectFault{"15:flag=3", 1, 3}, DirectFault{"16:status=0;16:flag=1", 1, 1},
                      DirectFault{"17:status=0", 0, 0}, DirectFault{"18:status=0", 0, 0},
                      DirectFault{"19:status=0", 0, 0}));

TEST(PlantDirect, ResultsWritingOffSendsNothing) {
    Scene s;
    testmaster::setEnv("DEBUG_CONTROLS", "1");
    // The second argument 0 turns results writing off. UpdateOutput then returns 1 with no trace
    // line and no library call.
    ASSERT_EQ(startDirect("kovra", 0), 1);
    std::string before = s.trace();
    EXPECT_EQ(Kplant_UpdateOutput(), 1);
    EXPECT_EQ(s.trace(), before);
    EXPECT_TRUE(s.journal("LIB CMD UpdateOutput").empty());
}

// A library without Init fails the start and sets no error text. Imp_Kplant_EvalCosim is still
// bound, so the other symbols are resolved even though Init is missing.
TEST(PlantDirect, PlantLibraryWithoutInitFailsTheStartWithoutText) {
    Scene s;
    EXPECT_EQ(startDirect("kovra-without-Init"), 0);
    EXPECT_EQ(errorText(), "<unset>");
    EXPECT_EQ(Imp_Kplant_Init, nullptr);
    EXPECT_NE(Imp_Kplant_EvalCosim, nullptr);
}

TEST(PlantDirect, InitReturningZeroLeavesTheStartUpText) {
    Scene s;
    // Command 0 is Init, so this knob makes Init return 0.
    testmaster::setEnv("KOVRA_STANDIN_FAULT", "0:status=0");
    EXPECT_EQ(startDirect(), 0);
    EXPECT_EQ(errorText(), "Could not initialize tarvex library");
}

// The start succeeds without EvalCosim. The call then returns 0 and leaves y untouched at -7.
TEST(PlantDirect, UnboundEvalCosimReturnsZero) {
    Scene s;
    ASSERT_EQ(startDirect("kovra-without-EvalCosim"), 1);
    double y[1] = {-7};
    ASSERT_EQ(Kplant_SetPlantIO(0, nullptr, nullptr, 1, nullptr, outIds, 0, 0), 1);
    EXPECT_EQ(Kplant_EvalCosim(0, 0, nullptr, y), 0);
    EXPECT_EQ(y[0], -7);
}

// Unbound InitStatesContinuous returns 0 but keeps the caller's 3 and traces it. ICsContinuous
// then returns 1 with count 0, and its trace shows STATES(1,3), taken from that kept count.
TEST(PlantDirect, UnboundStateCountTakesTheCallersCount) {
    Scene s;
    testmaster::setEnv("DEBUG_CONTROLS", "1");
    ASSERT_EQ(startDirect("kovra-without-InitStatesContinuous"), 1);
    int nS = 3;
    EXPECT_EQ(Kplant_InitStatesContinuous(&nS), 0);
    EXPECT_NE(s.trace().find("num_states = 3;\n"), std::string::npos);
    double x[3];
    int count = 0;
    EXPECT_EQ(Kplant_ICsContinuous(0, x, &count, 0), 1);
    EXPECT_EQ(count, 0);  // the library never learnt of any state
    EXPECT_NE(s.trace().find("STATES(1,3)"), std::string::npos);
}

TEST(PlantDirect, NegativeStateCountFromTheLibraryIsRefused) {
    Scene s;
    // Makes the library report -4 states. The refusal text names command 5, the number the fault
    // table uses for InitStatesContinuous.
    testmaster::setEnv("KOVRA_STANDIN_NSTATES", "-4");
    ASSERT_EQ(startDirect(), 1);
    int nS = 0;
    EXPECT_EQ(Kplant_InitStatesContinuous(&nS), 0);
    EXPECT_EQ(errorText(), "Refused negative state count -4 in command 5.");
}

// Each refusal names command 3 (SetPlantIO) and whether the input or the output count was
// negative. The empty journal shows that the library saw neither call.
TEST(PlantDirect, NegativeCountsAreRefusedBeforeTheLibrarySeesThem) {
    Scene s;
    ASSERT_EQ(startDirect(), 1);
    EXPECT_EQ(Kplant_SetPlantIO(-1, nullptr, nullptr, 1, nullptr, outIds, 0, 0), 0);
    EXPECT_EQ(errorText(), "Refused negative input count -1 in command 3.");
    EXPECT_EQ(Kplant_SetPlantIO(0, nullptr, nullptr, -2, nullptr, outIds, 0, 0), 0);
    EXPECT_EQ(errorText(), "Refused negative output count -2 in command 3.");
    EXPECT_TRUE(s.journal("LIB CMD SetPlantIO").empty());
}

// Term clears every Imp_ pointer listed by KPLANT_DIRECT_FORMS but keeps the library loaded. A new
// setUpRun binds again: the journal has two Inits and two EvalCosims, the one at t=2 having
// returned 0 without a call.
TEST(PlantDirect, TermUnbindsAndANewStartBindsAgain) {
    Scene s;
    setUpRun();
    double u[2] = {1, 2}, y[2];
    EXPECT_EQ(Kplant_EvalCosim(1, 0, u, y), 1);
    EXPECT_EQ(Kplant_Term(), 1);
// Expands once per name in the KPLANT_DIRECT_FORMS list and streams the name, so a failure says
// which pointer stayed bound.
#define EXPECT_UNBOUND(Op) EXPECT_EQ(Imp_Kplant_##Op, nullptr) << #Op;
    KPLANT_DIRECT_FORMS(EXPECT_UNBOUND)
#undef EXPECT_UNBOUND
    EXPECT_EQ(Kplant_EvalCosim(2, 0, u, y), 0);
    EXPECT_EQ(Kplant_IsPipeOpen(), 1);  // the library stays loaded

    setUpRun();
    EXPECT_EQ(Kplant_EvalCosim(3, 0, u, y), 1);
    EXPECT_EQ(y[0], 108);
    EXPECT_EQ(Kplant_Term(), 1);
    std::vector<std::string> evals = s.journal("LIB CMD EvalCosim");
    ASSERT_EQ(evals.size(), 2u);
    EXPECT_EQ(evals[1], "LIB CMD EvalCosim t=3 flag=0 u=[1,2]");
    EXPECT_EQ(s.journal("LIB CMD Init").size(), 2u);
}

// Before any start IsPipeOpen is 0. After kplant_OpenRun(3) no plant library binds, and SendInit
// and Term both return 0.
TEST(PlantDirect, NoLibraryMeansNoPlant) {
    Scene s;
    EXPECT_EQ(Kplant_IsPipeOpen(), 0);  // the first run's default is pipes: closed
    kplant_OpenRun(3);
    EXPECT_EQ(kplant_BindPlantLibrary(), 0);
    EXPECT_EQ(Kplant_IsPipeOpen(), 0);
    EXPECT_EQ(kplant_SendInit(0), 0);
    EXPECT_EQ(Kplant_Term(), 0);
}

// The second run, with DEBUG_CONTROLS unset, adds nothing to the trace: its ICsCoSim and Term
// leave the trace exactly as the first run left it.
TEST(PlantDirect, SecondRunWithoutDebugControlsWritesNoTrace) {
    Scene s;
    testmaster::setEnv("DEBUG_CONTROLS", "");
    setUpRun();
    EXPECT_EQ(Kplant_Term(), 1);
    std::string first = s.trace();
    testmaster::setEnv("DEBUG_CONTROLS", nullptr);
    setUpRun();
    double y[2];
    EXPECT_EQ(Kplant_ICsCoSim(y), 1);
    EXPECT_EQ(Kplant_Term(), 1);
    EXPECT_EQ(s.trace(), first);
}

TEST(PlantDirect, TraceOfAShortExchangeMatchesTheExpectedFile) {
    Scene s;
    testmaster::setEnv("DEBUG_CONTROLS", "1");
    ASSERT_EQ(startDirect(), 1);
    char* in[] = {const_cast<char*>("u1")};
    ASSERT_EQ(Kplant_SetPlantIO(1, in, nullptr, 2, nullptr, outIds, 0, 0), 1);
    double u[] = {0.25};
    ASSERT_EQ(Kplant_InitSim(u, 1, 0, 0), 1);
    ASSERT_EQ(Kplant_ReadKvd("model"), 1);
    int nS = 0;
    ASSERT_EQ(Kplant_InitStatesContinuous(&nS), 1);
    double x[2];
    int count = 0;
    ASSERT_EQ(Kplant_ICsContinuous(0.5, x, &count, 0), 1);
    double y[2];
    ASSERT_EQ(Kplant_EvalCosim(0.5, 0, u, y), 1);
    int flag = 0;
    double xd[2];
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(Kplant_UpdateDX_outputftno(1, 0, u, x, xd, &flag, 0), 1);
    ASSERT_EQ(Kplant_UpdateY_outputftyes(1, u, x, y, &flag, 0), 1);
    ASSERT_EQ(Kplant_UpdateY_outputftno(1, x, y, &flag, 0), 1);
    ASSERT_EQ(Kplant_ICsCoSim(y), 1);
    ASSERT_EQ(Kplant_UpdateOutput(), 1);
    ASSERT_EQ(Kplant_Term(), 1);
    EXPECT_EQ(s.trace(), testmaster::readFile(fs::path(PLANT_EXPECTED_DIR) / "direct_trace.txt"));
}

#if !defined(_WIN32)
// Term of a direct run removes the linker configuration of the start and
// refreshes the linker cache. Run in a private mount namespace with /etc
// overlaid, so the host's /etc stays as it is.
TEST(PlantDirect, TermRemovesTheLinkerConfigurationAndRefreshesTheCache) {
    // Two passes. The outer pass, without KOVRA_PLANT_TEST_NAMESPACE, reruns this binary filtered
    // to this test inside unshare -m, with an overlay over /etc and the scene folder passed in the
    // variable. The inner pass does the real work.
    const char* inside = std::getenv("KOVRA_PLANT_TEST_NAMESPACE");
    if (!inside) {
        Scene s;
        fs::path upper = s.dir() / "upper", work = s.dir() / "work";
        fs::create_directories(upper);
        fs::create_directories(work);
        std::string self = fs::read_symlink("/proc/self/exe").string();
        std::string script =
            "mount --make-rprivate / && mount -t overlay overlay -o lowerdir=/etc,upperdir=" +
            upper.string() + ",workdir=" + work.string() +
            " /etc && KOVRA_PLANT_TEST_NAMESPACE=" + s.dir().string() + " exec " + self +
            " --gtest_filter=PlantDirect.TermRemovesTheLinkerConfigurationAndRefreshesTheCache";
        // Probed first so that a host refusing unshare skips the test instead of failing it.
        if (std::system("unshare -m true 2>/dev/null") != 0)
            GTEST_SKIP() << "no private mount namespace here (unshare refused)";
        int status = std::system(("unshare -m sh -c '" + script + "' >/dev/null 2>&1").c_str());
        // WIFEXITED is false if the inner run was killed by a signal. WEXITSTATUS 0 means every
        // inner check passed.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        // What the run wrote stayed in the overlay: the refreshed cache.
        EXPECT_TRUE(fs::exists(upper / "ld.so.cache"));
        EXPECT_FALSE(fs::exists(upper / "ld.so.conf.d" / "kovra-x86_64.conf"));
        EXPECT_FALSE(fs::exists("/etc/ld.so.conf.d/kovra-x86_64.conf"));
        return;
    }
    Scene s;
    fs::create_directories("/etc/ld.so.conf.d");
    // Written as this process's start writes it: only such a file goes.
    testmaster::writeFile("/etc/ld.so.conf.d/kovra-x86_64.conf", "/nowhere//linux64\n");
    kplant::platform::noteLinkerConfigWritten("/nowhere//linux64\n");
    // Removing the cache first means its presence after Term shows that Term rebuilt it.
    std::remove("/etc/ld.so.cache");
    setUpRun();
    ASSERT_EQ(Kplant_Term(), 1);
    EXPECT_FALSE(fs::exists("/etc/ld.so.conf.d/kovra-x86_64.conf"));
    EXPECT_TRUE(fs::exists("/etc/ld.so.cache"));
}
#endif
