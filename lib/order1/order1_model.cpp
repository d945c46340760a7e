#include "lib/order1/order1_model.hpp"

#include <algorithm>

#include "lib/platform/cpu.hpp"

namespace tildra::order1 {

namespace {

inline constexpr std::size_t ENCODER_RUN = 4096;
static_assert(RC_MAX_SYMBOL_BYTES * ENCODER_RUN + RC_SYMBOL_ROOM <= STREAM_BUFFER_SIZE,
              "a run's output must fit in the writer's buffer");

// The loops are written once and built once per CPU level
// (platform::built_for_cpu): on x86-64 processors with AVX2, BMI1, BMI2 and
// LZCNT the table operations inlined into them use whole 16-lane rows and
// the coder counts and shifts in one instruction each.
[[gnu::always_inline]] inline void encode_loop(Encoder& encoder, std::span<const std::uint8_t> bytes,
                                               ByteWriter& output) {
    Order1Tables& tables = *encoder.tables;
    RangeEncoder coder = encoder.coder;
    FreqTable* table = encoder.table;
    // Runs of symbols for which the output has room reserved, so that the
    // output position stays in a register, and so do the coder's registers,
    // held in a copy that no call outside the run can see. A run ends early
    // at a table that is due to be halved.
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
            table = &tables.order1_table(byte);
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
    encoder.coder = coder;
    encoder.table = table;
}

inline constexpr std::size_t DECODER_RUN = 4096;
static_assert(DECODER_RUN <= STREAM_BUFFER_SIZE, "a run's output must fit in the writer's buffer");

[[gnu::always_inline]] inline DecodeResult decode_loop(Decoder& decoder, ByteReader& input, bool input_ends,
                                                       ByteWriter& output, std::size_t budget) {
    if (!decoder.started) {
        if (!input_ends && input.buffered() < 4) {
            return {DecodeEnd::needs_input, {}};
        }
        decoder.coder = rc_create_decoder(input);
        decoder.started = true;
    }
    Order1Tables& tables = *decoder.tables;
    RangeDecoder coder = decoder.coder;
    coder.stream = &input;
    FreqTable* table = decoder.table;
    DecodeEnd end = DecodeEnd::output_full;
    while (budget != 0) {
        // A run of symbols for which both the input bytes and the output room
        // are there, held in plain pointers and a copy of the coder's
        // registers that no call outside the run can see, so that all of
        // them stay in registers.
        const std::size_t buffered = input.buffered();
        if (buffered >= DECODE_LOOKAHEAD) [[likely]] {
            if (output.failed()) [[unlikely]] {
                end = DecodeEnd::output_failed;
                break;
            }
            const std::size_t symbols =
                std::min({DECODER_RUN, (buffered - RC_SYMBOL_ROOM) / RC_MAX_SYMBOL_BYTES, budget});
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
                table = &tables.order1_table(symbol);
                if (freq_add(used, symbol, ORDER1_INCREMENT)) [[unlikely]] {
                    full = &used;
                    break;
                }
            }
            coder = run_coder;
            input.skip(static_cast<std::size_t>(in.next - in_start));
            budget -= symbols - static_cast<std::size_t>(out_end - out);
            output.commit(out);
            if (full != nullptr) {
                freq_halve(*full);
            }
            if (ended) {
                end = DecodeEnd::complete;
                break;
            }
            continue;
        }
        if (!input_ends) {
            end = DecodeEnd::needs_input;
            break;
        }
        // Near the end of the input, one symbol at a time through the
        // reader, which finds the input cut off.
        const int symbol = rc_decode(coder, *table);
        if (input.overran()) [[unlikely]] {
            end = DecodeEnd::truncated;
            break;
        }
        if (symbol == SYM_END) {
            end = DecodeEnd::complete;
            break;
        }
        if (output.failed()) [[unlikely]] {
            end = DecodeEnd::output_failed;
            break;
        }
        output.put(static_cast<std::uint8_t>(symbol));
        --budget;
        freq_update(*table, symbol, ORDER1_INCREMENT);
        table = &tables.order1_table(symbol);
    }
    decoder.coder = coder;
    decoder.table = table;
    return {end, {}};
}

}  // namespace

void encode_bytes(Encoder& encoder, std::span<const std::uint8_t> bytes, ByteWriter& output) {
    platform::built_for_cpu<encode_loop>()(encoder, bytes, output);
}

void encode_end(Encoder& encoder, ByteWriter& output) {
    encoder.coder.stream = &output;
    rc_encode(encoder.coder, *encoder.table, SYM_END);
    rc_finish(encoder.coder);
}

DecodeResult decode_some(Decoder& decoder, ByteReader& input, bool input_ends, ByteWriter& output,
                         std::size_t budget) {
    return platform::built_for_cpu<decode_loop>()(decoder, input, input_ends, output, budget);
}

ModelCounts encode_stream(ByteReader& input, ByteWriter& output) {
    Encoder encoder(standard_allocator());
    encoder.coder.stream = &output;
    for (std::span<const std::uint8_t> bytes = input.window(); !bytes.empty(); bytes = input.window()) {
        encode_bytes(encoder, bytes, output);
        input.skip(bytes.size());
    }
    encode_end(encoder, output);
    return {};
}

DecodeResult decode_stream(ByteReader& input, ByteWriter& output) {
    Decoder decoder(standard_allocator());
    DecodeResult result;
    do {
        result = decode_some(decoder, input, true, output, SIZE_MAX);
    } while (result.end == DecodeEnd::output_full);
    return result;
}

}  // namespace tildra::order1
