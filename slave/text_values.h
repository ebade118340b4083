// Numbers and texts as modelInfo.xml and the environment write them.
#pragma once

#include <cstddef>

// Decimal integer: leading white space and a sign allowed, reading stops at
// the first other character, no digits give 0; saturates at the 32-bit range.
int ReadDecimal(const char* text);

// Decimal floating-point number, independent of the process locale; reading
// stops at the first character that does not belong to the number, no number
// (or one beyond the double range) gives 0.0.
double ReadReal(const char* text);

// Copies at most size-1 bytes and always terminates.
void CopyText(char* dst, std::size_t size, const char* src);
