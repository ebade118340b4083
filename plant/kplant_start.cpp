// The start of a plant run: reach the solver in the run's mode, then the
// fixed set-up sequence. Nothing here has fixed room: commands, host and
// port texts and the hand-shake texts are as long as they are, and what
// does not fit the exported interfaces is refused, never cut.
#include "kplant_start.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "direct_env.h"
#include "kei_layer.h"
#include "kei_platform.h"
#include "kovra_plant.h"
#include "kp_comm.h"
#include "kp_pipe.h"
#include "kplant_c.h"
#include "kplant_run.h"
#include "port_text.h"
#include "process_start.h"
#include "start_command.h"
#include "tcp_ip.h"
#include "tcp_ip_wrap.h"

namespace {

namespace text {
constexpr char kHostUnreachable[] =
    "Could not connect to Kovra host. Check: 1. if kovra_daemon is running on the host; 2. if "
    "the connection is blocked by the firewall. ";
constexpr char kStartFailed[] = "Could not start Kovra server with this command:  %s";
// After the start text when the system gave its reason.
constexpr char kStartReason[] = " (%s)";
constexpr char kServerUnreachable[] = "Could not connect to Kovra server.";
constexpr char kPipeAdvice[] =
    "Could not connect to Kovra server.  Recommended steps:\n"
    " \t\t\t\t\t\t\t                     First, kill any tarvex.exe or pellix.exe process "
    "(e.g., by closing an open command window on Windows), "
    "\t\t\t\t\t\t\t\t\t\t\t\t                      then try one of the following:\n"
    "1. Run again when your machine is under less load "
    "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t                       \n"
    "2. Increase the wait time via the environment variable KOVRA_CONTROLS_WTIME (e.g., "
    "setenv('KOVRA_CONTROLS_WTIME','70'); "
    "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t                        (for Windows users "
    "only)\n"
    "3. Switch to TCP/IP.";
constexpr char kNoLibrary[] = "Could not load tarvex library";
constexpr char kBadPort[] =
    "Could not connect to Kovra host: the port \"%s\" is not a number from 1 to 65535.";
constexpr char kNoWorkDir[] =
    "Could not start Kovra server on the Kovra host: the working directory is empty.";
constexpr char kBadTag[] = "Could not start Kovra server: the run tag \"%s\" does not fit.";
}  // namespace text

// The variables forwarded to the host daemon, in this order.
constexpr const char* kForwarded[] = {"QEL_KOVRA_THREAD_AFFINITY_SET0",
                                      "QEL_KOVRA_THREAD_AFFINITY_SET1", "QEL_KOVRA_REAL_TIME",
                                      "OZR_KOVRA_FORCE_NTHREAD"};
// Room of the port-or-tag text of Kplant_Init, its zero included.
constexpr std::size_t kPortOrTagRoom = 8;
// The wait after the hand-shake: the daemon's reply does not say that the
// solver listens yet.
constexpr std::chrono::seconds kSolverStartWait(5);

bool g_runBegan = false;
// The solver this process started for the current pipe run.
procstart::Started g_solver;
// Whether the channel to that solver opened.
bool g_solverReached = false;
// How long a solver that was never reached gets to end after SIGTERM.
constexpr int kStopGraceMs = 1000;

// The channel's wait for the solver's ends ends as soon as the solver does.
bool solverGone() { return procstart::HasEnded(g_solver); }

void report(const std::string& t) { kplant_ReportFailure(t.c_str()); }

// One hand-shake message and its acknowledgement byte.
bool exchange(TCPClient* client, const std::string& message) {
    std::string copy = message;
    if (copy.empty() ||
        TCP_write_connection(client, &copy[0], copy.size()) != static_cast<long>(copy.size()))
        return false;
    char ack;
    return TCP_read_connection(client, &ack, 1) == 1;
}

// The hand-shake with the host daemon; the started solver's port lands in
// `port` as the daemon's five digits.
bool handShake(TCPClient* client, int solverSelection, const char* workingDir,
               const std::string& command, std::string& port) {
    // Every read is bounded: a daemon that stops answering ends the start-up.
    const int limit = kpc::wait_limit();
    client->set_receive_timeout(limit > 0 ? limit : 1);
    if (!exchange(client, solverSelection == 1 ? "F" : "C")) return false;
    for (const char* name : kForwarded) {
        const char* v = std::getenv(name);
        if (v && !exchange(client, std::string(name) + "=" + v)) return false;
    }
    if (!exchange(client, workingDir)) return false;
    std::string copy = command;
    if (TCP_write_connection(client, &copy[0], copy.size()) != static_cast<long>(copy.size()))
        return false;
    char digits[5];
    if (TCP_read_connection(client, digits, sizeof digits) != static_cast<long>(sizeof digits))
        return false;
    port.assign(digits, sizeof digits);
    for (char c : port)
        if (c < '0' || c > '9') return false;
    unsigned short parsed;
    return ParsePortText(port.c_str(), parsed);
}

int startOverTcp(const std::string& command, const char* host, char* portOrTag, int solverSelection,
                 const char* workingDir) {
    unsigned short daemonPort = 0;
    if (!ParsePortText(portOrTag, daemonPort)) {
        report(kei::format(text::kBadPort, portOrTag ? portOrTag : ""));
        return 0;
    }
    // Zero bytes cannot be sent, and the daemon would wait for them.
    if (!workingDir || !*workingDir) {
        report(text::kNoWorkDir);
        return 0;
    }
    TCPClient* client = TCP_new_client(host, daemonPort, 1);
    if (!client) {
        report(text::kHostUnreachable);
        return 0;
    }
    std::string solverPort;
    const bool shook = handShake(client, solverSelection, workingDir, command, solverPort);
    TCP_delete_client(client);
    if (!shook) {
        report(text::kHostUnreachable);
        return 0;
    }
    std::memcpy(portOrTag, solverPort.c_str(), solverPort.size() + 1);
    std::this_thread::sleep_for(kSolverStartWait);
    return 1;
}

int startOverPipes(std::string& command) {
    if (plantstart::buildStyle() == plantstart::Style::Posix) command += " &";
    if (std::getenv("MANUAL_START")) return 1;
    std::string reason;
    if (!procstart::LauncherAccepted(command, reason)) {
        report(reason);
        return 0;
    }
    procstart::Forget(g_solver);
    g_solverReached = false;
    kpc::set_peer_watch(solverGone);
    if (!procstart::StartDetached(command, std::getenv("SHOW_CMD_WINDOW") != nullptr, reason,
                                  g_solver)) {
        std::string text = kei::format(text::kStartFailed, command.c_str());
        if (!reason.empty()) text += kei::format(text::kStartReason, reason.c_str());
        report(text);
        return 0;
    }
    return 1;
}

int startDirect(const std::string& command) {
    directenv::Prepare(command);
    if (!ext_lib) {
        ozrDynamicLibrary* lib = ozrDynamicLibraryCreateLoad("tarvex");
        if (!lib || !ozrDynamicLibraryIsLoaded(lib)) {
            report(text::kNoLibrary);
            if (lib) ozrDynamicLibraryDelete(lib);
            report(kei::format(text::kStartFailed, command.c_str()));
            return 0;
        }
        ext_lib = lib;
    }
    // Every start binds again: the last run's end cleared the entry points.
    kplant_BindPlantLibrary();
    return 1;
}

}  // namespace

namespace kplantstart {
bool RunBegan() { return g_runBegan; }
void ForgetRun() { g_runBegan = false; }
void EndFailedRun() {
    if (Kplant_IsPipeOpen()) {
        Kplant_Term();
    } else {
        kplant_CloseRun();
    }
    EndStartedSolver();
    g_runBegan = false;
}
void EndStartedSolver() {
    int seconds = 0;
    if (!g_solverReached) {
        // Started but never reached (its ends did not open in time): no
        // end command can reach it, so it is asked to end, then killed.
        procstart::Stop(g_solver, kStopGraceMs);
    } else if (Kpc_TimeoutText() && kpc::reply_limit(seconds)) {
        // A solver that stopped answering may never read the end command:
        // it gets the reply limit (at least a second) to end, then is killed.
        const int held = seconds < 1 ? 1 : seconds > 3600 ? 3600 : seconds;
        procstart::EndStarted(g_solver, held * 1000);
    } else {
        procstart::Forget(g_solver);
    }
}
}  // namespace kplantstart

extern "C" {

int Kplant_Init(int viewMode, const char* startCommand, const char* host, char* portOrTag,
                int solverSelection, const char* workingDir, int communicationMode) {
    g_runBegan = true;
    kplant_OpenRun(communicationMode);
    std::string command = startCommand ? startCommand : "";
    const bool framed = communicationMode == 1 || communicationMode == 2;
    if (communicationMode == 2) {
        if (!startOverTcp(command, host, portOrTag, solverSelection, workingDir)) return 0;
    } else if (communicationMode == 1) {
        if (!startOverPipes(command)) return 0;
    } else {
        if (!startDirect(command)) return 0;
    }
    if (framed) {
        const int opened = Kpc_Init(1, communicationMode == 2 ? host : nullptr, portOrTag);
        kpc::set_peer_watch(nullptr);
        if (!opened) {
            report(communicationMode == 2 ? text::kServerUnreachable : text::kPipeAdvice);
            return 0;
        }
        g_solverReached = true;
        kplant_SetUpdateOutput(
            plantstart::ResultsRule(communicationMode, std::getenv("QEL_KOVRA_REAL_TIME")));
        kplant_TraceInitLines(command.c_str(), viewMode);
        return kplant_SendInit(viewMode);
    }
    kplant_TraceInitLines(command.c_str(), viewMode);
    kplant_SetUpdateOutput(
        plantstart::ResultsRule(communicationMode, std::getenv("QEL_KOVRA_REAL_TIME")));
    return kplant_SendInit(viewMode);
}

int Kplant_InitSimEnvironment(int viewMode, int manualStart, int simulationMode,
                              const char* startCommand, const char* modelName,
                              const char* outputName, int numInputs, double* initialInputs,
                              char** inputNames, int* inputIds, int numOutputs, char** outputNames,
                              int* outputIds, char** initCommands, int numInitCommands, int statics,
                              int* numStates, int solverSelection, const char* hostOrTag,
                              const char* workingDir, int communicationMode,
                              int inputInterpolationOrder, int inputExtrapolationOrder,
                              int leadCosimulation, int plantInputId, int plantOutputId) {
    keiplat::setVariable("QEL_CONTROLS_SOLVER_SELECT", solverSelection == 1 ? "F77" : "CXX");

    std::string host;
    char portOrTag[kPortOrTagRoom] = {};
    if (communicationMode == 1) {
        const std::string tag = hostOrTag ? hostOrTag : "";
        if (tag.size() >= sizeof portOrTag) {
            report(kei::format(text::kBadTag, tag.c_str()));
            return 0;
        }
        std::memcpy(portOrTag, tag.c_str(), tag.size() + 1);
    } else if (communicationMode == 2) {
        plantstart::HostText h = plantstart::SplitHostText(hostOrTag);
        unsigned short port = 0;
        if (!ParsePortText(h.port.c_str(), port)) {
            report(kei::format(text::kBadPort, h.port.c_str()));
            return 0;
        }
        std::snprintf(portOrTag, sizeof portOrTag, "%u", static_cast<unsigned>(port));
        host = h.host;
        if (h.resolve) {
            // The look-up writes the dotted address over the name.
            std::string buffer = host;
            buffer.resize(buffer.size() + 16, '\0');
            if (From_Name_To_IP(&buffer[0])) host = buffer.c_str();
        }
    }
    const char* hostArg = communicationMode == 2 ? host.c_str() : nullptr;

    if (viewMode == 1) {
        if (!Kplant_Init(1, startCommand, hostArg, portOrTag, solverSelection, workingDir,
                         communicationMode))
            return 0;
        if (!Kplant_ReadCmd(modelName)) return 0;
        if (outputName && !Kplant_SetOutName(outputName)) return 0;
    } else {
        if (!Kplant_Init(0, startCommand, hostArg, portOrTag, solverSelection, workingDir,
                         communicationMode))
            return 0;
        if (SimWBPath[0] && !Kplant_SetSimWBPath(SimWBPath)) return 0;
        if (!Kplant_ReadKvd(modelName)) return 0;
        if (!Kplant_SetOutName(outputName ? outputName : "")) return 0;
    }

    int result = Kplant_SetPlantIO(numInputs, inputNames, inputIds, numOutputs, outputNames,
                                   outputIds, plantInputId, plantOutputId);
    if (!result) return 0;
    if (manualStart && simulationMode != 0) return result;
    if (!manualStart) {
        if (viewMode == 1) {
            for (int i = 0; i < numInitCommands; ++i)
                if (!Kplant_ExecViewCmd(initCommands[i])) return 0;
            if (!Kplant_InitSim(initialInputs, inputInterpolationOrder, inputExtrapolationOrder,
                                leadCosimulation))
                return 0;
        } else {
            if (!Kplant_InitSim(initialInputs, inputInterpolationOrder, inputExtrapolationOrder,
                                leadCosimulation))
                return 0;
            for (int i = 0; i < numInitCommands; ++i)
                if (!Kplant_ExecSolverCmd(initCommands[i])) return 0;
        }
        result = Kplant_ExecSolverCmd(statics ? "simulate/statics" : "simulate/initial_conditions");
        if (!result) return 0;
        if (simulationMode != 0) return result;
        if (solverSelection == 1 && !Kplant_ExecSolverCmd("cpapar/ala=1e-7, alr=1e-7")) return 0;
    }
    return Kplant_InitStatesContinuous(numStates);
}

}  // extern "C"
