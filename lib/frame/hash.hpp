#pragma once
// XXH3-64 (seed 0), compiled into the library: the checks of a frame.

#include <cstddef>
#include <cstdint>
#include <span>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace tildra::frame {

inline std::uint64_t hash_of(std::span<const std::uint8_t> bytes) { return XXH3_64bits(bytes.data(), bytes.size()); }

// The low 32 bits of XXH3-64, for the checks of a frame's fixed parts.
inline std::uint32_t check_of(std::span<const std::uint8_t> bytes) {
    return static_cast<std::uint32_t>(hash_of(bytes));
}

// The hash of bytes given in pieces; a plain member, so that the owner's
// memory holds it and nothing is allocated.
class Hasher {
public:
    Hasher() { reset(); }
    void reset() { XXH3_64bits_reset(&state_); }
    void update(std::span<const std::uint8_t> bytes) { XXH3_64bits_update(&state_, bytes.data(), bytes.size()); }
    std::uint64_t digest() const { return XXH3_64bits_digest(&state_); }

private:
    XXH3_state_t state_;
};

}  // namespace tildra::frame
