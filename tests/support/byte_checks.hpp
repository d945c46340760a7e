#pragma once
// A comparison of byte strings for the tests, which says where two long
// outputs first part instead of printing both.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tildra::test {

inline testing::AssertionResult same_bytes(const std::vector<std::uint8_t>& actual,
                                           const std::vector<std::uint8_t>& expected) {
    if (actual == expected) {
        return testing::AssertionSuccess();
    }
    const auto [at, unused] = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    return testing::AssertionFailure() << actual.size() << " bytes instead of " << expected.size()
                                       << ", first difference at offset " << (at - actual.begin());
}

}  // namespace tildra::test
