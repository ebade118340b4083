// A loopback port nothing listens on, for runs that must find no peer there.
#pragma once

namespace faults {

// 0 where the platform's rows need none.
int freeLoopbackPort();

}  // namespace faults
