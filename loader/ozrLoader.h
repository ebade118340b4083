// The process-wide registry of opened shared libraries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

class ozrLoader {
public:
    // Opens the library and runs its start hook.
    explicit ozrLoader(std::string path);
    // Runs the end hook and closes the library; no failure leaves it.
    virtual ~ozrLoader();
    ozrLoader(const ozrLoader&) = delete;
    ozrLoader& operator=(const ozrLoader&) = delete;

    // The stem of the hook names.
    std::string BaseName() const;
    void* GetProcAddr(const char* symbol) const;
    // Linux: the pending dlerror message (consumed), absent when none.
    // Windows: the text of the last system error, built in the error buffer.
    const char* getError() const;
    // Writes the error buffer to standard error unchanged; nothing when absent.
    void printError() const;

    static ozrLoader* load(const char* name, char*& error);
    static ozrLoader* getLoaded(const char* name);
    static int IsLoaded(const char* name);
    static void unload(const char* name);
    static std::string baseName(const std::string& name);
    static void checkPointer();

    // Additions used by the handle.
    const std::string& path() const { return path_; }
    bool opened() const { return handle_ != nullptr; }
    // One more reference of this record (copy and assignment of handles).
    ozrLoader* retain() { ++count_; return this; }
    // The registered record of a name's key, the count unchanged; absent when none.
    static ozrLoader* find(const char* name);
    // The shared error text; absent while the buffer does not exist. The
    // memory behind it is never released, so a text handed out stays valid.
    static char* errorText();
    // Copies at most 1024 characters of `text` (absent: empty) into the
    // buffer, making it exist.
    static void setErrorText(const char* text);
    // Writes the shared error text to standard error; nothing when absent.
    static void printErrorText();
    // The one-shot global-visibility flag.
    static void setGlobal(bool global) { rtld_global = global; }
    static bool global() { return rtld_global; }

    static constexpr std::size_t kErrorCapacity = 1025;

private:
    void runHook(const char* suffix);

    std::int32_t count_;
    std::string path_;
    void* handle_;

    static std::map<std::string, ozrLoader*>* lib_map;
    static char* er_message;
    static bool rtld_global;
};
