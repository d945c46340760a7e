// Writes the starting corpora of the fuzz targets: small plain files and
// pieces of the test corpus for the round-trip targets, the same coded by
// each model for the decoder targets, and a few command lines for the option
// scan.
//
//   make_seeds <corpus dir> <output dir>
//
// Each target's seeds go into <output dir>/<target name>/.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/core/byte_io.hpp"
#include "lib/core/format.hpp"
#include "lib/order1/order1_model.hpp"
#include "lib/ppm/ppm_model.hpp"
#include "tildra/tildra.h"

namespace {

namespace fs = std::filesystem;
namespace format = tildra::format;
using Bytes = std::vector<std::uint8_t>;

struct Model {
    const char* name;
    tildra::ModelCounts (*encode)(tildra::ByteReader&, tildra::ByteWriter&);
};

constexpr Model MODELS[] = {
    {"zarn", tildra::order1::encode_stream},
    {"qor_a", tildra::ppm::encode_stream<tildra::ppm::FixedPool>},
    {"qor_b", tildra::ppm::encode_stream<tildra::ppm::Recycling>},
};

// Whole small files, and the first bytes of larger ones of several kinds.
constexpr std::pair<const char*, std::size_t> CORPUS_PIECES[] = {
    {"grammar.lsp", 4096}, {"xargs.1", 4096}, {"alice29.txt", 1024}, {"kennedy.xls", 1024},
    {"geo", 1024},         {"obj2", 1024},    {"ptt5", 1024},
};

Bytes read_prefix(const fs::path& path, std::size_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return {};
    }
    Bytes bytes(limit);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(limit));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

void write_file(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "make_seeds: cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A frame of `plain` in blocks of `block_size`, through the public call.
Bytes frame_of(const Bytes& plain, tildra_format coding, std::uint32_t block_size) {
    tildra_frame_params p = tildra_frame_params_default();
    p.coding = coding;
    p.block_size = block_size;
    p.threads = 1;
    Bytes frame(tildra_frame_compress_bound(plain.size(), block_size));
    std::size_t written = 0;
    if (tildra_frame_compress(&p, plain.data(), plain.size(), frame.data(), frame.size(), &written) != TILDRA_OK) {
        std::fprintf(stderr, "make_seeds: cannot write a frame\n");
        std::exit(1);
    }
    frame.resize(written);
    return frame;
}

Bytes encode(const Model& model, const Bytes& plain) {
    Bytes coded;
    tildra::ByteReader reader(plain);
    tildra::ByteWriter writer(coded);
    model.encode(reader, writer);
    writer.flush();
    return coded;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace std::string_view_literals;
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_seeds <corpus dir> <output dir>\n");
        return 1;
    }
    const fs::path corpus = argv[1];
    const fs::path out = argv[2];

    std::vector<std::pair<std::string, Bytes>> plains = {
        {"empty", {}},
        {"one_byte", {0x61}},
        {"abracadabra", bytes_of("abracadabra abracadabra abracadabra")},
        {"all_byte_values", {}},
        // Coded after 34 KiB of filler: recycling in qor_b, a full pool in qor_a.
        {"after_filler", bytes_of("\xFA the pool is full by now, the pool is full by now")},
        // Repeated to 8 KiB: counts that halve.
        {"repeated", bytes_of("\xE7"
                              "aaaaaaaaaaaaaaaab")},
    };
    for (int b = 0; b < 256; ++b) {
        plains[3].second.push_back(static_cast<std::uint8_t>(b));
    }
    for (const auto& [file, limit] : CORPUS_PIECES) {
        Bytes piece = read_prefix(corpus / file, limit);
        if (piece.empty()) {
            std::fprintf(stderr, "make_seeds: %s not found in %s\n", file, corpus.c_str());
            return 1;
        }
        plains.emplace_back(file, std::move(piece));
    }

    // The control bytes in front of a seed (see testing/library_checks.hpp) vary
    // from seed to seed, so that the corpus starts with several kinds of cuts
    // and output sizes.
    // Both one-shot targets take the same input.
    const fs::path decompress[] = {out / "decompress_fuzzer", out / "decompress_new_handle_fuzzer"};
    for (const fs::path& dir : decompress) {
        fs::create_directories(dir);
    }
    for (std::size_t m = 0; m < std::size(MODELS); ++m) {
        const Model& model = MODELS[m];
        const fs::path round_trip = out / (std::string(model.name) + "_stream_round_trip_fuzzer");
        const fs::path decode = out / (std::string(model.name) + "_stream_decode_fuzzer");
        fs::create_directories(round_trip);
        fs::create_directories(decode);
        for (std::size_t p = 0; p < plains.size(); ++p) {
            const auto& [name, plain] = plains[p];
            const auto control = static_cast<std::uint8_t>(0x35 * p + 0x0B * m);
            // The round trip's second byte starts the plain bytes, whose
            // first byte chooses the filler modes.
            Bytes round_trip_seed = {control};
            round_trip_seed.insert(round_trip_seed.end(), plain.begin(), plain.end());
            write_file(round_trip / name, round_trip_seed);
            // The streaming decoder takes a coded stream without the
            // signature, which it puts in front itself.
            Bytes decode_seed = {control, static_cast<std::uint8_t>(p)};
            const Bytes coded = encode(model, plain);
            decode_seed.insert(decode_seed.end(), coded.begin(), coded.end());
            write_file(decode / name, decode_seed);
            // The one-shot decoder takes the whole file, signature and all:
            // here with no format required (first byte 0 mod 4) or its own.
            const format::Signature& signature = format::describe(static_cast<format::Kind>(m)).signature;
            const auto required = static_cast<std::uint8_t>(p % 2 == 0 ? 0 : m + 1);
            Bytes file = {static_cast<std::uint8_t>((control & 0xFC) | required)};
            file.insert(file.end(), signature.begin(), signature.end());
            file.insert(file.end(), coded.begin(), coded.end());
            for (const fs::path& dir : decompress) {
                write_file(dir / (std::string(model.name) + "_" + name), file);
            }
        }
    }

    // The frame targets: frames of the same plain bytes in small blocks, in
    // each coding, one of them followed by a second frame; the plain bytes
    // themselves for the round trip. Their control bytes come first, as above.
    const fs::path frame_dirs[] = {out / "frame_decompress_fuzzer", out / "frame_stream_decode_fuzzer",
                                   out / "frame_read_range_fuzzer", out / "frame_round_trip_fuzzer"};
    for (const fs::path& dir : frame_dirs) {
        fs::create_directories(dir);
    }
    constexpr tildra_format FRAME_CODINGS[] = {TILDRA_FORMAT_NONE, TILDRA_FORMAT_ZARN, TILDRA_FORMAT_QOR_A,
                                               TILDRA_FORMAT_QOR_B};
    constexpr std::uint32_t FRAME_BLOCKS[] = {64, 200, 1000};
    for (std::size_t p = 0; p < plains.size(); ++p) {
        const auto& [name, plain] = plains[p];
        const auto control = static_cast<std::uint8_t>(0x35 * p);
        Bytes frame = frame_of(plain, FRAME_CODINGS[p % 4], FRAME_BLOCKS[p % 3]);
        if (p % 5 == 1) {
            const Bytes second = frame_of(Bytes(plain.begin(), plain.begin() + plain.size() / 2), TILDRA_FORMAT_NONE, 64);
            frame.insert(frame.end(), second.begin(), second.end());
        }
        const Bytes heads[] = {{control}, {control, static_cast<std::uint8_t>(p)},
                               {control, static_cast<std::uint8_t>(3 * p), static_cast<std::uint8_t>(5 * p)}};
        for (std::size_t t = 0; t < 3; ++t) {
            Bytes seed = heads[t];
            seed.insert(seed.end(), frame.begin(), frame.end());
            write_file(frame_dirs[t] / name, seed);
        }
        Bytes round_trip = {static_cast<std::uint8_t>(p), control};
        round_trip.insert(round_trip.end(), plain.begin(), plain.end());
        write_file(frame_dirs[3] / name, round_trip);
    }

    const fs::path options = out / "options_fuzzer";
    fs::create_directories(options);
    const std::pair<const char*, std::string_view> command_lines[] = {
        {"compress", "-e\0in\0out"sv},
        {"decompress_twice", "-d\0-D\0in file\0out"sv},
        {"usage", "-?"sv},
        {"invalid_then_usage", "-x\0-?"sv},
        {"long_option", "-decode\0in\0out\0extra"sv},
        {"both", "-d\0-e\0in\0out"sv},
        {"no_output", "-e\0in"sv},
        {"options_after_names", "in\0out\0-e"sv},
        {"hyphen_alone", "-\0-e\0in\0out"sv},
    };
    for (const auto& [name, line] : command_lines) {
        write_file(options / name, bytes_of(line));
    }
    return 0;
}
