// The bytes the channel tests send: byte i of a message of n bytes, so that
// the receiver can check every byte and its place.
#pragma once

#include <cstddef>
#include <vector>

namespace channeltest {

inline char patternByte(std::size_t i) { return static_cast<char>((i * 131u + 7u) & 0xffu); }

inline std::vector<char> pattern(std::size_t n) {
    std::vector<char> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = patternByte(i);
    return v;
}

// Piece k of `pieces` over n bytes: equal parts, the rest in the last one.
inline std::size_t pieceStart(std::size_t n, std::size_t pieces, std::size_t k) {
    return k * (n / pieces);
}
inline std::size_t pieceEnd(std::size_t n, std::size_t pieces, std::size_t k) {
    return k + 1 == pieces ? n : (k + 1) * (n / pieces);
}

}  // namespace channeltest
