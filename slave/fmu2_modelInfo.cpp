/*
 * Reads modelInfo.xml from the instance's resource directory with a SAX parser and fills the
 * process-wide model information Data, the instance's slot arrays and the port buffers, then
 * applies the general parameters to the slave settings. The start and end handlers dispatch on the
 * element's name to the Process and End functions. Each of these records at most one fault through
 * Fail into g_reader, after which the handlers ignore the rest of the document, and the fault is
 * reported once the parse ends. ModelCounts must come before any Param, because its end tag sizes
 * the slot arrays that parameters are declared into. After a clean parse, CheckDocument checks the
 * document as a whole, and ValidateXmlContents checks it against the master's GUID; buffers taken
 * here go through the master's allocateMemory and freeMemory callbacks.
 */
#include "fmu2_modelInfo.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "SAX.h"
#include "slave_state.h"
#include "slot_table.h"
#include "text_values.h"

// Process-wide: ReadModelInfoFile zeroes it at the start of each read, and the slave settings and
// step buffers are derived from it.
ModelInfoData Data;

// Row r fills Data.generalParams[r] in ProcessParameters, and parseModelInfoXml reads that array
// by GP_ index, so the rows must keep the order of those indices.
const GeneralParamSpec kGeneralParamSpecs[GP_COUNT] = {
    {"output_rate", DT_INTEGER},
    {"solver_selection", DT_INTEGER},
    {"communication_mode", DT_INTEGER},
    {"communication_scale", DT_INTEGER},
    {"input_interpolation_order", DT_INTEGER},
    {"output_extrapolation_order", DT_INTEGER},
    {"initial_static_analysis", DT_BOOLEAN},
    {"initialize_inputs_to_zero", DT_BOOLEAN},
    {"initial_warmup_analysis", DT_BOOLEAN},
    {"solver_thread_stats", DT_BOOLEAN},
    {"kovra_path_for_fmu", DT_STRING},
    {"thread_affinity_set0", DT_STRING},
    {"thread_affinity_set1", DT_STRING},
    {"qel_kovra_realtime", DT_STRING},
    {"kovra_hostname", DT_STRING},
    {"animation", DT_BOOLEAN},
    {"solver_thread_count", DT_INTEGER},
    {"initialSpeed", DT_REAL},
    {"pause_simulation", DT_BOOLEAN},
    {"road_file", DT_STRING},
};

namespace {

// Indexed by the DT_ codes; the last entry names DT_NONE in messages about a general parameter
// with no known datatype.
const char* const kDatatypeNames[] = {"real", "integer", "boolean", "string", "none"};
const char* const kSlotKinds[] = {"real", "integer", "boolean", "string"};

// Bytes handed to the parser per read of the file; a short read marks the last piece.
const int kPieceSize = 32768;

// State of one read: the section markers and the first fault found in what
// the document says (beyond XML itself), reported once the parse ends.
struct ReaderState {
    // Nonzero between the start and end tags of GeneralParams (ModelParams); ProcessParameters
    // uses them to pick which bookkeeping a Param gets.
    unsigned char inGeneralParamsElement;
    unsigned char inModelParamsElement;
    bool modelCountsSeen;
    int pendingCounts[4];  // slot counts of the open ModelCounts element
    sax::SAX* reader;
    bool failed;
    int errorLine;
    char errorText[1536];
};
// Zeroed at the start of each read; the handlers reach it directly because the parser's user data
// carries only the instance.
ReaderState g_reader;

// Declared with the format attribute so the compiler checks every Fail call's arguments against
// its format.
void Fail(const char* format, ...) KOVRA_PRINTF(1, 2);

// Keeps only the first fault: later calls return at once, and the handlers stop acting on elements
// once failed is set. The text is cut to the 1536 bytes of errorText.
void Fail(const char* format, ...) {
    if (g_reader.failed) return;
    g_reader.failed = true;
    g_reader.errorLine = g_reader.reader ? g_reader.reader->GetCurrentLineNumber() : 0;
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(g_reader.errorText, sizeof g_reader.errorText, format, ap);
    va_end(ap);
}

// A failed allocation becomes a read fault ("out of memory") and returns NULL, which every caller
// here checks before writing.
void* Allocate(FmuInstance* c, std::size_t nobj, std::size_t size) {
    void* p = c->functions.allocateMemory(nobj, size);
    if (!p) Fail("out of memory");
    return p;
}

// A NULL pointer is skipped, so callers may release fields that were never filled.
void Release(FmuInstance* c, void* p) {
    if (p) c->functions.freeMemory(p);
}

// text must not be NULL; the copy includes the terminator, so "ab" takes 3 bytes.
char* CopyOwned(FmuInstance* c, const char* text) {
    std::size_t n = std::strlen(text);
    char* p = static_cast<char*>(Allocate(c, 1, n + 1));
    if (p) std::memcpy(p, text, n + 1);
    return p;
}

// Exact, case-sensitive match: "real" gives DT_REAL, while "Real" or a missing name gives DT_NONE.
int DatatypeCode(const char* text) {
    for (int t = DT_REAL; t <= DT_STRING; ++t)
        if (std::strcmp(text, kDatatypeNames[t]) == 0) return t;
    return DT_NONE;
}

// The value of an attribute of the element; NULL when it has none.
const char* Attribute(const char** atts, const char* key) {
    for (int i = 0; atts[i]; i += 2)
        if (std::strcmp(atts[i], key) == 0) return atts[i + 1];
    return nullptr;
}

// Number of non-empty comma-separated pieces, counted without a copy.
int ListItems(const char* value) {
    int items = 0;
    bool inItem = false;
    for (const char* p = value ? value : ""; *p; ++p) {
        if (*p == ',') {
            inItem = false;
        } else if (!inItem) {
            inItem = true;
            ++items;
        }
    }
    return items;
}

// Calls item(position, text) for each non-empty comma-separated piece.
template <class F> void ForEachListItem(FmuInstance* c, const char* value, F item) {
    char* copy = CopyOwned(c, value);
    if (!copy) return;
    int position = 0;
    char* p = copy;
    while (*p) {
        char* comma = std::strchr(p, ',');
        if (comma) *comma = '\0';
        if (*p) item(position++, p);
        if (!comma) break;
        p = comma + 1;
    }
    Release(c, copy);
}

// Frees count texts and then the array itself; a NULL array is skipped, and NULL entries are
// skipped by Release.
void ReleaseTexts(FmuInstance* c, char** texts, int count) {
    if (!texts) return;
    for (int i = 0; i < count; ++i) Release(c, texts[i]);
    Release(c, texts);
}

// Inputs and Outputs have the same shape.
struct PortList {
    const char* element;
    int* count;
    int** ids;
    int** vrs;
    char*** names;
};

PortList InputList() { return {"Inputs", &Data.numInputs, &Data.inputIds, &Data.inputVrs, &Data.inputNames}; }
PortList OutputList() {
    return {"Outputs", &Data.numOutputs, &Data.outputIds, &Data.outputVrs, &Data.outputNames};
}

// The two input derivative buffers live in the instance and the scratch buffer in g_buffers; each
// is reset to NULL so that a later release frees nothing twice.
void ReleaseInputBuffers(FmuInstance* c) {
    for (double*& d : c->inputDerivatives) {
        Release(c, d);
        d = nullptr;
    }
    Release(c, g_buffers.in_temp);
    g_buffers.in_temp = nullptr;
}

void ReleaseOutputBuffers(FmuInstance* c) {
    for (double*& d : c->outputDerivatives) {
        Release(c, d);
        d = nullptr;
    }
    for (double** b : {&g_buffers.out_temp, &g_buffers.out, &g_buffers.old_out, &g_buffers.old_old_out}) {
        Release(c, *b);
        *b = nullptr;
    }
}

// The names are freed before count is zeroed, because ReleaseTexts needs the count to reach each
// text.
void ReleasePortList(FmuInstance* c, const PortList& l) {
    Release(c, *l.ids);
    Release(c, *l.vrs);
    ReleaseTexts(c, *l.names, *l.count);
    *l.ids = nullptr;
    *l.vrs = nullptr;
    *l.names = nullptr;
    *l.count = 0;
}

// An id, vr or names list that comes before number is dropped when number replaces the lists. Each
// number needs as many names as it claims: with number="3" and names="a,b", the read fails before
// any memory is taken.
void ProcessPorts(FmuInstance* c, const char** atts, const PortList& l, bool input) {
    for (int i = 0; atts[i] && !g_reader.failed; i += 2) {
        const char* key = atts[i];
        const char* value = atts[i + 1];
        if (std::strcmp(key, "number") == 0) {
            int n = ReadDecimal(value);
            if (n < 0) {
                Fail("%s number %d is negative", l.element, n);
                return;
            }
            // The names list bounds the number, before anything is taken for it.
            int named = ListItems(Attribute(atts, "names"));
            if (n > named) {
                Fail("%s number is %d but its names list holds %d", l.element, n, named);
                return;
            }
            // A repeated number replaces the earlier lists and their buffers.
            ReleasePortList(c, l);
            // The per-port step buffers are sized by the count, so they go with the old lists and
            // are taken again at the end tag.
            if (input) ReleaseInputBuffers(c); else ReleaseOutputBuffers(c);
            if (n == 0) continue;
            *l.ids = static_cast<int*>(Allocate(c, n, sizeof(int)));
            *l.vrs = static_cast<int*>(Allocate(c, n, sizeof(int)));
            *l.names = static_cast<char**>(Allocate(c, n, sizeof(char*)));
            // Fail has already recorded the fault; count stays 0, so ReleasePortList later frees
            // whatever arrays were taken without reading any names.
            if (!*l.ids || !*l.vrs || !*l.names) return;
            *l.count = n;
        } else if (std::strcmp(key, "id") == 0 || std::strcmp(key, "vr") == 0) {
            // The first letter is enough to tell the two keys apart, since only "id" and "vr"
            // reach this branch.
            int* target = key[0] == 'i' ? *l.ids : *l.vrs;
            ForEachListItem(c, value, [&](int pos, const char* item) {
                // Items past the count are ignored; positions that get no item keep the zero that
                // the master's allocateMemory gives, and CheckPorts later bounds every vr.
                if (pos < *l.count) target[pos] = ReadDecimal(item);
            });
        } else if (std::strcmp(key, "names") == 0) {
            ForEachListItem(c, value, [&](int pos, const char* item) {
                if (pos >= *l.count) return;
                char* copy = CopyOwned(c, item);
                if (!copy) return;
                // A repeated names list replaces the earlier text at that position.
                Release(c, (*l.names)[pos]);
                (*l.names)[pos] = copy;
            });
        }
    }
}

// Runs at the Inputs or Outputs end tag with the final count. Each buffer holds n doubles (n = 3
// gives 24 bytes): two derivative buffers plus one scratch buffer for inputs, and two derivative
// buffers plus four history buffers for outputs. With n = 0 the buffers stay NULL, which
// ZeroDerivatives skips.
void EndPorts(FmuInstance* c, bool input) {
    int n = input ? Data.numInputs : Data.numOutputs;
    if (input) ReleaseInputBuffers(c); else ReleaseOutputBuffers(c);
    if (n == 0) return;
    std::size_t bytes = static_cast<std::size_t>(n) * sizeof(double);
    if (input) {
        for (double*& d : c->inputDerivatives) d = static_cast<double*>(Allocate(c, 1, bytes));
        g_buffers.in_temp = static_cast<double*>(Allocate(c, 1, bytes));
    } else {
        for (double*& d : c->outputDerivatives) d = static_cast<double*>(Allocate(c, 1, bytes));
        for (double** b : {&g_buffers.out_temp, &g_buffers.out, &g_buffers.old_out, &g_buffers.old_old_out})
            *b = static_cast<double*>(Allocate(c, 1, bytes));
    }
}

// With number="2", names="reals,strings" and value="5,1", the pending real count becomes 5 and the
// string count 1, while the integer and boolean counts keep their current values; a word other
// than the four type words is ignored.
void ProcessModelCounts(FmuInstance* c, const char** atts) {
    // The arrays change at the end tag; a type the element does not name keeps its count.
    const int current[] = {Data.realCount, Data.integerCount, Data.booleanCount, Data.stringCount};
    std::memcpy(g_reader.pendingCounts, current, sizeof current);
    int n = 0;
    int* counts = nullptr;
    char** words = nullptr;
    int named = 0;
    // Raised when number exceeds the names list, or when fewer names were stored than number
    // claims.
    auto unnamed = [](int given, int names) {
        Fail("ModelCounts gives %d counts but names only %d of them", given, names);
    };
    for (int i = 0; atts[i] && !g_reader.failed; i += 2) {
        const char* key = atts[i];
        const char* value = atts[i + 1];
        if (std::strcmp(key, "number") == 0) {
            int m = ReadDecimal(value);
            if (m < 0) {
                Fail("ModelCounts number %d is negative", m);
                break;
            }
            // A repeated number discards the earlier counts and names of this element.
            Release(c, counts);
            ReleaseTexts(c, words, n);
            counts = nullptr;
            words = nullptr;
            n = 0;
            named = 0;
            if (m == 0) continue;
            // The names list bounds the number, before anything is taken for it.
            int items = ListItems(Attribute(atts, "names"));
            if (m > items) {
                unnamed(m, items);
                break;
            }
            counts = static_cast<int*>(Allocate(c, m, sizeof(int)));
            words = static_cast<char**>(Allocate(c, m, sizeof(char*)));
            if (!counts || !words) break;
            n = m;
        } else if (std::strcmp(key, "value") == 0) {
            ForEachListItem(c, value, [&](int pos, const char* item) {
                if (pos < n) counts[pos] = ReadDecimal(item);
            });
        } else if (std::strcmp(key, "names") == 0) {
            named = 0;
            ForEachListItem(c, value, [&](int pos, const char* item) {
                if (pos >= n) return;
                char* copy = CopyOwned(c, item);
                if (!copy) return;
                Release(c, words[pos]);
                words[pos] = copy;
                named = pos + 1;
            });
        }
    }
    // A names list before the number stored nothing.
    if (!g_reader.failed && named < n) unnamed(n, named);
    for (int i = 0; i < n && !g_reader.failed; ++i) {
        const char* w = words[i];
        int datatype = -1;
        if (!w) continue;
        if (std::strcmp(w, "reals") == 0) datatype = DT_REAL;
        else if (std::strcmp(w, "integers") == 0) datatype = DT_INTEGER;
        else if (std::strcmp(w, "booleans") == 0) datatype = DT_BOOLEAN;
        else if (std::strcmp(w, "strings") == 0) datatype = DT_STRING;
        if (datatype < 0) continue;
        if (counts[i] < 0) {
            Fail("ModelCounts gives a negative count %d for %s", counts[i], w);
            break;
        }
        g_reader.pendingCounts[datatype] = counts[i];
    }
    Release(c, counts);
    ReleaseTexts(c, words, n);
}

// ResizeSlots returns <0 when out of memory, >0 when a parameter declared earlier would fall
// outside the new count (reported through loss), and 0 on success. Only success lets Param
// elements follow.
void EndModelCounts(FmuInstance* c) {
    // Parameters read before a repeated ModelCounts keep their slots and values.
    SlotLoss loss;
    int result = ResizeSlots(c, g_reader.pendingCounts, &loss);
    if (result < 0) {
        Fail("out of memory");
    } else if (result > 0) {
        FmuVariable& slot = SlotArray(c, loss.datatype)[loss.vr];
        Fail("ModelCounts leaves %s parameter \"%s\" at value reference %d outside the %d %s "
             "variables",
             kSlotKinds[loss.datatype], slot.name, loss.vr, loss.count, kSlotKinds[loss.datatype]);
    } else {
        g_reader.modelCountsSeen = true;
    }
}

// Attributes may come in any order, except that value is read by the datatype seen so far: a value
// that precedes its datatype is ignored. A boolean is 1 only for exactly "true". Name and
// description are cut to their 1024-byte buffers.
void ProcessParameters(FmuInstance* c, const char** atts) {
    int datatype = DT_NONE;
    int vr = -1;
    char name[1024] = {0};
    char description[1024] = {0};
    SlotValue slotValue;
    std::memset(&slotValue, 0, sizeof slotValue);
    char* text = nullptr;  // a string value, owned until a slot takes it
    for (int i = 0; atts[i]; i += 2) {
        const char* key = atts[i];
        const char* value = atts[i + 1];
        if (std::strcmp(key, "datatype") == 0) {
            datatype = DatatypeCode(value);
        } else if (std::strcmp(key, "vr") == 0) {
            vr = ReadDecimal(value);
        } else if (std::strcmp(key, "name") == 0) {
            CopyText(name, sizeof name, value);
        } else if (std::strcmp(key, "description") == 0) {
            CopyText(description, sizeof description, value);
        } else if (std::strcmp(key, "value") == 0) {
            switch (datatype) {
            case DT_REAL: slotValue.real = ReadReal(value); break;
            case DT_INTEGER: slotValue.integer = ReadDecimal(value); break;
            case DT_BOOLEAN: slotValue.boolean = std::strcmp(value, "true") == 0 ? 1 : 0; break;
            case DT_STRING: {
                // Out of memory fails the read rather than drop the value.
                Release(c, text);
                std::size_t len = std::strlen(value);
                // A repeated string value replaces the earlier copy, which is freed just above.
                text = static_cast<char*>(Allocate(c, len + 1, 1));
                if (text) std::memcpy(text, value, len + 1);
                break;
            }
            default: break;
            }
        }
    }
    // A parameter without a known datatype declares no slot, but it can still fail the
    // general-parameter datatype check below.
    if (datatype <= DT_STRING) {
        FmuVariable* slots = SlotArray(c, datatype);
        int count = SlotCount(datatype);
        // A Param is refused before ModelCounts has ended, or when its type has no slot array.
        if (!g_reader.modelCountsSeen || !slots) {
            Fail("%s parameter \"%s\" comes before ModelCounts", kSlotKinds[datatype], name);
        } else if (vr < 0 || vr >= count) {
            Fail("value reference %d of %s parameter \"%s\" is outside the %d %s variables", vr,
                 kSlotKinds[datatype], name, count, kSlotKinds[datatype]);
        }
        if (g_reader.failed) {
            Release(c, text);
            return;
        }
        // Records the first value reference of each type met inside ModelParams; the start tag
        // resets all four to -1.
        if (Data.firstModelParamVr[datatype] == -1 && g_reader.inModelParamsElement)
            Data.firstModelParamVr[datatype] = vr;
        // The slot takes ownership of the string; text is cleared so that the release below leaves
        // it alone.
        if (datatype == DT_STRING) {
            slotValue.string = text;
            text = nullptr;
        }
        DeclareSlot(c, datatype, vr, name, description, slotValue);
    }
    // Frees a string value that no slot took, for example one whose declaration failed.
    Release(c, text);
    if (!g_reader.inGeneralParamsElement) return;
    if (std::strstr(description, "RTA:")) ++Data.rtaCount;
    for (int row = 0; row < GP_COUNT; ++row) {
        // A substring match, taken in table order: a name that contains "output_rate" anywhere
        // matches that row, and the first matching row ends the search.
        if (!std::strstr(name, kGeneralParamSpecs[row].name)) continue;
        if (datatype != kGeneralParamSpecs[row].datatype) {
            Fail("general parameter \"%s\" has datatype \"%s\" where \"%s\" is expected", name,
                 kDatatypeNames[datatype], kDatatypeNames[kGeneralParamSpecs[row].datatype]);
            return;
        }
        GeneralParam& gp = Data.generalParams[row];
        gp.vr = vr;
        gp.datatype = datatype;
        gp.declared = 1;
        // The slot was just declared, so its value is the one read here; a string is shared with
        // the slot rather than copied, and a boolean is kept as an integer.
        FmuVariable& slot = SlotArray(c, datatype)[vr];
        switch (datatype) {
        case DT_REAL: gp.value.real = slot.value->real; break;
        case DT_INTEGER: gp.value.integer = slot.value->integer; break;
        case DT_BOOLEAN: gp.value.integer = static_cast<int>(slot.value->boolean); break;
        default: gp.value.string = slot.value->string; break;
        }
        return;
    }
}

// The last occurrence of key wins; the field is left unchanged when the key is absent.
void AttributeInto(const char** atts, const char* key, char* field, std::size_t size) {
    for (int i = 0; atts[i]; i += 2)
        if (std::strcmp(atts[i], key) == 0) CopyText(field, size, atts[i + 1]);
}

// The product attribute's text picks productType 1, 2 or 0, and any other text gives 3, which
// ValidateXmlContents refuses.
void ProcessFMIInfo(FmuInstance*, const char** atts) {
    AttributeInto(atts, "fmiVersion", Data.fmiVersion, sizeof Data.fmiVersion);
    AttributeInto(atts, "guid", Data.guid, sizeof Data.guid);
    AttributeInto(atts, "modelIdentifier", Data.modelIdentifier, sizeof Data.modelIdentifier);
    for (int i = 0; atts[i]; i += 2) {
        if (std::strcmp(atts[i], "product") != 0) continue;
        const char* p = atts[i + 1];
        if (std::strstr(p, "Kovra Brenn")) Data.productType = 1;
        else if (std::strstr(p, "Kovra Gyrel")) Data.productType = 2;
        else if (std::strstr(p, "Kovra Plenk")) Data.productType = 0;
        else Data.productType = 3;
    }
}

void ProcessInitCommands(FmuInstance*, const char** atts) {
    for (int i = 0; atts[i]; i += 2)
        if (std::strcmp(atts[i], "number") == 0) Data.initCommandCount = ReadDecimal(atts[i + 1]);
    AttributeInto(atts, "commands", Data.initCommands, sizeof Data.initCommands);
}

// An empty name leaves userExe NULL; a repeated attribute frees the earlier copy.
void ProcessUserExe(FmuInstance* c, const char** atts) {
    for (int i = 0; atts[i]; i += 2) {
        if (std::strcmp(atts[i], "name") != 0) continue;
        Release(c, Data.userExe);
        Data.userExe = atts[i + 1][0] ? CopyOwned(c, atts[i + 1]) : nullptr;
    }
}

// Keeps the current id when the element has no id attribute.
int IdAttribute(const char** atts, int current) {
    for (int i = 0; atts[i]; i += 2)
        if (std::strcmp(atts[i], "id") == 0) current = ReadDecimal(atts[i + 1]);
    return current;
}

void ReportInvalid(FmuInstance* c, const char* format, ...) KOVRA_PRINTF(2, 3);

// Faults of the document as a whole, found once it is read.
void ReportInvalid(FmuInstance* c, const char* format, ...) {
    char text[1536];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    fmu_report_twin(c, fmi2Fatal, "ERROR", "ERROR: ",
                    "modelInfo.xml is invalid: %s. Verify if the file is corrupt.", text);
}

// Every port needs a name and a real value reference below realCount: with 10 real variables, vr
// 10 is refused and vr 9 is accepted.
int CheckPorts(FmuInstance* c, const PortList& l) {
    for (int i = 0; i < *l.count; ++i) {
        if (!(*l.names)[i]) {
            ReportInvalid(c, "%s item %d has no name", l.element, i + 1);
            return -1;
        }
        int vr = (*l.vrs)[i];
        if (vr < 0 || vr >= Data.realCount) {
            ReportInvalid(c, "%s item \"%s\" has value reference %d outside the %d real variables",
                          l.element, (*l.names)[i], vr, Data.realCount);
            return -1;
        }
    }
    return 0;
}

int CheckDocument(FmuInstance* c) {
    if (!g_reader.modelCountsSeen) {
        ReportInvalid(c, "it has no ModelCounts element");
        return -1;
    }
    if (CheckPorts(c, InputList()) < 0 || CheckPorts(c, OutputList()) < 0) return -1;
    // The model files are named from it, and the batch runs rename and remove them.
    const char* id = Data.modelIdentifier;
    // Refuses an empty name, "." and "..", and any name that contains a forward or back slash.
    if (!id[0] || std::strcmp(id, ".") == 0 || std::strcmp(id, "..") == 0 ||
        std::strpbrk(id, "/\\")) {
        ReportInvalid(c, "modelIdentifier \"%s\" is not a plain file name", id);
        return -1;
    }
    return 0;
}

}  // namespace

int SlotCount(int datatype) {
    switch (datatype) {
    case DT_REAL: return Data.realCount;
    case DT_INTEGER: return Data.integerCount;
    case DT_BOOLEAN: return Data.booleanCount;
    case DT_STRING: return Data.stringCount;
    default: return 0;
    }
}

// Returns the name's 1-based position in the table ("Inputs" gives 4, "Param" gives 15) and -1 for
// an unknown name. The handlers switch on these numbers, so the table's order must not change.
int GetElementVal(const char* name) {
    static const char* const names[] = {
        "ModelInfo", "fmiInformation", "VendorSpecificInfo", "Inputs", "Outputs",
        "UserExe", "ExportDir", "InitCommands", "Alias", "AssemblyFile",
        "ModelCounts", "Parameters", "GeneralParams", "ModelParams", "Param",
        "AppDir", "EventSet", "PInput", "POutput"};
    for (int i = 0; i < static_cast<int>(sizeof names / sizeof names[0]); ++i)
        if (std::strcmp(name, names[i]) == 0) return i + 1;
    return -1;
}

// Elements with no case here, such as ModelInfo, VendorSpecificInfo and Parameters, are only
// containers and are passed over.
void StartElement_Handler(void* userData, const char* name, const char** atts) {
    FmuInstance* c = static_cast<FmuInstance*>(userData);
    if (g_reader.failed) return;
    switch (GetElementVal(name)) {
    case 2: ProcessFMIInfo(c, atts); break;
    case 4: ProcessPorts(c, atts, InputList(), true); break;
    case 5: ProcessPorts(c, atts, OutputList(), false); break;
    case 6: ProcessUserExe(c, atts); break;
    case 7:
        AttributeInto(atts, "windows_name", Data.exportDirWindows, sizeof Data.exportDirWindows);
        AttributeInto(atts, "linux_name", Data.exportDirLinux, sizeof Data.exportDirLinux);
        break;
    case 8: ProcessInitCommands(c, atts); break;
    case 9: AttributeInto(atts, "name", Data.alias, sizeof Data.alias); break;
    case 10:
        // The variant defaults to "default" and is overwritten only when the element has a variant
        // attribute.
        CopyText(Data.assemblyVariant, sizeof Data.assemblyVariant, "default");
        AttributeInto(atts, "name", Data.assemblyName, sizeof Data.assemblyName);
        AttributeInto(atts, "variant", Data.assemblyVariant, sizeof Data.assemblyVariant);
        break;
    case 11: ProcessModelCounts(c, atts); break;
    case 13:
        g_reader.inGeneralParamsElement = 1;
        Data.rtaCount = 0;
        break;
    case 14:
        g_reader.inModelParamsElement = 1;
        for (int& v : Data.firstModelParamVr) v = -1;
        break;
    case 15: ProcessParameters(c, atts); break;
    case 16: AttributeInto(atts, "name", Data.appDir, sizeof Data.appDir); break;
    case 17:
        // Cleared first, so a later EventSet missing an attribute does not keep the earlier
        // element's value.
        Data.eventSetName[0] = '\0';
        Data.eventSetFile[0] = '\0';
        AttributeInto(atts, "name", Data.eventSetName, sizeof Data.eventSetName);
        AttributeInto(atts, "file", Data.eventSetFile, sizeof Data.eventSetFile);
        break;
    case 18: Data.pInputId = IdAttribute(atts, Data.pInputId); break;
    case 19: Data.pOutputId = IdAttribute(atts, Data.pOutputId); break;
    default: break;
    }
}

// The work that needs the complete element happens at end tags: port buffers sized by the final
// count, slot arrays resized to the pending counts, and the section flags cleared.
void EndElement_Handler(void* userData, const char* name) {
    FmuInstance* c = static_cast<FmuInstance*>(userData);
    if (g_reader.failed) return;
    switch (GetElementVal(name)) {
    case 4: EndPorts(c, true); break;
    case 5: EndPorts(c, false); break;
    case 11: EndModelCounts(c); break;
    case 13: g_reader.inGeneralParamsElement = 0; break;
    case 14: g_reader.inModelParamsElement = 0; break;
    default: break;
    }
}

// Writes the same message to standard error and to the master's logger, then closes file when one
// is given.
void LogError(FmuInstance* c, int line, const char* text, FILE* file) {
    if (!text) text = "unknown error";
    std::fprintf(stderr, "ERROR: Error in parsing modelInfo.xml at line %d. Error string is: %s\n",
                 line, text);
    fmu_report(c, fmi2Fatal, "ERROR", "Error in parsing modelInfo.xml at line %d. Error string is: %s",
               line, text);
    if (file) std::fclose(file);
}

// Each read starts from all-zero model information and reader state. Faults in the XML itself come
// first; a fault recorded by Fail is reported only after a clean parse, and CheckDocument runs
// only when both of these found nothing.
int ReadModelInfoFile(const char* path, FmuInstance* c) {
    sax::SAX reader;
    reader.SetUserData(c);
    reader.SetElementHandler(&StartElement_Handler, &EndElement_Handler);
    std::memset(&Data, 0, sizeof Data);
    std::memset(&g_reader, 0, sizeof g_reader);
    g_reader.reader = &reader;

    // Closed on every way out, an exception of the parser included.
    std::unique_ptr<FILE, int (*)(FILE*)> owned(std::fopen(path, "rb"), &std::fclose);
    FILE* file = owned.get();
    if (!file) {
        LogError(c, 0, sax::SAX::ErrorString(sax::SAX::ERROR_FILE_NOT_OPENED), nullptr);
        g_reader.reader = nullptr;
        return -1;
    }
    static char buffer[kPieceSize];
    int result = 0;
    for (;;) {
        // A short read marks the last piece; a file whose size is an exact multiple of 32768 ends
        // with a read of 0 bytes, which is passed to the parser as the final, empty piece.
        int count = static_cast<int>(std::fread(buffer, 1, kPieceSize, file));
        bool last = count != kPieceSize;
        try {
            // The parser reports errors both by returning false and by throwing an ErrorCode; both
            // end the read with the parser's current line.
            if (!reader.Parse(buffer, count, last)) {
                int code = reader.GetErrorCode();
                LogError(c, reader.GetCurrentLineNumber(), sax::SAX::ErrorString(code), nullptr);
                result = -1;
                break;
            }
        } catch (sax::SAX::ErrorCode code) {
            LogError(c, reader.GetCurrentLineNumber(), sax::SAX::ErrorString(code), nullptr);
            result = -1;
            break;
        }
        if (last) break;
    }
    // The parser is a local object, so Fail must not reach it once this function returns.
    g_reader.reader = nullptr;
    if (result == 0 && g_reader.failed) {
        LogError(c, g_reader.errorLine, g_reader.errorText, nullptr);
        result = -1;
    }
    if (result == 0) result = CheckDocument(c);
    return result;
}

int parseModelInfoXml(FmuInstance* c) {
    const char* dir = c->resourceDir;
    if (std::strncmp(dir, "file://", 7) == 0) dir += 7;
    char path[1024] = {0};
    int n = std::snprintf(path, sizeof path, "%s/modelInfo.xml", dir);
    if (path[0] == '/' && path[1] && path[2] == ':') std::memmove(path, path + 1, std::strlen(path));
    int read = -1;
    // A path that does not fit in the 1024 bytes is treated like a file that cannot be opened.
    if (n > 0 && static_cast<std::size_t>(n) < sizeof path) {
        read = ReadModelInfoFile(path, c);
    } else {
        LogError(c, 0, sax::SAX::ErrorString(sax::SAX::ERROR_FILE_NOT_OPENED), nullptr);
    }
    if (read < 0) {
        std::fprintf(stderr, "ERROR: Error reading model Info xml. \n");
        fmu_report(c, fmi2Fatal, "ERROR", "Error reading model Info xml");
        return -1;
    }

    // Undeclared general parameters leave the built-in defaults in place.
    ResetSlaveSettings();
    const GeneralParam* gp = Data.generalParams;
    if (gp[GP_SOLVER_SELECTION].declared) g_settings.solver_selection = gp[GP_SOLVER_SELECTION].value.integer;
    if (gp[GP_COMMUNICATION_MODE].declared)
        g_settings.communication_mode = gp[GP_COMMUNICATION_MODE].value.integer;
    if (gp[GP_OUTPUT_RATE].declared) g_settings.fmu_output_rate = gp[GP_OUTPUT_RATE].value.integer;
    if (gp[GP_INPUT_INTERPOLATION_ORDER].declared)
        g_settings.input_interp_order = gp[GP_INPUT_INTERPOLATION_ORDER].value.integer;
    if (gp[GP_OUTPUT_EXTRAPOLATION_ORDER].declared)
        g_settings.output_extrap_order = gp[GP_OUTPUT_EXTRAPOLATION_ORDER].value.integer;

    GeneralParam& scale = Data.generalParams[GP_COMMUNICATION_SCALE];
    // The environment variable overrides the declared value, and it is also written into the
    // declared slot so that a get of that parameter returns the value in force. When the variable
    // is absent, a declared value is used.
    if (const char* env = std::getenv("KOVRA_FMU_COMMUNICATION_SCALE")) {
        int v = ReadDecimal(env);
        g_settings.communication_scale = v;
        scale.value.integer = v;
        if (scale.declared) c->integers[scale.vr].value->integer = v;
        if (c->loggingOn) fmu_report(c, fmi2OK, "INFO", "KOVRA_FMU_COMMUNICATION_SCALE setting to %d.", v);
    } else if (scale.declared) {
        g_settings.communication_scale = scale.value.integer;
    }

    // For product type 0, rt_animation is left as the reset set it; for other types it is 1 only
    // when animation is declared and equals 1.
    if (Data.productType != 0)
        g_settings.rt_animation = gp[GP_ANIMATION].declared && gp[GP_ANIMATION].value.integer == 1 ? 1 : 0;
    // An undeclared hostname, or one with no string value, gives an empty hostname.
    const GeneralParam& host = gp[GP_KOVRA_HOSTNAME];
    CopyText(g_settings.kovra_hostname, sizeof g_settings.kovra_hostname,
             host.declared && host.value.string ? host.value.string : "");
    return 0;
}

// Refuses a version other than "2.0", a NULL or different GUID, a document that gives both export
// directories, and product type 3. Each refusal is reported at fmi2Fatal.
int ValidateXmlContents(const char* guid, FmuInstance* c) {
    if (std::strcmp(Data.fmiVersion, "2.0") != 0) {
        fmu_report_twin(c, fmi2Fatal, "ERROR", "ERROR: ",
                        "Unsupported FMU version %s found in modelInfo.xml. Supported version is 2.0. "
                        "Verify if the file is corrupt.",
                        Data.fmiVersion);
        return -1;
    }
    if (!guid || std::strcmp(Data.guid, guid) != 0) {
        fmu_report_twin(c, fmi2Fatal, "ERROR", "ERROR: ",
                        "GUID in modelDescription is different than the one in model.");
        return -1;
    }
    if (Data.exportDirWindows[0] && Data.exportDirLinux[0]) {
        fmu_report_twin(c, fmi2Fatal, "ERROR", "ERROR: ",
                        "Export directory in modelInfo.xml is invalid. Verify if the file is corrupt.");
        return -1;
    }
    if (Data.productType == 3) {
        fmu_report_twin(c, fmi2Fatal, "ERROR", "ERROR: ",
                        "Unknown FMU type found in modelInfo.xml. Verify if the file is corrupt.");
        return -1;
    }
    return 0;
}

// The names are freed before the counts are zeroed, because ReleaseTexts needs those counts to
// reach each text.
void ReleaseResources(FmuInstance* c) {
    ReleaseInputBuffers(c);
    ReleaseOutputBuffers(c);
    Release(c, Data.inputIds);
    Release(c, Data.inputVrs);
    Release(c, Data.outputIds);
    Release(c, Data.outputVrs);
    // Every pointer is reset to NULL, so a second call frees nothing twice.
    Data.inputIds = Data.inputVrs = Data.outputIds = Data.outputVrs = nullptr;
    Release(c, Data.userExe);
    Data.userExe = nullptr;
    ReleaseTexts(c, Data.inputNames, Data.numInputs);
    ReleaseTexts(c, Data.outputNames, Data.numOutputs);
    Data.inputNames = Data.outputNames = nullptr;
    ReleaseSlots(c);
    Data.numInputs = Data.numOutputs = 0;
}
