#include "number_text.h"

#include <charconv>

std::string FormatFixed(double value) {
    // Enough for the widest double in fixed notation with six decimals.
    char text[400];
    const std::to_chars_result r =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
    return std::string(text, r.ptr);
}
