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

Compressor::Compressor(const Input& input, const Coding& coding) : input_(input), coding_(coding) {
    if (coding_.format != TILDRA_FORMAT_FRAME) {
        encoder_ = make_encoder(input_.name, coding_.format);
        return;
    }
    tildra_frame_params params = tildra_frame_params_default();
    params.coding = coding_.block_coding;
    params.block_size = coding_.block_size;
    params.threads = coding_.threads;
    // The content size stays out of the header even when the file's is
    // known, so that a file and the same bytes through a pipe give the same
    // frame, and a file that grows while it is read is written as it was
    // read; the seek table and footer hold it all the same.
    params.content_size = TILDRA_FRAME_SIZE_UNKNOWN;
    frame_encoder_.reset(tildra_frame_encoder_create(&params, nullptr));
    if (!frame_encoder_) {
        fail_library(input_.name, TILDRA_ERROR_MEMORY);
    }
}

namespace {

// Gives `size` bytes to a frame encoder, handing every piece of output to
// `sink` as it comes.
template <typename Sink>
void frame_encode_all(tildra_frame_encoder* encoder, const std::string& name, const std::uint8_t* data,
                      std::size_t size, tildra_input input, std::vector<std::uint8_t>& block, Sink&& sink) {
    tildra_in_buffer in{data, size, 0};
    for (;;) {
        tildra_out_buffer out{block.data(), block.size(), 0};
        const tildra_result result = tildra_frame_encode(encoder, &in, &out, input);
        if (tildra_is_error(result)) {
            fail_library(name, result);
        }
        sink(block.data(), out.pos);
        if (result == TILDRA_OK || result == TILDRA_NEEDS_INPUT) {
            return;
        }
    }
}

}  // namespace

Coded Compressor::run(Output& output, bool with_check, bool with_hash, Console& console) {
    const bool framed = coding_.format == TILDRA_FORMAT_FRAME;
    with_check = with_check && !framed;
    // --no-check spends nothing on hashes nobody reads.
    const bool hashing = with_check || with_hash;
    Coded coded{coding_.format, 0, 0};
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
    const auto code = [&](const std::uint8_t* data, std::size_t size, tildra_input input,
                          std::vector<std::uint8_t>& block) {
        if (framed) {
            frame_encode_all(frame_encoder_.get(), input_.name, data, size, input, block, write);
        } else {
            encode_all(encoder_.get(), input_.name, data, size, input, block, write);
        }
    };
    Hasher hasher;
    std::vector<std::uint8_t> chunk(CHUNK);
    std::vector<std::uint8_t> block(CHUNK);
    console.advance(0, input_.name);  // the progress line, before the first byte is read
    for (;;) {
        const std::size_t got = input_.read_some(chunk.data(), chunk.size());
        if (got == 0) {
            code(chunk.data(), 0, TILDRA_INPUT_ENDS, block);
            break;
        }
        if (hashing) {
            hasher.update(chunk.data(), got);
        }
        coded.input_size += got;
        code(chunk.data(), got, TILDRA_INPUT_CONTINUES, block);
        console.advance(got, input_.name);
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

Restorer::Restorer(const Input& input, unsigned threads) : input_(input), threads_(threads) {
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
    format_ = tildra_detect_format(head_.data(), head_.size());
    if (format_ == TILDRA_FORMAT_NONE) {
        throw Failure(format_text(tr("%s: not compressed data of a known format (no frame, zarn, qor_a or qor_b signature)"),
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

// Frames decoded, one after another.
struct FramesDecoded {
    std::uint64_t frames = 0;
    std::uint64_t coded_size = 0;
};

// Where a damaged block lies in the whole restored input: `frames_before`
// and `content_before` are those of the streams before this run of frames.
[[noreturn]] void fail_damaged_block(const std::string& name, const tildra_frame_block& block,
                                     std::uint64_t frames_before, std::uint64_t content_before) {
    const std::uint64_t first = content_before + block.offset;
    throw Failure(format_text(tr("%s: block %llu of frame %llu, bytes %llu to %llu of the restored data, is damaged"),
                              name.c_str(), static_cast<unsigned long long>(block.index),
                              static_cast<unsigned long long>(frames_before + block.frame),
                              static_cast<unsigned long long>(first),
                              static_cast<unsigned long long>(first + block.size - 1)));
}

// Decodes the frames at the start of `pending` into `output`, counting and
// hashing the restored bytes in `hasher`, up to the end of the input or to
// bytes that are no frame, which are put back into `pending`.
FramesDecoded decode_frames(tildra_frame_decoder* decoder, PendingInput& pending, Output& output, Hasher& hasher,
                            const std::string& name, std::uint64_t frames_before, std::uint64_t content_before) {
    // The bytes the decoder took past the last frame: no more than a
    // frame's header.
    InputTail tail;
    std::vector<std::uint8_t> chunk;
    std::vector<std::uint8_t> block(CHUNK);
    std::span<const std::uint8_t> data = pending.next(chunk);
    tildra_in_buffer in{data.data(), data.size(), 0};
    for (;;) {
        const std::size_t before = in.pos;
        tildra_out_buffer out{block.data(), block.size(), 0};
        const tildra_result result =
            tildra_frame_decode(decoder, &in, &out, pending.ended() ? TILDRA_INPUT_ENDS : TILDRA_INPUT_CONTINUES);
        tail.add(data.data() + before, in.pos - before);
        if (out.pos > 0) {
            hasher.update(block.data(), out.pos);
            output.write(block.data(), out.pos);
        }
        FramesDecoded decoded;
        decoded.frames = tildra_frame_decoder_frames(decoder, &decoded.coded_size);
        if (result == TILDRA_OK) {
            return decoded;
        }
        if (result == TILDRA_ERROR_FORMAT && decoded.frames > 0) {
            // Bytes after a whole frame that start none: the next stream's.
            const std::uint64_t beyond = tail.read() - decoded.coded_size;
            if (beyond > tail.last().size()) {
                fail_library(name, TILDRA_ERROR_SEQUENCE);
            }
            pending.put_back(std::span(data).subspan(in.pos));
            pending.put_back(std::span(tail.last()).last(static_cast<std::size_t>(beyond)));
            return decoded;
        }
        tildra_frame_block damaged{};
        if (result == TILDRA_ERROR_DAMAGED && tildra_frame_decoder_damaged_block(decoder, &damaged) != 0) {
            fail_damaged_block(name, damaged, frames_before, content_before);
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
    FrameDecoderPtr frame_decoder;  // made for the first frame
    Restored restored;
    restored.coded.format = format_;
    PendingInput pending(input_, std::move(head_), console);
    std::uint64_t frames = 0;
    // Each stream: its coded bytes, then its check or none, then the next
    // stream's signature or the end of the input. Frames that follow one
    // another are read by one run of the frame decoder.
    for (;;) {
        Hasher hasher;
        pending.fill(4);
        StreamRestored stream;
        stream.input_offset = restored.coded.input_size;
        if (tildra_detect_format(pending.bytes().data(), pending.bytes().size()) == TILDRA_FORMAT_FRAME) {
            if (!frame_decoder) {
                frame_decoder.reset(tildra_frame_decoder_create(threads_, nullptr));
                if (!frame_decoder) {
                    fail_library(name, TILDRA_ERROR_MEMORY);
                }
            }
            tildra_frame_decoder_reset(frame_decoder.get());
            const FramesDecoded decoded =
                decode_frames(frame_decoder.get(), pending, output, hasher, name, frames, restored.coded.output_size);
            frames += decoded.frames;
            stream = StreamRestored{TILDRA_FORMAT_FRAME, hasher.size(), true, decoded.frames, stream.input_offset,
                                    decoded.coded_size};
        } else {
            const Decoded decoded = decode_stream(decoder.get(), pending, output, hasher, name);
            stream = StreamRestored{decoded.format, hasher.size(), false, 0, stream.input_offset, decoded.coded_size};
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
                stream.input_size += CHECK_SIZE;
                stream.checked = true;
            } else if (starts_with_check_magic(decoded.last) && decoded.last.size() == CHECK_SIZE) {
                // A stream without a check that ends in what looks like one
                // swallowed its own check: it is damaged.
                fail_damaged(name);
            }
            tildra_decoder_reset(decoder.get());
        }
        restored.coded.input_size += stream.input_size;
        restored.coded.output_size += hasher.size();
        restored.coded.original_hash = hasher.digest();
        restored.streams.push_back(stream);
        if (pending.empty()) {
            break;
        }
        pending.fill(4);
        if (tildra_detect_format(pending.bytes().data(), pending.bytes().size()) == TILDRA_FORMAT_NONE) {
            fail_unexpected(name);
        }
    }
    const auto checked = std::count_if(restored.streams.begin(), restored.streams.end(),
                                       [](const StreamRestored& s) { return s.checked; });
    restored.check = checked == 0 ? CheckFound::none
                     : static_cast<std::size_t>(checked) == restored.streams.size() ? CheckFound::passed
                                                                                     : CheckFound::partial;
    return restored;
}

std::uint64_t stream_count(const Restored& restored) {
    std::uint64_t count = 0;
    for (const StreamRestored& stream : restored.streams) {
        count += stream.format == TILDRA_FORMAT_FRAME ? stream.frames : 1;
    }
    return count;
}

}  // namespace tildra::cmd
