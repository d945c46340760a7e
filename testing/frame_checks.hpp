#pragma once
// What the fuzz targets of the frame calls check: restoring arbitrary bytes
// as frames in one call, in streamed cuts and by ranges, each against the
// others, and writing arbitrary plain bytes as a frame in cuts and on two
// threads against one call on one. Like library_checks.hpp, each check gives
// back the first expectation an input broke, or nullptr, and runs on handles
// made once, whose models are kept from input to input.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "testing/library_checks.hpp"
#include "tildra/tildra.h"

namespace tildra::fuzz {

using apitest::FrameDecoder;
using apitest::FrameEncoder;

inline FrameDecoder new_frame_decoder(unsigned threads) {
    FrameDecoder d(tildra_frame_decoder_create(threads, nullptr));
    if (d == nullptr) {
        std::abort();
    }
    return d;
}

// The most the reader targets restore from one input: as RESTORED_LIMIT,
// so that an input costs about what the classic targets' inputs do.
inline constexpr std::size_t FRAME_RESTORED_LIMIT = RESTORED_LIMIT;

// Two decoders: one thread, and two.
struct FrameReadHandles {
    FrameDecoder one = new_frame_decoder(1);
    FrameDecoder two = new_frame_decoder(2);
    tildra_frame_decoder* pick(std::uint8_t control) { return (control & 0x40) != 0 ? two.get() : one.get(); }
};

struct FrameOneShot {
    tildra_result result;
    Bytes bytes;
    bool named;
    tildra_frame_block block;
};

inline FrameOneShot frame_one_shot(tildra_frame_decoder* d, const Bytes& frames, std::size_t capacity) {
    FrameOneShot o{TILDRA_OK, Bytes(capacity), false, {}};
    std::size_t written = 0;
    o.result = tildra_frame_decompress_with(d, frames.data(), frames.size(), o.bytes.data(), capacity, &written);
    o.bytes.resize(std::min(written, capacity));
    o.named = tildra_frame_decoder_damaged_block(d, &o.block) == 1;
    return o;
}

inline bool same_block(const tildra_frame_block& a, const tildra_frame_block& b) {
    return a.frame == b.frame && a.index == b.index && a.offset == b.offset && a.size == b.size && a.coding == b.coding;
}

// What any reader may say of arbitrary bytes.
inline bool is_frame_reader_error(tildra_result r) {
    return r == TILDRA_ERROR_FORMAT || r == TILDRA_ERROR_DAMAGED;
}

// The first byte chooses the decoder (bit 6) and the output's size
// (FRAME_RESTORED_LIMIT halved 0 to 3 times, bits 0-1); the rest is given to
// tildra_frame_decompress_with. What it restores must be exactly the content
// when it says OK, which tildra_frame_content_size and a range of it agree
// with; a beginning of the content on an error, the same on a second run.
inline Broken frame_decompress_arbitrary(FrameReadHandles& handles, const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return nullptr;
    }
    Expectations checks;
    tildra_frame_decoder* d = handles.pick(data[0]);
    const std::size_t capacity = FRAME_RESTORED_LIMIT >> (data[0] & 3);
    const Bytes frames(data + 1, data + size);
    const FrameOneShot o = frame_one_shot(d, frames, capacity);
    checks.expect(o.result == TILDRA_OK || o.result == TILDRA_ERROR_OUTPUT_FULL || is_frame_reader_error(o.result),
                  "one-shot restoring gives a result it may give");
    checks.expect(o.bytes.size() <= capacity, "no more is restored than there is room for");
    checks.expect(tildra_detect_format(frames.data(), frames.size()) == TILDRA_FORMAT_FRAME ||
                      (o.result == TILDRA_ERROR_FORMAT && o.bytes.empty()),
                  "what does not start with a frame restores nothing");
    checks.expect(!o.named || o.result == TILDRA_ERROR_DAMAGED, "only damage names a block");
    checks.expect(!o.named || o.block.offset == o.bytes.size() || o.result != TILDRA_ERROR_DAMAGED,
                  "a damaged block starts where the bytes handed out end");
    const FrameOneShot again = frame_one_shot(handles.pick(data[0] ^ 0x40), frames, capacity);
    checks.expect(again.result == o.result && again.bytes == o.bytes && again.named == o.named &&
                      (!o.named || same_block(again.block, o.block)),
                  "one thread and two restore alike");
    std::uint64_t content = 0;
    const tildra_result sized = tildra_frame_content_size(frames.data(), frames.size(), &content);
    if (o.result == TILDRA_OK) {
        checks.expect(sized == TILDRA_OK && content == o.bytes.size(), "a whole frame's size is known from its end");
        Bytes range(o.bytes.size());
        std::size_t written = 0;
        const std::size_t from = o.bytes.size() / 3;
        const tildra_result r = tildra_frame_read_range_in(d, frames.data(), frames.size(), from, range.data(),
                                                           range.size(), &written);
        checks.expect(r == TILDRA_OK && written == o.bytes.size() - from &&
                          std::equal(range.begin(), range.begin() + static_cast<std::ptrdiff_t>(written),
                                     o.bytes.begin() + static_cast<std::ptrdiff_t>(from)),
                      "a range of whole frames is their content");
    }
    return checks.broken;
}

// The first two bytes choose the cuts (Cuts), the decoder (bit 6) and
// whether the end of the input comes in a call of its own (bit 4); the rest
// are the frames. Streamed in those cuts they restore as in one call: the
// same result, the same bytes, the same damaged block.
inline Broken frame_stream_decode_arbitrary(FrameReadHandles& handles, const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return nullptr;
    }
    Expectations checks;
    Cuts cuts(data[0], data[1]);
    const bool end_apart = (data[0] >> 4) & 1;
    tildra_frame_decoder* d = handles.pick(data[0]);
    const Bytes frames(data + 2, data + size);
    const std::size_t limit = cuts.one_byte_outputs() ? FRAME_RESTORED_LIMIT / 4 : FRAME_RESTORED_LIMIT;
    const FrameOneShot o = frame_one_shot(handles.pick(data[0] ^ 0x40), frames, limit + 1);

    tildra_frame_decoder_reset(d);
    Bytes out(limit + 1);
    std::size_t used = 0;
    std::size_t offset = 0;
    std::size_t calls = 0;
    tildra_result r = TILDRA_NEEDS_INPUT;
    const std::size_t budget = call_budget(frames.size(), limit);
    bool over = false;
    while (!over) {
        const std::size_t length = std::min(cuts.next_in(), frames.size() - offset);
        const bool last = offset + length == frames.size();
        const tildra_input input = last && !(end_apart && length != 0) ? TILDRA_INPUT_ENDS : TILDRA_INPUT_CONTINUES;
        tildra_in_buffer in{frames.data() + offset, length, 0};
        for (;;) {
            if (++calls > budget) {
                checks.expect(false, "the frame decoder makes progress");
                return checks.broken;
            }
            tildra_out_buffer o_buf{out.data() + used, std::min(cuts.next_out(), out.size() - used), 0};
            const std::size_t in_before = in.pos;
            r = tildra_frame_decode(d, &in, &o_buf, input);
            checks.expect(in.pos >= in_before && in.pos <= in.size && o_buf.pos <= o_buf.size,
                          "the positions move forward within the buffers");
            used += o_buf.pos;
            if (r == TILDRA_HAS_OUTPUT) {
                checks.expect(o_buf.pos == o_buf.size, "a decoder with output waiting has filled the buffer");
                over = used > limit;
                if (over) {
                    break;
                }
                continue;
            }
            break;
        }
        if (over || r != TILDRA_NEEDS_INPUT) {
            break;
        }
        checks.expect(in.pos == in.size && input == TILDRA_INPUT_CONTINUES,
                      "a frame decoder needs input only when it used all and more may come");
        if (input == TILDRA_INPUT_ENDS) {
            break;
        }
        offset += in.pos;
    }
    out.resize(used);
    tildra_frame_block block{};
    const bool named = tildra_frame_decoder_damaged_block(d, &block) == 1;
    if (over || o.result == TILDRA_ERROR_OUTPUT_FULL) {
        const std::size_t n = std::min(out.size(), o.bytes.size());
        checks.expect(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n), o.bytes.begin()),
                      "restored in cuts as in one piece, up to the limit");
        return checks.broken;
    }
    checks.expect(r == o.result, "streamed frames end as they do in one piece");
    checks.expect(out == o.bytes, "streamed frames restore the bytes of one piece");
    checks.expect(named == o.named && (!named || same_block(block, o.block)), "the same block is named damaged");
    return checks.broken;
}

// The first byte chooses the decoder (bit 6), the next two the range's
// offset and length in the content (by 7 and by 3 bytes); the rest are the
// frames. A range read alone is the same as the bytes of one call there,
// as far as those go.
inline Broken frame_read_range_arbitrary(FrameReadHandles& handles, const std::uint8_t* data, std::size_t size) {
    if (size < 3) {
        return nullptr;
    }
    Expectations checks;
    tildra_frame_decoder* d = handles.pick(data[0]);
    const std::uint64_t from = std::uint64_t{data[1]} * 7;
    const std::size_t length = std::size_t{data[2]} * 3 + 1;
    const Bytes frames(data + 3, data + size);
    const FrameOneShot o = frame_one_shot(handles.pick(data[0] ^ 0x40), frames, FRAME_RESTORED_LIMIT);
    Bytes range(length);
    std::size_t written = 0;
    const tildra_result r = tildra_frame_read_range_in(d, frames.data(), frames.size(), from, range.data(), length, &written);
    checks.expect(r == TILDRA_OK || is_frame_reader_error(r), "a range read gives a result it may give");
    checks.expect(written <= length, "no more than the range is restored");
    // Where the one call restored bytes, the range has the same ones.
    const std::size_t known = o.bytes.size() > from ? static_cast<std::size_t>(o.bytes.size() - from) : 0;
    const std::size_t overlap = std::min(known, written);
    checks.expect(std::equal(range.begin(), range.begin() + static_cast<std::ptrdiff_t>(overlap),
                             o.bytes.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(from, o.bytes.size()))),
                  "a range has the bytes of one call");
    if (o.result == TILDRA_OK) {
        checks.expect(r == TILDRA_OK && written == std::min(known, length), "a range of whole frames is whole");
    }
    if (r == TILDRA_OK) {
        std::uint64_t content = 0;
        checks.expect(tildra_frame_content_size(frames.data(), frames.size(), &content) == TILDRA_OK &&
                          written == (content > from ? std::min<std::uint64_t>(content - from, length) : 0),
                      "a range read ends where the content does");
    }
    return checks.broken;
}

// Two-thread frame encoders for each coding and block size the round trip
// draws, made when first drawn and kept.
struct FrameRoundTripHandles {
    static constexpr std::uint32_t BLOCK_SIZES[] = {64, 200, 1000, 4096};
    static constexpr tildra_format FRAME_CODINGS[] = {TILDRA_FORMAT_NONE, TILDRA_FORMAT_ZARN, TILDRA_FORMAT_QOR_A,
                                                      TILDRA_FORMAT_QOR_B};
    std::array<FrameEncoder, 4 * 4> encoders;
    FrameDecoder decoder = new_frame_decoder(1);

    tildra_frame_encoder* get(std::size_t coding, std::size_t block, unsigned threads) {
        FrameEncoder& e = encoders[coding * 4 + block];
        if (e == nullptr) {
            tildra_frame_params p = tildra_frame_params_default();
            p.coding = FRAME_CODINGS[coding];
            p.block_size = BLOCK_SIZES[block];
            p.threads = threads;
            e.reset(tildra_frame_encoder_create(&p, nullptr));
            if (e == nullptr) {
                std::abort();
            }
        }
        return e.get();
    }
};

// The first byte chooses the coding (bits 0-1) and block size (bits 2-3),
// the second the cuts; the rest gives the plain bytes (plain_for). The frame
// written on two threads in cuts, without the content size, must be the
// frame of one call on one thread but for the header, lie within the
// bound, and restore the plain bytes, in one piece and by a range.
inline Broken frame_round_trip(FrameRoundTripHandles& handles, const std::uint8_t* data, std::size_t size) {
    if (size < 3) {
        return nullptr;
    }
    Expectations checks;
    const std::size_t coding = data[0] & 3;
    const std::size_t block = (data[0] >> 2) & 3;
    // No filler: blocks of at most 4 KiB never fill a pool.
    const Bytes plain = plain_for(data + 2, size - 2, false);
    tildra_frame_params p = tildra_frame_params_default();
    p.coding = FrameRoundTripHandles::FRAME_CODINGS[coding];
    p.block_size = FrameRoundTripHandles::BLOCK_SIZES[block];
    p.threads = 1;
    const std::size_t bound = tildra_frame_compress_bound(plain.size(), p.block_size);
    checks.expect(bound != 0, "the bound exists");
    Bytes expected(bound);
    std::size_t written = 0;
    checks.expect(tildra_frame_compress(&p, plain.data(), plain.size(), expected.data(), bound, &written) == TILDRA_OK,
                  "one call writes a frame within the bound");
    expected.resize(written);

    tildra_frame_encoder* e = handles.get(coding, block, 2);
    tildra_frame_encoder_reset(e);
    Cuts cuts(data[1], data[0]);
    Bytes coded(bound + 1);
    std::size_t used = 0;
    std::size_t offset = 0;
    std::size_t calls = 0;
    const std::size_t budget = call_budget(plain.size(), bound);
    for (bool done = false; !done;) {
        const std::size_t length = std::min(cuts.next_in(), plain.size() - offset);
        const tildra_input input = offset + length == plain.size() ? TILDRA_INPUT_ENDS : TILDRA_INPUT_CONTINUES;
        tildra_in_buffer in{plain.data() + offset, length, 0};
        for (;;) {
            if (++calls > budget || used == coded.size()) {
                checks.expect(false, "the frame encoder makes progress within the bound");
                return checks.broken;
            }
            tildra_out_buffer out{coded.data() + used, std::min(cuts.next_out(), coded.size() - used), 0};
            const tildra_result r = tildra_frame_encode(e, &in, &out, input);
            used += out.pos;
            if (r == TILDRA_HAS_OUTPUT) {
                continue;
            }
            checks.expect(r == TILDRA_OK || r == TILDRA_NEEDS_INPUT, "the frame encoder gives a result it may give");
            done = r != TILDRA_NEEDS_INPUT;
            break;
        }
        offset += length;
    }
    coded.resize(used);
    constexpr std::size_t HEADER = 24;
    checks.expect(coded.size() == expected.size() &&
                      std::equal(coded.begin() + HEADER, coded.end(), expected.begin() + HEADER),
                  "two threads in cuts write the blocks of one call on one thread");
    const FrameOneShot restored = frame_one_shot(handles.decoder.get(), coded, plain.size());
    checks.expect(restored.result == TILDRA_OK && restored.bytes == plain, "the frame restores the plain bytes");
    const FrameOneShot from_one_call = frame_one_shot(handles.decoder.get(), expected, plain.size());
    checks.expect(from_one_call.result == TILDRA_OK && from_one_call.bytes == plain, "so does one call's");
    if (!plain.empty()) {
        const std::size_t from = data[1] % plain.size();
        Bytes range(plain.size() - from);
        std::size_t got = 0;
        checks.expect(tildra_frame_read_range_in(handles.decoder.get(), expected.data(), expected.size(), from,
                                                 range.data(), range.size(), &got) == TILDRA_OK &&
                          got == range.size() &&
                          std::equal(range.begin(), range.end(), plain.begin() + static_cast<std::ptrdiff_t>(from)),
                      "a range of the frame is the plain bytes there");
    }
    return checks.broken;
}

}  // namespace tildra::fuzz
