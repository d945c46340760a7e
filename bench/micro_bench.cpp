// Microbenchmarks of the hot paths: the range coder, the order-1 frequency
// table, the PPM context store, the PPM coding-table arithmetic, and whole
// streams of each model over a corpus file held in memory; and the core's
// clock, to turn their times into cycles.
//
// Inputs come from real text so that symbol frequencies, context counts and
// key distributions look like what the programs see. Everything an input
// needs (training a store, coding a stream to decode later) happens before
// the timed loop, and each decoding input is checked once against what it
// must give, so a broken hot path shows as an error rather than as a fast
// number.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "lib/core/byte_io.hpp"
#include "lib/core/freq_table.hpp"
#include "lib/core/range_coder.hpp"
#include "lib/core/stream_result.hpp"
#include "lib/order1/order1_model.hpp"
#include "lib/ppm/context_store.hpp"
#include "lib/ppm/ppm_model.hpp"
#include "lib/ppm/ppm_variant.hpp"
#include "tildra/tildra.h"

namespace {

using tildra::ByteReader;
using tildra::ByteWriter;
using Bytes = std::vector<std::uint8_t>;

// Corpus files by name, read once. An unreadable file gives an empty vector.
const Bytes& corpus_file(const std::string& name) {
    static std::map<std::string, Bytes> cache;
    auto found = cache.find(name);
    if (found == cache.end()) {
        std::ifstream in(std::string(TILDRA_CORPUS_DIR) + "/" + name, std::ios::binary);
        Bytes bytes;
        if (in) {
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        found = cache.emplace(name, std::move(bytes)).first;
    }
    return found->second;
}

// The text the symbol-level benchmarks draw from.
constexpr const char* SAMPLE_FILE = "book1";
constexpr std::size_t SAMPLE_SYMBOLS = std::size_t{1} << 16;

// SAMPLE_SYMBOLS bytes from the middle of the sample file.
const Bytes& sample_symbols() {
    static const Bytes symbols = [] {
        const Bytes& text = corpus_file(SAMPLE_FILE);
        if (text.size() < 2 * SAMPLE_SYMBOLS) {
            return Bytes{};
        }
        const auto from = text.begin() + static_cast<std::ptrdiff_t>(text.size() / 2);
        return Bytes(from, from + static_cast<std::ptrdiff_t>(SAMPLE_SYMBOLS));
    }();
    return symbols;
}

bool have_inputs(benchmark::State& state, const Bytes& bytes) {
    if (bytes.empty()) {
        state.SkipWithError("corpus file missing: set TILDRA_CORPUS_DIR at configure time");
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Range coder and frequency table

// An order-0 table of the sample text as freq_update leaves it: a realistic
// skewed distribution with a total just below FREQ_LIMIT.
const tildra::FreqTable& trained_table() {
    static const auto table = [] {
        auto t = std::make_unique<tildra::FreqTable>(tildra::SYMBOL_COUNT, tildra::FREQ_LIMIT);
        for (const std::uint8_t byte : corpus_file(SAMPLE_FILE)) {
            tildra::freq_update(*t, byte, tildra::order1::ORDER1_INCREMENT);
        }
        return t;
    }();
    return *table;
}

// The sample symbols coded with the trained table, plus the table's
// intervals in plain arrays, so that the coder can be timed without the
// table: each symbol's start and width, and the symbol whose interval holds
// each target.
struct CodedSample {
    Bytes coded;
    std::vector<std::uint16_t> start;
    std::vector<std::uint16_t> width;
    std::vector<std::uint16_t> symbol_at;
};

const CodedSample& coded_sample() {
    static const CodedSample sample = [] {
        const tildra::FreqTable& table = trained_table();
        CodedSample s;
        {
            ByteWriter writer(s.coded);
            tildra::RangeEncoder rc = tildra::rc_create_encoder(writer);
            for (const std::uint8_t symbol : sample_symbols()) {
                tildra::rc_encode(rc, table, symbol);
            }
            tildra::rc_finish(rc);
        }
        s.symbol_at.resize(table.total());
        for (int symbol = 0; symbol < table.count(); ++symbol) {
            s.start.push_back(table.cum(symbol));
            s.width.push_back(table.freq(symbol));
            for (int t = table.cum(symbol); t < table.cum(symbol + 1); ++t) {
                s.symbol_at[static_cast<std::size_t>(t)] = static_cast<std::uint16_t>(symbol);
            }
        }
        return s;
    }();
    return sample;
}

void set_symbol_rate(benchmark::State& state, std::size_t symbols_per_iteration) {
    const auto total = static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(symbols_per_iteration);
    state.SetItemsProcessed(total);
    state.SetBytesProcessed(total);
}

// Times encoding the sample symbol by symbol with `encode_one(rc, symbol)`.
template <typename EncodeOne>
void time_encoding(benchmark::State& state, const Bytes& symbols, EncodeOne encode_one) {
    Bytes sink;
    sink.reserve(symbols.size() * 2);
    for (auto _ : state) {
        sink.clear();
        ByteWriter writer(sink);
        tildra::RangeEncoder rc = tildra::rc_create_encoder(writer);
        for (const std::uint8_t symbol : symbols) {
            encode_one(rc, symbol);
        }
        tildra::rc_finish(rc);
        writer.flush();
        benchmark::DoNotOptimize(sink.data());
    }
    set_symbol_rate(state, symbols.size());
}

// Times decoding the coded sample with `decode_one(rc)`, after checking once
// that it gives back the sample's symbols.
template <typename DecodeOne>
void time_checked_decoding(benchmark::State& state, const Bytes& symbols, DecodeOne decode_one) {
    const CodedSample& sample = coded_sample();
    auto decode_all = [&](std::uint8_t* out) {
        ByteReader reader(std::span<const std::uint8_t>(sample.coded));
        tildra::RangeDecoder rc = tildra::rc_create_decoder(reader);
        for (std::size_t i = 0; i < symbols.size(); ++i) {
            out[i] = static_cast<std::uint8_t>(decode_one(rc));
        }
    };
    Bytes decoded(symbols.size());
    decode_all(decoded.data());
    if (decoded != symbols) {
        state.SkipWithError("decoded symbols differ from the coded ones");
        return;
    }
    for (auto _ : state) {
        decode_all(decoded.data());
        benchmark::DoNotOptimize(decoded.data());
    }
    set_symbol_rate(state, symbols.size());
}

// The coder alone: each symbol's interval is looked up in plain arrays.
void BM_RcEncodeInterval(benchmark::State& state) {
    const Bytes& symbols = sample_symbols();
    if (!have_inputs(state, symbols)) {
        return;
    }
    const CodedSample& sample = coded_sample();
    const std::uint32_t total = trained_table().total();
    time_encoding(state, symbols, [&](tildra::RangeEncoder& rc, std::uint8_t symbol) {
        tildra::rc_encode_interval(rc, sample.start[symbol], sample.width[symbol], total);
    });
}
BENCHMARK(BM_RcEncodeInterval);

void BM_RcDecodeInterval(benchmark::State& state) {
    const Bytes& symbols = sample_symbols();
    if (!have_inputs(state, symbols)) {
        return;
    }
    const CodedSample& sample = coded_sample();
    const std::uint32_t total = trained_table().total();
    time_checked_decoding(state, symbols, [&](tildra::RangeDecoder& rc) {
        const std::uint16_t symbol = sample.symbol_at[tildra::rc_decode_target(rc, total)];
        tildra::rc_decode_interval(rc, sample.start[symbol], sample.width[symbol]);
        return symbol;
    });
}
BENCHMARK(BM_RcDecodeInterval);

// The coder with a FreqTable: rc_decode adds freq_search.
void BM_RcEncodeTable(benchmark::State& state) {
    const Bytes& symbols = sample_symbols();
    if (!have_inputs(state, symbols)) {
        return;
    }
    const tildra::FreqTable& table = trained_table();
    time_encoding(state, symbols,
                  [&](tildra::RangeEncoder& rc, std::uint8_t symbol) { tildra::rc_encode(rc, table, symbol); });
}
BENCHMARK(BM_RcEncodeTable);

void BM_RcDecodeTable(benchmark::State& state) {
    const Bytes& symbols = sample_symbols();
    if (!have_inputs(state, symbols)) {
        return;
    }
    const tildra::FreqTable& table = trained_table();
    time_checked_decoding(state, symbols, [&](tildra::RangeDecoder& rc) { return tildra::rc_decode(rc, table); });
}
BENCHMARK(BM_RcDecodeTable);

// The order-1 model's update: one table fed the sample text, halving as it
// goes, as a busy context's table is.
void BM_FreqUpdate(benchmark::State& state) {
    const Bytes& symbols = sample_symbols();
    if (!have_inputs(state, symbols)) {
        return;
    }
    tildra::FreqTable table(tildra::SYMBOL_COUNT, tildra::FREQ_LIMIT);
    for (auto _ : state) {
        for (const std::uint8_t symbol : symbols) {
            tildra::freq_update(table, symbol, tildra::order1::ORDER1_INCREMENT);
        }
        benchmark::DoNotOptimize(table.total());
        benchmark::ClobberMemory();
    }
    set_symbol_rate(state, symbols.size());
}
BENCHMARK(BM_FreqUpdate);

// Targets spread as the decoder meets them: each symbol's interval hit as
// often as the symbol occurs, i.e. the middle of each sample symbol's interval.
void BM_FreqSearch(benchmark::State& state) {
    const Bytes& symbols = sample_symbols();
    if (!have_inputs(state, symbols)) {
        return;
    }
    const tildra::FreqTable& table = trained_table();
    std::vector<std::uint16_t> targets;
    targets.reserve(symbols.size());
    for (const std::uint8_t symbol : symbols) {
        targets.push_back(static_cast<std::uint16_t>(table.cum(symbol) + table.freq(symbol) / 2));
    }
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        if (tildra::freq_search(table, targets[i]) != symbols[i]) {
            state.SkipWithError("freq_search found another symbol than the target's");
            return;
        }
    }
    for (auto _ : state) {
        int sum = 0;
        for (const std::uint16_t target : targets) {
            sum += tildra::freq_search(table, target);
        }
        benchmark::DoNotOptimize(sum);
    }
    set_symbol_rate(state, symbols.size());
}
BENCHMARK(BM_FreqSearch);

// ---------------------------------------------------------------------------
// The processor's clock while the benchmarks run

// A chain of dependent additions, one processor cycle each: additions per
// second is the clock the core runs at just then, which on a shared virtual
// machine changes with the load. Times of the loops above divided by it
// give cycles, which stay put when the clock does not. The empty asm keeps
// each addition in place without naming an instruction.
void BM_DependentAdds(benchmark::State& state) {
    constexpr int ADDS_PER_STEP = 8;
    constexpr std::int64_t STEPS = 1 << 20;
    std::uint64_t x = 1;
    for (auto _ : state) {
        for (std::int64_t i = 0; i < STEPS; ++i) {
            for (int k = 0; k < ADDS_PER_STEP; ++k) {
                x += 1;
                asm("" : "+r"(x));
            }
        }
    }
    benchmark::DoNotOptimize(x);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * STEPS * ADDS_PER_STEP);
}
BENCHMARK(BM_DependentAdds);

// ---------------------------------------------------------------------------
// Context store

using tildra::ppm::ContextStore;
using tildra::ppm::History;

// Keys of orders 5 down to 2 at every position of the first `length` bytes
// of the sample text, in the order the model looks them up.
std::vector<tildra::ppm::ContextKey> context_keys(std::size_t length) {
    const Bytes& text = corpus_file(SAMPLE_FILE);
    std::vector<tildra::ppm::ContextKey> keys;
    History history = 0;
    for (std::size_t i = 0; i < length && i < text.size(); ++i) {
        for (int order = tildra::ppm::MAX_ORDER; order > 1; --order) {
            keys.push_back(tildra::ppm::context_key(history, order));
        }
        history = tildra::ppm::history_push(history, text[i]);
    }
    return keys;
}

// Lookups of contexts that are all stored: the first 16 KiB of text give
// fewer distinct contexts than the pool holds. qor_b also moves each one to
// the recent end of its list.
template <typename Variant>
void BM_FindContextHits(benchmark::State& state) {
    const std::vector<tildra::ppm::ContextKey> keys = context_keys(std::size_t{1} << 14);
    if (keys.empty()) {
        state.SkipWithError("corpus file missing: set TILDRA_CORPUS_DIR at configure time");
        return;
    }
    auto store = std::make_unique<ContextStore<Variant>>();
    for (const auto key : keys) {
        store->find_context(key);
    }
    const std::int32_t stored = store->node_count();
    for (auto _ : state) {
        for (const auto key : keys) {
            benchmark::DoNotOptimize(&store->find_context(key));
        }
    }
    if (store->node_count() != stored) {
        state.SkipWithError("a lookup of a stored context added a record");
        return;
    }
    state.counters["contexts"] = static_cast<double>(stored);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(keys.size()));
}
BENCHMARK_TEMPLATE(BM_FindContextHits, tildra::ppm::FixedPool);
BENCHMARK_TEMPLATE(BM_FindContextHits, tildra::ppm::Recycling);

// Every order's lookup for every byte of the whole sample file from an empty
// store: first inserts, then hits, then (past the pool's capacity) the empty
// record in qor_a and recycling in qor_b.
template <typename Variant>
void BM_SelectContextWalk(benchmark::State& state) {
    const Bytes& text = corpus_file(SAMPLE_FILE);
    if (!have_inputs(state, text)) {
        return;
    }
    std::unique_ptr<ContextStore<Variant>> store;
    for (auto _ : state) {
        state.PauseTiming();
        store.reset();
        store = std::make_unique<ContextStore<Variant>>();
        state.ResumeTiming();
        History history = 0;
        for (const std::uint8_t byte : text) {
            for (int order = tildra::ppm::MAX_ORDER; order >= -1; --order) {
                benchmark::DoNotOptimize(&store->select_context(history, order));
            }
            history = tildra::ppm::history_push(history, byte);
        }
    }
    state.counters["contexts"] = static_cast<double>(store->node_count());
    state.counters["recycled"] = static_cast<double>(store->recycle_count());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK_TEMPLATE(BM_SelectContextWalk, tildra::ppm::FixedPool)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_SelectContextWalk, tildra::ppm::Recycling)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// PPM coding table

using tildra::ppm::ContextStats;
using tildra::ppm::ExclusionSet;
using tildra::ppm::Found;

// One coding step as the encoder takes it: a context, what is excluded there,
// the symbol to code, and where the step's interval lies now.
struct CodingStep {
    const ContextStats* stats;
    ExclusionSet excluded;
    int symbol;
    int order;
    Found found;
};

// A store that has learned the sample file up to its last TAIL_BYTES as the
// encoder teaches it, and the coding steps the encoder takes on that tail
// (new text for the store), recorded without learning from it.
constexpr std::size_t TAIL_BYTES = std::size_t{1} << 14;

template <typename Variant>
struct TrainedStore {
    ContextStore<Variant> store;
    std::vector<CodingStep> steps;
    std::size_t stepped_bytes = 0;

    TrainedStore() {
        const Bytes& text = corpus_file(SAMPLE_FILE);
        const std::size_t tail_start = text.size() - std::min(text.size(), TAIL_BYTES);
        History history = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const int byte = text[i];
            const bool learning = i < tail_start;
            ExclusionSet excluded;
            ContextStats* visited[tildra::ppm::MAX_ORDER + 2];
            int steps_taken = 0;
            for (int order = tildra::ppm::MAX_ORDER;; --order) {
                ContextStats& stats = store.select_context(history, order);
                visited[steps_taken++] = &stats;
                const Found found = tildra::ppm::symbol_interval(store, stats, excluded, byte);
                if (!learning) {
                    steps.push_back({&stats, excluded, byte, order, found});
                }
                if (found.symbol != tildra::ppm::SYM_ESCAPE || order < 0) {
                    break;
                }
                tildra::ppm::exclude_all(store, stats, excluded);
            }
            if (learning) {
                for (int j = 0; j < steps_taken; ++j) {
                    store.update_stats(*visited[j], byte, j + 1 == steps_taken ? byte : tildra::ppm::SYM_ESCAPE);
                }
            } else {
                ++stepped_bytes;
            }
            history = tildra::ppm::history_push(history, byte);
        }
        // Without learning, no count changes after its step was recorded. A
        // lookup in the tail may still hand qor_b's least recently used record
        // to a new context, but the tail touches fewer contexts than the pool
        // holds, so that record is none of the recorded ones.
    }
};

template <typename Variant>
const TrainedStore<Variant>& trained_store() {
    static const auto trained = std::make_unique<TrainedStore<Variant>>();
    return *trained;
}

// Steps of one order, or every step for ALL_ORDERS.
constexpr int ALL_ORDERS = 99;

template <typename Variant>
std::vector<CodingStep> steps_of_order(int order) {
    std::vector<CodingStep> chosen;
    for (const CodingStep& step : trained_store<Variant>().steps) {
        if (order == ALL_ORDERS || step.order == order) {
            chosen.push_back(step);
        }
    }
    return chosen;
}

bool have_steps(benchmark::State& state, const std::vector<CodingStep>& steps) {
    if (steps.empty()) {
        state.SkipWithError("no coding step at this order in the sample");
        return false;
    }
    return true;
}

void label_order(benchmark::State& state, int order, std::size_t steps) {
    state.SetLabel((order == ALL_ORDERS ? std::string("all orders") : "order " + std::to_string(order)) + ", " +
                   std::to_string(steps) + " steps");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(steps));
}

// The steps a coding-table benchmark times: those of the order it is given.
// Empty, with the benchmark skipped, when there are none.
template <typename Variant>
std::vector<CodingStep> benchmark_steps(benchmark::State& state) {
    if (!have_inputs(state, corpus_file(SAMPLE_FILE))) {
        return {};
    }
    std::vector<CodingStep> steps = steps_of_order<Variant>(static_cast<int>(state.range(0)));
    if (!have_steps(state, steps)) {
        return {};
    }
    return steps;
}

// The label of a coding-table benchmark, and the sample's bytes when it
// timed the steps of every order.
template <typename Variant>
void label_steps(benchmark::State& state, std::size_t steps) {
    const int order = static_cast<int>(state.range(0));
    label_order(state, order, steps);
    if (order == ALL_ORDERS) {
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                                static_cast<std::int64_t>(trained_store<Variant>().stepped_bytes));
    }
}

// The encoder's table work: the symbol's (or the escape's) interval and the
// total, with the exclusions of the step.
template <typename Variant>
void BM_SymbolInterval(benchmark::State& state) {
    const std::vector<CodingStep> steps = benchmark_steps<Variant>(state);
    if (steps.empty()) {
        return;
    }
    const TrainedStore<Variant>& trained = trained_store<Variant>();
    for (auto _ : state) {
        for (const CodingStep& step : steps) {
            benchmark::DoNotOptimize(
                tildra::ppm::symbol_interval(trained.store, *step.stats, step.excluded, step.symbol));
        }
    }
    label_steps<Variant>(state, steps.size());
}

// The decoder's table work: the total, then the symbol whose interval holds
// a target (here the middle of the interval the encoder coded).
template <typename Variant>
void BM_FindSymbol(benchmark::State& state) {
    const std::vector<CodingStep> steps = benchmark_steps<Variant>(state);
    if (steps.empty()) {
        return;
    }
    const TrainedStore<Variant>& trained = trained_store<Variant>();
    std::vector<std::uint16_t> targets;
    for (const CodingStep& step : steps) {
        targets.push_back(static_cast<std::uint16_t>(step.found.interval.start + step.found.interval.width / 2));
        const std::uint32_t total = tildra::ppm::table_total(trained.store, *step.stats, step.excluded);
        const Found found = tildra::ppm::find_symbol(trained.store, *step.stats, step.excluded, targets.back(), total);
        if (total != step.found.interval.total || found.symbol != step.found.symbol ||
            found.interval.start != step.found.interval.start || found.interval.width != step.found.interval.width) {
            state.SkipWithError("find_symbol disagrees with symbol_interval");
            return;
        }
    }
    for (auto _ : state) {
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const CodingStep& step = steps[i];
            const std::uint32_t total = tildra::ppm::table_total(trained.store, *step.stats, step.excluded);
            benchmark::DoNotOptimize(
                tildra::ppm::find_symbol(trained.store, *step.stats, step.excluded, targets[i], total));
        }
    }
    label_steps<Variant>(state, steps.size());
}

// Orders 0 and -1 code too few bytes of the sample's tail to time alone.
void coding_table_orders(benchmark::internal::Benchmark* bench) {
    bench->Arg(ALL_ORDERS);
    for (int order = tildra::ppm::MAX_ORDER; order >= 1; --order) {
        bench->Arg(order);
    }
}
BENCHMARK_TEMPLATE(BM_SymbolInterval, tildra::ppm::FixedPool)->Apply(coding_table_orders);
BENCHMARK_TEMPLATE(BM_SymbolInterval, tildra::ppm::Recycling)->Apply(coding_table_orders);
BENCHMARK_TEMPLATE(BM_FindSymbol, tildra::ppm::FixedPool)->Apply(coding_table_orders);
BENCHMARK_TEMPLATE(BM_FindSymbol, tildra::ppm::Recycling)->Apply(coding_table_orders);

// ---------------------------------------------------------------------------
// Whole streams

using EncodeFn = tildra::ModelCounts (*)(ByteReader&, ByteWriter&);
using DecodeFn = tildra::DecodeResult (*)(ByteReader&, ByteWriter&);

// The files the stream benchmarks run on, by argument index.
const char* const STREAM_FILES[] = {"book1", "bible.txt", "kennedy.xls"};

void stream_files(benchmark::internal::Benchmark* bench) {
    for (int i = 0; i < static_cast<int>(std::size(STREAM_FILES)); ++i) {
        bench->Arg(i);
    }
    bench->Unit(benchmark::kMillisecond);
}

Bytes encode_bytes(EncodeFn encode, const Bytes& input) {
    Bytes coded;
    coded.reserve(input.size());
    ByteReader reader{std::span<const std::uint8_t>(input)};
    ByteWriter writer(coded);
    encode(reader, writer);
    writer.flush();
    return coded;
}

void BM_EncodeStream(benchmark::State& state, EncodeFn encode) {
    const std::string name = STREAM_FILES[state.range(0)];
    const Bytes& input = corpus_file(name);
    if (!have_inputs(state, input)) {
        return;
    }
    std::size_t coded_size = 0;
    for (auto _ : state) {
        coded_size = encode_bytes(encode, input).size();
    }
    state.SetLabel(name);
    state.counters["ratio"] = static_cast<double>(input.size()) / static_cast<double>(coded_size);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(input.size()));
}

void BM_DecodeStream(benchmark::State& state, EncodeFn encode, DecodeFn decode) {
    const std::string name = STREAM_FILES[state.range(0)];
    const Bytes& input = corpus_file(name);
    if (!have_inputs(state, input)) {
        return;
    }
    const Bytes coded = encode_bytes(encode, input);
    Bytes restored;
    restored.reserve(input.size());
    auto decode_all = [&] {
        restored.clear();
        ByteReader reader{std::span<const std::uint8_t>(coded)};
        ByteWriter writer(restored);
        const tildra::DecodeResult result = decode(reader, writer);
        writer.flush();
        return result.end;
    };
    if (decode_all() != tildra::DecodeEnd::complete || restored != input) {
        state.SkipWithError("the stream does not restore its input");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(decode_all());
    }
    state.SetLabel(name);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(input.size()));
}

BENCHMARK_CAPTURE(BM_EncodeStream, zarn, tildra::order1::encode_stream)->Apply(stream_files);
BENCHMARK_CAPTURE(BM_EncodeStream, qor_a, tildra::ppm::encode_stream<tildra::ppm::FixedPool>)->Apply(stream_files);
BENCHMARK_CAPTURE(BM_EncodeStream, qor_b, tildra::ppm::encode_stream<tildra::ppm::Recycling>)->Apply(stream_files);
BENCHMARK_CAPTURE(BM_DecodeStream, zarn, tildra::order1::encode_stream, tildra::order1::decode_stream)
    ->Apply(stream_files);
BENCHMARK_CAPTURE(BM_DecodeStream, qor_a, tildra::ppm::encode_stream<tildra::ppm::FixedPool>,
                  tildra::ppm::decode_stream<tildra::ppm::FixedPool>)
    ->Apply(stream_files);
BENCHMARK_CAPTURE(BM_DecodeStream, qor_b, tildra::ppm::encode_stream<tildra::ppm::Recycling>,
                  tildra::ppm::decode_stream<tildra::ppm::Recycling>)
    ->Apply(stream_files);

}  // namespace

// ---------------------------------------------------------------------------
// A short stream on a handle: made for it (tildra_compress, tildra_decompress),
// or made once and reset for each stream (the _with calls), as a program
// coding many small buffers or a fuzz target does. What a PPM handle costs
// beyond the coding shows here.

// The first TINY_STREAM bytes of the sample file.
constexpr std::size_t TINY_STREAM = 64;

enum class HandleUse { fresh, reset };

void BM_TinyStream(benchmark::State& state, tildra_format format, HandleUse use) {
    const Bytes& text = corpus_file(SAMPLE_FILE);
    if (!have_inputs(state, text)) {
        return;
    }
    const Bytes plain(text.begin(), text.begin() + TINY_STREAM);
    Bytes coded(tildra_compress_bound(format, plain.size()));
    Bytes restored(plain.size());
    const std::unique_ptr<tildra_encoder, void (*)(tildra_encoder*)> encoder(tildra_encoder_create(format, nullptr),
                                                                            tildra_encoder_free);
    const std::unique_ptr<tildra_decoder, void (*)(tildra_decoder*)> decoder(tildra_decoder_create(format, nullptr),
                                                                            tildra_decoder_free);
    auto round_trip = [&] {
        std::size_t coded_size = 0;
        std::size_t restored_size = 0;
        std::size_t consumed = 0;
        const bool ok =
            use == HandleUse::fresh
                ? tildra_compress(format, plain.data(), plain.size(), coded.data(), coded.size(), &coded_size) ==
                          TILDRA_OK &&
                      tildra_decompress(format, coded.data(), coded_size, restored.data(), restored.size(),
                                        &restored_size, &consumed) == TILDRA_OK
                : tildra_compress_with(encoder.get(), plain.data(), plain.size(), coded.data(), coded.size(),
                                       &coded_size) == TILDRA_OK &&
                      tildra_decompress_with(decoder.get(), coded.data(), coded_size, restored.data(),
                                             restored.size(), &restored_size, &consumed) == TILDRA_OK;
        return ok && restored_size == plain.size();
    };
    if (encoder == nullptr || decoder == nullptr || !round_trip() || restored != plain) {
        state.SkipWithError("the tiny stream does not restore its input");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(round_trip());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

BENCHMARK_CAPTURE(BM_TinyStream, zarn_fresh, TILDRA_FORMAT_ZARN, HandleUse::fresh)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_TinyStream, qor_a_fresh, TILDRA_FORMAT_QOR_A, HandleUse::fresh)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_TinyStream, qor_b_fresh, TILDRA_FORMAT_QOR_B, HandleUse::fresh)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_TinyStream, zarn_reset, TILDRA_FORMAT_ZARN, HandleUse::reset)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_TinyStream, qor_a_reset, TILDRA_FORMAT_QOR_A, HandleUse::reset)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_TinyStream, qor_b_reset, TILDRA_FORMAT_QOR_B, HandleUse::reset)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
