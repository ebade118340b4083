/*
 * Packs and unpacks plant frames one field at a time at fixed byte offsets, and turns a run's
 * counts into expected byte sizes. The put and get helpers copy raw bytes, so reals at odd offsets
 * are never read through a struct. The request header and the reply head keep the code and n at
 * offsets 8 and 12. replyN and setPlantIOSize derive sizes from the current input, output and
 * state counts.
 */
#include "kplant_codec.h"

#include <cstring>

namespace kplant {

// Both builds run on little-endian x86-64: the native representation is the
// wire's, copied byte for byte.
void putInt32(unsigned char* frame, std::size_t offset, std::int32_t value) {
    std::memcpy(frame + offset, &value, 4);
}

std::int32_t getInt32(const unsigned char* frame, std::size_t offset) {
    std::int32_t value;
    std::memcpy(&value, frame + offset, 4);
    return value;
}

void putFloat64(unsigned char* frame, std::size_t offset, double value) {
    std::memcpy(frame + offset, &value, 8);
}

double getFloat64(const unsigned char* frame, std::size_t offset) {
    double value;
    std::memcpy(&value, frame + offset, 8);
    return value;
}

void putFloat64s(unsigned char* frame, std::size_t offset, const double* values,
                 std::size_t count) {
    // With zero reals nothing is touched, so frame and values may both be null.
    if (count == 0) return;
    // Without values the slots are zero-filled, so the frame keeps its full size.
    if (values)
        std::memcpy(frame + offset, values, 8 * count);
    else
        std::memset(frame + offset, 0, 8 * count);
}

void getFloat64s(const unsigned char* frame, std::size_t offset, double* values,
                 std::size_t count) {
    if (count != 0) std::memcpy(values, frame + offset, 8 * count);
}

void putRequestHeader(unsigned char* frame, std::int32_t code, std::int32_t n) {
    putInt32(frame, 0, 0);
    putInt32(frame, 4, 0);
    putInt32(frame, 8, code);
    putInt32(frame, 12, n);
}

ReplyHead decodeReplyHead(const unsigned char* head) {
    ReplyHead h;
    h.code = getInt32(head, 8);
    h.n = getInt32(head, 12);
    // Read as signed so negative statuses survive: a byte of 0xFE gives -2.
    h.status = static_cast<signed char>(head[16]);
    return h;
}

std::int64_t replyN(std::int32_t code, std::int64_t nIn, std::int64_t nOut, std::int64_t nS) {
    (void)nIn;
    switch (code) {
    case kInitStatesContinuous: return 5;
    // With nS = 3 this gives 5 + 24 = 29.
    case kICsContinuous: return 5 + 8 * nS;
    case kICsCoSim:
    case kEvalCosim: return 1 + 8 * nOut;
    case kUpdateY_outputftno:
    case kUpdateY_outputftyes: return 2 + 8 * nOut;
    case kUpdateDX_outputftno:
    case kUpdateDX_outputftyes: return 2 + 8 * nS;
    default: return 1;
    }
}

std::int64_t setPlantIOSize(int nIn, char** inputNames, int nOut, char** outputNames) {
    std::int64_t size = 40;
    auto side = [&size](int count, char** names) {
        for (int i = 0; i < count; ++i)
            size += names ? static_cast<std::int64_t>(std::strlen(names[i])) + 1 : 4;
    };
    side(nIn, inputNames);
    side(nOut, outputNames);
    return size;
}

}  // namespace kplant
