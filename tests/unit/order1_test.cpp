// The order-1 model of zarn against its worked examples.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "lib/core/checked_alloc.hpp"
#include "lib/order1/order1_model.hpp"
#include "tests/support/sha256.hpp"
#include "tests/support/test_support.hpp"

namespace tildra {
namespace {

using test::Bytes;

// The size and hash hold only for the exact input built in
// MixedDataCodesToTheSameBytesOnEveryLevel. A new seed, length or order of draws there, or any
// change to the coded format, needs both values taken again.
inline constexpr std::size_t MIXED_CODED_SIZE = 142904;
inline constexpr const char* MIXED_CODED_SHA256 = "05c261a2b9ff60087a65cc022b6daba3e70c4b21c0e386a531b62d7ab2666163";

struct Order1Case {
    const char* name;
    Bytes input;
    const char* coded;
};

class Order1Streams : public ::testing::TestWithParam<Order1Case> {};

// The expected hex is parsed and printed again before the comparison, so its spacing doesn't
// matter and a mismatch shows as readable bytes. The consumed count proves that the decoder stops
// at its own last byte, short of the padding.
TEST_P(Order1Streams, CodedBytesAndRoundTrip) {
    const Bytes coded = test::encode_with(order1::encode_stream, GetParam().input);
    EXPECT_EQ(test::hex_string(coded), test::hex_string(test::hex_bytes(GetParam().coded)));
    Bytes padded = coded;
    padded.insert(padded.end(), {0xAB, 0xCD});  // never read
    const test::Decoded back = test::decode_with(order1::decode_stream, padded);
    EXPECT_EQ(back.result.end, DecodeEnd::complete);
    EXPECT_EQ(back.bytes, GetParam().input);
    EXPECT_EQ(back.consumed, coded.size());
}

// The run of 2000 is long enough to halve a table: 1999 of its bytes follow another 0x61, and at 4
// per update a fresh total of 257 reaches 257 + 4 * 1984 = 8193, past 8192.
INSTANTIATE_TEST_SUITE_P(
    Vectors, Order1Streams,
    ::testing::Values(
        Order1Case{"empty", {}, "FF 00 FF 00 00"}, Order1Case{"a", {0x61}, "61 9D 62 9F 00"},
        Order1Case{"ab", {0x61, 0x62}, "61 01 9A 67 00 00"}, Order1Case{"zero", {0x00}, "00 FE 06 DF 98"},
        Order1Case{"a2000", test::repeated(0x61, 2000),
                   "60 FF FE 96 6E 81 7C 9A 26 40 72 49 E5 24 8A FA D5 A0 31 A1 80 56 6A 7C 69 8A A0 FD 56 1F A0 B3 "
                   "3E 32 7C 55 10 4C 8C BC 75 65 83 C1 31 FE 57 6A A9 93 0C 89 CB B6 83 6E 00 00"}),
    [](const auto& info) { return std::string(info.param.name); });

// Data that visits every symbol and halves its tables often codes to the
// same bytes on every CPU level: the test runs once at this processor's
// level and once under TILDRA_CPU=plain (ctest's plain_cpu_unit).
TEST(Order1Model, MixedDataCodesToTheSameBytesOnEveryLevel) {
    // The standard fixes the output of mt19937 for a given seed, so plain remainders give the same
    // input on every platform; a library distribution might not.
    std::mt19937 rng(5);
    Bytes mixed(300000);
    for (std::size_t i = 0; i < mixed.size(); ++i) {
        // Every seventh byte is arbitrary. Of the others about a third fall in 0 to 15 and the
        // rest are 'e', so 'e' makes up roughly 4/7 of the data and its table fills quickly.
        mixed[i] = static_cast<std::uint8_t>(i % 7 == 0 ? rng() : (rng() % 3 == 0 ? rng() % 16 : 'e'));
    }
    const Bytes coded = test::encode_with(order1::encode_stream, mixed);
    EXPECT_EQ(coded.size(), MIXED_CODED_SIZE);
    EXPECT_EQ(test::sha256_hex(coded), MIXED_CODED_SHA256);
    EXPECT_EQ(test::decode_with(order1::decode_stream, coded).bytes, mixed);
}

// Every context has its own table, fresh until its context is first coded
// in: learning in one context leaves the others as they were.
TEST(Order1Tables, EveryContextHasItsOwnFreshTable) {
    CheckedBox<order1::Order1Tables> tables(standard_allocator());
    FreqTable& space = tables->order1_table(' ');
    EXPECT_EQ(&tables->order1_table(' '), &space);
    for (int i = 0; i < 100; ++i) {
        freq_update(space, 'a', order1::ORDER1_INCREMENT);
    }
    // 100 updates of 4 stay well under the limit, so no halving blurs the sum.
    EXPECT_EQ(space.total(), 257 + 400);
    for (const int context : {0, int{'a'}, 255}) {
        const FreqTable& table = tables->order1_table(context);
        EXPECT_NE(&table, &space);
        EXPECT_EQ(table.count(), SYMBOL_COUNT);
        EXPECT_EQ(table.total(), 257);
        EXPECT_EQ(table.freq('a'), 1);
    }
}

// The cuts run from an empty stream to one lacking just its last byte.
TEST(Order1Model, CutOffStreamIsReportedNotDecodedOnward) {
    const Bytes coded = test::encode_with(order1::encode_stream, test::bytes_of("hello, hello, hello world"));
    for (std::size_t keep = 0; keep < coded.size(); ++keep) {
        const Bytes cut(coded.begin(), coded.begin() + static_cast<std::ptrdiff_t>(keep));
        EXPECT_EQ(test::decode_with(order1::decode_stream, cut).result.end, DecodeEnd::truncated) << keep;
    }
}

// The third argument caps the output at 1000 bytes, and those accepted before the failure are
// kept.
TEST(Order1Model, DecodingStopsWhenTheOutputFails) {
    const Bytes input(100000, 0x41);
    const Bytes coded = test::encode_with(order1::encode_stream, input);
    const test::Decoded back = test::decode_with(order1::decode_stream, coded, 1000);
    EXPECT_EQ(back.result.end, DecodeEnd::output_failed);
    EXPECT_EQ(back.bytes.size(), 1000u);
}

}  // namespace
}  // namespace tildra
