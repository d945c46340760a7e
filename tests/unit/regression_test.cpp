// Inputs kept for the fuzz targets, replayed through the same checks: inputs
// a fuzzer found to break an expectation, and inputs made for a corner of the
// checks. Each file in tests/regressions/ is named <target>-<what it shows>,
// where <target> is the fuzz target's name without "_fuzzer": decompress,
// decompress_new_handle, zarn_stream_decode, qor_a_stream_decode,
// qor_b_stream_decode, zarn_stream_round_trip, qor_a_stream_round_trip,
// qor_b_stream_round_trip, frame_decompress, frame_stream_decode,
// frame_read_range, frame_round_trip or options; or the name of a check of the models'
// own stream entry points, which the library's targets reach through the
// library: zarn_decode, qor_a_decode, qor_b_decode, zarn_round_trip,
// qor_a_round_trip or qor_b_round_trip.
//
// The decoder inputs kept so far: streams that restore more than the output
// limit (found by the fuzzers, which then expected too little of a writer
// that reports a full output only when it hands its buffer on), and the
// streams of 150 KiB of one byte value, which end whole with more than the
// limit restored; and streams that restore one byte more than the library
// targets' limit before they end damaged (found by the streaming decoder
// targets, which then expected a run to stop at the limit rather than end
// there).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "testing/frame_checks.hpp"
#include "testing/fuzz_support.hpp"
#include "testing/library_checks.hpp"
#include "testing/option_scan_check.hpp"
#include "lib/order1/order1_model.hpp"
#include "lib/ppm/ppm_model.hpp"

namespace tildra {
namespace {

namespace fs = std::filesystem;
using fuzz::Broken;
using Check = Broken (*)(const std::uint8_t* data, std::size_t size);

template <tildra_format F>
Broken stream_decode(const std::uint8_t* data, std::size_t size) {
    static fuzz::StreamDecodeHandles handles(F);
    return fuzz::stream_decode_arbitrary(handles, data, size);
}

template <tildra_format F>
Broken stream_round_trip(const std::uint8_t* data, std::size_t size) {
    static fuzz::StreamRoundTripHandles handles(F);
    return fuzz::stream_round_trip(handles, data, size);
}

const std::map<std::string, Check>& checks() {
    static const std::map<std::string, Check> table = {
        {"zarn_decode", [](const std::uint8_t* data,
                           std::size_t size) { return fuzz::decode_arbitrary(order1::decode_stream, data, size); }},
        {"qor_a_decode",
         [](const std::uint8_t* data, std::size_t size) {
             return fuzz::decode_arbitrary(ppm::decode_stream<ppm::FixedPool>, data, size);
         }},
        {"qor_b_decode",
         [](const std::uint8_t* data, std::size_t size) {
             return fuzz::decode_arbitrary(ppm::decode_stream<ppm::Recycling>, data, size);
         }},
        {"zarn_round_trip",
         [](const std::uint8_t* data, std::size_t size) {
             return fuzz::round_trip(order1::encode_stream, order1::decode_stream, data, size);
         }},
        {"qor_a_round_trip",
         [](const std::uint8_t* data, std::size_t size) {
             return fuzz::round_trip(ppm::encode_stream<ppm::FixedPool>, ppm::decode_stream<ppm::FixedPool>, data,
                                     size);
         }},
        {"qor_b_round_trip",
         [](const std::uint8_t* data, std::size_t size) {
             return fuzz::round_trip(ppm::encode_stream<ppm::Recycling>, ppm::decode_stream<ppm::Recycling>, data,
                                     size);
         }},
        {"options", fuzz::check_option_scan},
        // The library's targets, each on handles made once, as there.
        {"decompress",
         [](const std::uint8_t* data, std::size_t size) {
             static fuzz::DecompressHandles handles;
             return fuzz::decompress_arbitrary(handles, data, size);
         }},
        {"decompress_new_handle",
         [](const std::uint8_t* data, std::size_t size) {
             static fuzz::DecompressHandles handles;
             return fuzz::decompress_arbitrary(handles, data, size, true);
         }},
        {"zarn_stream_decode", stream_decode<TILDRA_FORMAT_ZARN>},
        {"qor_a_stream_decode", stream_decode<TILDRA_FORMAT_QOR_A>},
        {"qor_b_stream_decode", stream_decode<TILDRA_FORMAT_QOR_B>},
        {"zarn_stream_round_trip", stream_round_trip<TILDRA_FORMAT_ZARN>},
        {"qor_a_stream_round_trip", stream_round_trip<TILDRA_FORMAT_QOR_A>},
        {"qor_b_stream_round_trip", stream_round_trip<TILDRA_FORMAT_QOR_B>},
        {"frame_decompress",
         [](const std::uint8_t* data, std::size_t size) {
             static fuzz::FrameReadHandles handles;
             return fuzz::frame_decompress_arbitrary(handles, data, size);
         }},
        {"frame_stream_decode",
         [](const std::uint8_t* data, std::size_t size) {
             static fuzz::FrameReadHandles handles;
             return fuzz::frame_stream_decode_arbitrary(handles, data, size);
         }},
        {"frame_read_range",
         [](const std::uint8_t* data, std::size_t size) {
             static fuzz::FrameReadHandles handles;
             return fuzz::frame_read_range_arbitrary(handles, data, size);
         }},
        {"frame_round_trip",
         [](const std::uint8_t* data, std::size_t size) {
             static fuzz::FrameRoundTripHandles handles;
             return fuzz::frame_round_trip(handles, data, size);
         }},
    };
    return table;
}

std::vector<std::string> regression_files() {
    std::vector<std::string> names;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(TILDRA_REGRESSION_DIR, error)) {
        if (entry.is_regular_file()) {
            names.push_back(entry.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool read_file(const fs::path& path, std::vector<std::uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return in.good() || in.eof();
}

// One test over the whole directory, read when it runs, so that a file added
// or removed counts at once, without a new build.
TEST(Regressions, EverySavedInputPassesTheChecksOfItsTarget) {
    const std::vector<std::string> names = regression_files();
    ASSERT_FALSE(names.empty()) << "no saved inputs in " << TILDRA_REGRESSION_DIR;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const auto check = checks().find(name.substr(0, name.find('-')));
        if (check == checks().end()) {
            ADD_FAILURE() << "the name does not start with the name of a fuzz target and a hyphen";
            continue;
        }
        std::vector<std::uint8_t> input;
        if (!read_file(fs::path(TILDRA_REGRESSION_DIR) / name, input)) {
            ADD_FAILURE() << "cannot be read";
            continue;
        }
        const Broken broken = check->second(input.data(), input.size());
        EXPECT_EQ(broken, nullptr) << (broken != nullptr ? broken : "");
    }
}

}  // namespace
}  // namespace tildra
