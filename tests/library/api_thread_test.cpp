// Many handles at work in separate threads at once, each thread with its own
// handles: every thread must write exactly the bytes one thread alone
// writes. The ThreadSanitizer build (preset tsan) runs these tests to find
// any state the handles share behind the caller's back.

#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/library/api_support.hpp"
#include "tildra/tildra.h"

namespace tildra::apitest {
namespace {

constexpr std::size_t THREADS = 8;
constexpr std::size_t FILES_PER_THREAD = 3;

// Small and middling corpus files, text and binary, one of them (geo) large
// enough for qor_b to recycle records.
const std::vector<std::string>& files() {
    static const std::vector<std::string> names = {"progc",   "geo", "cp.html",     "sum",
                                                   "xargs.1", "trans", "fields.c", "grammar.lsp"};
    return names;
}

struct Job {
    std::string file;
    tildra_format format;
    Bytes coded;  // written by one thread alone, beforehand
};

// Thread `t` codes its own files in the format `t` picks, one after the
// other through the same two handles, reset between files.
std::vector<std::vector<Job>> plan() {
    std::vector<std::vector<Job>> jobs(THREADS);
    for (std::size_t t = 0; t < THREADS; ++t) {
        const tildra_format format = FORMATS[t % FORMATS.size()];
        for (std::size_t i = 0; i < FILES_PER_THREAD; ++i) {
            const std::string& file = files()[(t + i * 3) % files().size()];
            const OneShot o = compress(format, corpus_file(file));
            jobs[t].push_back({file, format, o.result == TILDRA_OK ? o.bytes : Bytes{}});
        }
    }
    return jobs;
}

// Everything one thread does; what went wrong is written down, to be
// reported by the main thread.
std::vector<std::string> run_jobs(const std::vector<Job>& jobs, std::uint32_t seed, std::latch& start) {
    std::vector<std::string> problems;
    const auto check = [&](bool ok, const Job& job, const std::string& what) {
        if (!ok) {
            problems.push_back(job.file + " " + name_of(job.format) + ": " + what);
        }
    };
    const tildra_format format = jobs.front().format;
    Encoder encoder(tildra_encoder_create(format, nullptr));
    Decoder decoder(tildra_decoder_create(TILDRA_FORMAT_NONE, nullptr));
    start.arrive_and_wait();
    if (encoder == nullptr || decoder == nullptr) {
        problems.push_back("no handle");
        return problems;
    }
    for (const Job& job : jobs) {
        const Bytes& original = corpus_file(job.file);
        const OneShot one_shot = compress(format, original);
        check(one_shot.result == TILDRA_OK && one_shot.bytes == job.coded, job, "one-shot compression differs");

        tildra_encoder_reset(encoder.get());
        const Streamed encoded = encode_stream(encoder.get(), original, Cuts::random(3000, seed), Cuts::random(2000, seed + 1));
        check(encoded.result == TILDRA_OK && encoded.bytes == job.coded, job, "streamed compression differs");
        check(encoded.counts.contexts == expected_row(job.file, format).counts.contexts &&
                  encoded.counts.recycled == expected_row(job.file, format).counts.recycled,
              job, "encoder counters differ");

        tildra_decoder_reset(decoder.get());
        const Streamed decoded = decode_stream(decoder.get(), job.coded, Cuts::random(1000, seed + 2), Cuts::random(4000, seed + 3));
        check(decoded.result == TILDRA_OK && decoded.bytes == original, job, "streamed restoration differs");
        check(decoded.stream_size == job.coded.size(), job, "stream size differs");

        const OneShot restored = decompress(TILDRA_FORMAT_NONE, job.coded, original.size());
        check(restored.result == TILDRA_OK && restored.bytes == original, job, "one-shot restoration differs");
        seed += 4;
    }
    return problems;
}

TEST(Threads, HandlesInManyThreadsWriteTheBytesOfOneThread) {
    const std::vector<std::vector<Job>> jobs = plan();
    for (const auto& thread_jobs : jobs) {
        for (const Job& job : thread_jobs) {
            ASSERT_FALSE(job.coded.empty()) << job.file << " " << name_of(job.format);
        }
    }
    std::vector<std::vector<std::string>> problems(THREADS);
    std::latch start(THREADS);
    {
        std::vector<std::jthread> threads;
        for (std::size_t t = 0; t < THREADS; ++t) {
            threads.emplace_back([&, t] { problems[t] = run_jobs(jobs[t], static_cast<std::uint32_t>(t * 100), start); });
        }
    }
    for (std::size_t t = 0; t < THREADS; ++t) {
        for (const std::string& problem : problems[t]) {
            ADD_FAILURE() << "thread " << t << ": " << problem;
        }
    }
}

// One compressed buffer read by every thread at once, each through its own
// decoder that finds the format from the signature.
TEST(Threads, ManyDecodersReadOneBufferAtOnce) {
    const Bytes& original = corpus_file("trans");
    std::vector<Bytes> coded;
    for (const tildra_format format : FORMATS) {
        coded.push_back(compress(format, original).bytes);
    }
    std::vector<int> wrong(THREADS, 0);
    std::latch start(THREADS);
    {
        std::vector<std::jthread> threads;
        for (std::size_t t = 0; t < THREADS; ++t) {
            threads.emplace_back([&, t] {
                const Bytes& mine = coded[t % coded.size()];
                Decoder decoder(tildra_decoder_create(TILDRA_FORMAT_NONE, nullptr));
                start.arrive_and_wait();
                const Streamed s = decode_stream(decoder.get(), mine, Cuts::random(500, static_cast<std::uint32_t>(t)),
                                                 Cuts::random(500, static_cast<std::uint32_t>(t + 50)));
                wrong[t] = s.result != TILDRA_OK || s.bytes != original ||
                           tildra_decoder_format(decoder.get()) != FORMATS[t % FORMATS.size()];
            });
        }
    }
    for (std::size_t t = 0; t < THREADS; ++t) {
        EXPECT_EQ(wrong[t], 0) << "thread " << t << " restored other bytes";
    }
}

}  // namespace
}  // namespace tildra::apitest
