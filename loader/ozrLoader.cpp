/*
 * Keeps a process-wide map from a name's key (baseName) to one reference-counted record per opened
 * shared library. load raises the count of an existing record, or opens a new one and runs its
 * _initialize hook. unload lowers the count; at zero it erases and deletes the record, whose
 * destructor runs _terminate and closes the handle. When the map empties it is deleted and
 * er_message is cleared, while the static storage behind the error text stays. checkPointer
 * recreates the map and buffer whenever a call needs them.
 */
#include "ozrLoader.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

#include "ozr_platform.h"
#include "search_rules.h"

namespace {
// The storage behind er_message: the registry makes the buffer exist and go
// away by pointing er_message at it or not; the memory itself lives as long
// as the process, so a text handed out never dangles.
char er_storage[ozrLoader::kErrorCapacity];

using Hook = void (*)();

void ensureBuffer(char*& er_message) {
    if (!er_message) {
        er_storage[0] = '\0';
        er_message = er_storage;
    }
}
}  // namespace

std::map<std::string, ozrLoader*>* ozrLoader::lib_map = nullptr;
char* ozrLoader::er_message = nullptr;
bool ozrLoader::rtld_global = false;

ozrLoader::ozrLoader(std::string path) : count_(1), path_(std::move(path)), handle_(nullptr) {
    handle_ = ozrplat::open(path_.c_str(), rtld_global);
    // The global flag applies to one open attempt only and is cleared right after it, whether or
    // not the open succeeded.
    rtld_global = false;
    if (!handle_) return;
    try {
        runHook("_initialize");
    } catch (...) {
        // The destructor does not run for a constructor that throws, so the handle is closed here
        // before the exception goes on.
        ozrplat::close(handle_);
        handle_ = nullptr;
        throw;
    }
}

ozrLoader::~ozrLoader() {
    if (!handle_) return;
    // A failing end hook is swallowed so the destructor can still close the handle.
    try {
        runHook("_terminate");
    } catch (...) {
    }
    ozrplat::close(handle_);
    handle_ = nullptr;
}

void ozrLoader::runHook(const char* suffix) {
    void* hook = ozrplat::symbol(handle_, suffix);
    // The hook is looked up first by its plain suffix, then prefixed with the stem from hook_stem.
    if (!hook) hook = ozrplat::symbol(handle_, (BaseName() + suffix).c_str());
    if (hook) reinterpret_cast<Hook>(hook)();
}

std::string ozrLoader::BaseName() const { return ozrsearch::hook_stem(path_); }

void* ozrLoader::GetProcAddr(const char* symbol) const { return ozrplat::symbol(handle_, symbol); }

const char* ozrLoader::getError() const {
    ensureBuffer(er_message);
    return ozrplat::loader_error(path_, er_message, kErrorCapacity);
}

void ozrLoader::printError() const { printErrorText(); }

std::string ozrLoader::baseName(const std::string& name) { return ozrsearch::key_of(name); }

void ozrLoader::checkPointer() {
    if (!lib_map) lib_map = new std::map<std::string, ozrLoader*>();
    ensureBuffer(er_message);
}

char* ozrLoader::errorText() { return er_message; }

void ozrLoader::setErrorText(const char* text) {
    ensureBuffer(er_message);
    if (!text) text = "";
    // Copying the buffer onto itself is skipped; memmove also copes with text that points inside
    // the buffer.
    if (text == er_message) return;
    std::size_t n = std::strlen(text);
    // With a capacity of 1025, at most 1024 characters are kept before the terminator.
    if (n > kErrorCapacity - 1) n = kErrorCapacity - 1;
    std::memmove(er_message, text, n);
    er_message[n] = '\0';
}

void ozrLoader::printErrorText() {
    if (er_message) std::fputs(er_message, stderr);
}

ozrLoader* ozrLoader::load(const char* name, char*& error) {
    if (!name || !*name) {
        setErrorText("Bad logic in ozrLoader::load; entered with a NULL library name");
        error = er_message;
        return nullptr;
    }
    try {
        checkPointer();
        const std::string key = baseName(name);
        auto it = lib_map->find(key);
        // A second load of the same key returns the same record with its count raised, not a
        // second open.
        if (it != lib_map->end()) return it->second->retain();
        std::unique_ptr<ozrLoader> record(new ozrLoader(name));
        setErrorText(record->getError());
        if (!record->handle_) {
            error = er_message;
            return nullptr;  // destroyed without a hook: nothing was opened
        }
        (*lib_map)[key] = record.get();
        return record.release();
    } catch (const std::exception& e) {
        // An exception from the start hook is printed to stdout and gives a null record without
        // setting the error text.
        std::printf("Exception message is: %s\n", e.what());
        std::fflush(stdout);
        return nullptr;
    }
}

ozrLoader* ozrLoader::find(const char* name) {
    if (!name || !*name || !lib_map) return nullptr;
    auto it = lib_map->find(baseName(name));
    return it == lib_map->end() ? nullptr : it->second;
}

ozrLoader* ozrLoader::getLoaded(const char* name) {
    checkPointer();
    ozrLoader* record = find(name);
    return record ? record->retain() : nullptr;
}

int ozrLoader::IsLoaded(const char* name) {
    if (!name || !*name) return -1;
    checkPointer();
    ozrLoader* record = find(name);
    // 0 means not registered; -1 was already returned for an empty name.
    return record ? record->count_ : 0;
}

void ozrLoader::unload(const char* name) {
    checkPointer();
    if (!name) return;
    auto it = lib_map->find(baseName(name));
    if (it == lib_map->end()) return;
    ozrLoader* record = it->second;
    // Other references remain, so the record stays registered and open.
    if (--record->count_ > 0) return;
    lib_map->erase(it);
    delete record;
    if (lib_map->empty()) {
        delete lib_map;
        lib_map = nullptr;
        er_message = nullptr;  // the buffer goes away; its memory stays valid
    }
}
