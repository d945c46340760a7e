#pragma once
// What every public handle of the library shares: the allocator its caller
// gave, and the block of that allocator it lives in.

#include <cstddef>
#include <new>
#include <utility>

#include "lib/core/checked_alloc.hpp"
#include "tildra/tildra.h"

namespace tildra {

// The public allocator a caller gave (null, or with a null function: the
// standard one), and back.
inline Allocator allocator_of(const tildra_allocator* given) {
    if (given == nullptr || given->allocate == nullptr || given->release == nullptr) {
        return Allocator{};
    }
    return Allocator{given->allocate, given->release, given->opaque};
}
inline tildra_allocator public_allocator(const Allocator& allocator) {
    return {allocator.allocate, allocator.release, allocator.opaque};
}

// A public handle lives in a block of its own allocator, which it keeps as
// its member `allocator`: made here (null when memory runs out) and ended in
// end_handle, which frees the block through that allocator. The arguments
// are small and taken by value: a public call's parameters are never
// reached through a reference, so a C caller's out-of-range enum value is
// only ever compared as it came, before anything reads it as an enum.
template <typename Handle, typename... Args>
Handle* make_handle(const Allocator& allocator, Args... args) {
    void* block = nullptr;
    try {
        block = checked_alloc(allocator, sizeof(Handle), alignof(Handle) > alignof(std::max_align_t) ? alignof(Handle) : 0);
        return ::new (block) Handle(allocator, args...);
    } catch (const std::bad_alloc&) {
        if (block != nullptr) {
            checked_free(allocator, block);
        }
        return nullptr;
    }
}

template <typename Handle>
void end_handle(Handle* handle) {
    if (handle == nullptr) {
        return;
    }
    const Allocator allocator = handle->allocator;
    handle->~Handle();
    checked_free(allocator, handle);
}

}  // namespace tildra
