/*
 * Writes an instance's changed animation parameters into the settings file under ./rtanimation.
 * CollectRtaChanges walks every type from DT_REAL to DT_STRING and keeps the slots marked "RTA:".
 * MergeRtAnimationParameters reads the file's current settings, puts each change's text in place
 * of the value whose keyword matches it regardless of case, and hands the list to
 * RewriteRtaSettings. The relative directory makes the result depend on the working directory at
 * the call.
 */
#include "rt_animation_merge.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "display_variable.h"
#include "fmu2_modelInfo.h"
#include "number_text.h"
#include "rt_animation_setting.h"
#include "slot_table.h"
#include "text_lines.h"

namespace {

const char* const kDirectory = "./rtanimation";
const char* const kMergeFailed = "Setting RT animation parameters failed. Default values would be used.";
const char* const kInvalidString =
    "Invalid String parameter \"%s\" encountered. Value would not be modified.";
const char* const kTag = "RTA:";

// The value references of a type that the merge visits: those below the
// type's first model parameter (all when it has none); for reals also below
// the first input.
int VisitedSlots(int datatype) {
    const int count = SlotCount(datatype) < 0 ? 0 : SlotCount(datatype);
    // -1 marks a type without model parameters, so all its slots count.
    int bound = Data.firstModelParamVr[datatype] == -1 ? count : Data.firstModelParamVr[datatype];
    // For reals with inputs, the first input's value reference replaces that bound outright. For
    // example, params from vr 12 and the first input at vr 15 give vr 0 to 14.
    if (datatype == DT_REAL && Data.numInputs > 0 && Data.inputVrs) bound = Data.inputVrs[0];
    if (bound < 0) bound = 0;
    // The bound is clamped into 0..count.
    return bound < count ? bound : count;
}

std::string ValueText(int datatype, const FmuVariable& slot) {
    switch (datatype) {
    case DT_REAL: return FormatFixed(slot.value->real);
    case DT_INTEGER: return std::to_string(slot.value->integer);
    // Every boolean as the word that `animation` uses.
    case DT_BOOLEAN: return slot.value->boolean == 1 ? "ON" : "OFF";
    default: return slot.value->string ? slot.value->string : "";
    }
}

}  // namespace

bool HasRtAnimationDirectory() {
    std::error_code ec;
    return std::filesystem::is_directory(kDirectory, ec);
}

std::vector<RtaChange> CollectRtaChanges(FmuInstance* c) {
    std::vector<RtaChange> changes;
    for (int t = DT_REAL; t <= DT_STRING; ++t) {
        const FmuVariable* slots = SlotArray(c, t);
        if (!slots) continue;
        const int n = VisitedSlots(t);
        for (int vr = 0; vr < n; ++vr) {
            const FmuVariable& slot = slots[vr];
            // A slot takes part only when it is declared, its changed flag is set and its
            // description holds "RTA:".
            if (!slot.declared || !slot.changed || !std::strstr(slot.description, kTag)) continue;
            std::string text = ValueText(t, slot);
            if (t == DT_STRING && text.find_first_of("\r\n") != std::string::npos) {
                // A line break would add lines to the settings file.
                fmu_report_twin(c, fmi2Warning, "WARNING", "", kInvalidString, slot.name);
                continue;
            }
            changes.push_back({slot.name, text});
        }
    }
    return changes;
}

void MergeRtAnimationParameters(FmuInstance* c) {
    const std::vector<RtaChange> changes = CollectRtaChanges(c);
    // With no changes the settings file is neither read nor rewritten, so its backup is not
    // renewed either.
    if (changes.empty()) return;
    std::vector<RtaSetting> settings;
    ReadRtaSettings(kDirectory, settings);
    for (RtaSetting& s : settings) {
        // File keywords are upper-cased here and change names at each comparison, so "speed"
        // matches "SPEED"; the first matching change wins.
        s.keyword = UpperAscii(s.keyword);
        for (const RtaChange& change : changes)
            if (UpperAscii(change.name) == s.keyword) {
                s.value = change.text;
                break;
            }
    }
    if (RewriteRtaSettings(kDirectory, settings) != 0)
        fmu_report_twin(c, fmi2Warning, "WARNING", "", kMergeFailed);
}

bool AnimationParameterOn(const FmuInstance* c) {
    const GeneralParam& gp = Data.generalParams[GP_ANIMATION];
    if (!c || !gp.declared || gp.datatype != DT_BOOLEAN || !c->booleans) return false;
    if (gp.vr < 0 || gp.vr >= SlotCount(DT_BOOLEAN)) return false;
    return c->booleans[gp.vr].value->boolean != 0;
}

void UpdateRtAnimation(FmuInstance* c, const char* simwbPath) {
    if (!HasRtAnimationDirectory()) return;
    MergeRtAnimationParameters(c);
    SetDisplayVariable(c, simwbPath);
}
