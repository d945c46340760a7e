// The public calls of include/tildra/tildra.h, used as a program linking the
// library would use them: the corpus through the one-shot calls against the
// published digests, the size bound on data no model can shrink, streams cut
// into pieces of every size, resets, every invalid call, and allocation
// failures at each allocation in turn.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/library/api_c_calls.h"
#include "tests/library/api_support.hpp"
#include "tests/support/byte_checks.hpp"
#include "tests/support/sha256.hpp"
#include "tildra/tildra.h"

namespace tildra::apitest {
namespace {


// Counts the blocks a handle holds and refuses the `fail_at`-th request
// (counting from 1; 0 refuses none).
struct TestAllocator {
    // Compared with the running request number, so setting it to requests + 1 refuses just the
    // next request. After 7 requests, fail_at = 8 refuses the eighth and lets the ninth through,
    // which is how a test makes a failure followed by a successful retry on the same handle.
    std::size_t fail_at = 0;
    // Refused requests count too, and releases never lower the number. Two equal readings
    // therefore prove that nothing was asked for in between, even if blocks were given back.
    std::size_t requests = 0;
    std::size_t refused = 0;
    // Maps each block still held to the size asked for. The release callback is told only the
    // address, so this is where it finds how much to take off live_bytes.
    std::map<void*, std::size_t> live;
    std::size_t live_bytes = 0;
    std::size_t unknown_releases = 0;  // blocks given back that this allocator never handed out

    // The returned table carries a pointer to this object, so the object must stay where it is and
    // outlive every handle made with it. The tests declare it before the handles, which are then
    // destroyed first.
    tildra_allocator functions() { return {&allocate, &release, this}; }

    // Static because a C table of functions has no room for `this`; the object comes back through
    // `opaque`.
    static void* allocate(void* opaque, std::size_t size) {
        auto& self = *static_cast<TestAllocator*>(opaque);
        // Counting before comparing makes the first request number 1, so a fail_at of 0 matches no
        // request.
        if (++self.requests == self.fail_at) {
            ++self.refused;
            return nullptr;
        }
        // malloc(0) may return null, which the caller would take for a failure nobody asked for.
        // One byte is allocated instead, while the size recorded stays 0.
        void* block = std::malloc(size == 0 ? 1 : size);
        if (block != nullptr) {
            self.live[block] = size;
            self.live_bytes += size;
        }
        return block;
    }
    static void release(void* opaque, void* block) {
        auto& self = *static_cast<TestAllocator*>(opaque);
        const auto found = self.live.find(block);
        // A block that is not in the map is only counted and never passed to free, so a block
        // given back twice shows up as a failed expectation and not as a damaged heap. A null
        // block lands here as well, since null is never stored.
        if (found == self.live.end()) {
            ++self.unknown_releases;
            return;
        }
        // The size has to be read before the entry is erased, because erasing makes `found`
        // invalid.
        self.live_bytes -= found->second;
        self.live.erase(found);
        std::free(block);
    }
};

using test::same_bytes;

// The complete data comes first and the supposed prefix second. The size comparison must run
// first, as it keeps std::equal from reading past the end of `whole`. An empty `part` is a prefix
// of anything, so a run that failed before writing passes.
testing::AssertionResult starts_with(const Bytes& whole, const Bytes& part) {
    if (part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin())) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "the " << part.size() << " bytes are not a prefix of the "
                                       << whole.size() << " expected";
}

testing::AssertionResult same_counts(const tildra_counts& actual, const tildra_counts& expected) {
    if (actual.contexts == expected.contexts && actual.recycled == expected.recycled) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "counters " << actual.contexts << "/" << actual.recycled << ", expected "
                                       << expected.contexts << "/" << expected.recycled;
}

// Turns a file name into something googletest accepts in a test name: "alice29.txt" becomes
// "alice29_txt". Names that differ only in the replaced characters would collide, and googletest
// requires them to be unique.
std::string identifier(std::string text) {
    // The cast is needed because std::isalnum is undefined for negative values, which a plain char
    // can hold.
    std::replace_if(text.begin(), text.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return text;
}

// Gives the one-shot bytes that the streaming tests take as their reference. It returns a value
// and so cannot use the ASSERT macros; throwing makes googletest fail the calling test at that
// point, before it compares against useless bytes.
Bytes packed(tildra_format format, const Bytes& input) {
    const OneShot o = compress(format, input);
    if (o.result != TILDRA_OK) {
        throw std::runtime_error("one-shot compression failed: " + std::string(tildra_result_text(o.result)));
    }
    return o.bytes;
}

// ---------------------------------------------------------------------------
// Every corpus file through the one-shot calls.

class CorpusOneShot : public testing::TestWithParam<ExpectedRow> {};

TEST_P(CorpusOneShot, CompressesToThePublishedBytesAndRestoresThem) {
    const ExpectedRow& row = GetParam();
    const Bytes& original = corpus_file(row.file);
    const OneShot coded = compress(row.format, original);
    // An ASSERT, because every check below works on coded.bytes and would only add noise if
    // compression had failed.
    ASSERT_EQ(coded.result, TILDRA_OK);
    EXPECT_EQ(coded.bytes.size(), row.size);
    EXPECT_EQ(test::sha256_hex(coded.bytes), row.sha256);
    EXPECT_EQ(tildra_detect_format(coded.bytes.data(), coded.bytes.size()), row.format);

    // TILDRA_FORMAT_NONE leaves it to the library to recognise the format from the data; the other
    // pass names the format outright. Both get room for exactly the original size, so needing a
    // spare byte would fail here.
    for (const tildra_format asked : {TILDRA_FORMAT_NONE, row.format}) {
        SCOPED_TRACE("restored as " + name_of(asked));
        const OneShot restored = decompress(asked, coded.bytes, original.size());
        EXPECT_EQ(restored.result, TILDRA_OK);
        EXPECT_TRUE(same_bytes(restored.bytes, original));
        EXPECT_EQ(restored.consumed, coded.bytes.size());
    }
    // Naming the wrong format has to be refused from the signature alone: no output appears and no
    // input counts as consumed.
    for (const tildra_format other : FORMATS) {
        if (other == row.format) {
            continue;
        }
        SCOPED_TRACE("restored as " + name_of(other));
        const OneShot refused = decompress(other, coded.bytes, original.size());
        EXPECT_EQ(refused.result, TILDRA_ERROR_FORMAT);
        EXPECT_TRUE(refused.bytes.empty());
        EXPECT_EQ(refused.consumed, 0U);
    }
}

// The format is part of the name because a corpus file can have a row for several formats, and the
// dots in the file names have to go through identifier().
INSTANTIATE_TEST_SUITE_P(Expected, CorpusOneShot, testing::ValuesIn(expected_rows()), [](const auto& info) {
    return identifier(info.param.file + "_" + name_of(info.param.format));
});

// ---------------------------------------------------------------------------
// tildra_compress_bound on data no model can predict.

struct BoundCase {
    tildra_format format;
    std::size_t size;
};

std::vector<BoundCase> bound_cases() {
    std::vector<BoundCase> cases;
    for (const tildra_format format : FORMATS) {
        // Covers the empty input, sizes below and above the four signature bytes, and two large
        // ones: 65536 + 5 = 65541, just past a power of two, and 1 << 18 = 262144, exactly on one.
        for (const std::size_t size : {0, 1, 2, 3, 17, 1000, 65536 + 5, 1 << 18}) {
            cases.push_back({format, size});
        }
    }
    return cases;
}

class CompressBound : public testing::TestWithParam<BoundCase> {};

TEST_P(CompressBound, HoldsAndTheExactSizeIsTheOnlyOneThatFits) {
    const auto [format, size] = GetParam();
    // The seed depends on size and format, so cases differ from each other but repeat from run to
    // run. For size 17 it is 51 plus the value of the format.
    const Bytes input = random_bytes(size, static_cast<std::uint32_t>(size * 3 + format));
    const std::size_t bound = tildra_compress_bound(format, size);
    // Strictly greater, even for size 0: a stream of nothing still has a signature to store. Zero
    // would mean that there is no bound at all.
    ASSERT_GT(bound, size);

    // A buffer of exactly the bound is enough.
    Bytes room(bound);
    std::size_t written = 0;
    ASSERT_EQ(tildra_compress(format, input.data(), size, room.data(), room.size(), &written), TILDRA_OK);
    ASSERT_LE(written, bound);
    // Four bytes are the signature alone. The check also keeps `written - 1` further down from
    // wrapping around to a huge size.
    ASSERT_GE(written, 4U);
    // Only the first `written` bytes of `room` belong to the stream; the rest is unused room and
    // must not enter the comparisons.
    const Bytes coded(room.begin(), room.begin() + static_cast<std::ptrdiff_t>(written));

    // So is one of exactly the compressed size; one byte less is not, and
    // then no size is claimed.
    Bytes exact(written);
    std::size_t exact_written = 0;
    EXPECT_EQ(tildra_compress(format, input.data(), size, exact.data(), exact.size(), &exact_written), TILDRA_OK);
    EXPECT_EQ(exact_written, written);
    EXPECT_TRUE(same_bytes(exact, coded));
    Bytes short_room(written - 1);
    // Starts at a value other than zero so that the check for 0 below proves the call stored it
    // and did not merely leave the variable alone.
    std::size_t short_written = 12345;
    EXPECT_EQ(tildra_compress(format, input.data(), size, short_room.data(), short_room.size(), &short_written),
              TILDRA_ERROR_OUTPUT_FULL);
    EXPECT_EQ(short_written, 0U);

    // The same holds for restoring: exactly the original size fits, one
    // byte less does not.
    const OneShot restored = decompress(format, coded, size);
    EXPECT_EQ(restored.result, TILDRA_OK);
    EXPECT_TRUE(same_bytes(restored.bytes, input));
    // With size 0 there is no smaller buffer to try, and size - 1 would wrap around to SIZE_MAX.
    if (size > 0) {
        const OneShot cramped = decompress(format, coded, size - 1);
        EXPECT_EQ(cramped.result, TILDRA_ERROR_OUTPUT_FULL);
        EXPECT_EQ(cramped.consumed, 0U);
        // A restore that runs out of room may leave output behind. What it leaves must be the true
        // beginning of the data, even though the call reports no input as consumed.
        EXPECT_TRUE(starts_with(input, cramped.bytes));
    }

    // A stream writes the same bytes, so it keeps to the bound as well.
    Encoder encoder(tildra_encoder_create(format, nullptr));
    ASSERT_NE(encoder, nullptr);
    // Piece sizes for input and output come from different seeds, so the two sides do not run in
    // step and calls end now for want of input, now for want of room.
    const Streamed streamed = encode_stream(encoder.get(), input, Cuts::random(5000, 7), Cuts::random(3000, 8));
    EXPECT_EQ(streamed.problem, "");
    EXPECT_EQ(streamed.result, TILDRA_OK);
    EXPECT_TRUE(same_bytes(streamed.bytes, coded));
}

INSTANTIATE_TEST_SUITE_P(Random, CompressBound, testing::ValuesIn(bound_cases()), [](const auto& info) {
    return name_of(info.param.format) + "_" + std::to_string(info.param.size);
});

TEST(CompressBoundLimits, IsZeroForAnUnknownFormatOrASizeBeyondAnyBound) {
    EXPECT_EQ(tildra_compress_bound(TILDRA_FORMAT_NONE, 100), 0U);
    // The c_ calls take plain integers, so values that are no tildra_format can be handed to the
    // library without first being forced into the enum on the C++ side.
    EXPECT_EQ(c_compress_bound(4, 100), 0U);
    EXPECT_EQ(c_compress_bound(-1, 100), 0U);
    for (const tildra_format format : FORMATS) {
        SCOPED_TRACE(name_of(format));
        EXPECT_EQ(tildra_compress_bound(format, SIZE_MAX), 0U);
        // Half of SIZE_MAX is refused too, so the limit sits well below the sizes at which adding
        // a little overhead would overflow.
        EXPECT_EQ(tildra_compress_bound(format, SIZE_MAX / 2), 0U);
        // One more byte of input must raise the bound. A formula that rounded 10 and 11 to the
        // same value would fail here.
        EXPECT_LT(tildra_compress_bound(format, 10), tildra_compress_bound(format, 11));
    }
}

// ---------------------------------------------------------------------------
// Streams cut up in every way give the one-shot bytes.

struct CutCase {
    // Becomes the end of the test name, so it may hold only letters, digits and underscores and
    // must be unique within the table.
    const char* name;
    std::string file;  // empty: no input at all
    // Sizes of the pieces in which the input is handed over, one per call. The member after it
    // does the same for the output room.
    Cuts in;
    Cuts out;
};

// Sets extremes against each other: single bytes on one side with ample room on the other, single
// bytes on both, and pieces larger than the file, where one call may do everything. A new row is
// run for every format by stream_cases().
std::vector<CutCase> cut_table() {
    return {
        {"one_byte_in_and_out", "grammar.lsp", Cuts::every(1), Cuts::every(1)},
        {"one_byte_in", "xargs.1", Cuts::every(1), Cuts::every(1 << 16)},
        {"one_byte_out", "progc", Cuts::every(1 << 20), Cuts::every(1)},
        {"random_small_pieces", "geo", Cuts::random(97, 1), Cuts::random(113, 2)},
        {"random_large_pieces", "alice29.txt", Cuts::random(200000, 3), Cuts::random(150000, 4)},
        {"random_tiny_rooms", "cp.html", Cuts::random(5000, 5), Cuts::random(3, 6)},
        {"whole_at_once", "fields.c", Cuts::every(1 << 20), Cuts::every(1 << 20)},
        {"nothing", "", Cuts::random(10, 9), Cuts::every(1)},
    };
}

struct StreamCase {
    tildra_format format;
    CutCase cut;
};

std::vector<StreamCase> stream_cases() {
    std::vector<StreamCase> cases;
    // Every cut is paired with every format, so the number of tests is the product of the two
    // lists.
    for (const tildra_format format : FORMATS) {
        for (const CutCase& cut : cut_table()) {
            cases.push_back({format, cut});
        }
    }
    return cases;
}

class StreamCuts : public testing::TestWithParam<StreamCase> {
protected:
    const Bytes& input() const {
        // Static because the function returns a reference; a local object would be gone by the
        // time the caller used it.
        static const Bytes nothing;
        return GetParam().cut.file.empty() ? nothing : corpus_file(GetParam().cut.file);
    }
    // The counters the programs print for this file, when it is a corpus file.
    std::optional<tildra_counts> published_counts() const {
        // The case without a file has no row of expected values to look up. Returning nothing lets
        // the tests leave out the counter check and still run the rest.
        if (GetParam().cut.file.empty()) {
            return std::nullopt;
        }
        return expected_row(GetParam().cut.file, GetParam().format).counts;
    }
};

TEST_P(StreamCuts, EncoderWritesTheOneShotBytes) {
    const auto& [format, cut] = GetParam();
    // For the decoder tests these bytes are the input; here they are what every way of cutting has
    // to reproduce exactly, so the encoder's output may not depend on where a call ended.
    const Bytes expected = packed(format, input());
    Encoder encoder(tildra_encoder_create(format, nullptr));
    ASSERT_NE(encoder, nullptr);
    const Streamed s = encode_stream(encoder.get(), input(), cut.in, cut.out);
    EXPECT_EQ(s.problem, "");
    EXPECT_EQ(s.result, TILDRA_OK);
    EXPECT_TRUE(same_bytes(s.bytes, expected));
    if (const auto counts = published_counts()) {
        // The counters must match as well as the bytes, so being interrupted may not make the
        // model start a context twice or recycle one more often.
        EXPECT_TRUE(same_counts(s.counts, *counts));
    }
}

TEST_P(StreamCuts, DecoderRestoresTheInputAndSaysWhereTheStreamEnded) {
    const auto& [format, cut] = GetParam();
    const Bytes coded = packed(format, input());
    for (const tildra_format asked : {TILDRA_FORMAT_NONE, format}) {
        SCOPED_TRACE("decoder for " + name_of(asked));
        Decoder decoder(tildra_decoder_create(asked, nullptr));
        ASSERT_NE(decoder, nullptr);
        const Streamed s = decode_stream(decoder.get(), coded, cut.in, cut.out);
        EXPECT_EQ(s.problem, "");
        EXPECT_EQ(s.result, TILDRA_OK);
        EXPECT_TRUE(same_bytes(s.bytes, input()));
        // Nothing follows the stream in this test, so its own size and the amount of input taken
        // have to agree. The next test separates the two.
        EXPECT_EQ(s.stream_size, coded.size());
        EXPECT_EQ(s.input_used, coded.size());
        // Holds for the decoder made with TILDRA_FORMAT_NONE as well: once it has read the
        // signature it reports the format found.
        EXPECT_EQ(tildra_decoder_format(decoder.get()), format);
        if (const auto counts = published_counts()) {
            EXPECT_TRUE(same_counts(s.counts, *counts));
        }
    }
}

TEST_P(StreamCuts, DecoderLeavesTheBytesAfterTheStreamToTheCaller) {
    const auto& [format, cut] = GetParam();
    const Bytes coded = packed(format, input());
    // What follows looks like the start of another stream.
    Bytes followed = coded;
    // Made in the same format, so the bytes that follow begin with a valid signature. A decoder
    // that simply carried on would find more to decode and append 200 letters to the output.
    const Bytes after = packed(format, Bytes(200, 'x'));
    followed.insert(followed.end(), after.begin(), after.end());

    Decoder decoder(tildra_decoder_create(TILDRA_FORMAT_NONE, nullptr));
    ASSERT_NE(decoder, nullptr);
    const Streamed s = decode_stream(decoder.get(), followed, cut.in, cut.out);
    EXPECT_EQ(s.problem, "");
    EXPECT_EQ(s.result, TILDRA_OK);
    EXPECT_TRUE(same_bytes(s.bytes, input()));
    // This stays exact however the input was cut, which is why a caller should go by the stream
    // size and not by the input position to find the next stream.
    EXPECT_EQ(s.stream_size, coded.size());
    // Take a stream of 1000 bytes in pieces of 300. The fourth piece covers bytes 900 to 1199; if
    // the output room is small, that call may take all of it, and a later call without input
    // finishes the stream. The input used is then 1200 while the stream size is 1000. Only when
    // the finishing call took input itself is the position exact.
    if (s.last_call_took_input) {
        // The position is left just after the stream.
        EXPECT_EQ(s.input_used, coded.size());
    } else {
        // The stream ended within the bytes of an earlier call.
        EXPECT_GE(s.input_used, coded.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Cuts, StreamCuts, testing::ValuesIn(stream_cases()), [](const auto& info) {
    return name_of(info.param.format) + "_" + info.param.cut.name;
});

// The fixture holds nothing; the parameter is the format, and each test builds its own handles so
// that no state passes between tests.
class PerFormat : public testing::TestWithParam<tildra_format> {};

std::string format_test_name(const testing::TestParamInfo<tildra_format>& info) { return name_of(info.param); }

TEST_P(PerFormat, OneCallLeavesTheInputPositionJustAfterTheStream) {
    const tildra_format format = GetParam();
    const Bytes& original = corpus_file("grammar.lsp");
    const Bytes coded = packed(format, original);
    Bytes followed = coded;
    // The 100 bytes of filler are no valid stream, so reading into them would show as a wrong
    // position or an error.
    followed.resize(coded.size() + 100, 0xA5);
    // The stream marks its own end, so the answer must be the same whether or not the caller says
    // that more input may come.
    for (const tildra_input input : {TILDRA_INPUT_ENDS, TILDRA_INPUT_CONTINUES}) {
        SCOPED_TRACE(input == TILDRA_INPUT_ENDS ? "input ends" : "input continues");
        Decoder decoder(tildra_decoder_create(format, nullptr));
        // Ten bytes more than needed, so that output stopping at original.size() shows the decoder
        // knew the end and did not just run out of room.
        Bytes room(original.size() + 10);
        tildra_in_buffer in{followed.data(), followed.size(), 0};
        tildra_out_buffer out{room.data(), room.size(), 0};
        EXPECT_EQ(tildra_decode(decoder.get(), &in, &out, input), TILDRA_OK);
        EXPECT_EQ(in.pos, coded.size());
        EXPECT_EQ(out.pos, original.size());
        EXPECT_EQ(tildra_decoder_stream_size(decoder.get()), coded.size());
        room.resize(out.pos);
        EXPECT_TRUE(same_bytes(room, original));
    }
    const OneShot restored = decompress(TILDRA_FORMAT_NONE, followed, original.size());
    EXPECT_EQ(restored.result, TILDRA_OK);
    EXPECT_EQ(restored.consumed, coded.size());
    EXPECT_TRUE(same_bytes(restored.bytes, original));
}

// Lengths of cut-off copies of an `n`-byte stream: all of the first and last
// few, and a spread between.
std::vector<std::size_t> cut_lengths(std::size_t n) {
    // The set drops lengths found twice and puts them in order. For n = 30 the first loop adds 0
    // to 23 from the front and 29 down to 6 from the back, which together are 0 to 29. The full
    // length n never gets in, so each copy really is cut off, and n = 0 gives an empty list.
    std::set<std::size_t> lengths;
    for (std::size_t length = 0; length < n && length < 24; ++length) {
        lengths.insert(length);
        lengths.insert(n - 1 - length);
    }
    // Adds 0, 37, 74 and so on, so the middle of a long stream is sampled without trying each
    // length.
    for (std::size_t length = 0; length < n; length += 37) {
        lengths.insert(length);
    }
    return {lengths.begin(), lengths.end()};
}

TEST_P(PerFormat, CutOffStreamsAreDamagedNeverComplete) {
    const tildra_format format = GetParam();
    const Bytes& original = corpus_file("grammar.lsp");
    const Bytes coded = packed(format, original);
    Decoder decoder(tildra_decoder_create(TILDRA_FORMAT_NONE, nullptr));
    ASSERT_NE(decoder, nullptr);
    std::uint32_t seed = 0;
    for (const std::size_t length : cut_lengths(coded.size())) {
        SCOPED_TRACE("first " + std::to_string(length) + " of " + std::to_string(coded.size()) + " bytes");
        const Bytes cut(coded.begin(), coded.begin() + static_cast<std::ptrdiff_t>(length));
        // Fewer than four bytes cannot hold a signature, so the data is of no known format. From
        // four bytes on the format is known and the stream is merely incomplete, right up to the
        // copy that lacks only its last byte.
        const tildra_result expected = length < 4 ? TILDRA_ERROR_FORMAT : TILDRA_ERROR_DAMAGED;

        const OneShot one_shot = decompress(TILDRA_FORMAT_NONE, cut, original.size());
        EXPECT_EQ(one_shot.result, expected);
        EXPECT_TRUE(starts_with(original, one_shot.bytes));
        EXPECT_EQ(one_shot.consumed, 0U);

        for (const bool pieces : {false, true}) {
            // One decoder serves all lengths. The reset is required because a failed decoder goes
            // on reporting its failure, and each round here ends in one.
            tildra_decoder_reset(decoder.get());
            // Two seeds are used per run in pieces, so stepping by two keeps them from being
            // shared. The step is also taken for the uncut run: the first length uses 4 and 5, the
            // second 8 and 9.
            seed += 2;
            const Streamed s = pieces ? decode_stream(decoder.get(), cut, Cuts::random(9, seed), Cuts::random(9, seed + 1))
                                      : decode_stream(decoder.get(), cut, Cuts::every(1 << 20), Cuts::every(1 << 20));
            EXPECT_EQ(s.problem, "");
            EXPECT_EQ(s.result, expected);
            EXPECT_TRUE(starts_with(original, s.bytes));
            // The stream size is set only once a stream has ended properly; for a cut stream it
            // must stay 0 and not report how far decoding came.
            EXPECT_EQ(tildra_decoder_stream_size(decoder.get()), 0U);
        }
    }
}

// ---------------------------------------------------------------------------
// A reset handle codes its next stream as a new one would, in the blocks it
// already has.

TEST_P(PerFormat, ResetEncoderCodesLikeANewOneWithoutAllocating) {
    const tildra_format format = GetParam();
    TestAllocator allocator;
    const tildra_allocator functions = allocator.functions();
    Encoder encoder(tildra_encoder_create(format, &functions));
    ASSERT_NE(encoder, nullptr);
    // Warms the handle up. Whatever this stream makes the handle allocate is kept across resets,
    // and the later streams must manage with it, so a file put in the list below must not need
    // more than this one.
    const Streamed first = encode_stream(encoder.get(), corpus_file("alice29.txt"), Cuts::every(4096), Cuts::every(4096));
    ASSERT_EQ(first.result, TILDRA_OK);
    // Taken after the first stream, so allocations made on creation and during growth are not held
    // against the resets.
    const std::size_t requests = allocator.requests;

    struct Next {
        const char* file;
        std::size_t cut_off_first;  // bytes of an unfinished stream coded before the reset; 0: none
    };
    for (const Next next : {Next{"progc", 0}, Next{"geo", 30000}, Next{"progc", 1}, Next{"geo", 0}}) {
        SCOPED_TRACE(std::string(next.file) + " after " + std::to_string(next.cut_off_first) + " unfinished bytes");
        tildra_encoder_reset(encoder.get());
        // Leaves the encoder in the middle of a stream, with input already in its model and
        // perhaps output still waiting, to check that the reset below throws all of that away.
        if (next.cut_off_first != 0) {
            const Bytes& some = corpus_file("book1");
            Bytes room(100);
            // The size field is the cut itself: the encoder sees only the first cut_off_first
            // bytes of the file.
            tildra_in_buffer in{some.data(), next.cut_off_first, 0};
            tildra_out_buffer out{room.data(), room.size(), 0};
            const tildra_result r = tildra_encode(encoder.get(), &in, &out, TILDRA_INPUT_CONTINUES);
            // Either answer is right, depending on whether the 100 bytes of room fill up before
            // the input is used up. With a single byte of input they hardly can, with 30000 they
            // may.
            EXPECT_TRUE(r == TILDRA_NEEDS_INPUT || r == TILDRA_HAS_OUTPUT) << tildra_result_text(r);
        }
        tildra_encoder_reset(encoder.get());
        EXPECT_TRUE(same_counts(tildra_encoder_counts(encoder.get()), {0, 0}));
        const Streamed again =
            encode_stream(encoder.get(), corpus_file(next.file), Cuts::random(3000, 11), Cuts::random(3000, 12));
        EXPECT_EQ(again.result, TILDRA_OK);
        EXPECT_TRUE(same_bytes(again.bytes, packed(format, corpus_file(next.file))));
        EXPECT_TRUE(same_counts(again.counts, expected_row(next.file, format).counts));
    }
    // Checked after all the streams, so a single allocation in any of them is enough to fail.
    EXPECT_EQ(allocator.requests, requests) << "a reset handle allocated again";
    // This is the smart pointer giving up the handle, not tildra_encoder_reset. It has to happen
    // before the next line, since a living handle still holds its blocks.
    encoder.reset();
    EXPECT_TRUE(allocator.live.empty());
    EXPECT_EQ(allocator.unknown_releases, 0U);
}

TEST_P(PerFormat, ResetDecoderRestoresLikeANewOneWithoutAllocating) {
    const tildra_format format = GetParam();
    TestAllocator allocator;
    const tildra_allocator functions = allocator.functions();
    Decoder decoder(tildra_decoder_create(format, &functions));
    ASSERT_NE(decoder, nullptr);
    const Streamed first = decode_stream(decoder.get(), packed(format, corpus_file("alice29.txt")), Cuts::every(4096),
                                         Cuts::every(4096));
    ASSERT_EQ(first.result, TILDRA_OK);
    const std::size_t requests = allocator.requests;

    const Bytes progc = packed(format, corpus_file("progc"));
    const Bytes geo = packed(format, corpus_file("geo"));
    // The first half of a valid stream: the signature is right and the contents decode for a
    // while, then the data ends.
    const Bytes damaged(geo.begin(), geo.begin() + static_cast<std::ptrdiff_t>(geo.size() / 2));
    struct Next {
        const char* file;
        const Bytes* coded;
        const Bytes* before;  // what the decoder was given before the reset, or null
        std::size_t before_size;
    };
    // A short stream of a format other than the decoder's own, whichever that is, so that the
    // reset is also tried after a failure at the signature.
    const Bytes wrong = packed(format == TILDRA_FORMAT_ZARN ? TILDRA_FORMAT_QOR_A : TILDRA_FORMAT_ZARN, Bytes(10, 'a'));
    // The decoder is reset from four states: after a completed stream, a third of a stream, a half
    // of another one, and a stream of the wrong format. The next stream always has to come out as
    // from a new decoder.
    for (const Next next : {Next{"progc", &progc, nullptr, 0}, Next{"geo", &geo, &progc, progc.size() / 3},
                            Next{"progc", &progc, &damaged, damaged.size()}, Next{"geo", &geo, &wrong, wrong.size()}}) {
        SCOPED_TRACE(std::string(next.file) + (next.before != nullptr ? " after an unfinished stream" : ""));
        tildra_decoder_reset(decoder.get());
        if (next.before != nullptr) {
            Bytes room(100);
            tildra_in_buffer in{next.before->data(), next.before_size, 0};
            tildra_out_buffer out{room.data(), room.size(), 0};
            // Whatever it says, the stream is left unfinished.
            EXPECT_NE(tildra_decode(decoder.get(), &in, &out, TILDRA_INPUT_ENDS), TILDRA_OK);
        }
        tildra_decoder_reset(decoder.get());
        EXPECT_TRUE(same_counts(tildra_decoder_counts(decoder.get()), {0, 0}));
        // The size of the stream decoded before must be gone as well, or a caller could take it
        // for the size of the new one.
        EXPECT_EQ(tildra_decoder_stream_size(decoder.get()), 0U);
        const Streamed again = decode_stream(decoder.get(), *next.coded, Cuts::random(3000, 13), Cuts::random(3000, 14));
        EXPECT_EQ(again.result, TILDRA_OK);
        EXPECT_TRUE(same_bytes(again.bytes, corpus_file(next.file)));
        EXPECT_EQ(again.stream_size, next.coded->size());
        EXPECT_TRUE(same_counts(again.counts, expected_row(next.file, format).counts));
    }
    EXPECT_EQ(allocator.requests, requests) << "a reset handle allocated again";
    decoder.reset();
    EXPECT_TRUE(allocator.live.empty());
    EXPECT_EQ(allocator.unknown_releases, 0U);
}

// A PPM handle takes the records of its contexts and the blocks for their
// counts as its streams need them: a short stream leaves most of what a
// whole store takes (some 70 MB) unasked for, a stream that needs more grows
// it, and a growth refused fails that stream alone.
TEST_P(PerFormat, HandleTakesTheCountBlocksItsStreamsNeed) {
    const tildra_format format = GetParam();
    TestAllocator allocator;
    const tildra_allocator functions = allocator.functions();
    Encoder encoder(tildra_encoder_create(format, &functions));
    ASSERT_NE(encoder, nullptr);
    // Codes a whole input with the one handle. tildra_compress_with begins a new stream by itself,
    // so the lambda never resets the handle, not even after a refused allocation.
    auto code = [&](const Bytes& input) {
        Bytes room(tildra_compress_bound(format, input.size()));
        std::size_t written = 0;
        const tildra_result r =
            tildra_compress_with(encoder.get(), input.data(), input.size(), room.data(), room.size(), &written);
        // After a failure the returned bytes are emptied, so no comparison can succeed on
        // leftovers in the buffer.
        room.resize(r == TILDRA_OK ? written : 0);
        return std::make_pair(r, room);
    };
    const Bytes& alice = corpus_file("alice29.txt");
    const Bytes short_text(alice.begin(), alice.begin() + 1000);
    const auto [short_result, short_coded] = code(short_text);
    EXPECT_EQ(short_result, TILDRA_OK);
    EXPECT_TRUE(same_bytes(short_coded, packed(format, short_text)));
    // the index of 2 MB on a 2 MB boundary, and little more
    EXPECT_LT(allocator.live_bytes, std::size_t{6} << 20);
    if (format == TILDRA_FORMAT_ZARN) {
        return;
    }
    // book1 has more contexts with a block of counts than the region starts with.
    const Bytes& book = corpus_file("book1");
    // Refuses the first request that coding the book makes. The short text is already coded, so
    // that request must come from growth.
    allocator.fail_at = allocator.requests + 1;
    EXPECT_EQ(code(book).first, TILDRA_ERROR_MEMORY);
    EXPECT_EQ(allocator.refused, 1U);
    // Read after the refusal, so the refused request is not mistaken below for growth in the
    // retry.
    const std::size_t requests = allocator.requests;
    // Same handle, same input, no reset in between. fail_at now names a request that has passed,
    // so the retry gets its memory.
    const auto [long_result, long_coded] = code(book);
    EXPECT_EQ(long_result, TILDRA_OK);
    EXPECT_TRUE(same_bytes(long_coded, packed(format, book)));
    EXPECT_GT(allocator.requests, requests) << "the region grew";
    encoder.reset();
    EXPECT_TRUE(allocator.live.empty());
}

// A PPM handle starts with records for some 16,000 contexts and takes the
// whole pool once a stream may need more. 20,000 bytes of eight letters in
// no order need more (nearly all their contexts of three to five letters
// are new) and no block of counts (no context sees more than eight byte
// values): the stream asks for the pool alone, and that request refused
// fails the stream as out of memory, on either side, while the handle codes
// it after a reset.
TEST_P(PerFormat, RefusedPoolFailsTheStreamAsOutOfMemory) {
    const tildra_format format = GetParam();
    if (format == TILDRA_FORMAT_ZARN) {
        GTEST_SKIP() << "zarn has no pool of contexts";
    }
    Bytes letters(20000);
    std::uint32_t seed = 5;
    for (std::uint8_t& byte : letters) {
        // The arithmetic is unsigned and wraps modulo 2^32, so the letters are the same on every
        // platform, unlike those from std::rand. Starting at 5, the first seed becomes 1222621274.
        seed = seed * 1103515245u + 12345u;
        // Takes bits from the upper half because the low bits of such a generator repeat after a
        // few steps. 1222621274 >> 16 is 18655, which leaves 7 when divided by 8, so the first
        // letter is 'h'; the range is 'a' to 'h'.
        byte = static_cast<std::uint8_t>('a' + (seed >> 16) % 8);
    }
    const Bytes coded = packed(format, letters);
    const Bytes first{'a', 'b', 'c'};  // makes the handle's model
    TestAllocator allocator;
    const tildra_allocator functions = allocator.functions();
    Encoder encoder(tildra_encoder_create(format, &functions));
    Decoder decoder(tildra_decoder_create(format, &functions));
    ASSERT_NE(encoder, nullptr);
    ASSERT_NE(decoder, nullptr);
    Bytes room(tildra_compress_bound(format, letters.size()));
    Bytes restored(letters.size());
    std::size_t written = 0;
    std::size_t consumed = 0;
    auto code = [&](const Bytes& input) {
        const tildra_result r =
            tildra_compress_with(encoder.get(), input.data(), input.size(), room.data(), room.size(), &written);
        // The copy is made even when the call failed, so `written` must be within the buffer after
        // a refused run too.
        return std::make_pair(r, Bytes(room.begin(), room.begin() + static_cast<std::ptrdiff_t>(written)));
    };
    // A decoder makes room for as many symbols as its output can take.
    auto restore = [&](const Bytes& input, std::size_t capacity) {
        const tildra_result r = tildra_decompress_with(decoder.get(), input.data(), input.size(), restored.data(),
                                                       capacity, &written, &consumed);
        return std::make_pair(r, Bytes(restored.begin(), restored.begin() + static_cast<std::ptrdiff_t>(written)));
    };
    ASSERT_EQ(code(first).first, TILDRA_OK);
    // The capacity is only the three bytes needed. With the full room of 20000 the decoder would
    // prepare for that many symbols, ask for the pool already here, and leave nothing to refuse
    // below.
    ASSERT_EQ(restore(packed(format, first), first.size()).first, TILDRA_OK);

    // Encoder and decoder share one allocator, so its counters run on from one round to the next
    // and every check has to allow for the first round.
    for (const bool encoding : {true, false}) {
        SCOPED_TRACE(encoding ? "encoder" : "decoder");
        const Bytes& input = encoding ? letters : coded;
        const Bytes& output = encoding ? coded : letters;
        allocator.fail_at = allocator.requests + 1;
        EXPECT_EQ((encoding ? code(input) : restore(input, restored.size())).first, TILDRA_ERROR_MEMORY);
        // The total since the start: one refusal in the encoder's round and a second in the
        // decoder's.
        EXPECT_EQ(allocator.refused, encoding ? 1U : 2U);
        const std::size_t requests = allocator.requests;
        const auto [result, bytes] = encoding ? code(input) : restore(input, restored.size());
        EXPECT_EQ(result, TILDRA_OK);
        EXPECT_TRUE(same_bytes(bytes, output));
        // The retry makes exactly one request, the one refused before. This pins down that the
        // failure came from the pool and not from a block of counts.
        EXPECT_EQ(allocator.requests, requests + 1) << "the pool, and nothing else";
    }
    encoder.reset();
    decoder.reset();
    EXPECT_TRUE(allocator.live.empty());
}

// ---------------------------------------------------------------------------
// Invalid arguments and calls out of turn.

struct CallArguments {
    bool null_handle = false;
    tildra_in_buffer in{};
    tildra_out_buffer out{};
    // Makes the pointer to the buffer structure itself null. That is a different mistake from a
    // valid structure whose byte pointer is null, which the table spoils through `in` and `out`.
    bool null_in = false;
    bool null_out = false;
    int input = TILDRA_INPUT_CONTINUES;  // an int, to hold values outside the enum
};

struct InvalidCall {
    const char* name;
    // A plain function pointer, which only a lambda without captures converts to; whatever it
    // changes must be reachable through the arguments.
    void (*spoil)(CallArguments&);
};

const std::vector<InvalidCall>& invalid_calls() {
    // Each entry spoils one thing in an otherwise valid call, so the refusal can only come from
    // that. The null byte pointers are wrong because the size stays above zero; with a size of 0 a
    // null pointer is allowed.
    static const std::vector<InvalidCall> table = {
        {"null_handle", [](CallArguments& a) { a.null_handle = true; }},
        {"null_input_buffer", [](CallArguments& a) { a.null_in = true; }},
        {"null_output_buffer", [](CallArguments& a) { a.null_out = true; }},
        {"input_position_past_size", [](CallArguments& a) { a.in.pos = a.in.size + 1; }},
        {"output_position_past_size", [](CallArguments& a) { a.out.pos = a.out.size + 1; }},
        {"null_input_bytes", [](CallArguments& a) { a.in.src = nullptr; }},
        {"null_output_room", [](CallArguments& a) { a.out.dst = nullptr; }},
        {"input_flag_2", [](CallArguments& a) { a.input = 2; }},
        {"input_flag_minus_1", [](CallArguments& a) { a.input = -1; }},
    };
    return table;
}

TEST_P(PerFormat, InvalidStreamingCallsChangeNothing) {
    const tildra_format format = GetParam();
    const Bytes& original = corpus_file("xargs.1");
    const Bytes coded = packed(format, original);
    Encoder encoder(tildra_encoder_create(format, nullptr));
    Decoder decoder(tildra_decoder_create(format, nullptr));
    ASSERT_NE(encoder, nullptr);
    ASSERT_NE(decoder, nullptr);
    // Filled with a known pattern, so a byte written by a refused call can be seen at the end,
    // after all calls have had their chance.
    Bytes room(64, 0x5A);
    for (const InvalidCall& call : invalid_calls()) {
        SCOPED_TRACE(call.name);
        for (const bool encoding : {true, false}) {
            CallArguments a;
            a.in = encoding ? tildra_in_buffer{original.data(), original.size(), 0}
                            : tildra_in_buffer{coded.data(), coded.size(), 0};
            a.out = {room.data(), room.size(), 0};
            call.spoil(a);
            // Copied after spoiling, so the comparison is with the values the library was given,
            // including positions deliberately set past the size.
            const tildra_in_buffer in_before = a.in;
            const tildra_out_buffer out_before = a.out;
            tildra_in_buffer* in = a.null_in ? nullptr : &a.in;
            tildra_out_buffer* out = a.null_out ? nullptr : &a.out;
            const tildra_result r = encoding ? c_encode(a.null_handle ? nullptr : encoder.get(), in, out, a.input)
                                             : c_decode(a.null_handle ? nullptr : decoder.get(), in, out, a.input);
            EXPECT_EQ(r, TILDRA_ERROR_ARGUMENT) << (encoding ? "encoding" : "decoding");
            EXPECT_EQ(a.in.pos, in_before.pos);
            EXPECT_EQ(a.out.pos, out_before.pos);
        }
    }
    EXPECT_EQ(room, Bytes(64, 0x5A)) << "an invalid call wrote output";
    // The handles go on as if nothing had happened.
    const Streamed e = encode_stream(encoder.get(), original, Cuts::random(100, 1), Cuts::random(100, 2));
    EXPECT_EQ(e.result, TILDRA_OK);
    EXPECT_TRUE(same_bytes(e.bytes, coded));
    const Streamed d = decode_stream(decoder.get(), coded, Cuts::random(100, 3), Cuts::random(100, 4));
    EXPECT_EQ(d.result, TILDRA_OK);
    EXPECT_TRUE(same_bytes(d.bytes, original));
}

TEST(InvalidHandles, CreatingForAnUnknownFormatGivesNoHandle) {
    for (const int format : {0, 4, 5, -1, 1000}) {
        SCOPED_TRACE(format);
        EXPECT_EQ(c_encoder_create(format, nullptr), nullptr);
        // A decoder may be made without a format, as it can learn it from the data. An encoder has
        // nothing to learn it from, so for it the same value is refused.
        if (format != TILDRA_FORMAT_NONE) {
            EXPECT_EQ(c_decoder_create(format, nullptr), nullptr);
        }
    }
    Decoder any(tildra_decoder_create(TILDRA_FORMAT_NONE, nullptr));
    EXPECT_NE(any, nullptr);
    // Before it has seen any data, such a decoder has no format to report.
    EXPECT_EQ(tildra_decoder_format(any.get()), TILDRA_FORMAT_NONE);
}

TEST(InvalidHandles, NullHandlesAreRefusedQuietly) {
    // The calls without a result have nothing to compare; they pass by returning without a crash.
    tildra_encoder_reset(nullptr);
    tildra_encoder_free(nullptr);
    tildra_decoder_reset(nullptr);
    tildra_decoder_free(nullptr);
    EXPECT_TRUE(same_counts(tildra_encoder_counts(nullptr), {0, 0}));
    EXPECT_TRUE(same_counts(tildra_decoder_counts(nullptr), {0, 0}));
    EXPECT_EQ(tildra_decoder_stream_size(nullptr), 0U);
    EXPECT_EQ(tildra_decoder_format(nullptr), TILDRA_FORMAT_NONE);
}

TEST_P(PerFormat, DecoderMadeForAFormatSaysSoBeforeItsFirstByte) {
    const tildra_format format = GetParam();
    Decoder decoder(tildra_decoder_create(format, nullptr));
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(tildra_decoder_format(decoder.get()), format);
    // A reset forgets the stream but not the format the decoder was made for.
    tildra_decoder_reset(decoder.get());
    EXPECT_EQ(tildra_decoder_format(decoder.get()), format);
}

// One-shot calls with one argument spoiled at a time.
struct OneShotArguments {
    // An int and not the enum, so that 4 and -1 can be passed on to the c_ calls as they are.
    int format;
    const void* src;
    std::size_t src_size;
    void* dst;
    std::size_t dst_capacity;
    bool null_written = false;
};

struct InvalidOneShot {
    const char* name;
    void (*spoil)(OneShotArguments&);
    // False where the spoiled value is a valid one for restoring: without a format
    // tildra_decompress detects it, while tildra_compress has no format to write.
    bool for_decompress = true;
};

TEST_P(PerFormat, InvalidOneShotCallsAreRefusedAndWriteNothing) {
    const tildra_format format = GetParam();
    const Bytes& original = corpus_file("xargs.1");
    const Bytes coded = packed(format, original);
    const std::vector<InvalidOneShot> table = {
        {"null_written", [](OneShotArguments& a) { a.null_written = true; }},
        {"null_source", [](OneShotArguments& a) { a.src = nullptr; }},
        {"null_destination", [](OneShotArguments& a) { a.dst = nullptr; }},
        {"format_4", [](OneShotArguments& a) { a.format = 4; }},
        {"format_minus_1", [](OneShotArguments& a) { a.format = -1; }},
        {"format_none", [](OneShotArguments& a) { a.format = TILDRA_FORMAT_NONE; }, false},
    };
    for (const InvalidOneShot& call : table) {
        SCOPED_TRACE(call.name);
        for (const bool compressing : {true, false}) {
            if (!compressing && !call.for_decompress) {
                continue;
            }
            // Large enough for either direction, so a call that wrongly went ahead would have room
            // to write and be caught by the pattern.
            Bytes room(original.size() + 100, 0x5A);
            OneShotArguments a{format, compressing ? original.data() : coded.data(),
                               compressing ? original.size() : coded.size(), room.data(), room.size()};
            call.spoil(a);
            // A marker that no valid result here would be expected to give. A refused call may
            // leave it or store 0, and both are accepted below.
            std::size_t written = 777;
            std::size_t consumed = 777;
            std::size_t* written_at = a.null_written ? nullptr : &written;
            const tildra_result r =
                compressing ? c_compress(a.format, a.src, a.src_size, a.dst, a.dst_capacity, written_at)
                            : c_decompress(a.format, a.src, a.src_size, a.dst, a.dst_capacity, written_at, &consumed);
            EXPECT_EQ(r, TILDRA_ERROR_ARGUMENT) << (compressing ? "compressing" : "restoring");
            EXPECT_TRUE(written == 0 || written == 777) << "claims " << written << " bytes";
            EXPECT_EQ(room, Bytes(original.size() + 100, 0x5A)) << "an invalid call wrote output";
        }
    }
}

TEST(OneShotEdges, EmptyInputsWithoutBuffersAreValid) {
    for (const tildra_format format : FORMATS) {
        SCOPED_TRACE(name_of(format));
        std::size_t written = 0;
        // Null pointers with size 0 are valid arguments, so the call gets as far as writing. Even
        // an empty input produces a signature, for which there is no room, and the answer is a
        // full output and not an invalid argument.
        EXPECT_EQ(tildra_compress(format, nullptr, 0, nullptr, 0, &written), TILDRA_ERROR_OUTPUT_FULL);
        const Bytes coded = packed(format, {});
        std::size_t consumed = 0;
        EXPECT_EQ(tildra_decompress(format, coded.data(), coded.size(), nullptr, 0, &written, &consumed), TILDRA_OK);
        EXPECT_EQ(written, 0U);
        EXPECT_EQ(consumed, coded.size());
        // The last argument may be null when the caller does not care how much input was used.
        EXPECT_EQ(tildra_decompress(format, coded.data(), coded.size(), nullptr, 0, &written, nullptr), TILDRA_OK);
        // No bytes at all are not a stream of any format.
        EXPECT_EQ(tildra_decompress(format, nullptr, 0, nullptr, 0, &written, &consumed), TILDRA_ERROR_FORMAT);
    }
    std::size_t written = 0;
    // Three of the four signature bytes do not count as the format, nor as a damaged stream of it.
    EXPECT_EQ(tildra_decompress(TILDRA_FORMAT_NONE, "ZAR", 3, nullptr, 0, &written, nullptr), TILDRA_ERROR_FORMAT);
    // These are the first bytes of a zip archive: long enough to be judged, but the signature of
    // none of the formats here.
    EXPECT_EQ(tildra_decompress(TILDRA_FORMAT_NONE, "PK\3\4....", 8, nullptr, 0, &written, nullptr),
              TILDRA_ERROR_FORMAT);
}

// Handing a stream on after it ended, or after ending its input.
TEST_P(PerFormat, CallsAfterTheEndAreOutOfTurn) {
    const tildra_format format = GetParam();
    const Bytes& original = corpus_file("xargs.1");
    const Bytes coded = packed(format, original);
    // Large enough for the coded and the restored data, since the encoder and later the decoder
    // write into it. The calls made after the end thus have room left and are not refused for lack
    // of it.
    Bytes room(coded.size() + original.size());
    const std::uint8_t extra[1] = {'!'};

    Encoder encoder(tildra_encoder_create(format, nullptr));
    tildra_in_buffer in{original.data(), original.size(), 0};
    tildra_out_buffer out{room.data(), room.size(), 0};
    ASSERT_EQ(tildra_encode(encoder.get(), &in, &out, TILDRA_INPUT_ENDS), TILDRA_OK);
    ASSERT_EQ(out.pos, coded.size());
    tildra_in_buffer more{extra, 1, 0};
    // After the end either flag is refused, and neither position moves: the extra byte is not
    // taken and the finished stream is not extended.
    for (const tildra_input input : {TILDRA_INPUT_CONTINUES, TILDRA_INPUT_ENDS}) {
        EXPECT_EQ(tildra_encode(encoder.get(), &more, &out, input), TILDRA_ERROR_SEQUENCE);
        EXPECT_EQ(more.pos, 0U);
        EXPECT_EQ(out.pos, coded.size());
    }

    // Once a call has said the input ends and taken all of it, more input
    // is out of turn, and so is saying that the input continues; neither
    // changes the stream, which is then handed out as usual.
    tildra_encoder_reset(encoder.get());
    in = {original.data(), original.size(), 0};
    Bytes collected;
    // Four bytes of room per call spread the stream over many calls, which opens the stretch this
    // part is about: all input taken, output still waiting.
    Bytes small(4);
    // Gives the encoder fresh room on each call and keeps whatever it wrote, even when the call
    // was refused. A stray byte from a refused call would therefore spoil the comparison with
    // `coded` at the end.
    const auto collect = [&](tildra_in_buffer& given, tildra_input input) {
        out = {small.data(), small.size(), 0};
        const tildra_result r = tildra_encode(encoder.get(), &given, &out, input);
        collected.insert(collected.end(), small.begin(), small.begin() + static_cast<std::ptrdiff_t>(out.pos));
        return r;
    };
    // Ends as soon as the last input byte is taken. The stream must not be finished by then, or
    // the refusals below would be tested in the wrong state.
    while (in.pos < in.size) {
        ASSERT_EQ(collect(in, TILDRA_INPUT_ENDS), TILDRA_HAS_OUTPUT);
    }
    tildra_in_buffer nothing{nullptr, 0, 0};
    // Repeats the refused calls between valid ones, so each valid call shows that the refusals
    // just before it did not disturb the stream.
    for (int round = 0; round < 3; ++round) {
        more.pos = 0;
        EXPECT_EQ(collect(more, TILDRA_INPUT_ENDS), TILDRA_ERROR_SEQUENCE);
        EXPECT_EQ(collect(more, TILDRA_INPUT_CONTINUES), TILDRA_ERROR_SEQUENCE);
        // No bytes are offered here; going back from "ends" to "continues" is refused for the flag
        // alone.
        EXPECT_EQ(collect(nothing, TILDRA_INPUT_CONTINUES), TILDRA_ERROR_SEQUENCE);
        EXPECT_EQ(more.pos, 0U);
        EXPECT_EQ(collect(nothing, TILDRA_INPUT_ENDS), TILDRA_HAS_OUTPUT);
    }
    tildra_result r = TILDRA_HAS_OUTPUT;
    while (r == TILDRA_HAS_OUTPUT) {
        r = collect(nothing, TILDRA_INPUT_ENDS);
    }
    EXPECT_EQ(r, TILDRA_OK);
    EXPECT_TRUE(same_bytes(collected, coded));
    // Asking once more without input is harmless: a finished encoder answers OK again. Only
    // offering more or changing the flag is out of turn.
    EXPECT_EQ(collect(nothing, TILDRA_INPUT_ENDS), TILDRA_OK);

    // Saying the input continues after saying it ends is out of turn even
    // while some of the input is still to be taken.
    tildra_encoder_reset(encoder.get());
    in = {original.data(), original.size(), 0};
    ASSERT_EQ(collect(in, TILDRA_INPUT_ENDS), TILDRA_HAS_OUTPUT);
    EXPECT_EQ(collect(in, TILDRA_INPUT_CONTINUES), TILDRA_ERROR_SEQUENCE);
    // After a reset the encoder is whole again.
    tildra_encoder_reset(encoder.get());
    const Streamed again = encode_stream(encoder.get(), original, Cuts::random(50, 1), Cuts::random(50, 2));
    EXPECT_EQ(again.result, TILDRA_OK);
    EXPECT_TRUE(same_bytes(again.bytes, coded));

    // A decoder whose stream has ended leaves further input alone.
    Decoder decoder(tildra_decoder_create(format, nullptr));
    tildra_in_buffer coded_in{coded.data(), coded.size(), 0};
    out = {room.data(), room.size(), 0};
    ASSERT_EQ(tildra_decode(decoder.get(), &coded_in, &out, TILDRA_INPUT_ENDS), TILDRA_OK);
    ASSERT_EQ(out.pos, original.size());
    const Bytes next = packed(format, Bytes(50, 'y'));
    tildra_in_buffer next_in{next.data(), next.size(), 0};
    for (const tildra_input input : {TILDRA_INPUT_CONTINUES, TILDRA_INPUT_ENDS}) {
        // Unlike the encoder, a finished decoder does not treat further calls as an error. It says
        // OK again and takes nothing, so the caller keeps the next stream and can decode it after
        // a reset.
        EXPECT_EQ(tildra_decode(decoder.get(), &next_in, &out, input), TILDRA_OK);
        EXPECT_EQ(next_in.pos, 0U);
        EXPECT_EQ(out.pos, original.size());
    }
    // Still the size of the first stream, although another one has been offered since.
    EXPECT_EQ(tildra_decoder_stream_size(decoder.get()), coded.size());
}

TEST_P(PerFormat, DecoderKeepsReportingAFailedStream) {
    const tildra_format format = GetParam();
    const Bytes coded = packed(format, corpus_file("xargs.1"));
    Bytes room(10000);
    // Lacks only the final byte, so nearly everything decodes before the failure is noticed and
    // `written` may be above zero.
    const Bytes cut(coded.begin(), coded.end() - 1);
    // A format that differs from the decoder's own, which makes it fail at the signature.
    const Bytes foreign = packed(format == TILDRA_FORMAT_QOR_B ? TILDRA_FORMAT_ZARN : TILDRA_FORMAT_QOR_B, Bytes(9, 'z'));
    struct Failure {
        const Bytes* input;
        tildra_result result;
    };
    for (const Failure failure : {Failure{&cut, TILDRA_ERROR_DAMAGED}, Failure{&foreign, TILDRA_ERROR_FORMAT}}) {
        SCOPED_TRACE(tildra_result_text(failure.result));
        // Each failure gets a new decoder, as the state left by the first would decide the result
        // of the second.
        Decoder decoder(tildra_decoder_create(format, nullptr));
        tildra_in_buffer in{failure.input->data(), failure.input->size(), 0};
        tildra_out_buffer out{room.data(), room.size(), 0};
        EXPECT_EQ(tildra_decode(decoder.get(), &in, &out, TILDRA_INPUT_ENDS), failure.result);
        const std::size_t written = out.pos;
        // A complete and valid stream, which the decoder must still refuse with the first error
        // and without writing. Only a reset ends the failed state.
        tildra_in_buffer again{coded.data(), coded.size(), 0};
        EXPECT_EQ(tildra_decode(decoder.get(), &again, &out, TILDRA_INPUT_ENDS), failure.result);
        EXPECT_EQ(out.pos, written);
        EXPECT_EQ(tildra_decoder_stream_size(decoder.get()), 0U);
    }
}

// Also runs the PerFormat tests defined further down, as googletest expands a suite when the
// program registers its tests and not at this line. A second instantiation is not needed for them.
INSTANTIATE_TEST_SUITE_P(Formats, PerFormat, testing::ValuesIn(FORMATS), format_test_name);

// ---------------------------------------------------------------------------
// Results, formats and the version.

constexpr tildra_result ALL_RESULTS[] = {TILDRA_OK,
                                         TILDRA_NEEDS_INPUT,
                                         TILDRA_HAS_OUTPUT,
                                         TILDRA_ERROR_FORMAT,
                                         TILDRA_ERROR_DAMAGED,
                                         TILDRA_ERROR_OUTPUT_FULL,
                                         TILDRA_ERROR_MEMORY,
                                         TILDRA_ERROR_ARGUMENT,
                                         TILDRA_ERROR_SEQUENCE};

TEST(Results, EachHasItsOwnEnglishText) {
    std::set<std::string> texts;
    for (const tildra_result result : ALL_RESULTS) {
        SCOPED_TRACE(static_cast<int>(result));
        const char* text = tildra_result_text(result);
        ASSERT_NE(text, nullptr);
        const std::string s(text);
        EXPECT_GE(s.size(), 5U);
        // Allows letters, spaces and a little punctuation, so digits, underscores or a line break
        // would fail; the name of a constant is no text for a user.
        EXPECT_TRUE(std::all_of(s.begin(), s.end(), [](char c) {
            return std::isalpha(static_cast<unsigned char>(c)) || c == ' ' || c == ';' || c == ',' || c == '\'';
        })) << s;
        // insert() reports false when the text is already in the set, which catches two results
        // sharing one text.
        EXPECT_TRUE(texts.insert(s).second) << "the same text as another result: " << s;
    }
    // Values outside the enum must still give a text, so a caller can print any number without
    // checking for null.
    for (const int unknown : {3, -7, 1000}) {
        const char* text = c_result_text(unknown);
        ASSERT_NE(text, nullptr);
        EXPECT_FALSE(std::string(text).empty());
    }
}

TEST(Results, ErrorsAreTheNegativeOnes) {
    for (const tildra_result result : ALL_RESULTS) {
        SCOPED_TRACE(tildra_result_text(result));
        // Lists the three results that are no errors, so every other entry of ALL_RESULTS has to
        // count as one. A new result that is no error must be added here too.
        const bool error = result != TILDRA_OK && result != TILDRA_NEEDS_INPUT && result != TILDRA_HAS_OUTPUT;
        EXPECT_EQ(tildra_is_error(result) != 0, error);
    }
}

TEST(Formats, DetectedFromTheirSignaturesAlone) {
    struct Case {
        const char* bytes;
        std::size_t size;
        tildra_format format;
    };
    // The size decides, not the terminating zero: "QORB" with size 3 is too short, while
    // "QORB...." is found because only the first four bytes matter. Lower case does not match, and
    // a signature one byte in, as in "XZARN", is not searched for.
    const Case cases[] = {
        {"ZARN", 4, TILDRA_FORMAT_ZARN},     {"QORA", 4, TILDRA_FORMAT_QOR_A},  {"QORB....", 8, TILDRA_FORMAT_QOR_B},
        {"QORB", 3, TILDRA_FORMAT_NONE},     {"zarn", 4, TILDRA_FORMAT_NONE},   {"QORC", 4, TILDRA_FORMAT_NONE},
        {"", 0, TILDRA_FORMAT_NONE},         {"XZARN", 5, TILDRA_FORMAT_NONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.bytes, c.size));
        EXPECT_EQ(tildra_detect_format(c.bytes, c.size), c.format);
    }
    // A null pointer is refused even though the size claims four bytes.
    EXPECT_EQ(tildra_detect_format(nullptr, 4), TILDRA_FORMAT_NONE);
    EXPECT_STREQ(tildra_format_name(TILDRA_FORMAT_ZARN), "zarn");
    EXPECT_STREQ(tildra_format_name(TILDRA_FORMAT_QOR_A), "qor_a");
    EXPECT_STREQ(tildra_format_name(TILDRA_FORMAT_QOR_B), "qor_b");
    EXPECT_EQ(tildra_format_name(TILDRA_FORMAT_NONE), nullptr);
    EXPECT_EQ(c_format_name(9), nullptr);
}

TEST(Formats, ListedInOrderWithTheirNamesAndSuffixes) {
    struct Case {
        tildra_format format;
        const char* name;
        const char* suffix;
    };
    const Case cases[] = {
        {TILDRA_FORMAT_ZARN, "zarn", ".zarn"},
        {TILDRA_FORMAT_QOR_A, "qor_a", ".qora"},
        {TILDRA_FORMAT_QOR_B, "qor_b", ".qorb"},
    };
    // An ASSERT, since the loop walks the table by index and a different count would make each
    // following comparison meaningless.
    ASSERT_EQ(tildra_format_count(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(tildra_format_at(i), cases[i].format);
        EXPECT_STREQ(tildra_format_name(cases[i].format), cases[i].name);
        EXPECT_STREQ(tildra_format_suffix(cases[i].format), cases[i].suffix);
    }
    // The first index past the end gives TILDRA_FORMAT_NONE, so a caller can also walk the list
    // until that value appears.
    EXPECT_EQ(tildra_format_at(std::size(cases)), TILDRA_FORMAT_NONE);
    EXPECT_EQ(tildra_format_at(SIZE_MAX), TILDRA_FORMAT_NONE);
    EXPECT_EQ(tildra_format_suffix(TILDRA_FORMAT_NONE), nullptr);
    EXPECT_EQ(c_format_suffix(9), nullptr);
    EXPECT_EQ(c_format_suffix(-1), nullptr);
}

TEST(Version, StringMatchesTheHeader) {
    const std::string expected = std::to_string(TILDRA_VERSION_MAJOR) + "." + std::to_string(TILDRA_VERSION_MINOR) +
                                 "." + std::to_string(TILDRA_VERSION_PATCH);
    EXPECT_EQ(std::string(tildra_version_string()), expected);
}

TEST(Version, NumberOrdersTheVersionsAndMatchesTheString) {
    // Two decimal digits each for minor and patch: version 1.2.3 would be 10203. The order holds
    // only while both stay below 100, as 1.100.0 would equal 2.0.0.
    EXPECT_EQ(TILDRA_VERSION_NUMBER, TILDRA_VERSION_MAJOR * 10000 + TILDRA_VERSION_MINOR * 100 + TILDRA_VERSION_PATCH);
    EXPECT_EQ(tildra_version_number(), static_cast<unsigned>(TILDRA_VERSION_NUMBER));
    unsigned major = 0;
    unsigned minor = 0;
    unsigned patch = 0;
    ASSERT_EQ(std::sscanf(tildra_version_string(), "%u.%u.%u", &major, &minor, &patch), 3);
    // Computed from the string of the library and not from the header, so the two functions are
    // checked against each other as well.
    EXPECT_EQ(tildra_version_number(), major * 10000 + minor * 100 + patch);
}

// ---------------------------------------------------------------------------
// Allocation failures, at each allocation in turn.

struct OutOfMemoryRun {
    std::size_t allocations = 0;  // of the run that completed
    // Runs in which a request was refused. The tests demand a minimum, because a library that
    // ignored the given allocator would otherwise pass without having been tried at all.
    std::size_t failures = 0;
    std::vector<std::string> problems;
};

// Runs `code` with an allocator that refuses its k-th request, for k = 1, 2,
// ... until a run completes. `code` returns the result and the bytes of its
// run; every refused run must say out of memory, write only a prefix of the
// complete output, and give back every block.
template <typename Code>
OutOfMemoryRun fail_each_allocation(const Bytes& complete, Code code) {
    OutOfMemoryRun run;
    // For code that makes three requests, k = 1, 2 and 3 are each refused once and the run with k
    // = 4 completes, giving three failures. The limit of 1000 stops the loop if no run ever
    // completes.
    for (std::size_t k = 1; k < 1000; ++k) {
        // New for each k, so the counting starts over and blocks left by one run cannot be blamed
        // on the next.
        TestAllocator allocator;
        allocator.fail_at = k;
        const auto [result, bytes] = code(allocator);
        const std::string at = "allocation " + std::to_string(k) + ": ";
        // Looked at before the result, as it applies to failed and completed runs alike. `code`
        // must have freed its handle by the time it returns, or its blocks would be reported as
        // left over.
        if (!allocator.live.empty() || allocator.live_bytes != 0 || allocator.unknown_releases != 0) {
            run.problems.push_back(at + std::to_string(allocator.live.size()) + " blocks of " +
                                   std::to_string(allocator.live_bytes) + " bytes left, " +
                                   std::to_string(allocator.unknown_releases) + " unknown releases");
        }
        // Nothing was refused, so the run needed fewer than k requests and every one of them has
        // been tried.
        if (allocator.refused == 0) {
            if (result != TILDRA_OK || bytes != complete) {
                run.problems.push_back(at + "the run without a failure did not complete: " + tildra_result_text(result));
            }
            run.allocations = allocator.requests;
            return run;
        }
        ++run.failures;
        if (result != TILDRA_ERROR_MEMORY) {
            run.problems.push_back(at + "the run said " + tildra_result_text(result));
        }
        // The sizes are compared first so that std::equal does not read past the end of
        // `complete`.
        if (bytes.size() > complete.size() || !std::equal(bytes.begin(), bytes.end(), complete.begin())) {
            run.problems.push_back(at + "the output is not a prefix of the complete one");
        }
    }
    run.problems.push_back("no run completed");
    return run;
}

struct RunBytes {
    tildra_result result;
    Bytes bytes;
};

TEST_P(PerFormat, EncoderFailingToAllocateSaysSoAndLeaksNothing) {
    const tildra_format format = GetParam();
    const Bytes& original = corpus_file("grammar.lsp");
    const Bytes coded = packed(format, original);
    const OutOfMemoryRun run = fail_each_allocation(coded, [&](TestAllocator& allocator) {
        const tildra_allocator functions = allocator.functions();
        Encoder encoder(tildra_encoder_create(format, &functions));
        // The refusal hit the creation itself, where a null handle is the only sign of it. It is
        // reported as out of memory so that the caller treats it like a failure in mid-stream.
        if (encoder == nullptr) {
            return RunBytes{TILDRA_ERROR_MEMORY, {}};
        }
        Streamed s = encode_stream(encoder.get(), original, Cuts::random(700, 1), Cuts::random(300, 2));
        if (s.result == TILDRA_ERROR_MEMORY) {
            // Until a reset it stays failed; after one it codes the stream.
            tildra_in_buffer in{original.data(), original.size(), 0};
            Bytes room(coded.size());
            tildra_out_buffer out{room.data(), room.size(), 0};
            // A wrong answer here is turned into a result other than out of memory, which
            // fail_each_allocation then records as a problem of this k.
            if (tildra_encode(encoder.get(), &in, &out, TILDRA_INPUT_ENDS) != TILDRA_ERROR_SEQUENCE || out.pos != 0) {
                return RunBytes{TILDRA_ERROR_SEQUENCE, {}};
            }
            tildra_encoder_reset(encoder.get());
            // The allocator refuses one request only, so after the reset the same handle can get
            // the memory it lacked and must produce the complete stream.
            const Streamed again = encode_stream(encoder.get(), original, Cuts::random(700, 3), Cuts::random(300, 4));
            if (again.result != TILDRA_OK || again.bytes != coded) {
                return RunBytes{again.result, {}};
            }
        }
        // Returns the outcome of the first attempt, not of the retry: the caller needs to see the
        // out of memory result and the bytes written before it.
        return RunBytes{s.result, std::move(s.bytes)};
    });
    for (const std::string& problem : run.problems) {
        ADD_FAILURE() << problem;
    }
    EXPECT_GE(run.failures, 2U);
}

TEST_P(PerFormat, DecoderFailingToAllocateSaysSoAndLeaksNothing) {
    const tildra_format format = GetParam();
    const Bytes& original = corpus_file("grammar.lsp");
    const Bytes coded = packed(format, original);
    // A decoder that has to detect its format learns what it needs only from the data, so its
    // allocations may come at other moments than those of a decoder made for one format.
    for (const tildra_format asked : {TILDRA_FORMAT_NONE, format}) {
        SCOPED_TRACE("decoder for " + name_of(asked));
        // Restored data is checked here, so the complete output is `original` and not the coded
        // stream.
        const OutOfMemoryRun run = fail_each_allocation(original, [&](TestAllocator& allocator) {
            const tildra_allocator functions = allocator.functions();
            Decoder decoder(tildra_decoder_create(asked, &functions));
            if (decoder == nullptr) {
                return RunBytes{TILDRA_ERROR_MEMORY, {}};
            }
            Streamed s = decode_stream(decoder.get(), coded, Cuts::random(200, 1), Cuts::random(900, 2));
            if (s.result == TILDRA_ERROR_MEMORY) {
                tildra_in_buffer in{coded.data(), coded.size(), 0};
                Bytes room(original.size());
                tildra_out_buffer out{room.data(), room.size(), 0};
                // Until the reset the decoder must refuse even a complete stream as out of turn
                // and write nothing, just as the encoder does.
                if (tildra_decode(decoder.get(), &in, &out, TILDRA_INPUT_ENDS) != TILDRA_ERROR_SEQUENCE || out.pos != 0) {
                    return RunBytes{TILDRA_ERROR_SEQUENCE, {}};
                }
                tildra_decoder_reset(decoder.get());
                const Streamed again = decode_stream(decoder.get(), coded, Cuts::random(200, 3), Cuts::random(900, 4));
                if (again.result != TILDRA_OK || again.bytes != original) {
                    return RunBytes{again.result, {}};
                }
            }
            return RunBytes{s.result, std::move(s.bytes)};
        });
        for (const std::string& problem : run.problems) {
            ADD_FAILURE() << problem;
        }
        EXPECT_GE(run.failures, 2U);
    }
}

}  // namespace
}  // namespace tildra::apitest
