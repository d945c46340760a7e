#include "lib/ppm/ppm_model.hpp"

#include <array>
#include <bit>
#include <cstddef>

#include "lib/core/range_coder.hpp"
#include "lib/platform/lanes.hpp"

namespace tildra::ppm {
namespace {

// qor_b widens the symbol last counted in a context by an eighth of its
// count, unless that would take the record's total to FREQ_LIMIT; a count
// below 8 gets nothing. The escape is boosted only after the end symbol, when
// nothing is coded any more.
template <typename Variant>
int boosted_symbol(const ContextStats& stats) {
    if constexpr (Variant::boosts_last_symbol) {
        return stats.last;
    } else {
        return NO_LAST_SYMBOL;
    }
}

inline std::uint32_t boosted_width(const ContextStats& stats, std::uint32_t count) {
    const std::uint32_t boost = count >> 3;
    return stats.total + boost < FREQ_LIMIT ? count + boost : count;
}

template <typename Variant>
std::uint32_t escape_width(const ContextStats& stats) {
    return boosted_symbol<Variant>(stats) == SYM_ESCAPE ? boosted_width(stats, stats.escape) : stats.escape;
}

template <typename Variant>
std::uint32_t byte_width(const ContextStats& stats, const SymbolCount& entry) {
    return entry.symbol == boosted_symbol<Variant>(stats) ? boosted_width(stats, entry.count) : entry.count;
}

}  // namespace

namespace {

// A record's inline entries as eight 32-bit lanes of byte values and eight
// of counts, so that one pass of compares and masked sums gives what a loop
// over the entries gives, without a branch whose outcome depends on the
// bytes coded. Lanes from `size` on hold whatever the record last had there:
// their counts are taken as 0, so they add nothing to a sum, and since they
// come after every real entry, the lowest lane holding a byte value is
// always a real one if any is.
struct InlineLanes {
    using Lanes8 = platform::Lanes8;
    Lanes8 symbol;
    Lanes8 count;

    explicit InlineLanes(const ContextStats& stats) : InlineLanes(stats, entry_lanes(stats)) {}
    // Lanes holding `byte`, or a value below it.
    Lanes8 equal(int byte) const { return Lanes8::equal(symbol, Lanes8::splat(static_cast<std::uint32_t>(byte))); }
    Lanes8 less(int byte) const { return Lanes8::greater(Lanes8::splat(static_cast<std::uint32_t>(byte)), symbol); }
    // The sum of the counts in the lanes of a mask.
    std::uint32_t count_sum(Lanes8 mask) const { return (count & mask).sum(); }
    std::uint32_t all_counts() const { return count.sum(); }
    // Takes the counts of the excluded byte values as 0, as their widths
    // are. Every lane is tested, past the size too, so that no branch
    // depends on how many entries the record has or which are excluded.
    void exclude(const ContextStats& stats, const ExclusionSet& excluded) {
        unsigned kept = 0;
        for (int i = 0; i < INLINE_ENTRIES; ++i) {
            kept |= static_cast<unsigned>(!excluded.has(stats.inline_entries[i].symbol)) << i;
        }
        const Lanes8 lane_bit = Lanes8::of({1, 2, 4, 8, 16, 32, 64, 128});
        count = count & Lanes8::equal(Lanes8::splat(kept) & lane_bit, lane_bit);
    }

private:
    struct Entries {
        Lanes8 symbols;
        Lanes8 counts;
    };
    InlineLanes(const ContextStats& stats, const Entries& entries)
        : symbol(entries.symbols),
          count(entries.counts & Lanes8::greater(Lanes8::splat(stats.size), Lanes8::of({0, 1, 2, 3, 4, 5, 6, 7}))) {}

    // Each entry is one word: on a little-endian processor its byte value is
    // the word's low 8 bits and its count the high 16, so the lanes are the
    // words masked and shifted; otherwise they are gathered entry by entry.
    static Entries entry_lanes(const ContextStats& stats) {
        static_assert(sizeof(SymbolCount) == 4 && offsetof(SymbolCount, count) == 2 && INLINE_ENTRIES == 8);
        if constexpr (std::endian::native == std::endian::little) {
            const Lanes8 words = Lanes8::load(stats.inline_entries);
            return {words & Lanes8::splat(0xFF), words.shifted_right(16)};
        } else {
            std::array<std::uint32_t, 8> symbols{};
            std::array<std::uint32_t, 8> counts{};
            for (int i = 0; i < INLINE_ENTRIES; ++i) {
                symbols[i] = stats.inline_entries[i].symbol;
                counts[i] = stats.inline_entries[i].count;
            }
            return {Lanes8::of(symbols), Lanes8::of(counts)};
        }
    }
};

// The boost of whichever byte value was counted last, from the count the
// record keeps of it; 0 when the escape was (its boost is in escape_width),
// when nothing was, and always in qor_a. A byte value counted last has a
// count in the record.
template <typename Variant>
[[gnu::always_inline]] inline std::uint32_t last_byte_boost(const ContextStats& stats) {
    return boosted_symbol<Variant>(stats) < SYM_ESCAPE ? boosted_width(stats, stats.last_count) - stats.last_count
                                                        : 0;
}

// The same when `excluded` applies: an excluded value has no width to widen.
template <typename Variant>
[[gnu::always_inline]] inline std::uint32_t last_byte_boost(const ContextStats& stats, const ExclusionSet& excluded) {
    const int boosted = boosted_symbol<Variant>(stats);
    return boosted < SYM_ESCAPE && !excluded.has(boosted) ? last_byte_boost<Variant>(stats) : 0;
}

// Where `symbol` stands among a record's inline entries, from lanes that give
// each entry's count (0 for those excluded): the widths below it, its own
// (0 when it cannot be coded here) and those of all of them, with qor_b's
// boost of the byte value counted last, `boost` (0 when that value is
// excluded), in place.
struct InlineShare {
    std::uint32_t below;
    std::uint32_t width;
    std::uint32_t bytes;
    std::uint32_t boost;  // the part of `bytes` that is qor_b's boost
    int position;
};

template <typename Variant>
[[gnu::always_inline]] inline InlineShare inline_share(const ContextStats& stats, const InlineLanes& lanes,
                                                       int symbol, std::uint32_t boost) {
    const platform::Lanes8 equal = lanes.equal(symbol);
    InlineShare share{};
    share.below = lanes.count_sum(lanes.less(symbol));
    share.width = lanes.count_sum(equal);
    share.bytes = lanes.all_counts();
    const unsigned found = equal.mask_bits();
    share.position = found != 0 ? std::countr_zero(found) : 0;
    const int boosted = boosted_symbol<Variant>(stats);
    share.boost = boost;
    share.bytes += share.boost;
    if (boosted == symbol) {
        share.width += share.boost;
    } else if (boosted < symbol) {
        share.below += share.boost;
    }
    return share;
}

// The inline entry whose interval holds `target`, from lanes as above and
// the byte boost the caller has worked out for the total, or the escape for
// a target past all of them. The lanes' running sums of the
// widths are the ends of their intervals, in increasing byte value as the
// entries are sorted; a lane of width 0 ends where the lane before it ends,
// so the first lane that ends above the target is one with a width, and no
// branch depends on where it lies.
template <typename Variant>
[[gnu::always_inline]] inline Found find_inline(const ContextStats& stats, const InlineLanes& lanes,
                                                std::uint32_t byte_boost, std::uint16_t target, std::uint32_t total) {
    using platform::Lanes8;
    Lanes8 width = lanes.count;
    const int boosted = boosted_symbol<Variant>(stats);
    if (boosted < SYM_ESCAPE) {
        // only on the lane that counts the value: a lane past the size may
        // hold it too, left over from before the record was last emptied
        const Lanes8 counted = Lanes8::greater(lanes.count, Lanes8::splat(0));
        width = width + (Lanes8::splat(byte_boost) & counted & lanes.equal(boosted));
    }
    const Lanes8 end = width.running_sums();
    const unsigned above = Lanes8::greater(end, Lanes8::splat(target)).mask_bits();
    std::uint32_t ends[INLINE_ENTRIES];
    std::uint32_t widths[INLINE_ENTRIES];
    end.store(ends);
    width.store(widths);
    if (above == 0) {
        const std::uint32_t bytes = ends[INLINE_ENTRIES - 1];
        return {SYM_ESCAPE, {bytes, total - bytes, total}};
    }
    const int lane = std::countr_zero(above);
    return {stats.inline_entries[lane].symbol, {ends[lane] - widths[lane], widths[lane], total}, lane};
}

// The sum of the counts of the byte values below `symbol` in a dense record:
// whole groups, then the start of its own. The fixed-length masked sums
// need no branch per value.
inline std::uint32_t dense_below(const DenseCounts& d, int symbol) {
    const int own = symbol / DENSE_GROUP;
    std::uint16_t below = 0;
    for (int g = 0; g < 256 / DENSE_GROUP; ++g) {
        below = static_cast<std::uint16_t>(below + (g < own ? d.group[g] : 0));
    }
    const std::uint16_t* first = d.count + own * DENSE_GROUP;
    const int inside = symbol % DENSE_GROUP;
    for (int i = 0; i < DENSE_GROUP; ++i) {
        below = static_cast<std::uint16_t>(below + (i < inside ? first[i] : 0));
    }
    return below;
}

// The bits of word w (values 64w .. 64w + 63) that stand for values below
// `limit` (0 .. 256).
inline std::uint64_t bits_below(int limit, int w) {
    const int first = 64 * w;
    if (limit >= first + 64) {
        return ~std::uint64_t{0};
    }
    return limit <= first ? 0 : (std::uint64_t{1} << (limit - first)) - 1;
}

// The number of values in a 256-bit mask.
inline int value_count(const std::uint64_t (&mask)[4]) { return platform::bit_count(mask); }

// The sum of the counts of the values in a 256-bit mask of a dense record.
inline std::uint32_t masked_count_sum(const DenseCounts& d, const std::uint64_t (&mask)[4]) {
    std::uint32_t sum = 0;
    for (int w = 0; w < 4; ++w) {
        for (std::uint64_t m = mask[w]; m != 0; m &= m - 1) {
            sum += d.count[64 * w + std::countr_zero(m)];
        }
    }
    return sum;
}

// The same sum as available_count_sum, for when many values are excluded:
// over the available values or over the excluded ones, whichever are fewer.
template <typename AllBelow>
[[gnu::noinline]] std::uint32_t available_count_sum_many(const DenseCounts& d, const ExclusionSet& excluded,
                                                         int limit, AllBelow all_below) {
    std::uint64_t available[4];
    std::uint64_t taken[4];
    for (int w = 0; w < 4; ++w) {
        available[w] = d.present[w] & ~excluded.bits[w] & bits_below(limit, w);
        taken[w] = d.present[w] & excluded.bits[w] & bits_below(limit, w);
    }
    if (value_count(available) <= value_count(taken)) {
        return masked_count_sum(d, available);
    }
    return all_below() - masked_count_sum(d, taken);
}

// The sum of the counts of the values below `limit` (0 .. 256) that a dense
// record has and that are not excluded; `all_below()` gives the sum of all
// its counts below `limit`. A value without a count counts 0, so those are
// the counts of the values available plus those of the values excluded. In
// text few of a dense record's values are excluded, and their counts are
// taken off all of them; after escapes from contexts that had many values,
// as in binary data, most are, and past the first few excluded values the
// sum goes to available_count_sum_many.
template <typename AllBelow>
[[gnu::always_inline]] inline std::uint32_t available_count_sum(const DenseCounts& d, const ExclusionSet& excluded,
                                                                int limit, AllBelow all_below) {
    constexpr int FEW = 8;
    std::uint32_t taken_sum = 0;
    int taken_values = 0;
    for (int w = 0; w < 4; ++w) {
        for (std::uint64_t m = d.present[w] & excluded.bits[w] & bits_below(limit, w); m != 0; m &= m - 1) {
            taken_sum += d.count[64 * w + std::countr_zero(m)];
            if (++taken_values == FEW) [[unlikely]] {
                return available_count_sum_many(d, excluded, limit, all_below);
            }
        }
    }
    return all_below() - taken_sum;
}

// A context's share of the table for its byte values, and the boost that one
// of them carries, when they are kept in a DenseCounts block.
template <typename Variant>
struct DenseShare {
    std::uint32_t bytes;
    std::uint32_t boost;
    int boosted;

    DenseShare(const ContextStats& stats, const DenseCounts& d, const ExclusionSet& excluded) {
        bytes = available_count_sum(d, excluded, 256, [&] { return std::uint32_t{stats.total} - stats.escape; });
        boosted = boosted_symbol<Variant>(stats);
        boost = last_byte_boost<Variant>(stats, excluded);
        bytes += boost;
    }
};

}  // namespace

template <typename Variant>
Found symbol_interval(const ContextStore<Variant>& store, const ContextStats& stats,
                      const ExclusionSet& excluded, int symbol) {
    std::uint32_t bytes = 0;
    std::uint32_t below = 0;
    std::uint32_t width = 0;
    int position = 0;
    if (stats.is_dense()) {
        const DenseCounts& d = store.dense(stats);
        const DenseShare<Variant> share(stats, d, excluded);
        bytes = share.bytes;
        if (symbol != SYM_ESCAPE && d.has(symbol) && !excluded.has(symbol)) {
            below = available_count_sum(d, excluded, symbol, [&] { return dense_below(d, symbol); });
            width = d.count[symbol];
            if (share.boosted == symbol) {
                width += share.boost;
            } else if (share.boosted < symbol) {
                below += share.boost;
            }
        }
    } else {
        InlineLanes lanes(stats);
        lanes.exclude(stats, excluded);
        const InlineShare share = inline_share<Variant>(stats, lanes, symbol, last_byte_boost<Variant>(stats, excluded));
        below = share.below;
        width = share.width;
        bytes = share.bytes;
        position = share.position;
    }
    const std::uint32_t total = bytes + escape_width<Variant>(stats);
    if (width != 0) {
        return {symbol, {below, width, total}, position};
    }
    return {SYM_ESCAPE, {bytes, total - bytes, total}};
}

template <typename Variant>
std::uint32_t table_total(const ContextStore<Variant>& store, const ContextStats& stats,
                          const ExclusionSet& excluded) {
    std::uint32_t bytes = 0;
    if (stats.is_dense()) {
        bytes = DenseShare<Variant>(stats, store.dense(stats), excluded).bytes;
    } else {
        InlineLanes lanes(stats);
        lanes.exclude(stats, excluded);
        bytes = lanes.all_counts() + last_byte_boost<Variant>(stats, excluded);
    }
    return bytes + escape_width<Variant>(stats);
}

template <typename Variant>
Found find_symbol(const ContextStore<Variant>& store, const ContextStats& stats, const ExclusionSet& excluded,
                  std::uint16_t target, std::uint32_t total) {
    std::uint32_t start = 0;
    if (stats.is_dense()) {
        const DenseCounts& d = store.dense(stats);
        const int boosted = boosted_symbol<Variant>(stats);
        for (int w = 0; w < 4; ++w) {
            for (std::uint64_t m = d.present[w] & ~excluded.bits[w]; m != 0; m &= m - 1) {
                const int byte = 64 * w + std::countr_zero(m);
                const std::uint32_t width = byte == boosted ? boosted_width(stats, d.count[byte]) : d.count[byte];
                if (target < start + width) {
                    return {byte, {start, width, total}};
                }
                start += width;
            }
        }
    } else {
        InlineLanes lanes(stats);
        lanes.exclude(stats, excluded);
        return find_inline<Variant>(stats, lanes, last_byte_boost<Variant>(stats, excluded), target, total);
    }
    return {SYM_ESCAPE, {start, total - start, total}};
}

namespace {

// The width qor_b adds to the symbol last counted in a record, when nothing
// is excluded; 0 in qor_a. The decoder needs it for the total before it can
// divide: the record's own fields give it, without reading the entries.
template <typename Variant>
[[gnu::always_inline]] inline std::uint32_t open_boost(const ContextStats& stats) {
    if (boosted_symbol<Variant>(stats) == SYM_ESCAPE) {
        return boosted_width(stats, stats.escape) - stats.escape;
    }
    return last_byte_boost<Variant>(stats);
}

// The coding loops take these inlined; the named functions below are the
// same code for everything else.
template <typename Variant>
[[gnu::always_inline]] inline Found open_interval_inline(const ContextStore<Variant>& store, const ContextStats& stats,
                                                         int symbol) {
    const int boosted = boosted_symbol<Variant>(stats);
    std::uint32_t below = 0;
    std::uint32_t width = 0;
    std::uint32_t boost = 0;  // of a byte value; the escape's is in its width
    int position = 0;
    if (stats.is_dense()) {
        const DenseCounts& d = store.dense(stats);
        boost = last_byte_boost<Variant>(stats);
        if (symbol != SYM_ESCAPE && d.has(symbol)) {
            below = dense_below(d, symbol);
            width = d.count[symbol];
            if (boosted == symbol) {
                width += boost;
            } else if (boosted < symbol) {
                below += boost;
            }
        }
    } else {
        const InlineShare share = inline_share<Variant>(stats, InlineLanes(stats), symbol, last_byte_boost<Variant>(stats));
        below = share.below;
        width = share.width;
        position = share.position;
        boost = share.boost;
    }
    const std::uint32_t escape = escape_width<Variant>(stats);
    const std::uint32_t total = stats.total - stats.escape + boost + escape;
    if (width != 0) {
        return {symbol, {below, width, total}, position};
    }
    return {SYM_ESCAPE, {total - escape, escape, total}};
}

template <typename Variant>
[[gnu::always_inline]] inline std::uint32_t open_total_inline([[maybe_unused]] const ContextStore<Variant>& store,
                                                              const ContextStats& stats) {
    return stats.total + open_boost<Variant>(stats);
}

template <typename Variant>
[[gnu::always_inline]] inline Found find_open_symbol_inline(const ContextStore<Variant>& store,
                                                            const ContextStats& stats, std::uint16_t target,
                                                            std::uint32_t total) {
    std::uint32_t start = 0;
    if (stats.is_dense()) {
        // The group holding the target, then the value within it; values
        // without a count have width 0 and are passed over.
        const DenseCounts& d = store.dense(stats);
        const int boosted = boosted_symbol<Variant>(stats);
        const std::uint32_t boost = last_byte_boost<Variant>(stats);
        const int boosted_group = boosted < SYM_ESCAPE ? boosted / DENSE_GROUP : -1;
        for (int g = 0; g < 256 / DENSE_GROUP; ++g) {
            const std::uint32_t group = d.group[g] + (g == boosted_group ? boost : 0);
            if (target < start + group) {
                for (int byte = g * DENSE_GROUP;; ++byte) {
                    const std::uint32_t width = d.count[byte] + (byte == boosted ? boost : 0);
                    if (target < start + width) {
                        return {byte, {start, width, total}};
                    }
                    start += width;
                }
            }
            start += group;
        }
    } else {
        for (int i = 0; i < stats.size; ++i) {
            const SymbolCount& e = stats.inline_entries[i];
            const std::uint32_t width = byte_width<Variant>(stats, e);
            if (target < start + width) {
                return {e.symbol, {start, width, total}, i};
            }
            start += width;
        }
    }
    return {SYM_ESCAPE, {start, total - start, total}};
}

}  // namespace

template <typename Variant>
Found open_interval(const ContextStore<Variant>& store, const ContextStats& stats, int symbol) {
    return open_interval_inline(store, stats, symbol);
}

template <typename Variant>
std::uint32_t open_total(const ContextStore<Variant>& store, const ContextStats& stats) {
    return open_total_inline(store, stats);
}

template <typename Variant>
Found find_open_symbol(const ContextStore<Variant>& store, const ContextStats& stats, std::uint16_t target,
                       std::uint32_t total) {
    return find_open_symbol_inline(store, stats, target, total);
}

template <typename Variant>
void exclude_all(const ContextStore<Variant>& store, const ContextStats& stats, ExclusionSet& excluded) {
    if (stats.is_dense()) {
        const DenseCounts& d = store.dense(stats);
        for (int w = 0; w < 4; ++w) {
            excluded.bits[w] |= d.present[w];
        }
    } else {
        for (std::uint16_t i = 0; i < stats.size; ++i) {
            excluded.add(stats.inline_entries[i].symbol);
        }
    }
}

namespace {

// A context that has seen nothing yet offers only the escape, with its whole
// interval: coding it leaves the coder's registers as they are (a range of at
// least RC_BOTTOM whose top byte is not settled) and moves no byte, so the
// step is skipped. Order -1 always has byte values, so the walk never ends
// here.
inline bool holds_only_the_escape(const ContextStats& stats) { return stats.total == 1; }

// Orders visited for one symbol, highest first; the last one coded it,
// at inline position `position`.
struct Walk {
    ContextStats* visited[MAX_ORDER + 2];
    int steps = 0;
    int position = 0;
};

template <typename Variant>
void update_walk(ContextStore<Variant>& store, const Walk& walk, int symbol) {
    for (int i = 0; i + 1 < walk.steps; ++i) {
        store.count_escaped(*walk.visited[i], symbol);
    }
    store.count_coded(*walk.visited[walk.steps - 1], symbol, walk.position);
}

// The steps below order 5, once the symbol has escaped from `top`, the
// order-5 record (already in the walk): `code_step` codes one step in a
// record against what the orders above excluded and gives what it coded.
// A byte is coded at the first order that has it; the end symbol escapes
// down to order -1 and is coded there.
template <typename Variant, typename CodeStep>
int walk_below_top(ContextStore<Variant>& store, History history, const HomeSlots& seen, const ContextStats& top,
                   Walk& walk, CodeStep code_step) {
    ExclusionSet excluded;
    exclude_all(store, top, excluded);
    for (int order = MAX_ORDER - 1;; --order) {
        ContextStats& stats = store.select_context(history, order, seen);
        walk.visited[walk.steps++] = &stats;
        if (holds_only_the_escape(stats)) {
            continue;
        }
        const Found step = code_step(stats, excluded);
        if (step.symbol != SYM_ESCAPE || order < 0) {
            walk.position = step.position;
            return step.symbol;
        }
        exclude_all(store, stats, excluded);
    }
}

template <typename Variant>
void encode_below_top(ContextStore<Variant>& store, RangeEncoder& coder, History history, const HomeSlots& seen,
                      int symbol, const ContextStats& top, Walk& walk) {
    walk_below_top(store, history, seen, top, walk, [&](const ContextStats& stats, const ExclusionSet& excluded) {
        const Found step = symbol_interval(store, stats, excluded, symbol);
        rc_encode_interval(coder, step.interval.start, step.interval.width, step.interval.total);
        return step;
    });
}

template <typename Variant>
int decode_below_top(ContextStore<Variant>& store, RangeDecoder& coder, History history, const HomeSlots& seen,
                     const ContextStats& top, Walk& walk) {
    return walk_below_top(store, history, seen, top, walk, [&](const ContextStats& stats, const ExclusionSet& excluded) {
        Found found;
        if (stats.is_dense()) {
            const std::uint32_t total = table_total(store, stats, excluded);
            found = find_symbol(store, stats, excluded, rc_decode_target(coder, total), total);
        } else {
            // the lanes and the boost serve both the total and the search
            InlineLanes lanes(stats);
            lanes.exclude(stats, excluded);
            const std::uint32_t boost = last_byte_boost<Variant>(stats, excluded);
            const std::uint32_t total = lanes.all_counts() + boost + escape_width<Variant>(stats);
            found = find_inline<Variant>(stats, lanes, boost, rc_decode_target(coder, total), total);
        }
        rc_decode_interval(coder, found.interval.start, found.interval.width);
        return found;
    });
}

}  // namespace

namespace {

// The encoder knows the coming bytes, so it reads one ahead and has the next
// two symbols' contexts loading while it codes this one; the home slot of
// order 5 it reads for the next symbol then spares most of its probes there.
// Below order 5 the suffix guesses find most records, and the home slots
// serve the lookups where they miss. Both coders load them early for orders
// 5 and 4 only: contexts of orders 3 and 2 recur more often, and for them
// working out the slots cost more than loading them early saved (in the
// decoder, 12 instructions per byte of text).
constexpr int SLOT_ORDERS = 2;

template <typename Variant>
void start_encoding(Encoder<Variant>& encoder, int first_byte) {
    encoder.next_byte = first_byte;
    encoder.upcoming = encoder.store.prefetch_records(home_places(encoder.history), 1);
    encoder.coming = home_places(history_push(encoder.history, first_byte), SLOT_ORDERS);
    encoder.started = true;
}

// Codes the byte read ahead, or the end symbol once the input has ended
// (next_byte < 0); `following` is the byte after it, or -1.
template <typename Variant>
[[gnu::always_inline]] inline void encode_step(Encoder<Variant>& encoder, RangeEncoder& coder, int following) {
    ContextStore<Variant>& store = encoder.store;
    const History history = encoder.history;
    const int symbol = encoder.next_byte < 0 ? SYM_END : encoder.next_byte;
    const HomeSlots seen = encoder.upcoming;
    if (symbol != SYM_END) {
        encoder.next_byte = following;
        encoder.upcoming = store.prefetch_records(encoder.coming, 1);
        if (following >= 0) {
            encoder.coming = store.prefetch_slots(history_push(history_push(history, symbol), following), SLOT_ORDERS);
        }
    }
    // Most bytes are coded at order 5, in the first step, where nothing is
    // excluded yet.
    Walk walk;
    ContextStats& top = store.select_context(history, MAX_ORDER, seen);
    walk.visited[walk.steps++] = &top;
    store.prefetch_suffix();
    bool coded = false;
    if (!holds_only_the_escape(top)) {
        const Found step = open_interval_inline(store, top, symbol);
        rc_encode_interval(coder, step.interval.start, step.interval.width, step.interval.total);
        walk.position = step.position;
        coded = step.symbol != SYM_ESCAPE;
    }
    if (!coded) {
        encode_below_top(store, coder, history, seen, symbol, top, walk);
    }
    update_walk(store, walk, symbol);
    if (symbol != SYM_END) {
        encoder.history = history_push(history, symbol);
    }
}

}  // namespace

template <typename Variant>
void encode_bytes(Encoder<Variant>& encoder, std::span<const std::uint8_t> bytes, ByteWriter& output) {
    const std::uint8_t* next = bytes.data();
    const std::uint8_t* const end = next + bytes.size();
    encoder.store.make_room(bytes.size());
    if (next != end && !encoder.started) {
        start_encoding(encoder, *next++);
    }
    RangeEncoder coder = encoder.coder;
    coder.stream = &output;
    while (next != end) {
        encode_step(encoder, coder, *next++);
    }
    encoder.coder = coder;
}

template <typename Variant>
void encode_end(Encoder<Variant>& encoder, ByteWriter& output) {
    encoder.store.make_room(2);  // the byte held back and the end symbol
    if (!encoder.started) {
        start_encoding(encoder, -1);
    }
    RangeEncoder coder = encoder.coder;
    coder.stream = &output;
    if (encoder.next_byte >= 0) {
        encode_step(encoder, coder, -1);
    }
    encode_step(encoder, coder, -1);
    rc_finish(coder);
    encoder.coder = coder;
}

template <typename Variant>
DecodeResult decode_some(Decoder<Variant>& decoder, ByteReader& input, bool input_ends, ByteWriter& output,
                         std::size_t budget) {
    ContextStore<Variant>& store = decoder.store;
    store.make_room(budget);  // the symbols restored here, the end symbol among them
    if (!decoder.started) {
        if (!input_ends && input.buffered() < 4) {
            return {DecodeEnd::needs_input, decoder.counts()};
        }
        decoder.coder = rc_create_decoder(input);
        decoder.started = true;
    }
    RangeDecoder coder = decoder.coder;
    coder.stream = &input;
    History history = decoder.history;
    // The decoder finds its records through the successor and suffix
    // guesses; the home slots of orders 5 and 4, loading since the previous
    // symbol was known, serve the lookups where a guess misses there.
    const HomeSlots not_read;
    DecodeEnd end = DecodeEnd::output_full;
    // Symbols that will still find DECODE_LOOKAHEAD bytes buffered, as each
    // takes at most ENCODE_ROOM_PER_BYTE: neither the need for more input
    // nor a read past its end is asked about again until they are done.
    std::size_t assured = 0;
    for (; budget != 0; --budget) {
        if (assured == 0) {
            const std::size_t buffered = input.buffered();
            if (buffered >= DECODE_LOOKAHEAD) {
                assured = (buffered - DECODE_LOOKAHEAD) / ENCODE_ROOM_PER_BYTE + 1;
            } else if (!input_ends) {
                end = DecodeEnd::needs_input;
                break;
            }
        }
        Walk walk;
        ContextStats& top = store.order5_context(history);
        walk.visited[walk.steps++] = &top;
        // the record that followed this one last time, and the one below
        // this one, while this one decodes
        store.prefetch_successor();
        store.prefetch_suffix();
        int symbol = SYM_ESCAPE;
        if (!holds_only_the_escape(top)) {
            const std::uint32_t total = open_total_inline(store, top);
            const Found found = find_open_symbol_inline(store, top, rc_decode_target(coder, total), total);
            rc_decode_interval(coder, found.interval.start, found.interval.width);
            symbol = found.symbol;
            walk.position = found.position;
        }
        if (symbol == SYM_ESCAPE) {
            symbol = decode_below_top(store, coder, history, not_read, top, walk);
        }
        if (assured != 0) {
            --assured;
        } else if (input.overran()) [[unlikely]] {
            end = DecodeEnd::truncated;
            break;
        }
        if (symbol == SYM_END) {
            end = DecodeEnd::complete;
            break;
        }
        if (output.failed()) [[unlikely]] {
            end = DecodeEnd::output_failed;
            break;
        }
        store.prefetch_slots(history_push(history, symbol), SLOT_ORDERS);
        update_walk(store, walk, symbol);
        output.put(static_cast<std::uint8_t>(symbol));
        history = history_push(history, symbol);
    }
    decoder.coder = coder;
    decoder.history = history;
    return {end, decoder.counts()};
}

template <typename Variant>
ModelCounts encode_stream(ByteReader& input, ByteWriter& output) {
    Encoder<Variant> encoder;
    for (std::span<const std::uint8_t> bytes = input.window(); !bytes.empty(); bytes = input.window()) {
        encode_bytes(encoder, bytes, output);
        input.skip(bytes.size());
    }
    encode_end(encoder, output);
    return encoder.counts();
}

template <typename Variant>
DecodeResult decode_stream(ByteReader& input, ByteWriter& output) {
    Decoder<Variant> decoder;
    DecodeResult result;
    do {
        result = decode_some(decoder, input, true, output, SIZE_MAX);
    } while (result.end == DecodeEnd::output_full);
    return result;
}

template Found symbol_interval<FixedPool>(const ContextStore<FixedPool>&, const ContextStats&, const ExclusionSet&,
                                          int);
template Found symbol_interval<Recycling>(const ContextStore<Recycling>&, const ContextStats&, const ExclusionSet&,
                                          int);
template std::uint32_t table_total<FixedPool>(const ContextStore<FixedPool>&, const ContextStats&,
                                              const ExclusionSet&);
template std::uint32_t table_total<Recycling>(const ContextStore<Recycling>&, const ContextStats&,
                                              const ExclusionSet&);
template Found find_symbol<FixedPool>(const ContextStore<FixedPool>&, const ContextStats&, const ExclusionSet&,
                                      std::uint16_t, std::uint32_t);
template Found find_symbol<Recycling>(const ContextStore<Recycling>&, const ContextStats&, const ExclusionSet&,
                                      std::uint16_t, std::uint32_t);
template Found open_interval<FixedPool>(const ContextStore<FixedPool>&, const ContextStats&, int);
template Found open_interval<Recycling>(const ContextStore<Recycling>&, const ContextStats&, int);
template std::uint32_t open_total<FixedPool>(const ContextStore<FixedPool>&, const ContextStats&);
template std::uint32_t open_total<Recycling>(const ContextStore<Recycling>&, const ContextStats&);
template Found find_open_symbol<FixedPool>(const ContextStore<FixedPool>&, const ContextStats&, std::uint16_t,
                                           std::uint32_t);
template Found find_open_symbol<Recycling>(const ContextStore<Recycling>&, const ContextStats&, std::uint16_t,
                                           std::uint32_t);
template void exclude_all<FixedPool>(const ContextStore<FixedPool>&, const ContextStats&, ExclusionSet&);
template void exclude_all<Recycling>(const ContextStore<Recycling>&, const ContextStats&, ExclusionSet&);
template void encode_bytes<FixedPool>(Encoder<FixedPool>&, std::span<const std::uint8_t>, ByteWriter&);
template void encode_bytes<Recycling>(Encoder<Recycling>&, std::span<const std::uint8_t>, ByteWriter&);
template void encode_end<FixedPool>(Encoder<FixedPool>&, ByteWriter&);
template void encode_end<Recycling>(Encoder<Recycling>&, ByteWriter&);
template DecodeResult decode_some<FixedPool>(Decoder<FixedPool>&, ByteReader&, bool, ByteWriter&, std::size_t);
template DecodeResult decode_some<Recycling>(Decoder<Recycling>&, ByteReader&, bool, ByteWriter&, std::size_t);
template ModelCounts encode_stream<FixedPool>(ByteReader&, ByteWriter&);
template ModelCounts encode_stream<Recycling>(ByteReader&, ByteWriter&);
template DecodeResult decode_stream<FixedPool>(ByteReader&, ByteWriter&);
template DecodeResult decode_stream<Recycling>(ByteReader&, ByteWriter&);

}  // namespace tildra::ppm
