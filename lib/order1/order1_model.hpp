#pragma once
// The order-1 model: every byte is predicted by the byte before it, through
// one adaptive table per preceding byte value.

#include <array>
#include <span>
#include <utility>

#include "lib/core/byte_io.hpp"
#include "lib/core/checked_alloc.hpp"
#include "lib/core/freq_table.hpp"
#include "lib/core/range_coder.hpp"
#include "lib/core/stream_result.hpp"

namespace tildra::order1 {

using format::ORDER1_INCREMENT;

// The tables of one stream, one per preceding byte value. All of them are
// made fresh at the start: a table that is never used as a context changes
// nothing, and the coding loop then needs no test for a missing one. Each
// is a copy of one fresh table, which costs a block copy rather than a
// table's construction.
struct Order1Tables {
    std::array<FreqTable, 256> by_context;

    Order1Tables() : Order1Tables(FreqTable{}, std::make_index_sequence<256>{}) {}
    FreqTable& order1_table(int context) { return by_context[static_cast<std::size_t>(context)]; }
    void refresh() { by_context.fill(FreqTable{}); }

private:
    template <std::size_t... Context>
    Order1Tables(const FreqTable& fresh, std::index_sequence<Context...>)
        : by_context{((void)Context, fresh)...} {}
};

// Most output bytes one input byte can cost, the end symbol and the closing
// bytes included: a caller that leaves this much room per byte it hands in
// never overfills the writer.
inline constexpr std::size_t ENCODE_ROOM_PER_BYTE = RC_MAX_SYMBOL_BYTES;
inline constexpr std::size_t ENCODE_ROOM_AT_END = RC_SYMBOL_ROOM + 4;
// Input bytes a decoder wants buffered before it decodes a symbol from input
// that may go on: enough for any one symbol, so that it never has to stop
// inside one.
inline constexpr std::size_t DECODE_LOOKAHEAD = RC_SYMBOL_ROOM + RC_MAX_SYMBOL_BYTES;

// The state of one stream being coded, kept between calls; reset() starts a
// new stream in the same tables.
struct Encoder {
    explicit Encoder(const Allocator& allocator) : tables(allocator) { start(); }
    void reset() {
        tables->refresh();
        start();
    }
    void start() {
        coder = RangeEncoder{};
        table = &tables->order1_table(0);
    }

    CheckedBox<Order1Tables> tables;
    RangeEncoder coder;
    FreqTable* table = nullptr;
};

struct Decoder {
    explicit Decoder(const Allocator& allocator) : tables(allocator) { start(); }
    void reset() {
        tables->refresh();
        start();
    }
    void start() {
        coder = RangeDecoder{};
        table = &tables->order1_table(0);
        started = false;
    }

    CheckedBox<Order1Tables> tables;
    RangeDecoder coder;
    FreqTable* table = nullptr;
    bool started = false;  // the coder has read its first four bytes
};

// Codes `bytes`, which go on the stream; `output` has room for
// ENCODE_ROOM_PER_BYTE per byte.
void encode_bytes(Encoder& encoder, std::span<const std::uint8_t> bytes, ByteWriter& output);
// Codes the end symbol and the coder's closing bytes (ENCODE_ROOM_AT_END).
void encode_end(Encoder& encoder, ByteWriter& output);

// Restores bytes until the end symbol, at most `budget` of them. Unless
// `input_ends`, it stops (needs_input) while fewer than DECODE_LOOKAHEAD
// bytes are buffered; when the input ends, a read past it makes the stream
// truncated.
DecodeResult decode_some(Decoder& decoder, ByteReader& input, bool input_ends, ByteWriter& output,
                         std::size_t budget);

// Whole streams in one call, through the same loops.
ModelCounts encode_stream(ByteReader& input, ByteWriter& output);
DecodeResult decode_stream(ByteReader& input, ByteWriter& output);

}  // namespace tildra::order1
