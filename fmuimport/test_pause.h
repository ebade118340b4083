// A seam for the tests of loads that meet one another. With the variable
// KOVRA_IMPORT_TEST_PAUSE naming a point of the load, a load that comes to
// that point writes its process id into "<point>.paused" in the current
// directory and goes on once "<point>.go" is there (after two minutes at the
// latest): a test may so end it there, or let another load meet it there.
// With KOVRA_IMPORT_TEST_TURN_WAIT set to a count of seconds, a load waits
// that long for its turn, not the bound of real runs: a test may so see the
// bound pass. Real runs never set the variables.
#pragma once

#include <chrono>

namespace fmuimport {

// The points: "writing" (an entry's first bytes are written, the file is not
// yet whole) and "sharing" (the unpack is in place and the instance lock is
// about to go from exclusive to shared).
void pause_for_tests(const char* point);

// The bound of a load's wait for its turn: bound, unless a test shortens it.
std::chrono::seconds turn_wait_for_tests(std::chrono::seconds bound);

}  // namespace fmuimport
