// Pipe and TCP mode against the stand-in solver process: every command's
// frame byte for byte as the solver received it, the decoded replies, each
// status and each fault of the solver. One process per test: the channel and
// the client's state are process-wide.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "solver_process.h"

using namespace planttest;

namespace {

// Hex of little-endian fields, for frames the worked table does not list.
std::string h32(std::int32_t v) {
    // Nine bytes hold eight hex digits and the terminator that snprintf always writes within
    // sizeof b.
    char b[9];
    // Going through unsigned keeps the shifts defined for negative values: h32(1) gives 01000000
    // and h32(-1) gives ffffffff, lowest byte first.
    std::uint32_t u = static_cast<std::uint32_t>(v);
    std::snprintf(b, sizeof b, "%02x%02x%02x%02x", u & 255, (u >> 8) & 255, (u >> 16) & 255,
                  (u >> 24) & 255);
    return b;
}
std::string h64(double v) {
    // memcpy copies the double's bit pattern into an integer without aliasing it; the loop then
    // prints the lowest byte first, so the string is the value's little-endian encoding.
    std::uint64_t u;
    std::memcpy(&u, &v, 8);
    std::string s;
    for (int i = 0; i < 8; ++i) {
        char b[3];
        // The cast to unsigned matches %02x; three chars hold two digits and the terminator.
        std::snprintf(b, sizeof b, "%02x", static_cast<unsigned>((u >> (8 * i)) & 255));
        s += b;
    }
    return s;
}
// Header of a frame the solver received: two zero fields, the command code, then n, the byte count
// after the 16 header bytes. For example head(6, 12) is followed by h64 and h32, 8 + 4 = 12, and
// head(15, 44) by one double, one int and four doubles, 8 + 4 + 32 = 44.
std::string head(int code, int n) { return h32(0) + h32(0) + h32(code) + h32(n); }
// Drops the spaces the literal rows use to group fields, so they compare with the journal's
// unbroken hex.
std::string strip(std::string s) {
    std::string out;
    for (char c : s)
        if (c != ' ') out += c;
    return out;
}

// The frames the solver received for `code`, in order.
std::vector<std::string> received(const Scene& s, int code) {
    std::vector<std::string> out;
    // The space after the code in the prefix keeps code=1 from also picking up the lines of
    // code=11 or code=19.
    for (const std::string& line : s.journal("RECV code=" + std::to_string(code) + " ")) {
        std::size_t at = line.find("hex=");
        out.push_back(line.substr(at + 4));
    }
    return out;
}

// The array's element type is char*, so the literals need const_cast; these are the two input
// names of setUpContinuous.
char* namesABC[] = {const_cast<char*>("a"), const_cast<char*>("bc")};
// The single output id used wherever one output is set by id.
int id7[] = {7};

// A scenario with its folder and its solver; waits bounded.
template <class Param>
class FramedScenario : public ::testing::TestWithParam<Param> {
protected:
    void SetUp() override {
        testmaster::setEnv("KOVRA_CONTROLS_WTIME", "5");
        testmaster::setEnv("KOVRA_STANDIN_IDLE_TIMEOUT", "30");
    }
    // Declared before solver, so the scene is built first and destroyed last; its folder and
    // journal are what the checks read.
    Scene scene;
    SolverProcess solver;
};

// "<transport>_<knob>" with every other character as '_'.
template <class Case>
std::string caseName(const ::testing::TestParamInfo<std::tuple<Transport, Case>>& i) {
    // gtest accepts only letters, digits and '_' in parameter names. Here knob "0:status=-2"
    // becomes "0_status__2" after the transport part and its '_'.
    std::string n = std::string(transportName(std::get<0>(i.param))) + "_";
    for (const char* p = std::get<1>(i.param).knob; *p; ++p)
        n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return n;
}

class PlantFramed : public FramedScenario<Transport> {
protected:
    // A fatal ASSERT in a void helper returns only from the helper, and the test body then goes
    // on; connect returns 1 on success.
    void startRun() {
        ASSERT_TRUE(solver.start(GetParam()));
        ASSERT_EQ(solver.connect(), 1);
    }
    // Two named inputs, one output by id, two states.
    void setUpContinuous() {
        startRun();
        ASSERT_EQ(Kplant_SetPlantIO(2, namesABC, nullptr, 1, nullptr, id7, 0, 0), 1);
        int nS = 0;
        // Command 5 reports the run's state count; the later state arrays of size 2 depend on this
        // being 2.
        ASSERT_EQ(Kplant_InitStatesContinuous(&nS), 1);
        ASSERT_EQ(nS, 2);
    }
};

std::string paramName(const ::testing::TestParamInfo<Transport>& i) {
    return transportName(i.param);
}

}  // namespace

// Every client entry point is called once, so each command code should be logged exactly once, in
// the order of the table below.
TEST_P(PlantFramed, EveryCommandRoundTripsWithByteExactFrames) {
    setUpContinuous();
    double zeros[2] = {0, 0};
    // Sends command 4. With two inputs its frame carries 12 bytes of ints plus 16 bytes of zero
    // doubles, n = 28.
    EXPECT_EQ(Kplant_InitSim(zeros, 1, 0, 0), 1);
    double u[2] = {1, 2}, x[2] = {1, 2}, y[1] = {0}, xd[2] = {0, 0}, states[2] = {0, 0};
    int count = 0, flag = 5;
    EXPECT_EQ(Kplant_ICsContinuous(0.5, states, &count, 1), 1);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(states[0], 1.5);
    EXPECT_EQ(states[1], 2.5);
    EXPECT_EQ(Kplant_ICsCoSim(y), 1);
    EXPECT_EQ(y[0], 100);
    EXPECT_EQ(Kplant_EvalCosim(0.5, 0, u, y), 1);
    EXPECT_EQ(y[0], 105.5);
    EXPECT_EQ(Kplant_UpdateY_outputftno(1, x, y, &flag, 0), 1);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(y[0], 104);
    EXPECT_EQ(Kplant_UpdateY_outputftyes(1, u, x, y, &flag, 6), 1);
    EXPECT_EQ(y[0], 109);
    EXPECT_EQ(Kplant_UpdateDX_outputftno(0.5, 1, u, x, xd, &flag, 3), 1);
    EXPECT_EQ(xd[0], 5);
    EXPECT_EQ(xd[1], 2);
    EXPECT_EQ(Kplant_UpdateDX_outputftyes(0.5, 0x100, u, x, xd, &flag, 4), 1);
    EXPECT_EQ(xd[0], 4);
    // Builds the scene's folder; model.kvd and view.cmd are then created empty there, while
    // ReadKvd and ReadCmd name them without extension.
    scene.dir();
    testmaster::writeFile(scene.dir() / "model.kvd", "");
    testmaster::writeFile(scene.dir() / "view.cmd", "");
    EXPECT_EQ(Kplant_ReadKvd("model"), 1);
    EXPECT_EQ(Kplant_ReadCmd("view"), 1);
    EXPECT_EQ(Kplant_ExecSolverCmd("cmd1"), 1);
    EXPECT_EQ(Kplant_ExecViewCmd("v"), 1);
    EXPECT_EQ(Kplant_SetOutName(""), 1);
    EXPECT_EQ(Kplant_SetSimWBPath("/simwb"), 1);
    EXPECT_EQ(Kplant_UpdateOutput(), 1);
    EXPECT_EQ(Kplant_InitialWarmupAnalysis(), 1);
    // IsPipeOpen gives 1 while connected and 0 once Term has closed the channel.
    EXPECT_EQ(Kplant_IsPipeOpen(), 1);
    EXPECT_EQ(Kplant_Term(), 1);
    EXPECT_EQ(Kplant_IsPipeOpen(), 0);
    EXPECT_EQ(solver.wait(), 0);

    // Rows in call order: 0 connect, 3 SetPlantIO, 5 InitStatesContinuous, 4 InitSim, 6 and 7 the
    // initial conditions, 8 EvalCosim, 14 to 17 the updates, 2 ReadKvd, 1 ReadCmd, 11, 10, 12, 18,
    // 13, 19, then 9 Term. For 16 and 17, n = 45 is time 8, int 4, a flag byte, then four doubles;
    // 15 has no flag byte, so n = 44.
    struct Frame {
        int code;
        std::string hex;
    } frames[] = {
        {0, "00000000 00000000 00000000 01000000 00"},
        {3, "00000000 00000000 03000000 21000000 02000000 01000000 01000000 00000000 00000000 "
            "00000000 6100 626300 07000000"},
        {5, head(5, 0)},
        {4, "00000000 00000000 04000000 1c000000 01000000 00000000 00000000" +
                std::string(32, '0')},
        {6, head(6, 12) + h64(0.5) + h32(1)},
        {7, head(7, 0)},
        {8, "00000000 00000000 08000000 19000000 000000000000e03f 00 000000000000f03f "
            "0000000000000040"},
        {14, "00000000 00000000 0e000000 1c000000 000000000000f03f 00000000 000000000000f03f "
             "0000000000000040"},
        {15, head(15, 44) + h64(1) + h32(6) + h64(1) + h64(2) + h64(1) + h64(2)},
        {16, head(16, 45) + h64(0.5) + h32(3) + "01" + h64(1) + h64(2) + h64(1) + h64(2)},
        {17, head(17, 45) + h64(0.5) + h32(4) + "00" + h64(1) + h64(2) + h64(1) + h64(2)},
        {2, head(2, 6) + "6d6f64656c00"},
        {1, head(1, 5) + "7669657700"},
        {11, "00000000 00000000 0b000000 05000000 636d643100"},
        {10, head(10, 2) + "7600"},
        {12, head(12, 1) + "00"},
        {18, head(18, 7) + "2f73696d776200"},
        {13, head(13, 0)},
        {19, head(19, 0)},
        {9, head(9, 0)},
    };
    // Requiring exactly one frame per code catches a resend or a missing command as well as a
    // wrong byte.
    for (const Frame& f : frames) {
        std::vector<std::string> got = received(scene, f.code);
        ASSERT_EQ(got.size(), 1u) << "command " << f.code;
        EXPECT_EQ(got[0], strip(f.hex)) << "command " << f.code;
    }
    EXPECT_TRUE(scene.journal("FRAME-ERROR").empty());
    EXPECT_EQ(errorText(), "<unset>");
    // After Term no pipe file named with the solver's tag is left in the folder, under either
    // transport.
    EXPECT_FALSE(fs::exists(scene.dir() / ("KPCInput_" + solver.pipeTag())));
    EXPECT_FALSE(fs::exists(scene.dir() / ("KPCOutput_" + solver.pipeTag())));
}

TEST_P(PlantFramed, FramesWithoutInputsAreTheShortOnes) {
    startRun();
    int ids[3] = {4, 5, 6};
    // Three inputs by id and no outputs; the last two arguments, 1 and 2, come out as the fifth
    // and sixth int fields of command 3. Then n = 36 is six ints plus three ids.
    ASSERT_EQ(Kplant_SetPlantIO(3, nullptr, ids, 0, nullptr, nullptr, 1, 2), 1);
    // command 4 leaves its block out whatever the count
    EXPECT_EQ(Kplant_InitSim(nullptr, 0, 1, 1), 1);
    std::vector<std::string> got = received(scene, 4);
    ASSERT_EQ(got.size(), 1u);
    // Only the three int arguments, 12 bytes, with no double block although three inputs are
    // declared.
    EXPECT_EQ(got[0], head(4, 12) + h32(0) + h32(1) + h32(1));
    EXPECT_EQ(received(scene, 3)[0],
              head(3, 36) + h32(3) + h32(0) + h32(0) + h32(0) + h32(1) + h32(2) + h32(4) + h32(5) + h32(6));
    // command 8 with no inputs and no outputs: 25 bytes, n = 9, and a reply of n = 1
    ASSERT_EQ(Kplant_SetPlantIO(0, nullptr, nullptr, 0, nullptr, nullptr, 0, 0), 1);
    EXPECT_EQ(Kplant_EvalCosim(0.25, 1, nullptr, nullptr), 1);
    // n = 9 is 8 bytes of time and one byte for the second argument; with inputs each one adds 8,
    // so three inputs give 33, as KeptBuffersGrowWithTheMessage checks.
    EXPECT_EQ(received(scene, 8)[0], head(8, 9) + h64(0.25) + "01");
    // With no outputs declared, a null output array is accepted.
    EXPECT_EQ(Kplant_ICsCoSim(nullptr), 1);
}

// ---- statuses -----------------------------------------------------------------

struct StatusCase {
    const char* knob;
    int code;
    const char* text;
};
// Lets gtest print the knob in failure messages instead of raw bytes.
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.knob; }

using PlantFramedStatus = FramedScenario<std::tuple<Transport, StatusCase>>;

// Each failing status gives its text and 0, and leaves the caller's arrays
// as they were (commands 14 to 17 aside, which store whatever came).
TEST_P(PlantFramedStatus, FailingStatusGivesItsTextAndZero) {
    const StatusCase& c = std::get<1>(GetParam());
    testmaster::setEnv("KOVRA_STANDIN_FAULT", c.knob);
    ASSERT_TRUE(solver.start(std::get<0>(GetParam())));
    // A fault on command 0 makes connect itself return 0, so there is no run to go on with.
    if (c.code == 0) {
        EXPECT_EQ(solver.connect(), 0);
        EXPECT_EQ(errorText(), c.text);
        return;
    }
    ASSERT_EQ(solver.connect(), 1);
    // Under the command 3 fault SetPlantIO is the failing call, so its 0 is checked here and case
    // 3 below just records it.
    ASSERT_EQ(Kplant_SetPlantIO(2, namesABC, nullptr, 1, nullptr, id7, 0, 0), c.code == 3 ? 0 : 1);
    int nS = 0;
    // InitStatesContinuous runs first, except where it is the command under test or where
    // SetPlantIO already failed.
    if (c.code != 3 && c.code != 5) {
        ASSERT_EQ(Kplant_InitStatesContinuous(&nS), 1);
    }
    // Arrays, count and flag start at values the solver never sends, so any write into them shows.
    double u[2] = {1, 2}, x[2] = {-1, -1}, y[1] = {-1};
    int flag = 7, count = -1, result = -1;
    switch (c.code) {
    case 3: result = 0; break;
    case 4: result = Kplant_InitSim(u, 0, 0, 0); break;
    case 5: result = Kplant_InitStatesContinuous(&count); break;
    case 6: result = Kplant_ICsContinuous(0, x, &count, 0); break;
    case 7: result = Kplant_ICsCoSim(y); break;
    case 8: result = Kplant_EvalCosim(0, 0, u, y); break;
    case 11: result = Kplant_ExecSolverCmd("c"); break;
    case 13: result = Kplant_UpdateOutput(); break;
    case 14: result = Kplant_UpdateY_outputftno(0, x, y, &flag, 0); break;
    case 16: result = Kplant_UpdateDX_outputftno(0, 0, u, x, x, &flag, 0); break;
    case 19: result = Kplant_InitialWarmupAnalysis(); break;
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(errorText(), c.text);
    if (c.code == 5 || c.code == 6) {
        EXPECT_EQ(count, -1);
    }
    if (c.code == 6) {
        EXPECT_EQ(x[0], -1);
    }
    if (c.code == 7 || c.code == 8) {
        EXPECT_EQ(y[0], -1);
    }
    // The run goes on after a failing status.
    EXPECT_EQ(Kplant_Term(), 1);
    EXPECT_EQ(solver.wait(), 0);
}

// The table maps statuses to texts: 0 gives the internal error naming the command, -2 and -3 give
// fixed texts, and 2, 127 and -128 give "Unknown error.".
INSTANTIATE_TEST_SUITE_P(
    Statuses, PlantFramedStatus,
    ::testing::Combine(
        ::testing::Values(Transport::Pipes, Transport::Tcp),
        ::testing::Values(
            StatusCase{"0:status=-2", 0, "Interface version mismatch between Kovra client/server."},
            StatusCase{"3:status=0", 3, "Internal Error during execution of command 3."},
            StatusCase{"4:status=-3", 4, "Memory allocation error in Kovra."},
            StatusCase{"5:status=0", 5, "Internal Error during execution of command 5."},
            StatusCase{"5:status=-2", 5, "Interface version mismatch between Kovra client/server."},
            StatusCase{"6:status=0", 6, "Internal Error during execution of command 6."},
            StatusCase{"6:status=-3", 6, "Memory allocation error in Kovra."},
            StatusCase{"7:status=2", 7, "Unknown error."},
            StatusCase{"8:status=0", 8, "Internal Error during execution of command 8."},
            StatusCase{"8:status=-3", 8, "Memory allocation error in Kovra."},
            StatusCase{"8:status=-2", 8, "Interface version mismatch between Kovra client/server."},
            StatusCase{"11:status=0", 11, "Internal Error during execution of command 11."},
            StatusCase{"11:status=127", 11, "Unknown error."},
            StatusCase{"13:status=0", 13, "Internal Error during execution of command 13."},
            StatusCase{"14:status=-2", 14, "Interface version mismatch between Kovra client/server."},
            StatusCase{"14:status=0", 14, "Internal Error during execution of command 14."},
            StatusCase{"16:status=-3", 16, "Memory allocation error in Kovra."},
            StatusCase{"19:status=-128", 19, "Unknown error."})),
    caseName<StatusCase>);

TEST_P(PlantFramed, MissingDatasetIsTheSolversInternalError) {
    startRun();
    // No file was created in the folder, and the failure comes back as command 2's internal error.
    EXPECT_EQ(Kplant_ReadKvd("nothing"), 0);
    EXPECT_EQ(errorText(), "Internal Error during execution of command 2.");
}

TEST_P(PlantFramed, FlagOfTheSolverDecidesCommandsFourteenToSeventeen) {
    // Going by the checks below, 14#1 hits the first command 14 and 14#2 the second; plain 16 hits
    // every command 16.
    testmaster::setEnv("KOVRA_STANDIN_FAULT", "14#1:flag=-1;14#2:status=0;14#2:flag=1;16:status=0");
    setUpContinuous();
    double x[2] = {1, 2}, y[1] = {0}, xd[2] = {0, 0}, u[2] = {0, 0};
    int flag = 0;
    EXPECT_EQ(Kplant_UpdateY_outputftno(1, x, y, &flag, 0), 1);
    // A flag of -1 under a good status is handed back as it came, and the outputs are stored all
    // the same.
    EXPECT_EQ(flag, -1);
    EXPECT_EQ(y[0], 104);
    // status 0 with a flag: the outputs are stored and the result is 1, the text stays
    y[0] = 0;
    EXPECT_EQ(Kplant_UpdateY_outputftno(1, x, y, &flag, 0), 1);
    EXPECT_EQ(flag, 1);
    // The error text is set although the result is 1.
    EXPECT_EQ(errorText(), "Internal Error during execution of command 14.");
    // status 0 without a flag: 0, and what came is stored (zeros from the solver)
    xd[0] = 9;
    EXPECT_EQ(Kplant_UpdateDX_outputftno(0, 0, u, x, xd, &flag, 0), 0);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(xd[0], 0);
    EXPECT_EQ(errorText(), "Internal Error during execution of command 16.");
}

// ---- malformed replies --------------------------------------------------------

struct MalformedCase {
    const char* knob;
    int code;
    const char* text;
};
void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.knob; }

using PlantFramedMalformed = FramedScenario<std::tuple<Transport, MalformedCase>>;

// A reply whose size does not fit the run never reaches the caller's arrays.
TEST_P(PlantFramedMalformed, ReplyOfTheWrongSizeIsRefusedWithItsText) {
    const MalformedCase& c = std::get<1>(GetParam());
    testmaster::setEnv("KOVRA_STANDIN_FAULT", c.knob);
    ASSERT_TRUE(solver.start(std::get<0>(GetParam())));
    ASSERT_EQ(solver.connect(), 1);
    ASSERT_EQ(Kplant_SetPlantIO(2, namesABC, nullptr, 1, nullptr, id7, 0, 0), 1);
    int nS = -1;
    // Command 5 runs in every case; its result is checked only for the command 5 case, and nS is
    // never checked.
    int r5 = Kplant_InitStatesContinuous(&nS);
    double u[2] = {1, 2}, x[2] = {-1, -1}, y[1] = {-1};
    int flag = 7, count = -1, result = -1;
    switch (c.code) {
    case 5: result = r5; break;
    case 6: result = Kplant_ICsContinuous(0, x, &count, 0); break;
    case 7: result = Kplant_ICsCoSim(y); break;
    case 8: result = Kplant_EvalCosim(0, 0, u, y); break;
    case 11: result = Kplant_ExecSolverCmd("c"); break;
    case 14: result = Kplant_UpdateY_outputftno(0, x, y, &flag, 0); break;
    case 17: result = Kplant_UpdateDX_outputftyes(0, 0, u, x, x, &flag, 0); break;
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(errorText(), c.text);
    // All of them are checked whatever the code, since a refused reply must not be written into
    // any array.
    EXPECT_EQ(y[0], -1);
    EXPECT_EQ(x[0], -1);
    EXPECT_EQ(count, -1);
    if (c.code != 5) {
        EXPECT_EQ(flag, 7);
    }
}

// extra adds bytes to the right size (9 + 8 = 17, 9 + 800 = 809, 5 + 4 = 9), and nreply announces
// a size outright, even -5 or the largest int. Expected sizes follow the run: 5 for command 5, 1
// for 11, 9 for 7 and 8 with one output, 10 for 14, 18 for 17 and 21 for 6.
INSTANTIATE_TEST_SUITE_P(
    Replies, PlantFramedMalformed,
    ::testing::Combine(
        ::testing::Values(Transport::Pipes, Transport::Tcp),
        ::testing::Values(
            MalformedCase{"8:extra=8", 8,
                          "Malformed reply to command 8: 17 bytes announced, 9 expected."},
            MalformedCase{"7:extra=800", 7,
                          "Malformed reply to command 7: 809 bytes announced, 9 expected."},
            MalformedCase{"8:nreply=-5", 8,
                          "Malformed reply to command 8: -5 bytes announced, 9 expected."},
            MalformedCase{"6:nreply=1", 6,
                          "Malformed reply to command 6: 1 bytes announced, 21 expected."},
            MalformedCase{"11:nreply=2", 11,
                          "Malformed reply to command 11: 2 bytes announced, 1 expected."},
            MalformedCase{"14:nreply=1", 14,
                          "Malformed reply to command 14: 1 bytes announced, 10 expected."},
            MalformedCase{"17:nreply=2147483647", 17,
                          "Malformed reply to command 17: 2147483647 bytes announced, 18 "
                          "expected."},
            MalformedCase{"5:extra=4", 5,
                          "Malformed reply to command 5: 9 bytes announced, 5 expected."})),
    caseName<MalformedCase>);

TEST_P(PlantFramed, StateCountThatDisagreesWithTheRunIsRefused) {
    // The reply to 6 announces 3 states against the run's 2; 5#2 hits the second command 5, since
    // the first runs inside setUpContinuous.
    testmaster::setEnv("KOVRA_STANDIN_FAULT", "6:count=3;5#2:count=-7");
    setUpContinuous();
    double x[2] = {-1, -1};
    int count = -1;
    EXPECT_EQ(Kplant_ICsContinuous(0, x, &count, 0), 0);
    EXPECT_EQ(errorText(), "Malformed reply to command 6: 3 states announced, 2 expected.");
    EXPECT_EQ(count, -1);
    EXPECT_EQ(x[0], -1);
    // nS starts at 5 so that a write of the refused -7 would show.
    int nS = 5;
    EXPECT_EQ(Kplant_InitStatesContinuous(&nS), 0);
    EXPECT_EQ(errorText(), "Refused negative state count -7 in command 5.");
    EXPECT_EQ(nS, 5);
}

TEST_P(PlantFramed, NegativeStateCountIsRefused) {
    testmaster::setEnv("KOVRA_STANDIN_NSTATES", "-3");
    startRun();
    int nS = 9;
    EXPECT_EQ(Kplant_InitStatesContinuous(&nS), 0);
    EXPECT_EQ(nS, 9);
    EXPECT_EQ(errorText(), "Refused negative state count -3 in command 5.");
    // the run's count stays 0: command 14 declares no state block
    double y[1];
    int flag;
    ASSERT_EQ(Kplant_SetPlantIO(0, nullptr, nullptr, 1, nullptr, id7, 0, 0), 1);
    EXPECT_EQ(Kplant_UpdateY_outputftno(1, nullptr, y, &flag, 0), 0);  // solver: frame error
    // n = 12 is the time double and one int, with no state doubles, since the refused count left
    // the run at 0.
    EXPECT_EQ(received(scene, 14)[0], head(14, 12) + h64(1) + h32(0));
}

// Found by fuzzing: a run kept the counts of the run before it, so a state
// command before this run's InitStatesContinuous framed (and read into the
// caller's arrays) the old run's states.
TEST_P(PlantFramed, NewRunStartsWithoutTheCountsOfTheRunBefore) {
    setUpContinuous();
    EXPECT_EQ(Kplant_Term(), 1);
    EXPECT_EQ(solver.wait(), 0);
    SolverProcess second;
    ASSERT_TRUE(second.start(GetParam()));
    ASSERT_EQ(second.connect(), 1);
    // Only SetPlantIO before command 14, with no InitStatesContinuous in this run.
    ASSERT_EQ(Kplant_SetPlantIO(0, nullptr, nullptr, 1, nullptr, id7, 0, 0), 1);
    double y[1];
    int flag;
    // The new solver has not told its states either: the frame carries none.
    EXPECT_EQ(Kplant_UpdateY_outputftno(1, nullptr, y, &flag, 0), 1);
    // at(0) throws, and gtest then fails the test, if no command 14 was logged.
    EXPECT_EQ(received(scene, 14).at(0), head(14, 12) + h64(1) + h32(0));
}

TEST_P(PlantFramed, FlaggedCommandWithoutItsFlagByteIsNotReadPastTheFrame) {
    // status 0 with n = 1 and nothing after it, then the solver ends
    testmaster::setEnv("KOVRA_STANDIN_FAULT", "15:status=0;15:nreply=1;15:short=0");
    setUpContinuous();
    double u[2] = {1, 2}, x[2] = {1, 2}, y[1] = {-1};
    int flag = 7;
    // With nothing after the status, flag and y keep 7 and -1, and only the status's text is set.
    EXPECT_EQ(Kplant_UpdateY_outputftyes(0, u, x, y, &flag, 0), 0);
    EXPECT_EQ(flag, 7);
    EXPECT_EQ(y[0], -1);
    EXPECT_EQ(errorText(), "Internal Error during execution of command 15.");
}

// ---- the solver's faults: the client fails cleanly and the test lives on --------

TEST_P(PlantFramed, ReplyInPiecesArrivesWhole) {
    // Going by the test's name, 8's reply reaches the client in pieces and 14's comes late; each
    // call must still give the whole value.
    testmaster::setEnv("KOVRA_STANDIN_FAULT", "8:split=5;14:delay=200");
    setUpContinuous();
    double u[2] = {1, 2}, x[2] = {1, 2}, y[1] = {0};
    int flag = 0;
    EXPECT_EQ(Kplant_EvalCosim(2, 0, u, y), 1);
    // 107 at time 2, against 105.5 at time 0.5 in the first test with the same inputs.
    EXPECT_EQ(y[0], 107);
    EXPECT_EQ(Kplant_UpdateY_outputftno(1, x, y, &flag, 0), 1);
    EXPECT_EQ(y[0], 104);
}

TEST_P(PlantFramed, ShortReplyFailsWithoutTouchingTheOutputs) {
    // Half of the output's bytes arrive; those of 107.01 are not zero.
    testmaster::setEnv("KOVRA_STANDIN_FAULT", "8:short=4");
    setUpContinuous();
    double u[2] = {1, 2}, y[1] = {101};
    EXPECT_EQ(Kplant_EvalCosim(2.01, 0, u, y), 0);
    EXPECT_EQ(y[0], 101);
    EXPECT_EQ(errorText(), "<unset>");  // the channel reports its own failures
    EXPECT_EQ(solver.wait(), 4);
    // the solver is gone: the next command fails too, and the process lives
    EXPECT_EQ(Kplant_EvalCosim(3, 0, u, y), 0);
    // Term returns 0 once the channel has failed.
    EXPECT_EQ(Kplant_Term(), 0);
}

TEST_P(PlantFramed, SolverDyingMidRunFailsTheCommand) {
    testmaster::setEnv("KOVRA_STANDIN_FAULT", "7:die");
    setUpContinuous();
    double y[1] = {-1};
    EXPECT_EQ(Kplant_ICsCoSim(y), 0);
    EXPECT_EQ(y[0], -1);
    // Exit code 3 after the die fault; every call after it returns 0, and the channel reads as
    // closed.
    EXPECT_EQ(solver.wait(), 3);
    EXPECT_EQ(Kplant_ExecSolverCmd("after"), 0);
    EXPECT_EQ(Kplant_UpdateOutput(), 0);
    EXPECT_EQ(Kplant_Term(), 0);
    EXPECT_EQ(Kplant_IsPipeOpen(), 0);
}

TEST_P(PlantFramed, HangingSolverEndsAtItsIdleTimeAndTheCommandFails) {
    testmaster::setEnv("KOVRA_STANDIN_IDLE_TIMEOUT", "2");
    testmaster::setEnv("KOVRA_STANDIN_FAULT", "19:hang");
    startRun();
    EXPECT_EQ(Kplant_InitialWarmupAnalysis(), 0);
    EXPECT_EQ(solver.wait(), 2);
    EXPECT_EQ(scene.journal("END").back(), "END idle");
}

TEST_P(PlantFramed, ResultsWritingOffSendsNothing) {
    ASSERT_TRUE(solver.start(GetParam()));
    // connect(0) turns results writing off, per the test's name, so UpdateOutput returns 1 without
    // sending 13.
    ASSERT_EQ(solver.connect(0), 1);
    EXPECT_EQ(Kplant_UpdateOutput(), 1);
    EXPECT_EQ(Kplant_Term(), 1);
    EXPECT_TRUE(received(scene, 13).empty());
}

TEST_P(PlantFramed, NullTextsSendNothing) {
    startRun();
    EXPECT_EQ(Kplant_ReadCmd(nullptr), 0);
    EXPECT_EQ(Kplant_ReadKvd(nullptr), 0);
    EXPECT_EQ(Kplant_ExecViewCmd(nullptr), 0);
    EXPECT_EQ(Kplant_ExecSolverCmd(nullptr), 0);
    EXPECT_EQ(Kplant_SetOutName(nullptr), 0);
    EXPECT_EQ(Kplant_SetSimWBPath(nullptr), 0);
    EXPECT_EQ(Kplant_Term(), 1);
    // Every null text fails before anything is sent, so only connect's command 0 and Term's
    // command 9 are logged: 2 lines.
    EXPECT_EQ(scene.journal("RECV").size(), 2u);
}

// ---- kept buffers follow the message --------------------------------------------

TEST_P(PlantFramed, KeptBuffersGrowWithTheMessage) {
    startRun();
    ASSERT_EQ(Kplant_SetPlantIO(1, namesABC, nullptr, 1, nullptr, id7, 0, 0), 1);
    int nS = 0;
    ASSERT_EQ(Kplant_InitStatesContinuous(&nS), 1);
    double u[3] = {1, 2, 3}, x[2] = {1, 2}, y[3] = {0, 0, 0}, xd[2];
    int flag;
    // 8 first without inputs, then with them; 14 before 15 (one shared buffer)
    ASSERT_EQ(Kplant_EvalCosim(1, 0, nullptr, y), 1);
    EXPECT_EQ(y[0], 101);
    ASSERT_EQ(Kplant_UpdateY_outputftno(1, x, y, &flag, 0), 1);
    ASSERT_EQ(Kplant_UpdateY_outputftyes(1, u, x, y, &flag, 0), 1);
    EXPECT_EQ(y[0], 105);
    ASSERT_EQ(Kplant_UpdateDX_outputftno(0, 0, nullptr, nullptr, xd, &flag, 0), 1);
    ASSERT_EQ(Kplant_UpdateDX_outputftyes(0, 0, u, x, xd, &flag, 0), 1);
    // more inputs and outputs than at first use
    char* three[] = {namesABC[0], namesABC[1], namesABC[0]};
    int ids[3] = {1, 2, 3};
    ASSERT_EQ(Kplant_SetPlantIO(3, three, nullptr, 3, nullptr, ids, 0, 0), 1);
    ASSERT_EQ(Kplant_EvalCosim(1, 0, u, y), 1);
    EXPECT_EQ(y[2], 315);
    ASSERT_EQ(Kplant_UpdateY_outputftyes(1, u, x, y, &flag, 0), 1);
    EXPECT_EQ(y[2], 318);
    ASSERT_EQ(Kplant_UpdateDX_outputftyes(0, 2, u, x, xd, &flag, 0), 1);
    EXPECT_EQ(xd[1], -4 + 14 + 2);
    // With a null input array one zero double is still sent per declared input: 17 is 9 + 8.
    EXPECT_EQ(received(scene, 8)[0], head(8, 17) + h64(1) + "00" + h64(0) + "");
    EXPECT_EQ(received(scene, 8)[1], head(8, 33) + h64(1) + "00" + h64(1) + h64(2) + h64(3));
    // The null inputs and states of the earlier 16 come out as zeros: n = 37 is 8 + 4 + 1 + three
    // doubles.
    EXPECT_EQ(received(scene, 16)[0],
              head(16, 37) + h64(0) + h32(0) + "00" + h64(0) + h64(0) + h64(0));
    EXPECT_TRUE(scene.journal("FRAME-ERROR").empty());
}

TEST_P(PlantFramed, ReplyAboveSixtyFourKibibytesArrivesWhole) {
    startRun();
    // 10000 outputs of 8 bytes make 80,000 bytes of doubles, more than 65,536, in one reply.
    const int nOut = 10000;
    std::vector<int> ids(nOut);
    for (int j = 0; j < nOut; ++j) ids[j] = j;
    ASSERT_EQ(Kplant_SetPlantIO(0, nullptr, nullptr, nOut, nullptr, ids.data(), 0, 0), 1);
    std::vector<double> y(nOut, 0);
    ASSERT_EQ(Kplant_EvalCosim(0.5, 0, nullptr, y.data()), 1);
    // Every 999th output is checked, then the last one on its own.
    for (int j = 0; j < nOut; j += 999) EXPECT_EQ(y[j], 100.0 * (j + 1) + 0.5) << j;
    EXPECT_EQ(y[nOut - 1], 100.0 * nOut + 0.5);
    ASSERT_EQ(Kplant_ICsCoSim(y.data()), 1);
    EXPECT_EQ(y[nOut - 1], 100.0 * nOut);
}

// ---- the trace ----------------------------------------------------------------

TEST_P(PlantFramed, TraceOfAShortExchangeMatchesTheExpectedFile) {
    // DEBUG_CONTROLS turns on the client's trace; the trace is compared whole with
    // framed_trace.txt, so any change to the calls or faults here means changing that file.
    testmaster::setEnv("DEBUG_CONTROLS", "1");
    // 11's status 0 makes ExecSolverCmd return 0; 8#2 makes the second EvalCosim fail with the
    // memory text.
    testmaster::setEnv("KOVRA_STANDIN_FAULT", "11:status=0;8#2:status=-3");
    startRun();
    ASSERT_EQ(Kplant_SetPlantIO(2, namesABC, nullptr, 1, nullptr, id7, 0, 0), 1);
    double u[2] = {1, 2}, x[2] = {1, 2}, y[1], xd[2];
    int flag, nS = 0, count = 0;
    ASSERT_EQ(Kplant_InitSim(u, 1, 0, 0), 1);
    ASSERT_EQ(Kplant_ExecSolverCmd("simulate/initial_conditions"), 0);
    ASSERT_EQ(Kplant_InitStatesContinuous(&nS), 1);
    ASSERT_EQ(Kplant_ICsContinuous(0, x, &count, 0), 1);
    ASSERT_EQ(Kplant_ICsCoSim(y), 1);
    ASSERT_EQ(Kplant_EvalCosim(0.5, 0, u, y), 1);
    ASSERT_EQ(Kplant_EvalCosim(1.0, 0, u, y), 0);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Kplant_UpdateDX_outputftyes(1, 0, u, x, xd, &flag, 0), 1);
    ASSERT_EQ(Kplant_UpdateY_outputftyes(1, u, x, y, &flag, 0), 1);
    ASSERT_EQ(Kplant_UpdateY_outputftno(1, x, y, &flag, 0), 1);
    ASSERT_EQ(Kplant_SetOutName("run1"), 1);
    ASSERT_EQ(Kplant_UpdateOutput(), 1);
    ASSERT_EQ(Kplant_Term(), 1);
    EXPECT_EQ(scene.trace(), testmaster::readFile(fs::path(PLANT_EXPECTED_DIR) / "framed_trace.txt"));
}

// Every PlantFramed test runs once per transport, named by paramName.
INSTANTIATE_TEST_SUITE_P(Transports, PlantFramed,
                         ::testing::Values(Transport::Pipes, Transport::Tcp), paramName);

TEST(PlantPipes, SolverEndingAtItsStartFailsTheOpenWithinTheWait) {
    // A plain TEST outside the fixture, so it makes its own scene and sets the wait itself.
    Scene scene;
    testmaster::setEnv("KOVRA_CONTROLS_WTIME", "2");
    testmaster::setEnv("KOVRA_STANDIN_START", "exit");
    SolverProcess solver;
    ASSERT_TRUE(solver.start(Transport::Pipes));
    EXPECT_EQ(solver.connect(), 0);
    EXPECT_EQ(solver.wait(), 3);
}
