// Process-wide allocator settings.
#pragma once

namespace davsite::platform {

// Keeps large buffers (file contents, decoded images, cache values of several megabytes)
// in the heap for reuse instead of mapping and unmapping them for every request: fresh
// mappings cost a page fault per 4 KiB, which for a 5 MB image read through the cache is
// about as much as the transfer itself. Bounds the number of heap arenas, and starts a
// thread that hands free heap memory back to the system every five seconds, so that a
// burst of large requests does not stay resident. Call once at start, before other threads
// exist.
void TuneAllocator();

}  // namespace davsite::platform
