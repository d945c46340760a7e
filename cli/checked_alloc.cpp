#include "cli/checked_alloc.hpp"

#include <cstdio>

namespace tildra {

void* checked_alloc(std::size_t size) {
    void* block = std::malloc(size);
    if (block == nullptr) {
        std::fputs("Out of Memory\n", stderr);
        std::exit(1);
    }
    return block;
}

}  // namespace tildra
