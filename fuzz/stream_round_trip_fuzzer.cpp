// One coding's streaming encoder on arbitrary plain bytes in arbitrary cuts,
// against one-shot coding, and the stream restored in cuts. Built once per
// coding (fuzz/CMakeLists.txt), as <coding>_stream_round_trip_fuzzer, with
// the coding's name in TILDRA_FUZZ_FORMAT.

#include "testing/library_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tildra;
    static fuzz::StreamRoundTripHandles handles(fuzz::format_named(TILDRA_FUZZ_FORMAT));
    return fuzz::abort_if_broken(fuzz::stream_round_trip(handles, data, size));
}
