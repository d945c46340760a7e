#pragma once
// The codings the library knows, in one table: everything that tells one
// format from another outside its model's own loops. The public calls, the
// handles and the tests iterate it; nothing else lists the formats.
//
// Each coding is a row of CODINGS (its numbers and names) and, at the same
// index, a type of CodingTypes (its model and entry points). A handle picks
// its row once, when it starts a call; the model's loops inside never look
// at the table.

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

#include "lib/core/byte_io.hpp"
#include "lib/core/format.hpp"
#include "lib/core/stream_result.hpp"
#include "lib/frame/layout.hpp"
#include "lib/order1/order1_model.hpp"
#include "lib/ppm/ppm_model.hpp"
#include "tildra/tildra.h"

namespace tildra::codings {

// The entry points of one model: how a handle makes it, feeds it and asks
// it for its counters.
struct Order1Coding {
    using Encoder = order1::Encoder;
    using Decoder = order1::Decoder;
    static constexpr std::size_t room_per_byte = order1::ENCODE_ROOM_PER_BYTE;
    static constexpr std::size_t room_at_end = order1::ENCODE_ROOM_AT_END;
    static constexpr std::size_t lookahead = order1::DECODE_LOOKAHEAD;
    static void encode(Encoder& m, std::span<const std::uint8_t> bytes, ByteWriter& out) {
        order1::encode_bytes(m, bytes, out);
    }
    static void finish(Encoder& m, ByteWriter& out) { order1::encode_end(m, out); }
    static DecodeResult decode(Decoder& m, ByteReader& in, bool ends, ByteWriter& out, std::size_t budget) {
        return order1::decode_some(m, in, ends, out, budget);
    }
    template <typename Model>
    static ModelCounts counts(const Model&) {
        return {};
    }
};

template <typename Variant>
struct PpmCoding {
    using Encoder = ppm::Encoder<Variant>;
    using Decoder = ppm::Decoder<Variant>;
    static constexpr std::size_t room_per_byte = ppm::ENCODE_ROOM_PER_BYTE;
    static constexpr std::size_t room_at_end = ppm::ENCODE_ROOM_AT_END;
    static constexpr std::size_t lookahead = ppm::DECODE_LOOKAHEAD;
    static void encode(Encoder& m, std::span<const std::uint8_t> bytes, ByteWriter& out) {
        ppm::encode_bytes(m, bytes, out);
    }
    static void finish(Encoder& m, ByteWriter& out) { ppm::encode_end(m, out); }
    static DecodeResult decode(Decoder& m, ByteReader& in, bool ends, ByteWriter& out, std::size_t budget) {
        return ppm::decode_some(m, in, ends, out, budget);
    }
    template <typename Model>
    static ModelCounts counts(const Model& m) {
        return m.counts();
    }
};

// The models, in the order of CODINGS.
using CodingTypes = std::tuple<Order1Coding, PpmCoding<ppm::FixedPool>, PpmCoding<ppm::Recycling>>;

struct Coding {
    format::Kind kind;
    tildra_format id;          // the public header's name for it
    std::string_view name;     // the program's name
    format::Signature signature;
    std::string_view suffix;   // of a file tildra compresses into it
    std::size_t room_per_byte; // coded bytes one input byte can take at most
    std::size_t room_at_end;   // coded bytes of the end, signature not included
    std::size_t lookahead;     // input bytes the decoder wants buffered ahead
};

template <std::size_t I>
constexpr Coding row(tildra_format id, std::string_view suffix) {
    using Type = std::tuple_element_t<I, CodingTypes>;
    const format::Description& d = format::FORMATS[I];
    return {d.kind, id, d.name, d.signature, suffix, Type::room_per_byte, Type::room_at_end, Type::lookahead};
}

inline constexpr std::array<Coding, std::tuple_size_v<CodingTypes>> CODINGS{{
    row<0>(TILDRA_FORMAT_ZARN, ".zarn"),
    row<1>(TILDRA_FORMAT_QOR_A, ".qora"),
    row<2>(TILDRA_FORMAT_QOR_B, ".qorb"),
}};

static_assert(CODINGS.size() == format::FORMATS.size(), "a coding for each format of core/format.hpp");
static_assert([] {
    for (std::size_t i = 0; i < CODINGS.size(); ++i) {
        if (static_cast<std::size_t>(CODINGS[i].kind) != i || format::FORMATS[i].kind != CODINGS[i].kind ||
            CODINGS[i].id == TILDRA_FORMAT_NONE) {
            return false;
        }
    }
    return true;
}(), "CODINGS is in the order of format::Kind");

// The frame (lib/frame/, docs/format.md section 11): not a coding of its
// own but blocks of the codings above, each coded alone or stored. It has
// a format's number, name, magic number and suffix, and calls of its own;
// tildra_format_count and tildra_format_at list the codings alone.
struct Container {
    tildra_format id;
    std::string_view name;
    std::span<const std::uint8_t, 4> magic;
    std::string_view suffix;
};
inline constexpr Container FRAME{TILDRA_FORMAT_FRAME, "frame", frame::MAGIC, ".tdr"};
static_assert(frame::MAGIC.size() == format::SIGNATURE_SIZE, "a frame is told from a stream by its first four bytes");

// The row of a public format, or null (TILDRA_FORMAT_NONE and values no
// coding has).
constexpr const Coding* find(tildra_format id) {
    for (const Coding& c : CODINGS) {
        if (c.id == id) {
            return &c;
        }
    }
    return nullptr;
}

constexpr const Coding& describe(format::Kind kind) { return CODINGS[static_cast<std::size_t>(kind)]; }

constexpr std::optional<format::Kind> kind_of(tildra_format id) {
    const Coding* c = find(id);
    return c != nullptr ? std::optional<format::Kind>(c->kind) : std::nullopt;
}

// The most input bytes any decoder holds back.
inline constexpr std::size_t MAX_LOOKAHEAD = [] {
    std::size_t most = 0;
    for (const Coding& c : CODINGS) {
        most = std::max(most, c.lookahead);
    }
    return most;
}();

// The models a handle may hold, one at a time, none before its first stream.
template <typename Types>
struct ModelsOf;
template <typename... Types>
struct ModelsOf<std::tuple<Types...>> {
    using Encoders = std::variant<std::monostate, typename Types::Encoder...>;
    using Decoders = std::variant<std::monostate, typename Types::Decoder...>;
};
using EncoderModels = ModelsOf<CodingTypes>::Encoders;
using DecoderModels = ModelsOf<CodingTypes>::Decoders;

// Calls `action(Type{})` with the type of CodingTypes that codes `kind`.
template <typename Action>
void with_coding(format::Kind kind, Action&& action) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        // The fold stops at the matching index; its value says nothing.
        static_cast<void>(
            ((static_cast<std::size_t>(kind) == I ? (action(std::tuple_element_t<I, CodingTypes>{}), true) : false) ||
             ...));
    }(std::make_index_sequence<CODINGS.size()>{});
}

}  // namespace tildra::codings
