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
    for (;;) {
        const int byte = input.get();
        const int symbol = byte < 0 ? SYM_END : byte;
        FreqTable& table = tables->order1_table(context);
        rc_encode(coder, table, symbol);
        if (symbol == SYM_END) {
            break;
        }
        freq_update(table, symbol, ORDER1_INCREMENT);
        context = symbol;
    }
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
