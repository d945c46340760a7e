/*
 * Checks a whole message catalog once, then answers lookups straight from the caller's bytes
 * without copying them. Reading settles the byte order from the first word, takes the count and
 * both table offsets from the header and checks each entry. A lookup then binary-searches the
 * originals and takes the translation at the same index.
 */
#include "programs/tildra/catalog.hpp"

namespace tildra::cmd {
namespace {

constexpr std::uint32_t MAGIC = 0x950412de;
constexpr std::uint32_t MAGIC_SWAPPED = 0xde120495;
constexpr std::size_t HEADER_SIZE = 28;

}  // namespace

std::uint32_t Catalog::word(std::size_t offset) const {
    const std::uint8_t* p = bytes_.data() + offset;
    return big_endian_ ? (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3]
                       : (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

std::string_view Catalog::string_at(std::size_t table, std::size_t index) const {
    const std::size_t entry = table + 8 * index;
    const std::size_t length = word(entry);
    const std::size_t offset = word(entry + 4);
    return {reinterpret_cast<const char*>(bytes_.data() + offset), length};
}

std::optional<Catalog> Catalog::read(std::span<const std::uint8_t> bytes) {
    Catalog catalog;
    catalog.bytes_ = bytes;
    if (bytes.size() < HEADER_SIZE) {
        return std::nullopt;
    }
    // The first word is read as little-endian: a file starting de 12 04 95 gives MAGIC, one
    // starting 95 04 12 de gives MAGIC_SWAPPED. Every later word() depends on the order chosen
    // here.
    catalog.big_endian_ = false;
    const std::uint32_t magic = catalog.word(0);
    if (magic != MAGIC && magic != MAGIC_SWAPPED) {
        return std::nullopt;
    }
    catalog.big_endian_ = magic == MAGIC_SWAPPED;
    catalog.count_ = catalog.word(8);
    catalog.originals_ = catalog.word(12);
    catalog.translations_ = catalog.word(16);
    // Every table entry and every string, with the NUL after it, inside the
    // bytes: lookups need no checks of their own.
    for (const std::size_t table : {catalog.originals_, catalog.translations_}) {
        // Dividing the room left avoids a product that could overflow: with 100 bytes and a table
        // at 28, at most 72 / 8 = 9 entries fit.
        if (table > bytes.size() || catalog.count_ > (bytes.size() - table) / 8) {
            return std::nullopt;
        }
        for (std::size_t i = 0; i < catalog.count_; ++i) {
            const std::size_t length = catalog.word(table + 8 * i);
            const std::size_t offset = catalog.word(table + 8 * i + 4);
            // The length must stay below the room left, so that the NUL is inside too: with 100
            // bytes and offset 90, length 9 passes and 10 fails.
            if (offset > bytes.size() || length >= bytes.size() - offset || bytes[offset + length] != 0) {
                return std::nullopt;
            }
        }
    }
    return catalog;
}

const char* Catalog::find(std::string_view original) const {
    if (original.empty()) {
        return nullptr;  // the entry of "" is the catalog's header, no message
    }
    std::size_t low = 0;
    std::size_t high = count_;
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        const std::string_view here = string_at(originals_, middle);
        if (here == original) {
            const std::string_view translation = string_at(translations_, middle);
            return translation.empty() ? nullptr : translation.data();
        }
        // string_view compares chars as unsigned bytes, the order the search relies on.
        if (here < original) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return nullptr;
}

}  // namespace tildra::cmd
