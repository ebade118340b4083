// The plant protocol client. Each operation frames its request, moves it over
// the plant channel and checks the reply against the counts of the run before
// a byte of it reaches the caller's arrays; in direct mode it calls the plant
// library instead. Both ways trace what passed when the trace file is open.
#include "kplant_c.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kplant_channel.h"
#include "kplant_codec.h"
#include "kplant_platform.h"
#include "kplant_run.h"
#include "kplant_texts.h"
#include "ozr_flat.h"

extern "C" {
// Defines one null function pointer for each direct form that KPLANT_DIRECT_FORMS lists.
// kplant_BindPlantLibrary fills them and kplant_CloseRun clears them again. Every direct path
// tests a pointer for null before calling through it.
#define KPLANT_DEFINE_IMP(Op) Imp_Kplant_##Op##_Fn Imp_Kplant_##Op = nullptr;
KPLANT_DIRECT_FORMS(KPLANT_DEFINE_IMP)
#undef KPLANT_DEFINE_IMP
ozrDynamicLibrary* ext_lib = nullptr;
}

namespace {
// A master may unload this library and load it again; the plant library a
// direct run loaded goes with it.
struct PlantLibraryRelease {
    // This runs when this library's static objects are destroyed, so it does not wait for
    // kplant_CloseRun to release the plant library held in ext_lib.
    ~PlantLibraryRelease() { kplant::platform::releasePlantLibrary(ext_lib); }
} g_plantLibraryRelease;
}  // namespace

namespace {

using namespace kplant;
namespace T = kplant::text;

// A buffer kept between calls; it grows to what the current message needs.
struct KeptBuffer {
    // Owned by the buffer; it is freed only by release(), and the block is reused across calls
    // until then.
    unsigned char* data = nullptr;
    std::size_t size = 0;

    // False when memory is short; the old block then stays as it was.
    bool reserve(std::int64_t bytes) {
        // The block only grows. For example, with size 100, reserve(80) returns true and leaves
        // 100 bytes; reserve(200) reallocates to exactly 200.
        std::size_t want = static_cast<std::size_t>(bytes);
        if (want <= size) return true;
        void* grown = std::realloc(data, want);
        if (!grown) return false;
        data = static_cast<unsigned char*>(grown);
        size = want;
        return true;
    }
    void release() {
        std::free(data);
        data = nullptr;
        size = 0;
    }
};

// The process-wide state of the client: one plant run at a time.
struct ClientState {
    // Values 1 and 2 go over the channel, as framed() tests; any other value runs the plant
    // library directly.
    int communicationMode = 1;
    // Null means tracing is off, and every trace helper then returns without writing.
    std::FILE* pf = nullptr;
    // Printed one-based in the indexed trace lines. Only updateDX advances it, once per completed
    // derivative call, so trace indices number the integration steps.
    int iii = 0;
    // Set by kplant_SetUpdateOutput; while it is zero, Kplant_UpdateOutput neither sends nor
    // traces.
    int updateOutput = 0;
    // SetPlantIO sets the input and output counts and InitStatesContinuous sets the state count.
    // They size each step's frame and fix the reply length that a reply must match before it is
    // copied out.
    int numInputs = 0;
    int numOutputs = 0;
    int numStates = 0;
    // reportf formats into this one shared array, so each formatted failure text replaces the
    // previous one.
    char msg[1000] = {};
    // A send and a receive buffer for each per-step command (EvalCosim, UpdateY, UpdateDX), so a
    // step does not allocate once the buffers have grown to the run's sizes. Only the framed paths
    // use them.
    KeptBuffer cosimSend, cosimRecv, ySend, yRecv, dxSend, dxRecv;
};
ClientState g;

// Commands go over the channel only in modes 1 and 2.
bool framed() { return g.communicationMode == 1 || g.communicationMode == 2; }

// ---- trace --------------------------------------------------------------

__attribute__((format(printf, 1, 2))) void trace(const char* format, ...) {
    if (!g.pf) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(g.pf, format, args);
    va_end(args);
    // A trace is read while the run goes on, or after it died.
    std::fflush(g.pf);
}

// A text line followed by a line end and one blank, as every text line is.
void traceLine(const char* text) { trace("%s\n ", text); }
// Closes the block that traceAction opened; each operation traces one action followed by its block
// end.
void traceBlockEnd() { trace("%s", T::kBlockEnd); }
void traceAction(const char* op) { trace(T::kAction, op); }

// One indexed line per value: the run's call number, then the value's.
void traceValues(const char* name, const double* values, int count) {
    // With count 0 nothing is written. For example, with iii 4 and two values, the lines carry
    // (name, 5, 1, v0) and (name, 5, 2, v1).
    if (!g.pf || !values) return;
    for (int i = 0; i < count; ++i) trace(T::kIndexedValue, name, g.iii + 1, i + 1, values[i]);
}

// Safe to call repeatedly; nulling pf turns later trace calls into no-ops.
void closeTrace() {
    if (g.pf) std::fclose(g.pf);
    g.pf = nullptr;
}

// ---- failures -----------------------------------------------------------

void report(const char* text) {
    // The platform error text is set whether or not a trace is open; the trace gets the text and a
    // block end so the failing operation's block is closed.
    platform::setErrorText(text);
    if (g.pf) {
        traceLine(text);
        traceBlockEnd();
    }
}

// Output longer than g.msg is cut to fit by vsnprintf, and the result is then reported like a
// fixed text.
__attribute__((format(printf, 1, 2))) void reportf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(g.msg, sizeof g.msg, format, args);
    va_end(args);
    report(g.msg);
}

// The status byte's verdict, with its text on failure.
int decodeStatus(const ReplyHead& h) {
    // Only kStatusOk yields 1. An internal error puts the reply's code into its text, and any
    // status that is not known gets the generic text.
    switch (h.status) {
    case kStatusOk: return 1;
    case kStatusInternal: reportf(T::kInternalError, h.code); return 0;
    case kStatusVersion: report(T::kVersionMismatch); return 0;
    case kStatusMemory: report(T::kMemory); return 0;
    default: report(T::kUnknown); return 0;
    }
}

// Statuses -2 and -3 end an operation at once, the rest of the reply unread.
bool earlyFailure(const ReplyHead& h) {
    // Internal and unknown statuses return false here, so their callers still check the size and
    // read the data that came with them.
    if (h.status != kStatusVersion && h.status != kStatusMemory) return false;
    decodeStatus(h);
    return true;
}

// A reply's n must be what the command and the run's counts give; a failing
// status may also come with no data at all (n = 1) or, for commands with a
// flag byte, with the flag alone (n = 2).
bool replySizeFits(std::int32_t code, const ReplyHead& h, std::int64_t expected, bool withFlag) {
    // For example, receiveFlagged with 3 values expects 26. An OK reply must have n of exactly 26,
    // while a failing one may have 26, 1 or, because it carries a flag, 2. Without a flag byte,
    // only n 1 or the exact count is accepted.
    bool fits = h.n == expected ||
                (h.status != kStatusOk && (h.n == 1 || (withFlag && h.n == 2 && expected >= 2)));
    // The expected size is turned into a string, so the text does not depend on the width of
    // int64_t.
    if (!fits) reportf(T::kReplySize, code, h.n, std::to_string(expected).c_str());
    return fits;
}

// Checked before any allocation or send, so an oversized frame costs nothing and leaves the
// channel untouched.
bool frameFits(std::int32_t code, std::int64_t size) {
    if (size <= kMaxFrame) return true;
    reportf(T::kFrameTooLarge, code, std::to_string(size).c_str());
    return false;
}

// Returns true when the caller must refuse the count. Zero passes, so a plant with no inputs,
// outputs or states is allowed.
bool refuseNegative(const char* what, int count, std::int32_t code) {
    if (count >= 0) return false;
    reportf(T::kNegativeCount, what, count, code);
    return true;
}

// ---- channel ------------------------------------------------------------

bool put(const unsigned char* frame, std::int64_t size) {
    // Kpc_Put reports success with 1. The size is narrowed to int, and the callers that build
    // variable frames bound it with frameFits first.
    return Kpc_Put(reinterpret_cast<char*>(const_cast<unsigned char*>(frame)),
                   static_cast<int>(size)) == 1;
}

// A zero count succeeds without touching the channel, which is what a reply of n 1 asks for, since
// h.n - 1 is then 0.
bool get(unsigned char* into, std::int64_t count) {
    if (count == 0) return true;
    if (Kpc_Get(reinterpret_cast<char*>(into), static_cast<int>(count)) == 1) return true;
    // A reply that did not come within KOVRA_CONTROLS_RTIME is the run's
    // failure text: the stream is out of step, nothing later can be read.
    if (const char* timedOut = Kpc_TimeoutText()) report(timedOut);
    return false;
}

// raw keeps the head's bytes so that callers can copy them in front of the data, which makes reply
// offsets such as 17 count from the start of the frame.
bool getHead(ReplyHead& h, unsigned char* raw) {
    if (!get(raw, kReplyHead)) return false;
    h = decodeReplyHead(raw);
    return true;
}

// A request header that declares no payload.
bool putHeaderOnly(std::int32_t code) {
    unsigned char frame[kRequestHeader];
    putRequestHeader(frame, code, 0);
    return put(frame, sizeof frame);
}

// Reads and drops `count` reply bytes that a failing status came with.
bool discard(std::int64_t count) {
    // A count of zero or less reads nothing and succeeds.
    if (count <= 0) return true;
    unsigned char* scratch = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(count)));
    if (!scratch) {
        report(T::kMemory);
        return false;
    }
    bool ok = get(scratch, count);
    std::free(scratch);
    return ok;
}

// The reply of a command that answers with its status alone.
int receiveStatusOnly(std::int32_t code) {
    // A status-only reply must have n exactly 1. Any longer reply is refused as the wrong size,
    // even with a failing status.
    unsigned char raw[kReplyHead];
    ReplyHead h;
    if (!getHead(h, raw)) return 0;
    if (earlyFailure(h)) return 0;
    if (!replySizeFits(code, h, 1, false)) return 0;
    return decodeStatus(h);
}

// Commands 1, 2, 10, 11, 12, 18: one text with its zero byte.
int sendText(std::int32_t code, const char* op, const char* text) {
    // The payload is the text with its terminating zero. For example, "abc" gives a payload of 4
    // and a frame of kRequestHeader + 4 bytes.
    std::size_t length = std::strlen(text);
    std::int64_t size = static_cast<std::int64_t>(kRequestHeader) + 1 +
                        static_cast<std::int64_t>(length);
    if (!frameFits(code, size)) return 0;
    // The text is traced before the frame is built or sent, so the trace shows what was attempted
    // even when memory or the channel fails.
    traceAction(op);
    traceLine(text);
    traceBlockEnd();
    unsigned char* frame = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(size)));
    if (!frame) {
        report(T::kMemory);
        return 0;
    }
    putRequestHeader(frame, code, static_cast<std::int32_t>(length + 1));
    std::memcpy(frame + kRequestHeader, text, length + 1);
    bool sent = put(frame, size);
    std::free(frame);
    if (!sent) return 0;
    return receiveStatusOnly(code);
}

// Fn is deduced from the direct argument, which is why the operations without a direct form pass a
// typed null pointer.
template <class Fn>
int textOperation(std::int32_t code, const char* op, const char* text, Fn direct,
                  bool hasDirectForm) {
    // A null text returns 0 with no trace, no report and no send.
    if (!text) return 0;
    if (framed()) return sendText(code, op, text);
    // In direct mode, operations that have no direct form return 0 without tracing.
    if (!hasDirectForm) return 0;
    traceAction(op);
    traceLine(text);
    traceBlockEnd();
    return direct ? direct(text) : 0;
}

// A command without payload and a status-only reply (13, 19).
int headerOnlyCommand(std::int32_t code) {
    if (!putHeaderOnly(code)) return 0;
    return receiveStatusOnly(code);
}

// Frees all six kept buffers; the next run regrows them from empty.
void releaseKeptBuffers() {
    g.cosimSend.release();
    g.cosimRecv.release();
    g.ySend.release();
    g.yRecv.release();
    g.dxSend.release();
    g.dxRecv.release();
}

// ---- commands 14 to 17 --------------------------------------------------

// The reply of 14 to 17: status, flag byte and `count` reals for `values`.
// Whatever the status, the flag and the values are stored; a non-zero flag
// makes the result 1.
int receiveFlagged(std::int32_t code, KeptBuffer& buffer, double* values, int count,
                   int* replyFlag, bool& replyRead) {
    // Stays false unless the whole reply was read, and the callers then skip their output trace.
    replyRead = false;
    unsigned char raw[kReplyHead];
    ReplyHead h;
    if (!getHead(h, raw)) return 0;
    if (earlyFailure(h)) return 0;
    // One byte of status, one flag byte, then 8 bytes for each real.
    std::int64_t expected = 2 + 8 * static_cast<std::int64_t>(count);
    if (!replySizeFits(code, h, expected, true)) return 0;
    // The head is copied to the front and h.n - 1 data bytes follow, so h.n + 16 covers both.
    if (!buffer.reserve(static_cast<std::int64_t>(h.n) + 16)) {
        report(T::kMemory);
        return 0;
    }
    std::memcpy(buffer.data, raw, kReplyHead);
    if (!get(buffer.data + kReplyHead, h.n - 1)) return 0;
    replyRead = true;
    int result = decodeStatus(h);
    // With n 1 neither the flag nor the values are touched. With n 2 only the flag is stored, and
    // the caller's array keeps its old contents.
    if (h.n >= 2) {
        // The flag is read as a signed byte, so 0xff arrives as -1, which still counts as
        // non-zero.
        int flag = static_cast<signed char>(buffer.data[17]);
        if (replyFlag) *replyFlag = flag;
        if (h.n == expected && values) getFloat64s(buffer.data, 18, values, static_cast<std::size_t>(count));
        if (flag != 0) result = 1;
    }
    return result;
}

int updateY(std::int32_t code, const char* op, double time, double* inputs, double* states,
            double* outputs, int* replyFlag, int e) {
    // Only the outputftyes form sends inputs; for outputftno nIn is 0, so the frame has no input
    // section.
    bool withInputs = code == kUpdateY_outputftyes;
    int nIn = withInputs ? g.numInputs : 0;
    int nS = g.numStates;
    // The direct path never touches the kept buffers, and it does not advance iii.
    if (!framed()) {
        traceAction(op);
        trace("%s", T::kSent);
        trace(T::kTimePlain, time);
        if (withInputs) traceValues(T::kU, inputs, nIn);
        traceValues(T::kStates, states, nS);
        trace("%s", T::kReceived);
        int result = 0;
        if (withInputs) {
            if (Imp_Kplant_UpdateY_outputftyes)
                result = Imp_Kplant_UpdateY_outputftyes(time, inputs, states, outputs, replyFlag, e);
        } else if (Imp_Kplant_UpdateY_outputftno) {
            result = Imp_Kplant_UpdateY_outputftno(time, states, outputs, replyFlag, e);
        }
        // A non-zero flag from the plant turns the result into 1 whatever the plant call returned,
        // the same rule receiveFlagged applies to framed replies.
        if (replyFlag && *replyFlag != 0) result = 1;
        traceValues(T::kY, outputs, g.numOutputs);
        traceBlockEnd();
        return result;
    }
    traceAction(op);
    trace("%s", T::kSent);
    // The frame holds the 16-byte header, time at 16, e at 24, then nIn inputs and nS states as
    // reals from 28.
    std::int64_t size = updateYSize(nIn, nS);
    if (!frameFits(code, size)) return 0;
    if (!g.ySend.reserve(size)) {
        report(T::kMemory);
        return 0;
    }
    unsigned char* f = g.ySend.data;
    // The declared payload is everything after the 16-byte header.
    putRequestHeader(f, code, static_cast<std::int32_t>(size - 16));
    putFloat64(f, 16, time);
    putInt32(f, 24, e);
    putFloat64s(f, 28, withInputs ? inputs : nullptr, static_cast<std::size_t>(nIn));
    putFloat64s(f, 28 + 8 * static_cast<std::size_t>(nIn), states, static_cast<std::size_t>(nS));
    if (!put(f, size)) return 0;
    // Sent values are traced only after put succeeded; a failed send has already been reported by
    // the channel, if at all.
    trace(T::kTimeIndexed, g.iii + 1, time);
    if (withInputs) traceValues(T::kU, inputs, nIn);
    traceValues(T::kX, states, nS);
    trace("%s", T::kReceived);
    bool replyRead;
    int result = receiveFlagged(code, g.yRecv, outputs, g.numOutputs, replyFlag, replyRead);
    // When the reply was not read whole, the outputs are neither traced nor given a block end
    // here.
    if (!replyRead) return result;
    traceValues(T::kY, outputs, g.numOutputs);
    traceBlockEnd();
    return result;
}

// Unlike updateY, both forms send the inputs, and a goes as one byte.
int updateDX(std::int32_t code, const char* op, double time, int a, double* inputs,
             double* states, double* derivatives, int* replyFlag, int n) {
    int nIn = g.numInputs;
    int nS = g.numStates;
    traceAction(op);
    trace("%s", T::kSent);
    if (!framed()) {
        trace(T::kTimeIndexed, g.iii + 1, time);
        traceValues(T::kU, inputs, nIn);
        traceValues(T::kX, states, nS);
        trace("%s", T::kReceived);
        // Both direct forms are called through the outputftno pointer type, so they are taken to
        // share one signature.
        Imp_Kplant_UpdateDX_outputftno_Fn direct = code == kUpdateDX_outputftyes
                                                       ? Imp_Kplant_UpdateDX_outputftyes
                                                       : Imp_Kplant_UpdateDX_outputftno;
        int result = direct ? direct(time, a, inputs, states, derivatives, replyFlag, n) : 0;
        if (replyFlag && *replyFlag != 0) result = 1;
        traceValues(T::kXD, derivatives, nS);
        traceBlockEnd();
        // Counts a completed derivative evaluation; the framed path below does the same only after
        // a whole reply was read.
        ++g.iii;
        return result;
    }
    // The frame holds the header, time at 16, n at 24, one byte of a at 28, then inputs and states
    // as reals from 29.
    std::int64_t size = updateDXSize(nIn, nS);
    if (!frameFits(code, size)) return 0;
    if (!g.dxSend.reserve(size)) {
        report(T::kMemory);
        return 0;
    }
    unsigned char* f = g.dxSend.data;
    putRequestHeader(f, code, static_cast<std::int32_t>(size - 16));
    putFloat64(f, 16, time);
    putInt32(f, 24, n);
    // Only the low 8 bits of a are sent; for example, 257 arrives as 1.
    f[28] = static_cast<unsigned char>(a & 0xff);
    putFloat64s(f, 29, inputs, static_cast<std::size_t>(nIn));
    putFloat64s(f, 29 + 8 * static_cast<std::size_t>(nIn), states, static_cast<std::size_t>(nS));
    if (!put(f, size)) return 0;
    trace(T::kTimeIndexed, g.iii + 1, time);
    traceValues(T::kU, inputs, nIn);
    traceValues(T::kX, states, nS);
    trace("%s", T::kReceived);
    bool replyRead;
    int result = receiveFlagged(code, g.dxRecv, derivatives, nS, replyFlag, replyRead);
    if (!replyRead) return result;
    traceValues(T::kXD, derivatives, nS);
    traceBlockEnd();
    ++g.iii;
    return result;
}

// ---- reply data of commands 6 and 7 -------------------------------------

// Reads the data of a reply into a buffer of this call (header copied in
// front); absent on failure, reported where it is this unit's.
unsigned char* receiveData(const unsigned char* raw, const ReplyHead& h) {
    // The caller frees the returned block. Because the head comes first, offsets such as 17 and 21
    // are measured from the start of the frame.
    unsigned char* reply = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(h.n) + 16));
    if (!reply) {
        report(T::kMemory);
        return nullptr;
    }
    std::memcpy(reply, raw, kReplyHead);
    // The block is freed here on a failed read, so callers free only what they get back.
    if (!get(reply + kReplyHead, h.n - 1)) {
        std::free(reply);
        return nullptr;
    }
    return reply;
}

}  // namespace

// ---- start of a run -------------------------------------------------------

void kplant_OpenRun(int communicationMode) {
    // A new run restarts the step count and closes any trace left from the run before.
    g.iii = 0;
    closeTrace();
    // Tracing depends only on whether DEBUG_CONTROLS is set, not on its value. Opening with "w"
    // empties the earlier trace file.
    if (std::getenv("DEBUG_CONTROLS")) {
        g.pf = std::fopen(T::kTraceFile, "w");
        if (g.pf) traceLine(T::kBanner);
    }
    g.communicationMode = communicationMode;
}

void kplant_SetUpdateOutput(int on) { g.updateOutput = on; }

int kplant_BindPlantLibrary() {
    // A symbol's address passes through the generic function type.
    using Untyped = void (*)(void);
    // When the library is absent or not loaded, every direct pointer is set to null and the
    // function returns 0.
    bool loaded = ext_lib && ozrDynamicLibraryIsLoaded(ext_lib);
// Each pointer is looked up under the name "Exp_Kplant_" followed by the operation's name.
#define KPLANT_BIND(Op)                                                                        \
    Imp_Kplant_##Op = loaded ? reinterpret_cast<Imp_Kplant_##Op##_Fn>(reinterpret_cast<Untyped>( \
                                   ozrDynamicLibraryGetProcAddr(ext_lib, "Exp_Kplant_" #Op)))   \
                             : nullptr;
    KPLANT_DIRECT_FORMS(KPLANT_BIND)
#undef KPLANT_BIND
    return loaded ? 1 : 0;
}

// Writes trace lines only; nothing is sent. A null start command is traced as an empty line.
void kplant_TraceInitLines(const char* startCommand, int viewMode) {
    traceLine(T::kStarting);
    traceLine(startCommand ? startCommand : "");
    traceBlockEnd();
    traceAction("Init");
    trace("%s", T::kSent);
    traceLine(T::kViewModeLegend);
    trace(T::kViewMode, viewMode);
    traceBlockEnd();
}

int kplant_SendInit(int viewMode) {
    if (!framed()) {
        // With no bound Init the call returns 0 and sets no error text; only a zero from the plant
        // sets one.
        if (!Imp_Kplant_Init) return 0;
        int result = Imp_Kplant_Init(viewMode);
        if (result == 0) platform::setErrorText(T::kDirectInitFailed);
        return result;
    }
    // The payload is one byte, the low 8 bits of viewMode.
    unsigned char frame[kRequestHeader + 1];
    putRequestHeader(frame, kInit, 1);
    frame[16] = static_cast<unsigned char>(viewMode & 0xff);
    if (!put(frame, sizeof frame)) return 0;
    return receiveStatusOnly(kInit);
}

void kplant_ReportFailure(const char* text) { report(text); }

// The channel is ended, the kept buffers freed and the trace closed. The direct pointers keep
// their values in framed mode, since the channel path never calls them.
void kplant_CloseRun() {
    // The counts end with the run: the next one gets its own from SetPlantIO
    // and InitStatesContinuous.
    g.numInputs = g.numOutputs = g.numStates = 0;
    if (framed()) {
        Kpc_Term();
        releaseKeptBuffers();
        closeTrace();
        return;
    }
    closeTrace();
// In direct mode the pointers are cleared, so a later direct call without a fresh bind returns 0
// rather than reaching the old library.
#define KPLANT_CLEAR(Op) Imp_Kplant_##Op = nullptr;
    KPLANT_DIRECT_FORMS(KPLANT_CLEAR)
#undef KPLANT_CLEAR
    platform::removeLinkerConfig();
}

void kplant_RefreshLinkerCache() { platform::refreshLinkerCache(); }
bool kplant_TraceOpen() { return g.pf != nullptr; }
void kplant_TraceText(const char* text) { trace("%s", text); }

// ---- the operations ---------------------------------------------------------

extern "C" {

// Framed only: in direct mode this returns 0, because no direct form exists.
int Kplant_ReadCmd(const char* name) {
    return textOperation(kReadCmd, "ReadCmd", name, Imp_Kplant_ReadKvd_Fn(nullptr), false);
}

int Kplant_ReadKvd(const char* name) {
    return textOperation(kReadKvd, "ReadKvd", name, Imp_Kplant_ReadKvd, true);
}

// Framed only, like ReadCmd.
int Kplant_ExecViewCmd(const char* command) {
    return textOperation(kExecViewCmd, "ExecViewCmd", command, Imp_Kplant_ExecSolverCmd_Fn(nullptr),
                         false);
}

int Kplant_ExecSolverCmd(const char* command) {
    return textOperation(kExecSolverCmd, "ExecSolverCmd", command, Imp_Kplant_ExecSolverCmd, true);
}

int Kplant_SetOutName(const char* name) {
    return textOperation(kSetOutName, "SetOutName", name, Imp_Kplant_SetOutName, true);
}

int Kplant_SetSimWBPath(const char* path) {
    return textOperation(kSetSimWBPath, "SetSimWBPath", path, Imp_Kplant_SetSimWBPath, true);
}

int Kplant_SetPlantIO(int nIn, char** inputNames, int* inputIds, int nOut, char** outputNames,
                      int* outputIds, int plantInputId, int plantOutputId) {
    if (refuseNegative("input", nIn, kSetPlantIO) || refuseNegative("output", nOut, kSetPlantIO))
        return 0;
    // The counts are stored before any send, so they stay set for the later steps even if this
    // call then fails.
    g.numInputs = nIn;
    g.numOutputs = nOut;
    traceAction("SetPlantIO");
    traceBlockEnd();
    if (!framed())
        return Imp_Kplant_SetPlantIO ? Imp_Kplant_SetPlantIO(nIn, inputNames, inputIds, nOut,
                                                             outputNames, outputIds, plantInputId,
                                                             plantOutputId)
                                     : 0;
    // Each side is sent either as names or as ids, and a null names array selects ids.
    struct Side {
        const char* what;
        int count;
        char** names;
        int* ids;
    } sides[2] = {{"input", nIn, inputNames, inputIds}, {"output", nOut, outputNames, outputIds}};
    // A side given by names needs every name to be non-null. A side given by ids needs the id
    // array whenever its count is above zero.
    for (const Side& s : sides) {
        if (s.names) {
            for (int i = 0; i < s.count; ++i)
                if (!s.names[i]) {
                    reportf(T::kMissingName, kSetPlantIO, s.what, i + 1);
                    return 0;
                }
        } else if (s.count > 0 && !s.ids) {
            reportf(T::kMissingIds, kSetPlantIO, s.what);
            return 0;
        }
    }
    // The size includes each name's length with its zero byte, or 4 bytes for each id.
    std::int64_t size = setPlantIOSize(nIn, inputNames, nOut, outputNames);
    if (!frameFits(kSetPlantIO, size)) return 0;
    unsigned char* f = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(size)));
    if (!f) {
        report(T::kMemory);
        return 0;
    }
    putRequestHeader(f, kSetPlantIO, static_cast<std::int32_t>(size - 16));
    putInt32(f, 16, nIn);
    putInt32(f, 20, nOut);
    // These two flags tell the plant which form each side takes, names when the flag is 1 and ids
    // when it is 0.
    putInt32(f, 24, inputNames ? 1 : 0);
    putInt32(f, 28, outputNames ? 1 : 0);
    putInt32(f, 32, plantInputId);
    putInt32(f, 36, plantOutputId);
    // The names or ids begin after the six int32 fields. For example, inputs "a" and "bc" take 2 +
    // 3 bytes, and three output ids take 12.
    std::size_t at = 40;
    for (const Side& s : sides) {
        for (int i = 0; i < s.count; ++i) {
            if (s.names) {
                std::size_t length = std::strlen(s.names[i]) + 1;
                std::memcpy(f + at, s.names[i], length);
                at += length;
            } else {
                putInt32(f, at, s.ids[i]);
                at += 4;
            }
        }
    }
    bool sent = put(f, size);
    std::free(f);
    if (!sent) return 0;
    return receiveStatusOnly(kSetPlantIO);
}

// The input count comes from the last SetPlantIO, so SetPlantIO must run first for the inputs to
// be sent whole.
int Kplant_InitSim(double* inputs, int interpOrder, int extrapOrder, int leadCosim) {
    int nIn = g.numInputs;
    auto traceValuesSent = [&] {
        traceLine(T::kInterpLegend);
        trace(T::kInterp, interpOrder);
        trace(T::kExtrap, extrapOrder);
        traceLine(T::kLeadLegend);
        trace(T::kLead, leadCosim);
        traceValues(T::kPlantInput, inputs, nIn);
        traceBlockEnd();
    };
    traceAction("InitSim");
    trace("%s", T::kSent);
    if (!framed()) {
        traceValuesSent();
        return Imp_Kplant_InitSim ? Imp_Kplant_InitSim(inputs, interpOrder, extrapOrder, leadCosim)
                                  : 0;
    }
    // A null inputs array gives a frame without the input reals, and the plant learns this from
    // the frame's size alone.
    std::int64_t size = initSimSize(nIn, inputs != nullptr);
    if (!frameFits(kInitSim, size)) return 0;
    unsigned char* f = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(size)));
    if (!f) {
        report(T::kMemory);
        return 0;
    }
    putRequestHeader(f, kInitSim, static_cast<std::int32_t>(size - 16));
    putInt32(f, 16, interpOrder);
    putInt32(f, 20, extrapOrder);
    putInt32(f, 24, leadCosim);
    if (inputs) putFloat64s(f, 28, inputs, static_cast<std::size_t>(nIn));
    bool sent = put(f, size);
    std::free(f);
    if (!sent) return 0;
    // The sent values are traced only after the send succeeded.
    traceValuesSent();
    return receiveStatusOnly(kInitSim);
}

int Kplant_InitStatesContinuous(int* numStates) {
    traceAction("InitStatesContinuous");
    if (!framed()) {
        trace("%s", T::kReceived);
        int result = Imp_Kplant_InitStatesContinuous ? Imp_Kplant_InitStatesContinuous(numStates)
                                                     : 0;
        // A negative count from the plant is refused and leaves g.numStates at its previous value,
        // which is traced as it stands.
        if (numStates) {
            if (refuseNegative("state", *numStates, kInitStatesContinuous))
                result = 0;
            else
                g.numStates = *numStates;
        }
        trace(T::kNumStates, g.numStates);
        traceBlockEnd();
        return result;
    }
    if (!putHeaderOnly(kInitStatesContinuous)) return 0;
    trace("%s", T::kReceived);
    unsigned char raw[kReplyHead];
    ReplyHead h;
    if (!getHead(h, raw)) return 0;
    int result = 0;
    if (earlyFailure(h)) {
        result = 0;
    } else if (replySizeFits(kInitStatesContinuous, h, 5, false)) {
        unsigned char count[4];
        // Here result is 1 only for an OK status, and then n is 5, so the count bytes were always
        // read before they are used.
        if (h.n == 5 && !get(count, 4)) return 0;
        result = decodeStatus(h);
        if (result == 1) {
            int states = getInt32(count, 0);
            if (refuseNegative("state", states, kInitStatesContinuous)) {
                result = 0;
            } else {
                // The state count is kept for the run; the step frames and the derivative replies
                // are sized by it from here on.
                if (numStates) *numStates = states;
                g.numStates = states;
            }
        }
    } else {
        return 0;
    }
    trace(T::kNumStates, g.numStates);
    traceBlockEnd();
    return result;
}

int Kplant_ICsContinuous(double time, double* states, int* numStates, int repar) {
    traceAction("ICsContinuous");
    trace("%s", T::kSent);
    int nS = g.numStates;
    if (!framed()) {
        trace(T::kTimePlain, time);
        trace("%s", T::kReceivedDirect);
        int result = Imp_Kplant_ICsContinuous
                         ? Imp_Kplant_ICsContinuous(time, states, numStates, repar)
                         : 0;
        traceValues(T::kStates, states, nS);
        trace(T::kNumStates, numStates ? *numStates : 0);
        traceBlockEnd();
        return result;
    }
    // A fixed 28-byte frame: the 16-byte header, time at 16 and repar at 24, which gives a payload
    // of 12.
    unsigned char f[28];
    putRequestHeader(f, kICsContinuous, 12);
    putFloat64(f, 16, time);
    putInt32(f, 24, repar);
    if (!put(f, sizeof f)) return 0;
    trace(T::kTimePlain, time);
    trace(T::kRepar, repar);
    trace("%s", T::kReceived);
    unsigned char raw[kReplyHead];
    ReplyHead h;
    if (!getHead(h, raw)) return 0;
    if (earlyFailure(h)) return 0;
    // An OK reply is a status byte, an int32 count at 17 and the states as reals from 21.
    if (!replySizeFits(kICsContinuous, h, 5 + 8 * static_cast<std::int64_t>(nS), false)) return 0;
    unsigned char* reply = receiveData(raw, h);
    if (!reply) return 0;
    int result = decodeStatus(h);
    if (result == 1) {
        int count = getInt32(reply, 17);
        // A count that differs from the one InitStatesContinuous gave is refused, and the caller's
        // arrays are left untouched.
        if (count != nS) {
            reportf(T::kReplyStates, kICsContinuous, count, nS);
            result = 0;
        } else {
            if (numStates) *numStates = count;
            if (states) getFloat64s(reply, 21, states, static_cast<std::size_t>(nS));
        }
    }
    std::free(reply);
    traceValues(T::kStates, states, nS);
    // After a framed failure, the traced count is whatever the caller's variable held before the
    // call.
    trace(T::kNumStates, numStates ? *numStates : 0);
    traceBlockEnd();
    return result;
}

int Kplant_ICsCoSim(double* outputs) {
    traceAction("ICsCoSim");
    int nOut = g.numOutputs;
    if (!framed()) {
        trace("%s", T::kReceived);
        int result = Imp_Kplant_ICsCoSim ? Imp_Kplant_ICsCoSim(outputs) : 0;
        traceValues(T::kPlantOutput, outputs, nOut);
        traceBlockEnd();
        return result;
    }
    if (!putHeaderOnly(kICsCoSim)) return 0;
    trace("%s", T::kReceived);
    unsigned char raw[kReplyHead];
    ReplyHead h;
    if (!getHead(h, raw)) return 0;
    if (earlyFailure(h)) return 0;
    // The reply is a status byte followed by nOut reals from offset 17.
    if (!replySizeFits(kICsCoSim, h, 1 + 8 * static_cast<std::int64_t>(nOut), false)) return 0;
    unsigned char* reply = receiveData(raw, h);
    if (!reply) return 0;
    int result = decodeStatus(h);
    if (result == 1 && outputs) getFloat64s(reply, 17, outputs, static_cast<std::size_t>(nOut));
    std::free(reply);
    traceValues(T::kPlantOutput, outputs, nOut);
    traceBlockEnd();
    return result;
}

// Command 8 with a trace, or over the channel: apart from the plain direct
// call, so that call does not pay for this one's frame.
static __attribute__((noinline)) int EvalCosimTracedOrFramed(double time, int cosimFlag, double* inputs,
                                                             double* outputs) {
    // nIn and nOut come from SetPlantIO and size both the frame and the expected reply.
    int nIn = g.numInputs;
    int nOut = g.numOutputs;
    if (!framed()) {
        traceAction("EvalCosim");
        trace("%s", T::kSent);
        trace(T::kTimePlain, time);
        traceValues(T::kPlantInput, inputs, nIn);
        trace("%s", T::kReceived);
        int result = Imp_Kplant_EvalCosim ? Imp_Kplant_EvalCosim(time, cosimFlag, inputs, outputs)
                                          : 0;
        traceValues(T::kPlantOutput, outputs, nOut);
        traceBlockEnd();
        return result;
    }
    traceAction("EvalCosim");
    trace("%s", T::kSent);
    // The frame holds time at 16, one flag byte at 24 and the inputs as reals from 25.
    std::int64_t size = evalCosimSize(nIn);
    if (!frameFits(kEvalCosim, size)) return 0;
    if (!g.cosimSend.reserve(size)) {
        report(T::kMemory);
        return 0;
    }
    unsigned char* f = g.cosimSend.data;
    putRequestHeader(f, kEvalCosim, static_cast<std::int32_t>(size - 16));
    putFloat64(f, 16, time);
    f[24] = static_cast<unsigned char>(cosimFlag & 0xff);
    putFloat64s(f, 25, inputs, static_cast<std::size_t>(nIn));
    if (!put(f, size)) return 0;
    trace(T::kTimeIndexed, g.iii + 1, time);
    traceValues(T::kPlantInput, inputs, nIn);
    trace("%s", T::kReceived);
    unsigned char raw[kReplyHead];
    ReplyHead h;
    if (!getHead(h, raw)) return 0;
    if (earlyFailure(h)) return 0;
    if (!replySizeFits(kEvalCosim, h, 1 + 8 * static_cast<std::int64_t>(nOut), false)) return 0;
    // Only a good reply read whole reaches the caller's outputs: one cut
    // short leaves them as they were.
    if (h.status == kStatusOk && outputs) {
        // Only the data is read into this buffer, not the head, so the reals start at offset 0.
        // With no outputs, h.n - 1 is 0 and both the reserve and the read succeed without work.
        if (!g.cosimRecv.reserve(h.n - 1)) {
            report(T::kMemory);
            return 0;
        }
        if (!get(g.cosimRecv.data, h.n - 1)) return 0;
        getFloat64s(g.cosimRecv.data, 0, outputs, static_cast<std::size_t>(nOut));
    } else if (!discard(h.n - 1)) {
        return 0;
    }
    int result = decodeStatus(h);
    traceValues(T::kPlantOutput, outputs, nOut);
    traceBlockEnd();
    return result;
}

int Kplant_EvalCosim(double time, int cosimFlag, double* inputs, double* outputs) {
    // Every direct step comes here: without a trace it is the plant call alone.
    if (!framed() && !g.pf)
        return Imp_Kplant_EvalCosim ? Imp_Kplant_EvalCosim(time, cosimFlag, inputs, outputs) : 0;
    // A direct run with a trace, and every framed run, go through the traced or framed path.
    return EvalCosimTracedOrFramed(time, cosimFlag, inputs, outputs);
}

int Kplant_Term(void) {
    traceAction("Term");
    int result = 0;
    // When the send fails, no reply is awaited and the result stays 0.
    if (framed()) {
        if (putHeaderOnly(kTerm)) result = receiveStatusOnly(kTerm);
    } else {
        result = Imp_Kplant_Term ? Imp_Kplant_Term() : 0;
    }
    // The run is closed whatever the plant answered, so the channel, the buffers and the trace end
    // even on failure.
    kplant_CloseRun();
    return result;
}

int Kplant_UpdateOutput(void) {
    // While updateOutput is off this reports success and does nothing else.
    if (!g.updateOutput) return 1;
    traceAction("UpdateOutput");
    traceBlockEnd();
    if (!framed()) {
        // In direct mode the plant's return is ignored and the result is always 1.
        if (Imp_Kplant_UpdateOutput) Imp_Kplant_UpdateOutput();
        return 1;
    }
    return headerOnlyCommand(kUpdateOutput);
}

int Kplant_InitialWarmupAnalysis(void) {
    traceAction("InitialWarmupAnalysis");
    traceBlockEnd();
    // Unlike UpdateOutput, the direct result is passed back to the caller.
    if (!framed()) return Imp_Kplant_InitialWarmupAnalysis ? Imp_Kplant_InitialWarmupAnalysis() : 0;
    return headerOnlyCommand(kInitialWarmupAnalysis);
}

int Kplant_UpdateY_outputftno(double time, double* states, double* outputs, int* replyFlag,
                              int e) {
    // The inputs pointer is null here, and updateY sends no inputs for this form.
    return updateY(kUpdateY_outputftno, "UpdateY_outputftno", time, nullptr, states, outputs,
                   replyFlag, e);
}

int Kplant_UpdateY_outputftyes(double time, double* inputs, double* states, double* outputs,
                               int* replyFlag, int e) {
    // Inputs are sent, sized by the input count from SetPlantIO.
    return updateY(kUpdateY_outputftyes, "UpdateY_outputftyes", time, inputs, states, outputs,
                   replyFlag, e);
}

int Kplant_UpdateDX_outputftno(double time, int a, double* inputs, double* states,
                               double* derivatives, int* replyFlag, int n) {
    // Shares updateDX with the outputftyes form; only the command code and the direct pointer
    // differ.
    return updateDX(kUpdateDX_outputftno, "UpdateDX_outputftno", time, a, inputs, states,
                    derivatives, replyFlag, n);
}

int Kplant_UpdateDX_outputftyes(double time, int a, double* inputs, double* states,
                                double* derivatives, int* replyFlag, int n) {
    // Advances the step count once the derivatives have come back, as the outputftno form does.
    return updateDX(kUpdateDX_outputftyes, "UpdateDX_outputftyes", time, a, inputs, states,
                    derivatives, replyFlag, n);
}

// In framed mode the channel answers. In direct mode, being open means the plant library is
// loaded, and no library gives 0.
int Kplant_IsPipeOpen(void) {
    if (framed()) return Kpc_IsPipeOpen();
    return ext_lib ? ozrDynamicLibraryIsLoaded(ext_lib) : 0;
}

}  // extern "C"
