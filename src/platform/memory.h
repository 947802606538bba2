// Process-wide allocator settings.
#pragma once

namespace davsite::platform {

// Keeps large buffers (file contents, decoded images, cache values of several megabytes)
// in the heap for reuse instead of mapping and unmapping them for every request: fresh
// mappings cost a page fault per 4 KiB, which for a 5 MB image read through the cache is
// about as much as the transfer itself. Call once at start, before other threads exist.
void TuneAllocator();

}  // namespace davsite::platform
