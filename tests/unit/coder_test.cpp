// The range coder and the frequency table against their worked examples, and
// round trips of random symbol sequences through random tables.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>

#include "lib/core/checked_alloc.hpp"
#include "lib/core/range_coder.hpp"
#include "tests/support/test_support.hpp"

namespace tildra {
namespace {

using test::Bytes;
using test::hex_bytes;

Bytes encode_symbols(const FreqTable& table, const std::vector<int>& symbols) {
    Bytes out;
    {
        ByteWriter writer(out);
        RangeEncoder rc = rc_create_encoder(writer);
        for (int s : symbols) {
            rc_encode(rc, table, s);
        }
        rc_finish(rc);
    }
    return out;
}

struct FreshTableCase {
    const char* name;
    std::vector<int> symbols;
    const char* coded;
};

class FreshTableStreams : public ::testing::TestWithParam<FreshTableCase> {};

TEST_P(FreshTableStreams, EncodeAndDecodeExactly) {
    const FreqTable table(SYMBOL_COUNT, FREQ_LIMIT);
    const Bytes coded = encode_symbols(table, GetParam().symbols);
    EXPECT_EQ(test::hex_string(coded), test::hex_string(hex_bytes(GetParam().coded)));

    Bytes padded = coded;
    padded.push_back(0x5A);  // never read
    ByteReader reader(padded);
    RangeDecoder rc = rc_create_decoder(reader);
    for (int expected : GetParam().symbols) {
        EXPECT_EQ(rc_decode(rc, table), expected);
        EXPECT_GE(rc.range, RC_BOTTOM);
    }
    EXPECT_EQ(reader.consumed(), coded.size());
    EXPECT_FALSE(reader.overran());
}

INSTANTIATE_TEST_SUITE_P(Vectors, FreshTableStreams,
                         ::testing::Values(FreshTableCase{"end", {256}, "FF 00 FF 00 00"},
                                           FreshTableCase{"zero", {0}, "00 00 00 00 00"},
                                           FreshTableCase{"ff", {255}, "FE 01 FE 01"},
                                           // the third symbol straddles 0xD5000000 and is cut
                                           FreshTableCase{"cut", {213, 213, 214}, "D4 FF FF 53 00"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RangeCoder, SmallRangeCutKeepsTheLowerPart) {
    const FreqTable table(SYMBOL_COUNT, FREQ_LIMIT);
    Bytes out;
    ByteWriter writer(out);
    RangeEncoder rc = rc_create_encoder(writer);
    rc_encode(rc, table, 213);
    rc_encode(rc, table, 213);
    EXPECT_EQ(rc.low + (rc.range / 257) * 214, 0xD4FFFF53u);
    rc_encode(rc, table, 214);
    EXPECT_EQ(rc.range, 173u * 256u);
    EXPECT_EQ(rc.low, 0xFFFF5300u);
}

TEST(RangeCoder, FreshEncoderCodingTheEndSymbol) {
    const FreqTable table(SYMBOL_COUNT, FREQ_LIMIT);
    Bytes out;
    ByteWriter writer(out);
    RangeEncoder rc = rc_create_encoder(writer);
    rc_encode(rc, table, 256);
    // low 0xFF00FF00 and range 0xFF00FF before the settling loop, which
    // writes FF once and shifts both
    writer.flush();
    EXPECT_EQ(test::hex_string(out), "FF");
    EXPECT_EQ(rc.low, 0x00FF0000u);
    EXPECT_EQ(rc.range, 0xFF00FF00u);
}

TEST(RangeCoder, TotalOfOneNeitherNarrowsNorWrites) {
    // A context holding nothing but the escape: total 1, the escape's width 1.
    Bytes out;
    ByteWriter writer(out);
    RangeEncoder rc = rc_create_encoder(writer);
    const FreqTable fresh(SYMBOL_COUNT, FREQ_LIMIT);
    rc_encode(rc, fresh, 100);
    const RangeEncoder before = rc;
    rc_encode_interval(rc, 0, 1, 1);
    writer.flush();
    EXPECT_EQ(rc.low, before.low);
    EXPECT_EQ(rc.range, before.range);
    EXPECT_EQ(out.size(), 0u);
}

TEST(RangeCoder, DecodeTargetIsReducedToSixteenBits) {
    ByteReader reader(std::span<const std::uint8_t>{});
    RangeDecoder rc;
    rc.stream = &reader;
    rc.low = 0;
    rc.range = 257;  // quotient 1 for a total of 257
    rc.code = 65536 + 5;
    EXPECT_EQ(rc_decode_target(rc, 257), 5);
}

TEST(FreqTable, CreateGivesEveryCountOne) {
    const FreqTable table(SYMBOL_COUNT, FREQ_LIMIT);
    EXPECT_EQ(table.count(), 257);
    EXPECT_EQ(table.limit(), 8192);
    EXPECT_EQ(table.total(), 257);
    for (int i = 0; i < 257; ++i) {
        EXPECT_EQ(table.freq(i), 1);
        EXPECT_EQ(table.cum(i), i);
    }
}

TEST(FreqTable, HalvesAtThe1984thUpdateOfOneSymbol) {
    for (int s : {0, 97, 256}) {
        FreqTable table(SYMBOL_COUNT, FREQ_LIMIT);
        for (int i = 0; i < 1983; ++i) {
            freq_update(table, s, 4);
        }
        EXPECT_EQ(table.total(), 8189);
        freq_update(table, s, 4);
        EXPECT_EQ(table.total(), 4225);
        for (int i = 0; i < 257; ++i) {
            EXPECT_EQ(table.freq(i), i == s ? 3969 : 1);
            EXPECT_EQ(table.cum(i + 1) - table.cum(i), table.freq(i));
        }
    }
}

TEST(FreqTable, HalvingWhenTheLimitIsReachedExactly) {
    FreqTable reached(2, 8);
    freq_update(reached, 0, 6);  // total 8: halved
    EXPECT_EQ(reached.freq(0), 3);
    EXPECT_EQ(reached.freq(1), 1);
    EXPECT_EQ(reached.cum(0), 0);
    EXPECT_EQ(reached.cum(1), 3);
    EXPECT_EQ(reached.cum(2), 4);

    FreqTable below(2, 8);
    freq_update(below, 1, 5);  // total 7: kept
    EXPECT_EQ(below.freq(0), 1);
    EXPECT_EQ(below.freq(1), 6);
    EXPECT_EQ(below.cum(1), 1);
    EXPECT_EQ(below.cum(2), 7);
}

TEST(FreqTable, HalvingMapsCountsToOddValues) {
    FreqTable table(10, 8192);
    const std::uint16_t adds[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 0};
    for (int i = 0; i < 10; ++i) {
        if (adds[i] != 0) {
            freq_update(table, i, adds[i]);
        }
    }
    freq_update(table, 9, static_cast<std::uint16_t>(8192 - table.total()));  // reach the limit
    // counts were 1 2 3 4 5 6 7 8 9 and the rest
    const std::uint16_t halved[9] = {1, 1, 1, 3, 3, 3, 3, 5, 5};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(table.freq(i), halved[i]) << i;
    }
}

TEST(FreqSearch, FreshTable) {
    const FreqTable table(SYMBOL_COUNT, FREQ_LIMIT);
    for (int t = 0; t < 65536; ++t) {
        ASSERT_EQ(freq_search(table, static_cast<std::uint16_t>(t)), t < 257 ? t : 256);
    }
}

// The two levels of cumulative counts agree with one flat sum of the counts,
// on both sides of every block boundary, and the search finds each target's
// symbol, for tables of several sizes.
TEST(FreqTable, CumulativeCountsAndSearchMatchAFlatSum) {
    std::mt19937 rng(99);
    for (int count : {2, 4, 15, 16, 17, 33, 257}) {
        FreqTable table(count, FREQ_LIMIT);
        for (int u = 0; u < 3000; ++u) {
            freq_update(table, static_cast<int>(rng() % static_cast<unsigned>(count)),
                        static_cast<std::uint16_t>(1 + rng() % 9));
            std::vector<int> cum(static_cast<std::size_t>(count) + 1, 0);
            for (int i = 0; i < count; ++i) {
                ASSERT_GE(table.freq(i), 1);
                cum[static_cast<std::size_t>(i) + 1] = cum[static_cast<std::size_t>(i)] + table.freq(i);
            }
            for (int i = 0; i <= count; ++i) {
                ASSERT_EQ(table.cum(i), cum[static_cast<std::size_t>(i)]) << count << " " << i;
            }
            ASSERT_LT(table.total(), FREQ_LIMIT);
            if (u % 97 == 0) {
                for (int t = 0; t < 65536; t += (t < table.total() + 40 ? 1 : 331)) {
                    int expected = count - 1;
                    for (int i = 0; i < count - 1; ++i) {
                        if (t < cum[static_cast<std::size_t>(i) + 1]) {
                            expected = i;
                            break;
                        }
                    }
                    ASSERT_EQ(freq_search(table, static_cast<std::uint16_t>(t)), expected) << count << " " << t;
                }
            }
        }
    }
}

// The table divides by its total with a multiplication; the quotient must be
// exact for every total the table passes through and every 32-bit value.
TEST(FreqTable, DivisionByTheTotalIsExact) {
    std::mt19937 rng(7);
    FreqTable table(2, FREQ_MAX_TOTAL);
    for (std::uint32_t total = 2; total < FREQ_MAX_TOTAL; ++total) {
        ASSERT_EQ(table.total(), total);
        const std::uint32_t edges[] = {0, 1, total - 1, total, total + 1, 0xFFFFFFFFu, 0xFFFFFFFFu - total,
                                       0xFFFFFFFFu / total * total, 0xFFFFFFFFu / total * total - 1};
        for (const std::uint32_t value : edges) {
            ASSERT_EQ(table.divide_by_total(value), value / total) << value << " / " << total;
        }
        for (int i = 0; i < 64; ++i) {
            const std::uint32_t multiple = total * (rng() % (0xFFFFFFFFu / total + 1));
            for (const std::uint32_t value : {static_cast<std::uint32_t>(rng()), multiple, multiple - 1}) {
                ASSERT_EQ(table.divide_by_total(value), value / total) << value << " / " << total;
            }
        }
        freq_update(table, static_cast<int>(total % 2), 1);
    }
}

// Random intervals in the shape the models hand over: totals from 1 to 8191,
// widths from 1 to the whole total.
struct IntervalStep {
    std::uint32_t start;
    std::uint32_t width;
    std::uint32_t total;
};

std::vector<IntervalStep> random_steps(std::mt19937& rng) {
    std::vector<IntervalStep> steps(rng() % 3000);
    for (IntervalStep& step : steps) {
        step.total = 1 + rng() % (rng() % 4 == 0 ? 8191 : 300);
        step.width = 1 + rng() % (rng() % 3 == 0 ? step.total : std::max(1u, step.total / 16));
        step.width = std::min(step.width, step.total);
        step.start = rng() % (step.total - step.width + 1);
    }
    return steps;
}

// Codes the steps, each with `code_step(rc, writer, step)`, then finishes.
template <typename CodeStep>
Bytes encode_steps_with(const std::vector<IntervalStep>& steps, CodeStep code_step) {
    Bytes coded;
    ByteWriter writer(coded);
    RangeEncoder rc = rc_create_encoder(writer);
    for (const IntervalStep& step : steps) {
        code_step(rc, writer, step);
        EXPECT_GE(rc.range, RC_BOTTOM);
        EXPECT_LE(std::uint64_t{rc.low} + rc.range, std::uint64_t{1} << 32);
    }
    rc_finish(rc);
    writer.flush();
    return coded;
}

Bytes encode_steps(const std::vector<IntervalStep>& steps) {
    return encode_steps_with(steps, [](RangeEncoder& rc, ByteWriter&, const IntervalStep& step) {
        rc_encode_interval(rc, step.start, step.width, step.total);
    });
}

// The coder's steps one byte at a time, as plainly as they can be written:
// the encoder moves several settled bytes at once, and must write exactly
// what this loop writes.
Bytes encode_steps_byte_by_byte(const std::vector<IntervalStep>& steps) {
    Bytes coded;
    std::uint32_t low = 0;
    std::uint32_t range = 0xFFFFFFFFu;
    for (const IntervalStep& step : steps) {
        const std::uint32_t r = range / step.total;
        low += r * step.start;
        range = r * step.width;
        while (((low ^ (low + range)) >> 24) == 0) {
            coded.push_back(static_cast<std::uint8_t>(low >> 24));
            low <<= 8;
            range <<= 8;
        }
        while (range < RC_BOTTOM) {
            range = (RC_BOTTOM - (low & (RC_BOTTOM - 1))) << 8;
            coded.push_back(static_cast<std::uint8_t>(low >> 24));
            low <<= 8;
        }
    }
    for (int i = 0; i < 4; ++i) {
        coded.push_back(static_cast<std::uint8_t>(low >> 24));
        low <<= 8;
    }
    return coded;
}

// The same steps coded straight into reserved room, as the order-1 encoder
// codes its runs: no symbol may write more than RC_MAX_SYMBOL_BYTES.
Bytes encode_steps_into_room(const std::vector<IntervalStep>& steps) {
    return encode_steps_with(steps, [](RangeEncoder& rc, ByteWriter& writer, const IntervalStep& step) {
        std::uint8_t* const room = writer.reserve(RC_SYMBOL_ROOM);
        std::uint8_t* const end = rc_encode_scaled_at(rc, room, rc.range / step.total, step.start, step.width);
        EXPECT_LE(static_cast<std::size_t>(end - room), RC_MAX_SYMBOL_BYTES);
        writer.commit(end);
    });
}

TEST(RangeCoder, RandomIntervalsCodeAsTheByteAtATimeLoop) {
    std::mt19937 rng(2024);
    for (int round = 0; round < 300; ++round) {
        const std::vector<IntervalStep> steps = random_steps(rng);
        const Bytes expected = encode_steps_byte_by_byte(steps);
        ASSERT_EQ(encode_steps(steps), expected) << round;
        ASSERT_EQ(encode_steps_into_room(steps), expected) << round;
    }
}

// The decoder, told each total and given the interval of the symbol its
// target falls in, reads exactly the encoder's bytes and never fewer than
// 8192 units of range, whether the stream is followed by more bytes or ends.
TEST(RangeCoder, RandomIntervalsRoundTripAndReadExactlyTheirBytes) {
    std::mt19937 rng(12345);
    for (int round = 0; round < 300; ++round) {
        const std::vector<IntervalStep> steps = random_steps(rng);
        const Bytes coded = encode_steps(steps);
        for (const bool followed : {true, false}) {
            Bytes input = coded;
            if (followed) {
                input.insert(input.end(), {1, 2, 3});
            }
            ByteReader reader(input);
            RangeDecoder rc = rc_create_decoder(reader);
            for (const IntervalStep& step : steps) {
                const std::uint16_t target = rc_decode_target(rc, step.total);
                ASSERT_GE(target, step.start);
                ASSERT_LT(target, step.start + step.width);
                rc_decode_interval(rc, step.start, step.width);
                ASSERT_GE(rc.range, RC_BOTTOM);
            }
            EXPECT_EQ(reader.consumed(), coded.size());
            EXPECT_FALSE(reader.overran());
        }
    }
}

// Blocks from 2 MiB up take another path (whole huge pages); both paths must
// honour the alignment asked for and give every byte asked for.
TEST(CheckedAlloc, BlocksAreAlignedAndWholeOnBothSidesOfTheHugePagePath) {
    for (const std::size_t size : {std::size_t{64}, std::size_t{64} << 10, (std::size_t{2} << 20) - 64,
                                   std::size_t{2} << 20, (std::size_t{5} << 20) + 64}) {
        for (const std::size_t alignment : {std::size_t{0}, std::size_t{64}}) {
            void* block = checked_alloc(standard_allocator(), size, alignment);
            ASSERT_NE(block, nullptr);
            if (alignment != 0) {
                EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignment, 0u) << size;
            }
            auto* bytes = static_cast<unsigned char*>(block);
            std::fill(bytes, bytes + size, static_cast<unsigned char>(size));
            EXPECT_EQ(bytes[size - 1], static_cast<unsigned char>(size));
            checked_free(standard_allocator(), block);
        }
    }
}

}  // namespace
}  // namespace tildra
