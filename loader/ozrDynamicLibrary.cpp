/*
 * Gives each ozrDynamicLibrary handle at most one reference to a record in the ozrLoader registry,
 * and resolves library names through ozrsearch. Name resolution uses a host that reads the process
 * environment and file system. Load resolves the stored name against the handle's search state and
 * the static user search path. It then retains a record already registered under that path or
 * opens a new one. Each step is logged when KOVRA_I_CAN_NOT_LOAD_MY_LIBRARY names a log file.
 * Copies retain the same record, and Unload and the destructor each give one reference back
 * through ozrLoader::unload. The user search path and log stream are static, shared by all
 * handles.
 */
#include "ozrDynamicLibrary.h"

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "ozrLoader.h"
#include "ozr_platform.h"

namespace {

// The machine behind the search: the process environment and the file system.
class ProcessHost final : public ozrsearch::Host {
public:
    const char* env(const char* name) const override { return std::getenv(name); }
    ozrsearch::FileKind file_kind(const std::string& path) const override {
        return ozrplat::file_kind(path.c_str());
    }
};

// Returns a new[] copy including the terminator; every caller of it releases with delete[].
char* newText(const std::string& s) {
    char* t = new char[s.size() + 1];
    std::memcpy(t, s.c_str(), s.size() + 1);
    return t;
}

// Messages of the search log.
constexpr const char* kLogLoading = "Loading: ";
constexpr const char* kLogFullName = "   Full Name: ";
constexpr const char* kLogAlready = "   Already loaded";
constexpr const char* kLogLoadOk = "   Load OK";
constexpr const char* kLogNotLoaded = "   Not Loaded";
constexpr const char* kLogError = "   ERROR: ";
constexpr const char* kLogUnloading = "Unloading: ";
constexpr const char* kLogLooking = "Looking for function: ";

// Names the log file, opened for appending; it is looked up at each handle construction until a
// stream exists.
constexpr const char* kLogVariable = "KOVRA_I_CAN_NOT_LOAD_MY_LIBRARY";

const char* orEmpty(const char* s) { return s ? s : ""; }

}  // namespace

// Counts live handles; when the last one is destroyed the user search path is freed.
std::int32_t ozrDynamicLibrary::object_counter = 0;
char* ozrDynamicLibrary::UserSearchPath = nullptr;
const char* ozrDynamicLibrary::list_separator = nullptr;  // set from the rules on first use
std::ofstream* ozrDynamicLibrary::oLogFile = nullptr;

std::string ReplacePath(std::string text, std::string from, std::string to) {
    return ozrsearch::ReplacePath(std::move(text), from, to);
}

// ---- construction -----------------------------------------------------------

ozrDynamicLibrary::ozrDynamicLibrary() : library(nullptr) {
    InitDynamicLibrary();
    ++object_counter;
}

ozrDynamicLibrary::ozrDynamicLibrary(const char* libname) : library(nullptr) {
    InitDynamicLibrary();
    Load(libname);
    ++object_counter;
}

ozrDynamicLibrary::ozrDynamicLibrary(const char* libname, char*& error) : library(nullptr) {
    InitDynamicLibrary();
    Load(libname, error);
    ++object_counter;
}

ozrDynamicLibrary::ozrDynamicLibrary(const char* libname, char*& error, bool global)
    : library(nullptr) {
    InitDynamicLibrary();
    Load(libname, error, global);
    ++object_counter;
}

// The copy shares the record and adds one reference; name and search state are not copied, so it
// starts with none.
ozrDynamicLibrary::ozrDynamicLibrary(const ozrDynamicLibrary& other)
    : library(other.library ? other.library->retain() : nullptr) {
    ++object_counter;
}

ozrDynamicLibrary::~ozrDynamicLibrary() {
    Unload();
    // After the last handle goes, a later handle starts with no user search path.
    if (--object_counter == 0) {
        delete[] UserSearchPath;
        UserSearchPath = nullptr;
    }
}

ozrDynamicLibrary& ozrDynamicLibrary::operator=(const ozrDynamicLibrary& other) {
    if (this == &other) return *this;
    // Take the new reference before giving up the old one: both may be the
    // same record, which must not close in between.
    ozrLoader* held = other.library ? other.library->retain() : nullptr;
    Unload();
    library = held;
    return *this;
}

void ozrDynamicLibrary::InitDynamicLibrary() {
    name.reset();
    search.reset();
    // The separator is taken once from the platform rules and kept for all handles.
    if (!list_separator) list_separator = ozrplat::rules().list_separator;
    if (!oLogFile) {
        if (const char* file = std::getenv(kLogVariable))
            oLogFile = new std::ofstream(file, std::ios::out | std::ios::app);
    }
}

void ozrDynamicLibrary::ReInitDynamicLibrary() {
    name.reset();
    search.reset();
    // Makes sure the registry map and error buffer exist, so the error text can be set during this
    // load.
    ozrLoader::checkPointer();
}

void ozrDynamicLibrary::log(const std::string& line) {
    if (oLogFile) *oLogFile << line << std::endl;
}

// ---- loading ----------------------------------------------------------------

ozrsearch::Text ozrDynamicLibrary::resolve() {
    // Nothing stored yet: there is no name to resolve.
    if (!name) return std::nullopt;
    const ozrsearch::Text user =
        UserSearchPath ? ozrsearch::Text(UserSearchPath) : ozrsearch::Text();
    ProcessHost host;
    ozrsearch::Text full = ozrsearch::resolve(*name, search, user, ozrplat::rules(), host);
    // An empty path from the search counts as not found, like an absent one.
    if (!full || full->empty()) return std::nullopt;
    return full;
}

int ozrDynamicLibrary::Load(const char* libname) {
    // A library held before is given up only after the new reference is
    // taken: loading the name the handle already holds must not close and
    // reopen it (its hooks would run again and symbol pointers would dangle).
    ozrLoader* held = library;
    library = nullptr;
    log(std::string(kLogLoading) + orEmpty(libname));
    // Name and search state are reset, so each load searches afresh and keeps no state from an
    // earlier one.
    ReInitDynamicLibrary();
    name = std::string(orEmpty(libname));
    const ozrsearch::Text full = resolve();
    log(std::string(kLogFullName) + (full ? *full : *name));
    if (full) {
        // A positive registry count means the path's key is registered; getLoaded then adds a
        // reference instead of opening the library again.
        if (ozrLoader::IsLoaded(full->c_str()) != 0) {
            library = ozrLoader::getLoaded(full->c_str());
            log(kLogAlready);
        } else {
            char* error = nullptr;
            library = ozrLoader::load(full->c_str(), error);
            if (library) {
                log(kLogLoadOk);
            } else {
                log(kLogNotLoaded);
                log(std::string(kLogError) + orEmpty(ozrLoader::errorText()));
            }
        }
    } else {
        // Nothing resolved: the message built from the search state becomes the registry's error
        // text, and the new[] copy is freed after it was copied.
        char* message = BuildErrMessage();
        ozrLoader::setErrorText(message ? message : "");
        delete[] message;
        log(std::string(kLogError) + orEmpty(ozrLoader::errorText()));
    }
    if (held) {
        // When the old library was the last one, the registry's error buffer
        // goes with it: the text of this failed load must outlive that.
        const std::string text = library ? std::string() : orEmpty(ozrLoader::errorText());
        release(held);
        if (!library) ozrLoader::setErrorText(text.c_str());
    }
    return IsLoaded();
}

int ozrDynamicLibrary::Load(const char* libname, char*& error) {
    const int loaded = Load(libname);
    // error is overwritten only when the buffer exists; otherwise the caller's value stays as it
    // was.
    if (char* text = ozrLoader::errorText()) error = text;
    return loaded;
}

int ozrDynamicLibrary::Load(const char* libname, char*& error, bool global) {
    ozrLoader::setGlobal(global);
    const int loaded = Load(libname);
    // Cleared again here because no new record clears it when the library was already loaded or
    // the name did not resolve.
    ozrLoader::setGlobal(false);
    if (char* text = ozrLoader::errorText()) error = text;
    return loaded;
}

void ozrDynamicLibrary::Unload() {
    if (!library) return;
    ozrLoader* held = library;
    library = nullptr;
    release(held);
}

void ozrDynamicLibrary::release(ozrLoader* held) {
    // The path is copied first because unload may delete the record that owns path_.
    const std::string path = held->path();
    log(kLogUnloading + path);
    ozrLoader::unload(path.c_str());
}

void ozrDynamicLibrary::Unload(const char* libname) {
    // This call stores libname as the handle's name, which resolve below then uses.
    if (IsLoaded(libname) == 0) return;
    const ozrsearch::Text full = resolve();
    if (!full) return;
    log(kLogUnloading + *full);
    // The handle's own reference is the one given up when the name resolves
    // to its library: it must never be released a second time.
    if (library && library == ozrLoader::find(full->c_str())) library = nullptr;
    ozrLoader::unload(full->c_str());
}

int ozrDynamicLibrary::IsLoaded() const { return library ? 1 : 0; }

int ozrDynamicLibrary::IsLoaded(const char* libname) {
    if (!libname) return 0;
    name = std::string(libname);
    const ozrsearch::Text full = resolve();
    if (!full) return 0;
    const int count = ozrLoader::IsLoaded(full->c_str());
    // The registry's -1 for an empty path is reported as 0.
    return count > 0 ? count : 0;
}

ozrProcAddr ozrDynamicLibrary::GetProcAddr(const char* symbol) const {
    void* found = (library && symbol) ? library->GetProcAddr(symbol) : nullptr;
    log(std::string(kLogLooking) + orEmpty(symbol) + (found ? " Found" : " Not Found"));
    return reinterpret_cast<ozrProcAddr>(found);
}

const char* ozrDynamicLibrary::getError() const {
    // With a library held, the error comes from its record; otherwise it is the shared registry
    // text.
    if (library) return library->getError();
    return ozrLoader::errorText();
}

void ozrDynamicLibrary::printError() const { ozrLoader::printErrorText(); }

const char* ozrDynamicLibrary::GetLibName() const {
    // The pointer refers to the record's own path and stays valid only while the handle holds that
    // record.
    return library ? library->path().c_str() : nullptr;
}

// ---- search -----------------------------------------------------------------

char* ozrDynamicLibrary::getFullLibraryName(const char* libname) {
    // A null libname keeps the stored name, so the last name loaded or asked about is resolved
    // again.
    if (libname) name = std::string(libname);
    const ozrsearch::Text full = resolve();
    return full ? newText(*full) : nullptr;
}

char* ozrDynamicLibrary::BuildErrMessage() const {
    return newText(ozrsearch::error_message(name.value_or(""), search, ozrplat::rules()));
}

const char* ozrDynamicLibrary::getSearchPath() { return UserSearchPath; }

void ozrDynamicLibrary::setSearchPath(const char* path, bool append) {
    // Without append the previous path is dropped, so a null or empty path then leaves none.
    if (UserSearchPath && !append) {
        delete[] UserSearchPath;
        UserSearchPath = nullptr;
    }
    if (!path || !*path) return;
    if (UserSearchPath) {
        char* joined =
            newText(std::string(UserSearchPath) + ozrplat::rules().list_separator + path);
        delete[] UserSearchPath;
        UserSearchPath = joined;
    } else {
        UserSearchPath = newText(path);
    }
}
