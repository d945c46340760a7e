// Random access to arbitrary bytes as frames: a range restored alone, against
// one call over all of them.

#include "testing/frame_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tildra;
    static fuzz::FrameReadHandles handles;
    return fuzz::abort_if_broken(fuzz::frame_read_range_arbitrary(handles, data, size));
}
