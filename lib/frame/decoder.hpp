#pragma once
// The frame decoder's insides that random access shares with streaming:
// its slots and threads, and its account of a damaged block.

#include <optional>

#include "lib/frame/blocks.hpp"

namespace tildra::frame {

// Records that the call failed with `r`, in `block` when one is named; the
// decoder then refuses streaming calls until a reset.
tildra_result fail_decoder(tildra_frame_decoder& d, tildra_result r, const std::optional<tildra_frame_block>& block);
void reset_decoder(tildra_frame_decoder& d);
unsigned decoder_threads(const tildra_frame_decoder& d);
const Allocator& decoder_allocator(const tildra_frame_decoder& d);
// The slot of a round's `i`-th block (i < decoder_threads), made when
// first asked for.
BlockRestorer& decoder_slot(tildra_frame_decoder& d, std::size_t i);
// Restores the round's blocks 0 .. count - 1 on the threads, each then
// telling what it found.
void decoder_restore(tildra_frame_decoder& d, std::size_t count);

}  // namespace tildra::frame
