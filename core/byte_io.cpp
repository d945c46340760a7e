/*
 * Buffers byte streams over either a C file or memory. The reader moves through a window that
 * refill replaces; the writer collects bytes that drain passes on to the file or vector. Errors
 * are kept in failed_, which stays set, so callers may test it after a whole run.
 */
#include "core/byte_io.hpp"

#include <algorithm>

namespace tildra {

ByteReader::ByteReader(std::FILE* file) : file_(file), buffer_(STREAM_BUFFER_SIZE) {
    begin_ = next_ = end_ = buffer_.data();
}

ByteReader::ByteReader(std::span<const std::uint8_t> bytes)
    : begin_(bytes.data()), next_(bytes.data()), end_(bytes.data() + bytes.size()) {}

// Call only with the window used up: its full length is added to delivered_. Collapsing the window
// first keeps repeated calls at the end from counting it twice.
int ByteReader::refill() {
    delivered_ += static_cast<std::uint64_t>(end_ - begin_);
    begin_ = next_ = end_;
    if (file_ != nullptr && !failed_) {
        const std::size_t got = std::fread(buffer_.data(), 1, buffer_.size(), file_);
        if (got == 0 && std::ferror(file_)) {
            failed_ = true;
        }
        begin_ = next_ = buffer_.data();
        end_ = begin_ + got;
        if (got > 0) {
            return *next_++;
        }
    }
    overran_ = true;
    return -1;
}

ByteWriter::ByteWriter(std::FILE* file) : file_(file), buffer_(STREAM_BUFFER_SIZE) {
    next_ = buffer_.data();
    end_ = next_ + buffer_.size();
}

ByteWriter::ByteWriter(std::vector<std::uint8_t>& sink, std::size_t limit)
    : sink_(&sink), limit_(limit), buffer_(STREAM_BUFFER_SIZE) {
    next_ = buffer_.data();
    end_ = next_ + buffer_.size();
}

// A memory sink gets its last bytes here. A file's owner flushes it before
// closing it, so the writer never touches a file that may be closed already.
ByteWriter::~ByteWriter() {
    if (sink_ != nullptr) {
        drain();
    }
}

// The buffer is emptied even after a failure, so later bytes are dropped.
void ByteWriter::drain() {
    const std::size_t held = static_cast<std::size_t>(next_ - buffer_.data());
    next_ = buffer_.data();
    if (failed_ || held == 0) {
        return;
    }
    if (file_ != nullptr) {
        if (std::fwrite(buffer_.data(), 1, held, file_) != held) {
            failed_ = true;
        }
        return;
    }
    // The min avoids unsigned wrap when the sink already exceeds the limit. With limit 100, size
    // 90 and 25 held, 10 are stored and the writer fails.
    const std::size_t room = limit_ - std::min(limit_, sink_->size());
    const std::size_t taken = std::min(room, held);
    sink_->insert(sink_->end(), buffer_.data(), buffer_.data() + taken);
    if (taken < held) {
        failed_ = true;
    }
}

bool ByteWriter::flush() {
    drain();
    if (file_ != nullptr && !failed_ && std::fflush(file_) != 0) {
        failed_ = true;
    }
    return !failed_;
}

}  // namespace tildra
