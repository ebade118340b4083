// The plant frames, byte for byte: little-endian int32, binary64 reals and
// int8 fields packed without padding, so reals sit at odd offsets. Every
// field is copied at its offset; no frame is ever read through a struct.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kplant {

// The request header: 0, 0, command code, n (payload bytes after it).
constexpr std::size_t kRequestHeader = 16;
// The reply as first read: the header and the status byte.
constexpr std::size_t kReplyHead = 17;

// Command codes.
enum Command : std::int32_t {
    kInit = 0,
    kReadCmd = 1,
    kReadKvd = 2,
    kSetPlantIO = 3,
    kInitSim = 4,
    kInitStatesContinuous = 5,
    kICsContinuous = 6,
    kICsCoSim = 7,
    kEvalCosim = 8,
    kTerm = 9,
    kExecViewCmd = 10,
    kExecSolverCmd = 11,
    kSetOutName = 12,
    kUpdateOutput = 13,
    kUpdateY_outputftno = 14,
    kUpdateY_outputftyes = 15,
    kUpdateDX_outputftno = 16,
    kUpdateDX_outputftyes = 17,
    kSetSimWBPath = 18,
    kInitialWarmupAnalysis = 19,
};

// Reply statuses.
enum Status : int {
    kStatusOk = 1,
    kStatusInternal = 0,
    kStatusVersion = -2,
    kStatusMemory = -3,
};

void putInt32(unsigned char* frame, std::size_t offset, std::int32_t value);
std::int32_t getInt32(const unsigned char* frame, std::size_t offset);
void putFloat64(unsigned char* frame, std::size_t offset, double value);
double getFloat64(const unsigned char* frame, std::size_t offset);
// `count` reals from `values` (absent: zeros) at `offset` on.
void putFloat64s(unsigned char* frame, std::size_t offset, const double* values,
                 std::size_t count);
void getFloat64s(const unsigned char* frame, std::size_t offset, double* values,
                 std::size_t count);
// The request header of `code` with payload size `n`.
void putRequestHeader(unsigned char* frame, std::int32_t code, std::int32_t n);

// What the first 17 bytes of a reply say.
struct ReplyHead {
    std::int32_t code;
    std::int32_t n;
    int status;  // the signed status byte
};
ReplyHead decodeReplyHead(const unsigned char* head);

// The n of a status-1 reply to `code` under the current counts of the run.
std::int64_t replyN(std::int32_t code, std::int64_t nIn, std::int64_t nOut, std::int64_t nS);

// Frame sizes of the requests that carry counts (header included).
std::int64_t setPlantIOSize(int nIn, char** inputNames, int nOut, char** outputNames);
constexpr std::int64_t initSimSize(std::int64_t nIn, bool withInputs) {
    return 28 + (withInputs ? 8 * nIn : 0);
}
constexpr std::int64_t evalCosimSize(std::int64_t nIn) { return 25 + 8 * nIn; }
constexpr std::int64_t updateYSize(std::int64_t nIn, std::int64_t nS) {
    return 28 + 8 * nIn + 8 * nS;
}
constexpr std::int64_t updateDXSize(std::int64_t nIn, std::int64_t nS) {
    return 29 + 8 * nIn + 8 * nS;
}
// The largest frame the channel can move in one message (its count is an int).
constexpr std::int64_t kMaxFrame = 0x7fffffff;

}  // namespace kplant
