// The stand-in solver's own reading of the plant frames, kept apart from the
// client's codec so that a framing fault cannot hide on both sides: every
// field is assembled from its bytes, least significant first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace standin {

using Bytes = std::vector<std::uint8_t>;

std::int32_t readI32(const std::uint8_t* p);
double readF64(const std::uint8_t* p);
void appendI32(Bytes& out, std::int32_t v);
void appendF64(Bytes& out, double v);
void appendI8(Bytes& out, int v);

// A reply frame: 0, 0, code, n = 1 + data, status, data.
Bytes replyFrame(std::int32_t code, int status, const Bytes& data);

// Lower-case hex of the bytes, no separators.
std::string hex(const std::uint8_t* p, std::size_t n);
inline std::string hex(const Bytes& b) { return hex(b.data(), b.size()); }

// Whole reads and writes on a descriptor or socket: false on end of data or error.
bool readAll(int fd, void* buffer, std::size_t count);
bool writeAll(int fd, const void* buffer, std::size_t count);

}  // namespace standin

namespace standin {
// Writes "<port>\n" into the file KOVRA_STANDIN_PORT_FILE when that is set,
// whole or not at all (written aside, then renamed).
void reportPortFile(int port);
}  // namespace standin
