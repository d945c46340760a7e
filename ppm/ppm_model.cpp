/*
 * Codes and restores a byte stream by walking each symbol from order 5 down towards order -1, with
 * an escape at each context that cannot code it. Both directions choose a record, derive an
 * interval from its counts and the exclusions, pass it to the range coder and exclude the record's
 * bytes before going lower. Counts change only once the symbol is settled, so both sides work from
 * equal tables. A change to the widths must therefore reach symbol_interval, table_total and
 * find_symbol alike.
 */
#include "ppm/ppm_model.hpp"

#include "core/range_coder.hpp"

namespace tildra::ppm {
namespace {

// qor_b widens the symbol last counted in a context by an eighth of its
// count, unless that would take the record's total to FREQ_LIMIT. The escape
// is boosted only after the end symbol, when nothing is coded any more.
struct Boost {
    // With no boost the symbol is 257, above the byte values and the escape, so the comparisons in
    // symbol_interval and find_symbol come out false without a separate test.
    int symbol = NO_LAST_SYMBOL;
    std::uint32_t amount = 0;
};

template <typename Variant>
Boost boost_of(const ContextStats& stats, const ExclusionSet& excluded) {
    if constexpr (!Variant::boosts_last_symbol) {
        return {};
    } else {
        const int last = stats.last;
        // The escape is let through before has() is asked, since the bitmap covers only 0..255. An
        // absent or excluded byte has no entry in this table, and boosting it would widen the
        // total by room that belongs to no symbol.
        if (last == NO_LAST_SYMBOL || (last != SYM_ESCAPE && (!stats.has(last) || excluded.has(last)))) {
            return {};
        }
        const std::uint32_t amount = stats.freq[last] >> 3u;
        if (stats.total + amount >= FREQ_LIMIT) {
            return {};
        }
        return {last, amount};
    }
}

inline int lowest_bit(std::uint64_t word) { return __builtin_ctzll(word); }

// Sum of the counts of the byte values the context has that are excluded.
std::uint32_t excluded_count(const ContextStats& stats, const ExclusionSet& excluded) {
    std::uint32_t sum = 0;
    for (int w = 0; w < 4; ++w) {
        for (std::uint64_t m = stats.present[w] & excluded.bits[w]; m != 0; m &= m - 1) {
            sum += stats.freq[64 * w + lowest_bit(m)];
        }
    }
    return sum;
}

// Sum of the counts of the available byte values below `byte`.
std::uint32_t available_count_below(const ContextStats& stats, const ExclusionSet& excluded, int byte) {
    std::uint32_t sum = 0;
    const int top_word = byte >> 6;
    for (int w = 0; w <= top_word; ++w) {
        std::uint64_t m = stats.present[w] & ~excluded.bits[w];
        // Keeps only the bits below the byte's own: for byte 65 the mask is 1, which leaves just
        // value 64, while word 0 was summed whole.
        if (w == top_word) {
            m &= (std::uint64_t{1} << (byte & 63)) - 1;
        }
        for (; m != 0; m &= m - 1) {
            sum += stats.freq[64 * w + lowest_bit(m)];
        }
    }
    return sum;
}

// The bytes' share of the table and the escape's width.
struct Shares {
    std::uint32_t bytes;
    std::uint32_t escape;
    Boost boost;
};

// Finds the available bytes' sum by subtraction, so only excluded bytes are visited. With total
// 30, escape 5 and excluded counts of 8, the bytes get 17 and the table 22; a boost of 2 on a byte
// makes these 19 and 24.
template <typename Variant>
Shares shares_of(const ContextStats& stats, const ExclusionSet& excluded) {
    Shares s;
    s.boost = boost_of<Variant>(stats, excluded);
    s.escape = stats.freq[SYM_ESCAPE];
    s.bytes = stats.total - s.escape - excluded_count(stats, excluded);
    if (s.boost.symbol == SYM_ESCAPE) {
        s.escape += s.boost.amount;
    } else {
        s.bytes += s.boost.amount;
    }
    return s;
}

// Setting the low bit keeps each count nonzero, so the bitmap stays right: 1 stays 1, 7 becomes 3,
// 8 becomes 5. The total is summed afresh because this rounding can move it away from half the old
// one.
void halve(ContextStats& stats) {
    std::uint32_t total = 0;
    for (int w = 0; w < 4; ++w) {
        for (std::uint64_t m = stats.present[w]; m != 0; m &= m - 1) {
            std::uint16_t& count = stats.freq[64 * w + lowest_bit(m)];
            count = static_cast<std::uint16_t>((count >> 1) | 1);
            total += count;
        }
    }
    std::uint16_t& escape = stats.freq[SYM_ESCAPE];
    escape = static_cast<std::uint16_t>((escape >> 1) | 1);
    stats.total = static_cast<std::uint16_t>(total + escape);
}

}  // namespace

template <typename Variant>
Interval symbol_interval(const ContextStats& stats, const ExclusionSet& excluded, int symbol) {
    const Shares s = shares_of<Variant>(stats, excluded);
    const std::uint32_t total = s.bytes + s.escape;
    if (symbol == SYM_ESCAPE || !stats.has(symbol) || excluded.has(symbol)) {
        return {s.bytes, s.escape, total};
    }
    std::uint32_t start = available_count_below(stats, excluded, symbol);
    std::uint32_t width = stats.freq[symbol];
    if (s.boost.symbol == symbol) {
        width += s.boost.amount;
    } else if (s.boost.symbol < symbol) {
        start += s.boost.amount;
    }
    return {start, width, total};
}

// The decoder needs the total before it knows the symbol; it has to equal the one symbol_interval
// gave the encoder at this step.
template <typename Variant>
std::uint32_t table_total(const ContextStats& stats, const ExclusionSet& excluded) {
    const Shares s = shares_of<Variant>(stats, excluded);
    return s.bytes + s.escape;
}

// Adds widths in byte order until the sum passes the target; total must come from table_total for
// the same record and exclusions. With widths 6 for 'a', 4 for 'b' and 3 for the escape, total is
// 13: target 7 gives 'b' at start 6, and targets 10 to 12 give the escape.
template <typename Variant>
Found find_symbol(const ContextStats& stats, const ExclusionSet& excluded, std::uint16_t target, std::uint32_t total) {
    const Boost boost = boost_of<Variant>(stats, excluded);
    std::uint32_t start = 0;
    for (int w = 0; w < 4; ++w) {
        for (std::uint64_t m = stats.present[w] & ~excluded.bits[w]; m != 0; m &= m - 1) {
            const int byte = 64 * w + lowest_bit(m);
            std::uint32_t width = stats.freq[byte];
            if (byte == boost.symbol) {
                width += boost.amount;
            }
            if (target < start + width) {
                return {byte, {start, width, total}};
            }
            start += width;
        }
    }
    return {SYM_ESCAPE, {start, total - start, total}};
}

template <typename Variant>
void update_stats(ContextStore<Variant>& store, ContextStats& stats, int symbol, int credited) {
    // The dummy record stands in for every context a full pool cannot hold, so counting in it
    // would mix unrelated contexts.
    if (store.is_frozen(stats)) {
        return;
    }
    if constexpr (Variant::boosts_last_symbol) {
        stats.last = static_cast<std::uint16_t>(symbol);
    }
    stats.freq[symbol] = static_cast<std::uint16_t>(stats.freq[symbol] + CODED_INCREMENT);
    // symbol and credited may be the same, and this then adds to the sum just stored: a byte new
    // to the context goes from 0 to 10.
    stats.freq[credited] = static_cast<std::uint16_t>(stats.freq[credited] + CREDIT_INCREMENT);
    stats.total = static_cast<std::uint16_t>(stats.total + CODED_INCREMENT + CREDIT_INCREMENT);
    if (symbol != SYM_ESCAPE) {
        stats.present[symbol >> 6] |= std::uint64_t{1} << (symbol & 63);
    }
    // This comes after the bit is set, because halve rebuilds the total from the bitmap and would
    // miss a new byte without one.
    if (stats.total >= FREQ_LIMIT) {
        halve(stats);
    }
}

namespace {

// Orders visited for one symbol, highest first; the last one coded it.
struct Walk {
    // Room for orders 5 to -1. The pointers stay good for the whole walk: a lookup moves its
    // record to the recently used end, so the later lookups for the same symbol do not recycle it.
    ContextStats* visited[MAX_ORDER + 2];
    int steps = 0;
};

template <typename Variant>
void update_walk(ContextStore<Variant>& store, const Walk& walk, int symbol) {
    for (int i = 0; i < walk.steps; ++i) {
        // The order that coded the symbol gives it 10 in all; the higher ones give it 6 and their
        // escape 4.
        update_stats(store, *walk.visited[i], symbol, i + 1 == walk.steps ? symbol : SYM_ESCAPE);
    }
}

}  // namespace

template <typename Variant>
ModelCounts encode_stream(ByteReader& input, ByteWriter& output) {
    RangeEncoder coder = rc_create_encoder(output);
    ContextStore<Variant> store;
    History history = 0;
    for (;;) {
        const int byte = input.get();
        const int symbol = byte < 0 ? SYM_END : byte;
        ExclusionSet excluded;
        Walk walk;
        for (int order = MAX_ORDER;; --order) {
            ContextStats& stats = store.select_context(history, order);
            walk.visited[walk.steps++] = &stats;
            const Interval iv = symbol_interval<Variant>(stats, excluded, symbol);
            rc_encode_interval(coder, iv.start, iv.width, iv.total);
            // The end symbol escapes down to order -1, where every byte value
            // is available too; a byte is coded at its first order that has it.
            if (order < 0 || (symbol != SYM_END && stats.has(symbol) && !excluded.has(symbol))) {
                break;
            }
            // An escape says that the symbol is none of this record's available bytes, so the
            // lower orders need give them no width.
            excluded.add_all_of(stats);
        }
        update_walk(store, walk, symbol);
        if (symbol == SYM_END) {
            break;
        }
        history = history_push(history, symbol);
    }
    rc_finish(coder);
    return {store.node_count(), store.recycle_count()};
}

template <typename Variant>
DecodeResult decode_stream(ByteReader& input, ByteWriter& output) {
    RangeDecoder coder = rc_create_decoder(input);
    ContextStore<Variant> store;
    History history = 0;
    for (;;) {
        ExclusionSet excluded;
        Walk walk;
        int symbol = SYM_ESCAPE;
        for (int order = MAX_ORDER;; --order) {
            ContextStats& stats = store.select_context(history, order);
            walk.visited[walk.steps++] = &stats;
            const std::uint32_t total = table_total<Variant>(stats, excluded);
            const Found found = find_symbol<Variant>(stats, excluded, rc_decode_target(coder, total), total);
            rc_decode_interval(coder, found.interval.start, found.interval.width);
            symbol = found.symbol;
            // An escape at order -1 has nowhere lower to go and ends the walk as the end symbol.
            if (symbol != SYM_ESCAPE || order < 0) {
                break;
            }
            excluded.add_all_of(stats);
        }
        const ModelCounts counts{store.node_count(), store.recycle_count()};
        // Tested before the end symbol, so that a symbol decoded from beyond the end of a cut-off
        // stream cannot report it complete.
        if (input.overran()) [[unlikely]] {
            return {DecodeEnd::truncated, counts};
        }
        if (symbol == SYM_END) {
            return {DecodeEnd::complete, counts};
        }
        if (output.failed()) [[unlikely]] {
            return {DecodeEnd::output_failed, counts};
        }
        update_walk(store, walk, symbol);
        output.put(static_cast<std::uint8_t>(symbol));
        history = history_push(history, symbol);
    }
}

template Interval symbol_interval<FixedPool>(const ContextStats&, const ExclusionSet&, int);
template Interval symbol_interval<Recycling>(const ContextStats&, const ExclusionSet&, int);
template std::uint32_t table_total<FixedPool>(const ContextStats&, const ExclusionSet&);
template std::uint32_t table_total<Recycling>(const ContextStats&, const ExclusionSet&);
template Found find_symbol<FixedPool>(const ContextStats&, const ExclusionSet&, std::uint16_t, std::uint32_t);
template Found find_symbol<Recycling>(const ContextStats&, const ExclusionSet&, std::uint16_t, std::uint32_t);
template void update_stats<FixedPool>(ContextStore<FixedPool>&, ContextStats&, int, int);
template void update_stats<Recycling>(ContextStore<Recycling>&, ContextStats&, int, int);
template ModelCounts encode_stream<FixedPool>(ByteReader&, ByteWriter&);
template ModelCounts encode_stream<Recycling>(ByteReader&, ByteWriter&);
template DecodeResult decode_stream<FixedPool>(ByteReader&, ByteWriter&);
template DecodeResult decode_stream<Recycling>(ByteReader&, ByteWriter&);

}  // namespace tildra::ppm
