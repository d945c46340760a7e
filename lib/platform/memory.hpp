#pragma once
// What the memory system of each platform offers beyond the standard
// library.

#include <cstddef>

namespace tildra::platform {

// Asks for huge pages behind a block that starts and ends on 2 MiB
// boundaries, where the system has them; elsewhere does nothing.
void advise_huge_pages(void* block, std::size_t size);

}  // namespace tildra::platform
