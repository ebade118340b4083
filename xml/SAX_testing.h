// Test hook: the end-tag guard cannot be reached through any document on
// stock expat (its own checks come first), so tests make the reader forget
// its open elements; the next end tag then finds none.
#pragma once

#include "SAX.h"
