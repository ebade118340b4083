// Copies a run of reals between the slots and a buffer. A step and a get
// copy a few values each time, where the call of memcpy costs more than the
// copy itself.
#pragma once

#include <cstddef>
#include <cstring>

inline void CopyReals(double* to, const double* from, std::size_t n) {
    if (n > 8) {
        std::memcpy(to, from, n * sizeof(double));
        return;
    }
    for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
}
