#include "lib/ppm/context_store.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace tildra::ppm {

static_assert(sizeof(ContextNode) == 64);
static_assert(sizeof(DenseCounts) == 9 * 64);

DenseArena::DenseArena(const Allocator& allocator) : allocator_(&allocator), blocks_(FIRST_BLOCKS, allocator) {}

std::uint32_t DenseArena::allocate() {
    std::uint32_t block = free_head_;
    if (block != NO_BLOCK) {
        std::memcpy(&free_head_, &blocks_[block], sizeof free_head_);
    } else {
        if (next_unused_ == blocks_.size()) [[unlikely]] {
            grow();
        }
        block = next_unused_++;
    }
    return block;
}

void DenseArena::grow() {
    const std::size_t larger = std::min<std::size_t>(4 * blocks_.size(), BLOCK_COUNT);
    CheckedArray<DenseCounts> moved(larger, *allocator_);
    std::memcpy(static_cast<void*>(moved.data()), blocks_.data(), next_unused_ * sizeof(DenseCounts));
    blocks_ = std::move(moved);
}

void DenseArena::release(std::uint32_t block) {
    std::memcpy(&blocks_[block], &free_head_, sizeof free_head_);
    free_head_ = block;
}

ContextKey context_key_of(const std::uint8_t* bytes, int length) {
    History history = 0;
    for (int i = 0; i < length; ++i) {
        history = (history << 8) | bytes[i];
    }
    return context_key(history, length);
}

template <typename Variant>
ContextStore<Variant>::ContextStore(const Allocator& allocator, std::uint32_t first_records)
    : allocator_(&allocator),
      arena_(allocator),
      direct_(259, allocator),
      pool_(std::clamp<std::uint32_t>(first_records, 1, POOL_SIZE), allocator),
      index_(INDEX_SLOTS, allocator, Zeroed{}) {
    reset();
}

template <typename Variant>
void ContextStore<Variant>::make_room(std::size_t symbols) {
    const std::size_t free = pool_.size() - static_cast<std::size_t>(node_count_);
    if (symbols > free / RECORDS_PER_SYMBOL && pool_.size() < static_cast<std::size_t>(POOL_SIZE)) {
        grow_pool();
    }
}

// Straight to the whole pool, as steps on the way would copy the records
// again and again: fourfold steps copied 5 MB while coding bible.txt, 0.3%
// of its instructions. Only the records taken so far hold anything.
template <typename Variant>
void ContextStore<Variant>::grow_pool() {
    CheckedArray<ContextNode> moved(POOL_SIZE, *allocator_);
    std::memcpy(static_cast<void*>(moved.data()), pool_.data(),
                static_cast<std::size_t>(node_count_) * sizeof(ContextNode));
    pool_ = std::move(moved);
}

template <typename Variant>
void ContextStore<Variant>::reset() {
    clear_index();
    arena_.clear();
    node_count_ = 0;
    recycle_count_ = 0;
    previous_order5_ = NO_NODE;
    upper_ = NO_NODE;
    for (std::size_t i = 0; i < direct_.size(); ++i) {
        direct_[i] = ContextStats{};
        reset_stats(direct_[i]);
    }
    make_uniform(direct_[ORDER_MINUS1]);
    if constexpr (Variant::recycles_least_recently_used) {
        // Pool position 0 closes the circular list of the records in use and
        // is never in the index; it counts as taken.
        take_node(0);
        pool_[LRU_SENTINEL].lru_prev = LRU_SENTINEL;
        pool_[LRU_SENTINEL].lru_next = LRU_SENTINEL;
    }
}

// Every record taken since the index was last empty is in it once, under the
// key the record holds (qor_b's position 0 excepted, which is never in it), so
// taking those keys out empties the index as clearing all of it does. A short
// stream, as most of a fuzzer's are, takes few records, and those few
// removals cost far less than writing the whole index; past a few thousand
// records the plain clear is the faster.
template <typename Variant>
void ContextStore<Variant>::clear_index() {
    if (node_count_ > INDEX_CLEARED_BY_KEYS) {
        std::memset(index_.data(), 0, INDEX_SLOTS * sizeof(IndexSlot));
        return;
    }
    const std::uint32_t first = Variant::recycles_least_recently_used ? LRU_SENTINEL + 1 : 0;
    for (auto node = static_cast<std::uint32_t>(node_count_); node-- > first;) {
        unhash_node(node);
    }
}

// Empty: only the escape, count 1. A record's block goes back to the arena.
template <typename Variant>
void ContextStore<Variant>::reset_stats(ContextStats& stats) {
    if (stats.is_dense()) {
        arena_.release(stats.block);
    }
    stats.block = 0;
    stats.last_count = 0;
    stats.successor = NO_NODE;
    stats.size = 0;
    stats.total = 1;
    stats.escape = 1;
    stats.last = NO_LAST_SYMBOL;
}

// Every symbol count 1.
template <typename Variant>
void ContextStore<Variant>::make_uniform(ContextStats& stats) {
    reset_stats(stats);
    stats.block = arena_.allocate();
    DenseCounts& d = arena_.at(stats.block);
    for (std::uint64_t& word : d.present) {
        word = ~std::uint64_t{0};
    }
    for (std::uint16_t& count : d.count) {
        count = 1;
    }
    for (std::uint16_t& group : d.group) {
        group = DENSE_GROUP;
    }
    stats.size = 256;
    stats.total = SYMBOL_COUNT;
}

template <typename Variant>
void ContextStore<Variant>::add_byte(ContextStats& stats, int symbol, std::uint16_t count) {
    if (stats.size == INLINE_ENTRIES) {
        add_byte_to_new_block(stats, symbol, count);
        return;
    }
    if (stats.size > INLINE_ENTRIES) {
        DenseCounts& d = arena_.at(stats.block);
        d.add(symbol, count);
        d.present[symbol >> 6] |= std::uint64_t{1} << (symbol & 63);
    } else {
        SymbolCount* e = stats.inline_entries;
        int i = stats.size;
        for (; i > 0 && e[i - 1].symbol > symbol; --i) {
            e[i] = e[i - 1];
        }
        e[i] = SymbolCount{static_cast<std::uint8_t>(symbol), 0, count};
    }
    ++stats.size;
}

// Taking a block may grow the arena, a call: out of line and last in
// add_byte, so that add_byte's other steps save no registers for it.
template <typename Variant>
void ContextStore<Variant>::add_byte_to_new_block(ContextStats& stats, int symbol, std::uint16_t count) {
    const std::uint32_t block = arena_.allocate();
    DenseCounts& d = arena_.at(block);
    std::memset(&d, 0, sizeof d);
    for (const SymbolCount& e : stats.inline_entries) {
        d.add(e.symbol, e.count);
        d.present[e.symbol >> 6] |= std::uint64_t{1} << (e.symbol & 63);
    }
    d.add(symbol, count);
    d.present[symbol >> 6] |= std::uint64_t{1} << (symbol & 63);
    stats.block = block;
    ++stats.size;
}

// Every count n becomes (n >> 1) | 1: odd, and never 0.
template <typename Variant>
void ContextStore<Variant>::halve(ContextStats& stats) {
    std::uint32_t total = 0;
    if (stats.is_dense()) {
        DenseCounts& d = arena_.at(stats.block);
        for (std::uint16_t& group : d.group) {
            group = 0;
        }
        for (int w = 0; w < 4; ++w) {
            for (std::uint64_t m = d.present[w]; m != 0; m &= m - 1) {
                const int byte = 64 * w + std::countr_zero(m);
                const auto count = static_cast<std::uint16_t>((d.count[byte] >> 1) | 1);
                d.count[byte] = 0;
                d.add(byte, count);
                total += count;
            }
        }
    } else {
        for (std::uint16_t i = 0; i < stats.size; ++i) {
            SymbolCount& e = stats.inline_entries[i];
            e.count = static_cast<std::uint16_t>((e.count >> 1) | 1);
            total += e.count;
        }
    }
    stats.escape = static_cast<std::uint16_t>((stats.escape >> 1) | 1);
    stats.total = static_cast<std::uint16_t>(total + stats.escape);
    stats.last_count = (stats.last_count >> 1) | 1;
}

template <typename Variant>
std::uint32_t ContextStore<Variant>::take_node(ContextKey key) {
    if (node_count_ >= POOL_SIZE) {
        return NO_NODE;
    }
    const auto node = static_cast<std::uint32_t>(node_count_++);
    ContextNode& n = pool_[node];
    n.stats = ContextStats{};
    reset_stats(n.stats);
    n.key = key;
    n.suffix = 0;
    n.lru_prev = NO_NODE;
    n.lru_next = NO_NODE;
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

// Removes a record's key from the index. Later keys of the same probe run
// move back into the gap, so every stored key stays reachable from its home
// slot without tombstones.
template <typename Variant>
void ContextStore<Variant>::unhash_node(std::uint32_t node) {
    constexpr std::uint32_t mask = INDEX_SLOTS - 1;
    const ContextKey key = pool_[node].key;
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

template <typename Variant>
std::uint16_t ContextStore<Variant>::count_of(const ContextStats& stats, int symbol) const {
    if (symbol == SYM_ESCAPE) {
        return stats.escape;
    }
    if (stats.is_dense()) {
        return dense(stats).count[symbol];
    }
    for (std::uint16_t i = 0; i < stats.size; ++i) {
        if (stats.inline_entries[i].symbol == symbol) {
            return stats.inline_entries[i].count;
        }
    }
    return 0;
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
bool ContextStore<Variant>::suffix_guess_holds(ContextKey key, ContextKey suffix) const {
    for (std::uint32_t slot = context_hash(key); index_[slot] != 0; slot = (slot + 1) & (INDEX_SLOTS - 1)) {
        if (slot_key(index_[slot]) == key) {
            return pool_[pool_[slot_node(index_[slot])].suffix].key == suffix;
        }
    }
    return false;
}

template <typename Variant>
std::vector<ContextKey> ContextStore<Variant>::keys_least_recent_first() const {
    std::vector<ContextKey> keys;
    if constexpr (Variant::recycles_least_recently_used) {
        for (std::uint32_t n = pool_[LRU_SENTINEL].lru_next; n != LRU_SENTINEL; n = pool_[n].lru_next) {
            keys.push_back(pool_[n].key);
        }
    }
    return keys;
}

template <typename Variant>
void ContextStore<Variant>::assign_counts(ContextStats& stats, const std::vector<SymbolCount>& bytes,
                                          std::uint16_t escape, std::uint16_t last) {
    reset_stats(stats);
    std::uint32_t total = escape;
    for (const SymbolCount& b : bytes) {
        add_byte(stats, b.symbol, b.count);
        total += b.count;
    }
    stats.escape = escape;
    stats.total = static_cast<std::uint16_t>(total);
    stats.last = last;
    stats.last_count = last < SYM_ESCAPE ? count_of(stats, last) : 0;
}

template class ContextStore<FixedPool>;
template class ContextStore<Recycling>;

}  // namespace tildra::ppm
