// The PPM model of qor_a and qor_b: worked examples of whole streams, the
// context store's pool, its least-recently-used recycling and its index, the
// count updates and the recency boost.

#include <gtest/gtest.h>

#include <list>
#include <random>
#include <unordered_map>

#include "lib/ppm/ppm_model.hpp"
#include "tests/support/test_support.hpp"

namespace tildra {
namespace {

using ppm::ContextKey;
using ppm::ContextStats;
using ppm::FixedPool;
using ppm::Recycling;
using test::Bytes;

enum class Program { qor_a, qor_b };

struct StreamCase {
    const char* name;
    Program program;
    Bytes input;
    const char* coded;
    std::int32_t node_count;
};

ModelCounts encode_program(Program p, ByteReader& in, ByteWriter& out) {
    return p == Program::qor_a ? ppm::encode_stream<FixedPool>(in, out) : ppm::encode_stream<Recycling>(in, out);
}

DecodeResult decode_program(Program p, ByteReader& in, ByteWriter& out) {
    return p == Program::qor_a ? ppm::decode_stream<FixedPool>(in, out) : ppm::decode_stream<Recycling>(in, out);
}

class PpmStreams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(PpmStreams, CodedBytesCountsAndRoundTrip) {
    const StreamCase& c = GetParam();
    ModelCounts counts;
    const Bytes coded = test::encode_with([&](ByteReader& i, ByteWriter& o) { return encode_program(c.program, i, o); },
                                          c.input, &counts);
    EXPECT_EQ(test::hex_string(coded), test::hex_string(test::hex_bytes(c.coded)));
    EXPECT_EQ(counts.node_count, c.node_count);
    EXPECT_EQ(counts.recycle_count, 0);

    Bytes padded = coded;
    padded.insert(padded.end(), {0x00, 0xFF, 0x13});  // never read
    const test::Decoded back =
        test::decode_with([&](ByteReader& i, ByteWriter& o) { return decode_program(c.program, i, o); }, padded);
    EXPECT_EQ(back.result.end, DecodeEnd::complete);
    EXPECT_EQ(back.bytes, c.input);
    EXPECT_EQ(back.consumed, coded.size());
    EXPECT_EQ(back.result.counts, counts);
}

const Bytes HELLO_WORLD = test::bytes_of("hello world\n");

INSTANTIATE_TEST_SUITE_P(
    Vectors, PpmStreams,
    ::testing::Values(
        StreamCase{"qor_a_empty", Program::qor_a, {}, "FF 00 FF 00 00", 4},
        StreamCase{"qor_a_a", Program::qor_a, {0x61}, "61 9D ED AB D6", 8},
        StreamCase{"qor_a_zero", Program::qor_a, {0x00}, "00 FE 8D 15 B8", 4},
        StreamCase{"qor_a_ab", Program::qor_a, {0x61, 0x62}, "61 56 D7 7B 34 20 00", 12},
        StreamCase{"qor_a_abc", Program::qor_a, {0x61, 0x62, 0x63}, "61 56 B9 17 44 C5 EE 00", 16},
        StreamCase{"qor_a_a6", Program::qor_a, test::repeated(0x61, 6), "60 AB AA F8 E0 00", 18},
        StreamCase{"qor_a_a2000", Program::qor_a, test::repeated(0x61, 2000), "60 9F 92 37 0F 24 96 00", 18},
        StreamCase{"qor_b_empty", Program::qor_b, {}, "FF 00 FF 00 00", 5},
        StreamCase{"qor_b_a", Program::qor_b, {0x61}, "61 9D ED AB D6", 9},
        StreamCase{"qor_b_zero", Program::qor_b, {0x00}, "00 FE 8D 15 B8", 5},
        StreamCase{"qor_b_ab", Program::qor_b, {0x61, 0x62}, "61 56 D7 7B 34 20 00", 13},
        StreamCase{"qor_b_abc", Program::qor_b, {0x61, 0x62, 0x63}, "61 56 B9 17 44 C5 EE 00", 17},
        StreamCase{"qor_b_a6", Program::qor_b, test::repeated(0x61, 6), "60 AB AA F8 E0 00", 19},
        // the end symbol escapes from an order-5 context whose 61 (count 16,
        // coded last) is boosted to 18: the first difference from qor_a
        StreamCase{"qor_b_a7", Program::qor_b, test::repeated(0x61, 7), "60 A6 16 67 21 00", 19},
        StreamCase{"qor_b_a2000", Program::qor_b, test::repeated(0x61, 2000), "60 9F A7 6F 7F 32 FC 00", 19},
        StreamCase{"qor_b_hello_world", Program::qor_b, HELLO_WORLD,
                   "68 51 91 5F A0 58 FA 87 1E FA CC C4 D8 8D 28 7F", 53}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PpmStreams, SevenBytesDifferBetweenTheTwoPrograms) {
    const Bytes input = test::repeated(0x61, 7);
    const Bytes a = test::encode_with(ppm::encode_stream<FixedPool>, input);
    const Bytes b = test::encode_with(ppm::encode_stream<Recycling>, input);
    EXPECT_NE(a, b);
    EXPECT_EQ(test::decode_with(ppm::decode_stream<FixedPool>, a).bytes, input);
}

TEST(PpmStreams, CutOffStreamsAreReported) {
    const Bytes input = test::bytes_of("abracadabra, abracadabra, abracadabra!");
    for (Program p : {Program::qor_a, Program::qor_b}) {
        const Bytes coded =
            test::encode_with([&](ByteReader& i, ByteWriter& o) { return encode_program(p, i, o); }, input);
        for (std::size_t keep = 0; keep < coded.size(); ++keep) {
            const Bytes cut(coded.begin(), coded.begin() + static_cast<std::ptrdiff_t>(keep));
            const test::Decoded back =
                test::decode_with([&](ByteReader& i, ByteWriter& o) { return decode_program(p, i, o); }, cut);
            EXPECT_EQ(back.result.end, DecodeEnd::truncated) << keep;
        }
    }
}

TEST(PpmStreams, DecodingStopsWhenTheOutputFails) {
    const Bytes input(300000, 0x20);  // beyond one buffer of output
    const Bytes coded = test::encode_with(ppm::encode_stream<Recycling>, input);
    const test::Decoded back = test::decode_with(ppm::decode_stream<Recycling>, coded, 100);
    EXPECT_EQ(back.result.end, DecodeEnd::output_failed);
    EXPECT_EQ(back.bytes.size(), 100u);
}

// ----- the context store -----

ContextKey key_of(std::initializer_list<std::uint8_t> bytes) {
    const std::vector<std::uint8_t> b(bytes);
    return ppm::context_key_of(b.data(), static_cast<int>(b.size()));
}

// The n-th of many distinct order-5 contexts.
ContextKey nth_key(std::uint32_t n) { return ppm::context_key(n, 5); }

TEST(ContextStore, KeysOfDifferentLengthOrBytesAreDistinctContexts) {
    ppm::ContextStore<FixedPool> store;
    ContextStats& two_zeros = store.find_context(key_of({0, 0}));
    ContextStats& three_zeros = store.find_context(key_of({0, 0, 0}));
    ContextStats& zero_eight = store.find_context(key_of({0, 8}));
    ContextStats& one_zero = store.find_context(key_of({1, 0}));
    EXPECT_NE(&two_zeros, &three_zeros);
    EXPECT_NE(&zero_eight, &one_zero);
    EXPECT_EQ(store.node_count(), 4);
    EXPECT_EQ(&store.find_context(key_of({0, 0})), &two_zeros);
    EXPECT_EQ(&store.find_context(key_of({1, 0})), &one_zero);
    EXPECT_EQ(store.node_count(), 4);
}

TEST(ContextStore, SelectContextTakesTheLastBytesOfTheHistory) {
    ppm::ContextStore<FixedPool> store;
    ppm::History h = 0;
    for (std::uint8_t b : {0x61, 0x62, 0x63, 0x64, 0x65}) {
        h = ppm::history_push(h, b);
    }
    EXPECT_EQ(&store.select_context(h, 3), &store.find_context(key_of({0x63, 0x64, 0x65})));
    EXPECT_EQ(&store.select_context(h, 5), &store.find_context(key_of({0x61, 0x62, 0x63, 0x64, 0x65})));
    EXPECT_EQ(&store.select_context(ppm::history_push(h, 0x66), 2), &store.find_context(key_of({0x65, 0x66})));
    EXPECT_NE(&store.select_context(h, 1), &store.select_context(ppm::history_push(h, 0), 1));
    EXPECT_EQ(&store.select_context(h, -1), &store.order_minus1_stats());
}

TEST(FixedPoolStore, ExhaustedPoolAnswersWithTheSharedEmptyRecord) {
    ppm::ContextStore<FixedPool> store;
    ContextStats& first = store.find_context(nth_key(0));
    for (std::uint32_t n = 1; n < 100000; ++n) {
        ASSERT_NE(&store.find_context(nth_key(n)), &store.dummy_stats()) << n;
    }
    EXPECT_EQ(store.node_count(), 100000);
    ContextStats& unseen = store.find_context(nth_key(100000));
    EXPECT_EQ(&unseen, &store.dummy_stats());
    EXPECT_EQ(&store.find_context(nth_key(100000)), &store.dummy_stats());
    EXPECT_FALSE(store.is_stored(nth_key(100000)));
    EXPECT_EQ(store.node_count(), 100000);

    // earlier contexts are still found and still learn
    EXPECT_EQ(&store.find_context(nth_key(0)), &first);
    store.update_stats(first, 'x', ppm::SYM_ESCAPE);
    EXPECT_EQ(store.count_of(first, 'x'), 6);
    EXPECT_EQ(first.total, 11);

    // the shared record and order -1 never change
    store.update_stats(unseen, 'x', 'x');
    ContextStats& order_minus1 = store.select_context(0, -1);
    store.update_stats(order_minus1, 'x', 'x');
    store.update_stats(order_minus1, ppm::SYM_ESCAPE, ppm::SYM_ESCAPE);
    EXPECT_EQ(store.dummy_stats().total, 1);
    EXPECT_EQ(store.count_of(store.dummy_stats(), 'x'), 0);
    EXPECT_EQ(store.count_of(store.dummy_stats(), ppm::SYM_ESCAPE), 1);
    EXPECT_EQ(store.order_minus1_stats().total, 257);
    for (int symbol = 0; symbol < 257; ++symbol) {
        EXPECT_EQ(store.count_of(store.order_minus1_stats(), symbol), 1);
    }
}

TEST(PpmCounts, HalvingKeepsCountsOddAndNonzero) {
    ppm::ContextStore<FixedPool> store;
    ContextStats& stats = store.find_context(key_of({1, 2, 3}));
    store.update_stats(stats, 'q', ppm::SYM_ESCAPE);  // arrives by an escape
    EXPECT_EQ(store.count_of(stats, 'q'), 6);
    EXPECT_EQ(store.count_of(stats, ppm::SYM_ESCAPE), 5);
    EXPECT_EQ(stats.total, 11);
    for (int i = 0; i < 818; ++i) {
        store.update_stats(stats, 'q', 'q');
    }
    EXPECT_EQ(stats.total, 8191);
    store.update_stats(stats, 'q', 'q');  // 8201: halved
    EXPECT_EQ(store.count_of(stats, 'q'), 4099);
    EXPECT_EQ(store.count_of(stats, ppm::SYM_ESCAPE), 3);
    EXPECT_EQ(stats.total, 4102);
    EXPECT_EQ(store.count_of(stats, 'r'), 0);
    EXPECT_EQ(stats.size, 1);
}

// ----- recycling (qor_b) -----

std::vector<ContextKey> first_keys(std::uint32_t count) {
    std::vector<ContextKey> keys;
    for (std::uint32_t n = 0; n < count; ++n) {
        keys.push_back(nth_key(n));
    }
    return keys;
}

TEST(RecyclingStore, FullPoolRecyclesTheLeastRecentlyUsedRecord) {
    ppm::ContextStore<Recycling> store;
    EXPECT_EQ(store.node_count(), 1);  // the list's closing record
    for (std::uint32_t n = 0; n < 99999; ++n) {
        store.find_context(nth_key(n));
    }
    EXPECT_EQ(store.node_count(), 100000);
    EXPECT_EQ(store.recycle_count(), 0);

    // looked up again, context 0 becomes the most recent and survives
    ContextStats& kept = store.find_context(nth_key(0));
    store.update_stats(kept, 'k', 'k');
    ContextStats& taken = store.find_context(nth_key(1));
    store.update_stats(taken, 't', 't');

    std::vector<ContextKey> expected = first_keys(99999);
    expected.erase(expected.begin(), expected.begin() + 2);
    expected.push_back(nth_key(0));
    expected.push_back(nth_key(1));
    EXPECT_EQ(store.keys_least_recent_first(), expected);

    ContextStats& fresh = store.find_context(nth_key(200000));  // recycles context 2
    EXPECT_EQ(store.node_count(), 100000);
    EXPECT_EQ(store.recycle_count(), 1);
    EXPECT_EQ(fresh.total, 1);
    EXPECT_EQ(fresh.last, ppm::NO_LAST_SYMBOL);
    EXPECT_FALSE(store.is_stored(nth_key(2)));
    EXPECT_TRUE(store.is_stored(nth_key(0)));
    EXPECT_EQ(store.count_of(kept, 'k'), 10);

    // a recycled context comes back empty and takes over the next oldest
    ContextStats& again = store.find_context(nth_key(2));
    EXPECT_EQ(again.total, 1);
    EXPECT_EQ(store.recycle_count(), 2);
    EXPECT_FALSE(store.is_stored(nth_key(3)));
    EXPECT_EQ(store.keys_least_recent_first().back(), nth_key(2));
}

TEST(RecyclingStore, VictimSharingTheNewKeysHomeSlotLeavesAndTheNewKeyIsStored) {
    ppm::ContextStore<Recycling> store;
    // two keys that start their probe at the same slot
    const ContextKey victim = nth_key(0);
    ContextKey newcomer = 0;
    for (std::uint32_t n = 1000000;; ++n) {
        if (ppm::context_hash(nth_key(n)) == ppm::context_hash(victim)) {
            newcomer = nth_key(n);
            break;
        }
    }
    for (std::uint32_t n = 0; n < 99999; ++n) {
        store.find_context(nth_key(n));
    }
    store.find_context(newcomer);
    EXPECT_EQ(store.recycle_count(), 1);
    EXPECT_FALSE(store.is_stored(victim));
    EXPECT_TRUE(store.is_stored(newcomer));
    for (std::uint32_t n = 1; n < 99999; ++n) {
        ASSERT_TRUE(store.is_stored(nth_key(n))) << n;
    }
}

// A home slot read before the record it names was recycled still names
// that record, which now holds another context: it must not be taken.
TEST(RecyclingStore, HomeSlotOfARecycledRecordIsNotTaken) {
    ppm::ContextStore<Recycling> store;
    for (std::uint32_t n = 0; n < 99999; ++n) {
        store.find_context(nth_key(n));
    }
    const ppm::HomeSlots seen = store.prefetch_records(0);  // context 0: the least recently used
    ASSERT_EQ(ppm::slot_key(seen.slot[0]), nth_key(0));
    ContextStats& newcomer = store.find_context(nth_key(300000));  // takes context 0's record
    store.update_stats(newcomer, 'n', 'n');
    ASSERT_FALSE(store.is_stored(nth_key(0)));

    ContextStats& again = store.select_context(0, 5, seen);
    EXPECT_NE(&again, &newcomer);
    EXPECT_EQ(again.total, 1);
    EXPECT_EQ(store.recycle_count(), 2);
    EXPECT_TRUE(store.is_stored(nth_key(0)));
    EXPECT_EQ(store.keys_least_recent_first().back(), nth_key(0));
    EXPECT_EQ(store.count_of(newcomer, 'n'), 10);
}

// Many lookups over a universe larger than the pool, checked against a
// plain list-and-map model of least-recently-used recycling: which contexts
// are stored, their order, and the counters.
TEST(RecyclingStore, MatchesAPlainModelOverManyRecyclings) {
    ppm::ContextStore<Recycling> store;
    std::list<ContextKey> order;  // least recent first
    std::unordered_map<ContextKey, std::list<ContextKey>::iterator> where;
    std::mt19937 rng(7);
    std::int32_t recycled = 0;
    for (int i = 0; i < 400000; ++i) {
        // skewed so that some contexts recur while many are new
        const std::uint32_t n = rng() % 4 == 0 ? rng() % 5000 : rng() % 300000;
        const ContextKey key = ppm::context_key(n, 2 + static_cast<int>(n % 4));
        store.find_context(key);
        auto it = where.find(key);
        if (it != where.end()) {
            order.erase(it->second);
        } else if (order.size() == 99999) {
            where.erase(order.front());
            order.pop_front();
            ++recycled;
        }
        order.push_back(key);
        where[key] = std::prev(order.end());
    }
    EXPECT_EQ(store.recycle_count(), recycled);
    EXPECT_GT(recycled, 50000);
    EXPECT_EQ(store.keys_least_recent_first(), std::vector<ContextKey>(order.begin(), order.end()));
    for (ContextKey key : order) {
        ASSERT_TRUE(store.is_stored(key));
    }
}

// The recycle counter keeps counting past 2^31 (a long run on large files
// gets there): a store whose counter starts just below it ends exactly that
// far above a store that starts at zero.
TEST(RecyclingStore, RecycleCountPassesTwoToTheThirtyFirst) {
    constexpr std::uint64_t start = (std::uint64_t{1} << 31) - 3;
    ppm::ContextStore<Recycling> from_zero;
    ppm::ContextStore<Recycling> near_limit;
    near_limit.start_recycle_count_at(start);
    for (std::uint32_t n = 0; n < 100100; ++n) {
        const ContextKey key = ppm::context_key(n, 3);
        from_zero.find_context(key);
        near_limit.find_context(key);
    }
    ASSERT_GT(from_zero.recycle_count(), 3u);
    EXPECT_EQ(near_limit.recycle_count(), start + from_zero.recycle_count());
}

// ----- the recency boost (qor_b) -----

struct BoostCase {
    std::uint16_t count;
    std::uint16_t total;
    std::uint16_t last;
    std::uint32_t width;
};

class RecencyBoost : public ::testing::TestWithParam<BoostCase> {};

template <typename Variant>
ppm::Found interval_of_m(const BoostCase& c, int symbol) {
    ppm::ContextStore<Variant> store;
    ContextStats& s = store.find_context(key_of({1, 2}));
    store.assign_counts(s, {{'m', 0, c.count}}, static_cast<std::uint16_t>(c.total - c.count), c.last);
    return ppm::symbol_interval(store, s, ppm::ExclusionSet{}, symbol);
}

TEST_P(RecencyBoost, WidthOfTheLastSymbol) {
    const BoostCase& c = GetParam();
    const ppm::Found f = interval_of_m<Recycling>(c, 'm');
    EXPECT_EQ(f.symbol, 'm');
    EXPECT_EQ(f.interval.start, 0u);
    EXPECT_EQ(f.interval.width, c.width);
    EXPECT_EQ(f.interval.total, c.total + (c.width - c.count));
    EXPECT_EQ(interval_of_m<FixedPool>(c, 'm').interval.width, c.count);  // qor_a never boosts

    // the decoder's search finds the same interval, and the escape above it
    ppm::ContextStore<Recycling> store;
    ContextStats& s = store.find_context(key_of({1, 2}));
    store.assign_counts(s, {{'m', 0, c.count}}, static_cast<std::uint16_t>(c.total - c.count), c.last);
    const ppm::ExclusionSet none;
    const std::uint32_t total = ppm::table_total(store, s, none);
    EXPECT_EQ(total, f.interval.total);
    const ppm::Found inside = ppm::find_symbol(store, s, none, static_cast<std::uint16_t>(c.width - 1), total);
    EXPECT_EQ(inside.symbol, 'm');
    EXPECT_EQ(inside.interval.width, c.width);
    const ppm::Found above = ppm::find_symbol(store, s, none, static_cast<std::uint16_t>(c.width), total);
    EXPECT_EQ(above.symbol, ppm::SYM_ESCAPE);
    EXPECT_EQ(above.interval.start, c.width);
}

INSTANTIATE_TEST_SUITE_P(Arithmetic, RecencyBoost,
                         ::testing::Values(BoostCase{7, 20, 'm', 7}, BoostCase{16, 30, 'm', 18},
                                           BoostCase{400, 8000, 'm', 450}, BoostCase{400, 8150, 'm', 400},
                                           BoostCase{400, 8000, ppm::NO_LAST_SYMBOL, 400},
                                           BoostCase{400, 8000, 'z', 400}));

TEST(RecencyBoost, ExcludedBoostedSymbolHasNoWidth) {
    ppm::ContextStore<Recycling> store;
    ContextStats& s = store.find_context(key_of({1, 2}));
    store.assign_counts(s, {{'m', 0, 400}}, 7600, 'm');
    ppm::ExclusionSet excluded;
    excluded.add('m');
    const ppm::Found f = ppm::symbol_interval(store, s, excluded, 'm');
    EXPECT_EQ(f.symbol, ppm::SYM_ESCAPE);
    EXPECT_EQ(f.interval.start, 0u);
    EXPECT_EQ(f.interval.width, 7600u);
    EXPECT_EQ(f.interval.total, 7600u);
}

TEST(RecencyBoost, ShiftsTheIntervalsAboveTheBoostedSymbol) {
    ppm::ContextStore<Recycling> store;
    ContextStats& s = store.find_context(key_of({1, 2}));
    store.assign_counts(s, {{'a', 0, 16}, {'b', 0, 10}}, 74, 'a');
    const ppm::ExclusionSet none;
    const ppm::Found b = ppm::symbol_interval(store, s, none, 'b');
    EXPECT_EQ(b.interval.start, 18u);
    EXPECT_EQ(b.interval.width, 10u);
    EXPECT_EQ(b.interval.total, 102u);
    const ppm::Found esc = ppm::symbol_interval(store, s, none, ppm::SYM_ESCAPE);
    EXPECT_EQ(esc.interval.start, 28u);
    EXPECT_EQ(esc.interval.width, 74u);
}

// Sorted entries give the cumulative counts of the full table: each byte's
// interval starts at the sum of the widths of the available byte values below
// it, and excluded ones take no room.
TEST(CodingTable, IntervalsFollowByteOrderAndSkipExcludedValues) {
    ppm::ContextStore<FixedPool> store;
    ContextStats& s = store.find_context(key_of({7, 7, 7}));
    for (int symbol : {'z', 'a', 'm', 'a', 'q', 'z', 'z'}) {
        store.update_stats(s, symbol, ppm::SYM_ESCAPE);
    }
    // a 12, m 6, q 6, z 18, escape 1 + 7 * 4 = 29
    ppm::ExclusionSet excluded;
    excluded.add('m');
    const struct {
        int symbol;
        std::uint32_t start;
        std::uint32_t width;
    } expected[] = {{'a', 0, 12}, {'q', 12, 6}, {'z', 18, 18}, {ppm::SYM_ESCAPE, 36, 29}, {'m', 36, 29}};
    for (const auto& e : expected) {
        const ppm::Found f = ppm::symbol_interval(store, s, excluded, e.symbol);
        EXPECT_EQ(f.interval.start, e.start) << e.symbol;
        EXPECT_EQ(f.interval.width, e.width) << e.symbol;
        EXPECT_EQ(f.interval.total, 65u);
    }
    EXPECT_EQ(ppm::table_total(store, s, excluded), 65u);
    for (std::uint16_t target = 0; target < 70; ++target) {
        const int want = target < 12 ? 'a' : target < 18 ? 'q' : target < 36 ? 'z' : ppm::SYM_ESCAPE;
        EXPECT_EQ(ppm::find_symbol(store, s, excluded, target, 65).symbol, want) << target;
    }
}

TEST(CodingTable, EntriesStaySortedWhileTheyGrowPastEveryBlockSize) {
    ppm::ContextStore<FixedPool> store;
    ContextStats& s = store.select_context(0, 0);
    for (int i = 0; i < 256; ++i) {
        const int symbol = (i * 97) % 256;  // every byte value once, out of order
        store.update_stats(s, symbol, ppm::SYM_ESCAPE);
    }
    EXPECT_EQ(s.size, 256);
    std::uint32_t start = 0;
    for (int b = 0; b < 256; ++b) {
        const ppm::Found f = ppm::symbol_interval(store, s, ppm::ExclusionSet{}, b);
        ASSERT_EQ(f.symbol, b);
        ASSERT_EQ(f.interval.start, start);
        start += f.interval.width;
    }
}

TEST(RecyclingCounts, OrderMinus1LearnsAndRecordsTheLastSymbol) {
    ppm::ContextStore<Recycling> store;
    ContextStats& order_minus1 = store.select_context(0, -1);
    store.update_stats(order_minus1, 'x', 'x');
    EXPECT_EQ(store.count_of(order_minus1, 'x'), 11);
    EXPECT_EQ(order_minus1.total, 267);
    EXPECT_EQ(order_minus1.last, 'x');
}

// ----- a real file that fills the pool -----

class PpmCorpusFile : public ::testing::TestWithParam<Program> {};

TEST_P(PpmCorpusFile, LargeTextFillsThePoolAndRoundTrips) {
    const Bytes input = test::read_file(test::corpus_dir() + "/book1");
    const Program p = GetParam();
    ModelCounts counts;
    const Bytes coded =
        test::encode_with([&](ByteReader& i, ByteWriter& o) { return encode_program(p, i, o); }, input, &counts);
    EXPECT_EQ(counts.node_count, 100000);
    if (p == Program::qor_a) {
        EXPECT_EQ(counts.recycle_count, 0);
    } else {
        EXPECT_GT(counts.recycle_count, 100000);
    }
    const test::Decoded back =
        test::decode_with([&](ByteReader& i, ByteWriter& o) { return decode_program(p, i, o); }, coded);
    EXPECT_EQ(back.result.end, DecodeEnd::complete);
    EXPECT_EQ(back.result.counts, counts);
    EXPECT_TRUE(back.bytes == input);
}

INSTANTIATE_TEST_SUITE_P(Programs, PpmCorpusFile, ::testing::Values(Program::qor_a, Program::qor_b));

}  // namespace
}  // namespace tildra

namespace tildra {
namespace {

// A record's coding table built the long way, as the plain table of all 257
// symbols: every symbol's width is its count (boosted in qor_b when it was
// counted last), or 0 when excluded or never seen, and intervals follow in
// symbol order.
struct PlainTable {
    std::uint32_t width[257];
    std::uint32_t cum[258];

    std::uint32_t total() const { return cum[257]; }
    int symbol_at(std::uint32_t target) const {
        for (int s = 0; s < 256; ++s) {
            if (target < cum[s + 1]) {
                return s;
            }
        }
        return ppm::SYM_ESCAPE;
    }
};

template <typename Variant>
PlainTable plain_table(const ppm::ContextStore<Variant>& store, const ContextStats& stats,
                       const ppm::ExclusionSet& excluded) {
    PlainTable table{};
    for (int i = 0; i < 257; ++i) {
        std::uint32_t count = store.count_of(stats, i);
        if (Variant::boosts_last_symbol && i == stats.last && stats.total + (count >> 3) < FREQ_LIMIT) {
            count += count >> 3;
        }
        table.width[i] = (i < 256 && excluded.has(i)) ? 0 : count;
        table.cum[i + 1] = table.cum[i] + table.width[i];
    }
    return table;
}

// One set of a step's forms (the total, the interval of each symbol, the
// symbol at each target) against the plain table; a coded byte's position
// is its place among the record's inline entries.
template <typename IntervalOf, typename SymbolAt>
void check_forms(const ContextStats& stats, const PlainTable& table, std::uint32_t total, IntervalOf interval_of,
                 SymbolAt symbol_at) {
    ASSERT_EQ(total, table.total());
    for (int x = 0; x < 257; ++x) {
        const ppm::Found f = interval_of(x);
        const int coded = (x < 256 && table.width[x] != 0) ? x : ppm::SYM_ESCAPE;
        ASSERT_EQ(f.symbol, coded);
        ASSERT_EQ(f.interval.start, table.cum[coded]);
        ASSERT_EQ(f.interval.width, table.width[coded]);
        ASSERT_EQ(f.interval.total, total);
        if (coded != ppm::SYM_ESCAPE && !stats.is_dense()) {
            ASSERT_EQ(stats.inline_entries[f.position].symbol, x);
        }
    }
    for (std::uint32_t target = 0; target < total + 20; ++target) {
        const int expected = table.symbol_at(target);
        const ppm::Found f = symbol_at(static_cast<std::uint16_t>(target), total);
        ASSERT_EQ(f.symbol, expected) << target;
        ASSERT_EQ(f.interval.start, table.cum[expected]);
        ASSERT_EQ(f.interval.width, table.width[expected]);
        if (expected != ppm::SYM_ESCAPE && !stats.is_dense()) {
            ASSERT_EQ(stats.inline_entries[f.position].symbol, expected);
        }
    }
}

// With nothing excluded, the first step's forms give the plain table too.
template <typename Variant>
void check_open_table(const ppm::ContextStore<Variant>& store, const ContextStats& stats) {
    if (stats.is_dense()) {
        // each group of 16 values carries the sum of their counts
        const ppm::DenseCounts& d = store.dense(stats);
        for (int g = 0; g < 16; ++g) {
            std::uint32_t sum = 0;
            for (int b = 16 * g; b < 16 * g + 16; ++b) {
                sum += store.count_of(stats, b);
            }
            ASSERT_EQ(d.group[g], sum) << g;
        }
    }
    check_forms(
        stats, plain_table(store, stats, ppm::ExclusionSet{}), ppm::open_total(store, stats),
        [&](int x) { return ppm::open_interval(store, stats, x); },
        [&](std::uint16_t target, std::uint32_t total) { return ppm::find_open_symbol(store, stats, target, total); });
}

// The forms of the later steps, with some byte values excluded.
template <typename Variant>
void check_excluded_table(const ppm::ContextStore<Variant>& store, const ContextStats& stats,
                          const ppm::ExclusionSet& excluded) {
    check_forms(
        stats, plain_table(store, stats, excluded), ppm::table_total(store, stats, excluded),
        [&](int x) { return ppm::symbol_interval(store, stats, excluded, x); },
        [&](std::uint16_t target, std::uint32_t total) {
            return ppm::find_symbol(store, stats, excluded, target, total);
        });
}

// A record that shrinks (reset, then counted again) keeps its old entries
// past its size; none of them may count, nor take qor_b's boost.
template <typename Variant>
void check_left_over_entries() {
    ppm::ContextStore<Variant> store;
    ContextStats& stats = store.find_context(ppm::context_key(0x616263, 3));
    std::vector<ppm::SymbolCount> eight;
    for (int b = 'a'; b < 'a' + ppm::INLINE_ENTRIES; ++b) {
        eight.push_back({static_cast<std::uint8_t>(b), 0, 40});
    }
    store.assign_counts(stats, eight, 5, 'e');
    store.assign_counts(stats, {{'c', 0, 9}, {'x', 0, 3}}, 2, 'e');
    ASSERT_EQ(stats.size, 2);
    EXPECT_EQ(ppm::open_interval(store, stats, 'e').symbol, ppm::SYM_ESCAPE);
    EXPECT_EQ(ppm::open_interval(store, stats, 'x').interval.start, 9u);
    check_open_table(store, stats);
    ppm::ExclusionSet excluded;
    check_excluded_table(store, stats, excluded);
    // 'c' counted last, in lane 0 and again, left over, in lane 2
    store.assign_counts(stats, {{'c', 0, 90}, {'x', 0, 3}}, 2, 'c');
    check_open_table(store, stats);
    for (const int b : {'x', 'c', 'd'}) {
        excluded.add(b);
        check_excluded_table(store, stats, excluded);
    }
}

TEST(CodingTable, LeftOverEntriesPastTheSizeAreNotCounted) {
    check_left_over_entries<FixedPool>();
    check_left_over_entries<Recycling>();
}

// The coder is handed intervals computed from a context's own byte values;
// records of every size, under exclusions of every density, give those of
// the plain table.
template <typename Variant>
void check_against_full_table(std::uint32_t seed) {
    std::mt19937 rng(seed);
    ppm::ContextStore<Variant> store;
    for (int round = 0; round < 300; ++round) {
        ContextStats& stats = store.find_context(ppm::context_key(static_cast<ppm::History>(round), 3));
        // contexts of every size, inline and indexed by value
        const int distinct = 1 + static_cast<int>(rng() % (round % 3 == 0 ? 200 : 12));
        const int updates = static_cast<int>(rng() % 1500);
        for (int u = 0; u < updates; ++u) {
            const int symbol = static_cast<int>(rng() % static_cast<unsigned>(distinct)) * 7 % 256;
            store.update_stats(stats, symbol, rng() % 3 == 0 ? ppm::SYM_ESCAPE : symbol);
        }
        // none, a few, most or nearly all byte values excluded: the sums
        // over a record's values go over the excluded or the available ones,
        // whichever are fewer
        const unsigned excluded_in_16[] = {0, 4, 12, 15};
        ppm::ExclusionSet excluded;
        for (int b = 0; b < 256; ++b) {
            if (rng() % 16 < excluded_in_16[round % 4]) {
                excluded.add(b);
            }
        }
        check_excluded_table(store, stats, excluded);
        check_open_table(store, stats);
        ppm::ExclusionSet after = excluded;
        ppm::exclude_all(store, stats, after);
        for (int b = 0; b < 256; ++b) {
            ASSERT_EQ(after.has(b), excluded.has(b) || store.count_of(stats, b) != 0);
        }
    }
}

TEST(CodingTable, MatchesTheFullTableOfAllSymbols) {
    check_against_full_table<FixedPool>(1);
    check_against_full_table<Recycling>(2);
}

// The updates that know the outcome of the step change a record exactly as
// the general update does: a coded symbol at the position its interval
// named, an escaped one entering as new.
template <typename Variant>
void check_known_outcome_updates(std::uint32_t seed) {
    std::mt19937 rng(seed);
    ppm::ContextStore<Variant> general;
    ppm::ContextStore<Variant> known;
    for (int round = 0; round < 60; ++round) {
        const ContextKey key = ppm::context_key(static_cast<ppm::History>(round), 4);
        ContextStats& g = general.find_context(key);
        ContextStats& k = known.find_context(key);
        const int distinct = 1 + static_cast<int>(rng() % (round % 2 == 0 ? 120 : 10));
        for (int u = 0; u < 2000; ++u) {
            const int symbol =
                rng() % 50 == 0 ? ppm::SYM_ESCAPE : static_cast<int>(rng() % static_cast<unsigned>(distinct)) * 5 % 256;
            const ppm::Found f = ppm::open_interval(known, k, symbol);
            if (f.symbol == symbol && symbol != ppm::SYM_ESCAPE) {
                general.update_stats(g, symbol, symbol);
                known.count_coded(k, symbol, f.position);
            } else if (rng() % 2 == 0 || symbol != ppm::SYM_ESCAPE) {
                general.update_stats(g, symbol, ppm::SYM_ESCAPE);
                known.count_escaped(k, symbol);
            } else {
                general.update_stats(g, symbol, symbol);
                known.count_coded(k, symbol, 0);
            }
            ASSERT_EQ(k.total, g.total);
            ASSERT_EQ(k.escape, g.escape);
            ASSERT_EQ(k.size, g.size);
            ASSERT_EQ(k.last, g.last);
            if (Variant::boosts_last_symbol && k.last < ppm::SYM_ESCAPE) {
                // the count each record keeps of its last byte value for the boost
                ASSERT_EQ(k.last_count, known.count_of(k, k.last));
                ASSERT_EQ(g.last_count, general.count_of(g, g.last));
            }
            for (int b = 0; b < 256; ++b) {
                ASSERT_EQ(known.count_of(k, b), general.count_of(g, b)) << b;
            }
        }
    }
}

TEST(PpmCounts, UpdatesThatKnowTheOutcomeMatchTheGeneralUpdate) {
    check_known_outcome_updates<FixedPool>(3);
    check_known_outcome_updates<Recycling>(4);
}

// Counts a random byte as an escape in a record of each of two stores that
// should hold the same records, and checks that both records agree.
template <typename Variant>
void count_in_both(std::mt19937& rng, ppm::ContextStore<Variant>& a, ContextStats& in_a, ppm::ContextStore<Variant>& b,
                   ContextStats& in_b, int step) {
    const int symbol = static_cast<int>(rng() % 256);
    a.update_stats(in_a, symbol, ppm::SYM_ESCAPE);
    b.update_stats(in_b, symbol, ppm::SYM_ESCAPE);
    ASSERT_EQ(in_a.total, in_b.total) << step;
    ASSERT_EQ(in_a.size, in_b.size) << step;
    ASSERT_EQ(a.count_of(in_a, symbol), b.count_of(in_b, symbol)) << step;
}

// After the same lookups, two stores hold the same records in the same order
// of use, and qor_b's has recycled often enough for that to mean something.
template <typename Variant>
void expect_same_records(const ppm::ContextStore<Variant>& a, const ppm::ContextStore<Variant>& b) {
    EXPECT_EQ(a.node_count(), b.node_count());
    EXPECT_EQ(a.recycle_count(), b.recycle_count());
    if (Variant::recycles_least_recently_used) {
        EXPECT_GT(a.recycle_count(), 10000);
    }
    EXPECT_EQ(a.keys_least_recent_first(), b.keys_least_recent_first());
}

// Home slots read a few lookups before they are used may be out of date
// (the index has grown, and in qor_b records have been recycled and moved):
// the lookups that take them still give the records, recyclings and order of
// use that plain lookups give.
template <typename Variant>
void check_home_slots_read_earlier(std::uint32_t seed) {
    std::mt19937 rng(seed);
    ppm::ContextStore<Variant> guided;
    ppm::ContextStore<Variant> plain;
    constexpr int DELAY = 3;
    ppm::History histories[DELAY];
    ppm::HomeSlots seen[DELAY];
    for (int i = 0; i < 250000; ++i) {
        // the low bytes recur often, so that the short orders are found
        const ppm::History h = rng() % 3 == 0 ? rng() % 2000 : (ppm::History{rng()} << 8 | rng() % 256);
        const int at = i % DELAY;
        if (i >= DELAY) {
            const int order = 5 - static_cast<int>(histories[at] % 4);
            ContextStats& g = guided.select_context(histories[at], order, seen[at]);
            ContextStats& p = plain.select_context(histories[at], order);
            ASSERT_NO_FATAL_FAILURE(count_in_both(rng, guided, g, plain, p, i));
        }
        histories[at] = h;
        seen[at] = guided.prefetch_records(h);
    }
    expect_same_records(guided, plain);
}

TEST(ContextStore, HomeSlotsReadEarlierGiveTheRecordsOfPlainLookups) {
    check_home_slots_read_earlier<FixedPool>(5);
    check_home_slots_read_earlier<Recycling>(6);
}

// Walks from order 5 down, as the coding loops make them, take the record
// that the one above names as its suffix whenever it still holds the suffix;
// in qor_b records are recycled under those names. They must give the
// records, recyclings and order of use that plain lookups give, and the
// guesses must be taken often enough for this to test them.
template <typename Variant>
void check_walks_through_suffix_guesses(std::uint32_t seed) {
    std::mt19937 rng(seed);
    ppm::ContextStore<Variant> walked;
    ppm::ContextStore<Variant> plain;
    const ppm::HomeSlots not_read;
    std::vector<ppm::History> recent(4000);
    int guesses_held = 0;
    for (int i = 0; i < 200000; ++i) {
        // half the walks repeat a recent history; the short contexts recur
        ppm::History h = (ppm::History{rng()} << 16 | rng() % 24 << 8 | rng() % 48) & ppm::HISTORY_MASK;
        ppm::History& again = recent[rng() % recent.size()];
        if (rng() % 2 == 0) {
            h = again;
        } else {
            again = h;
        }
        const int lowest = 2 + static_cast<int>(rng() % 4);
        const ContextStats* upper = nullptr;
        for (int order = ppm::MAX_ORDER; order >= lowest; --order) {
            if (order < ppm::MAX_ORDER &&
                walked.suffix_guess_holds(ppm::context_key(h, order + 1), ppm::context_key(h, order))) {
                ++guesses_held;
            }
            ContextStats& w = walked.select_context(h, order, not_read);
            ContextStats& p = plain.select_context(h, order);
            ASSERT_NO_FATAL_FAILURE(count_in_both(rng, walked, w, plain, p, i));
            if (upper != nullptr && upper != &walked.dummy_stats() && &w != &walked.dummy_stats()) {
                ASSERT_TRUE(walked.suffix_guess_holds(ppm::context_key(h, order + 1), ppm::context_key(h, order)))
                    << i;
            }
            upper = &w;
        }
    }
    EXPECT_GT(guesses_held, 50000);
    expect_same_records(walked, plain);
}

TEST(ContextStore, WalksThroughSuffixGuessesGiveTheRecordsOfPlainLookups) {
    check_walks_through_suffix_guesses<FixedPool>(7);
    check_walks_through_suffix_guesses<Recycling>(8);
}

}  // namespace
}  // namespace tildra
