#pragma once
// Four bytes as one big-endian number and back, whatever the processor's own
// byte order: the coded streams are the same on every processor.

#include <bit>
#include <cstdint>
#include <cstring>

namespace tildra::platform {

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "a processor of mixed byte order");

// Between the processor's order and big-endian order.
inline std::uint32_t big_endian_swap(std::uint32_t word) {
    if constexpr (std::endian::native == std::endian::little) {
        return __builtin_bswap32(word);
    } else {
        return word;
    }
}

// The four bytes from `bytes` on, the first the most significant.
inline std::uint32_t load_big_endian32(const std::uint8_t* bytes) {
    std::uint32_t word;
    std::memcpy(&word, bytes, sizeof word);
    return big_endian_swap(word);
}

// The number as four bytes from `bytes` on, the most significant first.
inline void store_big_endian32(std::uint8_t* bytes, std::uint32_t value) {
    const std::uint32_t word = big_endian_swap(value);
    std::memcpy(bytes, &word, sizeof word);
}

}  // namespace tildra::platform
