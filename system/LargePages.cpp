#include "LargePages.h"

#include <cstdint>
#include <sys/mman.h>

namespace platform {

void AdviseLargePages(void* data, std::size_t bytes) {
    // A transparent huge page where the small pages are 4 KiB (x86-64; arm64 with 4 KiB pages).
    constexpr std::size_t Large = std::size_t{2} << 20;
    if (data == nullptr)
        return;
    // From the first whole large page in the stretch to the end of the last.
    const std::size_t misaligned = reinterpret_cast<std::uintptr_t>(data) % Large;
    const std::size_t skip = misaligned == 0 ? 0 : Large - misaligned;
    if (bytes <= skip)
        return;
    const std::size_t length = (bytes - skip) / Large * Large;
    if (length == 0)
        return;
    // A hint: where the kernel has no such pages (or none to spare) the memory stays as it was.
    (void)madvise(static_cast<char*>(data) + skip, length, MADV_HUGEPAGE);
}

} // namespace platform
