// The frame decoder streaming arbitrary bytes in arbitrary cuts, against one
// call.

#include "testing/frame_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tildra;
    static fuzz::FrameReadHandles handles;
    return fuzz::abort_if_broken(fuzz::frame_stream_decode_arbitrary(handles, data, size));
}
