#include "lib/core/checked_alloc.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lib/platform/memory.hpp"

namespace tildra {

namespace {

// The context store's pool, index and count blocks are read at random,
// several lines per coded byte. With 4 KiB pages nearly every one of those
// reads also misses the TLB; a block this large is therefore placed on
// 2 MiB boundaries and offered to the system for huge pages. Whether the
// advice is taken never changes what is computed.
constexpr std::size_t HUGE_PAGE_BYTES = std::size_t{2} << 20;

// Every block is preceded by the address the allocation function returned,
// so that any alignment can be had from any allocator and checked_free needs
// nothing but the block.
constexpr std::size_t HEADER = alignof(std::max_align_t);

// The block from the allocation function, or from calloc when `zeroed`:
// the standard allocator's zeroed block is cleared already.
void* raw_allocate(const Allocator& allocator, std::size_t size, bool zeroed) {
    if (allocator.allocate != nullptr) {
        return allocator.allocate(allocator.opaque, size);
    }
    return zeroed ? std::calloc(1, size) : std::malloc(size);
}

void* allocate(const Allocator& allocator, std::size_t size, std::size_t alignment, bool zeroed) {
    if (size >= HUGE_PAGE_BYTES) {
        alignment = HUGE_PAGE_BYTES;
    }
    const std::size_t padding = alignment > HEADER ? alignment : 0;
    if (size > SIZE_MAX - HEADER - padding) {
        throw std::bad_alloc();
    }
    void* raw = raw_allocate(allocator, size + HEADER + padding, zeroed);
    if (raw == nullptr) {
        throw std::bad_alloc();
    }
    std::uintptr_t start = reinterpret_cast<std::uintptr_t>(raw) + HEADER;
    if (padding != 0) {
        start = (start + alignment - 1) / alignment * alignment;
    }
    auto* block = reinterpret_cast<unsigned char*>(start);
    std::memcpy(block - sizeof raw, &raw, sizeof raw);
    if (size >= HUGE_PAGE_BYTES) {
        platform::advise_huge_pages(block, size / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES);
    }
    // After the advice, so that clearing the block takes huge pages too.
    if (zeroed && allocator.allocate != nullptr) {
        std::memset(block, 0, size);
    }
    return block;
}

}  // namespace

void* checked_alloc(const Allocator& allocator, std::size_t size, std::size_t alignment) {
    return allocate(allocator, size, alignment, false);
}

void* checked_alloc_zeroed(const Allocator& allocator, std::size_t size, std::size_t alignment) {
    return allocate(allocator, size, alignment, true);
}

void checked_free(const Allocator& allocator, void* block) {
    void* raw = nullptr;
    std::memcpy(&raw, static_cast<unsigned char*>(block) - sizeof raw, sizeof raw);
    if (allocator.release != nullptr) {
        allocator.release(allocator.opaque, raw);
    } else {
        std::free(raw);
    }
}

}  // namespace tildra
