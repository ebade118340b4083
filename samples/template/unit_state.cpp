// FMU state blocks (their serialized form is the same bytes) and the video data.
#include <cstring>

#include "unit.h"
#include "unit_messages.h"
#include "unit_video.h"

namespace unit {

namespace {

// Block layout: magic, total size, record snapshot, reals, integers,
// (Model Exchange) start reals, model status; all little-endian.
constexpr std::int64_t kStateMagic = 0x3a9e99d6;
// The header is two 8-byte fields, the magic at offset 0 and the size at offset 8, both read
// through readInt64.
constexpr std::size_t kHeaderSize = 16;
// The reals follow a raw byte copy of the whole UnitInstance, pointers and callbacks included;
// fmi2SetFMUstate puts the live instance's own values back over those.
constexpr std::size_t kRealsOffset = kHeaderSize + sizeof(UnitInstance);
constexpr std::size_t kIntegersOffset = kRealsOffset + 8 * NR;
constexpr std::size_t kStartRealsOffset = kIntegersOffset + 8 * NI;
// A Co-Simulation block ends right after the integers with the 8-byte model status.
// kStartRealsOffset is therefore where the status sits in a Co-Simulation block and where the
// start reals begin in a Model Exchange block; in both layouts the status is at size - 8.
constexpr std::size_t kCoSimulationSize = kStartRealsOffset + 8;
// Model Exchange inserts 8 * NR bytes of start reals between the integers and the status.
constexpr std::size_t kModelExchangeSize = kCoSimulationSize + 8 * NR;
// This ties the layout to sizeof(UnitInstance): 16 + sizeof + 8 = 10280 requires the instance to
// be 10256 bytes, so any change to its fields stops the build until this number follows.
static_assert(kCoSimulationSize == 10280 + 8 * (NR + NI), "state block size");

std::size_t blockSize(bool exchange) { return exchange ? kModelExchangeSize : kCoSimulationSize; }

// memcpy rather than a pointer cast, because serialized bytes handed over by the master may have
// any alignment.
std::int64_t readInt64(const unsigned char* p) {
    std::int64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
void writeInt64(unsigned char* p, std::int64_t v) { std::memcpy(p, &v, sizeof v); }

// This reads 8 bytes, so the caller must already know that many are there.
bool hasMagic(const unsigned char* b) { return readInt64(b) == kStateMagic; }

// A block of this unit: the magic, one of this unit's sizes and this unit's
// GUID in the snapshot. The size field is read only after the magic, the
// snapshot only after the size.
bool isOwnBlock(const unsigned char* b) {
    if (!b || !hasMagic(b)) return false;
    const std::int64_t size = readInt64(b + 8);
    if (size != static_cast<std::int64_t>(kCoSimulationSize) &&
        size != static_cast<std::int64_t>(kModelExchangeSize))
        return false;
    // The snapshot is copied out for the same alignment reason, and it is read only after the size
    // proved the block is long enough. The last test ties the size to the type recorded in the
    // snapshot, so a Co-Simulation-sized block whose snapshot says Model Exchange is rejected.
    UnitInstance snapshot;
    std::memcpy(&snapshot, b + kHeaderSize, sizeof snapshot);
    if (std::memcmp(snapshot.stateOwner, model::kGuid, sizeof model::kGuid) != 0) return false;
    return (size == static_cast<std::int64_t>(kModelExchangeSize)) ==
           (snapshot.fmuType == fmi2ModelExchange);
}

// This is meaningful only after isOwnBlock, which limits the field to one of the two known sizes.
std::size_t sizeField(const unsigned char* b) {
    return static_cast<std::size_t>(readInt64(b + 8));
}

// Unlike nullArgument, this reports without MarkError, so a refused state block leaves the
// instance's own state as it was.
fmi2Status refuse(UnitInstance* c, const char* text) {
    report(c, fmi2Error, "error", "%s", text);
    return fmi2Error;
}

fmi2Status nullArgument(UnitInstance* c, const char* function, const char* argument) {
    MarkError(c);
    report(c, fmi2Error, "error", msg::kNullArgument, function, argument);
    return fmi2Error;
}

// Returns the count of doubles getOrvixVideoData writes. For the termination text, data[0] is a
// marker and the text plus its NUL are packed 8 bytes per double. For example, 13 characters give
// 13/8 + 2 = 3 doubles: the marker plus 16 bytes for 14. Sixteen characters give 4: the marker
// plus 24 bytes for 17.
int videoLength(const UnitInstance* c) {
    switch (c->videoMode) {
        case kVideoParameters: return 2 + NP;
        case kVideoVariables: return 1 + NV;
        case kVideoTerminationText:
            return static_cast<int>(strnlen(c->message, sizeof c->message - 1) / 8 + 2);
        default: return 0;
    }
}

}  // namespace

}  // namespace unit

using namespace unit;

extern "C" {

fmi2Status fmi2GetFMUstate(fmi2Component component, fmi2FMUstate* state) {
    auto* c = static_cast<UnitInstance*>(component);
    if (!c) return fmi2Error;
    if (!state) return nullArgument(c, "fmi2GetFMUstate", "FMUstate");
    const std::size_t size = blockSize(isModelExchange(c));
    auto* block = static_cast<unsigned char*>(*state);
    // The caller's block is reused when it is ours and big enough. A larger Co-Simulation-sized
    // slot may hold a smaller state, because the size field is rewritten below.
    if (block) {
        if (!isOwnBlock(block)) {
            // Its size is unknown: the caller keeps it, the state goes into a new block.
            report(c, fmi2Warning, "warning", msg::kGetStateUnknownSize);
            block = nullptr;
        } else if (sizeField(block) < size) {
            c->functions.freeMemory(block);
            block = nullptr;
        }
        *state = block;
    }
    if (!block) {
        block = static_cast<unsigned char*>(c->functions.allocateMemory(size, 1));
        if (!block) return fmi2Error;
        *state = block;
    }
    writeInt64(block, kStateMagic);
    writeInt64(block + 8, static_cast<std::int64_t>(size));
    // This is the whole instance, including its vector pointers and callbacks. Nothing reads these
    // pointers back out of the block.
    std::memcpy(block + kHeaderSize, c, sizeof *c);
    std::memcpy(block + kRealsOffset, c->realValues, 8 * NR);
    std::memcpy(block + kIntegersOffset, c->integerValues, 8 * NI);
    if (isModelExchange(c)) std::memcpy(block + kStartRealsOffset, c->startReals, 8 * NR);
    // The model status is process-wide (processState), so each block also carries the status that
    // was current when it was taken.
    writeInt64(block + size - 8, processState().modelStatus);
    return fmi2OK;
}

fmi2Status fmi2SetFMUstate(fmi2Component component, fmi2FMUstate state) {
    auto* c = static_cast<UnitInstance*>(component);
    if (!c) return fmi2Error;
    const auto* block = static_cast<const unsigned char*>(state);
    const std::size_t size = blockSize(isModelExchange(c));
    // The size must match this instance's type exactly, so a block taken from a Model Exchange
    // instance cannot be set into a Co-Simulation one, or the other way round.
    if (!isOwnBlock(block) || sizeField(block) != size) return refuse(c, msg::kSetStateInvalid);

    // The instance keeps what it owns: its name copy, callbacks, type, value
    // vectors and its place among the live instances.
    UnitInstance own = *c;
    std::memcpy(c, block + kHeaderSize, sizeof *c);
    c->realValues = own.realValues;
    c->integerValues = own.integerValues;
    c->startReals = own.startReals;
    c->booleans = own.booleans;
    c->strings = own.strings;
    c->instanceName = own.instanceName;
    c->guid = own.guid;
    c->fmuType = own.fmuType;
    c->functions = own.functions;
    c->nextLive = own.nextLive;
    // The text from the block may be unterminated, because deserialized bytes come from outside;
    // terminating it keeps strnlen and the reports within the buffer.
    c->message[sizeof c->message - 1] = '\0';
    // The values go into the instance's own vectors; the pointers copied from the block were
    // overwritten just above.
    std::memcpy(c->realValues, block + kRealsOffset, 8 * NR);
    std::memcpy(c->integerValues, block + kIntegersOffset, 8 * NI);
    if (isModelExchange(c)) std::memcpy(c->startReals, block + kStartRealsOffset, 8 * NR);
    processState().modelStatus = static_cast<int>(readInt64(block + size - 8));
    // The sign test of the next step compares against the restored time.
    ResetPreviousIndicators(c);
    return fmi2OK;
}

fmi2Status fmi2FreeFMUstate(fmi2Component component, fmi2FMUstate* state) {
    auto* c = static_cast<UnitInstance*>(component);
    if (!c) return fmi2Error;
    // A null pointer, or a pointer to null, is nothing to free and counts as success.
    if (!state || !*state) return fmi2OK;
    if (!isOwnBlock(static_cast<const unsigned char*>(*state))) {
        // Not a block of ours: whoever took it gives it back.
        report(c, fmi2Warning, "warning", msg::kFreeStateInvalid);
        return fmi2Warning;
    }
    // Freed with the same callbacks that allocated it in fmi2GetFMUstate or
    // fmi2DeSerializeFMUstate.
    c->functions.freeMemory(*state);
    *state = nullptr;
    return fmi2OK;
}

fmi2Status fmi2SerializedFMUstateSize(fmi2Component component, fmi2FMUstate state,
                                      size_t* size) {
    auto* c = static_cast<UnitInstance*>(component);
    if (!c) return fmi2Error;
    const auto* block = static_cast<const unsigned char*>(state);
    if (!isOwnBlock(block)) return refuse(c, msg::kStateSizeInvalid);
    if (!size) return nullArgument(c, "fmi2SerializedFMUstateSize", "size");
    *size = sizeField(block);
    return fmi2OK;
}

fmi2Status fmi2SerializeFMUstate(fmi2Component component, fmi2FMUstate state,
                                 fmi2Byte serializedState[], size_t size) {
    auto* c = static_cast<UnitInstance*>(component);
    if (!c) return fmi2Error;
    const auto* block = static_cast<const unsigned char*>(state);
    if (!isOwnBlock(block)) return refuse(c, msg::kSerializeInvalid);
    // The checks run in this order: validity first, then the buffer's room, and only then whether
    // the buffer is null.
    if (size < sizeField(block)) return refuse(c, msg::kSerializeTooSmall);
    if (!serializedState) return nullArgument(c, "fmi2SerializeFMUstate", "serializedState");
    std::memcpy(serializedState, block, sizeField(block));
    return fmi2OK;
}

fmi2Status fmi2DeSerializeFMUstate(fmi2Component component, const fmi2Byte serializedState[],
                                   size_t size, fmi2FMUstate* state) {
    auto* c = static_cast<UnitInstance*>(component);
    if (!c) return fmi2Error;
    const auto* bytes = reinterpret_cast<const unsigned char*>(serializedState);
    // The bytes are checked in stages so that no read passes `size`. Sixteen bytes are needed
    // before the size field is read, and the claimed size must fit before isOwnBlock reads the
    // snapshot.
    if (!bytes || size < kHeaderSize || !hasMagic(bytes)) return refuse(c, msg::kDeserializeInvalid);
    const std::int64_t claimed = readInt64(bytes + 8);
    // A negative claim skips this test but then fails in isOwnBlock, which compares it against the
    // two positive sizes before it touches the snapshot.
    if (claimed >= 0 && size < static_cast<std::uint64_t>(claimed))
        return refuse(c, msg::kDeserializeTooSmall);
    if (!isOwnBlock(bytes)) return refuse(c, msg::kDeserializeInvalid);
    if (!state) return nullArgument(c, "fmi2DeSerializeFMUstate", "FMUstate");
    const std::size_t blockBytes = sizeField(bytes);
    // The copy lives in memory from the instance's callbacks, so fmi2FreeFMUstate can release it
    // like any block from fmi2GetFMUstate.
    void* block = c->functions.allocateMemory(blockBytes, 1);
    if (!block) return fmi2Error;
    std::memcpy(block, bytes, blockBytes);
    *state = block;
    return fmi2OK;
}

fmi2Status getOrvixVideoDataLength(fmi2Component component, int* length) {
    auto* c = static_cast<UnitInstance*>(component);
    // `length` is zeroed before the component is checked, so a caller sees 0 on every error after
    // this point.
    if (!length) return fmi2Error;
    *length = 0;
    if (!c) return fmi2Error;
    switch (c->videoMode) {
        // Nothing is pending, either before the first delivery or after getOrvixVideoData consumed
        // it.
        case kVideoNone: return fmi2Warning;
        case kVideoParameters:
        case kVideoVariables:
        case kVideoTerminationText: *length = videoLength(c); return fmi2OK;
        default: return fmi2Error;
    }
}

// `data` must hold as many doubles as getOrvixVideoDataLength reported for the same pending mode.
fmi2Status getOrvixVideoData(fmi2Component component, double* data) {
    auto* c = static_cast<UnitInstance*>(component);
    if (!c || !data) return fmi2Error;
    const double* r = c->realValues;
    switch (c->videoMode) {
        case kVideoParameters:
            data[0] = NV;
            data[1] = NP;
            // The parameters are taken from r[NV + 1] for NP values, after the two counts.
            std::memcpy(data + 2, r + NV + 1, sizeof(double) * NP);
            break;
        case kVideoVariables:
            std::memcpy(data, r, sizeof(double) * (NV + 1));
            break;
        case kVideoTerminationText: {
            // The first double marks the rest as text; the bytes then overlay the doubles that
            // follow.
            data[0] = -1e10;
            const std::size_t n = strnlen(c->message, sizeof c->message - 1);
            auto* bytes = reinterpret_cast<unsigned char*>(data + 1);
            std::memcpy(bytes, c->message, n);
            bytes[n] = '\0';
            break;
        }
        default: return fmi2Error;
    }
    // Clearing the mode delivers each block once; another call returns fmi2Error until a step sets
    // kVideoVariables again.
    c->videoMode = kVideoNone;
    return fmi2OK;
}

}  // extern "C"
