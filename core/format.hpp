#pragma once
// The container of the three formats (docs/format.md, section 1): a
// four-byte signature naming the format, then the coded stream. A stream
// never says how long it is; its end symbol ends it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tildra::format {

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

}  // namespace tildra::format
