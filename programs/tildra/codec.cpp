#include "programs/tildra/codec.hpp"

#include <algorithm>
#include <span>

#include "programs/tildra/text.hpp"

namespace tildra::cmd {
namespace {

constexpr std::size_t CHUNK = std::size_t{1} << 18;
// Enough of the input's last bytes to hold the bytes past the end of a stream
// that the decoder took, held back inside it, before it found the end, and
// the last CHECK_SIZE bytes of the stream before them.
constexpr std::size_t TAIL_KEPT = 1024;

// The classic stream whose signature `bytes` start with, if any: the
// command reads those alone, and takes a frame for bytes of no known format.
tildra_format stream_format(std::span<const std::uint8_t> bytes) {
    const tildra_format f = tildra_detect_format(bytes.data(), bytes.size());
    return f == TILDRA_FORMAT_FRAME ? TILDRA_FORMAT_NONE : f;
}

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
    tildra_in_buffer in{data, size, 0};
    for (;;) {
        tildra_out_buffer out{block.data(), block.size(), 0};
        const tildra_result result = tildra_encode(encoder, &in, &out, input);
        if (tildra_is_error(result)) {
            fail_library(name, result);
        }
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
    if (coded_.size() < head_.size()) {
        format_ = TILDRA_FORMAT_QOR_B;
        return;
    }
    format_ = TILDRA_FORMAT_ZARN;
    coded_.clear();
    encoder_ = make_encoder(input_.name, TILDRA_FORMAT_ZARN);
    encode_all(encoder_.get(), input_.name, head_.data(), head_.size(), head_input, block, keep);
}

Coded Compressor::run(Output& output, bool with_check, bool with_hash, Console& console) {
    // --no-check spends nothing on hashes nobody reads.
    const bool hashing = with_check || with_hash;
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
    write(coded_.data(), coded_.size());
    console.advance(head_.size(), input_.name);
    if (!head_is_all_) {
        std::vector<std::uint8_t> chunk(CHUNK);
        std::vector<std::uint8_t> block(CHUNK);
        for (;;) {
            const std::size_t got = input_.read_some(chunk.data(), chunk.size());
            if (got == 0) {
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
        output.write(check.data(), check.size());
        coded.output_size += check.size();
    }
    return coded;
}

Restorer::Restorer(const Input& input) : input_(input) {
    head_.resize(CHUNK);
    std::size_t got = 0;
    while (got < 4) {
        const std::size_t n = input_.read_some(head_.data() + got, head_.size() - got);
        if (n == 0) {
            break;
        }
        got += n;
    }
    head_.resize(got);
    format_ = stream_format(head_);
    if (format_ == TILDRA_FORMAT_NONE) {
        throw Failure(format_text(tr("%s: not compressed data of a known format (no zarn, qor_a or qor_b signature)"),
                             input_.name.c_str()));
    }
}

namespace {

// The input's bytes not yet given to a decoder, then the rest of the input.
class PendingInput {
public:
    PendingInput(const Input& input, std::vector<std::uint8_t> first, Console& console)
        : input_(input), console_(console), bytes_(std::move(first)) {
        console_.advance(bytes_.size(), input_.name);
    }

    // Reads until at least `size` bytes wait, or the input ends.
    void fill(std::size_t size) {
        std::uint8_t more[CHECK_SIZE];
        while (bytes_.size() < size && !ended_) {
            const std::size_t got = input_.read_some(more, sizeof more);
            ended_ = got == 0;
            bytes_.insert(bytes_.end(), more, more + got);
            console_.advance(got, input_.name);
        }
    }
    // The waiting bytes, the next ones first; replaced by a read of
    // `chunk.size()` when none wait.
    std::span<const std::uint8_t> next(std::vector<std::uint8_t>& chunk) {
        if (!bytes_.empty()) {
            chunk.swap(bytes_);
            bytes_.clear();
            return chunk;
        }
        chunk.resize(CHUNK);
        const std::size_t got = ended_ ? 0 : input_.read_some(chunk.data(), chunk.size());
        ended_ = got == 0;
        console_.advance(got, input_.name);
        return std::span(chunk).first(got);
    }
    // Bytes a decoder took or was given that lie past its stream.
    void put_back(std::span<const std::uint8_t> bytes) { bytes_.insert(bytes_.begin(), bytes.begin(), bytes.end()); }
    void drop(std::size_t size) { bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(size)); }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    bool ended() const { return ended_; }
    // No bytes wait, and the input has no more.
    bool empty() {
        fill(1);
        return bytes_.empty();
    }

private:
    const Input& input_;
    Console& console_;
    std::vector<std::uint8_t> bytes_;
    bool ended_ = false;
};

// One stream decoded: the hash of its coded bytes and its last bytes.
struct Decoded {
    tildra_format format = TILDRA_FORMAT_NONE;
    std::uint64_t coded_size = 0;
    std::uint64_t coded_hash = 0;
    std::vector<std::uint8_t> last;  // up to CHECK_SIZE of its final bytes
};

// Decodes the stream at the start of `pending` into `output`, counting and
// hashing the restored bytes in `hasher`; what lies past the stream is put
// back into `pending`.
Decoded decode_stream(tildra_decoder* decoder, PendingInput& pending, Output& output, Hasher& hasher,
                      const std::string& name) {
    InputTail tail;
    std::vector<std::uint8_t> chunk;
    std::vector<std::uint8_t> block(CHUNK);
    std::span<const std::uint8_t> data = pending.next(chunk);
    tildra_in_buffer in{data.data(), data.size(), 0};
    for (;;) {
        const std::size_t before = in.pos;
        tildra_out_buffer out{block.data(), block.size(), 0};
        const tildra_result result =
            tildra_decode(decoder, &in, &out, pending.ended() ? TILDRA_INPUT_ENDS : TILDRA_INPUT_CONTINUES);
        tail.add(data.data() + before, in.pos - before);
        if (out.pos > 0) {
            hasher.update(block.data(), out.pos);
            output.write(block.data(), out.pos);
        }
        if (result == TILDRA_OK) {
            break;
        }
        if (result == TILDRA_ERROR_DAMAGED || result == TILDRA_ERROR_FORMAT ||
            (result == TILDRA_NEEDS_INPUT && pending.ended())) {
            fail_damaged(name);
        }
        if (tildra_is_error(result)) {
            fail_library(name, result);
        }
        if (result == TILDRA_NEEDS_INPUT) {
            data = pending.next(chunk);
            in = tildra_in_buffer{data.data(), data.size(), 0};
        }
    }
    Decoded decoded;
    decoded.format = tildra_decoder_format(decoder);
    decoded.coded_size = tildra_decoder_stream_size(decoder);
    // The decoder may hold a few bytes past the end of its stream, taken
    // in an earlier call; they are among the last ones kept.
    const std::vector<std::uint8_t>& kept = tail.last();
    const std::uint64_t beyond = tail.read() - decoded.coded_size;
    if (beyond + std::min<std::uint64_t>(decoded.coded_size, CHECK_SIZE) > kept.size()) {
        fail_library(name, TILDRA_ERROR_SEQUENCE);
    }
    pending.put_back(std::span(data).subspan(in.pos));
    pending.put_back(std::span(kept).last(static_cast<std::size_t>(beyond)));
    const auto stream_end = kept.end() - static_cast<std::ptrdiff_t>(beyond);
    decoded.last.assign(stream_end - static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(decoded.coded_size, CHECK_SIZE)),
                        stream_end);
    decoded.coded_hash = tail.hash_up_to(decoded.coded_size);
    return decoded;
}

[[noreturn]] void fail_unexpected(const std::string& name) {
    throw Failure(format_text(tr("%s: unexpected bytes after the end of the compressed data (the file is "
                                 "damaged, or something was appended to it)"),
                              name.c_str()));
}

void verify(const Check& recorded, const Hasher& hasher, std::uint64_t coded_hash, const std::string& name) {
    if (recorded.size != hasher.size()) {
        throw Failure(format_text(tr("%s: the check failed: %llu bytes restored where the file records %llu (the "
                                     "file is damaged)"),
                                  name.c_str(), static_cast<unsigned long long>(hasher.size()),
                                  static_cast<unsigned long long>(recorded.size)));
    }
    if (recorded.hash != hasher.digest()) {
        throw Failure(format_text(tr("%s: the check failed: the restored bytes differ from the original ones (the "
                                     "file is damaged)"),
                                  name.c_str()));
    }
    if (recorded.coded_hash != coded_hash) {
        throw Failure(format_text(tr("%s: the check failed: the compressed bytes differ from those written, "
                                     "though they restore the same data (the file is damaged)"),
                                  name.c_str()));
    }
}

}  // namespace

Restored Restorer::run(Output& output, Console& console) {
    const std::string& name = input_.name;
    // Made for no format, so that every stream's signature names its own.
    const DecoderPtr decoder(tildra_decoder_create(TILDRA_FORMAT_NONE, nullptr));
    if (!decoder) {
        fail_library(name, TILDRA_ERROR_MEMORY);
    }
    Restored restored;
    restored.coded.format = format_;
    PendingInput pending(input_, std::move(head_), console);
    // Each stream: its coded bytes, then its check or none, then the next
    // stream's signature or the end of the input.
    for (;;) {
        Hasher hasher;
        const Decoded decoded = decode_stream(decoder.get(), pending, output, hasher, name);
        StreamRestored stream{decoded.format, hasher.size(), false};
        restored.coded.input_size += decoded.coded_size;
        restored.coded.output_size += hasher.size();
        restored.coded.original_hash = hasher.digest();
        pending.fill(CHECK_MAGIC.size());
        if (starts_with_check_magic(pending.bytes())) {
            pending.fill(CHECK_SIZE);
            const std::optional<Check> recorded =
                decode_check(std::span(pending.bytes()).first(std::min(pending.bytes().size(), CHECK_SIZE)));
            if (!recorded) {
                fail_unexpected(name);  // a check cut short
            }
            verify(*recorded, hasher, decoded.coded_hash, name);
            pending.drop(CHECK_SIZE);
            restored.coded.input_size += CHECK_SIZE;
            stream.checked = true;
        } else if (starts_with_check_magic(decoded.last) && decoded.last.size() == CHECK_SIZE) {
            // A stream without a check that ends in what looks like one
            // swallowed its own check: it is damaged.
            fail_damaged(name);
        }
        restored.streams.push_back(stream);
        if (pending.empty()) {
            break;
        }
        pending.fill(4);
        if (stream_format(pending.bytes()) == TILDRA_FORMAT_NONE) {
            fail_unexpected(name);
        }
        tildra_decoder_reset(decoder.get());
    }
    const auto checked = std::count_if(restored.streams.begin(), restored.streams.end(),
                                       [](const StreamRestored& s) { return s.checked; });
    restored.check = checked == 0 ? CheckFound::none
                     : static_cast<std::size_t>(checked) == restored.streams.size() ? CheckFound::passed
                                                                                     : CheckFound::partial;
    return restored;
}

}  // namespace tildra::cmd
