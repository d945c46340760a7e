#pragma once
// The order-1 model: every byte is predicted by the byte before it, through
// one adaptive table per preceding byte value.

#include <array>
#include <optional>

#include "core/byte_io.hpp"
#include "core/freq_table.hpp"
#include "core/stream_result.hpp"

namespace tildra::order1 {

inline constexpr std::uint16_t ORDER1_INCREMENT = 4;

// The tables of one stream. A slot's table is created the first time its byte
// value is needed as a context, so the set of tables, like every count, is the
// same on the encoding and the decoding side.
class Order1Tables {
public:
    FreqTable& order1_table(int context) {
        std::optional<FreqTable>& slot = slots_[static_cast<std::size_t>(context)];
        if (!slot) [[unlikely]] {
            slot.emplace(SYMBOL_COUNT, FREQ_LIMIT);
        }
        return *slot;
    }
    int table_count() const;

private:
    std::array<std::optional<FreqTable>, 256> slots_;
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
