#pragma once
// Owners of the library's handles, which free them however the code that
// holds them ends.

#include <memory>

#include "tildra/tildra.h"

namespace tildra {

struct FreeHandle {
    void operator()(tildra_encoder* encoder) const { tildra_encoder_free(encoder); }
    void operator()(tildra_decoder* decoder) const { tildra_decoder_free(decoder); }
    void operator()(tildra_frame_encoder* encoder) const { tildra_frame_encoder_free(encoder); }
    void operator()(tildra_frame_decoder* decoder) const { tildra_frame_decoder_free(decoder); }
};
using EncoderPtr = std::unique_ptr<tildra_encoder, FreeHandle>;
using DecoderPtr = std::unique_ptr<tildra_decoder, FreeHandle>;
using FrameEncoderPtr = std::unique_ptr<tildra_frame_encoder, FreeHandle>;
using FrameDecoderPtr = std::unique_ptr<tildra_frame_decoder, FreeHandle>;

}  // namespace tildra
