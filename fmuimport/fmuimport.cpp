/*
 * Implements the FMI 2.0 import interface: a context that logs and keeps the last error, an unpack
 * of the FMU archive into a folder under the context's instance lock, an import object built from
 * the unpacked modelDescription.xml, the loading of the platform binary with its functions bound
 * by kind, and the instance calls. A caller first runs fmi_import_get_fmi_version, which unpacks
 * or reuses the folder and holds it shared, then fmi2_import_parse_xml on that folder, then
 * fmi2_import_create_dllfmu and fmi2_import_instantiate before any instance call. Each instance
 * call goes through one wrapper that stops calling the FMU once it has returned fmi2Error or
 * fmi2Fatal. After an fmi2Fatal the library stays loaded for the whole process and is recorded in
 * a process-wide list with the size and CRC-32 of its file, which every later load of the same
 * path is checked against.
 */
#include "fmuimport.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "archive.h"
#include "folder_tree.h"
#include "context.h"
#include "model_description.h"
#include "native_path.h"
#include "platform.h"
#include "test_pause.h"

using fmuimport::ModelDescription;
using fmuimport::Variable;

namespace {

// The FMI functions the plug-in calls, by kind.
struct Functions {
    // Every member stays null unless create_dllfmu bound it for the loaded kind; call() answers
    // fmi2Error without calling when the member it needs is null.
    fmi2GetTypesPlatformTYPE* GetTypesPlatform = nullptr;
    fmi2GetVersionTYPE* GetVersion = nullptr;
    fmi2InstantiateTYPE* Instantiate = nullptr;
    fmi2FreeInstanceTYPE* FreeInstance = nullptr;
    fmi2SetupExperimentTYPE* SetupExperiment = nullptr;
    fmi2EnterInitializationModeTYPE* EnterInitializationMode = nullptr;
    fmi2ExitInitializationModeTYPE* ExitInitializationMode = nullptr;
    fmi2TerminateTYPE* Terminate = nullptr;
    fmi2SetRealTYPE* SetReal = nullptr;
    fmi2SetIntegerTYPE* SetInteger = nullptr;
    fmi2SetBooleanTYPE* SetBoolean = nullptr;
    fmi2GetRealTYPE* GetReal = nullptr;
    fmi2GetIntegerTYPE* GetInteger = nullptr;
    fmi2GetBooleanTYPE* GetBoolean = nullptr;
    fmi2SetTimeTYPE* SetTime = nullptr;
    fmi2SetContinuousStatesTYPE* SetContinuousStates = nullptr;
    fmi2GetContinuousStatesTYPE* GetContinuousStates = nullptr;
    fmi2GetDerivativesTYPE* GetDerivatives = nullptr;
    fmi2GetEventIndicatorsTYPE* GetEventIndicators = nullptr;
    fmi2EnterEventModeTYPE* EnterEventMode = nullptr;
    fmi2NewDiscreteStatesTYPE* NewDiscreteStates = nullptr;
    fmi2EnterContinuousTimeModeTYPE* EnterContinuousTimeMode = nullptr;
    fmi2CompletedIntegratorStepTYPE* CompletedIntegratorStep = nullptr;
    fmi2DoStepTYPE* DoStep = nullptr;
};

// One exported function: the symbol to look up, a setter that stores the found address in its
// typed member of Functions, and the kinds that need it, matched against bit 1 or 2 in
// create_dllfmu.
struct Binding {
    const char* name;
    void (*assign)(Functions& fn, void* address);
    int kinds;  // bit 1 ME, bit 2 CS
};

// Prefixes the stringized member with "fmi2", so SetReal looks up "fmi2SetReal"; the lambda casts
// the untyped address to exactly the type of that member.
#define FMUIMPORT_BIND(member, kinds)                                                 \
    {"fmi2" #member,                                                                  \
     [](Functions& fn, void* address) {                                               \
         fn.member = reinterpret_cast<decltype(fn.member)>(address);                  \
     },                                                                               \
     kinds}

// Kinds 3 bind for both; with these 24 entries a Model Exchange load needs 23 symbols (all but
// DoStep) and a Co-Simulation load needs 15 (the 14 shared ones and DoStep). Any one missing fails
// the load.
const Binding kBindings[] = {
    FMUIMPORT_BIND(GetTypesPlatform, 3),
    FMUIMPORT_BIND(GetVersion, 3),
    FMUIMPORT_BIND(Instantiate, 3),
    FMUIMPORT_BIND(FreeInstance, 3),
    FMUIMPORT_BIND(SetupExperiment, 3),
    FMUIMPORT_BIND(EnterInitializationMode, 3),
    FMUIMPORT_BIND(ExitInitializationMode, 3),
    FMUIMPORT_BIND(Terminate, 3),
    FMUIMPORT_BIND(SetReal, 3),
    FMUIMPORT_BIND(SetInteger, 3),
    FMUIMPORT_BIND(SetBoolean, 3),
    FMUIMPORT_BIND(GetReal, 3),
    FMUIMPORT_BIND(GetInteger, 3),
    FMUIMPORT_BIND(GetBoolean, 3),
    FMUIMPORT_BIND(SetTime, 1),
    FMUIMPORT_BIND(SetContinuousStates, 1),
    FMUIMPORT_BIND(GetContinuousStates, 1),
    FMUIMPORT_BIND(GetDerivatives, 1),
    FMUIMPORT_BIND(GetEventIndicators, 1),
    FMUIMPORT_BIND(EnterEventMode, 1),
    FMUIMPORT_BIND(NewDiscreteStates, 1),
    FMUIMPORT_BIND(EnterContinuousTimeMode, 1),
    FMUIMPORT_BIND(CompletedIntegratorStep, 1),
    FMUIMPORT_BIND(DoStep, 2),
};

// A model identifier becomes a file name: nothing that names another folder.
bool plain_file_name(const std::string& id, std::string& reason) {
    // The comma expression stores the reason, then returns false, as in every refusal below.
    if (id.empty()) return reason = "the modelIdentifier is empty", false;
    if (id == "." || id == "..")
        return reason = "the modelIdentifier \"" + id + "\" is not a file name", false;
    // Any slash, backslash or colon is refused, so the identifier joined under binaries/<platform>
    // cannot name a file elsewhere; "../m" is refused at its first '/'.
    for (char c : id)
        if (c == '/' || c == '\\' || c == ':')
            return reason = "the modelIdentifier \"" + id + "\" is not a plain file name", false;
    return true;
}

// The libraries an fmi2Fatal keeps loaded for the life of the process, by
// the path they were loaded from, with the size and CRC-32 of the file
// loaded. The system's loader hands that library back for every later load
// of the path, whatever file an unpack has put there since.
struct KeptLibrary {
    // Kept as the text the library was loaded from; lookups compare it with same_path, without
    // normalizing separators or "." components.
    std::string path;
    std::uintmax_t size = 0;
    uint32_t crc = 0;
    bool known = false;  // the file could be read when its FMU failed
};

// A function-local static, built on first use and shared by every import in the process; this file
// only ever appends to it.
std::vector<KeptLibrary>& kept_libraries() {
    static std::vector<KeptLibrary> kept;
    return kept;
}

bool same_path(const std::string& a, const std::string& b) {
    // Where names ignore case, paths match byte by byte after tolower, so "A/M.dll" matches
    // "a/m.dll"; strings of different length never match.
    if (!fmuimport::platform::kNamesIgnoreCase) return a == b;
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

const KeptLibrary* kept_library(const std::string& path) {
    // Linear search; the first entry that matches wins, and keep_for_the_process adds no second
    // entry for one path.
    for (const KeptLibrary& k : kept_libraries())
        if (same_path(k.path, path)) return &k;
    return nullptr;
}

// The size and CRC-32 of a binary; known false when it cannot be read.
KeptLibrary digest_of(const std::string& path) {
    // known starts false, so a file whose size cannot be read gives size 0 and known false;
    // crc_of_file sets known only when it reads the whole file.
    KeptLibrary d;
    d.path = path;
    std::error_code ec;
    const std::filesystem::path file = fmuimport::PathFromText(path);
    d.size = std::filesystem::file_size(file, ec);
    if (ec) return d;
    d.crc = fmuimport::crc_of_file(file, d.known);
    return d;
}

}  // namespace

// Owns a copy of one Variable; the typed subclasses add no members and are reached only through
// typed(), after the base type has been checked.
struct fmi2_import_variable_t {
    Variable v;
};
struct fmi2_import_real_variable_t : fmi2_import_variable_t {};
struct fmi2_import_integer_variable_t : fmi2_import_variable_t {};
struct fmi2_import_bool_variable_t : fmi2_import_variable_t {};
struct fmi2_import_enum_variable_t : fmi2_import_variable_t {};

// Holds pointers into fmu->variables without owning them: they stay valid only while that import
// object lives.
struct fmi2_import_variable_list_t {
    std::vector<fmi2_import_variable_t*> items;
};

struct fmi2_import_t {
    // The context is not owned; it must outlive this object, since every error is logged through
    // it.
    fmi_import_context_t* context = nullptr;
    std::string dir;
    ModelDescription md;
    std::vector<std::unique_ptr<fmi2_import_variable_t>> variables;
    // The handle from load_library, or null while no binary is loaded; create_dllfmu sets it
    // together with library_path and fn.
    void* library = nullptr;
    std::string library_path;  // the file the library was loaded from
    Functions fn;
    // Copied in create_dllfmu; Instantiate gets the address of this member, which lives as long as
    // the import object.
    fmi2CallbackFunctions callbacks{};
    fmi2Component component = nullptr;
    // fmi2OK until an instance call returns fmi2Error or fmi2Fatal; from then every call answers
    // with this status and makes no call. Instantiate and free_instance reset it.
    fmi2Status failed = fmi2OK;  // of the live instance
    // Set by an fmi2Fatal: threads of the FMU may still run in its code, so
    // the library stays loaded for the life of the process.
    bool keep_library = false;

    void log_error(const std::string& text) { context->log(jm_log_level_error, fmuimport::kModuleCapi, text); }
};

void fmi_import_context_t::log(jm_log_level_enu_t level, const char* module, const std::string& message) {
    // An error is kept even when the logger filters it out or is missing, so get_last_error
    // reports it whatever the log level.
    if (level <= jm_log_level_error) last_error = message;
    // Forwarded only when a logger is set and the level is at most the threshold; with threshold
    // warning, verbose messages are dropped.
    if (callbacks.logger && level <= callbacks.log_level)
        callbacks.logger(&callbacks, module, level, message.c_str());
}

const char* jm_log_level_to_string(jm_log_level_enu_t level) {
    static const char* const kNames[] = {"NOTHING", "FATAL",   "ERROR", "WARNING",
                                         "INFO",    "VERBOSE", "DEBUG", "ALL"};
    // The table is indexed by the level's value; any value outside 0 to jm_log_level_all gives
    // "UNKNOWN" instead of reading past the table.
    return (level >= 0 && level <= jm_log_level_all) ? kNames[level] : "UNKNOWN";
}

fmi_import_context_t* fmi_import_allocate_context(const jm_callbacks* callbacks) {
    // Value-initialized, so with no callbacks given the copy stays zeroed: no logger, and nothing
    // is forwarded. The nothrow new gives null when memory runs out.
    auto* c = new (std::nothrow) fmi_import_context_t();
    if (c && callbacks) c->callbacks = *callbacks;
    return c;
}

// Ending the context also ends its instance lock, which fmi_import_get_fmi_version left held.
void fmi_import_free_context(fmi_import_context_t* context) { delete context; }

const char* fmi_import_get_last_error(const fmi_import_context_t* context) {
    // The pointer is valid until the next error is logged on this context or the context is freed.
    return context ? context->last_error.c_str() : "";
}

namespace {

// What a fresh unpack must hold before it may replace the last good one:
// a description of FMI 2.0 that reads, and this platform's binary of a kind
// it offers. One refused for its fmiVersion leaves that in other_version.
bool loadable(const std::filesystem::path& folder, std::string& reason, std::optional<std::string>& other_version) {
    // Parsed only for this check; the caller's import object is built later by
    // fmi2_import_parse_xml from the folder put in place.
    ModelDescription md;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(folder / "modelDescription.xml", ec))
        return reason = "the archive holds no modelDescription.xml", false;
    const std::string file = fmuimport::TextFromPath(folder / "modelDescription.xml");
    if (!fmuimport::parse_model_description(file, md, reason))
        return reason = "the archive's modelDescription.xml cannot be read: " + reason, false;
    // Only a refusal here records the version, so the caller can report an FMU 1.0 as such rather
    // than as a failed unpack.
    if (md.fmi_version != "2.0") {
        other_version = md.fmi_version;
        return reason = "the archive's modelDescription.xml is of fmiVersion \"" + md.fmi_version + "\", not 2.0", false;
    }
    if (!md.has_me && !md.has_cs)
        return reason = "the archive's modelDescription.xml offers neither Model Exchange nor Co-Simulation", false;
    const std::filesystem::path binaries = folder / "binaries" / fmuimport::platform::kBinaryFolder;
    // Each kind offered fails for its own reason; a name that is no file name
    // says more than a binary not found.
    std::string not_a_name;
    // Tries the Model Exchange identifier, then the Co-Simulation one; a kind not offered gives
    // null and is skipped. The first identifier whose binary file exists makes the folder
    // loadable.
    for (const std::string* id : {md.has_me ? &md.me_identifier : nullptr, md.has_cs ? &md.cs_identifier : nullptr}) {
        if (!id) continue;
        std::string why;
        if (!plain_file_name(*id, why)) {
            // Only the first bad name is kept; a later valid kind with a binary still makes the
            // folder loadable.
            if (not_a_name.empty()) not_a_name = why;
            continue;
        }
        if (std::filesystem::is_regular_file(binaries / fmuimport::PathFromText(*id + fmuimport::platform::kBinarySuffix), ec))
            return true;
    }
    // With ME identifier "a/b" and a CS identifier whose binary is missing, the bad-name reason is
    // given, not the missing binary.
    if (!not_a_name.empty()) return reason = not_a_name, false;
    return reason = std::string("the archive holds no binary for ") + fmuimport::platform::kBinaryFolder, false;
}

// Brings the folder to the archive under the instance lock and leaves that
// lock held shared. In its turn a load unpacks a folder that no one holds
// (or brings it back to the archive's bytes), exclusive; a folder that
// solvers run is taken as it is when it holds this FMU, else refused. A
// load that waits gets its turn once the unpack before it has ended, whole
// or failed or with its process, and then does the work itself; when that
// unpack does not end within the bound, the load fails with that reason.
bool take_folder(fmi_import_context_t* context, const char* fmu_path, const char* dir, std::string& reason,
                 std::optional<std::string>& refused_version) {
    // The same context lock is used by later code: a failure path below may return with it still
    // open, and the caller releases it.
    const std::filesystem::path unpack_dir = fmuimport::PathFromText(dir);
    fmuimport::InstanceLock& lock = context->instance_lock;
    if (!lock.open(unpack_dir, reason)) return false;
    // A zero wait only tries; false with an empty reason means another load holds the turn, while
    // a reason means the lock itself failed.
    if (!lock.take_turn(std::chrono::milliseconds(0), reason)) {
        if (!reason.empty()) return false;
        context->log(jm_log_level_info, fmuimport::kModuleUnpack,
                     std::string("Waiting for another load to end its unpack into ") + dir);
        // The test hook may shorten kTurnWait; the shortened value is also the one named in the
        // message below.
        const std::chrono::seconds bound = fmuimport::turn_wait_for_tests(fmuimport::kTurnWait);
        if (!lock.take_turn(bound, reason)) {
            if (reason.empty())
                reason = std::string("another load has been unpacking into ") + dir + " for " +
                         std::to_string(bound.count()) + " s; it did not end";
            return false;
        }
    }
    bool ok = false;
    // False with an empty reason means others hold the folder shared; a reason means failure, and
    // sharing is then not tried.
    bool exclusive = lock.try_exclusive(reason);
    // Holding it shared, the folder is reused only when its recorded unpack matches this archive's
    // entries by name, size and CRC-32.
    if (!exclusive && reason.empty() && lock.share(reason)) {
        // In this load's turn only runs hold the folder, or a load that has
        // just died and whose folder lock the system lets go after its turn:
        // the shared lock waits that out. A folder that then holds another
        // FMU is free after all when no run holds it.
        ok = fmuimport::folder_holds_archive(fmu_path, dir);
        if (!ok) {
            // Drops the shared hold, then tries once more for exclusive: when no run holds the
            // folder it is unpacked anew.
            lock.let_folder_go();
            exclusive = lock.try_exclusive(reason);
            if (!exclusive && reason.empty()) {
                // The instance is named by the last component of the folder that folder_of gives
                // for the unpack folder.
                const std::string name = fmuimport::TextFromPath(fmuimport::folder_of(unpack_dir).filename());
                reason = "another solver runs the instance \"" + name +
                         "\" with another FMU; its folder cannot be replaced now";
            }
        }
    }
    if (exclusive) {
        // Leftovers of unpacks that ended with their process are cleared, and a folder moved away
        // mid-replacement is put back, before this unpack starts.
        fmuimport::remove_unpack_leftovers(unpack_dir);
        ok = fmuimport::unpack_archive(fmu_path, dir, reason,
                                       [&refused_version](const std::filesystem::path& folder, std::string& why) {
                                           return loadable(folder, why, refused_version);
                                       });
        if (ok) {
            // A success must not read as a refused version, even if the check refused some folder
            // on the way.
            refused_version.reset();
            fmuimport::pause_for_tests("sharing");
            // Steps down from exclusive to shared, so runs of this FMU may use the folder while
            // this context holds it.
            ok = lock.share(reason);
        }
    }
    // A failed load lets the folder go before its turn, so that the next
    // load finds it free, not held as by a run.
    if (ok) lock.end_turn();
    else lock.release();
    return ok;
}

}  // namespace

fmi_version_enu_t fmi_import_get_fmi_version(fmi_import_context_t* context, const char* fmu_path,
                                             const char* dir) {
    // Null arguments fail before any lock is taken or anything is logged.
    if (!context || !fmu_path || !dir) return fmi_version_unknown_enu;
    std::string reason;
    std::optional<std::string> refused_version;
    if (!take_folder(context, fmu_path, dir, reason, refused_version)) {
        // Covers the failures inside take_folder that return without releasing, so a failed load
        // holds no part of the lock.
        context->instance_lock.release();
        if (refused_version) {
            // Not the layer's failure: the caller tells of the version, as
            // for an unpack of that version put in place.
            context->log(jm_log_level_warning, fmuimport::kModuleUnpack,
                         std::string("Cannot unpack ") + fmu_path + ": " + reason);
            // Logged as a warning only; only a refused "1.0" maps to FMI 1, any other refused
            // version to unknown.
            return *refused_version == "1.0" ? fmi_version_1_enu : fmi_version_unknown_enu;
        }
        context->log(jm_log_level_error, fmuimport::kModuleUnpack,
                     std::string("Cannot unpack ") + fmu_path + ": " + reason);
        return fmi_version_unknown_enu;
    }
    context->log(jm_log_level_verbose, fmuimport::kModuleUnpack,
                 std::string("Unpacked ") + fmu_path + " into " + dir);
    const std::filesystem::path description = fmuimport::PathFromText(dir) / "modelDescription.xml";
    std::error_code ec;
    // Checked again on the folder now in place, which a reused folder may lack even though its
    // entries match the record.
    if (!std::filesystem::is_regular_file(description, ec)) {
        context->log(jm_log_level_error, fmuimport::kModuleUnpack,
                     std::string("Cannot read ") + fmu_path + ": the archive holds no modelDescription.xml");
        return fmi_version_unknown_enu;
    }
    // Only the version attribute is read here; the full description is parsed later by
    // fmi2_import_parse_xml.
    const std::string version = fmuimport::read_fmi_version(fmuimport::TextFromPath(description));
    if (version == "2.0") return fmi_version_2_0_enu;
    if (version == "1.0") return fmi_version_1_enu;
    // Not a failure of the unpack: the caller tells of the version.
    context->log(jm_log_level_warning, fmuimport::kModuleUnpack,
                 "Unsupported or missing fmiVersion \"" + version + "\"");
    return fmi_version_unknown_enu;
}

// The third argument is ignored; the description is read from dir as it stands, and no lock is
// taken here.
fmi2_import_t* fmi2_import_parse_xml(fmi_import_context_t* context, const char* dir, void*) {
    if (!context || !dir) return nullptr;
    std::unique_ptr<fmi2_import_t> fmu(new (std::nothrow) fmi2_import_t());
    if (!fmu) return nullptr;
    fmu->context = context;
    fmu->dir = dir;
    const std::string file = fmuimport::TextFromPath(fmuimport::PathFromText(dir) / "modelDescription.xml");
    std::string error;
    // On failure the unique_ptr frees the half-built object, so nothing leaks and null is
    // returned.
    if (!fmuimport::parse_model_description(file, fmu->md, error)) {
        context->log(jm_log_level_error, fmuimport::kModuleXml, "Cannot read " + file + ": " + error);
        return nullptr;
    }
    // Each variable gets its own heap object, so pointers handed out in variable lists stay valid
    // while the vector grows.
    for (const Variable& v : fmu->md.variables) {
        auto item = std::make_unique<fmi2_import_variable_t>();
        item->v = v;
        fmu->variables.push_back(std::move(item));
    }
    context->log(jm_log_level_verbose, fmuimport::kModuleXml, "Read " + file);
    return fmu.release();
}

void fmi2_import_free(fmi2_import_t* fmu) {
    if (!fmu) return;
    // Frees the instance and unloads the library (unless an fmi2Fatal kept it) before the object
    // goes.
    fmi2_import_destroy_dllfmu(fmu);
    delete fmu;
}

const char* fmi2_import_get_last_error(const fmi2_import_t* fmu) {
    return fmu ? fmi_import_get_last_error(fmu->context) : "";
}

fmi2_fmu_kind_enu_t fmi2_import_get_fmu_kind(const fmi2_import_t* fmu) {
    if (!fmu) return fmi2_fmu_kind_unknown;
    // Model Exchange gives bit 1 and Co-Simulation bit 2, so an FMU offering both yields the value
    // 3.
    return fmi2_fmu_kind_enu_t((fmu->md.has_me ? 1 : 0) | (fmu->md.has_cs ? 2 : 0));
}
const char* fmi2_import_get_GUID(const fmi2_import_t* fmu) { return fmu ? fmu->md.guid.c_str() : ""; }
const char* fmi2_import_get_model_name(const fmi2_import_t* fmu) {
    return fmu ? fmu->md.model_name.c_str() : "";
}
const char* fmi2_import_get_model_identifier_ME(const fmi2_import_t* fmu) {
    return fmu && fmu->md.has_me ? fmu->md.me_identifier.c_str() : nullptr;
}
const char* fmi2_import_get_model_identifier_CS(const fmi2_import_t* fmu) {
    return fmu && fmu->md.has_cs ? fmu->md.cs_identifier.c_str() : nullptr;
}
double fmi2_import_get_default_experiment_tolerance(const fmi2_import_t* fmu) {
    // A null import gives 1e-4, not the description's tolerance.
    return fmu ? fmu->md.tolerance : 1e-4;
}
size_t fmi2_import_get_number_of_continuous_states(const fmi2_import_t* fmu) {
    return fmu ? fmu->md.states : 0;
}
size_t fmi2_import_get_number_of_event_indicators(const fmi2_import_t* fmu) {
    return fmu ? fmu->md.event_indicators : 0;
}

void fmi2_import_collect_model_counts(const fmi2_import_t* fmu, fmi2_import_model_counts_t* counts) {
    if (!counts) return;
    *counts = fmi2_import_model_counts_t{};
    if (!fmu) return;
    for (const Variable& v : fmu->md.variables) {
        unsigned* by_variability[] = {&counts->num_constants, &counts->num_fixed, &counts->num_tunable,
                                      &counts->num_discrete, &counts->num_continuous};
        unsigned* by_causality[] = {&counts->num_parameters, &counts->num_calculated_parameters,
                                    &counts->num_inputs,     &counts->num_outputs,
                                    &counts->num_local,      &counts->num_independent};
        unsigned* by_type[] = {&counts->num_real_vars, &counts->num_integer_vars, &counts->num_bool_vars,
                               &counts->num_string_vars, &counts->num_enum_vars};
        // Variabilities and causalities at or past unknown are not counted; the base type indexes
        // its table directly, so it must be one of the five listed types.
        if (v.variability < fmi2_variability_enu_unknown) ++*by_variability[v.variability];
        if (v.causality < fmi2_causality_enu_unknown) ++*by_causality[v.causality];
        ++*by_type[v.base_type];
    }
}

fmi2_import_variable_list_t* fmi2_import_get_variable_list(fmi2_import_t* fmu, int sort_order) {
    // Only sort order 0, the order of the description, is served; any other gives null.
    if (!fmu || sort_order != 0) return nullptr;
    std::unique_ptr<fmi2_import_variable_list_t> list(new (std::nothrow) fmi2_import_variable_list_t());
    if (!list) return nullptr;
    for (auto& v : fmu->variables) list->items.push_back(v.get());
    return list.release();
}
size_t fmi2_import_get_variable_list_size(const fmi2_import_variable_list_t* list) {
    return list ? list->items.size() : 0;
}
fmi2_import_variable_t* fmi2_import_get_variable(fmi2_import_variable_list_t* list, size_t index) {
    // An index at or past the size gives null, as does a null list.
    return list && index < list->items.size() ? list->items[index] : nullptr;
}
void fmi2_import_free_variable_list(fmi2_import_variable_list_t* list) { delete list; }

// These accessors read v with no null check: v must be a variable from a live list.
const char* fmi2_import_get_variable_name(const fmi2_import_variable_t* v) { return v->v.name.c_str(); }
fmi2ValueReference fmi2_import_get_variable_vr(const fmi2_import_variable_t* v) { return v->v.vr; }
fmi2_causality_enu_t fmi2_import_get_causality(const fmi2_import_variable_t* v) { return v->v.causality; }
fmi2_variability_enu_t fmi2_import_get_variability(const fmi2_import_variable_t* v) {
    return v->v.variability;
}
fmi2_initial_enu_t fmi2_import_get_initial(const fmi2_import_variable_t* v) { return v->v.initial; }
fmi2_base_type_enu_t fmi2_import_get_variable_base_type(const fmi2_import_variable_t* v) {
    return v->v.base_type;
}
int fmi2_import_get_variable_has_start(const fmi2_import_variable_t* v) { return v->v.has_start ? 1 : 0; }

template <class T>
static T* typed(fmi2_import_variable_t* v, fmi2_base_type_enu_t type) {
    // Null for a null variable or one of another base type, so a real variable asked for as
    // integer gives null.
    return v && v->v.base_type == type ? static_cast<T*>(v) : nullptr;
}
fmi2_import_real_variable_t* fmi2_import_get_variable_as_real(fmi2_import_variable_t* v) {
    return typed<fmi2_import_real_variable_t>(v, fmi2_base_type_real);
}
fmi2_import_integer_variable_t* fmi2_import_get_variable_as_integer(fmi2_import_variable_t* v) {
    return typed<fmi2_import_integer_variable_t>(v, fmi2_base_type_int);
}
fmi2_import_bool_variable_t* fmi2_import_get_variable_as_boolean(fmi2_import_variable_t* v) {
    return typed<fmi2_import_bool_variable_t>(v, fmi2_base_type_bool);
}
fmi2_import_enum_variable_t* fmi2_import_get_variable_as_enum(fmi2_import_variable_t* v) {
    return typed<fmi2_import_enum_variable_t>(v, fmi2_base_type_enum);
}
double fmi2_import_get_real_variable_start(const fmi2_import_real_variable_t* v) {
    return v ? v->v.real_start : 0.0;
}
int fmi2_import_get_integer_variable_start(const fmi2_import_integer_variable_t* v) {
    return v ? v->v.int_start : 0;
}
int fmi2_import_get_boolean_variable_start(const fmi2_import_bool_variable_t* v) {
    // Booleans and enumerations share the integer start field of the description.
    return v ? v->v.int_start : 0;
}
int fmi2_import_get_enum_variable_start(const fmi2_import_enum_variable_t* v) {
    return v ? v->v.int_start : 0;
}

jm_status_enu_t fmi2_import_create_dllfmu(fmi2_import_t* fmu, fmi2_fmu_kind_enu_t kind,
                                          const fmi2CallbackFunctions* callbacks) {
    if (!fmu) return jm_status_error;
    // A second load first frees the instance and library of the first.
    if (fmu->library) fmi2_import_destroy_dllfmu(fmu);
    if (kind != fmi2_fmu_kind_me && kind != fmi2_fmu_kind_cs) {
        fmu->log_error("Only Model Exchange or Co-Simulation can be loaded");
        return jm_status_error;
    }
    // A kind the description does not offer is refused before any file is touched.
    if ((kind == fmi2_fmu_kind_me && !fmu->md.has_me) || (kind == fmi2_fmu_kind_cs && !fmu->md.has_cs)) {
        fmu->log_error("The FMU does not offer the requested kind");
        return jm_status_error;
    }
    const std::string& id = kind == fmi2_fmu_kind_me ? fmu->md.me_identifier : fmu->md.cs_identifier;
    std::string reason;
    if (!plain_file_name(id, reason)) {
        fmu->log_error(reason);
        return jm_status_error;
    }
    // For identifier "m" this is dir/binaries/<platform folder>/m followed by the platform's
    // suffix.
    const std::string path = fmuimport::TextFromPath(fmuimport::PathFromText(fmu->dir) / "binaries" /
                                                     fmuimport::platform::kBinaryFolder /
                                                     fmuimport::PathFromText(id + fmuimport::platform::kBinarySuffix));
    // Named within the FMU, the reason is as short as the working folder is long.
    std::error_code ec;
    if (!std::filesystem::exists(fmuimport::PathFromText(path), ec)) {
        // Named relative to the FMU, so the message stays short however long dir is.
        fmu->log_error(std::string("the FMU has no binaries/") + fmuimport::platform::kBinaryFolder + "/" + id +
                       fmuimport::platform::kBinarySuffix);
        return jm_status_error;
    }
    // The library an earlier FMU of this name left loaded after its fmi2Fatal
    // is what the loader gives: only the same bytes may run as this FMU.
    if (const KeptLibrary* kept = kept_library(path)) {
        const KeptLibrary now = digest_of(path);
        // Refused unless both digests could be read and match; a kept library of size 1000 with
        // the file now of size 1000 but another CRC is refused.
        if (!kept->known || !now.known || kept->size != now.size || kept->crc != now.crc) {
            fmu->log_error("an FMU of the name " + id +
                           " failed fatally in this process and is still loaded; its changed binary can run only "
                           "in a new process");
            return jm_status_error;
        }
    }
    std::string error;
    void* library = fmuimport::platform::load_library(path, error);
    if (!library) {
        fmu->log_error("Cannot load " + path + ": " + error);
        return jm_status_error;
    }
    Functions fn;
    const int bit = kind == fmi2_fmu_kind_me ? 1 : 2;
    for (const Binding& b : kBindings) {
        if (!(b.kinds & bit)) continue;
        void* f = fmuimport::platform::find_symbol(library, b.name);
        // A missing symbol unloads the library at once and leaves fmu unchanged, with no library
        // loaded.
        if (!f) {
            fmuimport::platform::unload_library(library);
            fmu->log_error(std::string("Cannot find the function ") + b.name + " in " + path);
            return jm_status_error;
        }
        b.assign(fn, f);
    }
    // Stored only once every needed symbol was found, so fn never holds part of a binding.
    fmu->library = library;
    fmu->library_path = path;
    fmu->fn = fn;
    if (callbacks) fmu->callbacks = *callbacks;
    fmu->context->log(jm_log_level_verbose, fmuimport::kModuleCapi, "Loaded " + path);
    return jm_status_success;
}

void fmi2_import_destroy_dllfmu(fmi2_import_t* fmu) {
    if (!fmu) return;
    fmi2_import_free_instance(fmu);
    // keep_library is never cleared here: a library this object loads later is not unloaded
    // either.
    if (fmu->library && !fmu->keep_library) fmuimport::platform::unload_library(fmu->library);
    fmu->library = nullptr;
    fmu->library_path.clear();
    fmu->fn = Functions();
}

const char* fmi2_import_get_version(fmi2_import_t* fmu) {
    // An empty string when no library is loaded.
    return fmu && fmu->fn.GetVersion ? fmu->fn.GetVersion() : "";
}
const char* fmi2_import_get_types_platform(fmi2_import_t* fmu) {
    return fmu && fmu->fn.GetTypesPlatform ? fmu->fn.GetTypesPlatform() : "";
}

jm_status_enu_t fmi2_import_instantiate(fmi2_import_t* fmu, const char* instance_name, fmi2Type type,
                                        const char* resource_location, int visible) {
    if (!fmu || !fmu->fn.Instantiate) return jm_status_error;
    // A live instance is freed first, and the failure status starts afresh for the new one.
    if (fmu->component) fmi2_import_free_instance(fmu);
    fmu->failed = fmi2OK;
    // The FMU logs only when the context's threshold is above nothing; visible is passed as 0 or
    // 1.
    const fmi2Boolean logging_on = fmu->context->callbacks.log_level > jm_log_level_nothing;
    fmu->component = fmu->fn.Instantiate(instance_name, type, fmu->md.guid.c_str(), resource_location,
                                         &fmu->callbacks, visible ? 1 : 0, logging_on);
    if (!fmu->component) {
        fmu->log_error("fmi2Instantiate returned NULL");
        return jm_status_error;
    }
    return jm_status_success;
}

void fmi2_import_free_instance(fmi2_import_t* fmu) {
    if (!fmu) return;
    // After an fmi2Fatal FreeInstance is not called, since the FMU may still run in its code; the
    // handle is dropped all the same.
    if (fmu->component && fmu->fn.FreeInstance && fmu->failed != fmi2Fatal) fmu->fn.FreeInstance(fmu->component);
    fmu->component = nullptr;
    fmu->failed = fmi2OK;
}

fmi2Status fmi2_import_get_failed_status(const fmi2_import_t* fmu) { return fmu ? fmu->failed : fmi2OK; }

// After an fmi2Fatal threads of the FMU may still run in its code: the
// library stays loaded for the life of the process, and is remembered with
// the bytes it was loaded from.
static void keep_for_the_process(fmi2_import_t& fmu) {
    // Runs once per import object, and the path is recorded once per process, with the digest of
    // the file as it is now.
    if (fmu.keep_library) return;
    fmu.keep_library = true;
    if (fmu.library_path.empty() || kept_library(fmu.library_path)) return;
    try {
        // An allocation failure only loses the record: keep_library is already set, so the library
        // is not unloaded.
        kept_libraries().push_back(digest_of(fmu.library_path));
    } catch (...) {
        // No room to remember it: the library stays loaded all the same.
    }
}

// One instance call: fmi2Error without a call when the instance or the
// function is missing; after the instance failed, its failure without a call.
template <class F, class... A>
static fmi2Status call(fmi2_import_t* fmu, F* Functions::*function, A... args) {
    // Checks run in order: a missing instance or function gives fmi2Error, then a latched failure
    // is repeated, before the FMU is called.
    if (!fmu || !fmu->component || !(fmu->fn.*function)) return fmi2Error;
    if (fmu->failed != fmi2OK) return fmu->failed;
    const fmi2Status status = (fmu->fn.*function)(fmu->component, args...);
    // Only fmi2Error and fmi2Fatal latch; fmi2Warning, fmi2Discard and fmi2Pending are returned
    // and later calls go on.
    if (status == fmi2Error || status == fmi2Fatal) {
        fmu->failed = status;
        if (status == fmi2Fatal) keep_for_the_process(*fmu);
        fmu->log_error(std::string("The FMU returned ") + (status == fmi2Fatal ? "fmi2Fatal" : "fmi2Error") +
                       "; it gets no further call");
    }
    return status;
}

fmi2Status fmi2_import_setup_experiment(fmi2_import_t* fmu, int tolerance_defined, double tolerance,
                                        double start_time, int stop_time_defined, double stop_time) {
    return call(fmu, &Functions::SetupExperiment, tolerance_defined, tolerance, start_time,
                          stop_time_defined, stop_time);
}
fmi2Status fmi2_import_enter_initialization_mode(fmi2_import_t* fmu) {
    return call(fmu, &Functions::EnterInitializationMode);
}
fmi2Status fmi2_import_exit_initialization_mode(fmi2_import_t* fmu) {
    return call(fmu, &Functions::ExitInitializationMode);
}
fmi2Status fmi2_import_terminate(fmi2_import_t* fmu) { return call(fmu, &Functions::Terminate); }
fmi2Status fmi2_import_set_real(fmi2_import_t* fmu, const fmi2ValueReference vr[], size_t nvr,
                                const fmi2Real value[]) {
    return call(fmu, &Functions::SetReal, vr, nvr, value);
}
fmi2Status fmi2_import_set_integer(fmi2_import_t* fmu, const fmi2ValueReference vr[], size_t nvr,
                                   const fmi2Integer value[]) {
    return call(fmu, &Functions::SetInteger, vr, nvr, value);
}
fmi2Status fmi2_import_set_boolean(fmi2_import_t* fmu, const fmi2ValueReference vr[], size_t nvr,
                                   const fmi2Boolean value[]) {
    return call(fmu, &Functions::SetBoolean, vr, nvr, value);
}
fmi2Status fmi2_import_get_real(fmi2_import_t* fmu, const fmi2ValueReference vr[], size_t nvr,
                                fmi2Real value[]) {
    return call(fmu, &Functions::GetReal, vr, nvr, value);
}
fmi2Status fmi2_import_get_integer(fmi2_import_t* fmu, const fmi2ValueReference vr[], size_t nvr,
                                   fmi2Integer value[]) {
    return call(fmu, &Functions::GetInteger, vr, nvr, value);
}
fmi2Status fmi2_import_get_boolean(fmi2_import_t* fmu, const fmi2ValueReference vr[], size_t nvr,
                                   fmi2Boolean value[]) {
    return call(fmu, &Functions::GetBoolean, vr, nvr, value);
}
// SetTime is bound only for Model Exchange, so on a Co-Simulation load this returns fmi2Error
// without a call.
fmi2Status fmi2_import_set_time(fmi2_import_t* fmu, double time) { return call(fmu, &Functions::SetTime, time); }
fmi2Status fmi2_import_set_continuous_states(fmi2_import_t* fmu, const double x[], size_t nx) {
    return call(fmu, &Functions::SetContinuousStates, x, nx);
}
fmi2Status fmi2_import_get_continuous_states(fmi2_import_t* fmu, double x[], size_t nx) {
    return call(fmu, &Functions::GetContinuousStates, x, nx);
}
fmi2Status fmi2_import_get_derivatives(fmi2_import_t* fmu, double derivatives[], size_t nx) {
    return call(fmu, &Functions::GetDerivatives, derivatives, nx);
}
fmi2Status fmi2_import_get_event_indicators(fmi2_import_t* fmu, double indicators[], size_t ni) {
    return call(fmu, &Functions::GetEventIndicators, indicators, ni);
}
fmi2Status fmi2_import_enter_event_mode(fmi2_import_t* fmu) { return call(fmu, &Functions::EnterEventMode); }
fmi2Status fmi2_import_new_discrete_states(fmi2_import_t* fmu, fmi2_event_info_t* event_info) {
    return call(fmu, &Functions::NewDiscreteStates, event_info);
}
fmi2Status fmi2_import_enter_continuous_time_mode(fmi2_import_t* fmu) {
    return call(fmu, &Functions::EnterContinuousTimeMode);
}
fmi2Status fmi2_import_completed_integrator_step(fmi2_import_t* fmu, int no_set_prior_state,
                                                 int* enter_event_mode, int* terminate_simulation) {
    return call(fmu, &Functions::CompletedIntegratorStep, no_set_prior_state, enter_event_mode,
                          terminate_simulation);
}
fmi2Status fmi2_import_do_step(fmi2_import_t* fmu, double current_point, double step_size,
                               int no_set_prior_state) {
    // DoStep is bound only for Co-Simulation, so on a Model Exchange load this returns fmi2Error
    // without a call.
    return call(fmu, &Functions::DoStep, current_point, step_size, no_set_prior_state);
}
