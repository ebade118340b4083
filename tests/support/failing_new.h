// A replacement of the global operator new for the programs that link it
// (an object library): the n-th allocation after arming throws
// std::bad_alloc, as a full heap would.
#pragma once

namespace testmaster {

// Arms the failure: allocation n from now on (1 = the next) throws; 0
// disarms. The count of allocations restarts at 0.
void failNewAt(long n);
// Allocations made since the last failNewAt.
long newCalls();

}  // namespace testmaster
