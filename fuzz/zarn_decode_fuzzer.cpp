// zarn's decoder on arbitrary coded bytes.

#include "fuzz/fuzz_support.hpp"
#include "order1/order1_model.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tildra;
    return fuzz::abort_if_broken(fuzz::decode_arbitrary(order1::decode_stream, data, size));
}
