// Plant replies as outside input: the protocol client runs a script of
// commands against a channel whose incoming bytes are the input. Byte 0
// gives the counts of inputs and outputs and the mode (pipes or TCP), byte 1
// the number of commands, the next bytes the commands; the rest is what the
// solver answers, read as it comes. Every request must be one whole frame
// whose n is its payload, and every call must return 0 or 1.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kp_comm.h"
#include "kplant_c.h"
#include "kplant_run.h"

namespace {

const uint8_t* g_in = nullptr;
std::size_t g_left = 0;

void check(int result) {
    if (result != 0 && result != 1) __builtin_trap();
}

}  // namespace

// The channel, in process.
extern "C" {
int Kpc_Init(int, const char*, const char*) { return 1; }
int Kpc_Put(char* buffer, int count) {
    if (!buffer || count < 16) __builtin_trap();
    int32_t n;
    std::memcpy(&n, buffer + 12, 4);  // little-endian hosts only
    if (n != count - 16) __builtin_trap();
    return 1;
}
int Kpc_Get(char* buffer, int count) {
    if (count < 0 || !buffer) __builtin_trap();
    if (std::size_t(count) > g_left) {
        g_left = 0;
        return 0;  // the solver went away
    }
    std::memcpy(buffer, g_in, std::size_t(count));
    g_in += count;
    g_left -= std::size_t(count);
    return 1;
}
int Kpc_Term(void) { return 1; }
int Kpc_IsPipeOpen(void) { return 1; }
// Replies run out of input, never of time.
const char* Kpc_TimeoutText(void) { return nullptr; }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const int nIn = data[0] & 7, nOut = (data[0] >> 3) & 7;
    const int mode = (data[0] & 0x40) ? 2 : 1;
    std::size_t commands = data[1] % 16;
    if (size < 2 + commands) return 0;
    const uint8_t* script = data + 2;
    g_in = data + 2 + commands;
    g_left = size - 2 - commands;

    kplant_OpenRun(mode);
    kplant_SetUpdateOutput(1);
    check(kplant_SendInit(0));
    std::vector<char*> inNames(std::size_t(nIn), const_cast<char*>("u")),
        outNames(std::size_t(nOut), const_cast<char*>("y"));
    std::vector<int> inIds(std::size_t(nIn), 1), outIds(std::size_t(nOut), 2);
    check(Kplant_SetPlantIO(nIn, inNames.data(), inIds.data(), nOut, outNames.data(), outIds.data(), 3, 4));
    std::vector<double> inputs(std::size_t(nIn), 0.5), outputs(std::size_t(nOut) + 1);
    // The solver tells the state count; the caller sizes its arrays by it.
    int numStates = 0;
    std::vector<double> states, derivatives;
    for (std::size_t i = 0; i < commands; ++i) {
        int flag = 0;
        // Arrays for the state count the client holds (the last good reply's).
        const bool statesFit = numStates >= 0 && numStates <= 4096;
        if (statesFit) {
            states.assign(std::size_t(numStates) + 1, 1.0);
            derivatives.assign(std::size_t(numStates) + 1, 0.0);
        }
        switch (script[i] % 16) {
        case 0: check(Kplant_ReadKvd("model.kvd")); break;
        case 1: check(Kplant_ReadCmd("model.cmd")); break;
        case 2: check(Kplant_InitSim(inputs.data(), 1, 1, 0)); break;
        case 3: {
            int n = -1;
            int r = Kplant_InitStatesContinuous(&n);
            check(r);
            if (r == 1) numStates = n;
            break;
        }
        case 4:
            if (statesFit) {
                int n = 0;
                check(Kplant_ICsContinuous(0.0, states.data(), &n, 0));
            }
            break;
        case 5: check(Kplant_ICsCoSim(outputs.data())); break;
        case 6: check(Kplant_EvalCosim(0.01, 1, inputs.data(), outputs.data())); break;
        case 7: check(Kplant_ExecSolverCmd("integrator/error=1e-4")); break;
        case 8: check(Kplant_SetOutName("run1")); break;
        case 9: check(Kplant_UpdateOutput()); break;
        case 10:
            if (statesFit) check(Kplant_UpdateY_outputftno(0.0, states.data(), outputs.data(), &flag, 0));
            break;
        case 11:
            if (statesFit)
                check(Kplant_UpdateY_outputftyes(0.0, inputs.data(), states.data(), outputs.data(), &flag, 0));
            break;
        case 12:
            if (statesFit)
                check(Kplant_UpdateDX_outputftno(0.0, 1, inputs.data(), states.data(), derivatives.data(), &flag, 0));
            break;
        case 13:
            if (statesFit)
                check(Kplant_UpdateDX_outputftyes(0.0, 1, inputs.data(), states.data(), derivatives.data(), &flag, 0));
            break;
        case 14: check(Kplant_SetSimWBPath("/opt/simwb")); break;
        case 15: check(Kplant_InitialWarmupAnalysis()); break;
        }
    }
    check(Kplant_Term());
    return 0;
}
