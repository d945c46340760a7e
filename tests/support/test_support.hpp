/*
 * Supplies byte strings for tests and runs any encoder or decoder callable over them in memory.
 * encode_with and decode_with wrap the vectors in a ByteReader and a ByteWriter, call the coder,
 * and hand back the output with what it reported.
 */
#pragma once
// Helpers shared by the in-process tests: coding whole streams in memory.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/byte_io.hpp"
#include "lib/core/stream_result.hpp"

namespace tildra::test {

using Bytes = std::vector<std::uint8_t>;

// Takes the length from the view, so zero bytes inside it are kept.
inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline Bytes repeated(std::uint8_t value, std::size_t count) { return Bytes(count, value); }

// Parses "61 9D 62" into bytes.
Bytes hex_bytes(std::string_view hex);

std::string hex_string(std::span<const std::uint8_t> bytes);

template <typename Encode>
Bytes encode_with(Encode encode, const Bytes& input, ModelCounts* counts = nullptr) {
    Bytes coded;
    {
        // The inner scope destroys the writer before the vector is returned, so nothing its
        // destructor might do comes too late.
        ByteReader reader(input);
        ByteWriter writer(coded);
        const ModelCounts c = encode(reader, writer);
        if (counts != nullptr) {
            *counts = c;
        }
    }
    return coded;
}

struct Decoded {
    Bytes bytes;
    DecodeResult result;
    std::uint64_t consumed = 0;
};

template <typename Decode>
Decoded decode_with(Decode decode, const Bytes& coded, std::size_t limit = SIZE_MAX) {
    Decoded out;
    ByteReader reader(coded);
    {
        ByteWriter writer(out.bytes, limit);
        out.result = decode(reader, writer);
    }
    // The reader lives outside the scope so that its position can still be read here.
    out.consumed = reader.consumed();
    return out;
}

// The test corpus: tests/corpus unless TILDRA_CORPUS_DIR names another copy.
std::string corpus_dir();
Bytes read_file(const std::string& path);
void write_file(const std::string& path, const Bytes& bytes);

}  // namespace tildra::test
