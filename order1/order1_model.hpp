#pragma once
// The order-1 model: every byte is predicted by the byte before it, through
// one adaptive table per preceding byte value.

#include <array>
#include <utility>

#include "core/byte_io.hpp"
#include "core/freq_table.hpp"
#include "core/stream_result.hpp"

namespace tildra::order1 {

inline constexpr std::uint16_t ORDER1_INCREMENT = 4;

// The tables of one stream, one per preceding byte value. All of them are
// made fresh at the start: a table that is never used as a context changes
// nothing, and the coding loop then needs no test for a missing one. Each
// is a copy of one fresh table, which costs a block copy rather than a
// table's construction.
struct Order1Tables {
    std::array<FreqTable, 256> by_context;

    Order1Tables() : Order1Tables(FreqTable{}, std::make_index_sequence<256>{}) {}
    FreqTable& order1_table(int context) { return by_context[static_cast<std::size_t>(context)]; }

private:
    template <std::size_t... Context>
    Order1Tables(const FreqTable& fresh, std::index_sequence<Context...>)
        : by_context{((void)Context, fresh)...} {}
};

// Codes `input` to its end, then the end symbol, then the coder's closing bytes.
ModelCounts encode_stream(ByteReader& input, ByteWriter& output);

// Restores bytes until the end symbol, or stops when the coded stream turns
// out to be cut off or the output fails.
DecodeResult decode_stream(ByteReader& input, ByteWriter& output);

// The same two loops built for any x86-64 processor. The two above run the
// build for AVX2 processors where there is one and these elsewhere; both
// builds must write and restore the same bytes.
ModelCounts encode_stream_portable(ByteReader& input, ByteWriter& output);
DecodeResult decode_stream_portable(ByteReader& input, ByteWriter& output);

}  // namespace tildra::order1
