// tildra_decompress, which makes a handle for each call, on arbitrary bytes,
// against tildra_decompress_with on a handle reset for every input: a reset
// handle must restore exactly as a new one, whatever it restored before.

#include "testing/library_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tildra;
    static fuzz::DecompressHandles handles;
    return fuzz::abort_if_broken(fuzz::decompress_arbitrary(handles, data, size, true));
}
