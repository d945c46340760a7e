// qor_b's model: arbitrary bytes come back exactly, with the same node and
// recycle counts.

#include "fuzz/fuzz_support.hpp"
#include "ppm/ppm_model.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tildra;
    return fuzz::abort_if_broken(
        fuzz::round_trip(ppm::encode_stream<ppm::Recycling>, ppm::decode_stream<ppm::Recycling>, data, size));
}
