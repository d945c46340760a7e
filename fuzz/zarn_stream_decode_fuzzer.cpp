// zarn's streaming decoder on arbitrary coded bytes in arbitrary cuts, against
// one-shot restoring.

#include "testing/library_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tildra;
    static fuzz::StreamDecodeHandles handles(TILDRA_FORMAT_ZARN);
    return fuzz::abort_if_broken(fuzz::stream_decode_arbitrary(handles, data, size));
}
