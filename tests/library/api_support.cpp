/*
 * Gives the tests expected values, input bytes and ways to run the library over them. The table
 * and the corpus files are loaded on first use and kept for the rest of the process, so the
 * references handed out stay valid between tests. Streaming in both directions goes through one
 * loop that feeds pieces, collects output and checks after each call that the positions and the
 * result agree. Unreadable test data throws, while a broken promise of the library is recorded in
 * the returned value for the test to report.
 */
#include "tests/library/api_support.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "tests/support/expected_table.hpp"

namespace tildra::apitest {

namespace {

// The inverse of name_of over FORMATS, by exact comparison, so the table must spell a program just
// as tildra_format_name does.
tildra_format format_named(const std::string& program) {
    for (const tildra_format format : FORMATS) {
        if (program == name_of(format)) {
            return format;
        }
    }
    throw std::runtime_error("EXPECTED.md names an unknown program: " + program);
}

// "cell count N" or "cell count N. reinitialize count M", or "(none)".
tildra_counts parse_counts(const std::string& text) {
    if (text == "(none)") {
        return {0, 0};
    }
    unsigned long long contexts = 0;
    unsigned long long recycled = 0;
    char tail = 0;
    // The trailing %c catches leftover text by raising the number of items read. "cell count 12"
    // gives 1 in the second pattern and so {12, 0}; "cell count 12. reinitialize count 3x" gives 3
    // in the first and 2 in the second, so it matches neither and throws.
    if (std::sscanf(text.c_str(), "cell count %llu. reinitialize count %llu%c", &contexts, &recycled, &tail) == 2 ||
        std::sscanf(text.c_str(), "cell count %llu%c", &contexts, &tail) == 1) {
        return {contexts, recycled};
    }
    throw std::runtime_error("unreadable counters in EXPECTED.md: " + text);
}

std::vector<ExpectedRow> read_table() {
    std::vector<ExpectedRow> rows;
    // The cells are taken by position: file, program, size, hash, counters. A size that does not
    // start with a number makes std::stoull throw.
    for (const auto& c : testing_support::read_expected_cells(std::string(TILDRA_CORPUS_DIR) + "/EXPECTED.md")) {
        rows.push_back({c[0], format_named(c[1]), std::stoull(c[2]), c[3], parse_counts(c[4])});
    }
    return rows;
}

}  // namespace

std::string name_of(tildra_format format) {
    const char* name = tildra_format_name(format);
    return name != nullptr ? name : "format_" + std::to_string(static_cast<int>(format));
}

const std::vector<ExpectedRow>& expected_rows() {
    // If reading throws, the static stays uninitialized and the next call reads the table again.
    static const std::vector<ExpectedRow> rows = read_table();
    return rows;
}

const ExpectedRow& expected_row(const std::string& file, tildra_format format) {
    for (const ExpectedRow& row : expected_rows()) {
        if (row.file == file && row.format == format) {
            return row;
        }
    }
    throw std::runtime_error("EXPECTED.md has no row for " + file + " " + name_of(format));
}

const Bytes& corpus_file(const std::string& name) {
    static std::mutex lock;
    static std::map<std::string, Bytes> files;
    // Held through the read as well, so two threads asking for the same file cannot both load it.
    // Map nodes do not move on insertion, so references returned earlier survive later files.
    const std::lock_guard<std::mutex> hold(lock);
    const auto found = files.find(name);
    if (found != files.end()) {
        return found->second;
    }
    const std::string path = std::string(TILDRA_CORPUS_DIR) + "/" + name;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    return files[name] = Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes random_bytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 engine(seed);
    Bytes bytes(size);
    for (std::uint8_t& byte : bytes) {
        // Takes the top 8 of the engine's 32 bits. The standard fixes the mt19937 sequence, so a
        // seed gives the same bytes on every platform.
        byte = static_cast<std::uint8_t>(engine() >> 24);
    }
    return bytes;
}

namespace {

// One loop for both directions: the handle and its coding call differ.
template <typename Handle, typename Code>
Streamed run_stream(Handle* handle, Code code, const Bytes& input, Cuts& in_cuts, Cuts& out_cuts) {
    Streamed s;
    Bytes piece;
    tildra_in_buffer in{nullptr, 0, 0};
    std::size_t fed = 0;           // bytes of `input` handed over in pieces so far
    std::size_t piece_start = 0;   // where the current piece starts in `input`
    constexpr std::size_t MOST_OUTPUT = std::size_t{1} << 30;
    for (;;) {
        // A new piece is cut only when the last one is used up; otherwise the same buffer goes in
        // again with its position kept. Ten bytes cut by 4 make pieces of 4, 4 and 2.
        if (in.pos == in.size && fed < input.size()) {
            const std::size_t n = std::min(in_cuts.next(), input.size() - fed);
            piece.assign(input.begin() + static_cast<std::ptrdiff_t>(fed),
                         input.begin() + static_cast<std::ptrdiff_t>(fed + n));
            piece_start = fed;
            fed += n;
            in = {piece.data(), piece.size(), 0};
        }
        // The end is announced together with the last piece, not in an extra call after it. For
        // empty input the first call already carries it, with a null buffer of size 0.
        const tildra_input flag = fed == input.size() ? TILDRA_INPUT_ENDS : TILDRA_INPUT_CONTINUES;
        Bytes room(out_cuts.next());
        tildra_out_buffer out{room.data(), room.size(), 0};
        const std::size_t in_before = in.pos;
        s.result = code(handle, &in, &out, flag);
        ++s.calls;
        // Must come before the copy below, which would read outside the room if out.pos were too
        // large.
        if (in.pos > in.size || in.pos < in_before || out.pos > out.size) {
            s.problem = "a call moved a position backwards or past its buffer";
            return s;
        }
        s.bytes.insert(s.bytes.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(out.pos));
        s.input_used = piece_start + in.pos;
        s.last_call_took_input = in.pos != in_before;
        // An error is an ordinary end here and leaves problem empty. Input not yet handed over
        // stays unread, so input_used can be less than the input's size.
        if (s.result == TILDRA_OK || tildra_is_error(s.result)) {
            return s;
        }
        if (s.result == TILDRA_HAS_OUTPUT && out.pos != out.size) {
            s.problem = "has output, but left room in the buffer";
            return s;
        }
        if (s.result == TILDRA_NEEDS_INPUT && (in.pos != in.size || flag == TILDRA_INPUT_ENDS)) {
            s.problem = "asked for input although it had input left or was told the input ended";
            return s;
        }
        if (s.result != TILDRA_HAS_OUTPUT && s.result != TILDRA_NEEDS_INPUT) {
            s.problem = "an unknown result " + std::to_string(static_cast<int>(s.result));
            return s;
        }
        // Stops a handle that keeps producing output without ever finishing.
        if (s.bytes.size() > MOST_OUTPUT) {
            s.problem = "more than 1 GiB of output";
            return s;
        }
    }
}

}  // namespace

// The cuts are taken by value, so the caller's own copies do not advance and can drive another
// stream with the same sizes. The counters are read even when the loop stopped on an error or a
// problem.
Streamed encode_stream(tildra_encoder* encoder, const Bytes& input, Cuts in_cuts, Cuts out_cuts) {
    Streamed s = run_stream(encoder, tildra_encode, input, in_cuts, out_cuts);
    s.counts = tildra_encoder_counts(encoder);
    return s;
}

Streamed decode_stream(tildra_decoder* decoder, const Bytes& input, Cuts in_cuts, Cuts out_cuts) {
    Streamed s = run_stream(decoder, tildra_decode, input, in_cuts, out_cuts);
    s.counts = tildra_decoder_counts(decoder);
    s.stream_size = tildra_decoder_stream_size(decoder);
    return s;
}

OneShot compress(tildra_format format, const Bytes& input) {
    OneShot o;
    o.bytes.resize(tildra_compress_bound(format, input.size()));
    std::size_t written = 0;
    o.result = tildra_compress(format, input.data(), input.size(), o.bytes.data(), o.bytes.size(), &written);
    // The min keeps a count larger than the buffer from growing the vector with zero bytes the
    // call never wrote.
    o.bytes.resize(std::min(written, o.bytes.size()));
    return o;
}

OneShot decompress(tildra_format format, const Bytes& input, std::size_t capacity) {
    OneShot o;
    o.bytes.resize(capacity);
    std::size_t written = 0;
    o.result = tildra_decompress(format, input.data(), input.size(), o.bytes.data(), o.bytes.size(), &written,
                                 &o.consumed);
    o.bytes.resize(std::min(written, o.bytes.size()));
    return o;
}

}  // namespace tildra::apitest
