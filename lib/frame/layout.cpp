/*
 * Turns a frame's fixed parts into byte arrays and back, each field at a fixed offset. The writers
 * start from zeroed arrays, so reserved bytes come out zero, as the header and block header
 * readers require. A reader returns nullopt for bytes it refuses. How much it verifies differs:
 * the header's check is made and compared here, while the checks in block headers and the footer
 * pass through as plain values for the caller to compute and compare.
 */
#include "lib/frame/layout.hpp"

#include <algorithm>

#include "lib/frame/hash.hpp"

namespace tildra::frame {

namespace {

template <std::size_t N>
bool starts_with(std::span<const std::uint8_t> bytes, const std::array<std::uint8_t, N>& prefix) {
    // The size test comes first, so std::equal does not read past a span shorter than the prefix.
    return bytes.size() >= N && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

bool zero(std::span<const std::uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

}  // namespace

std::array<std::uint8_t, HEADER_SIZE> write_header(const Header& header) {
    std::array<std::uint8_t, HEADER_SIZE> bytes{};
    std::copy(MAGIC.begin(), MAGIC.end(), bytes.begin());
    bytes[4] = VERSION;
    bytes[5] = header.content_size ? FLAG_CONTENT_SIZE : 0;
    put_le(&bytes[8], header.block_size, 4);
    // An unknown size is written as 0 with the flag clear, a known size of 0 as the same bytes
    // with the flag set; the flag alone tells them apart.
    put_le(&bytes[12], header.content_size.value_or(0), 8);
    // Comes last because it covers bytes 0 to 19, all the fields set above.
    put_le(&bytes[20], check_of({bytes.data(), 20}), 4);
    return bytes;
}

std::optional<Header> read_header(std::span<const std::uint8_t, HEADER_SIZE> bytes) {
    if (!starts_with(bytes, MAGIC) || bytes[4] != VERSION || (bytes[5] & ~FLAG_CONTENT_SIZE) != 0 ||
        !zero(bytes.subspan(6, 2)) || get_le(&bytes[20], 4) != check_of(bytes.first(20))) {
        return std::nullopt;
    }
    Header header;
    header.block_size = static_cast<std::uint32_t>(get_le(&bytes[8], 4));
    const std::uint64_t content = get_le(&bytes[12], 8);
    // The block size is tested first because blocks_for divides by it, and a 0 must not get that
    // far. A size without its flag is refused. With blocks of 64 bytes, content may reach 64 *
    // 4294967295 = 274877906880 bytes; one byte more needs a block beyond MAX_BLOCKS.
    if (!valid_block_size(header.block_size) || ((bytes[5] & FLAG_CONTENT_SIZE) == 0 && content != 0) ||
        blocks_for(content, header.block_size) > MAX_BLOCKS) {
        return std::nullopt;
    }
    if ((bytes[5] & FLAG_CONTENT_SIZE) != 0) {
        header.content_size = content;
    }
    return header;
}

std::array<std::uint8_t, BLOCK_HEADER_SIZE> write_block_header(const BlockHeader& block) {
    std::array<std::uint8_t, BLOCK_HEADER_SIZE> bytes{};
    bytes[0] = block.coding;
    put_le(&bytes[4], block.coded_size, 4);
    put_le(&bytes[8], block.original_size, 4);
    put_le(&bytes[12], block.hash, 8);
    put_le(&bytes[20], block.coded_check, 4);
    return bytes;
}

std::optional<BlockHeader> read_block_header(std::span<const std::uint8_t, BLOCK_HEADER_SIZE> bytes) {
    if (!known_coding(bytes[0]) || !zero(bytes.subspan(1, 3))) {
        return std::nullopt;
    }
    return BlockHeader{bytes[0], static_cast<std::uint32_t>(get_le(&bytes[4], 4)),
                       static_cast<std::uint32_t>(get_le(&bytes[8], 4)), get_le(&bytes[12], 8),
                       static_cast<std::uint32_t>(get_le(&bytes[20], 4))};
}

std::array<std::uint8_t, TABLE_HEAD_SIZE> write_table_head(std::uint32_t block_count) {
    std::array<std::uint8_t, TABLE_HEAD_SIZE> bytes{};
    std::copy(TABLE_MARKER.begin(), TABLE_MARKER.end(), bytes.begin());
    // For 3 blocks the head ends in 03 00 00 00.
    put_le(&bytes[4], block_count, 4);
    return bytes;
}

std::array<std::uint8_t, TABLE_ENTRY_SIZE> write_table_entry(std::uint32_t coded_size, std::uint32_t original_size) {
    std::array<std::uint8_t, TABLE_ENTRY_SIZE> bytes{};
    put_le(&bytes[0], coded_size, 4);
    put_le(&bytes[4], original_size, 4);
    return bytes;
}

std::array<std::uint8_t, FOOTER_SIZE> write_footer(const Footer& footer) {
    std::array<std::uint8_t, FOOTER_SIZE> bytes{};
    put_le(&bytes[0], footer.block_count, 4);
    put_le(&bytes[4], footer.content_size, 8);
    put_le(&bytes[12], footer.content_hash, 8);
    put_le(&bytes[20], footer.frame_size, 8);
    // Copied as given: the bytes before it do not depend on it, so they can be written first and
    // hashed for it.
    put_le(&bytes[28], footer.check, 4);
    std::copy(END_MAGIC.begin(), END_MAGIC.end(), bytes.begin() + 32);
    return bytes;
}

std::optional<Footer> read_footer(std::span<const std::uint8_t, FOOTER_SIZE> bytes) {
    // The end magic is the one thing tested here; a footer returned may still hold a wrong check
    // or impossible sizes.
    if (!std::equal(END_MAGIC.begin(), END_MAGIC.end(), bytes.begin() + 32)) {
        return std::nullopt;
    }
    return Footer{static_cast<std::uint32_t>(get_le(&bytes[0], 4)), get_le(&bytes[4], 8), get_le(&bytes[12], 8),
                  get_le(&bytes[20], 8), static_cast<std::uint32_t>(get_le(&bytes[28], 4))};
}

}  // namespace tildra::frame
