/*
 * Helpers shared by the command-script writers. They list an instance's declared and changed model
 * parameters of one datatype, and split a parameter name into object and component. They also look
 * up a choice text in a description and fetch the general slots for initial speed, animation and
 * road file. All read the slot arrays through SlotArray and SlotCount and the layout in Data; a
 * parameter the scripts cannot apply goes to WarnInvalid, one warning per name.
 */
#include "fmu_params.h"

#include <cstring>
#include <vector>

#include "fmu2_modelInfo.h"
#include "slot_table.h"

// Model parameters run from firstModelParamVr[datatype] to the end of the slot array; a negative
// start or no array gives an empty list. The pointers point into the instance's slot array, in
// value-reference order.
std::vector<FmuVariable*> ModelParameters(FmuInstance* c, int datatype) {
    std::vector<FmuVariable*> params;
    FmuVariable* slots = SlotArray(c, datatype);
    int first = Data.firstModelParamVr[datatype];
    if (!slots || first < 0) return params;
    for (int vr = first; vr < SlotCount(datatype); ++vr)
        if (slots[vr].declared && slots[vr].changed) params.push_back(&slots[vr]);
    return params;
}

// "a.b.c" gives object ".a.b", component "c" and whole ".a.b.c"; an undotted "x" leaves object and
// component unset and gives whole ".x".
ParamName::ParamName(const char* name) {
    const char* dot = std::strrchr(name, '.');
    split = dot != nullptr;
    if (split) {
        object = "." + std::string(name, dot);
        component = dot + 1;
    }
    whole = "." + std::string(name);
}

// The key must follow ':' or ',', so value 1 does not match "11=", and the earlier hit wins. For
// "...:0=off,1=on" and value 1, ",1=" is found and the choice is "on", read up to the next comma
// or the end.
bool ChoiceText(const char* description, int value, std::string* choice) {
    std::string text(description);
    std::string key = std::to_string(value) + "=";
    std::size_t best = std::string::npos;
    for (char lead : {':', ','}) {
        std::size_t at = text.find(lead + key);
        if (at < best) best = at;
    }
    if (best == std::string::npos) return false;
    std::size_t start = best + 1 + key.size();
    std::size_t end = text.find(',', start);
    *choice = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    return true;
}

// Null unless the row is declared with this datatype and its value reference lies inside the slot
// array.
FmuVariable* GeneralSlot(FmuInstance* c, int row, int datatype) {
    const GeneralParam& p = Data.generalParams[row];
    FmuVariable* slots = SlotArray(c, datatype);
    if (!p.declared || p.datatype != datatype || !slots || p.vr < 0 || p.vr >= SlotCount(datatype))
        return nullptr;
    return &slots[p.vr];
}

bool AnimationOn(FmuInstance* c) {
    FmuVariable* slot = GeneralSlot(c, GP_ANIMATION, DT_BOOLEAN);
    return slot && slot->value->boolean == 1;
}

std::string RoadFile(FmuInstance* c) {
    FmuVariable* slot = GeneralSlot(c, GP_ROAD_FILE, DT_STRING);
    if (!slot || !slot->value->string) return std::string();
    if (std::strpbrk(slot->value->string, "\"\r\n")) {
        WarnInvalid(c, DT_STRING, slot->name);
        return std::string();
    }
    return slot->value->string;
}

// Any datatype other than real, integer or boolean is reported as String.
void WarnInvalid(FmuInstance* c, int datatype, const char* name) {
    switch (datatype) {
    case DT_REAL:
        fmu_report_twin(c, fmi2Warning, "WARNING", "",
                        "Invalid Real parameter \"%s\" encountered. Value would not be modified.",
                        name);
        break;
    case DT_INTEGER:
        fmu_report_twin(
            c, fmi2Warning, "WARNING", "",
            "Invalid Integer parameter \"%s\" encountered. Value would not be modified.", name);
        break;
    case DT_BOOLEAN:
        fmu_report_twin(
            c, fmi2Warning, "WARNING", "",
            "Invalid Boolean parameter \"%s\" encountered. Value would not be modified.", name);
        break;
    default:
        fmu_report_twin(
            c, fmi2Warning, "WARNING", "",
            "Invalid String parameter \"%s\" encountered. Value would not be modified.", name);
        break;
    }
}
