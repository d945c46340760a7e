#pragma once
// What the fuzz targets of the library's entry points check: one-shot
// restoring on arbitrary bytes, streaming restoring on arbitrary bytes fed in
// arbitrary cuts, and streaming coding of arbitrary plain bytes, each against
// the one-shot result. Like fuzz_support.hpp, each check gives back the first
// expectation an input broke, or nullptr.
//
// Every check runs on handles made once and reset for each input, as a caller
// coding many buffers would: a PPM handle's context store is far larger than
// what a short input touches, and making one costs more than coding the input.
// The one-shot calls go through tildra_decompress_with and
// tildra_compress_with, which are tildra_decompress and tildra_compress on a
// handle of the caller's.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/core/format.hpp"
#include "testing/fuzz_support.hpp"
#include "lib/ppm/context_store.hpp"
#include "testing/api_handles.hpp"
#include "tildra/tildra.h"

namespace tildra::fuzz {

// The most a check restores from one input. Far less than OUTPUT_LIMIT: a few
// hundred arbitrary bytes often restore as many kilobytes of one repeated
// context, whose every byte costs as much to decode as a new one and shows
// the fuzzer nothing new once its tables have halved a few times; and an
// arbitrary stream cannot reach the states that take long outputs to reach
// (the PPM pool fills only with some 100 000 distinct contexts), which the
// round trips reach instead. Restoring that much or more three times over
// took most of the decoder targets' time.
inline constexpr std::size_t RESTORED_LIMIT = 4096;

inline format::Signature signature_of(tildra_format f) {
    return format::describe(static_cast<format::Kind>(static_cast<int>(f) - 1)).signature;
}

using apitest::Decoder;
using apitest::Encoder;

// The library's format of the program name `name`, found through the public
// calls as a program finds it: each per-coding target is built from one
// source with its coding's name. A name the library does not know is a
// broken build, not a finding.
inline tildra_format format_named(std::string_view name) {
    for (const tildra_format f : apitest::FORMATS) {
        if (tildra_format_name(f) == name) {
            return f;
        }
    }
    std::abort();
}

// A handle for the life of a target or a test; there is no fuzzing without
// one, and failing to make one is not a finding.
inline Decoder new_decoder(tildra_format f) {
    Decoder decoder(tildra_decoder_create(f, nullptr));
    if (decoder == nullptr) {
        std::abort();
    }
    return decoder;
}

inline Encoder new_encoder(tildra_format f) {
    Encoder encoder(tildra_encoder_create(f, nullptr));
    if (encoder == nullptr) {
        std::abort();
    }
    return encoder;
}

// Sizes of input cuts and output buffers, drawn from a few control bytes at
// the start of an input, so that the fuzzer chooses them as it chooses the
// rest. Each scale is one of: one byte at a time, up to 8, up to 256, up
// to 64 KiB; scales above the first sometimes give an empty buffer.
class Cuts {
public:
    Cuts(std::uint8_t control, std::uint8_t seed)
        : in_scale_(control & 3),
          out_scale_((control >> 2) & 3),
          state_(0x9E3779B97F4A7C15ull ^ (std::uint64_t{control} << 8 | seed)) {}

    std::size_t next_in() { return next(in_scale_); }
    std::size_t next_out() { return next(out_scale_); }
    bool one_byte_outputs() const { return out_scale_ == 0; }

private:
    std::size_t next(int scale) {
        static constexpr std::size_t LARGEST[] = {1, 8, 256, 65536};
        const std::uint64_t r = draw();
        if (scale == 0) {
            return 1;
        }
        if ((r & 15) == 0) {
            return 0;
        }
        return 1 + static_cast<std::size_t>((r >> 8) % LARGEST[scale]);
    }
    std::uint64_t draw() {
        // splitmix64
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    int in_scale_;
    int out_scale_;
    std::uint64_t state_;
};

// What a streaming run gave: its last result, the bytes it handed out and
// what the handle said at the end.
struct StreamRun {
    tildra_result result = TILDRA_NEEDS_INPUT;
    Bytes output;
    std::uint64_t stream_size = 0;
    tildra_counts counts{};
    bool over_limit = false;  // more than the limit came out, and the run was left there
};

// The number of calls a run may take: every call but a few in a row uses
// input or hands out output.
inline std::size_t call_budget(std::size_t input, std::size_t output) { return 16 * (input + output) + 256; }

inline bool is_decoder_result(tildra_result r) {
    return r == TILDRA_OK || r == TILDRA_NEEDS_INPUT || r == TILDRA_HAS_OUTPUT || r == TILDRA_ERROR_FORMAT ||
           r == TILDRA_ERROR_DAMAGED;
}

// Restores `stream` through `decoder`, reset first, in the cuts drawn, until
// it ends, fails or hands out more than `limit` bytes; when `end_apart`, the
// end of the input comes in a call of its own, without bytes. Checks what
// every call reports about the buffers, and that a stream that ends or fails
// stays that way.
inline StreamRun decode_in_cuts(tildra_decoder* decoder, const Bytes& stream, Cuts& cuts, std::size_t limit,
                                bool end_apart, Expectations& checks) {
    tildra_decoder_reset(decoder);
    StreamRun run;
    run.output.resize(limit + 1);
    std::size_t out_used = 0;
    std::size_t offset = 0;  // where the bytes of the current call start in the stream
    std::size_t calls = 0;
    const std::size_t budget = call_budget(stream.size(), limit);
    const auto finish = [&] {
        run.output.resize(out_used);
        return std::move(run);
    };
    for (;;) {
        const std::size_t length = std::min(cuts.next_in(), stream.size() - offset);
        const bool last = offset + length == stream.size();
        const tildra_input input = last && !(end_apart && length != 0) ? TILDRA_INPUT_ENDS : TILDRA_INPUT_CONTINUES;
        tildra_in_buffer in{stream.data() + offset, length, 0};
        for (;;) {
            if (++calls > budget) {
                checks.expect(false, "the decoder makes progress");
                return finish();
            }
            const std::size_t room = std::min(cuts.next_out(), run.output.size() - out_used);
            tildra_out_buffer out{run.output.data() + out_used, room, 0};
            const std::size_t in_before = in.pos;
            run.result = tildra_decode(decoder, &in, &out, input);
            checks.expect(is_decoder_result(run.result), "the decoder gives a result a decoder may give");
            checks.expect(in.pos >= in_before && in.pos <= in.size, "the input position moves forward within it");
            checks.expect(out.pos <= out.size, "the output position stays within the buffer");
            out_used += out.pos;
            if (run.result == TILDRA_NEEDS_INPUT) {
                checks.expect(in.pos == in.size, "a decoder that needs input has used all it was given");
                checks.expect(input == TILDRA_INPUT_CONTINUES, "a decoder needs no input after the input ended");
                if (input == TILDRA_INPUT_ENDS) {
                    return finish();
                }
                break;
            }
            if (run.result == TILDRA_HAS_OUTPUT) {
                checks.expect(out.pos == out.size, "a decoder with output waiting has filled the buffer");
                if (out_used > limit) {
                    run.over_limit = true;
                    return finish();
                }
                continue;
            }
            run.stream_size = tildra_decoder_stream_size(decoder);
            run.counts = tildra_decoder_counts(decoder);
            if (run.result == TILDRA_OK) {
                const std::size_t before = offset + in_before;
                checks.expect(run.stream_size >= format::SIGNATURE_SIZE && run.stream_size <= offset + in.pos,
                              "a complete stream lies within the input used");
                checks.expect(run.stream_size <= before ? in.pos == in_before : offset + in.pos == run.stream_size,
                              "the input is left just after the stream, or untouched when it ended before");
            } else {
                checks.expect(run.stream_size == 0, "a failed stream has no size");
            }
            // A handle whose stream ended or failed takes nothing more.
            const std::size_t in_after = in.pos;
            std::uint8_t spare = 0;
            tildra_out_buffer more{&spare, 1, 0};
            const tildra_result again = tildra_decode(decoder, &in, &more, input);
            checks.expect(in.pos == in_after && more.pos == 0, "an ended stream uses no input and gives no output");
            checks.expect(run.result == TILDRA_OK ? again == TILDRA_OK || again == TILDRA_ERROR_SEQUENCE
                                                  : tildra_is_error(again) != 0,
                          "an ended stream stays ended, a failed one failed");
            return finish();
        }
        offset += in.pos;
    }
}

// ---- One-shot restoring -------------------------------------------------

// The handles of the one-shot target: one per required format, and for no
// required format one per format found (and one for signatures of none), so
// that each handle keeps the model of one format.
struct DecompressHandles {
    Decoder required[3] = {new_decoder(TILDRA_FORMAT_ZARN), new_decoder(TILDRA_FORMAT_QOR_A),
                           new_decoder(TILDRA_FORMAT_QOR_B)};
    Decoder automatic[4] = {new_decoder(TILDRA_FORMAT_NONE), new_decoder(TILDRA_FORMAT_NONE),
                            new_decoder(TILDRA_FORMAT_NONE), new_decoder(TILDRA_FORMAT_NONE)};
};

// The first byte chooses the format required (none, zarn, qor_a, qor_b) and
// the output's size (RESTORED_LIMIT halved 0 to 7 times); the rest is given
// to tildra_decompress_with, and, when `fresh_too`, to tildra_decompress as
// well, which must give the same on a handle of its own. Making a PPM handle
// for an input costs several times what restoring it does, so only a target
// of its own does that.
inline Broken decompress_arbitrary(DecompressHandles& handles, const std::uint8_t* data, std::size_t size,
                                   bool fresh_too = false) {
    if (size == 0) {
        return nullptr;
    }
    Expectations checks;
    const auto required = static_cast<tildra_format>(data[0] & 3);
    const std::size_t capacity = RESTORED_LIMIT >> ((data[0] >> 2) & 7);
    const Bytes src(data + 1, data + size);
    // A frame's magic number is no signature of a stream: the classic
    // decoders refuse it as they refuse any other bytes.
    const tildra_format detected = tildra_detect_format(src.data(), src.size());
    const tildra_format found = detected == TILDRA_FORMAT_FRAME ? TILDRA_FORMAT_NONE : detected;
    tildra_decoder* decoder = required == TILDRA_FORMAT_NONE ? handles.automatic[found].get()
                                                             : handles.required[required - 1].get();
    Bytes restored(capacity);
    std::size_t written = 0;
    std::size_t consumed = 0;
    const tildra_result r =
        tildra_decompress_with(decoder, src.data(), src.size(), restored.data(), capacity, &written, &consumed);
    checks.expect(r == TILDRA_OK || r == TILDRA_ERROR_FORMAT || r == TILDRA_ERROR_DAMAGED ||
                      r == TILDRA_ERROR_OUTPUT_FULL,
                  "one-shot restoring gives a result it may give");
    const bool wrong_signature = found == TILDRA_FORMAT_NONE || (required != TILDRA_FORMAT_NONE && required != found);
    checks.expect((r == TILDRA_ERROR_FORMAT) == wrong_signature, "the signature is refused exactly when it is wrong");
    checks.expect(written <= capacity, "no more is restored than there is room for");
    checks.expect(r != TILDRA_ERROR_FORMAT || written == 0, "nothing is restored from the wrong format");
    checks.expect(r != TILDRA_ERROR_OUTPUT_FULL || written == capacity, "a full output was filled");
    checks.expect(r == TILDRA_OK ? consumed > format::SIGNATURE_SIZE && consumed <= src.size() : consumed == 0,
                  "a complete stream's length lies within the input, and only a complete one has a length");
    restored.resize(written);
    if (r == TILDRA_OK) {
        checks.expect(tildra_decoder_format(decoder) == found, "the decoder names the format it restored");
        const tildra_counts counts = tildra_decoder_counts(decoder);
        checks.expect(found == TILDRA_FORMAT_ZARN ? counts.contexts == 0 : counts.contexts <= ppm::POOL_SIZE,
                      "no more contexts are counted than the pool holds");
        checks.expect(found == TILDRA_FORMAT_QOR_B || counts.recycled == 0, "only qor_b recycles");
        // The bytes after the stream are not looked at, and without its last
        // byte the stream is cut off.
        Bytes again(capacity);
        std::size_t again_written = 0;
        std::size_t again_consumed = 0;
        const tildra_result whole = tildra_decompress_with(decoder, src.data(), consumed, again.data(), capacity,
                                                           &again_written, &again_consumed);
        again.resize(again_written);
        checks.expect(whole == TILDRA_OK && again == restored && again_consumed == consumed,
                      "the stream alone restores the same");
        const tildra_result cut = tildra_decompress_with(decoder, src.data(), consumed - 1, again.data(), capacity,
                                                         &again_written, &again_consumed);
        checks.expect(cut == TILDRA_ERROR_DAMAGED, "a stream without its last byte is cut off");
    }
    if (fresh_too) {
        Bytes fresh(capacity);
        std::size_t fresh_written = 0;
        std::size_t fresh_consumed = 0;
        const tildra_result f = tildra_decompress(required, src.data(), src.size(), fresh.data(), capacity,
                                                  &fresh_written, &fresh_consumed);
        fresh.resize(fresh_written);
        checks.expect(f == r && fresh == restored && fresh_consumed == consumed,
                      "a fresh handle restores the same as a reused one");
    }
    return checks.broken;
}

// ---- Streaming restoring ------------------------------------------------

struct StreamDecodeHandles {
    explicit StreamDecodeHandles(tildra_format f)
        : format(f), streaming(new_decoder(f)), automatic(new_decoder(TILDRA_FORMAT_NONE)), one_shot(new_decoder(f)) {}
    tildra_format format;
    Decoder streaming;
    Decoder automatic;  // finds the format in the signature
    Decoder one_shot;
};

// The first two bytes choose the cuts (Cuts), whether the end of the input
// comes in a call of its own (bit 4) and whether the decoder is told the
// format or finds it (bit 5); the rest, after the format's signature, is
// the stream. Restored in those cuts it must give what one-shot restoring
// gives, and without its last byte a complete stream must never be complete.
inline Broken stream_decode_arbitrary(StreamDecodeHandles& handles, const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return nullptr;
    }
    Expectations checks;
    Cuts cuts(data[0], data[1]);
    const bool end_apart = (data[0] >> 4) & 1;
    tildra_decoder* decoder = (data[0] >> 5) & 1 ? handles.automatic.get() : handles.streaming.get();
    const format::Signature signature = signature_of(handles.format);
    Bytes stream(signature.begin(), signature.end());
    stream.insert(stream.end(), data + 2, data + size);
    // One byte at a time, a full output limit takes too many calls for a
    // fuzzer's pace.
    const std::size_t limit = cuts.one_byte_outputs() ? RESTORED_LIMIT / 4 : RESTORED_LIMIT;

    Bytes expected(limit);
    std::size_t written = 0;
    std::size_t consumed = 0;
    const tildra_result one_shot = tildra_decompress_with(handles.one_shot.get(), stream.data(), stream.size(),
                                                          expected.data(), limit, &written, &consumed);
    expected.resize(written);
    const tildra_counts one_shot_counts = tildra_decoder_counts(handles.one_shot.get());

    const StreamRun run = decode_in_cuts(decoder, stream, cuts, limit, end_apart, checks);
    switch (one_shot) {
        case TILDRA_OK:
            checks.expect(run.result == TILDRA_OK, "a stream one-shot restores whole is restored whole in cuts");
            checks.expect(run.output == expected, "restored in cuts as in one piece");
            checks.expect(run.stream_size == consumed, "the stream has the same length in cuts");
            checks.expect(run.counts.contexts == one_shot_counts.contexts &&
                              run.counts.recycled == one_shot_counts.recycled,
                          "the counters agree in cuts");
            break;
        case TILDRA_ERROR_OUTPUT_FULL:
            // Its output buffer holds one byte more than the limit, so a run
            // may end, whole or damaged, with exactly that many.
            checks.expect(run.output.size() > limit, "a stream too long in one piece is too long in cuts");
            checks.expect(std::equal(expected.begin(), expected.end(), run.output.begin()),
                          "restored in cuts as in one piece, up to the limit");
            break;
        case TILDRA_ERROR_DAMAGED:
            checks.expect(run.result == TILDRA_ERROR_DAMAGED, "a damaged stream is damaged in cuts");
            checks.expect(run.output == expected, "the same bytes come before the damage in cuts");
            break;
        default:
            checks.expect(false, "one-shot restoring behind the right signature ends whole, damaged or full");
    }
    if (one_shot == TILDRA_OK) {
        const Bytes cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(consumed - 1));
        Cuts other(static_cast<std::uint8_t>(data[0] ^ 0x0F), static_cast<std::uint8_t>(data[1] + 1));
        const StreamRun cut_run = decode_in_cuts(decoder, cut, other, limit, end_apart, checks);
        checks.expect(cut_run.result == TILDRA_ERROR_DAMAGED, "a stream without its last byte is cut off in cuts");
        checks.expect(cut_run.output.size() <= expected.size() &&
                          std::equal(cut_run.output.begin(), cut_run.output.end(), expected.begin()),
                      "a cut-off stream restores a beginning of the whole one");
    }
    return checks.broken;
}

// ---- Streaming coding ---------------------------------------------------

struct StreamRoundTripHandles {
    explicit StreamRoundTripHandles(tildra_format f)
        : format(f), streaming(new_encoder(f)), one_shot(new_encoder(f)), decoder(new_decoder(f)) {}
    tildra_format format;
    Encoder streaming;
    Encoder one_shot;
    Decoder decoder;
};

inline bool is_encoder_result(tildra_result r) {
    return r == TILDRA_OK || r == TILDRA_NEEDS_INPUT || r == TILDRA_HAS_OUTPUT;
}

// Codes `plain` through `encoder`, reset first, in the cuts drawn.
inline Bytes encode_in_cuts(tildra_encoder* encoder, const Bytes& plain, Cuts& cuts, std::size_t bound,
                            Expectations& checks) {
    tildra_encoder_reset(encoder);
    Bytes coded(bound);
    std::size_t out_used = 0;
    std::size_t offset = 0;
    std::size_t calls = 0;
    const std::size_t budget = call_budget(plain.size(), bound);
    for (;;) {
        const std::size_t length = std::min(cuts.next_in(), plain.size() - offset);
        const tildra_input input = offset + length == plain.size() ? TILDRA_INPUT_ENDS : TILDRA_INPUT_CONTINUES;
        tildra_in_buffer in{plain.data() + offset, length, 0};
        for (;;) {
            if (++calls > budget) {
                checks.expect(false, "the encoder makes progress");
                coded.resize(out_used);
                return coded;
            }
            const std::size_t room = std::min(cuts.next_out(), coded.size() - out_used);
            tildra_out_buffer out{coded.data() + out_used, room, 0};
            const std::size_t in_before = in.pos;
            const tildra_result r = tildra_encode(encoder, &in, &out, input);
            checks.expect(is_encoder_result(r), "the encoder gives a result an encoder may give");
            checks.expect(in.pos >= in_before && in.pos <= in.size, "the input position moves forward within it");
            checks.expect(out.pos <= out.size, "the output position stays within the buffer");
            out_used += out.pos;
            if (r == TILDRA_HAS_OUTPUT) {
                checks.expect(out.pos == out.size, "an encoder with output waiting has filled the buffer");
                if (out_used == coded.size()) {
                    checks.expect(false, "the coded stream stays within the bound");
                    coded.resize(out_used);
                    return coded;
                }
                continue;
            }
            if (r == TILDRA_NEEDS_INPUT) {
                checks.expect(in.pos == in.size && input == TILDRA_INPUT_CONTINUES,
                              "an encoder needs input only when it has used all of it and more follows");
                break;
            }
            checks.expect(r == TILDRA_OK && input == TILDRA_INPUT_ENDS && in.pos == in.size,
                          "an encoder ends only after the last input");
            tildra_in_buffer none{plain.data(), 0, 0};
            std::uint8_t spare = 0;
            tildra_out_buffer more{&spare, 1, 0};
            checks.expect(tildra_encode(encoder, &none, &more, TILDRA_INPUT_ENDS) == TILDRA_OK && more.pos == 0,
                          "an ended stream stays ended");
            coded.resize(out_used);
            return coded;
        }
        offset += in.pos;
    }
}

// The first byte chooses the cuts of the coding (Cuts, with the second as
// its seed), the rest gives the plain bytes (plain_for) and the decoding's
// cuts. The stream coded in cuts must be the one-shot stream, must lie within
// tildra_compress_bound and must restore the plain bytes, in cuts, with one
// more byte after it that the decoder leaves alone.
inline Broken stream_round_trip(StreamRoundTripHandles& handles, const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return nullptr;
    }
    Expectations checks;
    const Bytes plain = plain_for(data + 1, size - 1, handles.format != TILDRA_FORMAT_ZARN);
    const std::size_t bound = tildra_compress_bound(handles.format, plain.size());
    checks.expect(bound != 0, "the bound exists");

    Bytes expected(bound);
    std::size_t written = 0;
    const tildra_result one_shot =
        tildra_compress_with(handles.one_shot.get(), plain.data(), plain.size(), expected.data(), bound, &written);
    checks.expect(one_shot == TILDRA_OK, "one-shot coding succeeds within the bound");
    expected.resize(written);
    const tildra_counts one_shot_counts = tildra_encoder_counts(handles.one_shot.get());

    Cuts cuts(data[0], data[1]);
    const Bytes coded = encode_in_cuts(handles.streaming.get(), plain, cuts, bound, checks);
    checks.expect(coded == expected, "coded in cuts as in one piece");
    const tildra_counts counts = tildra_encoder_counts(handles.streaming.get());
    checks.expect(counts.contexts == one_shot_counts.contexts && counts.recycled == one_shot_counts.recycled,
                  "the counters agree in cuts");

    Bytes stream = expected;
    stream.push_back(data[0]);
    Cuts decoding(static_cast<std::uint8_t>(data[0] >> 4 | data[0] << 4), data[size - 1]);
    const StreamRun run = decode_in_cuts(handles.decoder.get(), stream, decoding, plain.size(), false, checks);
    checks.expect(run.result == TILDRA_OK, "the coded stream restores whole");
    checks.expect(run.output == plain, "the restored bytes are the plain ones");
    checks.expect(run.stream_size == expected.size(), "the decoder finds the stream's end");
    checks.expect(run.counts.contexts == counts.contexts && run.counts.recycled == counts.recycled,
                  "the counters agree on both sides");
    return checks.broken;
}

}  // namespace tildra::fuzz
