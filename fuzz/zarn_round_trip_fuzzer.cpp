// zarn's model: arbitrary bytes, encoded and decoded, come back exactly.

#include "fuzz/fuzz_support.hpp"
#include "order1/order1_model.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tildra;
    return fuzz::abort_if_broken(fuzz::round_trip(order1::encode_stream, order1::decode_stream, data, size));
}
