// The frame encoder on arbitrary plain bytes, on two threads in arbitrary
// cuts, against one call on one thread, and the frame restored whole and by a
// range.

#include "testing/frame_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tildra;
    static fuzz::FrameRoundTripHandles handles;
    return fuzz::abort_if_broken(fuzz::frame_round_trip(handles, data, size));
}
