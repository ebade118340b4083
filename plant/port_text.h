// TCP port texts: decimal digits only (leading zeros allowed), 1 to 65535.
#pragma once

// false for NULL, an empty text, any other character or a value out of range;
// `port` is then unchanged.
bool ParsePortText(const char* text, unsigned short& port);
