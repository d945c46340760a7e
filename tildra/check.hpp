#pragma once
// The check tildra appends after a coded stream: a magic number, the size of
// the original data and the XXH3-64 hash of its bytes. The three classic
// programs stop reading at the end of the coded stream, so they never see it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace tildra::cmd {

inline constexpr std::size_t CHECK_SIZE = 20;
// The ASCII bytes "TLCK".
inline constexpr std::array<std::uint8_t, 4> CHECK_MAGIC{0x54, 0x4C, 0x43, 0x4B};

struct Check {
    std::uint64_t size = 0;
    std::uint64_t hash = 0;
    bool operator==(const Check&) const = default;
};

std::array<std::uint8_t, CHECK_SIZE> encode_check(const Check& check);

// The check `bytes` hold, if they are exactly a check (magic included).
std::optional<Check> decode_check(std::span<const std::uint8_t> bytes);

// Whether `bytes` start with the magic number.
bool starts_with_check_magic(std::span<const std::uint8_t> bytes);

// Hash and count of a byte sequence given in pieces.
class Hasher {
public:
    Hasher();
    ~Hasher();
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;

    void update(const void* data, std::size_t size);
    Check result() const;

private:
    struct State;
    std::unique_ptr<State> state_;
    std::uint64_t size_ = 0;
};

}  // namespace tildra::cmd
