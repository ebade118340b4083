/*
 * Replaces the global new and delete with malloc/free versions that count every allocation in an
 * atomic counter and throw std::bad_alloc at the armed call number. The array and nothrow forms
 * all go through the plain operator new, so they share one count, and the nothrow forms turn the
 * throw into null. failNewAt resets the count before arming.
 */
#include "failing_new.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> g_failAt{0};  // the allocation that fails, counted from 1; 0 none
std::atomic<long> g_allocations{0};
}  // namespace

namespace testmaster {

void failNewAt(long n) {
    g_allocations = 0;
    g_failAt = n;
}

long newCalls() { return g_allocations; }

}  // namespace testmaster

void* operator new(std::size_t n) {
    const long call = ++g_allocations;
    if (g_failAt > 0 && call == g_failAt) throw std::bad_alloc();
    // A zero-byte request asks malloc for 1, so new never hands out a null pointer for size zero.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return operator new(n);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
