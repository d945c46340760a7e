// Two independent streams restored on one core: one after the other, or
// interleaved by alternating the two decoders every SLICE restored bytes
// (down to one byte, where each turn is a single symbol of each). A decoder
// is a chain of dependent loads and divisions, so a second independent chain
// beside it could fill the cycles the first leaves idle; this measures
// whether the core finds that overlap when the two alternate.
//
// For zarn it also runs a loop of its own that advances both streams one
// symbol each per turn, in one loop body, from the coder's and the tables'
// inline steps (the same steps as the library's decoding run), against the
// same loop run on one stream after the other: the real test of whether the
// two chains overlap, without a call between the symbols. Its outputs are
// sized in advance, as a frame's block sizes allow.
//
//   interleave_tool FILE [PIECE_MIB [ROUNDS [SLICE]]]
//
// Takes the first two pieces of PIECE_MIB MiB (default 4) of FILE, codes
// each as its own zarn and qor_b stream, checks that every schedule restores
// both exactly, then times the schedules in ROUNDS rounds (default 3), each
// round running every schedule once in turn. Prints a Markdown table of the
// median times. Hold it to one processor (taskset -c N) to measure one core.
// With SLICE, only that schedule of the library's decoders is run (0: one
// after the other), so that `perf stat` or callgrind counts it alone.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "lib/core/byte_io.hpp"
#include "lib/core/freq_table.hpp"
#include "lib/core/range_coder.hpp"
#include "lib/core/stream_result.hpp"
#include "lib/order1/order1_model.hpp"
#include "lib/ppm/ppm_model.hpp"
#include "lib/ppm/ppm_variant.hpp"

namespace {

using tildra::ByteReader;
using tildra::ByteWriter;
using tildra::DecodeEnd;
using Bytes = std::vector<std::uint8_t>;

// What one model needs: a whole-stream encoder, and a decoder state with its
// decode_some.
struct Zarn {
    static constexpr const char* name = "zarn";
    using Decoder = tildra::order1::Decoder;
    static tildra::ModelCounts encode(ByteReader& in, ByteWriter& out) { return tildra::order1::encode_stream(in, out); }
    static Decoder make() { return Decoder(tildra::standard_allocator()); }
    static tildra::DecodeResult some(Decoder& d, ByteReader& in, ByteWriter& out, std::size_t budget) {
        return tildra::order1::decode_some(d, in, true, out, budget);
    }
};

struct QorB {
    static constexpr const char* name = "qor_b";
    using Decoder = tildra::ppm::Decoder<tildra::ppm::Recycling>;
    static tildra::ModelCounts encode(ByteReader& in, ByteWriter& out) {
        return tildra::ppm::encode_stream<tildra::ppm::Recycling>(in, out);
    }
    static Decoder make() { return Decoder(); }
    static tildra::DecodeResult some(Decoder& d, ByteReader& in, ByteWriter& out, std::size_t budget) {
        return tildra::ppm::decode_some(d, in, true, out, budget);
    }
};

Bytes coded_with(tildra::ModelCounts (*encode)(ByteReader&, ByteWriter&), const Bytes& plain) {
    Bytes coded;
    ByteReader reader{std::span<const std::uint8_t>(plain)};
    ByteWriter writer(coded);
    encode(reader, writer);
    writer.flush();
    return coded;
}

// One stream being restored: its decoder, reader and writer.
template <typename Model>
struct Restoring {
    explicit Restoring(const Bytes& coded, Bytes& restored)
        : decoder(Model::make()), reader(std::span<const std::uint8_t>(coded)), writer(restored) {}
    typename Model::Decoder decoder;
    ByteReader reader;
    ByteWriter writer;
    DecodeEnd end = DecodeEnd::output_full;

    bool going() const { return end == DecodeEnd::output_full; }
    void step(std::size_t budget) { end = Model::some(decoder, reader, writer, budget).end; }
};

// slice 0: the first stream whole, then the second; otherwise the two
// alternate every `slice` bytes until both have ended.
template <typename Model>
bool restore_two(const Bytes (&coded)[2], Bytes (&restored)[2], std::size_t slice) {
    restored[0].clear();
    restored[1].clear();
    Restoring<Model> a(coded[0], restored[0]);
    Restoring<Model> b(coded[1], restored[1]);
    if (slice == 0) {
        while (a.going()) {
            a.step(SIZE_MAX);
        }
        while (b.going()) {
            b.step(SIZE_MAX);
        }
    } else {
        while (a.going() || b.going()) {
            if (a.going()) {
                a.step(slice);
            }
            if (b.going()) {
                b.step(slice);
            }
        }
    }
    a.writer.flush();
    b.writer.flush();
    return a.end == DecodeEnd::complete && b.end == DecodeEnd::complete;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One zarn stream in the lockstep loop: its tables, its coder's registers,
// where it reads and where it writes.
struct ZarnLane {
    ZarnLane(const Bytes& padded, Bytes& restored)
        : tables(std::make_unique<tildra::order1::Order1Tables>()),
          in{padded.data() + 4},
          table(&tables->order1_table(0)),
          out(restored.data()),
          out_end(restored.data() + restored.size()) {
        coder.code = tildra::platform::load_big_endian32(padded.data());
    }
    std::unique_ptr<tildra::order1::Order1Tables> tables;
    tildra::RangeDecoder coder;
    tildra::RunInput in;
    tildra::FreqTable* table;
    std::uint8_t* out;
    std::uint8_t* out_end;
    bool ended = false;

    bool going() const { return !ended && out != out_end; }
};

[[gnu::always_inline]] inline void zarn_step(ZarnLane& lane) {
    const int symbol = tildra::rc_decode_from(lane.coder, lane.in, *lane.table);
    if (symbol == tildra::SYM_END) [[unlikely]] {
        lane.ended = true;
        return;
    }
    *lane.out++ = static_cast<std::uint8_t>(symbol);
    tildra::FreqTable& used = *lane.table;
    lane.table = &lane.tables->order1_table(symbol);
    if (tildra::freq_add(used, symbol, tildra::order1::ORDER1_INCREMENT)) [[unlikely]] {
        tildra::freq_halve(used);
    }
}

void zarn_alone(ZarnLane& lane) {
    while (lane.going()) {
        zarn_step(lane);
    }
    if (!lane.ended) {
        zarn_step(lane);  // the end symbol after the last byte
    }
}

// `padded` are the streams with room behind them for the run input's
// four-byte reads; `restored` are sized to the pieces.
bool zarn_loop(const Bytes (&padded)[2], Bytes (&restored)[2], bool lockstep) {
    ZarnLane a(padded[0], restored[0]);
    ZarnLane b(padded[1], restored[1]);
    if (lockstep) {
        while (a.going() && b.going()) {
            zarn_step(a);
            zarn_step(b);
        }
    }
    zarn_alone(a);
    zarn_alone(b);
    return a.ended && b.ended;
}

bool measure_zarn_loop(const Bytes (&plain)[2], int rounds) {
    Bytes padded[2] = {coded_with(Zarn::encode, plain[0]), coded_with(Zarn::encode, plain[1])};
    for (Bytes& coded : padded) {
        coded.resize(coded.size() + 8, 0xFF);
    }
    Bytes restored[2] = {Bytes(plain[0].size()), Bytes(plain[1].size())};
    for (const bool lockstep : {false, true}) {
        std::fill(restored[0].begin(), restored[0].end(), 0);
        std::fill(restored[1].begin(), restored[1].end(), 0);
        if (!zarn_loop(padded, restored, lockstep) || restored[0] != plain[0] || restored[1] != plain[1]) {
            std::fprintf(stderr, "zarn loop, lockstep %d: the pieces do not restore\n", lockstep);
            return false;
        }
    }
    std::vector<double> seconds[2];
    for (int round = 0; round < rounds; ++round) {
        for (const bool lockstep : {false, true}) {
            const auto start = std::chrono::steady_clock::now();
            zarn_loop(padded, restored, lockstep);
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            seconds[lockstep].push_back(took.count());
        }
    }
    const double bytes = static_cast<double>(plain[0].size() + plain[1].size());
    const char* const schedules[2] = {"own loop, one after the other", "own loop, one symbol of each per turn"};
    for (const bool lockstep : {false, true}) {
        const double s = median(seconds[lockstep]);
        std::printf("| zarn | %s | %.3f | %.1f | %.3f |\n", schedules[lockstep], s, bytes / s / 1e6,
                    median(seconds[0]) / s);
    }
    return true;
}

constexpr std::size_t SLICES[] = {0, 65536, 4096, 256, 16, 1};

template <typename Model>
bool measure(const Bytes (&plain)[2], int rounds, std::span<const std::size_t> slices) {
    const Bytes coded[2] = {coded_with(Model::encode, plain[0]), coded_with(Model::encode, plain[1])};
    Bytes restored[2];
    for (const std::size_t slice : slices) {
        if (!restore_two<Model>(coded, restored, slice) || restored[0] != plain[0] || restored[1] != plain[1]) {
            std::fprintf(stderr, "%s, slice %zu: the pieces do not restore\n", Model::name, slice);
            return false;
        }
    }
    std::vector<std::vector<double>> seconds(slices.size());
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < slices.size(); ++i) {
            const auto start = std::chrono::steady_clock::now();
            restore_two<Model>(coded, restored, slices[i]);
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            seconds[i].push_back(took.count());
        }
    }
    const double bytes = static_cast<double>(plain[0].size() + plain[1].size());
    const double serial = slices[0] == 0 ? median(seconds[0]) : 0.0;
    for (std::size_t i = 0; i < slices.size(); ++i) {
        const double s = median(seconds[i]);
        const std::string schedule =
            slices[i] == 0 ? std::string("one after the other") : "alternating every " + std::to_string(slices[i]) + " B";
        const std::string ratio = serial > 0 ? std::to_string(serial / s).substr(0, 5) : "";
        std::printf("| %s | %s | %.3f | %.1f | %s |\n", Model::name, schedule.c_str(), s, bytes / s / 1e6,
                    ratio.c_str());
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 5) {
        std::fprintf(stderr, "usage: interleave_tool FILE [PIECE_MIB [ROUNDS [SLICE]]]\n");
        return 2;
    }
    const std::size_t piece = static_cast<std::size_t>(argc > 2 ? std::atoi(argv[2]) : 4) << 20;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
    std::ifstream in(argv[1], std::ios::binary);
    const Bytes text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (piece == 0 || rounds < 1 || text.size() < 2 * piece) {
        std::fprintf(stderr, "interleave_tool: %s must hold two pieces\n", argv[1]);
        return 2;
    }
    const auto cut = [&](std::size_t i) {
        const auto from = text.begin() + static_cast<std::ptrdiff_t>(i * piece);
        return Bytes(from, from + static_cast<std::ptrdiff_t>(piece));
    };
    const Bytes plain[2] = {cut(0), cut(1)};
    const std::size_t chosen[] = {argc > 4 ? static_cast<std::size_t>(std::atoll(argv[4])) : 0};
    const std::span<const std::size_t> slices = argc > 4 ? std::span<const std::size_t>(chosen) : SLICES;
    std::printf("| coding | schedule | seconds | MB/s | against one after the other |\n");
    std::printf("|---|---|---:|---:|---:|\n");
    return measure<Zarn>(plain, rounds, slices) && (argc > 4 || measure_zarn_loop(plain, rounds)) &&
                   measure<QorB>(plain, rounds, slices) ? 0 : 1;
}
