// The order-1 model of zarn against its worked examples.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/checked_alloc.hpp"
#include "order1/order1_model.hpp"
#include "tests/test_support.hpp"

namespace tildra {
namespace {

using test::Bytes;

// The name becomes part of the test's name, so it must be unique and hold just letters, digits or
// underscores.
struct Order1Case {
    const char* name;
    Bytes input;
    const char* coded;
};

class Order1Streams : public ::testing::TestWithParam<Order1Case> {};

// The loops as the programs run them on this processor, and as they run on
// processors without AVX2.
struct Order1Build {
    const char* name;
    ModelCounts (*encode)(ByteReader&, ByteWriter&);
    DecodeResult (*decode)(ByteReader&, ByteWriter&);
};

// The portable loops are named directly, so they are tested even where the dispatched ones pick
// AVX2.
const Order1Build ORDER1_BUILDS[] = {
    {"dispatched", order1::encode_stream, order1::decode_stream},
    {"portable", order1::encode_stream_portable, order1::decode_stream_portable},
};

TEST_P(Order1Streams, CodedBytesAndRoundTrip) {
    for (const Order1Build& build : ORDER1_BUILDS) {
        SCOPED_TRACE(build.name);
        const Bytes coded = test::encode_with(build.encode, GetParam().input);
        // The expected text is parsed and printed again, so its spacing cannot matter and a
        // mismatch shows as hex.
        EXPECT_EQ(test::hex_string(coded), test::hex_string(test::hex_bytes(GetParam().coded)));
        Bytes padded = coded;
        padded.insert(padded.end(), {0xAB, 0xCD});  // never read
        const test::Decoded back = test::decode_with(build.decode, padded);
        EXPECT_EQ(back.result.end, DecodeEnd::complete);
        EXPECT_EQ(back.bytes, GetParam().input);
        // The decoder must stop exactly at the stream's end: for the empty input it is offered 7
        // bytes and may consume 5.
        EXPECT_EQ(back.consumed, coded.size());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, Order1Streams,
    ::testing::Values(
        Order1Case{"empty", {}, "FF 00 FF 00 00"}, Order1Case{"a", {0x61}, "61 9D 62 9F 00"},
        Order1Case{"ab", {0x61, 0x62}, "61 01 9A 67 00 00"}, Order1Case{"zero", {0x00}, "00 FE 06 DF 98"},
        Order1Case{"a2000", test::repeated(0x61, 2000),
                   "60 FF FE 96 6E 81 7C 9A 26 40 72 49 E5 24 8A FA D5 A0 31 A1 80 56 6A 7C 69 8A A0 FD 56 1F A0 B3 "
                   "3E 32 7C 55 10 4C 8C BC 75 65 83 C1 31 FE 57 6A A9 93 0C 89 CB B6 83 6E 00 00"}),
    [](const auto& info) { return std::string(info.param.name); });

// Both builds write the same bytes for real text and for data that visits
// every symbol and halves its tables often, and each restores the other's.
TEST(Order1Model, BothBuildsCodeTheSameBytes) {
    std::vector<Bytes> inputs;
    // A fixed seed gives the same input on each run, so a failure can be repeated.
    std::mt19937 rng(5);
    Bytes mixed(300000);
    for (std::size_t i = 0; i < mixed.size(); ++i) {
        // Every seventh byte can take any of the 256 values; of the others about a third fall in 0
        // to 15 and the rest are 'e', which keeps the counts skewed.
        mixed[i] = static_cast<std::uint8_t>(i % 7 == 0 ? rng() : (rng() % 3 == 0 ? rng() % 16 : 'e'));
    }
    inputs.push_back(mixed);
    // Without a corpus directory just the generated input is checked.
    if (!test::corpus_dir().empty()) {
        inputs.push_back(test::read_file(test::corpus_dir() + "/book1"));
    }
    for (const Bytes& input : inputs) {
        const Bytes dispatched = test::encode_with(order1::encode_stream, input);
        const Bytes portable = test::encode_with(order1::encode_stream_portable, input);
        ASSERT_EQ(dispatched, portable);
        EXPECT_EQ(test::decode_with(order1::decode_stream_portable, dispatched).bytes, input);
        EXPECT_EQ(test::decode_with(order1::decode_stream, portable).bytes, input);
    }
}

// Every context has its own table, fresh until its context is first coded
// in: learning in one context leaves the others as they were.
TEST(Order1Tables, EveryContextHasItsOwnFreshTable) {
    CheckedBox<order1::Order1Tables> tables(standard_allocator());
    FreqTable& space = tables->order1_table(' ');
    // A second lookup must return the same table, not a copy, or updates made through the
    // reference would be lost.
    EXPECT_EQ(&tables->order1_table(' '), &space);
    for (int i = 0; i < 100; ++i) {
        freq_update(space, 'a', order1::ORDER1_INCREMENT);
    }
    // A fresh table totals 257, and 100 updates adding 4 each bring it to 657.
    EXPECT_EQ(space.total(), 257 + 400);
    // These contexts, among them both ends of the byte range, are first looked up after the space
    // table has learned, so shared counts would show here.
    for (const int context : {0, int{'a'}, 255}) {
        const FreqTable& table = tables->order1_table(context);
        EXPECT_NE(&table, &space);
        EXPECT_EQ(table.count(), SYMBOL_COUNT);
        EXPECT_EQ(table.total(), 257);
        EXPECT_EQ(table.freq('a'), 1);
    }
}

TEST(Order1Model, CutOffStreamIsReportedNotDecodedOnward) {
    const Bytes coded = test::encode_with(order1::encode_stream, test::bytes_of("hello, hello, hello world"));
    // Tries every proper prefix, from the empty stream to one lacking just its last byte.
    for (std::size_t keep = 0; keep < coded.size(); ++keep) {
        const Bytes cut(coded.begin(), coded.begin() + static_cast<std::ptrdiff_t>(keep));
        EXPECT_EQ(test::decode_with(order1::decode_stream, cut).result.end, DecodeEnd::truncated) << keep;
    }
}

TEST(Order1Model, DecodingStopsWhenTheOutputFails) {
    const Bytes input(100000, 0x41);
    const Bytes coded = test::encode_with(order1::encode_stream, input);
    // The output takes 1000 bytes and then fails, long before the 100000 are restored; the bytes
    // written up to then must remain, with none beyond the limit.
    const test::Decoded back = test::decode_with(order1::decode_stream, coded, 1000);
    EXPECT_EQ(back.result.end, DecodeEnd::output_failed);
    EXPECT_EQ(back.bytes.size(), 1000u);
}

}  // namespace
}  // namespace tildra
