// Allocator settings of the process.
#pragma once

namespace model {

// Keeps freed heap memory in the process instead of handing it back to the
// system after every large free. Each publication of the stream table
// copies and frees a few megabytes; with glibc's default trimming the next
// publication faults the same pages in again, which costs about as much as
// the copy. Call once at start-up, before any thread starts. Does nothing
// where the C library has no such settings.
void keep_freed_heap();

}  // namespace model
