#include "loopback_port.h"

namespace faults {

// The Windows build has no stand-in daemon, hence no TCP rows.
int freeLoopbackPort() { return 0; }

}  // namespace faults
