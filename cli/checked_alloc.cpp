#include "cli/checked_alloc.hpp"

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

}  // namespace

void* checked_alloc(std::size_t size) { return checked(std::malloc(size)); }

void* checked_alloc(std::size_t size, std::size_t alignment) { return checked(std::aligned_alloc(alignment, size)); }

}  // namespace tildra
