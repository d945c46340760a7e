/*
 * Reading has its whole input in memory from the start, so running out is final. Writing gathers
 * bytes in one fixed block, which drain() empties when room runs short: into the sink, or, without
 * one, by sliding uncollected bytes to the front. A failure lasts until clear().
 */
#include "lib/core/byte_io.hpp"

#include <algorithm>

namespace tildra {

ByteReader::ByteReader(std::span<const std::uint8_t> bytes)
    : begin_(bytes.data()), next_(bytes.data()), end_(bytes.data() + bytes.size()) {}

int ByteReader::refill() {
    // With begin_ moved to the end below, further reads add 0 here and consumed() stays exact.
    delivered_ += static_cast<std::uint64_t>(end_ - begin_);
    begin_ = next_ = end_;
    overran_ = true;
    return -1;
}

ByteWriter::ByteWriter(std::vector<std::uint8_t>& sink, std::size_t limit, const Allocator& allocator)
    : sink_(&sink), limit_(limit), buffer_(STREAM_BUFFER_SIZE, allocator) {
    start_ = next_ = buffer_.data();
    end_ = next_ + buffer_.size();
}

ByteWriter::ByteWriter(const Allocator& allocator) : buffer_(STREAM_BUFFER_SIZE, allocator) {
    start_ = next_ = buffer_.data();
    end_ = next_ + buffer_.size();
}

ByteWriter::~ByteWriter() {
    if (sink_ != nullptr) {
        drain();
    }
}

void ByteWriter::drain() {
    std::uint8_t* const begin = buffer_.data();
    if (sink_ == nullptr) {
        // Holding: the collected bytes make room; a loop that wrote past the
        // room it was given loses its bytes and fails.
        const std::size_t held = static_cast<std::size_t>(next_ - start_);
        if (start_ == begin) {
            failed_ = true;
            start_ = next_ = begin;
            return;
        }
        // The two ranges can overlap; spans taken from held() earlier are stale after this.
        std::memmove(begin, start_, held);
        start_ = begin;
        next_ = begin + held;
        return;
    }
    const std::size_t held = static_cast<std::size_t>(next_ - begin);
    next_ = begin;
    if (failed_ || held == 0) {
        return;
    }
    // The min stops a sink already beyond the limit from wrapping the subtraction. Limit 10, sink
    // size 8, 5 held: room is 2, so 2 bytes go out and the writer fails.
    const std::size_t room = limit_ - std::min(limit_, sink_->size());
    const std::size_t taken = std::min(room, held);
    sink_->insert(sink_->end(), begin, begin + taken);
    if (taken < held) {
        failed_ = true;
    }
}

bool ByteWriter::flush() {
    if (sink_ != nullptr) {
        drain();
    }
    return !failed_;
}

}  // namespace tildra
