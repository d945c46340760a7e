/*
 * Converts between bytes and hex text, and moves whole files in and out of memory for the tests.
 * The file functions throw when the stream reports a failure, so a test stops there.
 */
#include "tests/support/test_support.hpp"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tildra::test {

Bytes hex_bytes(std::string_view hex) {
    Bytes out;
    // Holds the high digit until its partner arrives; -1 means none is waiting. Whitespace may
    // even split a pair.
    int pending = -1;
    for (char c : hex) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            continue;
        }
        // Expects a hex digit in either case: "9d" gives 9 and 13, which make 9 * 16 + 13 = 157.
        const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10;
        if (pending < 0) {
            pending = digit;
        } else {
            out.push_back(static_cast<std::uint8_t>(pending * 16 + digit));
            pending = -1;
        }
    }
    if (pending >= 0) {
        throw std::invalid_argument("odd number of hex digits");
    }
    return out;
}

std::string hex_string(std::span<const std::uint8_t> bytes) {
    std::string out;
    // Room for a space, two digits and the terminating zero.
    char piece[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(piece, sizeof piece, i == 0 ? "%02X" : " %02X", bytes[i]);
        out += piece;
    }
    return out;
}

std::string corpus_dir() { return TILDRA_CORPUS_DIR; }

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream failed too, so it is also reported here.
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

}  // namespace tildra::test
