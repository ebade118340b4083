// A seam for the tests of loads that meet one another. With the variable
// KOVRA_IMPORT_TEST_PAUSE naming a point of the load, a load that comes to
// that point writes its process id into "<point>.paused" in the current
// directory and goes on once "<point>.go" is there (after two minutes at the
// latest): a test may so end it there, or let another load meet it there.
// Real runs never set the variable.
#pragma once

namespace fmuimport {

// The points: "writing" (an entry's first bytes are written, the file is not
// yet whole) and "sharing" (the unpack is in place and the instance lock is
// about to go from exclusive to shared).
void pause_for_tests(const char* point);

}  // namespace fmuimport
