// What the POSIX pipe transport offers beyond the seam, for tests and the
// benchmark: the write path of kernels without the no-signal write flag.
#pragma once

namespace kpc {

// true: block SIGPIPE around each write (what older kernels get); false: the
// no-signal flag first, as the kernel allows.
void use_masked_writes(bool masked);

}  // namespace kpc
