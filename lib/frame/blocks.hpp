#pragma once
// What the frame's encoder, decoder and random access share: the buffers of
// a block on its way, the models of each thread, and the coding and checking
// of one block.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "lib/core/public_handle.hpp"
#include "lib/frame/layout.hpp"
#include "lib/frame/workers.hpp"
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
    void swap(Buffer& other) noexcept { std::swap(bytes_, other.bytes_); }

private:
    const Allocator* allocator_;
    CheckedArray<std::uint8_t> bytes_;
};

// One thread's models and buffers for coding blocks: the classic encoder of
// each coding, made when first used, and the coded bytes of its last block
// (which the encoder copies into the block's own buffer).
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

// One thread's models for restoring blocks: the classic decoder of each
// coding, made when first used, and the buffer its next block is restored
// into.
class BlockModels {
public:
    explicit BlockModels(const Allocator& allocator) : allocator_(&allocator), spare_(allocator) {}
    BlockModels(BlockModels&& other) noexcept;
    BlockModels(const BlockModels&) = delete;
    BlockModels& operator=(const BlockModels&) = delete;
    ~BlockModels();

private:
    friend class BlockRestorer;
    const Allocator* allocator_;
    tildra_decoder* decoders_[4] = {};
    Buffer spare_;
};

// A block on its way out of a frame: its coded bytes as they are gathered,
// then, once restored, its content. Restoring trades its buffer with the
// models' spare one, so a block holds one buffer and a thread one more.
class BlockRestorer {
public:
    explicit BlockRestorer(const Allocator& allocator) : bytes_(allocator) {}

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

    // Decodes and checks the gathered block with `models`; then content()
    // is its bytes, and found() what was found.
    Restored restore(BlockModels& models);
    Restored found() const { return found_; }
    const BlockHeader& header() const { return header_; }
    std::span<const std::uint8_t> content() const { return content_; }

private:
    Restored decode(BlockModels& models);

    Buffer bytes_;
    BlockHeader header_;
    std::size_t gathered_ = 0;
    Restored found_ = Restored::damaged;
    std::span<const std::uint8_t> content_;
};

}  // namespace tildra::frame
