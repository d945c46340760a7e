/*
 * Turns the lines of a Markdown table into rows of five strings, splitting each at its bars and
 * trimming the cells, and skips lines that are not data rows.
 */
#include "tests/support/expected_table.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace tildra::testing_support {

namespace {

std::string trim(std::string_view text) {
    const auto first = text.find_first_not_of(" `");
    const auto last = text.find_last_not_of(" `");
    // Text of only spaces and backquotes has no first position, and substr would throw on it.
    return first == std::string_view::npos ? "" : std::string(text.substr(first, last - first + 1));
}

}  // namespace

std::vector<ExpectedCells> read_expected_cells(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    std::vector<ExpectedCells> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with("|")) {
            continue;
        }
        std::vector<std::string> cells;
        // Dropping the leading bar avoids an empty first cell, and getline adds none after the
        // closing bar.
        std::stringstream cell_stream(line.substr(1));
        std::string cell;
        while (std::getline(cell_stream, cell, '|')) {
            cells.push_back(trim(cell));
        }
        // The size test comes first, so cells[0] exists when it is read.
        if (cells.size() != 5 || cells[0] == "file" || cells[0].starts_with("---")) {
            continue;
        }
        rows.push_back({cells[0], cells[1], cells[2], cells[3], cells[4]});
    }
    if (rows.empty()) {
        throw std::runtime_error("no rows in " + path.string());
    }
    return rows;
}

}  // namespace tildra::testing_support
