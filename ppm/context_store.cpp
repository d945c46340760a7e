/*
 * Gives the model's records their starting counts and builds a store whose index is empty. The
 * constructor fills only the directly addressed records; a pool record gets its counts when it is
 * taken. Both variants are instantiated at the end, which the extern declarations in the header
 * rely on.
 */
#include "ppm/context_store.hpp"

#include <cstring>

namespace tildra::ppm {

void reset_stats(ContextStats& stats) {
    std::memset(&stats, 0, sizeof stats);
    stats.freq[SYM_ESCAPE] = 1;
    stats.total = 1;
    stats.last = NO_LAST_SYMBOL;
}

void make_uniform(ContextStats& stats) {
    // The bitmap has to agree with the counts, so all 256 bits are set; the escape has a count but
    // no bit.
    for (std::uint64_t& word : stats.present) {
        word = ~std::uint64_t{0};
    }
    for (std::uint16_t& count : stats.freq) {
        count = 1;
    }
    stats.total = SYMBOL_COUNT;
    stats.last = NO_LAST_SYMBOL;
}

ContextKey context_key_of(const std::uint8_t* bytes, int length) {
    History history = 0;
    for (int i = 0; i < length; ++i) {
        // The last byte ends up lowest, as in a running history: 0x61, 0x62 give 0x6162 and, with
        // length 2 above, the key 0x20000006162.
        history = (history << 8) | bytes[i];
    }
    return context_key(history, length);
}

template <typename Variant>
ContextStore<Variant>::ContextStore()
    : order1_stats_(256), pool_(POOL_SIZE), node_keys_(POOL_SIZE), lru_(POOL_SIZE), index_(INDEX_SLOTS) {
    for (std::size_t i = 0; i < 256; ++i) {
        reset_stats(order1_stats_[i]);
    }
    reset_stats(*order0_stats_);
    reset_stats(*dummy_stats_);
    make_uniform(*order_minus1_stats_);
    for (std::uint32_t i = 0; i < INDEX_SLOTS; ++i) {
        index_[i] = 0;
    }
    if constexpr (Variant::recycles_least_recently_used) {
        // Pool position 0 closes the circular list of the records in use and
        // is never in a chain; it counts as taken.
        take_node(0);
        // Linked to itself, the record is an empty list. This must follow take_node, which sets
        // its links to NO_NODE.
        lru_[LRU_SENTINEL] = LruLinks{LRU_SENTINEL, LRU_SENTINEL};
    }
}

template <typename Variant>
bool ContextStore<Variant>::is_stored(ContextKey key) const {
    for (std::uint32_t slot = context_hash(key); index_[slot] != 0; slot = (slot + 1) & (INDEX_SLOTS - 1)) {
        if (slot_key(index_[slot]) == key) {
            return true;
        }
    }
    return false;
}

template <typename Variant>
std::vector<ContextKey> ContextStore<Variant>::keys_least_recent_first() const {
    std::vector<ContextKey> keys;
    if constexpr (Variant::recycles_least_recently_used) {
        for (std::uint32_t n = lru_[LRU_SENTINEL].next; n != LRU_SENTINEL; n = lru_[n].next) {
            keys.push_back(node_keys_[n]);
        }
    }
    return keys;
}

template class ContextStore<FixedPool>;
template class ContextStore<Recycling>;

}  // namespace tildra::ppm
