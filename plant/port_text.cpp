/*
 * Parses a port text digit by digit, refusing it at the first non-digit or as soon as the running
 * value passes 65535.
 */
#include "port_text.h"

bool ParsePortText(const char* text, unsigned short& port) {
    if (!text || !*text) return false;
    unsigned long value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + static_cast<unsigned long>(*p - '0');
        if (value > 65535) return false;
    }
    if (value < 1) return false;
    port = static_cast<unsigned short>(value);
    return true;
}
