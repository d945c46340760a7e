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
    FreqTable* table = &tables->order1_table(0);
    // A block of input at a time, so that the byte position stays in a
    // register across the coding steps.
    for (std::span<const std::uint8_t> bytes = input.window(); !bytes.empty(); bytes = input.window()) {
        // Runs of symbols for which the output has room reserved, so that
        // the output position too stays in a register, and so do the coder's
        // registers, held in a copy that no call outside the run can see. A
        // run ends early at a table that is due to be halved.
        for (std::size_t first = 0; first < bytes.size();) {
            const std::span<const std::uint8_t> run = bytes.subspan(first, std::min(ENCODER_RUN, bytes.size() - first));
            std::uint8_t* out = output.reserve(RC_MAX_SYMBOL_BYTES * run.size() + RC_SYMBOL_ROOM);
            RangeEncoder run_coder = coder;
            FreqTable* full = nullptr;
            const std::uint8_t* next = run.data();
            const std::uint8_t* const end = next + run.size();
            while (next != end) {
                const std::uint8_t byte = *next++;
                FreqTable& used = *table;
                out = rc_encode_scaled_at(run_coder, out, used.divide_by_total(run_coder.range), used.start(byte),
                                          used.freq(byte));
                table = &tables->order1_table(byte);
                if (freq_add(used, byte, ORDER1_INCREMENT)) [[unlikely]] {
                    full = &used;
                    break;
                }
            }
            coder = run_coder;
            output.commit(out);
            first += static_cast<std::size_t>(next - run.data());
            if (full != nullptr) {
                freq_halve(*full);
            }
        }
        input.skip(bytes.size());
    }
    rc_encode(coder, *table, SYM_END);
    rc_finish(coder);
    return {};
}

inline constexpr std::size_t DECODER_RUN = 4096;
static_assert(DECODER_RUN <= STREAM_BUFFER_SIZE, "a run's output must fit in the writer's buffer");

[[gnu::always_inline]] inline DecodeResult decode_loop(ByteReader& input, ByteWriter& output) {
    CheckedBox<Order1Tables> tables;
    RangeDecoder coder = rc_create_decoder(input);
    FreqTable* table = &tables->order1_table(0);
    for (;;) {
        // A run of symbols for which both the input bytes and the output room
        // are there, held in plain pointers and a copy of the coder's
        // registers that no call outside the run can see, so that all of
        // them stay in registers.
        const std::size_t buffered = input.buffered();
        if (buffered >= RC_SYMBOL_ROOM + RC_MAX_SYMBOL_BYTES) [[likely]] {
            if (output.failed()) [[unlikely]] {
                return {DecodeEnd::output_failed, {}};
            }
            const std::size_t symbols = std::min(DECODER_RUN, (buffered - RC_SYMBOL_ROOM) / RC_MAX_SYMBOL_BYTES);
            std::uint8_t* out = output.reserve(symbols);
            std::uint8_t* const out_end = out + symbols;
            RunInput in{input.window().data()};
            const std::uint8_t* const in_start = in.next;
            RangeDecoder run_coder = coder;
            FreqTable* full = nullptr;
            bool ended = false;
            while (out != out_end) {
                const int symbol = rc_decode_from(run_coder, in, *table);
                if (symbol == SYM_END) [[unlikely]] {
                    ended = true;
                    break;
                }
                *out++ = static_cast<std::uint8_t>(symbol);
                FreqTable& used = *table;
                table = &tables->order1_table(symbol);
                if (freq_add(used, symbol, ORDER1_INCREMENT)) [[unlikely]] {
                    full = &used;
                    break;
                }
            }
            coder = run_coder;
            input.skip(static_cast<std::size_t>(in.next - in_start));
            output.commit(out);
            if (full != nullptr) {
                freq_halve(*full);
            }
            if (ended) {
                return {DecodeEnd::complete, {}};
            }
            continue;
        }
        // Near the end of a block of input, or of the input, one symbol at
        // a time through the reader, which fetches the next block or finds
        // the input cut off.
        const int symbol = rc_decode(coder, *table);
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
        freq_update(*table, symbol, ORDER1_INCREMENT);
        table = &tables->order1_table(symbol);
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
