/*
 * Drives the library's streaming encoder and decoder between an Input and an Output. A Compressor
 * settles the format when constructed, from a trial on the input's start if none was requested,
 * and run() then writes what the trial produced and codes the rest. A Restorer detects the format
 * when constructed, and run() decodes, then examines what follows the coded stream. Both carry
 * bytes read by the constructor over into run(), which uses them up, so each object serves for one
 * run.
 */
#include "tildra/codec.hpp"

#include <algorithm>
#include <span>

#include "tildra/text.hpp"

namespace tildra::cmd {
namespace {

// 256 KiB, used both for reads of the input and for blocks of output.
constexpr std::size_t CHUNK = std::size_t{1} << 18;
// Enough of the input's last bytes to hold a check that the decoder read
// past, held back inside it, before it found the end of the stream.
constexpr std::size_t TAIL_KEPT = 64;

[[noreturn]] void fail_library(const std::string& name, tildra_result result) {
    if (result == TILDRA_ERROR_MEMORY) {
        throw Failure(format_text(tr("%s: out of memory"), name.c_str()));
    }
    throw Failure(format_text(tr("%s: internal error of the library: %s"), name.c_str(), tildra_result_text(result)));
}

[[noreturn]] void fail_damaged(const std::string& name) {
    throw Failure(format_text(tr("%s: the compressed data are damaged or cut off"), name.c_str()));
}

EncoderPtr make_encoder(const std::string& name, tildra_format format) {
    EncoderPtr encoder(tildra_encoder_create(format, nullptr));
    if (!encoder) {
        fail_library(name, TILDRA_ERROR_MEMORY);
    }
    return encoder;
}

// Codes `size` bytes, handing every piece of output to `sink` as it comes.
template <typename Sink>
void encode_all(tildra_encoder* encoder, const std::string& name, const std::uint8_t* data, std::size_t size,
                tildra_input input, std::vector<std::uint8_t>& block, Sink&& sink) {
    // Tracks how far the encoder has got, so it is made once, outside the loop, while each pass
    // gets an empty output block. A result that is neither an error, TILDRA_OK nor
    // TILDRA_NEEDS_INPUT means another pass over the same input.
    tildra_in_buffer in{data, size, 0};
    for (;;) {
        tildra_out_buffer out{block.data(), block.size(), 0};
        const tildra_result result = tildra_encode(encoder, &in, &out, input);
        if (tildra_is_error(result)) {
            fail_library(name, result);
        }
        // Called even when nothing was produced, so a sink has to accept a size of 0.
        sink(block.data(), out.pos);
        if (result == TILDRA_OK || result == TILDRA_NEEDS_INPUT) {
            return;
        }
    }
}

// Hashes the input as it is read but keeps its last TAIL_KEPT bytes back,
// since where the coded stream ends is known only afterwards.
class InputTail {
public:
    void add(const std::uint8_t* data, std::size_t size) {
        tail_.insert(tail_.end(), data, data + size);
        // Everything beyond the newest 64 bytes is hashed and dropped. After 1000 bytes, 936 are
        // hashed and 64 kept.
        if (tail_.size() > TAIL_KEPT) {
            const std::size_t out = tail_.size() - TAIL_KEPT;
            hasher_.update(tail_.data(), out);
            tail_.erase(tail_.begin(), tail_.begin() + static_cast<std::ptrdiff_t>(out));
        }
    }
    std::uint64_t read() const { return hasher_.size() + tail_.size(); }
    const std::vector<std::uint8_t>& last() const { return tail_; }
    // The hash of the first `stream_size` bytes read; no fewer than those
    // already hashed.
    std::uint64_t hash_up_to(std::uint64_t stream_size) {
        // With 1000 bytes read and a stream of 972, the 936 bytes already hashed are completed by
        // 36 from the tail. A smaller stream_size than was hashed would make the subtraction wrap
        // around. The tail is not shortened, so read() would count those bytes twice afterwards;
        // call this once, after read().
        hasher_.update(tail_.data(), static_cast<std::size_t>(stream_size - hasher_.size()));
        return hasher_.digest();
    }

private:
    Hasher hasher_;
    std::vector<std::uint8_t> tail_;
};

}  // namespace

Compressor::Compressor(const Input& input, tildra_format requested) : input_(input), format_(requested) {
    if (requested != TILDRA_FORMAT_NONE) {
        encoder_ = make_encoder(input_.name, requested);
        return;
    }
    head_.resize(TRIAL_SIZE);
    // The vector shrinks to what was really read. A short read means the input has ended; an input
    // of exactly TRIAL_SIZE bytes is taken as continuing, and run() finds its end with the next
    // read.
    head_.resize(input_.read_full(head_.data(), head_.size()));
    head_is_all_ = head_.size() < TRIAL_SIZE;
    const tildra_input head_input = head_is_all_ ? TILDRA_INPUT_ENDS : TILDRA_INPUT_CONTINUES;
    std::vector<std::uint8_t> block(CHUNK);
    const auto keep = [this](const std::uint8_t* data, std::size_t size) {
        coded_.insert(coded_.end(), data, data + size);
    };
    // The trial is the real start of a qor_b stream: when qor_b is chosen,
    // nothing is coded twice.
    encoder_ = make_encoder(input_.name, TILDRA_FORMAT_QOR_B);
    encode_all(encoder_.get(), input_.name, head_.data(), head_.size(), head_input, block, keep);
    // Only a real gain keeps qor_b. An empty input can never be smaller than its 0 bytes, so it
    // ends up as zarn.
    if (coded_.size() < head_.size()) {
        format_ = TILDRA_FORMAT_QOR_B;
        return;
    }
    format_ = TILDRA_FORMAT_ZARN;
    // The failed trial's output must go, as the same sink appends the zarn bytes to coded_, and a
    // new encoder starts from the head again.
    coded_.clear();
    encoder_ = make_encoder(input_.name, TILDRA_FORMAT_ZARN);
    encode_all(encoder_.get(), input_.name, head_.data(), head_.size(), head_input, block, keep);
}

Coded Compressor::run(Output& output, bool with_check, bool with_hash, Console& console) {
    // --no-check spends nothing on hashes nobody reads.
    const bool hashing = with_check || with_hash;
    // The head counts as input from the start, since the constructor has read it already; the loop
    // below adds the rest.
    Coded coded{format_, head_.size(), 0};
    Hasher coded_hasher;
    const auto write = [&](const std::uint8_t* data, std::size_t size) {
        if (size > 0) {
            if (with_check) {
                coded_hasher.update(data, size);
            }
            output.write(data, size);
            coded.output_size += size;
        }
    };
    Hasher hasher;
    if (hashing) {
        hasher.update(head_.data(), head_.size());
    }
    // These bytes are the stream's beginning and have to be written before the loop adds to it. If
    // the head was the whole input, they are the finished stream.
    write(coded_.data(), coded_.size());
    console.advance(head_.size(), input_.name);
    if (!head_is_all_) {
        std::vector<std::uint8_t> chunk(CHUNK);
        std::vector<std::uint8_t> block(CHUNK);
        for (;;) {
            const std::size_t got = input_.read_some(chunk.data(), chunk.size());
            if (got == 0) {
                // No data are passed, just the news that the input has ended, so that the encoder
                // can give out what it still holds and close the stream.
                encode_all(encoder_.get(), input_.name, chunk.data(), 0, TILDRA_INPUT_ENDS, block, write);
                break;
            }
            if (hashing) {
                hasher.update(chunk.data(), got);
            }
            coded.input_size += got;
            encode_all(encoder_.get(), input_.name, chunk.data(), got, TILDRA_INPUT_CONTINUES, block, write);
            console.advance(got, input_.name);
        }
    }
    if (hashing) {
        coded.original_hash = hasher.digest();
    }
    if (with_check) {
        const auto check = encode_check(Check{coded.input_size, coded.original_hash, coded_hasher.digest()});
        // Written directly rather than through the lambda: the check is not part of the coded
        // stream and must not enter the hash it contains. Its 28 bytes do count in the output
        // size.
        output.write(check.data(), check.size());
        coded.output_size += check.size();
    }
    return coded;
}

Restorer::Restorer(const Input& input) : input_(input) {
    head_.resize(CHUNK);
    std::size_t got = 0;
    // A pipe may deliver fewer bytes than asked for, so reading goes on until there are 4 for the
    // signature or the input ends. Whatever came beyond them stays in head_ for run().
    while (got < 4) {
        const std::size_t n = input_.read_some(head_.data() + got, head_.size() - got);
        if (n == 0) {
            break;
        }
        got += n;
    }
    head_.resize(got);
    format_ = tildra_detect_format(head_.data(), head_.size());
    if (format_ == TILDRA_FORMAT_NONE) {
        throw Failure(format_text(tr("%s: not compressed data of a known format (no zarn, qor_a or qor_b signature)"),
                             input_.name.c_str()));
    }
}

Restored Restorer::run(Output& output, Console& console) {
    const std::string& name = input_.name;
    const DecoderPtr decoder(tildra_decoder_create(format_, nullptr));
    if (!decoder) {
        fail_library(name, TILDRA_ERROR_MEMORY);
    }
    Restored restored;
    restored.coded.format = format_;
    Hasher hasher;
    InputTail tail;
    std::vector<std::uint8_t> chunk = std::move(head_);
    const std::size_t head_size = chunk.size();
    tail.add(chunk.data(), chunk.size());
    console.advance(chunk.size(), name);
    chunk.resize(CHUNK);
    // Set up after the resize, which may move the buffer; the size is that of the head, not of the
    // enlarged chunk.
    tildra_in_buffer in{chunk.data(), head_size, 0};
    bool ended = false;
    std::vector<std::uint8_t> block(CHUNK);
    for (;;) {
        tildra_out_buffer out{block.data(), block.size(), 0};
        const tildra_result result =
            tildra_decode(decoder.get(), &in, &out, ended ? TILDRA_INPUT_ENDS : TILDRA_INPUT_CONTINUES);
        // Output is passed on before the result is examined, because a call that ends or fails may
        // have produced bytes as well.
        if (out.pos > 0) {
            hasher.update(block.data(), out.pos);
            output.write(block.data(), out.pos);
            restored.coded.output_size += out.pos;
        }
        if (result == TILDRA_OK) {
            break;
        }
        // Wanting more after the end of the input was announced means the stream was cut short.
        if (result == TILDRA_ERROR_DAMAGED || (result == TILDRA_NEEDS_INPUT && ended)) {
            fail_damaged(name);
        }
        if (tildra_is_error(result)) {
            fail_library(name, result);
        }
        if (result == TILDRA_NEEDS_INPUT) {
            const std::size_t got = input_.read_some(chunk.data(), chunk.size());
            // A read of 0 bytes does not end the loop: the decoder gets one more call, told that
            // the input has ended, and decides whether the stream is complete.
            ended = got == 0;
            tail.add(chunk.data(), got);
            console.advance(got, name);
            in = tildra_in_buffer{chunk.data(), got, 0};
        }
    }

    // What follows the coded stream: nothing, or exactly one check.
    const std::uint64_t stream_size = tildra_decoder_stream_size(decoder.get());
    // Taken before hash_up_to(), which would spoil the count. For a file of 1028 bytes with a
    // stream of 1000, after is 28, the length of a check.
    std::uint64_t read_total = tail.read();
    std::uint64_t after = read_total - stream_size;
    std::vector<std::uint8_t> trailing;
    std::uint64_t coded_hash = 0;
    // More than 28 bytes cannot be a check; trailing then stays empty and decode_check() rejects
    // it below. Within the limit, the bytes are sure to lie in the 64 kept by the tail.
    if (after <= CHECK_SIZE) {
        const std::vector<std::uint8_t>& last = tail.last();
        trailing.assign(last.end() - static_cast<std::ptrdiff_t>(after), last.end());
        coded_hash = tail.hash_up_to(stream_size);
        std::uint8_t more[CHECK_SIZE + 1];
        // The decoder can finish before the input's end was seen, for instance when a read stopped
        // right at the stream's end. Reading goes on to the end, or until a 29th byte proves that
        // there is too much.
        while (!ended && trailing.size() <= CHECK_SIZE) {
            const std::size_t got = input_.read_some(more, sizeof more);
            ended = got == 0;
            read_total += got;
            trailing.insert(trailing.end(), more, more + got);
        }
        after = trailing.size();
    }
    restored.coded.input_size = read_total;
    // Set whether or not a check follows, since verify_written() compares it for files written
    // without one.
    restored.coded.original_hash = hasher.digest();
    if (after == 0) {
        // A stream that ends exactly where the file does, yet just before a
        // check's magic number, swallowed its own check: damaged.
        const std::vector<std::uint8_t>& last = tail.last();
        if (last.size() >= CHECK_SIZE &&
            starts_with_check_magic(std::span(last).subspan(last.size() - CHECK_SIZE))) {
            fail_damaged(name);
        }
        return restored;
    }
    // Needs exactly 28 bytes starting with the magic, so a check with one more byte behind it is
    // refused too.
    const std::optional<Check> recorded = decode_check(trailing);
    if (!recorded) {
        throw Failure(format_text(tr("%s: unexpected bytes after the end of the compressed data (the file is "
                                     "damaged, or something was appended to it)"),
                                  name.c_str()));
    }
    if (recorded->size != hasher.size()) {
        throw Failure(format_text(tr("%s: the check failed: %llu bytes restored where the file records %llu (the "
                                     "file is damaged)"),
                                  name.c_str(), static_cast<unsigned long long>(hasher.size()),
                                  static_cast<unsigned long long>(recorded->size)));
    }
    if (recorded->hash != hasher.digest()) {
        throw Failure(format_text(tr("%s: the check failed: the restored bytes differ from the original ones (the "
                                     "file is damaged)"),
                                  name.c_str()));
    }
    // Tested last: the restored data are known to match by now, so a difference here lies in the
    // coded bytes alone.
    if (recorded->coded_hash != coded_hash) {
        throw Failure(format_text(tr("%s: the check failed: the compressed bytes differ from those written, "
                                     "though they restore the same data (the file is damaged)"),
                                  name.c_str()));
    }
    restored.check = CheckFound::passed;
    return restored;
}

}  // namespace tildra::cmd
