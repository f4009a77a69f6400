#include "LargePages.h"

#include <cstdint>
#include <sys/mman.h>

namespace platform {

void AdviseLargePages(void* data, std::size_t bytes) {
    // The size of a transparent huge page on x86-64, the one processor family the module's
    // conversions build for.
    constexpr std::uintptr_t Large = std::uintptr_t{2} << 20;
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (start + Large - 1) & ~(Large - 1);
    const std::uintptr_t end = (start + bytes) & ~(Large - 1);
    if (data == nullptr || end <= first)
        return;
    // A hint: where the kernel has no such pages (or none to spare) the memory stays as it was.
    (void)madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

} // namespace platform
