// Replaces the global allocation functions to count calls. Kept in a file of its own so that the
// compiler never sees a new and a delete of the same object together.
#include "CountingNew.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> Count{0};
}

long AllocationCount() {
    return Count.load(std::memory_order_relaxed);
}

void* operator new(std::size_t size) {
    Count.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
