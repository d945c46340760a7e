// qor_b's decoder (recycled contexts, recency boost) on arbitrary coded bytes.

#include "fuzz/fuzz_support.hpp"
#include "ppm/ppm_model.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tildra;
    return fuzz::abort_if_broken(fuzz::decode_arbitrary(ppm::decode_stream<ppm::Recycling>, data, size));
}
