#pragma once
// Byte streams for the coder and the models: one byte at a time through an
// inline fast path over memory. A reader runs over the bytes a caller handed
// in; a writer gathers bytes in a block buffer and hands them to a growing
// sink or holds them for a streaming caller to collect.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "lib/core/checked_alloc.hpp"
#include "lib/platform/byte_order.hpp"

namespace tildra {

inline constexpr std::size_t STREAM_BUFFER_SIZE = std::size_t{1} << 16;

class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> bytes);
    ByteReader(const ByteReader&) = delete;
    ByteReader& operator=(const ByteReader&) = delete;

    // Next byte 0..255, or -1 at the end of the input or after a read error.
    int get() {
        if (next_ != end_) [[likely]] {
            return *next_++;
        }
        return refill();
    }

    // The buffered bytes from the next one on, read in first when there are
    // none; empty only once the input is exhausted, which then counts as a
    // read past its end. The caller moves past what it uses with skip().
    std::span<const std::uint8_t> window() {
        if (next_ == end_) {
            if (refill() < 0) {
                return {};
            }
            --next_;
        }
        return {next_, end_};
    }

    // Reading several bytes at once, for callers that fall back to get()
    // near the end of a block: how many bytes are buffered; the next four as
    // one big-endian number, when at least four are buffered; moving past
    // `n` of the buffered bytes.
    std::size_t buffered() const { return static_cast<std::size_t>(end_ - next_); }
    std::uint32_t next_four() const { return platform::load_big_endian32(next_); }
    void skip(std::size_t n) { next_ += n; }

    // Some read asked for a byte beyond the last one and got -1.
    bool overran() const { return overran_; }
    // Bytes handed out so far.
    std::uint64_t consumed() const { return delivered_ + static_cast<std::uint64_t>(next_ - begin_); }

private:
    int refill();

    const std::uint8_t* begin_ = nullptr;
    const std::uint8_t* next_ = nullptr;
    const std::uint8_t* end_ = nullptr;
    std::uint64_t delivered_ = 0;
    bool overran_ = false;
};

class ByteWriter {
public:
    // Appends to `sink`; once `limit` bytes are held, later bytes are dropped
    // and the writer counts as failed, like a full disk.
    explicit ByteWriter(std::vector<std::uint8_t>& sink, std::size_t limit = SIZE_MAX,
                        const Allocator& allocator = standard_allocator());
    // Holds what is written until the owner collects it (held(), release());
    // the coding loops write no more than room() allows.
    explicit ByteWriter(const Allocator& allocator);
    ByteWriter(const ByteWriter&) = delete;
    ByteWriter& operator=(const ByteWriter&) = delete;
    ~ByteWriter();

    void put(std::uint8_t byte) {
        if (next_ == end_) [[unlikely]] {
            drain();
        }
        *next_++ = byte;
    }

    // Room for `bytes` (at most STREAM_BUFFER_SIZE) bytes from the returned
    // place on, for writing straight into the buffer; commit() then hands
    // over everything written before `end`.
    std::uint8_t* reserve(std::size_t bytes) {
        if (static_cast<std::size_t>(end_ - next_) < bytes) [[unlikely]] {
            drain();
        }
        return next_;
    }
    void commit(std::uint8_t* end) { next_ = end; }

    // Hands every buffered byte to the sink; false once any write has failed.
    // A writer with a sink also flushes when it goes away.
    bool flush();
    bool failed() const { return failed_; }

    // A holding writer: the bytes not collected yet, letting go of the first
    // `n` of them, and how many more bytes can be written.
    std::span<const std::uint8_t> held() const { return {start_, next_}; }
    void release(std::size_t n) {
        start_ += n;
        if (start_ == next_) {
            start_ = next_ = buffer_.data();
        }
    }
    std::size_t room() const {
        return static_cast<std::size_t>(end_ - next_) + static_cast<std::size_t>(start_ - buffer_.data());
    }
    // Forgets everything held, for a new stream.
    void clear() {
        start_ = next_ = buffer_.data();
        failed_ = false;
    }

private:
    void drain();

    std::vector<std::uint8_t>* sink_ = nullptr;
    std::size_t limit_ = SIZE_MAX;
    CheckedArray<std::uint8_t> buffer_;
    std::uint8_t* start_ = nullptr;  // a holding writer's first byte not collected
    std::uint8_t* next_ = nullptr;
    std::uint8_t* end_ = nullptr;
    bool failed_ = false;
};

}  // namespace tildra
