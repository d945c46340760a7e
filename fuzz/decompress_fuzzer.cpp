// One-shot restoring on arbitrary bytes: the signature found or the format
// required, each on a decoder reset for every input.

#include "testing/library_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tildra;
    static fuzz::DecompressHandles handles;
    return fuzz::abort_if_broken(fuzz::decompress_arbitrary(handles, data, size));
}
