#pragma once
// The statistics of the PPM model: contexts of orders 2..5 in a hash table
// over a fixed pool of records, orders 1, 0 and -1 addressed directly.

#include <array>
#include <cstdint>
#include <vector>

#include "cli/checked_alloc.hpp"
#include "core/freq_table.hpp"
#include "ppm/ppm_variant.hpp"

namespace tildra::ppm {

inline constexpr int MAX_ORDER = 5;
inline constexpr std::int32_t POOL_SIZE = 100000;
inline constexpr int SYM_ESCAPE = 256;
inline constexpr std::uint16_t NO_LAST_SYMBOL = 257;
inline constexpr std::uint16_t CODED_INCREMENT = 6;
inline constexpr std::uint16_t CREDIT_INCREMENT = 4;

// Counts of one context. Invariants kept by update_stats: total is the sum of
// the 257 counts and stays below FREQ_LIMIT between updates; the escape count
// is never 0; bit b of `present` is set exactly when freq[b] != 0 (b < 256),
// so the coder can visit a context's byte values without scanning all 256.
struct ContextStats {
    std::uint64_t present[4];
    std::uint16_t total;
    std::uint16_t last;  // symbol last counted here, or NO_LAST_SYMBOL (used by qor_b only)
    std::uint16_t freq[SYMBOL_COUNT];

    bool has(int byte) const { return (present[byte >> 6] >> (byte & 63)) & 1; }
};

// Only the escape, count 1.
void reset_stats(ContextStats& stats);
// Every symbol count 1.
void make_uniform(ContextStats& stats);

// The last five coded bytes, the most recent in the low eight bits.
using History = std::uint64_t;
inline constexpr History HISTORY_MASK = (History{1} << (8 * MAX_ORDER)) - 1;

inline History history_push(History history, int symbol) {
    return ((history << 8) | static_cast<History>(symbol & 0xFF)) & HISTORY_MASK;
}

// A context of order 2..5 as one value: its length above its bytes, so that
// contexts of different lengths never compare equal.
using ContextKey = std::uint64_t;

inline ContextKey context_key(History history, int length) {
    return (static_cast<ContextKey>(length) << 40) | (history & ((History{1} << (8 * length)) - 1));
}

// A key from its bytes, oldest first.
ContextKey context_key_of(const std::uint8_t* bytes, int length);

inline int key_length(ContextKey key) { return static_cast<int>(key >> 40); }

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

inline IndexSlot make_slot(ContextKey key, std::uint32_t node) { return (key << SLOT_NODE_BITS) | node; }
inline ContextKey slot_key(IndexSlot slot) { return slot >> SLOT_NODE_BITS; }
inline std::uint32_t slot_node(IndexSlot slot) {
    return static_cast<std::uint32_t>(slot & ((IndexSlot{1} << SLOT_NODE_BITS) - 1));
}

// The slot where a context's probe sequence starts.
inline std::uint32_t context_hash(ContextKey key) {
    return static_cast<std::uint32_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - INDEX_BITS));
}

// The least-recently-used list of qor_b, doubly linked through pool
// positions and closed by the record at position 0.
struct LruLinks {
    std::uint32_t prev;  // towards the least recently used end
    std::uint32_t next;  // towards the most recently used end
};

template <typename Variant>
class ContextStore {
public:
    ContextStore();

    // The record for the context of `order` (5 .. -1) at the end of `history`.
    ContextStats& select_context(History history, int order) {
        if (order > 1) {
            return find_context(context_key(history, order));
        }
        if (order == 1) {
            return order1_stats_[history & 0xFF];
        }
        return order == 0 ? *order0_stats_ : *order_minus1_stats_;
    }

    ContextStats& find_context(ContextKey key);

    // True for the records that never change in qor_a.
    bool is_frozen(const ContextStats& stats) const {
        if constexpr (Variant::updates_order_minus1) {
            return false;
        } else {
            return &stats == dummy_stats_.get() || &stats == order_minus1_stats_.get();
        }
    }

    std::int32_t node_count() const { return node_count_; }
    std::int32_t recycle_count() const { return recycle_count_; }

    // Inspection for tests.
    const ContextStats& order_minus1_stats() { return *order_minus1_stats_; }
    const ContextStats& dummy_stats() { return *dummy_stats_; }
    bool is_stored(ContextKey key) const;
    std::vector<ContextKey> keys_least_recent_first() const;

private:
    static constexpr std::uint32_t LRU_SENTINEL = 0;

    std::uint32_t take_node(ContextKey key);
    std::uint32_t free_slot_for(ContextKey key) const;
    void lru_unlink(std::uint32_t node);
    void lru_append(std::uint32_t node);
    void unhash_node(std::uint32_t node);

    CheckedArray<ContextStats> order1_stats_;
    CheckedBox<ContextStats> order0_stats_;
    CheckedBox<ContextStats> order_minus1_stats_;
    CheckedBox<ContextStats> dummy_stats_;
    CheckedArray<ContextStats> pool_;
    CheckedArray<ContextKey> node_keys_;
    CheckedArray<LruLinks> lru_;
    CheckedArray<IndexSlot> index_;
    std::int32_t node_count_ = 0;
    std::int32_t recycle_count_ = 0;
};

template <typename Variant>
ContextStats& ContextStore<Variant>::find_context(ContextKey key) {
    constexpr std::uint32_t mask = INDEX_SLOTS - 1;
    std::uint32_t slot = context_hash(key);
    std::uint32_t node = NO_NODE;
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
                return *dummy_stats_;
            } else {
                // The least recently used record forgets its context and
                // takes the new one, with empty counts.
                node = lru_[LRU_SENTINEL].next;
                unhash_node(node);
                ++recycle_count_;
                node_keys_[node] = key;
                reset_stats(pool_[node]);
                slot = free_slot_for(key);
            }
        }
        index_[slot] = make_slot(key, node);
    }
    if constexpr (Variant::recycles_least_recently_used) {
        lru_unlink(node);
        lru_append(node);
    }
    return pool_[node];
}

template <typename Variant>
std::uint32_t ContextStore<Variant>::take_node(ContextKey key) {
    if (node_count_ >= POOL_SIZE) {
        return NO_NODE;
    }
    const auto node = static_cast<std::uint32_t>(node_count_++);
    node_keys_[node] = key;
    lru_[node] = LruLinks{NO_NODE, NO_NODE};
    reset_stats(pool_[node]);
    return node;
}

template <typename Variant>
std::uint32_t ContextStore<Variant>::free_slot_for(ContextKey key) const {
    std::uint32_t slot = context_hash(key);
    while (index_[slot] != 0) {
        slot = (slot + 1) & (INDEX_SLOTS - 1);
    }
    return slot;
}

template <typename Variant>
void ContextStore<Variant>::lru_unlink(std::uint32_t node) {
    const LruLinks links = lru_[node];
    if (links.prev == NO_NODE) {
        return;
    }
    lru_[links.next].prev = links.prev;
    lru_[links.prev].next = links.next;
}

template <typename Variant>
void ContextStore<Variant>::lru_append(std::uint32_t node) {
    const std::uint32_t newest = lru_[LRU_SENTINEL].prev;
    lru_[node] = LruLinks{newest, LRU_SENTINEL};
    lru_[newest].next = node;
    lru_[LRU_SENTINEL].prev = node;
}

// Removes a record's key from the index. Later keys of the same probe run
// move back into the gap, so every stored key stays reachable from its home
// slot without tombstones.
template <typename Variant>
void ContextStore<Variant>::unhash_node(std::uint32_t node) {
    constexpr std::uint32_t mask = INDEX_SLOTS - 1;
    const ContextKey key = node_keys_[node];
    std::uint32_t gap = context_hash(key);
    while (slot_key(index_[gap]) != key) {
        gap = (gap + 1) & mask;
    }
    for (std::uint32_t next = (gap + 1) & mask; index_[next] != 0; next = (next + 1) & mask) {
        const std::uint32_t home = context_hash(slot_key(index_[next]));
        // The entry may fill the gap when its home is not in (gap, next].
        if (((next - home) & mask) >= ((next - gap) & mask)) {
            index_[gap] = index_[next];
            gap = next;
        }
    }
    index_[gap] = 0;
}

extern template class ContextStore<FixedPool>;
extern template class ContextStore<Recycling>;

}  // namespace tildra::ppm
