#pragma once
// Short rows of lanes and wide products for the coding loops. On x86-64
// they are SSE2 registers, the compiler's vector extension and 128-bit
// products; every other processor gets plain arrays, loops and 64-bit
// arithmetic, which give the same numbers. This is the one place where the
// processor's vector instructions are named; only the library's own sources
// include it.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace tildra::platform {

// A row of sixteen 16-bit counts.
inline constexpr unsigned ROW_LANES = 16;

#if defined(__x86_64__)

// The high 32 bits of value * factor, a 96-bit product.
inline std::uint32_t high_product(std::uint32_t value, std::uint64_t factor) {
    __extension__ using Wide = unsigned __int128;
    return static_cast<std::uint32_t>((static_cast<Wide>(value) * factor) >> 64);
}

namespace lanes_detail {

// Sixteen 16-bit lanes; the compiler keeps them in one AVX2 register, or two
// SSE2 ones, whichever the function they are inlined into was built for.
using Lanes16 = std::uint16_t __attribute__((vector_size(32)));
using LaneMasks = std::array<std::array<std::uint16_t, ROW_LANES>, ROW_LANES + 1>;

// ABOVE[i] selects the lanes from i on.
alignas(64) inline constexpr LaneMasks ABOVE = [] {
    LaneMasks above{};
    for (unsigned i = 0; i <= ROW_LANES; ++i) {
        for (unsigned lane = i; lane < ROW_LANES; ++lane) {
            above[i][lane] = 0xFFFF;
        }
    }
    return above;
}();

}  // namespace lanes_detail

// Adds the increment to the lanes from `first` (0 .. 16) on of the row.
inline void row_add_from(std::uint16_t* row, unsigned first, std::uint16_t increment) {
    lanes_detail::Lanes16 lanes;
    lanes_detail::Lanes16 selected;
    std::memcpy(&lanes, row, sizeof lanes);
    std::memcpy(&selected, lanes_detail::ABOVE[first].data(), sizeof selected);
    lanes += selected & increment;
    std::memcpy(row, &lanes, sizeof lanes);
}

// One bit for every lane of the row that is above the target once raised by
// `raise`, lane 0 lowest. The raised lanes and the target are below 2^15.
inline std::uint32_t row_above(const std::uint16_t* row, std::uint16_t raise, std::uint16_t target) {
    const __m128i wide_raise = _mm_set1_epi16(static_cast<std::int16_t>(raise));
    const __m128i wide_target = _mm_set1_epi16(static_cast<std::int16_t>(target));
    __m128i low;
    __m128i high;
    std::memcpy(&low, row, sizeof low);
    std::memcpy(&high, row + 8, sizeof high);
    const __m128i above_low = _mm_cmpgt_epi16(_mm_add_epi16(low, wide_raise), wide_target);
    const __m128i above_high = _mm_cmpgt_epi16(_mm_add_epi16(high, wide_raise), wide_target);
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(above_low, above_high)));
}

// The number of bits set in 256 bits. SSE2 has no bit count, so the bits are
// counted per byte and the bytes added up by psadbw, all four words at once,
// rather than by four calls of the library's bit count.
inline int bit_count(const std::uint64_t (&words)[4]) {
    const __m128i ones = _mm_set1_epi8(0x55);
    const __m128i pairs = _mm_set1_epi8(0x33);
    const __m128i nibbles = _mm_set1_epi8(0x0F);
    __m128i total = _mm_setzero_si128();
    for (int half = 0; half < 2; ++half) {
        __m128i x;
        std::memcpy(&x, words + 2 * half, sizeof x);
        x = _mm_sub_epi8(x, _mm_and_si128(_mm_srli_epi16(x, 1), ones));
        x = _mm_add_epi8(_mm_and_si128(x, pairs), _mm_and_si128(_mm_srli_epi16(x, 2), pairs));
        x = _mm_and_si128(_mm_add_epi8(x, _mm_srli_epi16(x, 4)), nibbles);
        total = _mm_add_epi64(total, _mm_sad_epu8(x, _mm_setzero_si128()));
    }
    total = _mm_add_epi64(total, _mm_unpackhi_epi64(total, total));
    return _mm_cvtsi128_si32(total);
}

// Eight 32-bit lanes, as two SSE2 registers. A mask has every bit of a lane
// set or none.
class Lanes8 {
public:
    static Lanes8 splat(std::uint32_t value) {
        const __m128i v = _mm_set1_epi32(static_cast<int>(value));
        return {v, v};
    }
    static Lanes8 of(const std::array<std::uint32_t, 8>& v) {
        return {_mm_setr_epi32(lane(v[0]), lane(v[1]), lane(v[2]), lane(v[3])),
                _mm_setr_epi32(lane(v[4]), lane(v[5]), lane(v[6]), lane(v[7]))};
    }
    // Eight words in the processor's byte order.
    static Lanes8 load(const void* words) {
        const auto* halves = static_cast<const __m128i*>(words);
        return {_mm_loadu_si128(halves), _mm_loadu_si128(halves + 1)};
    }
    void store(std::uint32_t (&words)[8]) const {
        auto* halves = reinterpret_cast<__m128i*>(words);
        _mm_storeu_si128(halves, low_);
        _mm_storeu_si128(halves + 1, high_);
    }

    friend Lanes8 operator&(Lanes8 a, Lanes8 b) {
        return {_mm_and_si128(a.low_, b.low_), _mm_and_si128(a.high_, b.high_)};
    }
    friend Lanes8 operator+(Lanes8 a, Lanes8 b) {
        return {_mm_add_epi32(a.low_, b.low_), _mm_add_epi32(a.high_, b.high_)};
    }
    Lanes8 shifted_right(int bits) const {
        return {_mm_srli_epi32(low_, bits), _mm_srli_epi32(high_, bits)};
    }
    // Masks of the lanes where a equals b, and where a is above b, both
    // taken as signed.
    static Lanes8 equal(Lanes8 a, Lanes8 b) {
        return {_mm_cmpeq_epi32(a.low_, b.low_), _mm_cmpeq_epi32(a.high_, b.high_)};
    }
    static Lanes8 greater(Lanes8 a, Lanes8 b) {
        return {_mm_cmpgt_epi32(a.low_, b.low_), _mm_cmpgt_epi32(a.high_, b.high_)};
    }
    // The sum of the lanes.
    std::uint32_t sum() const {
        __m128i s = _mm_add_epi32(low_, high_);
        s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
        s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
        return static_cast<std::uint32_t>(_mm_cvtsi128_si32(s));
    }
    // Each lane the sum of itself and the lanes before it.
    Lanes8 running_sums() const {
        __m128i low = _mm_add_epi32(low_, _mm_slli_si128(low_, 4));
        low = _mm_add_epi32(low, _mm_slli_si128(low, 8));
        __m128i high = _mm_add_epi32(high_, _mm_slli_si128(high_, 4));
        high = _mm_add_epi32(high, _mm_slli_si128(high, 8));
        high = _mm_add_epi32(high, _mm_shuffle_epi32(low, _MM_SHUFFLE(3, 3, 3, 3)));
        return {low, high};
    }
    // One bit per lane of a mask, lane 0 lowest.
    unsigned mask_bits() const {
        return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(low_)) |
                                     (_mm_movemask_ps(_mm_castsi128_ps(high_)) << 4));
    }

private:
    Lanes8() = default;
    Lanes8(__m128i low, __m128i high) : low_(low), high_(high) {}
    static int lane(std::uint32_t value) { return static_cast<int>(value); }
    // Two members rather than an array of two: a copy of an array member is
    // a memcpy, which AddressSanitizer turns into a call of its own at every
    // copy of a row, where two registers are moved otherwise.
    __m128i low_;
    __m128i high_;
};

#else

inline std::uint32_t high_product(std::uint32_t value, std::uint64_t factor) {
    // value * factor = high * 2^32 + low; the sum below stays under 2^64.
    const std::uint64_t low = (factor & 0xFFFFFFFFu) * value;
    const std::uint64_t high = (factor >> 32) * value;
    return static_cast<std::uint32_t>((high + (low >> 32)) >> 32);
}

inline void row_add_from(std::uint16_t* row, unsigned first, std::uint16_t increment) {
    for (unsigned lane = first; lane < ROW_LANES; ++lane) {
        row[lane] = static_cast<std::uint16_t>(row[lane] + increment);
    }
}

inline std::uint32_t row_above(const std::uint16_t* row, std::uint16_t raise, std::uint16_t target) {
    std::uint32_t above = 0;
    for (unsigned lane = 0; lane < ROW_LANES; ++lane) {
        const auto raised = static_cast<std::uint16_t>(row[lane] + raise);
        above |= static_cast<std::uint32_t>(raised > target) << lane;
    }
    return above;
}

inline int bit_count(const std::uint64_t (&words)[4]) {
    int count = 0;
    for (const std::uint64_t word : words) {
        count += std::popcount(word);
    }
    return count;
}

class Lanes8 {
public:
    static Lanes8 splat(std::uint32_t value) {
        Lanes8 lanes;
        lanes.lane_.fill(value);
        return lanes;
    }
    static Lanes8 of(const std::array<std::uint32_t, 8>& values) {
        Lanes8 lanes;
        lanes.lane_ = values;
        return lanes;
    }
    static Lanes8 load(const void* words) {
        Lanes8 lanes;
        std::memcpy(lanes.lane_.data(), words, sizeof lanes.lane_);
        return lanes;
    }
    void store(std::uint32_t (&words)[8]) const { std::memcpy(words, lane_.data(), sizeof words); }

    friend Lanes8 operator&(Lanes8 a, Lanes8 b) {
        return a.combined(b, [](std::uint32_t x, std::uint32_t y) { return x & y; });
    }
    friend Lanes8 operator+(Lanes8 a, Lanes8 b) {
        return a.combined(b, [](std::uint32_t x, std::uint32_t y) { return x + y; });
    }
    Lanes8 shifted_right(int bits) const {
        return combined(*this, [bits](std::uint32_t x, std::uint32_t) { return x >> bits; });
    }
    static Lanes8 equal(Lanes8 a, Lanes8 b) {
        return a.combined(b, [](std::uint32_t x, std::uint32_t y) { return x == y ? ~std::uint32_t{0} : 0; });
    }
    static Lanes8 greater(Lanes8 a, Lanes8 b) {
        return a.combined(b, [](std::uint32_t x, std::uint32_t y) {
            return static_cast<std::int32_t>(x) > static_cast<std::int32_t>(y) ? ~std::uint32_t{0} : 0;
        });
    }
    std::uint32_t sum() const {
        std::uint32_t s = 0;
        for (const std::uint32_t x : lane_) {
            s += x;
        }
        return s;
    }
    Lanes8 running_sums() const {
        Lanes8 sums = *this;
        for (std::size_t i = 1; i < sums.lane_.size(); ++i) {
            sums.lane_[i] += sums.lane_[i - 1];
        }
        return sums;
    }
    unsigned mask_bits() const {
        unsigned bits = 0;
        for (std::size_t i = 0; i < lane_.size(); ++i) {
            bits |= (lane_[i] >> 31) << i;
        }
        return bits;
    }

private:
    Lanes8() = default;
    template <typename Op>
    Lanes8 combined(Lanes8 other, Op op) const {
        Lanes8 result;
        for (std::size_t i = 0; i < lane_.size(); ++i) {
            result.lane_[i] = op(lane_[i], other.lane_[i]);
        }
        return result;
    }
    std::array<std::uint32_t, 8> lane_;
};

#endif

}  // namespace tildra::platform
