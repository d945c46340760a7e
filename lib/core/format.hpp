#pragma once
// Every number that defines the three formats, each beside the section of
// docs/format.md that explains it. The coding code takes them from here, so a
// change of any of them is a change of the format and shows as one here.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tildra::format {

// Section 1, the container: a four-byte signature naming the format, then
// the coded stream. A stream never says how long it is; its end symbol ends it.
enum class Kind { zarn, qor_a, qor_b };

inline constexpr std::size_t SIGNATURE_SIZE = 4;
using Signature = std::array<std::uint8_t, SIGNATURE_SIZE>;

struct Description {
    Kind kind;
    std::string_view name;
    Signature signature;
};

inline constexpr std::array<Description, 3> FORMATS{{
    {Kind::zarn, "zarn", {'Z', 'A', 'R', 'N'}},
    {Kind::qor_a, "qor_a", {'Q', 'O', 'R', 'A'}},
    {Kind::qor_b, "qor_b", {'Q', 'O', 'R', 'B'}},
}};

inline constexpr const Description& describe(Kind kind) { return FORMATS[static_cast<std::size_t>(kind)]; }

// The format whose signature starts `bytes`, if any.
inline std::optional<Kind> detect(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < SIGNATURE_SIZE) {
        return std::nullopt;
    }
    for (const Description& d : FORMATS) {
        bool same = true;
        for (std::size_t i = 0; i < SIGNATURE_SIZE; ++i) {
            same = same && bytes[i] == d.signature[i];
        }
        if (same) {
            return d.kind;
        }
    }
    return std::nullopt;
}

// Section 3.1: after coding each symbol the coder's range is at least this;
// the coder shifts out a byte whenever the top byte of its interval is settled.
inline constexpr std::uint32_t RC_BOTTOM = 8192;
inline constexpr std::uint32_t RC_TOP_SHIFT = 24;

// Section 4.1: 256 byte values and the end symbol.
inline constexpr int SYMBOL_COUNT = 257;
inline constexpr int SYM_END = 256;

// Sections 4.3 and 6.6: a table is halved once its total reaches this.
inline constexpr std::uint16_t FREQ_LIMIT = 8192;

// Section 5: zarn's tables learn by this much per coded symbol.
inline constexpr std::uint16_t ORDER1_INCREMENT = 4;

// Section 6.1: the PPM history is five bytes long, the longest context.
inline constexpr int MAX_ORDER = 5;

// Section 6.5: the escape takes symbol 256's place at orders 5..0.
inline constexpr int SYM_ESCAPE = 256;

// Section 6.6: at the order that codes a symbol, the symbol gains both; at an
// order that escapes, the symbol gains the first and the escape the second.
inline constexpr std::uint16_t CODED_INCREMENT = 6;
inline constexpr std::uint16_t CREDIT_INCREMENT = 4;

// Section 6.7: orders 2..5 share a pool of this many context records.
inline constexpr std::int32_t POOL_SIZE = 100000;

}  // namespace tildra::format
