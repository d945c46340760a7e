// One coding's streaming decoder on arbitrary coded bytes in arbitrary cuts,
// against one-shot restoring. Built once per coding (fuzz/CMakeLists.txt), as
// <coding>_stream_decode_fuzzer, with the coding's name in TILDRA_FUZZ_FORMAT.

#include "testing/library_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tildra;
    static fuzz::StreamDecodeHandles handles(fuzz::format_named(TILDRA_FUZZ_FORMAT));
    return fuzz::abort_if_broken(fuzz::stream_decode_arbitrary(handles, data, size));
}
