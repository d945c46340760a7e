// Frames coded and restored on the library's own threads: the bytes are
// those of one thread at every thread count, a damaged block is found and
// named as it is by one thread, many frame handles work at once in the
// caller's threads, and the memory a handle holds stays within what the
// header promises. The ThreadSanitizer build (preset tsan) runs these.

#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "tests/library/frame_support.hpp"
#include "tildra/tildra.h"

namespace tildra::apitest {
namespace {

constexpr tildra_format CODINGS[] = {TILDRA_FORMAT_NONE, TILDRA_FORMAT_ZARN, TILDRA_FORMAT_QOR_A, TILDRA_FORMAT_QOR_B};

// Text, a binary and noise end to end, so that auto takes each of its choices.
const Bytes& mixed_input() {
    static const Bytes input = [] {
        const Bytes& text = corpus_file("alice29.txt");
        Bytes b(text.begin(), text.begin() + 30000);
        const Bytes& binary = corpus_file("sum");
        const Bytes noise = random_bytes(6000, 11);
        b.insert(b.end(), binary.begin(), binary.begin() + 20000);
        b.insert(b.end(), noise.begin(), noise.end());
        return b;
    }();
    return input;
}

TEST(FrameThreads, EveryThreadCountWritesTheBytesOfOne) {
    const Bytes& input = mixed_input();
    for (const tildra_format coding : CODINGS) {
        for (const std::uint32_t block : {4096u, 20000u}) {
            SCOPED_TRACE(name_of(coding) + " " + std::to_string(block));
            const Bytes serial = frame_of(input, frame_params(coding, block, 1));
            ASSERT_FALSE(serial.empty());
            for (const unsigned threads : {2u, 3u, 8u, 0u}) {
                SCOPED_TRACE("threads " + std::to_string(threads));
                EXPECT_TRUE(frame_of(input, frame_params(coding, block, threads)) == serial);
                tildra_frame_params p = frame_params(coding, block, threads);
                p.content_size = input.size();
                FrameEncoder e(tildra_frame_encoder_create(&p, nullptr));
                const FrameRestored streamed = encode_frame_stream(e.get(), input, Cuts::random(20000, threads),
                                                                   Cuts::random(9000, threads + 1));
                EXPECT_EQ(streamed.result, TILDRA_OK);
                EXPECT_TRUE(streamed.bytes == serial);

                const FrameRestored restored = restore_frames(serial, input.size(), threads);
                EXPECT_EQ(restored.result, TILDRA_OK);
                EXPECT_TRUE(restored.bytes == input);
                FrameDecoder d(tildra_frame_decoder_create(threads, nullptr));
                const FrameRestored decoded = decode_frame_stream(d.get(), serial, Cuts::random(7000, threads + 2),
                                                                  Cuts::random(11000, threads + 3));
                EXPECT_EQ(decoded.result, TILDRA_OK);
                EXPECT_TRUE(decoded.bytes == input);
                Bytes range(std::min<std::size_t>(3 * block, input.size() - block / 2));
                std::size_t written = 0;
                EXPECT_EQ(tildra_frame_read_range_in(d.get(), serial.data(), serial.size(), block / 2, range.data(),
                                                     range.size(), &written),
                          TILDRA_OK);
                EXPECT_TRUE(written == range.size() &&
                            std::equal(range.begin(), range.end(), input.begin() + block / 2));
            }
        }
    }
}

// Each block damaged in turn: at every thread count the reader hands out
// exactly the blocks before it and names it.
TEST(FrameThreads, ADamagedBlockIsFoundAsOneThreadFindsIt) {
    const Bytes input(corpus_file("alice29.txt").begin(), corpus_file("alice29.txt").begin() + 40000);
    constexpr std::uint32_t BLOCK = 4096;
    const Bytes frame = frame_of(input, frame_params(TILDRA_FORMAT_NONE, BLOCK, 1));
    std::size_t at = 24;
    for (std::size_t block = 0; at < frame.size() && frame[at] != 0xFF; ++block) {
        const std::size_t coded = frame[at + 4] | frame[at + 5] << 8 | frame[at + 6] << 16;
        Bytes damaged = frame;
        damaged[at + 24 + coded / 2] ^= 0x10;
        for (const unsigned threads : {1u, 2u, 5u}) {
            SCOPED_TRACE("block " + std::to_string(block) + ", threads " + std::to_string(threads));
            const FrameRestored r = restore_frames(damaged, input.size(), threads);
            EXPECT_EQ(r.result, TILDRA_ERROR_DAMAGED);
            EXPECT_TRUE(r.bytes.size() == block * BLOCK && std::equal(r.bytes.begin(), r.bytes.end(), input.begin()));
            EXPECT_TRUE(r.named && r.block.index == block && r.block.offset == block * BLOCK);
        }
        at += 24 + coded;
    }
}

// Many frame handles at once, each thread with its own, each handle with
// threads of its own.
TEST(FrameThreads, ManyHandlesWithThreadsOfTheirOwnAtOnce) {
    constexpr std::size_t CALLERS = 6;
    const Bytes& input = mixed_input();
    const Bytes serial = frame_of(input, frame_params(TILDRA_FORMAT_NONE, 8192, 1));
    std::vector<int> wrong(CALLERS, 0);
    std::latch start(CALLERS);
    {
        std::vector<std::jthread> callers;
        for (std::size_t t = 0; t < CALLERS; ++t) {
            callers.emplace_back([&, t] {
                const unsigned threads = 1 + static_cast<unsigned>(t % 3);
                tildra_frame_params p = frame_params(TILDRA_FORMAT_NONE, 8192, threads);
                p.content_size = input.size();
                FrameEncoder e(tildra_frame_encoder_create(&p, nullptr));
                FrameDecoder d(tildra_frame_decoder_create(threads, nullptr));
                start.arrive_and_wait();
                const FrameRestored coded = encode_frame_stream(e.get(), input, Cuts::random(30000, static_cast<std::uint32_t>(t)),
                                                                Cuts::random(30000, 99));
                const FrameRestored restored = decode_frame_stream(d.get(), coded.bytes, Cuts::random(30000, 7),
                                                                   Cuts::random(30000, static_cast<std::uint32_t>(t)));
                wrong[t] = coded.bytes != serial || restored.bytes != input || restored.result != TILDRA_OK;
            });
        }
    }
    for (std::size_t t = 0; t < CALLERS; ++t) {
        EXPECT_EQ(wrong[t], 0) << "caller " << t;
    }
}

// The header's promise: T × (3 × B + M) + F (2 × B + M + F for one
// thread), M the models a thread's blocks use (measured here on the classic
// handles, the largest they grow to), F under 1 MiB. With blocks of 64 KiB
// the 2 MiB keep every slot of four threads full.
TEST(FrameThreads, MemoryStaysWithinTheBoundOfTheHeader) {
    const Bytes input(corpus_file("bible.txt").begin(), corpus_file("bible.txt").begin() + (2 << 20));
    // The models at their largest: a classic qor_b and zarn encoder and
    // decoder each coding more than any block here.
    std::size_t model = 0;
    for (const tildra_format f : {TILDRA_FORMAT_QOR_B, TILDRA_FORMAT_ZARN}) {
        CountingAllocator counting;
        const tildra_allocator functions = counting.functions();
        Encoder e(tildra_encoder_create(f, &functions));
        Bytes out(tildra_compress_bound(f, input.size()));
        std::size_t written = 0;
        ASSERT_EQ(tildra_compress_with(e.get(), input.data(), input.size(), out.data(), out.size(), &written), TILDRA_OK);
        model += counting.peak_bytes;
    }
    EXPECT_LE(model, std::size_t{25} << 20) << "the models outgrow the header's figures";
    constexpr std::size_t FIXED = std::size_t{1} << 20;
    for (const unsigned threads : {1u, 4u}) {
        for (const std::uint32_t block : {65536u, 1u << 20}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, blocks of " + std::to_string(block));
            const std::size_t bound = threads * ((threads > 1 ? 3 : 2) * block + model) + FIXED;
            CountingAllocator encoding;
            const tildra_allocator e_functions = encoding.functions();
            const tildra_frame_params p = frame_params(TILDRA_FORMAT_NONE, block, threads);
            FrameEncoder e(tildra_frame_encoder_create(&p, &e_functions));
            const FrameRestored coded = encode_frame_stream(e.get(), input, Cuts::every(1 << 16), Cuts::every(1 << 16));
            ASSERT_EQ(coded.result, TILDRA_OK);
            EXPECT_LE(encoding.peak_bytes, bound);

            CountingAllocator decoding;
            const tildra_allocator d_functions = decoding.functions();
            FrameDecoder d(tildra_frame_decoder_create(threads, &d_functions));
            const FrameRestored restored = decode_frame_stream(d.get(), coded.bytes, Cuts::every(1 << 16), Cuts::every(1 << 16));
            ASSERT_EQ(restored.result, TILDRA_OK);
            EXPECT_TRUE(restored.bytes == input);
            EXPECT_LE(decoding.peak_bytes, bound);
            Bytes range(2 * block);
            std::size_t written = 0;
            EXPECT_EQ(tildra_frame_read_range_in(d.get(), coded.bytes.data(), coded.bytes.size(), block / 3,
                                                 range.data(), range.size(), &written),
                      TILDRA_OK);
            EXPECT_LE(decoding.peak_bytes, bound + 8 * (input.size() / block + 2));
            e.reset();
            d.reset();
            EXPECT_EQ(encoding.live_bytes, 0u);
            EXPECT_EQ(decoding.live_bytes, 0u);
            EXPECT_EQ(encoding.unknown_releases + decoding.unknown_releases, 0u);
        }
    }
}

}  // namespace
}  // namespace tildra::apitest
