#pragma once
// Every number that defines a frame, beside the rules of docs/format.md,
// section 11, and the reading and writing of its fixed parts. A frame is
// its header, its blocks (each a block header and its coded bytes), the
// seek table and the footer; all numbers are little-endian.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "tildra/tildra.h"

namespace tildra::frame {

// 11.1: "\xD7TDR"; the first byte is no ASCII character, and no common
// format starts with these four.
inline constexpr std::array<std::uint8_t, 4> MAGIC{0xD7, 0x54, 0x44, 0x52};
inline constexpr std::uint8_t VERSION = 1;
inline constexpr std::uint8_t FLAG_CONTENT_SIZE = 1;  // the header holds the content size
inline constexpr std::size_t HEADER_SIZE = 24;

// 11.2: one block header before each block's coded bytes.
inline constexpr std::size_t BLOCK_HEADER_SIZE = 24;
inline constexpr std::uint8_t STORED = 0;  // the other codings are their tildra_format numbers

// 11.3: after the last block, the seek table: its marker, in the place of a
// block's coding byte, then the block count, then one entry per block.
inline constexpr std::array<std::uint8_t, 4> TABLE_MARKER{0xFF, 0x54, 0x42, 0x4C};
inline constexpr std::size_t TABLE_HEAD_SIZE = 8;
inline constexpr std::size_t TABLE_ENTRY_SIZE = 8;

// 11.4: the footer, the frame's last bytes.
inline constexpr std::array<std::uint8_t, 4> END_MAGIC{0x52, 0x44, 0x54, 0xD7};
inline constexpr std::size_t FOOTER_SIZE = 36;

// The bytes of a frame beyond its blocks': header, table head, footer.
inline constexpr std::size_t FIXED_OVERHEAD = HEADER_SIZE + TABLE_HEAD_SIZE + FOOTER_SIZE;
// And for each block: its header and its table entry.
inline constexpr std::size_t BLOCK_OVERHEAD = BLOCK_HEADER_SIZE + TABLE_ENTRY_SIZE;

// 11.5: the limits a reader holds a frame to before it trusts any size.
inline constexpr std::uint32_t MIN_BLOCK_SIZE = TILDRA_FRAME_BLOCK_SIZE_MIN;
inline constexpr std::uint32_t MAX_BLOCK_SIZE = TILDRA_FRAME_BLOCK_SIZE_MAX;
inline constexpr std::uint64_t MAX_BLOCKS = UINT32_MAX;

inline void put_le(std::uint8_t* place, std::uint64_t value, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i) {
        place[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

inline std::uint64_t get_le(const std::uint8_t* place, std::size_t bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = bytes; i-- > 0;) {
        value = (value << 8) | place[i];
    }
    return value;
}

struct Header {
    std::uint32_t block_size = 0;
    std::optional<std::uint64_t> content_size;
};

struct BlockHeader {
    std::uint8_t coding = STORED;
    std::uint32_t coded_size = 0;
    std::uint32_t original_size = 0;
    std::uint64_t hash = 0;        // XXH3-64 of the original bytes
    std::uint32_t coded_check = 0;  // low 32 bits of XXH3-64 of the coded bytes
};

struct Footer {
    std::uint32_t block_count = 0;
    std::uint64_t content_size = 0;
    std::uint64_t content_hash = 0;
    std::uint64_t frame_size = 0;
    std::uint32_t check = 0;
};

// Blocks of `block_size` that hold `content` bytes.
constexpr std::uint64_t blocks_for(std::uint64_t content, std::uint32_t block_size) {
    return content / block_size + (content % block_size != 0 ? 1 : 0);
}

constexpr bool valid_block_size(std::uint64_t size) { return size >= MIN_BLOCK_SIZE && size <= MAX_BLOCK_SIZE; }

// Whether `value` is the number of one of the library's codings, as the
// library lists them (tildra_format_at): a block's coding byte is that
// number, so a coding added to the library is a block's coding too.
inline bool is_coding(int value) {
    for (std::size_t i = 0; i < tildra_format_count(); ++i) {
        if (static_cast<int>(tildra_format_at(i)) == value) {
            return true;
        }
    }
    return false;
}

inline bool known_coding(std::uint8_t coding) { return coding == STORED || is_coding(coding); }

std::array<std::uint8_t, HEADER_SIZE> write_header(const Header& header);
// The header `bytes` hold, if they are one this reader takes (magic,
// version, flags, block size within the limits, header check).
std::optional<Header> read_header(std::span<const std::uint8_t, HEADER_SIZE> bytes);

std::array<std::uint8_t, BLOCK_HEADER_SIZE> write_block_header(const BlockHeader& block);
// The block header `bytes` hold, if its coding is known and its reserved
// bytes are zero; the sizes are the caller's to check (block_fits).
std::optional<BlockHeader> read_block_header(std::span<const std::uint8_t, BLOCK_HEADER_SIZE> bytes);

// Whether a block's sizes are possible in a frame of `block_size`: the
// original 1 .. block_size, a stored block's coded size equal to it, a
// coded block's smaller.
constexpr bool block_fits(const BlockHeader& block, std::uint32_t block_size) {
    if (block.original_size == 0 || block.original_size > block_size) {
        return false;
    }
    return block.coding == STORED ? block.coded_size == block.original_size
                                  : block.coded_size >= 1 && block.coded_size < block.original_size;
}

std::array<std::uint8_t, TABLE_HEAD_SIZE> write_table_head(std::uint32_t block_count);
std::array<std::uint8_t, TABLE_ENTRY_SIZE> write_table_entry(std::uint32_t coded_size, std::uint32_t original_size);

// The footer's bytes but its check and end magic, the check, and the whole.
std::array<std::uint8_t, FOOTER_SIZE> write_footer(const Footer& footer);
std::optional<Footer> read_footer(std::span<const std::uint8_t, FOOTER_SIZE> bytes);
inline constexpr std::size_t FOOTER_CHECKED_SIZE = 28;  // the footer's bytes the check covers

}  // namespace tildra::frame
