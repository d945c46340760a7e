/*
 * Turns a check into its 28 bytes and back, and hashes data given in pieces. Integers are stored
 * by shifts, lowest byte first, so the bytes are the same on every machine.
 */
#include "programs/tildra/check.hpp"

#include <algorithm>
#include <new>

// Compiled in, so the programs need no libxxhash at run time.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace tildra::cmd {
namespace {

void put_le64(std::uint8_t* place, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        place[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

std::uint64_t get_le64(const std::uint8_t* place) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | place[i];
    }
    return value;
}

}  // namespace

// The magic fills bytes 0 to 3, then three 8-byte integers start at 4, 12 and 20 and end at 28,
// CHECK_SIZE. decode_check reads the same offsets, so both must change together.
std::array<std::uint8_t, CHECK_SIZE> encode_check(const Check& check) {
    std::array<std::uint8_t, CHECK_SIZE> bytes{};
    std::copy(CHECK_MAGIC.begin(), CHECK_MAGIC.end(), bytes.begin());
    put_le64(bytes.data() + 4, check.size);
    put_le64(bytes.data() + 12, check.hash);
    put_le64(bytes.data() + 20, check.coded_hash);
    return bytes;
}

bool starts_with_check_magic(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= CHECK_MAGIC.size() && std::equal(CHECK_MAGIC.begin(), CHECK_MAGIC.end(), bytes.begin());
}

std::optional<Check> decode_check(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != CHECK_SIZE || !starts_with_check_magic(bytes)) {
        return std::nullopt;
    }
    return Check{get_le64(bytes.data() + 4), get_le64(bytes.data() + 12), get_le64(bytes.data() + 20)};
}

struct Hasher::State {
    XXH3_state_t xxh;
};

Hasher::Hasher() : state_(std::make_unique<State>()) { XXH3_64bits_reset(&state_->xxh); }

// Defaulted here, where State is complete, because unique_ptr cannot delete an incomplete type.
Hasher::~Hasher() = default;

void Hasher::update(const void* data, std::size_t size) {
    // An empty piece leaves hash and count alone, and its pointer is never used.
    if (size == 0) {
        return;
    }
    XXH3_64bits_update(&state_->xxh, data, size);
    size_ += size;
}

std::uint64_t Hasher::digest() const { return XXH3_64bits_digest(&state_->xxh); }

}  // namespace tildra::cmd
