#pragma once
// The three formats and owners of the library's handles, for the tests that
// call the public header.

#include <array>
#include <memory>

#include "tildra/tildra.h"

namespace tildra::apitest {

inline constexpr std::array<tildra_format, 3> FORMATS = {TILDRA_FORMAT_ZARN, TILDRA_FORMAT_QOR_A,
                                                         TILDRA_FORMAT_QOR_B};

struct FreeHandle {
    void operator()(tildra_encoder* e) const { tildra_encoder_free(e); }
    void operator()(tildra_decoder* d) const { tildra_decoder_free(d); }
};
using Encoder = std::unique_ptr<tildra_encoder, FreeHandle>;
using Decoder = std::unique_ptr<tildra_decoder, FreeHandle>;

}  // namespace tildra::apitest
