/*
 * Passes huge-page requests to madvise on Linux; a refusal is ignored, since the block works with
 * ordinary pages.
 */
#include "lib/platform/memory.hpp"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace tildra::platform {

#if defined(__linux__)
void advise_huge_pages(void* block, std::size_t size) { madvise(block, size, MADV_HUGEPAGE); }
#else
void advise_huge_pages(void*, std::size_t) {}
#endif

}  // namespace tildra::platform
