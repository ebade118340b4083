/*
 * Manages each instance's variable slots for four data types. Each type has an FmuVariable array,
 * a parallel value array and a text table holding each slot's name and description, all allocated
 * through the instance's allocateMemory callback. Slots are pointed at their value and texts
 * lazily, up to a per-type in-use mark that DeclareSlot and StoreSlotText raise. ResizeSlots swaps
 * in new arrays, refusing when a declared slot or a held text would fall outside. KeepStartValues
 * snapshots the slots below each mark and RestoreStartValues puts them back. After each string
 * change, string general parameters in Data are re-pointed at the slot texts.
 */
#include "slot_table.h"

#include <cstring>

#include "fmu2_modelInfo.h"
#include "text_values.h"

namespace {

// Returns the address of the instance's array field so that callers can replace the array; an
// unknown type gives null.
FmuVariable** ArrayField(FmuInstance* c, int datatype) {
    switch (datatype) {
    case DT_REAL: return &c->reals;
    case DT_INTEGER: return &c->integers;
    case DT_BOOLEAN: return &c->booleans;
    case DT_STRING: return &c->strings;
    default: return nullptr;
    }
}

// Every type other than the first three falls through to the string count.
int* CountField(int datatype) {
    switch (datatype) {
    case DT_REAL: return &Data.realCount;
    case DT_INTEGER: return &Data.integerCount;
    case DT_BOOLEAN: return &Data.booleanCount;
    default: return &Data.stringCount;
    }
}

// A count of zero or less still gets one slot, so every allocation asks for at least one element.
int Slots(int count) { return count > 0 ? count : 1; }

// A slot's name and description, side by side in its array's text table.
constexpr std::size_t kTextsPerSlot = 2 * static_cast<std::size_t>(kSlotTextSize);

// Points slots [from, to) at their entries in the tables. Only slots in use
// are pointed, so huge slot counts cost no more than the slots a model uses.
void PointAtTables(FmuInstance* c, int datatype, int from, int to) {
    FmuVariable* slots = *ArrayField(c, datatype);
    for (int i = from; i < to; ++i) {
        slots[i].value = &c->slotValues[datatype][i];
        // Slot i's name starts at 2 * i * kSlotTextSize in the table, so slot 3 uses offsets 6 and
        // 7 times kSlotTextSize.
        slots[i].name = c->slotTexts[datatype] + static_cast<std::size_t>(i) * kTextsPerSlot;
        slots[i].description = slots[i].name + kSlotTextSize;
    }
}

void RepointRows(FmuInstance* c) {
    for (GeneralParam& row : Data.generalParams) {
        if (!row.declared || row.datatype != DT_STRING) continue;
        // A row whose vr is negative or not below the current string count, or that has no string
        // array, gets a null pointer.
        bool inside = c->strings && row.vr >= 0 && row.vr < Data.stringCount;
        row.value.string = inside ? c->slotValues[DT_STRING][row.vr].string : nullptr;
    }
}

void RaiseInUse(FmuInstance* c, int datatype, int vr) {
    // The mark counts the slots already pointed. With mark 2 and vr 5, slots 2 to 5 are pointed
    // and the mark becomes 6.
    if (vr + 1 <= c->slotsInUse[datatype]) return;
    PointAtTables(c, datatype, c->slotsInUse[datatype], vr + 1);
    c->slotsInUse[datatype] = vr + 1;
}

}  // namespace

FmuVariable* SlotArray(FmuInstance* c, int datatype) {
    FmuVariable** field = ArrayField(c, datatype);
    return field ? *field : nullptr;
}

// Returns the first vr when the list is a consecutive run: {7,8,9} gives 7 and {7,9} gives -1. A
// single vr is its own block, and a null or empty list gives -1.
int BlockStart(const int* vrs, int n) {
    if (!vrs || n <= 0) return -1;
    for (int i = 1; i < n; ++i)
        if (vrs[i] != vrs[0] + i) return -1;
    return vrs[0];
}

FmuValue* SlotValues(FmuInstance* c, int datatype) {
    return datatype >= DT_REAL && datatype <= DT_STRING ? c->slotValues[datatype] : nullptr;
}

// Returns 1 with *loss filled when shrinking would drop a declared slot or a held text. It returns
// -1 when an allocation fails, leaving the instance unchanged, and 0 on success.
int ResizeSlots(FmuInstance* c, const int counts[4], SlotLoss* loss) {
    for (int t = DT_REAL; t <= DT_STRING; ++t) {
        const FmuVariable* old = *ArrayField(c, t);
        if (!old) {
            c->slotsInUse[t] = 0;
            continue;
        }
        // Checks only slots from the new count up to the in-use mark; a negative count checks from
        // 0.
        for (int i = counts[t] > 0 ? counts[t] : 0; i < c->slotsInUse[t]; ++i) {
            if (old[i].declared || (t == DT_STRING && c->slotValues[t][i].string)) {
                *loss = {t, i, counts[t]};
                return 1;
            }
        }
    }
    // All twelve new arrays are taken before any old one is touched, so a failure leaves the
    // instance as it was; giveBack frees whatever was already taken.
    FmuVariable* fresh[4] = {nullptr, nullptr, nullptr, nullptr};
    FmuValue* freshValues[4] = {nullptr, nullptr, nullptr, nullptr};
    char* freshTexts[4] = {nullptr, nullptr, nullptr, nullptr};
    auto giveBack = [&] {
        for (int t = DT_REAL; t <= DT_STRING; ++t) {
            if (fresh[t]) c->functions.freeMemory(fresh[t]);
            if (freshValues[t]) c->functions.freeMemory(freshValues[t]);
            if (freshTexts[t]) c->functions.freeMemory(freshTexts[t]);
        }
        return -1;
    };
    for (int t = DT_REAL; t <= DT_STRING; ++t) {
        const std::size_t slots = static_cast<std::size_t>(Slots(counts[t]));
        fresh[t] = static_cast<FmuVariable*>(c->functions.allocateMemory(slots, sizeof(FmuVariable)));
        if (!fresh[t]) return giveBack();
        freshValues[t] = static_cast<FmuValue*>(c->functions.allocateMemory(slots, sizeof(FmuValue)));
        if (!freshValues[t]) return giveBack();
        freshTexts[t] = static_cast<char*>(c->functions.allocateMemory(slots, kTextsPerSlot));
        if (!freshTexts[t]) return giveBack();
    }
    for (int t = DT_REAL; t <= DT_STRING; ++t) {
        FmuVariable** field = ArrayField(c, t);
        // Only slots below the in-use mark can differ from the zeroed new ones;
        // the loss check above leaves none of them outside the new array.
        int keep = c->slotsInUse[t] < Slots(counts[t]) ? c->slotsInUse[t] : Slots(counts[t]);
        // keep is the smaller of the mark and the new slot count: mark 5 with count 3 copies 3
        // slots.
        if (*field) {
            if (keep > 0) {
                const std::size_t n = static_cast<std::size_t>(keep);
                std::memcpy(fresh[t], *field, n * sizeof(FmuVariable));
                std::memcpy(freshValues[t], c->slotValues[t], n * sizeof(FmuValue));
                std::memcpy(freshTexts[t], c->slotTexts[t], n * kTextsPerSlot);
            }
            c->functions.freeMemory(*field);
            c->functions.freeMemory(c->slotValues[t]);
            c->functions.freeMemory(c->slotTexts[t]);
        }
        *field = fresh[t];
        c->slotValues[t] = freshValues[t];
        c->slotTexts[t] = freshTexts[t];
        // The copied slots' value, name and description pointers still refer to the tables just
        // freed, so they must be re-pointed at the new ones.
        PointAtTables(c, t, 0, keep);
        c->slotsInUse[t] = keep;
        *CountField(t) = counts[t];
    }
    // String rows point into the string value array just replaced.
    RepointRows(c);
    return 0;
}

void DeclareSlot(FmuInstance* c, int datatype, int vr, const char* name, const char* description,
                 SlotValue value) {
    FmuVariable* slots = SlotArray(c, datatype);
    // A missing array, or a vr outside the declared count, drops the declaration; a string handed
    // over is freed here because its ownership came with the call.
    if (!slots || vr < 0 || vr >= *CountField(datatype)) {
        if (datatype == DT_STRING && value.string) c->functions.freeMemory(value.string);
        return;
    }
    // In use first: that points the slot at its texts and value.
    RaiseInUse(c, datatype, vr);
    FmuVariable& slot = slots[vr];
    slot.declared = 1;
    CopyText(slot.name, kSlotTextSize, name);
    CopyText(slot.description, kSlotTextSize, description);
    // The slot takes ownership of a string value; values of other types are copied.
    if (datatype == DT_STRING) StoreSlotText(c, vr, value.string);
    else *slot.value = value;
}

// Takes ownership of text. The old text is freed only after the rows are re-pointed and only if it
// is a different pointer, so storing the same pointer again keeps it.
void StoreSlotText(FmuInstance* c, int vr, char* text) {
    FmuValue& value = c->slotValues[DT_STRING][vr];
    char* old = value.string;
    value.string = text;
    RaiseInUse(c, DT_STRING, vr);
    RepointRows(c);
    if (old && old != text) c->functions.freeMemory(old);
}

namespace {

// Frees the copied texts before the arrays that hold them, then zeroes the counts, so a second
// call finds nothing to free.
void ReleaseStartValues(FmuInstance* c) {
    if (SlotValue* texts = c->startValues[DT_STRING])
        for (int i = 0; i < c->startValueCount[DT_STRING]; ++i)
            if (texts[i].string) c->functions.freeMemory(texts[i].string);
    for (int t = DT_REAL; t <= DT_STRING; ++t) {
        if (c->startValues[t]) c->functions.freeMemory(c->startValues[t]);
        c->startValues[t] = nullptr;
        c->startValueCount[t] = 0;
    }
}

// Gives null when allocation fails; the length includes the terminating null.
char* CopyOf(FmuInstance* c, const char* text) {
    std::size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(c->functions.allocateMemory(n, 1));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}

// Zeroes only real ports at or above kept and below realCount; a null vrs array or missing reals
// does nothing.
void ZeroPorts(FmuInstance* c, const int* vrs, int n, int kept) {
    for (int k = 0; vrs && c->reals && k < n; ++k)
        if (vrs[k] >= kept && vrs[k] < Data.realCount) std::memset(&c->slotValues[DT_REAL][vrs[k]], 0, sizeof(SlotValue));
}

}  // namespace

// Snapshots each type's slots below its mark, deep-copying strings; any failed allocation releases
// every snapshot and gives -1.
int KeepStartValues(FmuInstance* c) {
    ReleaseStartValues(c);
    for (int t = DT_REAL; t <= DT_STRING; ++t) {
        const FmuVariable* slots = SlotArray(c, t);
        const int n = c->slotsInUse[t];
        if (!slots || n <= 0) continue;
        auto* values = static_cast<SlotValue*>(
            c->functions.allocateMemory(static_cast<std::size_t>(n), sizeof(SlotValue)));
        if (!values) {
            ReleaseStartValues(c);
            return -1;
        }
        std::memset(values, 0, static_cast<std::size_t>(n) * sizeof(SlotValue));
        // Held before any text is copied, so a failure below gives back what was taken.
        c->startValues[t] = values;
        c->startValueCount[t] = n;
        for (int i = 0; i < n; ++i) {
            if (t != DT_STRING) {
                values[i] = *slots[i].value;
            } else if (slots[i].value->string) {
                values[i].string = CopyOf(c, slots[i].value->string);
                if (!values[i].string) {
                    ReleaseStartValues(c);
                    return -1;
                }
            }
        }
    }
    return 0;
}

// The copies array holds one entry per kept text, null where nothing is needed: no start text, or
// one equal to the current text.
int RestoreStartValues(FmuInstance* c) {
    // The texts that differ are copied first: out of memory changes nothing.
    const int textCount = c->strings ? c->startValueCount[DT_STRING] : 0;
    const SlotValue* texts = c->startValues[DT_STRING];
    char** copies = nullptr;
    if (textCount > 0) {
        copies = static_cast<char**>(
            c->functions.allocateMemory(static_cast<std::size_t>(textCount), sizeof(char*)));
        if (!copies) return -1;
        for (int i = 0; i < textCount; ++i) {
            const char* start = texts[i].string;
            const char* now = c->slotValues[DT_STRING][i].string;
            copies[i] = nullptr;
            if (!start || (now && std::strcmp(start, now) == 0)) continue;
            copies[i] = CopyOf(c, start);
            if (copies[i]) continue;
            for (int k = 0; k < i; ++k)
                if (copies[k]) c->functions.freeMemory(copies[k]);
            c->functions.freeMemory(copies);
            return -1;
        }
    }
    // Below the in-use mark: the start values; a text beyond it is one the
    // master set, and raised the mark.
    for (int t = DT_REAL; t <= DT_STRING; ++t) {
        FmuVariable* slots = SlotArray(c, t);
        if (!slots) continue;
        const int kept = c->startValueCount[t];
        // Clears changed and set for each slot below the mark; a non-string slot at or above the
        // kept count was declared after the snapshot and is zeroed.
        for (int i = 0; i < c->slotsInUse[t]; ++i) {
            FmuVariable& slot = slots[i];
            slot.changed = 0;
            slot.set = 0;
            if (t != DT_STRING) {
                if (i < kept) *slot.value = c->startValues[t][i];
                else std::memset(slot.value, 0, sizeof *slot.value);
            } else if (i < textCount && copies[i]) {
                StoreSlotText(c, i, copies[i]);
            } else if ((i >= textCount || !texts[i].string) && slot.value->string) {
                StoreSlotText(c, i, nullptr);
            }
        }
    }
    // Beyond the mark, the master's sets reached up to setUpTo; the plant
    // writes only the outputs.
    for (int t = DT_REAL; t < DT_STRING; ++t) {
        const int from = c->slotsInUse[t];
        if (c->slotValues[t] && c->setUpTo[t] > from)
            std::memset(&c->slotValues[t][from], 0,
                        static_cast<std::size_t>(c->setUpTo[t] - from) * sizeof(SlotValue));
        c->setUpTo[t] = 0;
    }
    // Real outputs at or above the mark are zeroed as well.
    ZeroPorts(c, Data.outputVrs, Data.numOutputs, c->slotsInUse[DT_REAL]);
    if (copies) c->functions.freeMemory(copies);
    return 0;
}

// Frees the held texts before the value arrays that point to them, then the arrays, and sets the
// counts in Data to zero.
void ReleaseSlots(FmuInstance* c) {
    ReleaseStartValues(c);
    if (c->strings)
        for (int i = 0; i < c->slotsInUse[DT_STRING]; ++i)
            if (c->slotValues[DT_STRING][i].string) c->functions.freeMemory(c->slotValues[DT_STRING][i].string);
    for (int t = DT_REAL; t <= DT_STRING; ++t) {
        FmuVariable** field = ArrayField(c, t);
        if (*field) c->functions.freeMemory(*field);
        if (c->slotValues[t]) c->functions.freeMemory(c->slotValues[t]);
        if (c->slotTexts[t]) c->functions.freeMemory(c->slotTexts[t]);
        *field = nullptr;
        c->slotValues[t] = nullptr;
        c->slotTexts[t] = nullptr;
        c->slotsInUse[t] = 0;
        *CountField(t) = 0;
    }
    // The rows hold pointers into the freed string values, so all general parameter rows are
    // cleared.
    std::memset(Data.generalParams, 0, sizeof Data.generalParams);
}
