/*
 * Parses the binary master config, where every number sits in an 8-byte little-endian slot and
 * each text is a length slot followed by that many raw bytes. read_master_config reads version,
 * kind choice, step, name, path, visibility and, for version 202, the order. It checks each field
 * and stops at the first failure, with the reason stored through set_error. Outputs written before
 * a failure keep their new values. The remaining functions check an instance name and derive the
 * config file's name.
 */
#include "master_config.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "error_buffer.h"
#include "messages.h"
#include "module_path.h"
#include "native_path.h"

namespace olvane {

namespace {

constexpr uint32_t kMaxText = 1023;  // texts are held in 1024-byte buffers

struct File {
    std::FILE* f;
    ~File() {
        if (f) std::fclose(f);
    }
    // A slot counts only when all 8 bytes arrive; a partial read at end of file is a failure.
    bool slot(unsigned char (&b)[8]) { return std::fread(b, 1, 8, f) == 8; }
};

// Only the first four bytes matter, lowest first; memcpy turns the bit pattern into a signed
// value, so bytes FE FF FF FF give -2.
int32_t low_int(const unsigned char (&b)[8]) {
    uint32_t v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    int32_t s;
    std::memcpy(&s, &v, 4);
    return s;
}

uint32_t low_unsigned(const unsigned char (&b)[8]) {
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

double as_double(const unsigned char (&b)[8]) {
    uint64_t v = 0;
    // Starting from b[7] leaves b[0] as the lowest byte, so the slot is read as a little-endian
    // IEEE double.
    for (int i = 7; i >= 0; --i) v = v << 8 | b[i];
    double d;
    std::memcpy(&d, &v, 8);
    return d;
}

int fail(const char* text) {
    set_error(text);
    return 1;
}

// Length slot and text; the text must fit its 1024-byte buffer. Fails with
// the reason: a short read, or a length the buffer cannot hold.
int read_text(File& file, char (&text)[1024], const char* what) {
    unsigned char b[8];
    if (!file.slot(b)) return fail(msg::kConfigCorrupt);
    const uint32_t n = low_unsigned(b);
    if (n > kMaxText) {
        set_error_format(msg::kConfigTooLong, what, (unsigned long)n, (unsigned long)kMaxText);
        return 1;
    }
    // Zeroing first leaves a NUL after the n bytes read; since n is at most 1023, text[1023] is
    // always 0.
    std::memset(text, 0, sizeof text);
    return std::fread(text, 1, n, file.f) == n ? 0 : fail(msg::kConfigCorrupt);
}

}  // namespace

int read_master_config(const char* file_name, double* step, char* name, std::string* path, int* visibility,
                       char* kind_choice, int* order) {
    // A null file name is reported as an open failure; File closes the handle on every return
    // below.
    File file{file_name ? std::fopen(file_name, "rb") : nullptr};
    if (!file.f) return fail(msg::kConfigOpen);
    unsigned char b[8];
    if (!file.slot(b)) return fail(msg::kConfigCorrupt);
    const int32_t version = low_int(b);
    if (version != 201 && version != 202) return fail(msg::kConfigVersion);

    if (!file.slot(b)) return fail(msg::kConfigCorrupt);
    const int32_t choice = low_int(b);
    // Three bytes copy the terminating NUL as well, so kind_choice needs room for 3.
    if (choice == 1) std::memcpy(kind_choice, "CS", 3);
    else if (choice == 0) std::memcpy(kind_choice, "ME", 3);
    else return fail(msg::kConfigChoice);

    if (!file.slot(b)) return fail(msg::kConfigCorrupt);
    *step = as_double(b);

    char text[1024];
    if (read_text(file, text, msg::kConfigName) != 0) return 1;
    // The text is zero-filled, so a shorter name arrives padded with NULs and a longer one is cut
    // to its first 200 bytes.
    std::memcpy(name, text, 200);
    name[200] = '\0';

    if (read_text(file, text, msg::kConfigPath) != 0) return 1;
    *path = text;

    if (!file.slot(b)) return fail(msg::kConfigCorrupt);
    const int32_t visible = low_int(b);
    if (visible != 0 && visible != 1) return fail(msg::kConfigVisibility);
    *visibility = visible;

    // Version 201 has no order slot and leaves *order as the caller set it.
    if (version == 201) return 0;
    if (!file.slot(b)) return fail(msg::kConfigCorrupt);
    const int32_t o = low_int(b);
    if (o < 0 || o > 3) return fail(msg::kConfigOrder);
    *order = o;
    return 0;
}

bool instance_name_accepted(const char* name, std::string& refusal) {
    std::string why;
    if (!name[0]) why = "is empty";
    else if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) why = "names no folder of its own";
    else if (std::strpbrk(name, "/\\")) why = "holds a path separator";
    else if (fmuimport::NameAllowedHere(path_text_of_config_text(name), &why)) return true;
    // A name "a/b" gives "Invalid instance name in FMI master config file. The instance name, a
    // folder below fmu, holds a path separator: \"a/b\"" and a newline.
    refusal = std::string(msg::kConfigInstanceName) + msg::kConfigInstanceNameWhy + why + ": \"" + name + "\"\n";
    return false;
}

bool master_config_file_name(std::string& out) {
    std::string own;
    // out is left untouched when the plug-in's name cannot be found.
    if (!plugin_file_name(own)) return false;
    out = own + msg::kConfigSuffix;
    return true;
}

}  // namespace olvane
