#pragma once
// Carry-less range coder with 32-bit registers. A written byte is final: when
// the interval straddles a top-byte boundary and becomes narrower than
// RC_BOTTOM, its upper part is given up so that no carry can ever reach a
// byte already written.
//
// The models hand the coder a symbol's interval (start, width) out of a total;
// the FreqTable overloads read the total, cum(s) and freq(s).

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lib/core/byte_io.hpp"
#include "lib/core/format.hpp"
#include "lib/core/freq_table.hpp"
#include "lib/platform/byte_order.hpp"

namespace tildra {

using format::RC_BOTTOM;
using format::RC_TOP_SHIFT;

struct RangeEncoder {
    std::uint32_t low = 0;
    std::uint32_t range = 0xFFFFFFFFu;
    ByteWriter* stream = nullptr;
};

struct RangeDecoder {
    std::uint32_t low = 0;
    std::uint32_t code = 0;
    std::uint32_t range = 0xFFFFFFFFu;
    std::uint32_t quotient = 1;  // range / total of the symbol being decoded
    ByteReader* stream = nullptr;
};

// The bits of the leading bytes that low and low + range share: 8 times the
// number of bytes the settling loop moves out at once. It is at most 24,
// because a range of 1 .. 2^32 - 1 always changes the sum's lowest 32 bits.
inline unsigned rc_settled_bits(std::uint32_t low, std::uint32_t range) {
    return static_cast<unsigned>(std::countl_zero(low ^ (low + range))) & ~7u;
}

// Writes bits 31..24 of value; returns value shifted left by 8.
inline std::uint32_t rc_put_top_byte(std::uint32_t value, ByteWriter& stream) {
    stream.put(static_cast<std::uint8_t>(value >> RC_TOP_SHIFT));
    return value << 8;
}

inline RangeEncoder rc_create_encoder(ByteWriter& stream) { return RangeEncoder{0, 0xFFFFFFFFu, &stream}; }

// One symbol writes at most 3 bytes: up to 3 settle at once, and the
// small-range loop follows only when at most one has, and writes 2 at most.
// The settled bytes go out as one 4-byte store, so a symbol needs
// RC_SYMBOL_ROOM bytes of room.
inline constexpr std::size_t RC_MAX_SYMBOL_BYTES = 3;
inline constexpr std::size_t RC_SYMBOL_ROOM = 4;

// Narrows to the interval (start, width) of a total, given the quotient
// r = range / total, writing the settled bytes from `out` on, where there is
// room for RC_SYMBOL_ROOM bytes; returns where the next byte goes.
inline std::uint8_t* rc_encode_scaled_at(RangeEncoder& rc, std::uint8_t* out, std::uint32_t r, std::uint32_t start,
                                         std::uint32_t width) {
    std::uint32_t low = rc.low + r * start;
    std::uint32_t range = r * width;
    // All settled bytes at once: how many there are varies from symbol to
    // symbol, which a loop would pay for in mispredicted branches.
    const unsigned settled = rc_settled_bits(low, range);
    platform::store_big_endian32(out, low);
    out += settled / 8;
    low <<= settled;
    range <<= settled;
    while (range < RC_BOTTOM) [[unlikely]] {
        range = (RC_BOTTOM - (low & (RC_BOTTOM - 1))) << 8;
        *out++ = static_cast<std::uint8_t>(low >> RC_TOP_SHIFT);
        low <<= 8;
    }
    rc.low = low;
    rc.range = range;
    return out;
}

inline void rc_encode_scaled(RangeEncoder& rc, std::uint32_t r, std::uint32_t start, std::uint32_t width) {
    rc.stream->commit(rc_encode_scaled_at(rc, rc.stream->reserve(RC_SYMBOL_ROOM), r, start, width));
}

// Requires 1 <= total <= RC_BOTTOM, width >= 1 and start + width <= total.
inline void rc_encode_interval(RangeEncoder& rc, std::uint32_t start, std::uint32_t width, std::uint32_t total) {
    rc_encode_scaled(rc, rc.range / total, start, width);
}

inline void rc_encode(RangeEncoder& rc, const FreqTable& table, int symbol) {
    rc_encode_scaled(rc, table.divide_by_total(rc.range), table.start(symbol), table.freq(symbol));
}

// Writes the four bytes of low, most significant first.
inline void rc_finish(const RangeEncoder& rc) {
    std::uint32_t low = rc.low;
    for (int i = 0; i < 4; ++i) {
        low = rc_put_top_byte(low, *rc.stream);
    }
}

// A read past the end yields -1, which enters the code register like a byte
// value (all ones); the stream records that it happened.
inline std::uint32_t rc_shift_in(std::uint32_t code, ByteReader& stream) {
    return (code << 8) + static_cast<std::uint32_t>(stream.get());
}

// The code register once the first n (at most 3) of the next four input
// bytes, `next_four` read as a big-endian number, have been shifted in, as n
// calls of rc_shift_in would.
inline std::uint32_t rc_shift_in_word(std::uint32_t code, unsigned n, std::uint64_t next_four) {
    return (code << (8 * n)) + static_cast<std::uint32_t>((next_four << (8 * n)) >> 32);
}

inline std::uint32_t rc_shift_in_bytes(std::uint32_t code, unsigned n, ByteReader& stream) {
    if (stream.buffered() >= 4) [[likely]] {
        const std::uint32_t next = stream.next_four();
        stream.skip(n);
        return rc_shift_in_word(code, n, next);
    }
    for (unsigned i = 0; i < n; ++i) {
        code = rc_shift_in(code, stream);
    }
    return code;
}

inline RangeDecoder rc_create_decoder(ByteReader& stream) {
    RangeDecoder rc;
    rc.stream = &stream;
    for (int i = 0; i < 4; ++i) {
        rc.code = rc_shift_in(rc.code, stream);
    }
    return rc;
}

// First half of decoding a symbol: the target within [0, total) for a valid
// stream, reduced to 16 bits as the symbol search takes it, given the
// quotient range / total.
inline std::uint16_t rc_decode_scaled_target(RangeDecoder& rc, std::uint32_t quotient) {
    rc.quotient = quotient;
    return static_cast<std::uint16_t>((rc.code - rc.low) / quotient);
}

inline std::uint16_t rc_decode_target(RangeDecoder& rc, std::uint32_t total) {
    return rc_decode_scaled_target(rc, rc.range / total);
}

// Input bytes that are known to be there: a run of symbols decodes from a
// plain pointer into a block of at least RC_MAX_SYMBOL_BYTES per symbol plus
// RC_SYMBOL_ROOM bytes, so that no step has to ask whether one is buffered.
struct RunInput {
    const std::uint8_t* next;
};

inline std::uint32_t rc_shift_in(std::uint32_t code, RunInput& stream) { return (code << 8) + *stream.next++; }

inline std::uint32_t rc_shift_in_bytes(std::uint32_t code, unsigned n, RunInput& stream) {
    const std::uint32_t word = platform::load_big_endian32(stream.next);
    stream.next += n;
    return rc_shift_in_word(code, n, word);
}

// Second half: narrows to the interval of the symbol found for the target,
// reading the bytes that come due from `stream`: the decoder's own reader, or
// a run's input.
template <typename Input>
inline void rc_decode_interval_from(RangeDecoder& rc, Input& stream, std::uint32_t start, std::uint32_t width) {
    const std::uint32_t r = rc.quotient;
    std::uint32_t low = rc.low + r * start;
    std::uint32_t range = r * width;
    const unsigned settled = rc_settled_bits(low, range);
    std::uint32_t code = rc_shift_in_bytes(rc.code, settled / 8, stream);
    low <<= settled;
    range <<= settled;
    while (range < RC_BOTTOM) [[unlikely]] {
        range = (RC_BOTTOM - (low & (RC_BOTTOM - 1))) << 8;
        code = rc_shift_in(code, stream);
        low <<= 8;
    }
    rc.low = low;
    rc.range = range;
    rc.code = code;
}

inline void rc_decode_interval(RangeDecoder& rc, std::uint32_t start, std::uint32_t width) {
    rc_decode_interval_from(rc, *rc.stream, start, width);
}

template <typename Input>
inline int rc_decode_from(RangeDecoder& rc, Input& stream, const FreqTable& table) {
    const FreqFound found = freq_find(table, rc_decode_scaled_target(rc, table.divide_by_total(rc.range)));
    rc_decode_interval_from(rc, stream, found.start, found.width);
    return found.symbol;
}

inline int rc_decode(RangeDecoder& rc, const FreqTable& table) { return rc_decode_from(rc, *rc.stream, table); }

}  // namespace tildra
