// The frame decoder's one-shot call on arbitrary bytes, against a second run
// on two threads, the content size from the footers and a range of the whole.

#include "testing/frame_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tildra;
    static fuzz::FrameReadHandles handles;
    return fuzz::abort_if_broken(fuzz::frame_decompress_arbitrary(handles, data, size));
}
