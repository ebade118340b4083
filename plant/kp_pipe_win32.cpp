// Win32 side of the channel's pipe transport: two named pipes, created by the
// server and opened by the client.
#include <windows.h>

#include <cstdio>
#include <initializer_list>

#include "kp_comm.h"
#include "kp_comm_texts.h"
#include "kp_pipe.h"

namespace kpc {

namespace {

constexpr DWORD kPipeTimeoutMs = 60000;
constexpr DWORD kOpenPauseMs = 500;
constexpr DWORD kListeningPauseMs = 1000;
// Between looks at a pipe that has no bytes yet, with a reply limit.
constexpr ULONGLONG kPollPauseMs = 5;
constexpr DWORD kErrorFileNotFound = 2;
constexpr DWORD kErrorPipeBusy = 231;
constexpr DWORD kErrorPipeConnected = 535;
constexpr DWORD kErrorPipeListening = 536;
// Largest piece one ReadFile or WriteFile call moves here.
constexpr DWORD kPieceMax = 1u << 30;

struct Pipes {
    HANDLE read = nullptr;   // the end this side reads
    HANDLE write = nullptr;  // the end this side writes
    int open = 0;
    int may_report = 1;      // pipe failure texts are written once per opening
};
Pipes g;

void report_once(const char* text) {
    if (!g.may_report) return;
    g.may_report = 0;
    report_pipe(text);
}

void close_end(HANDLE& h) {
    if (h) CloseHandle(h);
    h = nullptr;
}

// Server: one end, created and waited for.
HANDLE serve(const char* name, DWORD access) {
    HANDLE h = CreateNamedPipeA(name, access, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1,
                                0, 0, kPipeTimeoutMs, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    if (!ConnectNamedPipe(h, nullptr) && GetLastError() != kErrorPipeConnected) {
        CloseHandle(h);
        return nullptr;
    }
    return h;
}

// Client: one end, tried every 500 ms while the server has not made it or is
// busy, until the limit.
HANDLE reach(const char* name, DWORD access, int limit) {
    const bool output = access == GENERIC_WRITE;
    DWORD slept = 0;
    for (;;) {
        // The end written to is waited on with a bound (pipe_put).
        HANDLE h = CreateFileA(name, access, 0, nullptr, OPEN_EXISTING, output ? FILE_FLAG_OVERLAPPED : 0, nullptr);
        if (h != INVALID_HANDLE_VALUE) return h;
        DWORD e = GetLastError();
        if (e != kErrorPipeBusy && e != kErrorFileNotFound) {
            if (output)
                std::printf(KPC_OUT_OPEN_FAILED, static_cast<int>(e));
            else
                std::printf(KPC_IN_OPEN_FAILED, static_cast<int>(e));
            return nullptr;
        }
        if (slept >= static_cast<DWORD>(limit) * 1000u) {
            if (output)
                std::printf(KPC_OUT_TIMED_OUT, limit, name);
            else
                std::printf(KPC_IN_TIMED_OUT, limit, name);
            return nullptr;
        }
        Sleep(kOpenPauseMs);
        slept += kOpenPauseMs;
    }
}

}  // namespace

const char* in_pipe_base() { return "\\\\.\\pipe\\KPPClient2Server"; }
const char* out_pipe_base() { return "\\\\.\\pipe\\KPPServer2Client"; }

int pipe_open() {
    if (is_server()) {
        if (!g.read) g.read = serve(in_pipe_name, PIPE_ACCESS_INBOUND);
        if (g.read && !g.write) g.write = serve(out_pipe_name, PIPE_ACCESS_OUTBOUND);
    } else {
        const int limit = wait_limit();
        if (limit <= 0) {
            std::printf(KPC_OUT_TIMED_OUT, limit, in_pipe_name);
        } else {
            if (!g.write)
                g.write = reach(in_pipe_name, GENERIC_WRITE, limit);
            if (g.write && !g.read)
                g.read = reach(out_pipe_name, GENERIC_READ, limit);
        }
    }
    if (!g.read || !g.write) {
        // A retry starts clean.
        close_end(g.read);
        close_end(g.write);
        return 0;
    }
    g.open = 1;
    return 1;
}

namespace {

// One write on the client's end, which is open for overlapped use: a pipe
// may hold no byte the peer has not read, so a write waits for the peer to
// read it, and a peer that stopped reading would hold it for ever. Waits up
// to `ms` (INFINITE: no bound); a write still waiting then is cancelled and
// `late` set.
bool write_waited(const char* buffer, DWORD piece, DWORD ms, DWORD& n, bool& late) {
    OVERLAPPED o{};
    o.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!o.hEvent) return false;
    BOOL ok = WriteFile(g.write, buffer, piece, nullptr, &o);
    if (ok || GetLastError() == ERROR_IO_PENDING) {
        if (!ok && WaitForSingleObject(o.hEvent, ms) == WAIT_TIMEOUT) {
            CancelIoEx(g.write, &o);
            late = true;
        }
        ok = GetOverlappedResult(g.write, &o, &n, TRUE);
    }
    CloseHandle(o.hEvent);
    return ok && !late;
}

}  // namespace

int pipe_put(const char* buffer, int count) {
    DWORD done = 0;
    const DWORD want = count > 0 ? static_cast<DWORD>(count) : 0;
    int seconds = 0;
    const bool bounded = !is_server() && reply_limit(seconds);
    const ULONGLONG deadline =
        GetTickCount64() + (bounded && seconds > 0 ? static_cast<ULONGLONG>(seconds) * 1000 : 0);
    bool late = false;
    while (count > 0 && done < want) {
        DWORD piece = want - done < kPieceMax ? want - done : kPieceMax, n = 0;
        if (is_server()) {
            if (!WriteFile(g.write, buffer + done, piece, &n, nullptr) || n == 0) break;
        } else {
            const ULONGLONG now = GetTickCount64();
            const DWORD ms = !bounded ? INFINITE : now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
            if (!write_waited(buffer + done, piece, ms, n, late) || n == 0) break;
        }
        done += n;
    }
    if (count > 0 && done == want) return 1;
    if (late) {
        note_write_timeout(seconds);
        return 0;
    }
    report_once(KPC_WRITE_FAILED);
    return 0;
}

// With a reply limit: waits until the pipe holds bytes (returned in
// `available`), the peer is gone (true, 0, for ReadFile to report), or the
// deadline passes (false).
bool wait_for_bytes(ULONGLONG deadline, DWORD& available) {
    for (;;) {
        available = 0;
        if (!PeekNamedPipe(g.read, nullptr, 0, nullptr, &available, nullptr)) {
            // Not connected yet: wait as the read itself would.
            if (GetLastError() != kErrorPipeListening) return true;
        } else if (available > 0) {
            return true;
        }
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) return false;
        const ULONGLONG left = deadline - now;
        Sleep(static_cast<DWORD>(left < kPollPauseMs ? left : kPollPauseMs));
    }
}

int pipe_get(char* buffer, int count) {
    DWORD done = 0;
    const DWORD want = count > 0 ? static_cast<DWORD>(count) : 0;
    int seconds = 0;
    const bool bounded = reply_limit(seconds);
    const ULONGLONG deadline =
        GetTickCount64() + (bounded && seconds > 0 ? static_cast<ULONGLONG>(seconds) * 1000 : 0);
    while (count > 0 && done < want) {
        DWORD piece = want - done < kPieceMax ? want - done : kPieceMax, n = 0;
        if (bounded) {
            DWORD available = 0;
            if (!wait_for_bytes(deadline, available)) {
                note_read_timeout(seconds);
                return 0;
            }
            // Never more than is there: the read must not block.
            if (available > 0 && available < piece) piece = available;
        }
        if (ReadFile(g.read, buffer + done, piece, &n, nullptr)) {
            if (n == 0) break;
            done += n;
            continue;
        }
        DWORD e = GetLastError();
        if (e == kErrorPipeListening) {
            // The other end has not connected yet.
            Sleep(kListeningPauseMs);
            continue;
        }
        if (g.may_report) {
            char number[24];
            std::snprintf(number, sizeof number, KPC_PIPE_ERROR_NUMBER,
                          static_cast<unsigned long>(e));
            report_once(number);
        }
        break;
    }
    if (count > 0 && done == want) return 1;
    report_once(KPC_READ_FAILED);
    return 0;
}

int pipe_term() {
    int result = 1;
    for (HANDLE* h : {&g.read, &g.write}) {
        if (!*h) continue;
        if (is_server() && !DisconnectNamedPipe(*h)) result = 0;
        if (!CloseHandle(*h)) result = 0;
        *h = nullptr;
    }
    g.may_report = 1;
    g.open = 0;
    return result;
}

int pipe_is_open() { return g.open; }

}  // namespace kpc
