#pragma once
// The formats of the library and the owners of its handles (the programs'
// own), for the tests and the fuzz targets that call the public header.

#include <cstddef>
#include <vector>

#include "programs/common/handles.hpp"
#include "tildra/tildra.h"

namespace tildra::apitest {

// Every format the library codes, in its order, as a program finds them.
inline std::vector<tildra_format> library_formats() {
    std::vector<tildra_format> formats;
    for (std::size_t i = 0; i < tildra_format_count(); ++i) {
        formats.push_back(tildra_format_at(i));
    }
    return formats;
}

inline const std::vector<tildra_format> FORMATS = library_formats();

// The programs' owners of the handles, under the names the tests use.
using Encoder = EncoderPtr;
using Decoder = DecoderPtr;
using FrameEncoder = FrameEncoderPtr;
using FrameDecoder = FrameDecoderPtr;

}  // namespace tildra::apitest
