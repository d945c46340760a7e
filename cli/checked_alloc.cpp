#include "cli/checked_alloc.hpp"

#include <sys/mman.h>

#include <cstdio>

namespace tildra {

namespace {

void* checked(void* block) {
    if (block == nullptr) {
        std::fputs("Out of Memory\n", stderr);
        std::exit(1);
    }
    return block;
}

// The context store's pool, index and count blocks are read at random,
// several lines per coded byte. With 4 KiB pages nearly every one of those
// reads also misses the TLB; a block this large is therefore placed on
// 2 MiB boundaries and offered to the kernel for huge pages. Whether the
// kernel takes the advice never changes what the program computes, so its
// answer is not checked.
constexpr std::size_t HUGE_PAGE_BYTES = std::size_t{2} << 20;

void* allocate(std::size_t size, std::size_t alignment) {
    if (size < HUGE_PAGE_BYTES) {
        return alignment == 0 ? std::malloc(size) : std::aligned_alloc(alignment, size);
    }
    const std::size_t whole_pages = (size + HUGE_PAGE_BYTES - 1) / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES;
    void* block = std::aligned_alloc(HUGE_PAGE_BYTES, whole_pages);
    if (block != nullptr) {
        madvise(block, whole_pages, MADV_HUGEPAGE);
    }
    return block;
}

}  // namespace

void* checked_alloc(std::size_t size) { return checked(allocate(size, 0)); }

void* checked_alloc(std::size_t size, std::size_t alignment) { return checked(allocate(size, alignment)); }

}  // namespace tildra
