/*
 * Feeds a whole input through a streaming frame call in cut pieces and gathers what comes out. One
 * template serves encoder and decoder: it repeats the call while the result asks for input or
 * reports output, and hands back any other result at once. After decoding, the same handle is
 * asked which block was damaged.
 */
#include "tests/library/frame_support.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

namespace tildra::apitest {

namespace {

template <typename Handle, typename Call>
FrameRestored stream(Handle* h, const Bytes& input, Cuts in_cuts, Cuts out_cuts, Call call) {
    FrameRestored r;
    std::size_t at = 0;
    for (std::size_t calls = 0; calls < 100000000; ++calls) {
        const std::size_t in_size = std::min(in_cuts.next(), input.size() - at);
        const std::size_t out_size = out_cuts.next();
        // Pieces and rooms of exactly their size, so that the sanitizers
        // see any access beyond them.
        const auto piece = std::make_unique<std::uint8_t[]>(in_size + 1);
        const auto room = std::make_unique<std::uint8_t[]>(out_size + 1);
        // An empty vector may give a null pointer, which memcpy does not take even for a size of
        // 0.
        if (in_size != 0) {
            std::memcpy(piece.get(), input.data() + at, in_size);
        }
        tildra_in_buffer in{piece.get(), in_size, 0};
        tildra_out_buffer out{room.get(), out_size, 0};
        const bool ends = at + in_size == input.size();
        r.result = call(h, &in, &out, ends ? TILDRA_INPUT_ENDS : TILDRA_INPUT_CONTINUES);
        r.bytes.insert(r.bytes.end(), room.get(), room.get() + out.pos);
        // Bytes the call left unread are offered again in the next piece.
        at += in.pos;
        if (r.result != TILDRA_NEEDS_INPUT && r.result != TILDRA_HAS_OUTPUT) {
            return r;
        }
    }
    r.result = TILDRA_ERROR_SEQUENCE;
    return r;
}

}  // namespace

FrameRestored encode_frame_stream(tildra_frame_encoder* e, const Bytes& input, Cuts in_cuts, Cuts out_cuts) {
    return stream(e, input, in_cuts, out_cuts, tildra_frame_encode);
}

FrameRestored decode_frame_stream(tildra_frame_decoder* d, const Bytes& input, Cuts in_cuts, Cuts out_cuts) {
    FrameRestored r = stream(d, input, in_cuts, out_cuts, tildra_frame_decode);
    r.named = tildra_frame_decoder_damaged_block(d, &r.block) == 1;
    return r;
}

}  // namespace tildra::apitest
