#pragma once
// The statistics of the PPM model: contexts of orders 2..5 in an index over a
// fixed pool of records, orders 1, 0 and -1 addressed directly.
//
// A context keeps the byte values it has seen: a few inside its record,
// sorted by value, or all of them in a block indexed by value once there are
// more. Either way the coder visits byte values in increasing order, which
// gives each one's cumulative count exactly as a full 257-entry table would,
// since byte values without a count have no width there; and a whole pool of
// typical contexts fits in cache.

#include <cstdint>
#include <vector>

#include "lib/core/checked_alloc.hpp"
#include "lib/core/format.hpp"
#include "lib/core/freq_table.hpp"
#include "lib/ppm/ppm_variant.hpp"

namespace tildra::ppm {

using format::CODED_INCREMENT;
using format::CREDIT_INCREMENT;
using format::MAX_ORDER;
using format::POOL_SIZE;
using format::SYM_ESCAPE;
// A record's last symbol before it has coded any.
inline constexpr std::uint16_t NO_LAST_SYMBOL = 257;

// One byte value a context has seen; its count is never 0.
struct SymbolCount {
    std::uint8_t symbol;
    std::uint8_t unused;
    std::uint16_t count;
};

inline constexpr std::uint32_t NO_BLOCK = 0xFFFFFFFFu;
inline constexpr int INLINE_ENTRIES = 8;

// The counts of a context that has seen more byte values than fit in its
// record, indexed by byte value, with one bit per value that has a count.
// The bits let the coder visit exactly the values with a width, and sum the
// few excluded ones instead of the many available ones.
//
// Invariants: a value without a count has count 0, and group[g] is the sum
// of the counts of the values 16g..16g+15 (below FREQ_LIMIT, as the total
// is). With nothing excluded, the counts below a value are then a handful of
// groups and part of one group, in the block's first line and one more,
// rather than a pass over every value present below it.
inline constexpr int DENSE_GROUP = 16;

struct alignas(64) DenseCounts {
    std::uint64_t present[4];
    std::uint16_t group[256 / DENSE_GROUP];
    std::uint16_t count[256];

    bool has(int byte) const { return (present[byte >> 6] >> (byte & 63)) & 1; }
    void add(int byte, std::uint16_t gain) {
        count[byte] = static_cast<std::uint16_t>(count[byte] + gain);
        group[byte / DENSE_GROUP] = static_cast<std::uint16_t>(group[byte / DENSE_GROUP] + gain);
    }
};

// Counts of one context. Invariants: total is the escape count plus the
// counts of its byte values and stays below FREQ_LIMIT between updates; the
// escape count is never 0; each byte value has a count only once it has been
// counted. Up to INLINE_ENTRIES byte values are kept inside the record,
// sorted by value, so that one cache line holds a typical context of a text;
// a record that sees more moves its counts to a DenseCounts block for good.
// Entries past the size hold what the record had there before it was last
// emptied (zeros when it never was), never indeterminate bytes: the coder
// reads all of them at once and discards those.
//
// qor_b widens the symbol counted last by a share of its count, which the
// decoder needs for the total before it can divide. Only a count update
// changes a count, and every one makes its symbol the last one, so the
// record keeps the last byte value's count beside it (halving halves it
// too) rather than looking for it among the entries at every step.
inline constexpr int BLOCK_BITS = 17;

struct ContextStats {
    // the DenseCounts block once size > INLINE_ENTRIES
    std::uint32_t block : BLOCK_BITS;
    std::uint32_t last_count : 32 - BLOCK_BITS;  // qor_b: the count of `last` when it is a byte value
    std::uint32_t successor;  // order 5: the record of the order-5 context that followed last
    std::uint16_t size;       // byte values with a count
    std::uint16_t total;
    std::uint16_t escape;
    std::uint16_t last;  // symbol last counted here, or NO_LAST_SYMBOL (used by qor_b only)
    SymbolCount inline_entries[INLINE_ENTRIES];

    bool is_dense() const { return size > INLINE_ENTRIES; }
};

// The last coded bytes, the most recent in the low eight bits. Only the
// last five (HISTORY_MASK) name contexts: every use takes the bytes of its
// order and no more, so older bytes are left to shift out at the top
// rather than cleared at every byte.
using History = std::uint64_t;
inline constexpr History HISTORY_MASK = (History{1} << (8 * MAX_ORDER)) - 1;

inline History history_push(History history, int symbol) {
    return (history << 8) | static_cast<History>(symbol & 0xFF);
}

// A context of order 2..5 as one value: its length above its bytes, so that
// contexts of different lengths never compare equal.
using ContextKey = std::uint64_t;
inline constexpr int KEY_BITS = 8 * MAX_ORDER + 3;

inline ContextKey context_key(History history, int length) {
    return (static_cast<ContextKey>(length) << 40) | (history & ((History{1} << (8 * length)) - 1));
}

// A key from its bytes, oldest first.
ContextKey context_key_of(const std::uint8_t* bytes, int length);

inline constexpr std::uint32_t NO_NODE = 0xFFFFFFFFu;

// The index from a context to its pool record: open addressing with linear
// probing over INDEX_SLOTS slots, at most POOL_SIZE of them in use, so a probe
// sequence stays short. Each slot packs the key above the record's position;
// 0 is a free slot (no key has length 0). Which contexts are stored is all
// that matters to the coded bytes; where the index keeps them never shows.
inline constexpr int INDEX_BITS = 18;
inline constexpr std::uint32_t INDEX_SLOTS = std::uint32_t{1} << INDEX_BITS;
inline constexpr int SLOT_NODE_BITS = 17;
static_assert(POOL_SIZE <= (1 << SLOT_NODE_BITS) && INDEX_SLOTS >= 2 * POOL_SIZE);

using IndexSlot = std::uint64_t;

// Up to this many records, a reset takes their keys out of the index one by
// one instead of clearing all of it.
inline constexpr std::int32_t INDEX_CLEARED_BY_KEYS = 4096;

inline IndexSlot make_slot(ContextKey key, std::uint32_t node) { return (key << SLOT_NODE_BITS) | node; }
inline ContextKey slot_key(IndexSlot slot) { return slot >> SLOT_NODE_BITS; }
inline std::uint32_t slot_node(IndexSlot slot) {
    return static_cast<std::uint32_t>(slot & ((IndexSlot{1} << SLOT_NODE_BITS) - 1));
}

// The slot where a context's probe sequence starts.
inline std::uint32_t context_hash(ContextKey key) {
    return static_cast<std::uint32_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - INDEX_BITS));
}

// Where the probes for the contexts of orders 5..2 at the end of a history
// start (element 0 for order 5): worked out once when their slots are
// prefetched, and used again when the slots are read. home_places works out
// the first `orders` of them, from order 5 down, and leaves the others 0.
struct HomePlaces {
    std::uint32_t home[MAX_ORDER - 1];
};

// The home slots of those contexts, read some time before the contexts are
// looked up. A slot read earlier may be out of date by then: it is only a
// guess.
struct HomeSlots {
    IndexSlot slot[MAX_ORDER - 1] = {};
};

inline HomePlaces home_places(History history, int orders = MAX_ORDER - 1) {
    HomePlaces places{};
    for (int order = MAX_ORDER; order > MAX_ORDER - orders; --order) {
        places.home[MAX_ORDER - order] = context_hash(context_key(history, order));
    }
    return places;
}

// A pool record: the counts, the context it holds and, in qor_b, its place
// in the least-recently-used list (linked through pool positions and closed
// by the record at position 0). One cache line.
struct alignas(64) ContextNode {
    ContextStats stats;
    // The context held, and a guess at the record of its suffix (the context
    // one byte shorter): the record the lookup below this one gave last
    // time. Like the order-5 successor, the guess holds when that record
    // still holds the suffix; a record never handed out is never named.
    static_assert(KEY_BITS + SLOT_NODE_BITS <= 64);
    ContextKey key : KEY_BITS;
    std::uint64_t suffix : SLOT_NODE_BITS;
    std::uint32_t lru_prev;  // towards the least recently used end
    std::uint32_t lru_next;  // towards the most recently used end
};

// The DenseCounts blocks, in one region with a free list. Every record
// holds at most one block, so BLOCK_COUNT of them never run out; but that
// is 58 MB, and the files of the test corpus use 457 to 7841 blocks. So the
// region starts with FIRST_BLOCKS and grows fourfold when a stream needs
// more, up to BLOCK_COUNT; a reset keeps what it has. A new store then costs
// what a short stream uses: a whole region cost a new handle its clearing
// by the system (huge pages) and, under AddressSanitizer, the marking of
// all 58 MB as in use and then freed, several times the coding of a short
// stream. Blocks are named by position, so moving the region changes no
// name; a DenseCounts reference does not outlive the next allocate().
// Growing from 219 blocks to those of bible.txt copies 2.6 MB once, against
// 4 MB coded.
class DenseArena {
public:
    static constexpr std::uint32_t BLOCK_COUNT = POOL_SIZE + 259;
    // 123 KiB: under AddressSanitizer a new handle pays for every block
    // the region starts with, and it started with 3500 (2 MB). A sixteenth
    // of that, so that the steps go through the sizes they had (3504 and
    // 14016 blocks), and so does the most a handle holds while its region
    // moves (the bound tildra.h gives a frame's models).
    static constexpr std::uint32_t FIRST_BLOCKS = 219;
    static_assert(BLOCK_COUNT <= (1 << BLOCK_BITS) && FREQ_LIMIT <= (1 << (32 - BLOCK_BITS)));
    static_assert(FIRST_BLOCKS * sizeof(DenseCounts) < (std::size_t{2} << 20));

    explicit DenseArena(const Allocator& allocator);
    // Every block free again.
    void clear() {
        next_unused_ = 0;
        free_head_ = NO_BLOCK;
    }
    DenseCounts& at(std::uint32_t block) { return blocks_[block]; }
    const DenseCounts& at(std::uint32_t block) const { return blocks_[block]; }
    // May throw std::bad_alloc when the region has to grow; the blocks
    // handed out are then as they were.
    std::uint32_t allocate();
    void release(std::uint32_t block);

private:
    // Only the blocks handed out so far hold anything, the free list included.
    [[gnu::noinline, gnu::cold]] void grow();

    const Allocator* allocator_;
    CheckedArray<DenseCounts> blocks_;
    std::uint32_t next_unused_ = 0;
    std::uint32_t free_head_ = NO_BLOCK;
};

// A coding step walks orders 5 down to 2 and takes at most one new record
// at each.
inline constexpr std::uint32_t RECORDS_PER_SYMBOL = MAX_ORDER - 1;

// The records a model's store starts with: just over 1 MiB, below the size
// that goes to huge pages (checked_alloc), and room for 4096 symbols, as
// many as the library's short decoding passes restore, besides qor_b's
// closing record.
inline constexpr std::uint32_t FIRST_RECORDS = RECORDS_PER_SYMBOL * 4096 + 64;
static_assert(FIRST_RECORDS * std::size_t{64} < (std::size_t{2} << 20) && FIRST_RECORDS <= POOL_SIZE);

template <typename Variant>
class ContextStore {
public:
    // A store whose pool holds `first_records` records and grows as
    // make_room asks, up to POOL_SIZE; the whole pool at once by default.
    // The coding loops hold references to records while a symbol is coded
    // and call make_room between symbols, so that a store made for them can
    // start small: a new handle then costs what its stream uses, where a
    // whole pool and its clearing (8.4 MB with the huge pages' alignment)
    // cost a short stream several times its coding, under
    // AddressSanitizer above all, which marks every byte of a block in use
    // and again freed. Records are named by position and taken in order,
    // so moving the pool changes no name and nothing that is coded.
    explicit ContextStore(const Allocator& allocator = standard_allocator(), std::uint32_t first_records = POOL_SIZE);
    // Back to the state of a new store, in the same blocks.
    void reset();

    // Room for every record that coding `symbols` more symbols can take;
    // the only place the pool grows, so a reference to a record lasts until
    // the next call. May throw std::bad_alloc, and the store is then as it
    // was. A call, once per call of the coding loops: inlined there, it
    // changed how the loop of qor_b's decoder was compiled, one instruction
    // more per byte.
    [[gnu::noinline]] void make_room(std::size_t symbols);

    // The record for the context of `order` (5 .. -1) at the end of `history`.
    ContextStats& select_context(History history, int order) {
        if (order == MAX_ORDER) {
            return order5_context(history);
        }
        if (order > 1) {
            return find_context(context_key(history, order));
        }
        if (order == 1) {
            return direct_[history & 0xFF];
        }
        return order == 0 ? direct_[ORDER0] : direct_[ORDER_MINUS1];
    }

    ContextStats& find_context(ContextKey key) { return stats_of(lookup(key)); }

    // The same record as select_context, given the home slots read for this
    // history earlier (prefetch_records): when the home slot named the
    // context's record and that record still holds the context, the record
    // is taken without a probe. A record holding a context is always the one
    // the index gives for it, since every record in use is in the index
    // under the context it holds; no context key is 0, and the one record
    // outside the index (qor_b's position 0) holds key 0.
    ContextStats& select_context(History history, int order, const HomeSlots& seen) {
        if (order > 1) {
            if (order == MAX_ORDER) {
                upper_ = NO_NODE;  // a walk starts
            }
            return stats_of(walk_lookup(context_key(history, order), seen.slot[MAX_ORDER - order]));
        }
        return select_context(history, order);
    }

    // Starts loading the record that the record looked up last names as its
    // suffix: the next lookup of a walk that goes on below it.
    void prefetch_suffix() const {
        if (upper_ != NO_NODE) {
            __builtin_prefetch(&pool_[pool_[upper_].suffix]);
        }
    }

    // The walk of every symbol starts at order 5, and consecutive order-5
    // contexts overlap in four bytes: each order-5 record remembers the record
    // that came next last time. When that record still holds the context, it
    // is the one the index would give, and it is taken without a probe;
    // otherwise the home slot `seen`, read earlier, is tried as above. The
    // decoder, which cannot know the next context before it has decoded the
    // symbol, prefetches that remembered record while it decodes; the
    // encoder has read the home slots a symbol ahead and does without it.
    ContextStats& order5_context(History history, IndexSlot seen = 0);
    void prefetch_successor() const {
        if (previous_order5_ != NO_NODE) {
            const std::uint32_t next = pool_[previous_order5_].stats.successor;
            if (next != NO_NODE) {
                __builtin_prefetch(&pool_[next]);
            }
        }
    }

    // Hints that start loading, without looking anything up, what the
    // lookups of the contexts at the end of `history` will touch: first the
    // index slots, then (once those have arrived) the records they lead to,
    // each for the first `orders` orders from 5 down; the other slots are
    // not read, and their HomeSlots stay free, which no lookup takes.
    HomePlaces prefetch_slots(History history, int orders = MAX_ORDER - 1) const {
        const HomePlaces places = home_places(history, orders);
        for (int i = 0; i < orders; ++i) {
            __builtin_prefetch(&index_[places.home[i]]);
        }
        return places;
    }
    HomeSlots prefetch_records(const HomePlaces& places, int orders = MAX_ORDER - 1) const {
        HomeSlots seen;
        for (int i = 0; i < orders; ++i) {
            const IndexSlot slot = index_[places.home[i]];
            seen.slot[i] = slot;
            if (slot != 0) {
                __builtin_prefetch(&pool_[slot_node(slot)]);
            }
        }
        return seen;
    }
    HomeSlots prefetch_records(History history) const { return prefetch_records(home_places(history)); }

    const DenseCounts& dense(const ContextStats& stats) const { return arena_.at(stats.block); }

    // Counts one coding step: `symbol` gains CODED_INCREMENT and `credited`
    // (the symbol itself where it was coded, the escape where it escaped)
    // gains CREDIT_INCREMENT; halves the counts once the total reaches
    // FREQ_LIMIT.
    void update_stats(ContextStats& stats, int symbol, int credited);

    // The same update when the coding step has already shown where the
    // symbol stands, so the record is not searched again.
    // A symbol coded here: `position` is the place among the inline entries
    // where it was found (not read for a dense record or the escape).
    void count_coded(ContextStats& stats, int symbol, int position);
    // A symbol that escaped here. The symbol being coded is never excluded
    // (a byte value offered higher up would have been coded there), so an
    // escape means the context has no count for it and it enters as new.
    void count_escaped(ContextStats& stats, int symbol);

    std::int32_t node_count() const { return node_count_; }
    std::uint64_t recycle_count() const { return recycle_count_; }
    // Lets a test start counting near a limit without recycling that often.
    void start_recycle_count_at(std::uint64_t count) { recycle_count_ = count; }

    // Inspection for tests.
    std::uint16_t count_of(const ContextStats& stats, int symbol) const;
    const ContextStats& order_minus1_stats() const { return direct_[ORDER_MINUS1]; }
    const ContextStats& dummy_stats() const { return direct_[DUMMY]; }
    bool is_stored(ContextKey key) const;
    // Whether the record of the stored context `key` names the record of
    // `suffix` as its suffix guess.
    bool suffix_guess_holds(ContextKey key, ContextKey suffix) const;
    std::vector<ContextKey> keys_least_recent_first() const;
    // Gives a record exactly these counts (byte values ascending).
    void assign_counts(ContextStats& stats, const std::vector<SymbolCount>& bytes, std::uint16_t escape,
                       std::uint16_t last);

private:
    static constexpr std::uint32_t LRU_SENTINEL = 0;
    // Positions of the directly addressed records after the 256 of order 1.
    static constexpr std::size_t ORDER0 = 256;
    static constexpr std::size_t ORDER_MINUS1 = 257;
    static constexpr std::size_t DUMMY = 258;

    // qor_a leaves the shared empty record and the order -1 record as they are.
    bool never_counted(const ContextStats& stats) const {
        if constexpr (Variant::updates_order_minus1) {
            return false;
        } else {
            return &stats == &direct_[DUMMY] || &stats == &direct_[ORDER_MINUS1];
        }
    }
    // Whether a coding step changes this record's counts; qor_b's records
    // then also note the symbol as the one counted last.
    bool starts_counting(ContextStats& stats, int symbol) {
        if (never_counted(stats)) {
            return false;
        }
        if constexpr (Variant::boosts_last_symbol) {
            stats.last = static_cast<std::uint16_t>(symbol);
        }
        return true;
    }
    // qor_b: the count `last` has now, once an update has changed it.
    static void note_last_count(ContextStats& stats, std::uint16_t count) {
        if constexpr (Variant::boosts_last_symbol) {
            stats.last_count = count;
        }
    }
    void finish_update(ContextStats& stats) {
        stats.total = static_cast<std::uint16_t>(stats.total + CODED_INCREMENT + CREDIT_INCREMENT);
        if (stats.total >= FREQ_LIMIT) {
            halve(stats);
        }
    }
    // Empties the index of the records taken so far.
    void clear_index();
    void reset_stats(ContextStats& stats);
    void make_uniform(ContextStats& stats);
    // Gives a byte value without a count its first count.
    void add_byte(ContextStats& stats, int symbol, std::uint16_t count);
    // add_byte for a record whose counts move to a block of their own.
    [[gnu::noinline]] void add_byte_to_new_block(ContextStats& stats, int symbol, std::uint16_t count);
    void halve(ContextStats& stats);
    // The record holding `key`, stored now if it was not (NO_NODE: the
    // dummy answers), moved to the most recently used end in qor_b.
    std::uint32_t lookup(ContextKey key);
    std::uint32_t lookup(ContextKey key, IndexSlot seen) {
        if (slot_key(seen) == key) {
            const std::uint32_t node = slot_node(seen);
            if (pool_[node].key == key) {
                touch(node);
                return node;
            }
        }
        return lookup(key);
    }
    // A lookup of a coding walk, which goes from order 5 down one order at a
    // time: the record of the previous lookup (upper_) names the record
    // where its suffix was found, and when that record still holds `key` it
    // is the one the index gives (see select_context). Any other order of
    // lookups only makes the guess miss.
    std::uint32_t walk_lookup(ContextKey key, IndexSlot seen) {
        std::uint32_t node = NO_NODE;
        if (upper_ != NO_NODE) {
            const std::uint32_t link = pool_[upper_].suffix;
            if (pool_[link].key == key) {
                node = link;
                touch(node);
            }
        }
        if (node == NO_NODE) {
            node = lookup(key, seen);
            if (upper_ != NO_NODE && node != NO_NODE) {
                pool_[upper_].suffix = node;
            }
        }
        upper_ = node;
        return node;
    }
    ContextStats& stats_of(std::uint32_t node) { return node == NO_NODE ? direct_[DUMMY] : pool_[node].stats; }
    void touch(std::uint32_t node) {
        if constexpr (Variant::recycles_least_recently_used) {
            lru_unlink(node);
            lru_append(node);
        }
    }
    std::uint32_t take_node(ContextKey key);
    [[gnu::cold]] void grow_pool();
    std::uint32_t free_slot_for(ContextKey key) const;
    void lru_unlink(std::uint32_t node);
    void lru_append(std::uint32_t node);
    void unhash_node(std::uint32_t node);

    const Allocator* allocator_;
    DenseArena arena_;
    CheckedArray<ContextStats> direct_;  // order 1 by byte value, order 0, order -1, the dummy
    CheckedArray<ContextNode> pool_;  // records 0 .. node_count_ - 1 hold contexts
    CheckedArray<IndexSlot> index_;
    std::int32_t node_count_ = 0;
    std::uint64_t recycle_count_ = 0;
    std::uint32_t previous_order5_ = NO_NODE;
    std::uint32_t upper_ = NO_NODE;  // the record of the walk's last lookup, or NO_NODE
};

template <typename Variant>
std::uint32_t ContextStore<Variant>::lookup(ContextKey key) {
    constexpr std::uint32_t mask = INDEX_SLOTS - 1;
    std::uint32_t slot = context_hash(key);
    std::uint32_t node = NO_NODE;
    bool recycled = false;
    for (; index_[slot] != 0; slot = (slot + 1) & mask) {
        if (slot_key(index_[slot]) == key) {
            node = slot_node(index_[slot]);
            break;
        }
    }
    if (node == NO_NODE) {
        node = take_node(key);
        if (node == NO_NODE) {
            if constexpr (!Variant::recycles_least_recently_used) {
                return NO_NODE;
            } else {
                // The least recently used record forgets its context and
                // takes the new one, with empty counts.
                node = pool_[LRU_SENTINEL].lru_next;
                unhash_node(node);
                ++recycle_count_;
                pool_[node].key = key;
                reset_stats(pool_[node].stats);
                slot = free_slot_for(key);
                recycled = true;
            }
        }
        index_[slot] = make_slot(key, node);
    }
    touch(node);
    if (recycled) {
        // The least recently used records are cold, and each is found only
        // through the one before it in the list. So each recycling starts
        // loading the home slot of the next one's key, where the next
        // recycling starts its probe, and the record after that one, whose
        // key the next recycling reads in turn. The next one's line has been
        // on its way since the recycling before.
        const ContextNode& next = pool_[pool_[LRU_SENTINEL].lru_next];
        __builtin_prefetch(&index_[context_hash(next.key)]);
        __builtin_prefetch(&pool_[next.lru_next]);
    }
    return node;
}

// Inlined into the decoder's loop, which calls it for every symbol; only the
// lookup behind a wrong guess is a call.
template <typename Variant>
[[gnu::always_inline]] inline ContextStats& ContextStore<Variant>::order5_context(History history, IndexSlot seen) {
    const ContextKey key = context_key(history, MAX_ORDER);
    std::uint32_t node = NO_NODE;
    if (previous_order5_ != NO_NODE) {
        const std::uint32_t hint = pool_[previous_order5_].stats.successor;
        if (hint != NO_NODE && pool_[hint].key == key) {
            node = hint;
            touch(node);
        }
    }
    if (node == NO_NODE) {
        node = lookup(key, seen);
    }
    if (previous_order5_ != NO_NODE && node != NO_NODE) {
        pool_[previous_order5_].stats.successor = node;
    }
    previous_order5_ = node;
    upper_ = node;
    return node == NO_NODE ? direct_[DUMMY] : pool_[node].stats;
}

template <typename Variant>
void ContextStore<Variant>::count_coded(ContextStats& stats, int symbol, int position) {
    if (!starts_counting(stats, symbol)) {
        return;
    }
    constexpr std::uint16_t gain = CODED_INCREMENT + CREDIT_INCREMENT;
    if (symbol == SYM_ESCAPE) {
        stats.escape = static_cast<std::uint16_t>(stats.escape + gain);
    } else if (stats.is_dense()) {
        DenseCounts& d = arena_.at(stats.block);
        d.add(symbol, gain);
        note_last_count(stats, d.count[symbol]);
    } else {
        SymbolCount& e = stats.inline_entries[position];
        e.count = static_cast<std::uint16_t>(e.count + gain);
        note_last_count(stats, e.count);
    }
    finish_update(stats);
}

template <typename Variant>
void ContextStore<Variant>::count_escaped(ContextStats& stats, int symbol) {
    if (!starts_counting(stats, symbol)) {
        return;
    }
    if (symbol == SYM_ESCAPE) {
        stats.escape = static_cast<std::uint16_t>(stats.escape + CODED_INCREMENT + CREDIT_INCREMENT);
    } else {
        stats.escape = static_cast<std::uint16_t>(stats.escape + CREDIT_INCREMENT);
        add_byte(stats, symbol, CODED_INCREMENT);
        note_last_count(stats, CODED_INCREMENT);
    }
    finish_update(stats);
}

template <typename Variant>
void ContextStore<Variant>::update_stats(ContextStats& stats, int symbol, int credited) {
    if (!starts_counting(stats, symbol)) {
        return;
    }
    const std::uint16_t credit_to_symbol = credited == symbol ? CREDIT_INCREMENT : 0;
    if (symbol == SYM_ESCAPE) {
        stats.escape = static_cast<std::uint16_t>(stats.escape + CODED_INCREMENT + credit_to_symbol);
    } else {
        if (credited == SYM_ESCAPE) {
            stats.escape = static_cast<std::uint16_t>(stats.escape + CREDIT_INCREMENT);
        }
        const std::uint16_t gain = static_cast<std::uint16_t>(CODED_INCREMENT + credit_to_symbol);
        if (stats.is_dense()) {
            DenseCounts& d = arena_.at(stats.block);
            if (d.has(symbol)) {
                d.add(symbol, gain);
            } else {
                add_byte(stats, symbol, gain);
            }
            note_last_count(stats, d.count[symbol]);
        } else {
            SymbolCount* e = stats.inline_entries;
            std::uint16_t i = 0;
            while (i < stats.size && e[i].symbol != symbol) {
                ++i;
            }
            if (i < stats.size) {
                e[i].count = static_cast<std::uint16_t>(e[i].count + gain);
                note_last_count(stats, e[i].count);
            } else {
                add_byte(stats, symbol, gain);
                note_last_count(stats, gain);
            }
        }
    }
    finish_update(stats);
}

// Every lookup in qor_b runs these two, a few stores each. Made as calls,
// they cost more instructions than their work: inlined, qor_b compresses
// text with 5% fewer instructions in all.
template <typename Variant>
[[gnu::always_inline]] inline void ContextStore<Variant>::lru_unlink(std::uint32_t node) {
    const ContextNode& n = pool_[node];
    if (n.lru_prev == NO_NODE) {
        return;
    }
    pool_[n.lru_next].lru_prev = n.lru_prev;
    pool_[n.lru_prev].lru_next = n.lru_next;
}

template <typename Variant>
[[gnu::always_inline]] inline void ContextStore<Variant>::lru_append(std::uint32_t node) {
    const std::uint32_t newest = pool_[LRU_SENTINEL].lru_prev;
    pool_[node].lru_prev = newest;
    pool_[node].lru_next = LRU_SENTINEL;
    pool_[newest].lru_next = node;
    pool_[LRU_SENTINEL].lru_prev = node;
}

extern template class ContextStore<FixedPool>;
extern template class ContextStore<Recycling>;

}  // namespace tildra::ppm
