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

namespace {

// The loops are written once and built twice: for any x86-64 and for
// x86-64-v3 (AVX2, BMI2, LZCNT), where the table operations inlined into them
// use whole 16-lane rows.
[[gnu::always_inline]] inline ModelCounts encode_loop(ByteReader& input, ByteWriter& output) {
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

[[gnu::always_inline]] inline DecodeResult decode_loop(ByteReader& input, ByteWriter& output) {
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

__attribute__((target("arch=x86-64-v3"))) ModelCounts encode_v3(ByteReader& input, ByteWriter& output) {
    return encode_loop(input, output);
}

__attribute__((target("arch=x86-64-v3"))) DecodeResult decode_v3(ByteReader& input, ByteWriter& output) {
    return decode_loop(input, output);
}

bool has_v3() { return __builtin_cpu_supports("x86-64-v3") != 0; }

}  // namespace

ModelCounts encode_stream_portable(ByteReader& input, ByteWriter& output) { return encode_loop(input, output); }

DecodeResult decode_stream_portable(ByteReader& input, ByteWriter& output) { return decode_loop(input, output); }

ModelCounts encode_stream(ByteReader& input, ByteWriter& output) {
    return has_v3() ? encode_v3(input, output) : encode_stream_portable(input, output);
}

DecodeResult decode_stream(ByteReader& input, ByteWriter& output) {
    return has_v3() ? decode_v3(input, output) : decode_stream_portable(input, output);
}

}  // namespace tildra::order1
