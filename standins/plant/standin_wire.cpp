/*
 * Encodes and decodes the little-endian fields of the plant frames byte by byte, so host byte
 * order never matters. replyFrame builds a reply from the same appenders. readAll and writeAll
 * repeat short transfers until the whole count has moved. reportPortFile publishes a port number
 * through a side file and a rename.
 */
#include "standin_wire.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace standin {

std::int32_t readI32(const std::uint8_t* p) {
    // p[0] is the least significant byte, so the bytes 01 00 00 00 give 1.
    std::uint32_t u = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                      (static_cast<std::uint32_t>(p[2]) << 16) |
                      (static_cast<std::uint32_t>(p[3]) << 24);
    // The bit pattern is kept, so the bytes ff ff ff ff come back as -1.
    return static_cast<std::int32_t>(u);
}

double readF64(const std::uint8_t* p) {
    std::uint64_t u = 0;
    // Reading from byte 7 downwards and shifting left leaves p[7] as the most significant byte and
    // p[0] as the least.
    for (int i = 7; i >= 0; --i) u = (u << 8) | p[i];
    double v;
    // memcpy moves the assembled bits into the double without casting the pointer type.
    std::memcpy(&v, &u, 8);
    return v;
}

void appendI32(Bytes& out, std::int32_t v) {
    std::uint32_t u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
}

void appendF64(Bytes& out, double v) {
    std::uint64_t u;
    std::memcpy(&u, &v, 8);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
}

void appendI8(Bytes& out, int v) { out.push_back(static_cast<std::uint8_t>(v & 0xff)); }

Bytes replyFrame(std::int32_t code, int status, const Bytes& data) {
    Bytes f;
    // The 17 bytes are four 4-byte integers plus the status byte.
    f.reserve(17 + data.size());
    appendI32(f, 0);
    appendI32(f, 0);
    appendI32(f, code);
    // The length counts the status byte as well as the data: 3 data bytes give 4.
    appendI32(f, static_cast<std::int32_t>(1 + data.size()));
    appendI8(f, status);
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

std::string hex(const std::uint8_t* p, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        // The high nibble is written first, so the byte 0xa5 becomes "a5".
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

bool readAll(int fd, void* buffer, std::size_t count) {
    auto* p = static_cast<char*>(buffer);
    while (count > 0) {
        auto got = ::read(fd, p, static_cast<unsigned>(count));
        // A call interrupted by a signal is retried rather than treated as a failure.
        if (got < 0 && errno == EINTR) continue;
        // A return of 0 means the other end closed before count bytes arrived. Any bytes already
        // read stay in the buffer, but the result is false.
        if (got <= 0) return false;
        p += got;
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

bool writeAll(int fd, const void* buffer, std::size_t count) {
    auto* p = static_cast<const char*>(buffer);
    while (count > 0) {
        auto put = ::write(fd, p, static_cast<unsigned>(count));
        if (put < 0 && errno == EINTR) continue;
        // A write that returns 0 counts as a failure, so the loop cannot spin without making
        // progress.
        if (put <= 0) return false;
        p += put;
        count -= static_cast<std::size_t>(put);
    }
    return true;
}

}  // namespace standin

#include <cstdio>
#include <cstdlib>

namespace standin {

void reportPortFile(int port) {
    const char* file = std::getenv("KOVRA_STANDIN_PORT_FILE");
    if (!file) return;
    std::string aside = std::string(file) + ".part";
    std::FILE* f = std::fopen(aside.c_str(), "w");
    if (!f) return;
    std::fprintf(f, "%d\n", port);
    std::fclose(f);
    // The old target is removed first because standard C leaves rename onto an existing file
    // implementation-defined, and on Windows that rename fails.
    std::remove(file);
    std::rename(aside.c_str(), file);
}

}  // namespace standin
