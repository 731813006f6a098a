#include "platform/memory.h"

#include <malloc.h>

namespace penwise::platform {

// An autosave moves texts of up to 32 MB through several buffers, on whichever thread of the
// blocking pool is free. With an arena per thread, and large blocks mapped and unmapped on every
// use, each store faults in fresh pages for every buffer, which costs more than its disk work on
// some machines. One arena, large blocks kept in the heap and a high trim threshold let each store
// reuse the memory the previous one freed; what the largest store needed stays reserved.
void configure_allocator() {
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
}

}  // namespace penwise::platform
