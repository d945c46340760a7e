#pragma once
// The formats of the library and owners of its handles, for the tests and
// the fuzz targets that call the public header.

#include <cstddef>
#include <memory>
#include <vector>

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

struct FreeHandle {
    void operator()(tildra_encoder* e) const { tildra_encoder_free(e); }
    void operator()(tildra_decoder* d) const { tildra_decoder_free(d); }
};
using Encoder = std::unique_ptr<tildra_encoder, FreeHandle>;
using Decoder = std::unique_ptr<tildra_decoder, FreeHandle>;

}  // namespace tildra::apitest
