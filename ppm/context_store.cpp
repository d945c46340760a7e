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
        history = (history << 8) | bytes[i];
    }
    return context_key(history, length);
}

template <typename Variant>
ContextStore<Variant>::ContextStore()
    : order1_stats_(256), pool_(POOL_SIZE), links_(POOL_SIZE), buckets_(HASH_SIZE) {
    for (std::size_t i = 0; i < 256; ++i) {
        reset_stats(order1_stats_[i]);
    }
    reset_stats(*order0_stats_);
    reset_stats(*dummy_stats_);
    make_uniform(*order_minus1_stats_);
    for (std::uint32_t i = 0; i < HASH_SIZE; ++i) {
        buckets_[i] = NO_NODE;
    }
    if constexpr (Variant::recycles_least_recently_used) {
        // Pool position 0 closes the circular list of the records in use and
        // is never in a chain; it counts as taken.
        take_node(0);
        links_[LRU_SENTINEL].lru_prev = LRU_SENTINEL;
        links_[LRU_SENTINEL].lru_next = LRU_SENTINEL;
    }
}

template <typename Variant>
std::vector<ContextKey> ContextStore<Variant>::chain_keys(std::uint32_t chain) const {
    std::vector<ContextKey> keys;
    for (std::uint32_t n = buckets_[chain]; n != NO_NODE; n = links_[n].hash_next) {
        keys.push_back(links_[n].key);
    }
    return keys;
}

template <typename Variant>
std::vector<ContextKey> ContextStore<Variant>::keys_least_recent_first() const {
    std::vector<ContextKey> keys;
    if constexpr (Variant::recycles_least_recently_used) {
        for (std::uint32_t n = links_[LRU_SENTINEL].lru_next; n != LRU_SENTINEL; n = links_[n].lru_next) {
            keys.push_back(links_[n].key);
        }
    }
    return keys;
}

template class ContextStore<FixedPool>;
template class ContextStore<Recycling>;

}  // namespace tildra::ppm
