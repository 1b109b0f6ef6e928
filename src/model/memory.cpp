#include "model/memory.h"

#include <cstdlib>  // defines __GLIBC__ where the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace model {

void keep_freed_heap() {
#if defined(__GLIBC__)
  // Up to 256 MiB of free heap stays mapped; blocks under 32 MiB (the
  // largest "ip:streams" payloads are a few MiB) come from the heap rather
  // than from a fresh mapping each time; the heap grows in 64 MiB steps of
  // address space, so a publication does not extend it page by page.
  (void)mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
  (void)mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  (void)mallopt(M_TOP_PAD, 64 * 1024 * 1024);
#endif
}

}  // namespace model
