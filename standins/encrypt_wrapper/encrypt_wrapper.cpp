// Stand-in of the decryption library "encrypt_wrapper": an encrypted line is
// the plain line written as hexadecimal pairs (so no cipher text can look like
// a statement of the model file by accident).
//
// ENCRYPT_STANDIN_LOG   file that the start and end hooks append to:
//                       "init", then "term calls=<n>" with the lines decrypted
// ENCRYPT_STANDIN_FAULT long       length 5000, the plain text padded with blanks
//                       null_plain the plain pointer stays NULL
//                       negative   length -1
// Built a second time without kovra_decrypt (KOVRA_STANDIN_NO_DECRYPT).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(_WIN32)
#define STANDIN_API extern "C" __declspec(dllexport)
#else
#define STANDIN_API extern "C" __attribute__((visibility("default")))
#endif

namespace {

int g_calls = 0;

void Log(const std::string& text) {
    const char* file = std::getenv("ENCRYPT_STANDIN_LOG");
    if (!file || !*file) return;
    if (std::FILE* f = std::fopen(file, "ab")) {
        std::fputs(text.c_str(), f);
        std::fputc('\n', f);
        std::fclose(f);
    }
}

#if !defined(KOVRA_STANDIN_NO_DECRYPT)
std::string g_plain;  // the library's own memory behind *plain

int HexValue(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

bool Decode(const char* text, std::string& plain) {
    std::size_t n = std::strlen(text);
    if (n > 0 && text[n - 1] == '\n') --n;
    if (n > 0 && text[n - 1] == '\r') --n;
    if (n % 2 != 0) return false;
    plain.clear();
    for (std::size_t i = 0; i < n; i += 2) {
        const int hi = HexValue(text[i]), lo = HexValue(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        plain += static_cast<char>(hi * 16 + lo);
    }
    return true;
}
#endif

}  // namespace

STANDIN_API void encrypt_wrapper_initialize(void) {
    g_calls = 0;
    Log("init");
}

STANDIN_API void encrypt_wrapper_terminate(void) { Log("term calls=" + std::to_string(g_calls)); }

#if !defined(KOVRA_STANDIN_NO_DECRYPT)
STANDIN_API int kovra_decrypt(char* text, char** plain, int* length) {
    ++g_calls;
    if (!text || !plain || !length) return 1;
    if (!Decode(text, g_plain)) {
        *length = 0;
        return 1;
    }
    const char* fault = std::getenv("ENCRYPT_STANDIN_FAULT");
    const std::string mode = fault ? fault : "";
    if (mode == "long") {
        g_plain.resize(5000, ' ');
    } else if (mode == "null_plain") {
        *length = static_cast<int>(g_plain.size());
        return 0;
    } else if (mode == "negative") {
        *plain = &g_plain[0];
        *length = -1;
        return 0;
    }
    *plain = &g_plain[0];
    *length = static_cast<int>(g_plain.size());
    return 0;
}
#endif
