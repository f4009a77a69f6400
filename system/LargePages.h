#pragma once

#include <cstddef>

namespace platform {

// Asks the system to back a large, long-lived allocation with large pages where it has them
// (transparent huge pages, 2 MiB): a reader that jumps through it, as a frame does reading the
// edges of its columns in a long history, then misses the processor's address cache far less
// often, and filling it takes one page fault where there were 512. A hint only: it changes no
// byte, and nothing happens where the system keeps small pages. Only the whole large pages within
// the stretch are asked for.
void AdviseLargePages(void* data, std::size_t bytes);

} // namespace platform
