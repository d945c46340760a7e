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
inline constexpr std::uint32_t HASH_SIZE = 15013;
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

// The chain of a context: h = h * 8 + byte over its bytes, oldest first,
// modulo HASH_SIZE.
inline std::uint32_t context_hash(ContextKey key) {
    const int length = key_length(key);
    std::uint32_t h = 0;
    for (int i = length - 1; i >= 0; --i) {
        h = h * 8 + static_cast<std::uint32_t>((key >> (8 * i)) & 0xFF);
    }
    return h % HASH_SIZE;
}

inline constexpr std::uint32_t NO_NODE = 0xFFFFFFFFu;

// Where a pool record is linked. Kept apart from the counts so that walking a
// chain touches a small array only.
struct NodeLinks {
    ContextKey key;
    std::uint32_t hash_next;
    std::uint32_t lru_prev;  // towards the least recently used end
    std::uint32_t lru_next;  // towards the most recently used end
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
    std::vector<ContextKey> chain_keys(std::uint32_t chain) const;
    std::vector<ContextKey> keys_least_recent_first() const;

private:
    static constexpr std::uint32_t LRU_SENTINEL = 0;

    std::uint32_t take_node(ContextKey key);
    void lru_unlink(std::uint32_t node);
    void lru_append(std::uint32_t node);
    void unhash_node(std::uint32_t node);
    void link_at_head(std::uint32_t node, std::uint32_t chain);

    CheckedArray<ContextStats> order1_stats_;
    CheckedBox<ContextStats> order0_stats_;
    CheckedBox<ContextStats> order_minus1_stats_;
    CheckedBox<ContextStats> dummy_stats_;
    CheckedArray<ContextStats> pool_;
    CheckedArray<NodeLinks> links_;
    CheckedArray<std::uint32_t> buckets_;
    std::int32_t node_count_ = 0;
    std::int32_t recycle_count_ = 0;
};

template <typename Variant>
ContextStats& ContextStore<Variant>::find_context(ContextKey key) {
    const std::uint32_t chain = context_hash(key);
    std::uint32_t node = buckets_[chain];
    while (node != NO_NODE && links_[node].key != key) {
        node = links_[node].hash_next;
    }
    if (node == NO_NODE) {
        node = take_node(key);
        if (node == NO_NODE) {
            if constexpr (!Variant::recycles_least_recently_used) {
                return *dummy_stats_;
            } else {
                node = links_[LRU_SENTINEL].lru_next;
                unhash_node(node);
                ++recycle_count_;
                links_[node].key = key;
                reset_stats(pool_[node]);
            }
        }
        link_at_head(node, chain);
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
    links_[node] = NodeLinks{key, NO_NODE, NO_NODE, NO_NODE};
    reset_stats(pool_[node]);
    return node;
}

template <typename Variant>
void ContextStore<Variant>::link_at_head(std::uint32_t node, std::uint32_t chain) {
    links_[node].hash_next = buckets_[chain];
    buckets_[chain] = node;
}

template <typename Variant>
void ContextStore<Variant>::lru_unlink(std::uint32_t node) {
    NodeLinks& n = links_[node];
    if (n.lru_prev == NO_NODE) {
        return;
    }
    links_[n.lru_next].lru_prev = n.lru_prev;
    links_[n.lru_prev].lru_next = n.lru_next;
}

template <typename Variant>
void ContextStore<Variant>::lru_append(std::uint32_t node) {
    const std::uint32_t newest = links_[LRU_SENTINEL].lru_prev;
    links_[node].lru_prev = newest;
    links_[node].lru_next = LRU_SENTINEL;
    links_[newest].lru_next = node;
    links_[LRU_SENTINEL].lru_prev = node;
}

template <typename Variant>
void ContextStore<Variant>::unhash_node(std::uint32_t node) {
    std::uint32_t* link = &buckets_[context_hash(links_[node].key)];
    while (*link != node) {
        link = &links_[*link].hash_next;
    }
    *link = links_[node].hash_next;
}

extern template class ContextStore<FixedPool>;
extern template class ContextStore<Recycling>;

}  // namespace tildra::ppm
