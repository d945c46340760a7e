#pragma once
// What every fuzz target checks, written once for the three models. Each
// check gives back the first expectation that an input broke, or nullptr; a
// fuzz target ends the process through abort() on it, which libFuzzer reports
// as a crash and saves the input that caused it, and the regression test
// replays the saved inputs through the same checks.
//
// The targets use the models only through their stream entry points, so that
// they keep working however the models change inside.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "lib/core/byte_io.hpp"
#include "lib/core/stream_result.hpp"

namespace tildra::fuzz {

using Bytes = std::vector<std::uint8_t>;

// Bound on the bytes a decoder may restore from one input, like a disk that
// fills up: the decoder has to notice that its output refuses bytes and stop.
// Twice the writer's buffer, so the bound is met after more than one
// successful hand-over; small, because a few hundred bytes of coded stream
// can stand for that much output, and zarn's decoder under the sanitizers
// restores only about 100 KiB a second.
inline constexpr std::size_t OUTPUT_LIMIT = 2 * STREAM_BUFFER_SIZE;

// The expectation an input broke, or nullptr when it broke none.
using Broken = const char*;

// What a fuzz target returns to libFuzzer.
inline int abort_if_broken(Broken broken) {
    if (broken != nullptr) {
        std::fprintf(stderr, "fuzz expectation broken: %s\n", broken);
        std::abort();
    }
    return 0;
}

// Keeps the first expectation that does not hold.
struct Expectations {
    Broken broken = nullptr;
    void expect(bool holds, Broken what) {
        if (!holds && broken == nullptr) {
            broken = what;
        }
    }
};

// Arbitrary bytes as a coded stream (the part of a file after the signature).
template <typename Decode>
Broken decode_arbitrary(Decode decode, const std::uint8_t* data, std::size_t size) {
    Expectations checks;
    Bytes restored;
    ByteReader reader(std::span<const std::uint8_t>(data, size));
    DecodeResult result;
    bool writer_failed = false;
    {
        ByteWriter writer(restored, OUTPUT_LIMIT);
        result = decode(reader, writer);
        writer_failed = !writer.flush();
    }
    checks.expect(restored.size() <= OUTPUT_LIMIT, "the output stays within its limit");
    checks.expect(reader.consumed() <= size, "the reader hands out no byte beyond the input");
    switch (result.end) {
        case DecodeEnd::complete:
            checks.expect(!reader.overran(), "a complete stream needed no byte beyond its end");
            break;
        case DecodeEnd::truncated:
            checks.expect(reader.overran(), "a stream called cut off did read past its end");
            checks.expect(reader.consumed() == size, "a cut-off stream was read to its end");
            break;
        case DecodeEnd::output_failed:
            checks.expect(writer_failed, "decoding was abandoned only when the output failed");
            checks.expect(restored.size() == OUTPUT_LIMIT, "the output took bytes up to its limit");
            break;
        default:
            checks.expect(false, "the decoder ends in one of the three known ways");
    }
    // The writer reports a failure only when it hands its buffer on, so a
    // stream may also end, whole or cut off, with more than the limit still
    // buffered; the last flush then fails, as closing a full disk's file does.
    checks.expect(!writer_failed || restored.size() == OUTPUT_LIMIT, "the output failed only at its limit");
    checks.expect(result.counts.node_count >= 0 && result.counts.recycle_count >= 0, "counters are not negative");
    return checks.broken;
}

// The plain bytes a round-trip target codes for one fuzz input. Most inputs
// are coded as they are. An input whose first byte is F0..FF is coded after
// 24 KiB + (low four bits) KiB of pseudo-random bytes derived from the input:
// about 26 KiB of them fill the context pool of the PPM models, so that what
// the fuzzer chose is coded just before, at or after the point where records
// are recycled (qor_b) or no longer stored (qor_a). A model without a pool
// (`fills_pool` false: zarn) codes such an input as it is: there the filler
// only took the target's time, 40 to 90 times that of an input of 1 KiB,
// as zarn has no pool to fill and its tables reach their limit through the
// inputs below. An input whose first byte is E0..EF is repeated until it is
// (low four bits + 1) KiB long, which drives counts up to the point where
// the tables halve.
inline Bytes plain_for(const std::uint8_t* data, std::size_t size, bool fills_pool = true) {
    constexpr std::size_t FILLER_BASE = 24 * 1024;
    constexpr std::size_t STEP = 1024;
    Bytes plain;
    if (size == 0) {
        return plain;
    }
    const std::uint8_t mode = data[0] & 0xF0;
    const std::size_t steps = data[0] & 0x0F;
    if (mode == 0xF0 && fills_pool) {
        std::uint64_t state = 0x9E3779B97F4A7C15ull;
        for (std::size_t i = 0; i < size; ++i) {
            state = (state ^ data[i]) * 0x100000001B3ull;
        }
        plain.reserve(FILLER_BASE + steps * STEP + size);
        for (std::size_t i = 0; i < FILLER_BASE + steps * STEP; ++i) {
            // xorshift64*: any fixed sequence that spreads over all byte values.
            state ^= state >> 12;
            state ^= state << 25;
            state ^= state >> 27;
            plain.push_back(static_cast<std::uint8_t>((state * 0x2545F4914F6CDD1Dull) >> 56));
        }
        plain.insert(plain.end(), data, data + size);
    } else if (mode == 0xE0) {
        const std::size_t length = (steps + 1) * STEP;
        plain.reserve(length);
        while (plain.size() < length) {
            plain.insert(plain.end(), data, data + std::min(size, length - plain.size()));
        }
    } else {
        plain.assign(data, data + size);
    }
    return plain;
}

// Arbitrary bytes must come back exactly from their own coded stream, the
// decoder must read that stream exactly to its end, and a model's counters
// must come out the same on both sides.
template <typename Encode, typename Decode>
Broken round_trip(Encode encode, Decode decode, const std::uint8_t* data, std::size_t size) {
    Expectations checks;
    const Bytes plain = plain_for(data, size);
    Bytes coded;
    ModelCounts encoded_counts;
    {
        ByteReader reader(plain);
        ByteWriter writer(coded);
        encoded_counts = encode(reader, writer);
        checks.expect(writer.flush(), "the coded stream was written whole");
        checks.expect(reader.consumed() == plain.size(), "the encoder read the whole input");
    }
    checks.expect(coded.size() >= 4, "a coded stream has at least the coder's four closing bytes");

    Bytes restored;
    ByteReader reader(coded);
    DecodeResult decoded;
    {
        ByteWriter writer(restored);
        decoded = decode(reader, writer);
        checks.expect(writer.flush(), "the restored bytes were written whole");
    }
    checks.expect(decoded.end == DecodeEnd::complete, "the decoder reached the end symbol");
    checks.expect(!reader.overran(), "the decoder needed no byte beyond the coded stream");
    checks.expect(reader.consumed() == coded.size(), "the decoder read the coded stream exactly");
    checks.expect(restored == plain, "the restored bytes are the input");
    checks.expect(decoded.counts == encoded_counts, "node and recycle counts agree on both sides");
    return checks.broken;
}

}  // namespace tildra::fuzz
