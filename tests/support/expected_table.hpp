// The rows of tests/corpus/EXPECTED.md, the digests and run reports of every
// corpus file for each program, as the table's five cells.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <vector>

namespace tildra::testing_support {

// file, program, bytes, sha256, counters; backquotes and padding trimmed.
using ExpectedCells = std::array<std::string, 5>;

// Throws when the file cannot be read or holds no row.
std::vector<ExpectedCells> read_expected_cells(const std::filesystem::path& path);

}  // namespace tildra::testing_support
