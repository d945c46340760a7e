#include "order1/order1_model.hpp"

#include "cli/checked_alloc.hpp"
#include "core/range_coder.hpp"

namespace tildra::order1 {

int Order1Tables::table_count() const {
    int n = 0;
    for (const auto& slot : slots_) {
        n += slot.has_value() ? 1 : 0;
    }
    return n;
}

// Both loops are built for AVX2 and for plain x86-64 and picked at load
// time: the table operations inlined into them then use whole 16-lane rows.
__attribute__((target_clones("arch=x86-64-v3", "default"))) ModelCounts encode_stream(ByteReader& input, ByteWriter& output) {
    CheckedBox<Order1Tables> tables;
    RangeEncoder coder = rc_create_encoder(output);
    int context = 0;
    // A block of input at a time, so that the byte position stays in a
    // register across the coding steps.
    for (std::span<const std::uint8_t> bytes = input.window(); !bytes.empty(); bytes = input.window()) {
        for (const std::uint8_t byte : bytes) {
            // The interval is read before the update and coded after it,
            // which keeps fewer values alive across the update.
            FreqTable& table = tables->order1_table(context);
            const std::uint32_t quotient = table.divide_by_total(coder.range);
            const std::uint32_t start = table.start(byte);
            const std::uint32_t width = table.freq(byte);
            freq_update(table, byte, ORDER1_INCREMENT);
            rc_encode_scaled(coder, quotient, start, width);
            context = byte;
        }
        input.skip(bytes.size());
    }
    rc_encode(coder, tables->order1_table(context), SYM_END);
    rc_finish(coder);
    return {};
}

__attribute__((target_clones("arch=x86-64-v3", "default"))) DecodeResult decode_stream(ByteReader& input, ByteWriter& output) {
    CheckedBox<Order1Tables> tables;
    RangeDecoder coder = rc_create_decoder(input);
    int context = 0;
    for (;;) {
        FreqTable& table = tables->order1_table(context);
        const int symbol = rc_decode(coder, table);
        if (input.overran()) [[unlikely]] {
            return {DecodeEnd::truncated, {}};
        }
        if (symbol == SYM_END) {
            return {DecodeEnd::complete, {}};
        }
        if (output.failed()) [[unlikely]] {
            return {DecodeEnd::output_failed, {}};
        }
        output.put(static_cast<std::uint8_t>(symbol));
        freq_update(table, symbol, ORDER1_INCREMENT);
        context = symbol;
    }
}

}  // namespace tildra::order1
