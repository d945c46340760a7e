#pragma once
// What the tests of the public calls share: the corpus with its table of
// published results, and driving a handle through a stream the way a caller
// does, in chunks of chosen sizes. Everything here goes through
// include/tildra/tildra.h alone, as a user of the library would.

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "testing/api_handles.hpp"
#include "tildra/tildra.h"

namespace tildra::apitest {

using Bytes = std::vector<std::uint8_t>;

// The program name of a format, for test names and messages.
std::string name_of(tildra_format format);

// One row of tests/corpus/EXPECTED.md.
struct ExpectedRow {
    std::string file;
    tildra_format format = TILDRA_FORMAT_NONE;
    std::size_t size = 0;
    std::string sha256;
    tildra_counts counts{0, 0};  // "cell count" and "reinitialize count"; 0 where the program prints none
};

// Every row of the table; throws when it cannot be read.
const std::vector<ExpectedRow>& expected_rows();
// The row of `file` and `format`; throws when there is none.
const ExpectedRow& expected_row(const std::string& file, tildra_format format);

// The bytes of a corpus file, read once per process.
const Bytes& corpus_file(const std::string& name);

// `size` bytes that no model can predict (a fixed seed, so every run sees the
// same ones).
Bytes random_bytes(std::size_t size, std::uint32_t seed);

// Sizes of the successive pieces a caller cuts a buffer into: always
// `fixed`, or drawn evenly from 1..`largest` with a fixed seed.
class Cuts {
public:
    static Cuts every(std::size_t fixed) { return Cuts(fixed, fixed, 0); }
    static Cuts random(std::size_t largest, std::uint32_t seed) { return Cuts(1, largest, seed); }
    std::size_t next() { return smallest_ == largest_ ? smallest_ : pick_(engine_); }
    std::size_t largest() const { return largest_; }

private:
    Cuts(std::size_t smallest, std::size_t largest, std::uint32_t seed)
        : smallest_(smallest), largest_(largest), engine_(seed), pick_(smallest, largest) {}
    std::size_t smallest_;
    std::size_t largest_;
    std::mt19937 engine_;
    std::uniform_int_distribution<std::size_t> pick_;
};

// What a stream gave: the last result, every byte written, the counters at
// the end, and for a decoder where the stream ended.
struct Streamed {
    tildra_result result = TILDRA_OK;
    Bytes bytes;
    tildra_counts counts{0, 0};
    std::uint64_t stream_size = 0;  // decoder: tildra_decoder_stream_size
    std::size_t input_used = 0;     // decoder: input bytes taken, by the positions the calls left
    bool last_call_took_input = false;  // the last call moved the input position
    std::size_t calls = 0;
    std::string problem;  // a broken promise of the interface, noticed on the way
};

// Codes all of `input` with `encoder` (fresh or reset), handing it pieces cut
// by `in_cuts` and rooms cut by `out_cuts`. Each piece and each room is a
// block of its own exactly that size, so that the sanitizers see any access
// beyond it.
Streamed encode_stream(tildra_encoder* encoder, const Bytes& input, Cuts in_cuts, Cuts out_cuts);
Streamed decode_stream(tildra_decoder* decoder, const Bytes& input, Cuts in_cuts, Cuts out_cuts);

// The one-shot calls with a buffer of tildra_compress_bound bytes, and of
// `capacity` bytes.
struct OneShot {
    tildra_result result = TILDRA_OK;
    Bytes bytes;  // the `written` bytes
    std::size_t consumed = 0;
};
OneShot compress(tildra_format format, const Bytes& input);
OneShot decompress(tildra_format format, const Bytes& input, std::size_t capacity);

}  // namespace tildra::apitest
