#pragma once
// SHA-256 (FIPS 180-4), to compare files with published digests.

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace tildra::test {

class Sha256 {
public:
    Sha256();
    void update(std::span<const std::uint8_t> bytes);
    // The digest of everything given so far; the object is spent afterwards.
    std::array<std::uint8_t, 32> finish();

private:
    void compress_block(const std::uint8_t* block);

    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> pending_{};
    std::size_t pending_size_ = 0;
    std::uint64_t total_bytes_ = 0;
};

// Lower-case hex digest of `bytes`.
std::string sha256_hex(std::span<const std::uint8_t> bytes);

}  // namespace tildra::test
