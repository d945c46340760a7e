// Inputs that once broke an expectation of a fuzz target, replayed through
// the same checks. Each file in tests/regressions/ is named
// <target>-<what it showed>, where <target> is the fuzz target's name without
// "_fuzzer": zarn_decode, qor_a_decode, qor_b_decode, zarn_round_trip,
// qor_a_round_trip, qor_b_round_trip or options.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "fuzz/option_scan_check.hpp"
#include "order1/order1_model.hpp"
#include "ppm/ppm_model.hpp"

namespace tildra {
namespace {

namespace fs = std::filesystem;
using fuzz::Broken;
using Check = Broken (*)(const std::uint8_t* data, std::size_t size);

// The table is a local static, built on the first call and returned by reference. The test calls
// this function twice and compares an iterator from one call with the end of the other, which is
// valid only because both come from the same map.
const std::map<std::string, Check>& checks() {
    static const std::map<std::string, Check> table = {
        {"zarn_decode", [](const std::uint8_t* data,
                           std::size_t size) { return fuzz::decode_arbitrary(order1::decode_stream, data, size); }},
        {"qor_a_decode",
         [](const std::uint8_t* data, std::size_t size) {
             // The qor_a entries instantiate the ppm templates with FixedPool and the qor_b
             // entries with Recycling. Mixing them up would run one variant under the other's
             // name.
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
    };
    return table;
}

std::vector<std::string> regression_files() {
    std::vector<std::string> names;
    std::error_code error;
    // Passing an error code keeps a directory that cannot be opened from throwing here: the loop
    // then runs zero times and the list is empty.
    for (const fs::directory_entry& entry : fs::directory_iterator(TILDRA_REGRESSION_DIR, error)) {
        if (entry.is_regular_file()) {
            names.push_back(entry.path().filename().string());
        }
    }
    // Directory iteration has no specified order, so sorting keeps the order of the tests stable
    // between runs and machines.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators take the bytes as they are, where formatted extraction would skip
    // whitespace.
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class RegressionTest : public testing::TestWithParam<std::string> {};

TEST_P(RegressionTest, PassesTheChecksOfItsTarget) {
    const std::string& name = GetParam();
    // Cuts the name at its first hyphen: "qor_a_decode-short" gives "qor_a_decode". Target names
    // therefore use underscores only. Without a hyphen the whole name is looked up.
    const auto check = checks().find(name.substr(0, name.find('-')));
    // The fatal assertion leaves the test here, so the end iterator is not dereferenced below.
    ASSERT_NE(check, checks().end()) << name << " does not start with the name of a fuzz target and a hyphen";
    const std::vector<std::uint8_t> input = read_file(fs::path(TILDRA_REGRESSION_DIR) / name);
    const Broken broken = check->second(input.data(), input.size());
    // Null means that no expectation broke. The message is streamed only on failure, so a null
    // pointer is not printed.
    EXPECT_EQ(broken, nullptr) << name << ": " << broken;
}

INSTANTIATE_TEST_SUITE_P(Saved, RegressionTest, testing::ValuesIn(regression_files()), [](const auto& info) {
    std::string name = info.param;
    // GoogleTest accepts only letters, digits and underscores in a parameter's name, and the names
    // must be unique. Two files that differ only in punctuation, such as "options-a.b" and
    // "options-a_b", would collide.
    std::replace_if(
        name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
});
// Without this, GoogleTest reports a failure when the suite gets no parameters, as happens when
// there are no saved files.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(RegressionTest);

}  // namespace
}  // namespace tildra
