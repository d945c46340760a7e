// Handles used for stream after stream: a reset handle codes exactly as a new
// one, through the one-shot calls on a handle and through streaming, and a
// decoder leaves the bytes after its stream to the caller however the input
// is cut.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "lib/ppm/context_store.hpp"
#include "testing/api_handles.hpp"
#include "tests/support/test_support.hpp"
#include "tildra/tildra.h"

namespace tildra {
namespace {

using test::Bytes;

using apitest::Decoder;
using apitest::Encoder;
using apitest::FORMATS;

Bytes corpus_piece(const char* name, std::size_t offset, std::size_t length) {
    const Bytes whole = test::read_file(test::corpus_dir() + "/" + name);
    const std::size_t begin = std::min(offset, whole.size());
    const std::size_t end = std::min(begin + length, whole.size());
    return Bytes(whole.begin() + static_cast<std::ptrdiff_t>(begin), whole.begin() + static_cast<std::ptrdiff_t>(end));
}

// One after another on the same handles: a stream that fills the pool (and
// recycles in qor_b), then short ones and middling ones, each also right
// after itself, so that a context left behind by the stream before would be
// looked up again.
std::vector<Bytes> stream_sequence() {
    const Bytes full = corpus_piece("kennedy.xls", 0, 400000);
    const Bytes short_text = corpus_piece("alice29.txt", 0, 700);
    const Bytes middling = corpus_piece("alice29.txt", 20000, 30000);
    const Bytes code = corpus_piece("progc", 0, 2000);
    return {full, short_text, short_text, test::bytes_of("abracadabra"), Bytes{}, middling, short_text, code,
            code, middling, middling, full, code};
}

Bytes fresh_compress(tildra_format f, const Bytes& plain) {
    Bytes coded(tildra_compress_bound(f, plain.size()));
    std::size_t written = 0;
    EXPECT_EQ(tildra_compress(f, plain.data(), plain.size(), coded.data(), coded.size(), &written), TILDRA_OK);
    coded.resize(written);
    return coded;
}

class ReusedHandles : public ::testing::TestWithParam<tildra_format> {};

TEST_P(ReusedHandles, CodeEveryStreamAsNewHandlesDo) {
    const tildra_format f = GetParam();
    const Encoder encoder(tildra_encoder_create(f, nullptr));
    const Decoder decoder(tildra_decoder_create(f, nullptr));
    ASSERT_NE(encoder, nullptr);
    ASSERT_NE(decoder, nullptr);
    bool cleared_by_keys = false;
    bool cleared_whole = false;
    std::uint64_t contexts_before = 0;
    for (const Bytes& plain : stream_sequence()) {
        SCOPED_TRACE(plain.size());
        if (f != TILDRA_FORMAT_ZARN) {
            (contexts_before <= ppm::INDEX_CLEARED_BY_KEYS ? cleared_by_keys : cleared_whole) = true;
        }
        const Bytes expected = fresh_compress(f, plain);
        Bytes coded(tildra_compress_bound(f, plain.size()));
        std::size_t written = 0;
        ASSERT_EQ(tildra_compress_with(encoder.get(), plain.data(), plain.size(), coded.data(), coded.size(), &written),
                  TILDRA_OK);
        coded.resize(written);
        EXPECT_EQ(coded, expected);

        Bytes restored(plain.size() + 1);
        std::size_t consumed = 0;
        ASSERT_EQ(tildra_decompress_with(decoder.get(), coded.data(), coded.size(), restored.data(), restored.size(),
                                         &written, &consumed),
                  TILDRA_OK);
        restored.resize(written);
        EXPECT_EQ(restored, plain);
        EXPECT_EQ(consumed, coded.size());
        const tildra_counts encoded = tildra_encoder_counts(encoder.get());
        const tildra_counts decoded = tildra_decoder_counts(decoder.get());
        EXPECT_EQ(encoded.contexts, decoded.contexts);
        EXPECT_EQ(encoded.recycled, decoded.recycled);
        contexts_before = encoded.contexts;
    }
    if (f != TILDRA_FORMAT_ZARN) {
        // The sequence resets the store both ways.
        EXPECT_TRUE(cleared_by_keys);
        EXPECT_TRUE(cleared_whole);
    }
}

TEST_P(ReusedHandles, OneShotCallsOnAHandleCheckTheirArguments) {
    const tildra_format f = GetParam();
    const Encoder encoder(tildra_encoder_create(f, nullptr));
    const Decoder decoder(tildra_decoder_create(f, nullptr));
    std::uint8_t buffer[64] = {};
    std::size_t written = 7;
    EXPECT_EQ(tildra_compress_with(nullptr, buffer, 1, buffer, sizeof buffer, &written), TILDRA_ERROR_ARGUMENT);
    EXPECT_EQ(tildra_compress_with(encoder.get(), nullptr, 1, buffer, sizeof buffer, &written), TILDRA_ERROR_ARGUMENT);
    EXPECT_EQ(tildra_compress_with(encoder.get(), buffer, 1, buffer, sizeof buffer, nullptr), TILDRA_ERROR_ARGUMENT);
    EXPECT_EQ(tildra_decompress_with(nullptr, buffer, 1, buffer, sizeof buffer, &written, nullptr),
              TILDRA_ERROR_ARGUMENT);
    EXPECT_EQ(tildra_decompress_with(decoder.get(), buffer, 1, nullptr, 4, &written, nullptr), TILDRA_ERROR_ARGUMENT);
    // Too small an output, then the same handle with enough.
    const Bytes plain = corpus_piece("grammar.lsp", 0, 4000);
    const Bytes expected = fresh_compress(f, plain);
    Bytes coded(expected.size() - 1);
    EXPECT_EQ(tildra_compress_with(encoder.get(), plain.data(), plain.size(), coded.data(), coded.size(), &written),
              TILDRA_ERROR_OUTPUT_FULL);
    EXPECT_EQ(written, 0u);
    coded.resize(expected.size());
    EXPECT_EQ(tildra_compress_with(encoder.get(), plain.data(), plain.size(), coded.data(), coded.size(), &written),
              TILDRA_OK);
    EXPECT_EQ(coded, expected);
    Bytes restored(plain.size() - 1);
    EXPECT_EQ(tildra_decompress_with(decoder.get(), coded.data(), coded.size(), restored.data(), restored.size(),
                                     &written, nullptr),
              TILDRA_ERROR_OUTPUT_FULL);
    EXPECT_EQ(written, restored.size());
    // A decoder of one format refuses another's stream.
    const tildra_format other = f == TILDRA_FORMAT_ZARN ? TILDRA_FORMAT_QOR_A : TILDRA_FORMAT_ZARN;
    const Bytes foreign = fresh_compress(other, plain);
    restored.resize(plain.size());
    EXPECT_EQ(tildra_decompress_with(decoder.get(), foreign.data(), foreign.size(), restored.data(), restored.size(),
                                     &written, nullptr),
              TILDRA_ERROR_FORMAT);
}

// The stream, then bytes that are not part of it, in two calls cut at every
// place: the decoder leaves the input just after the stream, or, when the
// stream ended within the first call's bytes, the second call's input
// untouched. Once done, it stays done without using anything.
TEST_P(ReusedHandles, DecoderLeavesTheBytesAfterItsStream) {
    const tildra_format f = GetParam();
    const Bytes plain = corpus_piece("grammar.lsp", 0, 1500);
    Bytes input = fresh_compress(f, plain);
    const std::size_t stream_size = input.size();
    input.insert(input.end(), 40, 0x5A);
    const Decoder decoder(tildra_decoder_create(f, nullptr));
    Bytes restored(plain.size());
    for (std::size_t cut = 0; cut <= input.size(); ++cut) {
        SCOPED_TRACE(cut);
        tildra_decoder_reset(decoder.get());
        tildra_out_buffer out{restored.data(), restored.size(), 0};
        tildra_in_buffer first{input.data(), cut, 0};
        tildra_result r = tildra_decode(decoder.get(), &first, &out, TILDRA_INPUT_CONTINUES);
        tildra_in_buffer second{input.data() + cut, input.size() - cut, 0};
        if (r == TILDRA_OK) {
            EXPECT_EQ(first.pos, stream_size);
        } else {
            ASSERT_EQ(r, TILDRA_NEEDS_INPUT);
            ASSERT_EQ(first.pos, cut);
            ASSERT_EQ(tildra_decode(decoder.get(), &second, &out, TILDRA_INPUT_ENDS), TILDRA_OK);
            EXPECT_EQ(stream_size <= cut ? second.pos : cut + second.pos, stream_size <= cut ? 0 : stream_size);
        }
        const std::size_t left = second.pos;
        EXPECT_EQ(tildra_decode(decoder.get(), &second, &out, TILDRA_INPUT_ENDS), TILDRA_OK);
        EXPECT_EQ(second.pos, left);
        EXPECT_EQ(tildra_decoder_stream_size(decoder.get()), stream_size);
        EXPECT_EQ(out.pos, plain.size());
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), restored.begin()));
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, ReusedHandles, ::testing::ValuesIn(FORMATS),
                         [](const ::testing::TestParamInfo<tildra_format>& info) {
                             return std::string(tildra_format_name(info.param));
                         });

}  // namespace
}  // namespace tildra
