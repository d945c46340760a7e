#pragma once
// What the frame's encoder, decoder and random access share: the threads
// that code a round of blocks, the buffers and models of each thread, and
// the coding and checking of one block.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "lib/core/public_handle.hpp"
#include "lib/frame/layout.hpp"
#include "tildra/tildra.h"

namespace tildra::frame {

// std containers that take their memory from a handle's allocation
// functions, as the models do.
template <typename T>
struct HandleAllocator {
    using value_type = T;
    const Allocator* allocator;

    explicit HandleAllocator(const Allocator& a) : allocator(&a) {}
    template <typename U>
    HandleAllocator(const HandleAllocator<U>& other) : allocator(other.allocator) {}  // NOLINT: as std allocators convert
    T* allocate(std::size_t n) {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) {
            throw std::bad_alloc();
        }
        return static_cast<T*>(checked_alloc(*allocator, n * sizeof(T), alignof(T) > alignof(std::max_align_t) ? alignof(T) : 0));
    }
    void deallocate(T* p, std::size_t) { checked_free(*allocator, p); }
    template <typename U>
    bool operator==(const HandleAllocator<U>& other) const {
        return allocator == other.allocator;
    }
};

template <typename T>
using HandleVector = std::vector<T, HandleAllocator<T>>;

// The most threads a handle runs, whatever it is asked.
inline constexpr unsigned MAX_THREADS = 256;

// The threads a handle runs for `asked` (0: one per core).
unsigned thread_count(unsigned asked);

// Runs task(0) .. task(count - 1) on up to `threads` threads, the calling
// one among them; every thread it starts has ended when it returns. A task
// must not throw. When no thread can be started the caller runs them all.
void run_tasks(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& task);

// Bytes that grow to the largest size asked of them and are kept for the
// next block.
class Buffer {
public:
    explicit Buffer(const Allocator& allocator) : allocator_(&allocator) {}
    // Room for `size` bytes, keeping the first `keep` of those held.
    std::uint8_t* reserve(std::size_t size, std::size_t keep = 0);
    std::uint8_t* data() { return bytes_.data(); }
    const std::uint8_t* data() const { return bytes_.data(); }
    std::size_t capacity() const { return bytes_.size(); }

private:
    const Allocator* allocator_;
    CheckedArray<std::uint8_t> bytes_;
};

// One thread's models and buffers for coding blocks: the classic encoder of
// each coding, made when first used, and the coded bytes of its last block.
class BlockCoder {
public:
    explicit BlockCoder(const Allocator& allocator) : allocator_(&allocator), coded_(allocator) {}
    BlockCoder(BlockCoder&& other) noexcept;
    BlockCoder(const BlockCoder&) = delete;
    BlockCoder& operator=(const BlockCoder&) = delete;
    ~BlockCoder();

    // Codes `original` (1 .. block size bytes) in `coding`, or as auto does
    // for TILDRA_FORMAT_NONE: fills header() and payload(). False when
    // memory ran out.
    bool code(std::span<const std::uint8_t> original, tildra_format coding);
    const BlockHeader& header() const { return header_; }
    std::span<const std::uint8_t> payload() const { return payload_; }

private:
    // Whether `coding` makes `original` smaller; the coded bytes are then
    // in coded_. Throws std::bad_alloc.
    bool shrinks(std::span<const std::uint8_t> original, tildra_format coding, tildra_result& failure);

    const Allocator* allocator_;
    tildra_encoder* encoders_[4] = {};
    Buffer coded_;
    BlockHeader header_;
    std::span<const std::uint8_t> payload_;
};

// What restoring a block found.
enum class Restored { whole, damaged, memory };

// One thread's models and buffers for restoring blocks: the classic decoder
// of each coding, made when first used, the block's coded bytes as they are
// gathered, and its restored bytes.
class BlockRestorer {
public:
    explicit BlockRestorer(const Allocator& allocator)
        : allocator_(&allocator), coded_(allocator), restored_(allocator) {}
    BlockRestorer(BlockRestorer&& other) noexcept;
    BlockRestorer(const BlockRestorer&) = delete;
    BlockRestorer& operator=(const BlockRestorer&) = delete;
    ~BlockRestorer();

    // A new block of this header (block_fits holds); its coded bytes come
    // through take() or coded_room().
    void start(const BlockHeader& header) {
        header_ = header;
        gathered_ = 0;
    }
    // Takes what it still lacks of `bytes`, the block's coded bytes in
    // order; returns how many it took. Throws std::bad_alloc.
    std::size_t take(std::span<const std::uint8_t> bytes);
    // Room for all of the coded bytes at once, counted as gathered.
    std::uint8_t* coded_room();
    bool gathered() const { return gathered_ == header_.coded_size; }

    // Decodes and checks the gathered block; then content() is its bytes.
    Restored restore();
    const BlockHeader& header() const { return header_; }
    std::span<const std::uint8_t> content() const { return content_; }

private:
    const Allocator* allocator_;
    tildra_decoder* decoders_[4] = {};
    Buffer coded_;
    Buffer restored_;
    BlockHeader header_;
    std::size_t gathered_ = 0;
    std::span<const std::uint8_t> content_;
};


}  // namespace tildra::frame
