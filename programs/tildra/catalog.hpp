#pragma once
// A message catalog in GNU gettext's .mo format, read from bytes in memory:
// where the C library has no gettext (Windows), the command looks its
// messages up here. The format: a header of seven 32-bit words (the magic
// number 0x950412de, written in the byte order of the machine that made the
// file, a revision, the count of strings, the offsets of the table of
// original strings and of the table of translations, and of a hash table
// this reader does not need), then each table as (length, offset) pairs,
// the originals sorted by their bytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tildra::cmd {

class Catalog {
public:
    // nullopt when `bytes` do not hold a catalog (too short, another magic
    // number, a table or string outside the bytes). The bytes must outlive
    // the catalog.
    static std::optional<Catalog> read(std::span<const std::uint8_t> bytes);

    // The translation of `original`, or nullptr when the catalog has none
    // (or an empty one). The text ends with a NUL byte.
    const char* find(std::string_view original) const;

    std::size_t size() const { return count_; }

private:
    Catalog() = default;
    std::uint32_t word(std::size_t offset) const;
    std::string_view string_at(std::size_t table, std::size_t index) const;

    std::span<const std::uint8_t> bytes_;
    bool big_endian_ = false;
    std::size_t count_ = 0;
    std::size_t originals_ = 0;
    std::size_t translations_ = 0;
};

}  // namespace tildra::cmd
