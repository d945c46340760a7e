#include "order1/order1_model.hpp"

#include <cpuid.h>

#include <algorithm>

#include "cli/checked_alloc.hpp"
#include "core/range_coder.hpp"

namespace tildra::order1 {

namespace {

inline constexpr std::size_t ENCODER_RUN = 4096;
static_assert(RC_MAX_SYMBOL_BYTES * ENCODER_RUN + RC_SYMBOL_ROOM <= STREAM_BUFFER_SIZE,
              "a run's output must fit in the writer's buffer");

// The loops are written once and built twice: for any x86-64 and for
// processors with AVX2, BMI1, BMI2 and LZCNT, where the table operations
// inlined into them use whole 16-lane rows and the coder counts and shifts
// in one instruction each.
[[gnu::always_inline]] inline ModelCounts encode_loop(ByteReader& input, ByteWriter& output) {
    CheckedBox<Order1Tables> tables;
    RangeEncoder coder = rc_create_encoder(output);
    int context = 0;
    // A block of input at a time, so that the byte position stays in a
    // register across the coding steps.
    for (std::span<const std::uint8_t> bytes = input.window(); !bytes.empty(); bytes = input.window()) {
        // Runs of symbols for which the output has room reserved, so that
        // the output position too stays in a register.
        for (std::size_t first = 0; first < bytes.size(); first += ENCODER_RUN) {
            const std::span<const std::uint8_t> run = bytes.subspan(first, std::min(ENCODER_RUN, bytes.size() - first));
            std::uint8_t* out = output.reserve(RC_MAX_SYMBOL_BYTES * run.size() + RC_SYMBOL_ROOM);
            for (const std::uint8_t byte : run) {
                // The interval is read before the update and coded after it,
                // which keeps fewer values alive across the update.
                FreqTable& table = tables->order1_table(context);
                const std::uint32_t quotient = table.divide_by_total(coder.range);
                const std::uint32_t start = table.start(byte);
                const std::uint32_t width = table.freq(byte);
                freq_update(table, byte, ORDER1_INCREMENT);
                out = rc_encode_scaled_at(coder, out, quotient, start, width);
                context = byte;
            }
            output.commit(out);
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

__attribute__((target("avx2,bmi,bmi2,lzcnt"))) ModelCounts encode_avx2(ByteReader& input, ByteWriter& output) {
    return encode_loop(input, output);
}

__attribute__((target("avx2,bmi,bmi2,lzcnt"))) DecodeResult decode_avx2(ByteReader& input, ByteWriter& output) {
    return decode_loop(input, output);
}

bool has_avx2_build_features() {
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    const bool lzcnt = __get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_LZCNT) != 0;
    return lzcnt && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
}

}  // namespace

ModelCounts encode_stream_portable(ByteReader& input, ByteWriter& output) { return encode_loop(input, output); }

DecodeResult decode_stream_portable(ByteReader& input, ByteWriter& output) { return decode_loop(input, output); }

ModelCounts encode_stream(ByteReader& input, ByteWriter& output) {
    return has_avx2_build_features() ? encode_avx2(input, output) : encode_stream_portable(input, output);
}

DecodeResult decode_stream(ByteReader& input, ByteWriter& output) {
    return has_avx2_build_features() ? decode_avx2(input, output) : decode_stream_portable(input, output);
}

}  // namespace tildra::order1
