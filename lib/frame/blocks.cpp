/*
 * Codes single blocks and restores them, with models and buffers that are kept from one block to
 * the next. Coding starts from a stored block and replaces it with the first coding that makes it
 * smaller. Restoring takes a header, gathers the coded bytes in pieces or at once, then checks,
 * decodes and checks again. Payload and content are views into the caller's bytes or these
 * buffers, so they last only until the next block reuses them.
 */
#include "lib/frame/blocks.hpp"

#include <algorithm>
#include <cstring>

#include "lib/frame/hash.hpp"

namespace tildra::frame {

// Never shrinks. Growing moves the bytes to a new array, so pointers taken earlier become stale,
// and all but the first `keep` bytes are lost; `keep` must not exceed what is held.
std::uint8_t* Buffer::reserve(std::size_t size, std::size_t keep) {
    if (bytes_.size() < size) {
        CheckedArray<std::uint8_t> grown(size, *allocator_);
        if (keep != 0) {
            std::memcpy(grown.data(), bytes_.data(), keep);
        }
        bytes_ = std::move(grown);
    }
    return bytes_.data();
}

BlockCoder::BlockCoder(BlockCoder&& other) noexcept
    : allocator_(other.allocator_), coded_(std::move(other.coded_)), header_(other.header_), payload_(other.payload_) {
    for (std::size_t i = 0; i < std::size(encoders_); ++i) {
        // The moved-from object is left with null pointers, so its destructor does not free
        // encoders that now belong to this one.
        encoders_[i] = std::exchange(other.encoders_[i], nullptr);
    }
}

BlockCoder::~BlockCoder() {
    for (tildra_encoder* e : encoders_) {
        tildra_encoder_free(e);
    }
}

// False has two meanings: with `failure` untouched the coded bytes did not fit and another coding
// may be tried; with it set, the encoder itself failed.
bool BlockCoder::shrinks(std::span<const std::uint8_t> original, tildra_format coding, tildra_result& failure) {
    tildra_encoder*& encoder = encoders_[coding];
    if (encoder == nullptr) {
        const tildra_allocator given = public_allocator(*allocator_);
        encoder = tildra_encoder_create(coding, &given);
        if (encoder == nullptr) {
            throw std::bad_alloc();
        }
    }
    // Coded bytes that would reach the original's size are of no use: the
    // block is stored then, so the coder stops there.
    const std::size_t room = original.size() - 1;
    // A block of 1000 bytes gets room for 999. One of a single byte gets a room of 0, though the
    // buffer still holds at least 1. An empty block would make the room wrap, so `original` must
    // have a byte.
    std::uint8_t* place = coded_.reserve(std::max<std::size_t>(room, 1));
    std::size_t written = 0;
    const tildra_result r = tildra_compress_with(encoder, original.data(), original.size(), place, room, &written);
    if (r == TILDRA_OK) {
        payload_ = {place, written};
        return true;
    }
    if (r != TILDRA_ERROR_OUTPUT_FULL) {
        failure = r;
    }
    return false;
}

bool BlockCoder::code(std::span<const std::uint8_t> original, tildra_format coding) {
    // Describes a stored block whose payload is the original itself. If no coding helps, this
    // stands as the result.
    header_ = BlockHeader{STORED, static_cast<std::uint32_t>(original.size()),
                          static_cast<std::uint32_t>(original.size()), hash_of(original), 0};
    payload_ = original;
    header_.coded_check = check_of(original);
    tildra_result failure = TILDRA_OK;
    try {
        const tildra_format auto_order[] = {TILDRA_FORMAT_QOR_B, TILDRA_FORMAT_ZARN};
        const tildra_format forced[] = {coding};
        const std::span<const tildra_format> tries =
            coding == TILDRA_FORMAT_NONE ? std::span<const tildra_format>(auto_order) : std::span(forced);
        // The first coding that shrinks the block wins; sizes are not compared between codings. A
        // forced coding that does not shrink it leaves it stored as well.
        for (const tildra_format c : tries) {
            if (shrinks(original, c, failure)) {
                header_.coding = static_cast<std::uint8_t>(c);
                header_.coded_size = static_cast<std::uint32_t>(payload_.size());
                header_.coded_check = check_of(payload_);
                return true;
            }
            if (failure != TILDRA_OK) {
                return false;
            }
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

BlockModels::BlockModels(BlockModels&& other) noexcept
    : allocator_(other.allocator_), spare_(std::move(other.spare_)) {
    for (std::size_t i = 0; i < std::size(decoders_); ++i) {
        decoders_[i] = std::exchange(other.decoders_[i], nullptr);
    }
}

BlockModels::~BlockModels() {
    for (tildra_decoder* d : decoders_) {
        tildra_decoder_free(d);
    }
}

std::size_t BlockRestorer::take(std::span<const std::uint8_t> bytes) {
    // Takes no more than the block lacks, so bytes of whatever follows stay with the caller; a
    // block already complete takes 0.
    const std::size_t n = std::min<std::size_t>(bytes.size(), header_.coded_size - gathered_);
    if (n == 0) {
        return 0;
    }
    // The buffer grows with the bytes that came, not with the size the
    // header claims: a short hostile input cannot make it take much.
    if (bytes_.capacity() < gathered_ + n) {
        // Doubling keeps the number of copies low. With 3000 bytes gathered in a full buffer and
        // 1000 more arriving, it grows to max(6000, 4000) = 6000, or to the coded size if that is
        // less.
        const std::size_t grown = std::min<std::size_t>(header_.coded_size, std::max(2 * gathered_, gathered_ + n));
        bytes_.reserve(grown, gathered_);
    }
    std::memcpy(bytes_.data() + gathered_, bytes.data(), n);
    gathered_ += n;
    return n;
}

std::uint8_t* BlockRestorer::coded_room() {
    std::uint8_t* place = bytes_.reserve(header_.coded_size);
    // Counted before the bytes are there: the caller must fill the whole room before the block is
    // restored.
    gathered_ = header_.coded_size;
    return place;
}

Restored BlockRestorer::restore(BlockModels& models) {
    found_ = decode(models);
    return found_;
}

Restored BlockRestorer::decode(BlockModels& models) {
    const std::span<const std::uint8_t> coded(bytes_.data(), header_.coded_size);
    content_ = {};
    // A coded stream's last bytes are partly free: some changes there
    // restore the same bytes, and the block is damaged all the same.
    if (check_of(coded) != header_.coded_check) {
        return Restored::damaged;
    }
    if (header_.coding == STORED) {
        // No copy is made: the content is the gathered bytes themselves, and the models are not
        // touched.
        content_ = coded;
        return hash_of(coded) == header_.hash ? Restored::whole : Restored::damaged;
    }
    try {
        tildra_decoder*& decoder = models.decoders_[header_.coding];
        if (decoder == nullptr) {
            const tildra_allocator given = public_allocator(*models.allocator_);
            decoder = tildra_decoder_create(static_cast<tildra_format>(header_.coding), &given);
            if (decoder == nullptr) {
                return Restored::memory;
            }
        }
        std::uint8_t* place = models.spare_.reserve(header_.original_size);
        std::size_t written = 0;
        std::size_t consumed = 0;
        const tildra_result r = tildra_decompress_with(decoder, coded.data(), coded.size(), place,
                                                       header_.original_size, &written, &consumed);
        // Returns before the buffers are traded, so the coded bytes stay with the block.
        if (r == TILDRA_ERROR_MEMORY) {
            return Restored::memory;
        }
        // The restored bytes become the block's; its coded bytes' buffer
        // is the spare for the thread's next block.
        bytes_.swap(models.spare_);
        // `place` now lies in this block's own buffer, so the content survives when the same
        // models restore another block.
        content_ = {place, written};
        // Decoding without an error is not enough: the sizes must match the header exactly, no
        // coded byte may be left over, and the content must have the original's hash.
        return r == TILDRA_OK && written == header_.original_size && consumed == coded.size() &&
                       hash_of(content_) == header_.hash
                   ? Restored::whole
                   : Restored::damaged;
    } catch (const std::bad_alloc&) {
        return Restored::memory;
    }
}

}  // namespace tildra::frame
