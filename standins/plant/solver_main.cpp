// Stand-in Kovra solver process (kovra_solver_standin). Started by the
// launcher as "-c controls <mode> [EXE] -p TAG [exit]"; serves the plant
// protocol over the FIFO pair of its tag, or over TCP when
// QEL_REMOTE_KOVRA_SOLVER is set; computes the stand-in model; journals every
// frame; ends on command 9, end of input or its idle time-out
// (KOVRA_STANDIN_IDLE_TIMEOUT seconds, default 120), removing its FIFOs.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "standin_faults.h"
#include "standin_journal.h"
#include "standin_model.h"
#include "standin_link.h"
#include "standin_wire.h"

using namespace standin;

namespace {

// A header whose payload length lies above 64 MiB is answered as a frame error before any buffer
// is allocated, so a garbled length cannot make the process reserve huge memory.
constexpr std::int32_t kMaxPayload = 64 * 1024 * 1024;

// Indexed by command code for journal lines; its 20 entries cover exactly the codes 0 to 19 that
// main lets through, so kNames[code] stays in bounds.
const char* const kNames[] = {"Init",
                              "ReadCmd",
                              "ReadKvd",
                              "SetPlantIO",
                              "InitSim",
                              "InitStatesContinuous",
                              "ICsContinuous",
                              "ICsCoSim",
                              "EvalCosim",
                              "Term",
                              "ExecViewCmd",
                              "ExecSolverCmd",
                              "SetOutName",
                              "UpdateOutput",
                              "UpdateY_outputftno",
                              "UpdateY_outputftyes",
                              "UpdateDX_outputftno",
                              "UpdateDX_outputftyes",
                              "SetSimWBPath",
                              "InitialWarmupAnalysis"};

// main sets this before anything else runs; finish, the watchdog and Solver all journal through
// it.
Journal* journal = nullptr;

// std::_Exit skips destructors and atexit handlers, which lets the watchdog thread end the process
// while main is blocked in a read.
[[noreturn]] void finish(const char* why, int status) {
    journal->line(std::string("END ") + why);
    removePipeNames();
    std::_Exit(status);
}

// A missing, zero, negative or non-numeric value (atoi gives 0) falls back to 120 seconds.
unsigned idleSeconds() {
    const char* v = std::getenv("KOVRA_STANDIN_IDLE_TIMEOUT");
    int s = v ? std::atoi(v) : 120;
    return s > 0 ? static_cast<unsigned>(s) : 120;
}

using Clock = std::chrono::steady_clock;
// Milliseconds on the steady clock of the last frame read or written; atomic because main writes
// it while the watchdog thread reads it.
std::atomic<long long> lastActivity{0};

long long now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
        .count();
}
void active() { lastActivity = now(); }

// The solver ends itself when nothing happens for its idle time: nobody
// ever waits for it or signals it.
void startWatchdog(unsigned idle) {
    // Without this first stamp the watchdog would compare against 0 and end the process on its
    // first check.
    active();
    std::thread([idle] {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // Checked every 100 ms, so with idle 120 the end comes between 120.0 and 120.1 seconds
            // after the last activity.
            if (now() - lastActivity > 1000LL * idle) finish("idle", 2);
        }
    }).detach();
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// "<unset>" in the start line tells an absent variable apart from an empty one.
const char* env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "<unset>";
}

bool fileExists(const std::string& name) {
    std::error_code ec;
    return std::filesystem::is_regular_file(name, ec);
}

// A text payload: n bytes ending in its only zero byte.
bool textPayload(const Bytes& p, std::string& text) {
    // Example: bytes 'a','b',0 give "ab"; 'a',0,'b',0 and an empty payload are refused.
    if (p.empty() || p.back() != 0) return false;
    text.assign(reinterpret_cast<const char*>(p.data()), p.size() - 1);
    return text.find('\0') == std::string::npos;
}

// Reads count doubles of 8 bytes each from offset at; the caller's size check guarantees that the
// frame holds them all.
std::vector<double> reals(const Bytes& p, std::size_t at, int count) {
    std::vector<double> v(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) v[static_cast<std::size_t>(i)] = readF64(&p[at + 8 * static_cast<std::size_t>(i)]);
    return v;
}

std::string listOf(const std::vector<double>& v) { return list(v.data(), static_cast<int>(v.size())); }

// Status 1 is the success answer; data is the payload that follows it in the reply frame.
struct Reply {
    int status = 1;
    Bytes data;
};

class Solver {
public:
    // Runs one command; a frame that does not fit the run gets status 0.
    Reply run(std::int32_t code, const Bytes& p) {
        Reply r;
        std::string expected;
        // The failing reply still carries the zero-filled data that failureData gives this code.
        if (!check(code, p, expected)) {
            journal->linef("FRAME-ERROR code=%d n=%d expected=%s", code, static_cast<int>(p.size()),
                           expected.c_str());
            r.status = 0;
            failureData(code, r);
            return r;
        }
        std::string text;
        switch (code) {
        case 0: journal->linef("CMD Init viewMode=%d", p[0]); break;
        case 1:
            textPayload(p, text);
            journal->line("CMD ReadCmd text=\"" + text + "\"");
            // The text is a name without extension; the command fails unless "<text>.cmd" is a
            // regular file relative to the working folder.
            if (!fileExists(text + ".cmd")) r.status = 0;
            break;
        case 2:
            textPayload(p, text);
            journal->line("CMD ReadKvd text=\"" + text + "\"");
            // Either extension is accepted, ".kvd" or ".kvde".
            if (!fileExists(text + ".kvd") && !fileExists(text + ".kvde")) r.status = 0;
            break;
        case 3: setPlantIO(p); break;
        case 4: {
            // The first 12 bytes are three int32 settings; only the longer form carries nIn input
            // reals, and u0 is weighted from them or from none.
            std::vector<double> u = p.size() > 12 ? reals(p, 12, model.nIn) : std::vector<double>{};
            model.u0 = Model::weighted(u.data(), static_cast<int>(u.size()));
            journal->linef("CMD InitSim interp=%d extrap=%d lead=%d u=%s", readI32(&p[0]),
                           readI32(&p[4]), readI32(&p[8]),
                           p.size() > 12 ? listOf(u).c_str() : "-");
            break;
        }
        case 5:
            // The new count is kept in model, so every later size check of codes 6 and 14 to 17
            // uses it.
            model.nS = Model::configuredStates();
            appendI32(r.data, model.nS);
            journal->linef("CMD InitStatesContinuous nS=%d", model.nS);
            break;
        case 6: {
            double t = readF64(&p[0]);
            std::vector<double> x(static_cast<std::size_t>(model.nS));
            model.initialStates(t, x.data());
            appendI32(r.data, model.nS);
            // The reply is the state count followed by that many initial states, while code 7
            // below sends its outputs without a count.
            for (double v : x) appendF64(r.data, v);
            journal->line("CMD ICsContinuous t=" + num(t) + " repar=" + std::to_string(readI32(&p[8])));
            break;
        }
        case 7: {
            std::vector<double> y(static_cast<std::size_t>(model.nOut));
            model.initialOutputs(y.data());
            for (double v : y) appendF64(r.data, v);
            journal->line("CMD ICsCoSim");
            break;
        }
        case 8: {
            double t = readF64(&p[0]);
            // Layout: time at 0, one flag byte at 8, inputs from 9; with nIn 2 the frame is 25
            // bytes.
            std::vector<double> u = reals(p, 9, model.nIn);
            std::vector<double> y(static_cast<std::size_t>(model.nOut));
            model.cosimOutputs(t, u.data(), y.data());
            for (double v : y) appendF64(r.data, v);
            journal->line("CMD EvalCosim t=" + num(t) + " flag=" + std::to_string(p[8]) +
                          " u=" + listOf(u));
            break;
        }
        case 14:
        case 15: {
            double t = readF64(&p[0]);
            int nIn = code == 15 ? model.nIn : 0;
            // Code 14 carries no inputs, so states begin at 12; for 15 with nIn 2 and nS 3 the
            // inputs fill 12 to 27 and the states 28 to 51.
            std::vector<double> u = reals(p, 12, nIn);
            std::vector<double> x = reals(p, 12 + 8 * static_cast<std::size_t>(nIn), model.nS);
            std::vector<double> y(static_cast<std::size_t>(model.nOut));
            model.outputs(t, code == 15 ? u.data() : nullptr, x.data(), y.data());
            // The reply leads with a zero flag byte, which a Flag action in main may overwrite,
            // then the nOut outputs.
            appendI8(r.data, 0);
            for (double v : y) appendF64(r.data, v);
            journal->line(std::string("CMD ") + kNames[code] + " t=" + num(t) + " e=" +
                          std::to_string(readI32(&p[8])) + (code == 15 ? " u=" + listOf(u) : "") +
                          " x=" + listOf(x));
            break;
        }
        case 16:
        case 17: {
            double t = readF64(&p[0]);
            // Unlike 14, both 16 and 17 carry inputs; the byte at offset 12 goes to derivatives
            // and the inputs start right after it.
            int a = p[12];
            std::vector<double> u = reals(p, 13, model.nIn);
            std::vector<double> x = reals(p, 13 + 8 * static_cast<std::size_t>(model.nIn), model.nS);
            std::vector<double> xd(static_cast<std::size_t>(model.nS));
            model.derivatives(a, u.data(), x.data(), xd.data());
            appendI8(r.data, 0);
            for (double v : xd) appendF64(r.data, v);
            journal->line(std::string("CMD ") + kNames[code] + " t=" + num(t) + " a=" +
                          std::to_string(a) + " n=" + std::to_string(readI32(&p[8])) +
                          " u=" + listOf(u) + " x=" + listOf(x));
            break;
        }
        case 10:
        case 11:
        case 12:
        case 18:
            textPayload(p, text);
            journal->line(std::string("CMD ") + kNames[code] + " text=\"" + text + "\"");
            break;
        // Reached by 9, 13 and 19, whose payloads check requires to be empty.
        default: journal->line(std::string("CMD ") + kNames[code]); break;
        }
        return r;
    }

    // What a reply with a failing status carries: a state count for 5, the
    // full data for 8 and 14 to 17 (with their flag), nothing otherwise.
    void failureData(std::int32_t code, Reply& r) const {
        // Any data already computed is dropped, so after main overrides the status the reply holds
        // these zeros; statuses -2 and -3 carry no data at all.
        r.data.clear();
        if (r.status == -2 || r.status == -3) return;
        if (code == 5) appendI32(r.data, model.nS);
        if (code == 8)
            for (int j = 0; j < model.nOut; ++j) appendF64(r.data, 0);
        if (code >= 14 && code <= 17) {
            appendI8(r.data, 0);
            // Output commands 14 and 15 pad with nOut zeros, derivative commands 16 and 17 with
            // nS.
            int count = code <= 15 ? model.nOut : model.nS;
            for (int j = 0; j < count; ++j) appendF64(r.data, 0);
        }
    }

private:
    bool check(std::int32_t code, const Bytes& p, std::string& expected) const {
        // Widened to 64 bits so that 8 times a count taken from a 32-bit field cannot overflow;
        // the counts are never negative, since setPlantIO runs only on a frame plantIOFits
        // accepted.
        std::int64_t nIn = model.nIn, nS = model.nS;
        std::int64_t want = -1;
        std::string text;
        switch (code) {
        case 0: want = 1; break;
        case 1:
        case 2:
        case 10:
        case 11:
        case 12:
        case 18:
            expected = "text";
            return textPayload(p, text);
        case 3: expected = "plant-io"; return plantIOFits(p);
        case 4:
            // The bare 12-byte form and the form with inputs are both accepted.
            expected = "12|" + std::to_string(12 + 8 * nIn);
            return p.size() == 12 || static_cast<std::int64_t>(p.size()) == 12 + 8 * nIn;
        case 6: want = 12; break;
        case 8: want = 9 + 8 * nIn; break;
        case 14: want = 12 + 8 * nS; break;
        case 15: want = 12 + 8 * nIn + 8 * nS; break;
        case 16:
        case 17: want = 13 + 8 * nIn + 8 * nS; break;
        // Codes 5, 7, 9, 13 and 19 come here and must have an empty payload.
        default: want = 0; break;
        }
        expected = std::to_string(want);
        return static_cast<std::int64_t>(p.size()) == want;
    }

    // Walks the inputs and outputs of command 3; they must end with the frame.
    static bool plantIOFits(const Bytes& p, Model* into = nullptr) {
        // Layout: input and output counts, their by-name flags, two int32 values at 16 and 20,
        // then from 24 each input and each output as a zero-terminated name or a 4-byte id; one
        // input "u" by name and one output by id make 30 bytes.
        if (p.size() < 24) return false;
        int counts[2] = {readI32(&p[0]), readI32(&p[4])};
        int byName[2] = {readI32(&p[8]), readI32(&p[12])};
        std::size_t at = 24;
        for (int side = 0; side < 2; ++side) {
            // A by-name flag must be exactly 0 or 1.
            if (counts[side] < 0 || (byName[side] != 0 && byName[side] != 1)) return false;
            for (int i = 0; i < counts[side]; ++i) {
                if (byName[side]) {
                    std::size_t end = at;
                    while (end < p.size() && p[end] != 0) ++end;
                    // A name with no terminator before the end of the frame is refused.
                    if (end >= p.size()) return false;
                    if (into)
                        (side ? into->outputNames : into->inputNames)
                            .emplace_back(reinterpret_cast<const char*>(&p[at]), end - at);
                    at = end + 1;
                } else {
                    if (at + 4 > p.size()) return false;
                    if (into) (side ? into->outputIds : into->inputIds).push_back(readI32(&p[at]));
                    at += 4;
                }
            }
        }
        // Bytes left over after the last entry also fail the check.
        return at == p.size();
    }

    void setPlantIO(const Bytes& p) {
        // A fresh Model drops the old names, ids and u0; only the state count is carried over from
        // the current model.
        Model m;
        plantIOFits(p, &m);
        m.nIn = readI32(&p[0]);
        m.nOut = readI32(&p[4]);
        m.nS = model.nS;
        std::string line = "CMD SetPlantIO nIn=" + std::to_string(m.nIn) + " nOut=" +
                           std::to_string(m.nOut) + " pin=" + std::to_string(readI32(&p[16])) +
                           " pout=" + std::to_string(readI32(&p[20])) + " in=";
        // A side is either all names or all ids, so only one loop adds to the line: names "a,b" or
        // ids "#3,#5".
        auto side = [&line](const std::vector<std::string>& names, const std::vector<int>& ids) {
            for (std::size_t i = 0; i < names.size(); ++i) line += (i ? "," : "") + names[i];
            for (std::size_t i = 0; i < ids.size(); ++i)
                line += (i ? ",#" : "#") + std::to_string(ids[i]);
        };
        side(m.inputNames, m.inputIds);
        line += " out=";
        side(m.outputNames, m.outputIds);
        model = m;
        journal->line(line);
    }

    Model model;
};

}  // namespace

int main(int argc, char** argv) {
    Journal j("");
    journal = &j;
    ignoreBrokenPipes();

    std::string mode, exe, tag;
    // Example: "-c controls ru-uv -n model.exe -p T1" gives mode ru-uv, exe model.exe and tag T1;
    // the other arguments only go into the start line.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-p" && i + 1 < argc) {
            tag = argv[++i];
        } else if (a == "ru-ss" || a == "ru-sv" || a == "ru-us" || a == "ru-uv") {
            mode = a;
            if (a == "ru-uv" && i + 1 < argc && std::string(argv[i + 1]) == "-n") ++i;
            if ((a == "ru-us" || a == "ru-uv") && i + 1 < argc) exe = argv[++i];
        }
    }
    std::string args;
    for (int i = 1; i < argc; ++i) args += std::string(i > 1 ? "|" : "") + argv[i];
    std::string cwd;
    {
        std::error_code ec;
        cwd = std::filesystem::current_path(ec).string();
    }

    // These start settings act before the watchdog runs, so a delay does not count toward the idle
    // time and no link is open during it.
    if (const char* start = std::getenv("KOVRA_STANDIN_START")) {
        if (std::strcmp(start, "exit") == 0) {
            j.line("START-FAULT exit");
            std::_Exit(3);
        }
        if (std::strncmp(start, "delay=", 6) == 0) {
            // Journalled first: the pid of a solver that is not there yet.
            j.line(std::string("START-FAULT ") + start);
            sleepMs(std::atoi(start + 6));
        }
    }
    startWatchdog(idleSeconds());

    const char* remote = std::getenv("QEL_REMOTE_KOVRA_SOLVER");
    std::string error;
    std::unique_ptr<Link> link =
        remote ? openTcpLink(std::strcmp(remote, "default") == 0 ? 30001 : std::atoi(remote), error)
               : openPipeLink(tag, error);
    if (!link) {
        j.line("START-ERROR " + error);
        finish("start-error", 3);
    }
    Link& c = *link;
    j.linef("START argv=%s cwd=%s transport=%s tag=%s port=%d mode=%s exe=%s env.EXENAME=%s "
            "env.QEL_CONTROLS_SOLVER_SELECT=%s env.QEL_KOVRA_REAL_TIME=%s",
            args.c_str(), cwd.c_str(), c.transport.c_str(), tag.c_str(), c.port, mode.c_str(), exe.c_str(),
            env("EXENAME"), env("QEL_CONTROLS_SOLVER_SELECT"), env("QEL_KOVRA_REAL_TIME"));

    Solver solver;
    Faults faults;
    faults.reload();
    // Settings that Faults could not parse are journaled, not acted on.
    for (const std::string& bad : faults.rejected()) j.line("FAULT-REJECTED " + bad);
    for (;;) {
        std::uint8_t head[16];
        if (!c.read(head, sizeof head)) finish("eof", 1);
        active();
        // Only the code at offset 8 and the payload length at 12 are read from the 16-byte header.
        std::int32_t code = readI32(&head[8]);
        std::int32_t n = readI32(&head[12]);
        if (code < 0 || code > 19 || n < 0 || n > kMaxPayload) {
            j.linef("FRAME-ERROR code=%d n=%d expected=header", code, n);
            // The answer is status 0 with no data, and no payload is read for this header.
            Bytes frame = replyFrame(code, 0, {});
            c.write(frame.data(), frame.size());
            continue;
        }
        Bytes p(static_cast<std::size_t>(n));
        if (n > 0 && !c.read(p.data(), p.size())) finish("eof", 1);
        active();
        // The hex dump of the whole frame is built only when the journal writes.
        if (j.on()) {
            Bytes whole(head, head + 16);
            whole.insert(whole.end(), p.begin(), p.end());
            j.linef("RECV code=%d n=%d hex=%s", code, n, hex(whole).c_str());
        }

        Reply r = solver.run(code, p);
        std::vector<Fault> actions = faults.next(code);
        // Status overrides all run first because failureData rewrites the data; the Flag and Count
        // edits in the next loop then land on that final data and are not lost.
        for (const Fault& f : actions)
            if (f.kind == Fault::Status) {
                r.status = f.value;
                solver.failureData(code, r);
            }
        for (const Fault& f : actions) {
            if (f.kind == Fault::Flag && code >= 14 && code <= 17 && !r.data.empty())
                r.data[0] = static_cast<std::uint8_t>(f.value & 0xff);
            // The state count is the leading int32 of the replies to codes 5 and 6.
            if (f.kind == Fault::Count && (code == 5 || code == 6) && r.data.size() >= 4) {
                Bytes count;
                appendI32(count, f.value);
                std::copy(count.begin(), count.end(), r.data.begin());
            }
        }
        Bytes frame = replyFrame(code, r.status, r.data);
        long shortBytes = -1;
        int splitMs = -1;
        for (const Fault& f : actions) {
            switch (f.kind) {
            case Fault::NReply:
                // Overwrites the length field at offset 12, low byte first, the same field the
                // journal reads back.
                frame[12] = static_cast<std::uint8_t>(f.value & 0xff);
                frame[13] = static_cast<std::uint8_t>((f.value >> 8) & 0xff);
                frame[14] = static_cast<std::uint8_t>((f.value >> 16) & 0xff);
                frame[15] = static_cast<std::uint8_t>((f.value >> 24) & 0xff);
                break;
            case Fault::Extra: {
                // Appends value zero bytes and raises the length by as much; value 4 on a length
                // of 8 gives 12.
                frame.insert(frame.end(), static_cast<std::size_t>(f.value), 0);
                std::int32_t grown = readI32(&frame[12]) + f.value;
                Bytes n4;
                appendI32(n4, grown);
                std::copy(n4.begin(), n4.end(), frame.begin() + 12);
                break;
            }
            case Fault::Short: shortBytes = f.value; break;
            case Fault::Split: splitMs = f.value; break;
            case Fault::Delay: sleepMs(f.value); break;
            // finish never returns, so Die and Reset do not fall into the next case; Die ends
            // without sending the reply, Reset first resets the link.
            case Fault::Die: finish("die", 3);
            case Fault::Reset:
                c.reset();
                finish("reset", 3);
            case Fault::Crash:
                journal->linef("CRASH code=%d", code);
                // Leaves without journaling an end or removing the FIFO names.
                std::_Exit(134);
            case Fault::Hang:
                j.linef("HANG code=%d", code);
                // main stops stamping activity here, so the watchdog ends a hang after the idle
                // time.
                for (;;) sleepMs(1000);
            default: break;
            }
        }
        if (shortBytes >= 0) {
            // Sends the first 17 bytes plus value more, at most the whole frame, then ends; value
            // 3 sends 20 bytes.
            std::size_t count = std::min(frame.size(), 17 + static_cast<std::size_t>(shortBytes));
            c.write(frame.data(), count);
            j.linef("SEND code=%d n=%d status=%d hex=%s short=%ld", code, readI32(&frame[12]),
                    r.status, hex(frame.data(), count).c_str(), shortBytes);
            finish("short", 4);
        }
        bool sent;
        if (splitMs >= 0) {
            // The first 17 bytes go at once, then the rest in 8-byte pieces with the delay before
            // each; a failed write stops the pieces.
            sent = c.write(frame.data(), 17);
            for (std::size_t at = 17; sent && at < frame.size(); at += 8) {
                sleepMs(splitMs);
                sent = c.write(frame.data() + at, std::min<std::size_t>(8, frame.size() - at));
            }
        } else {
            sent = c.write(frame.data(), frame.size());
        }
        // The send is journaled even when the write failed, so the journal shows the frame before
        // the process ends.
        if (j.on())
            j.linef("SEND code=%d n=%d status=%d hex=%s", code, readI32(&frame[12]), r.status,
                    hex(frame).c_str());
        if (!sent) finish("write-error", 5);
        active();
        // Term is answered like any other command before the link is closed and the process ends
        // with status 0.
        if (code == 9) {
            c.close();
            finish("term", 0);
        }
    }
}
