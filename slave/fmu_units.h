// SI factors of the units of force, mass, length and time, read from the
// solver model file (plain, or encrypted and read through the decryption
// library) and from the event file; used by the initial-speed run.
#pragma once

#include <string>

class ozrDynamicLibrary;

struct UnitConversionEntry {
    char name[24];  // upper case; "default" marks the end of the units
    double factor;  // SI value of one unit
};

// 43 units, the end marker "default" and 7 empty rows.
extern const UnitConversionEntry units_conv[51];

// Factor indices of the four quantities.
enum { UNIT_FORCE = 0, UNIT_MASS, UNIT_LENGTH, UNIT_TIME, UNIT_COUNT };

// The SI factor of a unit text: the row whose name is the longest prefix of
// the upper-cased text. No row (or no text, NULL) gives 1.0 and the warning
// on standard error naming the upper-cased text, or "(null)".
double UnitFactor(const char* unit);

// Fills factors[4] (force, mass, length, time) from the UNITS/ statement of
// the model file `path`. When `path` does not open, "e" is appended to it and
// the encrypted file of that name is read through the decryption library.
// 0 when a model file was read, -1 when none opens or the encrypted one
// cannot be decrypted (factors then untouched).
int getModelUnitsConversion2SI(std::string& path, double factors[UNIT_COUNT]);

// Fills factors[4] from the UnitSetting entries of the event file `path`.
// 0 after the read (quantities not found get 1.0), -1 when it does not open.
int getEventFileUnitsConversion2SI(const std::string& path, double factors[UNIT_COUNT]);

// The decryption library's function: plain text of one encrypted line, in
// memory of the library's own.
typedef int (*KovraDecryptFunction)(char* text, char** plain, int* length);

// Process-wide decryption hook: both set by a load, both cleared by an unload.
struct DecryptionHook {
    ozrDynamicLibrary* kovra_encrypt_wrapper_ptr;
    KovraDecryptFunction kovra_decrypt;
};
extern DecryptionHook g_decryption;

// Size of the buffer a decrypted line lands in: its plain text keeps at most
// lex_buff_size - 2 bytes, then the newline and the terminator.
constexpr int lex_buff_size = 1024;

// Loads "encrypt_wrapper" and looks up kovra_decrypt. The handle, or NULL
// (the loader's text or our own on standard error, nothing kept) when the
// library or its function is missing.
ozrDynamicLibrary* kovra_encrypt_wrapper_load();
// Releases the library (none loaded is fine) and forgets the function.
void encrypt_wrapper_unload();
// Replaces the encrypted line in `text` (NUL-terminated, in a buffer of at
// least lex_buff_size bytes) by its plain text and a newline.
void decrypt_line(char* text);
