// qor_a's streaming encoder on arbitrary plain bytes in arbitrary cuts, against
// one-shot coding, and the stream restored in cuts.

#include "testing/library_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tildra;
    static fuzz::StreamRoundTripHandles handles(TILDRA_FORMAT_QOR_A);
    return fuzz::abort_if_broken(fuzz::stream_round_trip(handles, data, size));
}
