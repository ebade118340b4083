// Numbers as the slave writes them into scripts and settings files: always
// in the C locale's form, whatever locale the master runs under.
#pragma once

#include <string>

// The text printf's "%f" gives for `value` in the C locale.
std::string FormatFixed(double value);
