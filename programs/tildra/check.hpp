#pragma once
// The check tildra appends after a coded stream: a magic number, the size of
// the original data, the XXH3-64 hash of its bytes and that of the coded
// stream's. The three classic programs stop reading at the end of the coded
// stream, so they never see it. The second hash is there because the coder's
// last bytes are partly free: some changes to them restore the same data, and
// a file changed there is still a damaged file.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace tildra::cmd {

inline constexpr std::size_t CHECK_SIZE = 28;
// The ASCII bytes "TLCK".
inline constexpr std::array<std::uint8_t, 4> CHECK_MAGIC{0x54, 0x4C, 0x43, 0x4B};

struct Check {
    std::uint64_t size = 0;        // of the original data
    std::uint64_t hash = 0;        // XXH3-64 of the original data
    std::uint64_t coded_hash = 0;  // XXH3-64 of the coded stream, signature included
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
    std::uint64_t size() const { return size_; }
    std::uint64_t digest() const;

private:
    struct State;
    std::unique_ptr<State> state_;
    std::uint64_t size_ = 0;
};

}  // namespace tildra::cmd
