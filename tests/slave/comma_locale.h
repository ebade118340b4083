// A locale whose decimal separator is a comma, for tests of numbers that must
// not follow the process locale.
#pragma once

#include <string>

// Makes such a locale the process locale (all categories). false with the
// reason when the platform has none.
bool UseCommaDecimalLocale(std::string* why);
