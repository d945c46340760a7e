// Frames through the public calls, as a program linking the library uses
// them: round trips of the corpus at several block sizes in every coding,
// blocks that the classic calls restore on their own, streams cut into
// pieces of every size, frames one after another, ranges restored from the
// blocks that hold them, and hostile frames of every kind.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/library/frame_support.hpp"
#include "tildra/tildra.h"

// To forge frames whose checks hold: XXH3-64 from xxHash's header alone.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace tildra::apitest {
namespace {

// As a frame's coding, TILDRA_FORMAT_NONE leaves the choice to the encoder, block by block. The
// other three fix one coding, though a block it does not shrink is still stored.
constexpr tildra_format CODINGS[] = {TILDRA_FORMAT_NONE, TILDRA_FORMAT_ZARN, TILDRA_FORMAT_QOR_A, TILDRA_FORMAT_QOR_B};

std::string coding_name(tildra_format f) { return f == TILDRA_FORMAT_NONE ? "auto" : name_of(f); }

// The fixed parts of a frame, as docs/format.md section 11 lays them out.
constexpr std::size_t HEADER = 24;
// Within a block header the tests use the coding at byte 0, reserved bytes from 2, the coded size
// at 4, the original size at 8, the XXH3-64 at 12 and a 4-byte check of the coded bytes at 20.
constexpr std::size_t BLOCK_HEADER = 24;
// The footer holds the block count at 0, the content size at 4, the content's hash at 12, the
// frame size at 20 and a 4-byte check at 28; 4 more bytes end the frame.
constexpr std::size_t FOOTER = 36;

// Reads `n` little-endian bytes, from the highest down so that each shift makes room for the next:
// 01 04 gives 0x0401, which is 1025. `n` is at most 8, and `at + n` must lie within the buffer, as
// the index is not checked.
std::uint64_t le(const Bytes& b, std::size_t at, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = n; i-- > 0;) {
        v = (v << 8) | b[at + i];
    }
    return v;
}

// The reverse of le(): writes over `n` bytes in place, lowest first, so 1025 in two bytes becomes
// 01 04. Bits of `v` above the width are dropped, and the buffer keeps its length, which keeps the
// other fields' offsets valid.
void put_le(Bytes& b, std::size_t at, std::uint64_t v, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// Where each block of a one-frame buffer lies, read from its block headers.
struct BlockPlace {
    std::size_t at;  // of its header
    // The header's raw byte: 0 for stored bytes, else the value of a tildra_format.
    std::uint8_t coding;
    std::size_t coded;
    std::size_t original;
};
// Hops from header to header by the coded size. The seek table begins with 0xFF where a coding
// would stand, which ends the walk, so of several joined frames the first alone is listed. The
// sizes are taken as they stand: in a forged frame the last place may reach beyond the buffer, and
// reseal() tests for that.
std::vector<BlockPlace> blocks_of(const Bytes& frame) {
    std::vector<BlockPlace> places;
    std::size_t at = HEADER;
    while (at < frame.size() && frame[at] != 0xFF) {
        const BlockPlace p{at, frame[at], static_cast<std::size_t>(le(frame, at + 4, 4)),
                           static_cast<std::size_t>(le(frame, at + 8, 4))};
        places.push_back(p);
        at += BLOCK_HEADER + p.coded;
    }
    return places;
}

Bytes concat(const Bytes& a, const Bytes& b) {
    Bytes c = a;
    c.insert(c.end(), b.begin(), b.end());
    return c;
}

// `from + n` must not exceed the size, as the iterators are not checked; tests that slice by
// another buffer's length compare the two lengths first.
Bytes slice(const Bytes& b, std::size_t from, std::size_t n) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(from + n));
}

// ---------------------------------------------------------------------------
// Round trips.

struct RoundTripCase {
    std::string file;
    std::uint32_t block_size;
    tildra_format coding;
};

// Five files, three block sizes and four codings make 60 cases.
std::vector<RoundTripCase> round_trip_cases() {
    std::vector<RoundTripCase> cases;
    for (const char* file : {"alice29.txt", "ptt5", "sum", "xargs.1", "geo"}) {
        for (const std::uint32_t block : {4096u, 65536u, 1u << 20}) {
            for (const tildra_format coding : CODINGS) {
                cases.push_back({file, block, coding});
            }
        }
    }
    return cases;
}

class FrameRoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(FrameRoundTrip, RestoresTheFileAndEachBlockIsAClassicStream) {
    const RoundTripCase& c = GetParam();
    const Bytes& original = corpus_file(c.file);
    const tildra_frame_params p = frame_params(c.coding, c.block_size, 1);
    tildra_result r = TILDRA_OK;
    const Bytes frame = frame_of(original, p, &r);
    // frame_of() gives an empty buffer on failure, so nothing below would mean anything without
    // this.
    ASSERT_EQ(r, TILDRA_OK) << tildra_result_text(r);
    EXPECT_LE(frame.size(), tildra_frame_compress_bound(original.size(), c.block_size));
    EXPECT_EQ(tildra_detect_format(frame.data(), frame.size()), TILDRA_FORMAT_FRAME);

    std::uint64_t size = 0;
    ASSERT_EQ(tildra_frame_content_size(frame.data(), frame.size(), &size), TILDRA_OK);
    EXPECT_EQ(size, original.size());
    // The capacity is the content's exact size, so a decoder that needed spare room to finish
    // would fail here.
    const FrameRestored restored = restore_frames(frame, original.size());
    ASSERT_EQ(restored.result, TILDRA_OK) << tildra_result_text(restored.result);
    EXPECT_TRUE(restored.bytes == original);

    // Every block is the classic stream of its bytes, or the bytes stored.
    const std::vector<BlockPlace> places = blocks_of(frame);
    // Rounded up, for a last block that is not full: 10000 bytes in blocks of 4096 give (10000 +
    // 4095) / 4096 = 3.
    ASSERT_EQ(places.size(), (original.size() + c.block_size - 1) / c.block_size);
    for (std::size_t i = 0; i < places.size(); ++i) {
        const BlockPlace& b = places[i];
        SCOPED_TRACE("block " + std::to_string(i));
        // Blocks before the last are full, so block i starts at i times the block size; the length
        // comes from the header because the last may be shorter.
        const Bytes content = slice(original, i * c.block_size, b.original);
        const Bytes coded = slice(frame, b.at + BLOCK_HEADER, b.coded);
        if (b.coding == 0) {
            EXPECT_TRUE(coded == content);
            continue;
        }
        // Left to choose, the encoder takes qor_b or zarn and not qor_a; told a coding, it may use
        // that one or store the block, which was handled above.
        EXPECT_TRUE(c.coding == TILDRA_FORMAT_NONE ? b.coding == TILDRA_FORMAT_QOR_B || b.coding == TILDRA_FORMAT_ZARN
                                                   : b.coding == c.coding);
        // Strictly less: a coding that comes out as long as the block gains nothing, and the block
        // is stored instead.
        EXPECT_LT(b.coded, b.original);
        // Equal bytes prove more than a successful decode would: the coded part can be cut out of
        // the frame and given to the classic calls as it is.
        const OneShot classic = compress(static_cast<tildra_format>(b.coding), content);
        EXPECT_TRUE(classic.bytes == coded) << "not the bytes tildra_compress writes";
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, FrameRoundTrip, testing::ValuesIn(round_trip_cases()), [](const auto& info) {
    std::string name = info.param.file + "_" + std::to_string(info.param.block_size) + "_" + coding_name(info.param.coding);
    // GoogleTest takes only letters, digits and underscores in these names, so "xargs.1_4096_auto"
    // becomes "xargs_1_4096_auto". The cast matters because isalnum is undefined for a negative
    // char.
    std::replace_if(name.begin(), name.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
    return name;
});

TEST(FrameAuto, StoresWhatNoCodingShrinksAndNeverGrowsBeyondTheHeaders) {
    const Bytes noise = random_bytes(10000, 7);
    for (const tildra_format coding : CODINGS) {
        SCOPED_TRACE(coding_name(coding));
        const Bytes frame = frame_of(noise, frame_params(coding, 4096, 1));
        // On an empty buffer blocks_of() finds no blocks, and the loop below would check nothing.
        ASSERT_FALSE(frame.empty());
        for (const BlockPlace& b : blocks_of(frame)) {
            EXPECT_EQ(b.coding, 0);
        }
        // Stored blocks meet the bound exactly. The 10000 bytes make 3 blocks, each with 24 bytes
        // of header and 8 in the seek table, and the frame adds 24 + 8 + 36 = 68: 10000 + 96 + 68
        // = 10164.
        EXPECT_EQ(frame.size(), tildra_frame_compress_bound(noise.size(), 4096));
        EXPECT_TRUE(restore_frames(frame, noise.size()).bytes == noise);
    }
}

// Each block in qor_b where it shrinks the block, else in zarn where that
// does, else stored: blocks of 64 bytes of a binary file meet all three.
TEST(FrameAuto, TakesQorBThenZarnThenStored) {
    const Bytes& text = corpus_file("sum");
    const Bytes frame = frame_of(text, frame_params(TILDRA_FORMAT_NONE, 64, 1));
    const std::vector<BlockPlace> places = blocks_of(frame);
    for (std::size_t i = 0; i < places.size(); ++i) {
        const Bytes content = slice(text, i * 64, places[i].original);
        const std::size_t qor_b = compress(TILDRA_FORMAT_QOR_B, content).bytes.size();
        const std::size_t zarn = compress(TILDRA_FORMAT_ZARN, content).bytes.size();
        // The order decides, not the smaller result: if qor_b made 60 bytes of the 64 and zarn 55,
        // qor_b would still be taken. Sizes are compared with the content's, as the last block may
        // hold fewer than 64 bytes.
        const std::uint8_t expected = qor_b < content.size() ? TILDRA_FORMAT_QOR_B
                                      : zarn < content.size() ? TILDRA_FORMAT_ZARN
                                                              : 0;
        EXPECT_EQ(places[i].coding, expected) << "block " << i;
    }
    EXPECT_TRUE(restore_frames(frame, text.size()).bytes == text);
}

TEST(FrameEmpty, IsAFrameOfNoBlocks) {
    // A block size of 0 is accepted, though other values below the minimum are refused. Without
    // blocks what remains is the header, the 8 bytes that open the seek table, and the footer: 68
    // bytes.
    const Bytes frame = frame_of({}, frame_params(TILDRA_FORMAT_NONE, 0, 1));
    EXPECT_EQ(frame.size(), tildra_frame_compress_bound(0, 0));
    // Starts at 1 so that the 0 expected below must have been written by the call.
    std::uint64_t size = 1;
    EXPECT_EQ(tildra_frame_content_size(frame.data(), frame.size(), &size), TILDRA_OK);
    EXPECT_EQ(size, 0u);
    const FrameRestored r = restore_frames(frame, 0);
    EXPECT_EQ(r.result, TILDRA_OK);
    EXPECT_TRUE(r.bytes.empty());
}

// ---------------------------------------------------------------------------
// Streaming.

TEST(FrameStreaming, OneByteBuffersWriteTheOneShotBytesAndRestoreThem) {
    const Bytes& original = corpus_file("xargs.1");
    for (const tildra_format coding : CODINGS) {
        SCOPED_TRACE(coding_name(coding));
        tildra_frame_params p = frame_params(coding, 1024, 1);
        const Bytes one_shot = frame_of(original, p);
        // Set after the one-shot frame was made. A streaming encoder writes its header before it
        // has seen the whole input, so it must be told the length to write the same header as the
        // one-shot call.
        p.content_size = original.size();
        FrameEncoder e(tildra_frame_encoder_create(&p, nullptr));
        // With one byte in and one byte of room per call, a call can end in the middle of any
        // field, and the encoder must take up its work again at each such place.
        const FrameRestored streamed = encode_frame_stream(e.get(), original, Cuts::every(1), Cuts::every(1));
        ASSERT_EQ(streamed.result, TILDRA_OK) << tildra_result_text(streamed.result);
        EXPECT_TRUE(streamed.bytes == one_shot);

        FrameDecoder d(tildra_frame_decoder_create(1, nullptr));
        const FrameRestored restored = decode_frame_stream(d.get(), one_shot, Cuts::every(1), Cuts::every(1));
        ASSERT_EQ(restored.result, TILDRA_OK) << tildra_result_text(restored.result);
        EXPECT_TRUE(restored.bytes == original);
    }
}

// Each call's room ends where a block does, so that the next block's first
// call finds no room at all: each block's bytes count once in the content's
// hash, however many calls hand them out.
TEST(FrameStreaming, RoomsThatEndWhereBlocksEndRestoreTheFrame) {
    const Bytes& original = corpus_file("xargs.1");
    const Bytes frame = frame_of(original, frame_params(TILDRA_FORMAT_NONE, 1024, 1));
    for (const unsigned threads : {1u, 3u}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        FrameDecoder d(tildra_frame_decoder_create(threads, nullptr));
        // The frame is offered whole and what is left of it again on each call, so the rooms alone
        // decide where calls end. They match the block size of 1024 for that reason.
        const FrameRestored restored = decode_frame_stream(d.get(), frame, Cuts::every(frame.size()), Cuts::every(1024));
        EXPECT_EQ(restored.result, TILDRA_OK) << tildra_result_text(restored.result);
        EXPECT_TRUE(restored.bytes == original);
    }
}

TEST(FrameStreaming, WithoutAContentSizeTheHeaderAloneDiffers) {
    const Bytes& original = corpus_file("grammar.lsp");
    const tildra_frame_params p = frame_params(TILDRA_FORMAT_NONE, 512, 1);
    const Bytes one_shot = frame_of(original, p);
    FrameEncoder e(tildra_frame_encoder_create(&p, nullptr));
    const FrameRestored streamed = encode_frame_stream(e.get(), original, Cuts::random(700, 1), Cuts::random(300, 2));
    ASSERT_EQ(streamed.result, TILDRA_OK);
    // The slices below take their length from the one-shot frame, so a shorter streamed frame must
    // stop the test here.
    ASSERT_EQ(streamed.bytes.size(), one_shot.size());
    EXPECT_TRUE(slice(streamed.bytes, HEADER, one_shot.size() - HEADER) == slice(one_shot, HEADER, one_shot.size() - HEADER));
    // The header carries the content size at byte 12 and a check of its first 20 bytes at byte 20,
    // so a size left out changes it.
    EXPECT_FALSE(slice(streamed.bytes, 0, HEADER) == slice(one_shot, 0, HEADER));
    EXPECT_TRUE(restore_frames(streamed.bytes, original.size()).bytes == original);
    std::uint64_t size = 0;
    // The size is still found although the encoder was never told it, because the footer holds it
    // too.
    EXPECT_EQ(tildra_frame_content_size(streamed.bytes.data(), streamed.bytes.size(), &size), TILDRA_OK);
    EXPECT_EQ(size, original.size());
}

TEST(FrameStreaming, AContentSizeTheInputDisagreesWithIsRefused) {
    const Bytes& original = corpus_file("grammar.lsp");
    // Zero is a claim like the others, that the content is empty, and does not mean an unknown
    // size. A claim that is too large can be refuted only once the input has ended.
    for (const std::uint64_t claimed : {std::uint64_t{0}, std::uint64_t{original.size() - 1}, std::uint64_t{original.size() + 1}}) {
        tildra_frame_params p = frame_params(TILDRA_FORMAT_NONE, 512, 1);
        p.content_size = claimed;
        FrameEncoder e(tildra_frame_encoder_create(&p, nullptr));
        const FrameRestored streamed = encode_frame_stream(e.get(), original, Cuts::every(100), Cuts::every(4096));
        EXPECT_EQ(streamed.result, TILDRA_ERROR_ARGUMENT) << claimed;
    }
}

TEST(FrameStreaming, AResetEncoderWritesTheSameFrameAgain) {
    const Bytes& original = corpus_file("fields.c");
    const tildra_frame_params p = frame_params(TILDRA_FORMAT_NONE, 2048, 1);
    FrameEncoder e(tildra_frame_encoder_create(&p, nullptr));
    const FrameRestored first = encode_frame_stream(e.get(), original, Cuts::every(999), Cuts::every(777));
    tildra_frame_encoder_reset(e.get());
    // Other cuts than in the first run: the frame must depend on the content and the parameters
    // alone, not on how the calls divided it.
    const FrameRestored second = encode_frame_stream(e.get(), original, Cuts::every(5000), Cuts::every(64));
    ASSERT_EQ(first.result, TILDRA_OK);
    EXPECT_TRUE(first.bytes == second.bytes);
}

// ---------------------------------------------------------------------------
// Frames one after another.

TEST(FrameConcatenation, RestoresEveryFrameInOrder) {
    const Bytes& a = corpus_file("fields.c");
    const Bytes& b = corpus_file("grammar.lsp");
    // The two frames differ in block size and coding, so the decoder must take both anew from each
    // frame.
    const Bytes both = concat(frame_of(a, frame_params(TILDRA_FORMAT_NONE, 1000, 1)),
                              frame_of(b, frame_params(TILDRA_FORMAT_ZARN, 4096, 1)));
    const Bytes content = concat(a, b);
    std::uint64_t size = 0;
    ASSERT_EQ(tildra_frame_content_size(both.data(), both.size(), &size), TILDRA_OK);
    // The size covers all the frames in the buffer, not the first alone.
    EXPECT_EQ(size, content.size());
    EXPECT_TRUE(restore_frames(both, content.size()).bytes == content);
    FrameDecoder d(tildra_frame_decoder_create(1, nullptr));
    const FrameRestored streamed = decode_frame_stream(d.get(), both, Cuts::random(300, 3), Cuts::random(500, 4));
    EXPECT_EQ(streamed.result, TILDRA_OK);
    EXPECT_TRUE(streamed.bytes == content);
    // And across the two frames, from memory.
    Bytes range(3000);
    std::size_t written = 0;
    // Offsets count through the content of both frames: the range takes the last 1500 bytes of `a`
    // and the first 1500 of `b`. The handle has just finished a stream and is used without a
    // reset.
    ASSERT_EQ(tildra_frame_read_range_in(d.get(), both.data(), both.size(), a.size() - 1500, range.data(), range.size(), &written),
              TILDRA_OK);
    EXPECT_EQ(written, range.size());
    EXPECT_TRUE(range == slice(content, a.size() - 1500, 3000));
}

TEST(FrameConcatenation, BytesAfterAFrameThatAreNoFrameAreRefused) {
    const Bytes& a = corpus_file("fields.c");
    Bytes frame = frame_of(a, frame_params(TILDRA_FORMAT_NONE, 1000, 1));
    const Bytes classic = compress(TILDRA_FORMAT_QOR_B, a).bytes;
    const Bytes mixed = concat(frame, classic);
    // Room for twice the content, so that a full output cannot be what ends the call.
    const FrameRestored r = restore_frames(mixed, 2 * a.size());
    EXPECT_EQ(r.result, TILDRA_ERROR_FORMAT);
    EXPECT_TRUE(r.bytes == a) << "the frame before them is restored";
    std::uint64_t size = 0;
    // A whole frame at the front is not enough: the call gives no size when other bytes follow.
    EXPECT_NE(tildra_frame_content_size(mixed.data(), mixed.size(), &size), TILDRA_OK);
}

// ---------------------------------------------------------------------------
// Random access.

struct CountedSource {
    // Not owned: the buffer must outlive the source and keep its size while it is read.
    const Bytes* bytes;
    std::size_t reads = 0;
    std::size_t bytes_read = 0;
    bool fail = false;

    // Gives the number of bytes copied, 0 at or beyond the end, and -1 for a failure. The counters
    // grow only with reads that copy, so a test can tell exactly which parts of a frame were
    // fetched.
    static long long read(void* opaque, void* dst, std::size_t size, std::uint64_t offset) {
        auto& self = *static_cast<CountedSource*>(opaque);
        if (self.fail) {
            return -1;
        }
        // Must come before the subtraction below, which would wrap to a huge size for an offset
        // beyond the end.
        if (offset >= self.bytes->size()) {
            return 0;
        }
        // Short reads, as a pipe or a network file gives them.
        const std::size_t n = std::min<std::size_t>({size, self.bytes->size() - static_cast<std::size_t>(offset), 1000});
        std::memcpy(dst, self.bytes->data() + offset, n);
        ++self.reads;
        self.bytes_read += n;
        return static_cast<long long>(n);
    }
    // The source points back at this object, which must stay in place as long as the source is in
    // use. The size is the buffer's at the time of this call.
    tildra_frame_source source() { return {&read, bytes->size(), this}; }
};

// A reader of several kinds of data one after another learns from the
// decoder where its frames ended, whatever it took of the bytes after them.
TEST(FrameConcatenation, TheDecoderSaysWhereItsWholeFramesEnd) {
    const Bytes& a = corpus_file("fields.c");
    const Bytes frames = concat(frame_of(a, frame_params(TILDRA_FORMAT_NONE, 1000, 1)),
                                frame_of(a, frame_params(TILDRA_FORMAT_ZARN, 4096, 1)));
    const Bytes mixed = concat(frames, compress(TILDRA_FORMAT_QOR_B, a).bytes);
    FrameDecoder d(tildra_frame_decoder_create(2, nullptr));
    std::uint64_t size = 1;
    // A new decoder has no whole frames behind it; `size` started at 1 to show that the 0 is
    // written.
    EXPECT_EQ(tildra_frame_decoder_frames(d.get(), &size), 0u);
    EXPECT_EQ(size, 0u);
    // One byte at a time, the decoder sees little beyond the frames; in large pieces, it may be
    // handed the bytes after them along with the last frame. The place it reports must be the
    // same.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{100000}}) {
        // Each round ends in an error, and the counts must start over, or the second round would
        // report more than 2 frames.
        tildra_frame_decoder_reset(d.get());
        const FrameRestored r = decode_frame_stream(d.get(), mixed, Cuts::every(piece), Cuts::random(500, 4));
        EXPECT_EQ(r.result, TILDRA_ERROR_FORMAT) << piece;
        EXPECT_TRUE(r.bytes == concat(a, a)) << piece;
        EXPECT_EQ(tildra_frame_decoder_frames(d.get(), &size), 2u) << piece;
        EXPECT_EQ(size, frames.size()) << piece;
    }
    // A frame cut short is no whole frame.
    tildra_frame_decoder_reset(d.get());
    // The last byte alone is missing. The second frame's blocks are all there, but a frame counts
    // once its end has been read, so the count stays at 1.
    const FrameRestored cut = decode_frame_stream(d.get(), slice(frames, 0, frames.size() - 1), Cuts::every(4096),
                                                  Cuts::random(500, 5));
    EXPECT_EQ(cut.result, TILDRA_ERROR_DAMAGED);
    EXPECT_EQ(tildra_frame_decoder_frames(d.get(), &size), 1u);
    // The second frame is made again to subtract its length, which leaves the length of the first;
    // the encoder gives the same bytes for the same input and parameters.
    EXPECT_EQ(size, frames.size() - frame_of(a, frame_params(TILDRA_FORMAT_ZARN, 4096, 1)).size());
    // Without a decoder the answer is 0 frames, and the size is still written.
    EXPECT_EQ(tildra_frame_decoder_frames(nullptr, &size), 0u);
    EXPECT_EQ(size, 0u);
}

// The listing of a source's blocks: each block's place, sizes and coding as
// its header gives them, read without decoding any block.
TEST(FrameList, GivesEveryBlockWithItsCodingFromTheHeadersAlone) {
    const Bytes& a = corpus_file("alice29.txt");
    const Bytes& noise = corpus_file("ptt5");
    const Bytes first = frame_of(a, frame_params(TILDRA_FORMAT_NONE, 4096, 1));
    const Bytes second = frame_of(Bytes(noise.begin(), noise.begin() + 10000), frame_params(TILDRA_FORMAT_ZARN, 4096, 1));
    const Bytes empty = frame_of({}, frame_params(TILDRA_FORMAT_NONE, 0, 1));
    // The empty frame stands in the middle so that it must be counted without giving an entry: the
    // entries' frame numbers go from 0 straight to 2.
    const Bytes all = concat(concat(first, empty), second);
    CountedSource counted{&all};
    const tildra_frame_source source = counted.source();
    std::vector<tildra_frame_block_entry> entries;
    // Captures nothing, so that it converts to the plain function pointer the C call takes; the
    // vector travels through `opaque`.
    const auto keep = [](void* opaque, const tildra_frame_block_entry* e) {
        static_cast<std::vector<tildra_frame_block_entry>*>(opaque)->push_back(*e);
    };
    std::uint64_t frames = 0;
    ASSERT_EQ(tildra_frame_list(&source, &frames, keep, &entries), TILDRA_OK);
    EXPECT_EQ(frames, 3u);
    // Less than a tenth of the input was read, which leaves room for headers and seek tables but
    // not for the coded blocks.
    EXPECT_LT(counted.bytes_read * 10, all.size()) << "the blocks' coded bytes were read";
    // As the block headers in the bytes say.
    std::vector<tildra_frame_block_entry> expected;
    // Content offsets run on from frame to frame, while block numbers start at 0 in each. `start`
    // does the same for places in the input, as blocks_of() counts from its own frame's first
    // byte.
    std::uint64_t content = 0;
    const std::pair<const Bytes*, std::uint64_t> laid_out[] = {{&first, 0}, {&empty, 1}, {&second, 2}};
    std::size_t start = 0;
    for (const auto& [frame, index] : laid_out) {
        std::uint64_t block = 0;
        for (const BlockPlace& p : blocks_of(*frame)) {
            const tildra_format coding = p.coding == 0 ? TILDRA_FORMAT_NONE : static_cast<tildra_format>(p.coding);
            expected.push_back({{index, block++, content, p.original, coding}, start + p.at,
                                static_cast<std::uint32_t>(p.coded)});
            content += p.original;
        }
        start += frame->size();
    }
    ASSERT_EQ(entries.size(), expected.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const tildra_frame_block_entry& e = entries[i];
        const tildra_frame_block_entry& x = expected[i];
        // Compared as tuples, so that a failure prints the values of all the fields on both sides.
        EXPECT_EQ(std::tie(e.block.frame, e.block.index, e.block.offset, e.block.size, e.block.coding, e.input_offset,
                           e.coded_size),
                  std::tie(x.block.frame, x.block.index, x.block.offset, x.block.size, x.block.coding, x.input_offset,
                           x.coded_size))
            << "block " << i;
    }
    // Together with the next check, makes sure that the listing was tried on more than one coding.
    EXPECT_EQ(entries.back().block.coding, TILDRA_FORMAT_ZARN);
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(),
                            [](const tildra_frame_block_entry& e) { return e.block.coding == TILDRA_FORMAT_QOR_B; }));
    // The count alone reads no block header.
    CountedSource count_only{&all};
    const tildra_frame_source count_source = count_only.source();
    frames = 0;
    // The callback may be null when the count is all that is wanted.
    EXPECT_EQ(tildra_frame_list(&count_source, &frames, nullptr, nullptr), TILDRA_OK);
    EXPECT_EQ(frames, 3u);
    EXPECT_LT(count_only.bytes_read, counted.bytes_read);
    // A block header that disagrees with the seek table, after the blocks
    // before it were given.
    Bytes damaged = all;
    // Block 2 of the first frame. That frame starts at byte 0 of `all`, so places found in `first`
    // hold there too.
    const BlockPlace third = blocks_of(first)[2];
    // The header now claims one byte more than the seek table, which is left alone. Blocks 0 and 1
    // agree with it and have been handed over by the time the error is found, hence the 2 entries.
    put_le(damaged, third.at + 4, third.coded + 1, 4);
    CountedSource damaged_source{&damaged};
    const tildra_frame_source bad = damaged_source.source();
    entries.clear();
    EXPECT_EQ(tildra_frame_list(&bad, &frames, keep, &entries), TILDRA_ERROR_DAMAGED);
    EXPECT_EQ(entries.size(), 2u);
    EXPECT_EQ(tildra_frame_list(nullptr, &frames, nullptr, nullptr), TILDRA_ERROR_ARGUMENT);
    EXPECT_EQ(tildra_frame_list(&bad, nullptr, nullptr, nullptr), TILDRA_ERROR_ARGUMENT);
}

TEST(FrameRandomAccess, RestoresAnyRangeFromTheBlocksThatHoldItAlone) {
    const Bytes& original = corpus_file("alice29.txt");
    constexpr std::uint32_t BLOCK = 8192;
    const Bytes frame = frame_of(original, frame_params(TILDRA_FORMAT_NONE, BLOCK, 1));
    const std::vector<BlockPlace> places = blocks_of(frame);
    // The 8 bytes that open the seek table, 8 for each block, and the footer: for 3 blocks, 8 + 24
    // + 36 = 68.
    const std::size_t table = 8 + 8 * places.size() + FOOTER;
    FrameDecoder d(tildra_frame_decoder_create(1, nullptr));
    struct Range {
        std::uint64_t offset;
        std::size_t length;
    };
    // Chosen for the edges. {BLOCK - 1, 2} takes a byte from each of two blocks; {5 * BLOCK + 17,
    // 3 * BLOCK} runs from 40977 to 65552 and so touches four, 5 to 8. Ranges that pass the end
    // are cut short, and those that start at or beyond it give 0 bytes, without an error.
    const Range ranges[] = {{0, 1},         {0, BLOCK},          {BLOCK - 1, 2},     {BLOCK, BLOCK},
                            {5 * BLOCK + 17, 3 * BLOCK},         {original.size() - 1, 1},
                            {original.size() - 10, 100},         {original.size(), 5}, {original.size() + 100, 5},
                            {12345, 0}};
    for (const Range& range : ranges) {
        SCOPED_TRACE(std::to_string(range.offset) + " +" + std::to_string(range.length));
        CountedSource counted{&frame};
        const tildra_frame_source source = counted.source();
        // One byte more than asked for, filled with a mark, shows whether the call writes past the
        // length it was given.
        Bytes out(range.length + 1, 0xAA);
        std::size_t written = 99;
        ASSERT_EQ(tildra_frame_read_range(d.get(), &source, range.offset, out.data(), range.length, &written), TILDRA_OK);
        // The offset is tested first, as the subtraction would wrap for one beyond the end.
        const std::size_t expected =
            range.offset >= original.size() ? 0 : std::min<std::size_t>(range.length, original.size() - range.offset);
        ASSERT_EQ(written, expected);
        EXPECT_TRUE(slice(out, 0, written) == slice(original, std::min<std::size_t>(range.offset, original.size()), expected));
        EXPECT_EQ(out[written], 0xAA) << "a byte beyond the range was written";
        // The header, the table and footer, and the blocks of the range: nothing else.
        std::size_t wanted = HEADER + table;
        // With no bytes expected, `range.offset + expected - 1` would not name a last byte, and no
        // block should be read.
        if (expected != 0) {
            // From the block of the first byte to that of the last: for offset 8191 and 2 bytes,
            // 8191 / 8192 = 0 and 8192 / 8192 = 1, so both blocks count.
            for (std::size_t i = range.offset / BLOCK; i <= (range.offset + expected - 1) / BLOCK; ++i) {
                wanted += BLOCK_HEADER + places[i].coded;
            }
        }
        // An exact count, so reading a byte twice fails as well. `counted` is new for each range
        // while the decoder is not, and the header and table are expected again each time.
        EXPECT_EQ(counted.bytes_read, wanted);

        Bytes from_memory(range.length);
        std::size_t memory_written = 0;
        ASSERT_EQ(tildra_frame_read_range_in(d.get(), frame.data(), frame.size(), range.offset, from_memory.data(),
                                             range.length, &memory_written),
                  TILDRA_OK);
        EXPECT_EQ(memory_written, expected);
        EXPECT_TRUE(slice(from_memory, 0, memory_written) == slice(out, 0, written));
    }
}

TEST(FrameRandomAccess, AFailingReadSaysSo) {
    const Bytes frame = frame_of(corpus_file("fields.c"), frame_params(TILDRA_FORMAT_NONE, 1024, 1));
    CountedSource counted{&frame};
    counted.fail = true;
    const tildra_frame_source source = counted.source();
    FrameDecoder d(tildra_frame_decoder_create(1, nullptr));
    Bytes out(100);
    std::size_t written = 0;
    // A failed read has its own code, so a caller can tell it from a damaged frame.
    EXPECT_EQ(tildra_frame_read_range(d.get(), &source, 0, out.data(), out.size(), &written), TILDRA_ERROR_READ);
    EXPECT_EQ(written, 0u);
    std::uint64_t size = 0;
    EXPECT_EQ(tildra_frame_source_content_size(&source, &size), TILDRA_ERROR_READ);
}

// ---------------------------------------------------------------------------
// Damage.

// A frame of 4 blocks of 1024 with block 2's check changed: each reader
// hands out blocks 0 and 1 exactly, then names block 2.
TEST(FrameDamage, ABlockThatFailsItsCheckIsNamedAndTheBytesBeforeItAreExact) {
    // 4000 bytes in blocks of 1024: three full ones and a last of 928.
    const Bytes original = slice(corpus_file("alice29.txt"), 0, 4000);
    for (const tildra_format coding : CODINGS) {
        SCOPED_TRACE(coding_name(coding));
        Bytes frame = frame_of(original, frame_params(coding, 1024, 1));
        const std::vector<BlockPlace> places = blocks_of(frame);
        ASSERT_EQ(places.size(), 4u);
        // One bit of the hash alone; the coded bytes and their own check at byte 20 stay as they
        // were. The block still decodes, and the comparison with its hash must find the change.
        frame[places[2].at + 12] ^= 1;  // its XXH3-64
        for (const unsigned threads : {1u, 3u}) {
            // With 3 threads, block 3 may be ready before block 2 is found bad. It must be held
            // back all the same, so the result has to match that of one thread.
            const FrameRestored one_shot = restore_frames(frame, original.size(), threads);
            EXPECT_EQ(one_shot.result, TILDRA_ERROR_DAMAGED);
            EXPECT_TRUE(one_shot.bytes == slice(original, 0, 2048));
            ASSERT_TRUE(one_shot.named);
            EXPECT_EQ(one_shot.block.frame, 0u);
            EXPECT_EQ(one_shot.block.index, 2u);
            EXPECT_EQ(one_shot.block.offset, 2048u);
            EXPECT_EQ(one_shot.block.size, 1024u);

            FrameDecoder d(tildra_frame_decoder_create(threads, nullptr));
            const FrameRestored streamed = decode_frame_stream(d.get(), frame, Cuts::random(100, 5), Cuts::random(100, 6));
            EXPECT_EQ(streamed.result, TILDRA_ERROR_DAMAGED);
            EXPECT_TRUE(streamed.bytes == slice(original, 0, 2048));
            EXPECT_TRUE(streamed.named && streamed.block.index == 2 && streamed.block.offset == 2048);

            Bytes out(original.size());
            std::size_t written = 0;
            // The range starts inside block 0 and would end at 4000. Up to the damaged block at
            // 2048 it can give 2048 - 1000 = 1048 bytes: 24 from block 0 and 1024 from block 1.
            EXPECT_EQ(tildra_frame_read_range_in(d.get(), frame.data(), frame.size(), 1000, out.data(), 3000, &written),
                      TILDRA_ERROR_DAMAGED);
            EXPECT_EQ(written, 1048u);
            EXPECT_TRUE(slice(out, 0, written) == slice(original, 1000, 1048));
            tildra_frame_block block{};
            // The range read replaces nothing in how blocks are named: the offset is the block's
            // place in the content, not in the range, so 2048 and not 1048.
            ASSERT_EQ(tildra_frame_decoder_damaged_block(d.get(), &block), 1);
            EXPECT_EQ(block.index, 2u);
            EXPECT_EQ(block.offset, 2048u);
        }
    }
}

// Every byte of a small frame changed in turn, and the frame cut at every
// length: never a success with other bytes than the original's, and what
// is handed out before the error is a prefix of them.
TEST(FrameDamage, EveryChangedByteAndEveryCutIsAnError) {
    const Bytes original = slice(corpus_file("xargs.1"), 0, 700);
    Bytes frame = frame_of(original, frame_params(TILDRA_FORMAT_NONE, 256, 1));
    // Small blocks keep the frames short, as every byte is tried: 700 bytes in blocks of 256 make
    // 3, and 100 bytes in blocks of 64 make 2.
    const Bytes second = frame_of(slice(original, 0, 100), frame_params(TILDRA_FORMAT_NONE, 64, 1));
    const Bytes both = concat(frame, second);
    const Bytes content = concat(original, slice(original, 0, 100));
    FrameDecoder d(tildra_frame_decoder_create(1, nullptr));
    const auto check = [&](const Bytes& input, const std::string& what) {
        SCOPED_TRACE(what);
        const FrameRestored r = restore_frames(input, content.size());
        EXPECT_TRUE(tildra_is_error(r.result)) << tildra_result_text(r.result);
        EXPECT_TRUE(r.bytes.size() <= content.size() && std::equal(r.bytes.begin(), r.bytes.end(), content.begin()));
        const FrameRestored streamed = decode_frame_stream(d.get(), input, Cuts::every(7), Cuts::every(50));
        // The stream ended in an error, and `d` is shared by all the inputs; the reset lets the
        // next one start afresh.
        tildra_frame_decoder_reset(d.get());
        EXPECT_TRUE(tildra_is_error(streamed.result));
        EXPECT_TRUE(streamed.bytes.size() <= content.size() &&
                    std::equal(streamed.bytes.begin(), streamed.bytes.end(), content.begin()));
        Bytes out(content.size());
        std::size_t written = 0;
        const tildra_result ranged =
            tildra_frame_read_range_in(d.get(), input.data(), input.size(), 0, out.data(), out.size(), &written);
        // Unlike the full restores above, a range read may succeed on a changed input, but then
        // only with the whole content, exact to the byte.
        EXPECT_TRUE(tildra_is_error(ranged) || (written == content.size() && out == content)) << tildra_result_text(ranged);
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(written), content.begin()));
        std::uint64_t size = 0;
        const tildra_result sized = tildra_frame_content_size(input.data(), input.size(), &size);
        // The size may likewise be given in spite of a change elsewhere, so a success counts as
        // long as the number is right.
        EXPECT_TRUE(tildra_is_error(sized) || size == content.size());
    };
    for (std::size_t i = 0; i < both.size(); ++i) {
        // The lowest bit and the highest: a small change and a large one in whatever number the
        // byte belongs to.
        for (const std::uint8_t flip : {0x01, 0x80}) {
            Bytes changed = both;
            changed[i] ^= flip;
            check(changed, "byte " + std::to_string(i) + " ^ " + std::to_string(flip));
        }
    }
    // Starts at 0, so an empty input must be an error too.
    for (std::size_t n = 0; n < both.size(); ++n) {
        if (n == frame.size()) {
            continue;  // the first frame whole: a valid input
        }
        check(slice(both, 0, n), "cut to " + std::to_string(n));
    }
}

// Fields changed to sizes no reader may trust: each frame is refused, and
// the reader never allocates anything near the sizes claimed.
TEST(FrameHostile, ClaimedSizesBeyondTheLimitsAreRefusedBeforeAnyAllocation) {
    const Bytes original = slice(corpus_file("xargs.1"), 0, 3000);
    const Bytes frame = frame_of(original, frame_params(TILDRA_FORMAT_NONE, 1024, 1));
    const std::vector<BlockPlace> places = blocks_of(frame);
    ASSERT_EQ(places.size(), 3u);
    // `at` is a byte offset in the frame, and put_le() writes `value` there over `width` bytes.
    struct Case {
        const char* what;
        std::size_t at;
        std::uint64_t value;
        std::size_t width;
    };
    // Several values lie just past a limit: 1025 for blocks of 1024, a count of 4 for 3 blocks.
    // Others are as large as the field allows or nearly so, to show up in the allocator's peak.
    // The checks are not made right again here; the frames passed through reseal() further down
    // cover that.
    const Case cases[] = {
        {"a block's original size beyond the block size", places[0].at + 8, 1025, 4},
        {"a block's original size of 4 GiB", places[0].at + 8, 0xFFFFFFFF, 4},
        {"a block's coded size of 4 GiB", places[1].at + 4, 0xFFFFFFFF, 4},
        {"a coded block as long as its original", places[0].at + 4, 1024, 4},
        {"a stored block longer than claimed", places[2].at + 4, places[2].original + 1, 4},
        {"an unknown coding", places[1].at, 9, 1},
        {"reserved bytes set", places[1].at + 2, 1, 1},
        {"the seek table's count", frame.size() - FOOTER - 8 * places.size() - 4, 4, 4},
        {"the footer's block count", frame.size() - FOOTER, 0xFFFFFFFF, 4},
        {"the footer's content size", frame.size() - FOOTER + 4, std::uint64_t{1} << 60, 8},
        {"the footer's frame size", frame.size() - FOOTER + 20, std::uint64_t{1} << 62, 8},
    };
    // What restoring the frame as written holds at most: its models and buffers.
    std::size_t honest_peak = 0;
    {
        // Declared before the decoder, so that it is destroyed after it and the decoder's last
        // releases still reach a living allocator.
        CountingAllocator counting;
        const tildra_allocator functions = counting.functions();
        FrameDecoder d(tildra_frame_decoder_create(1, &functions));
        Bytes out(original.size());
        std::size_t written = 0;
        ASSERT_EQ(tildra_frame_decompress_with(d.get(), frame.data(), frame.size(), out.data(), out.size(), &written),
                  TILDRA_OK);
        // The same two calls on one handle as for the forged frames below, so that the peaks can
        // be compared.
        ASSERT_EQ(tildra_frame_read_range_in(d.get(), frame.data(), frame.size(), 0, out.data(), out.size(), &written),
                  TILDRA_OK);
        honest_peak = counting.peak_bytes;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes forged = frame;
        put_le(forged, c.at, c.value, c.width);
        CountingAllocator counting;
        const tildra_allocator functions = counting.functions();
        FrameDecoder d(tildra_frame_decoder_create(1, &functions));
        // Twice the original's size, so that lack of room does not hide a wrong size.
        Bytes out(original.size() * 2);
        std::size_t written = 0;
        EXPECT_TRUE(tildra_is_error(tildra_frame_decompress_with(d.get(), forged.data(), forged.size(), out.data(), out.size(), &written)));
        // Bytes handed out before the error must be the original's, from its start.
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(written), original.begin()));
        EXPECT_TRUE(tildra_is_error(tildra_frame_read_range_in(d.get(), forged.data(), forged.size(), 0, out.data(), out.size(), &written)));
        // A block's buffer may grow by the bytes that came, never by the
        // size claimed.
        EXPECT_LE(counting.peak_bytes, honest_peak + forged.size()) << "allocated from a claimed size";
        std::uint64_t size = 0;
        EXPECT_TRUE(tildra_is_error(tildra_frame_content_size(forged.data(), forged.size(), &size)) || size == original.size());
    }
}

// ---------------------------------------------------------------------------
// The worked example of docs/format.md, section 11.6.

Bytes documented_frame() {
    // Without the file or the marker line, the result is empty, and the caller's check of the
    // length reports it.
    std::ifstream doc(std::string(TILDRA_DOCS_DIR) + "/format.md");
    std::string line;
    // rfind with position 0 asks whether the line starts with the marker.
    while (std::getline(doc, line) && line.rfind("<!-- frame example:", 0) != 0) {
    }
    std::getline(doc, line);  // the fence
    Bytes bytes;
    // Up to the closing fence, each line is a row of hexadecimal numbers, one for each byte.
    while (std::getline(doc, line) && line != "```") {
        std::istringstream hex(line);
        unsigned value = 0;
        while (hex >> std::hex >> value) {
            bytes.push_back(static_cast<std::uint8_t>(value));
        }
    }
    return bytes;
}

TEST(FrameFormat, TheWorkedExampleIsWhatTheLibraryWrites) {
    // 64 equal bytes fill the first block, and the 36 different characters of `tail` make the
    // second: 100 bytes of content. Of the 179 bytes of the frame, 68 + 2 * 32 = 132 are fixed
    // parts, which leaves 47 for both blocks.
    Bytes content(64, 0x61);
    const std::string tail = "0123456789abcdefghijklmnopqrstuvwxyz";
    content.insert(content.end(), tail.begin(), tail.end());
    const Bytes documented = documented_frame();
    ASSERT_EQ(documented.size(), 179u);
    EXPECT_TRUE(frame_of(content, frame_params(TILDRA_FORMAT_NONE, 64, 1)) == documented);
    EXPECT_TRUE(restore_frames(documented, content.size()).bytes == content);
}

// Makes a one-frame buffer's checks right again after a field was changed:
// the header's, each block's check of its coded bytes, the footer's.
void reseal(Bytes& frame) {
    // Checks are the low 32 bits of the XXH3-64.
    const auto check = [&](std::size_t from, std::size_t n) {
        return static_cast<std::uint32_t>(XXH3_64bits(frame.data() + from, n));
    };
    // The header's first 20 bytes, followed by their check, make up its 24.
    put_le(frame, 20, check(0, 20), 4);
    // Block places are read after the change, so the checks follow the forged sizes and not the
    // ones first written.
    for (const BlockPlace& b : blocks_of(frame)) {
        // A forged coded size may point beyond the buffer; such a block's check is left as it was.
        if (b.at + BLOCK_HEADER + b.coded <= frame.size()) {
            put_le(frame, b.at + 20, check(b.at + BLOCK_HEADER, b.coded), 4);
        }
    }
    // The table is found from the end by the footer's block count, which must therefore be true;
    // the cases below leave it alone. For 3 blocks it opens 36 + 8 + 24 = 68 bytes before the end,
    // and the check covers 60 of them, up to its own place.
    const std::size_t blocks = le(frame, frame.size() - FOOTER, 4);
    const std::size_t table = frame.size() - FOOTER - 8 - 8 * blocks;
    put_le(frame, frame.size() - 8, check(table, frame.size() - 8 - table), 4);
}

// Frames that lie with every check right: only the rules that tie the parts
// of a frame together can refuse them, and every reader does.
TEST(FrameHostile, FramesWhoseChecksHoldButWhosePartsDisagreeAreRefused) {
    const Bytes original = slice(corpus_file("xargs.1"), 0, 3000);
    const Bytes frame = frame_of(original, frame_params(TILDRA_FORMAT_NONE, 1024, 1));
    const std::vector<BlockPlace> places = blocks_of(frame);
    ASSERT_EQ(places.size(), 3u);
    // The first entry, behind the 8 bytes that open the table; reseal() counts from those 8
    // instead. An entry is 8 bytes, the coded size and then the original size.
    const std::size_t table = frame.size() - FOOTER - 8 * places.size();
    Bytes resealed = frame;
    // If reseal() computed a check wrongly, the readers would refuse every forged frame for that
    // alone, and the cases would prove nothing about their rules.
    reseal(resealed);
    ASSERT_TRUE(resealed == frame) << "reseal() computes the checks as the library does";
    struct Case {
        const char* what;
        std::size_t at;
        std::uint64_t value;
        std::size_t width;
    };
    const Case cases[] = {
        {"the seek table's coded sizes moved between two blocks", table, places[0].coded + 1, 4},
        {"the seek table's original size of a block", table + 4, 1000, 4},
        {"the header's content size", 12, original.size() - 1, 8},
        {"the footer's content size", frame.size() - FOOTER + 4, original.size() + 1, 8},
        {"the footer's hash of the content", frame.size() - FOOTER + 12, 12345, 8},
        {"the footer's frame size", frame.size() - FOOTER + 20, frame.size() - 1, 8},
        {"the header's block size, to the largest", 8, TILDRA_FRAME_BLOCK_SIZE_MAX, 4},
        {"the header's block size, beyond the largest", 8, std::uint64_t{TILDRA_FRAME_BLOCK_SIZE_MAX} + 1, 4},
        {"the header's block size, below the smallest", 8, TILDRA_FRAME_BLOCK_SIZE_MIN - 1, 4},
        {"a version of the future", 4, 2, 1},
        {"an unknown flag", 5, 3, 1},
        {"a block's original size, the block's hash unchanged", places[2].at + 8, places[2].original - 1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes forged = frame;
        put_le(forged, c.at, c.value, c.width);
        // This case needs a second change: the next entry loses the byte the first one gained.
        // Sizes of 500 and 480 would become 501 and 479, and the sum stays 980, so the total
        // cannot give it away. The case is found by its text, so a new wording there must keep
        // these words.
        if (std::string(c.what).find("moved between") != std::string::npos) {
            put_le(forged, table + 8, places[1].coded - 1, 4);
        }
        // After all the changes, as each check covers the bytes as they then stand.
        reseal(forged);
        // Ten bytes to spare, so that an error comes from the frame and not from a full output.
        const FrameRestored r = restore_frames(forged, original.size() + 10);
        EXPECT_TRUE(tildra_is_error(r.result)) << tildra_result_text(r.result);
        EXPECT_TRUE(r.bytes.size() <= original.size() && std::equal(r.bytes.begin(), r.bytes.end(), original.begin()));
        FrameDecoder d(tildra_frame_decoder_create(1, nullptr));
        const FrameRestored streamed = decode_frame_stream(d.get(), forged, Cuts::every(13), Cuts::every(100));
        EXPECT_TRUE(tildra_is_error(streamed.result));
        EXPECT_TRUE(streamed.bytes.size() <= original.size() &&
                    std::equal(streamed.bytes.begin(), streamed.bytes.end(), original.begin()));
        Bytes out(original.size());
        std::size_t written = 0;
        // Here a range read has to fail too, where the test of changed bytes also accepts a
        // success with the right content.
        EXPECT_TRUE(tildra_is_error(
            tildra_frame_read_range_in(d.get(), forged.data(), forged.size(), 0, out.data(), out.size(), &written)));
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(written), original.begin()));
    }
}

// ---------------------------------------------------------------------------
// Arguments and limits.

TEST(FrameArguments, BadParametersGiveNoHandleAndNoFrame) {
    // A value no coding has, stored as a C caller would store it.
    tildra_frame_params unknown = frame_params(TILDRA_FORMAT_NONE, 0, 1);
    const int nine = 9;
    // Copied as bytes because converting an int outside an enum's range may be undefined. The
    // field must be as wide as an int for this to fit.
    std::memcpy(&unknown.coding, &nine, sizeof nine);
    const tildra_frame_params bad[] = {
        frame_params(TILDRA_FORMAT_FRAME, 0, 1),
        unknown,
        frame_params(TILDRA_FORMAT_NONE, TILDRA_FRAME_BLOCK_SIZE_MIN - 1, 1),
        frame_params(TILDRA_FORMAT_NONE, TILDRA_FRAME_BLOCK_SIZE_MAX + 1, 1),
    };
    const Bytes input(100, 'a');
    for (const tildra_frame_params& p : bad) {
        EXPECT_EQ(tildra_frame_encoder_create(&p, nullptr), nullptr);
        Bytes out(1000);
        // Starts at 7 to show that a refused call sets the count to 0.
        std::size_t written = 7;
        EXPECT_EQ(tildra_frame_compress(&p, input.data(), input.size(), out.data(), out.size(), &written),
                  TILDRA_ERROR_ARGUMENT);
        EXPECT_EQ(written, 0u);
    }
    // A bound of 0 says that there is none, for a bad block size and, on the next line, for a size
    // whose bound would overflow. No real frame is that short.
    EXPECT_EQ(tildra_frame_compress_bound(10, TILDRA_FRAME_BLOCK_SIZE_MIN - 1), 0u);
    EXPECT_EQ(tildra_frame_compress_bound(SIZE_MAX, 0), 0u);
    // 100 bytes in blocks of 64 make 2 blocks: 100 + 64 + 68 = 232.
    EXPECT_EQ(tildra_frame_compress_bound(100, 64), 100u + 2 * 32 + 68);
}

TEST(FrameArguments, TooSmallAnOutputIsSaid) {
    const Bytes& original = corpus_file("fields.c");
    const tildra_frame_params p = frame_params(TILDRA_FORMAT_NONE, 4096, 1);
    const Bytes frame = frame_of(original, p);
    // One byte less than the frame needs, the closest miss.
    Bytes out(frame.size() - 1);
    std::size_t written = 0;
    EXPECT_EQ(tildra_frame_compress(&p, original.data(), original.size(), out.data(), out.size(), &written),
              TILDRA_ERROR_OUTPUT_FULL);
    const FrameRestored r = restore_frames(frame, original.size() - 1);
    EXPECT_EQ(r.result, TILDRA_ERROR_OUTPUT_FULL);
    // The output is filled to its last byte: the part of the last block that fits is handed out,
    // not just the whole blocks before it.
    EXPECT_TRUE(r.bytes == slice(original, 0, original.size() - 1));
}

TEST(FrameFormat, IsKnownByItsMagicNameAndSuffixButIsNoCoding) {
    const Bytes frame = frame_of(Bytes(10, 'x'), frame_params(TILDRA_FORMAT_NONE, 0, 1));
    // Four bytes are enough to know a frame, and three are not.
    EXPECT_EQ(tildra_detect_format(frame.data(), 4), TILDRA_FORMAT_FRAME);
    EXPECT_EQ(tildra_detect_format(frame.data(), 3), TILDRA_FORMAT_NONE);
    EXPECT_STREQ(tildra_format_name(TILDRA_FORMAT_FRAME), "frame");
    EXPECT_STREQ(tildra_format_suffix(TILDRA_FORMAT_FRAME), ".tdr");
    // A program that offers the listed formats as codings must not come upon the frame among them.
    for (std::size_t i = 0; i < tildra_format_count(); ++i) {
        EXPECT_NE(tildra_format_at(i), TILDRA_FORMAT_FRAME);
    }
    // The classic calls refuse a frame.
    EXPECT_EQ(decompress(TILDRA_FORMAT_NONE, frame, 100).result, TILDRA_ERROR_FORMAT);
    EXPECT_EQ(tildra_encoder_create(TILDRA_FORMAT_FRAME, nullptr), nullptr);
    EXPECT_EQ(tildra_decoder_create(TILDRA_FORMAT_FRAME, nullptr), nullptr);
    // And the frame calls refuse a classic stream.
    const Bytes classic = compress(TILDRA_FORMAT_QOR_B, Bytes(10, 'x')).bytes;
    EXPECT_EQ(restore_frames(classic, 100).result, TILDRA_ERROR_FORMAT);
    std::uint64_t size = 0;
    EXPECT_EQ(tildra_frame_content_size(classic.data(), classic.size(), &size), TILDRA_ERROR_FORMAT);
}

}  // namespace
}  // namespace tildra::apitest
