#pragma once
// What the frame tests share: framing and restoring through the public
// calls, streaming with cut buffers, and an allocator that counts what a
// handle holds, safe to call from the handle's threads.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>

#include "tests/library/api_support.hpp"
#include "tildra/tildra.h"

namespace tildra::apitest {

inline tildra_frame_params frame_params(tildra_format coding, std::uint32_t block_size, unsigned threads) {
    tildra_frame_params p = tildra_frame_params_default();
    p.coding = coding;
    p.block_size = block_size;
    p.threads = threads;
    return p;
}

// A one-shot frame of `input`; empty when the call fails (the test says so).
inline Bytes frame_of(const Bytes& input, const tildra_frame_params& p, tildra_result* result = nullptr) {
    Bytes out(tildra_frame_compress_bound(input.size(), p.block_size));
    std::size_t written = 0;
    const tildra_result r = tildra_frame_compress(&p, input.data(), input.size(), out.data(), out.size(), &written);
    if (result != nullptr) {
        *result = r;
    }
    out.resize(r == TILDRA_OK ? written : 0);
    return out;
}

struct FrameRestored {
    tildra_result result = TILDRA_OK;
    Bytes bytes;
    bool named = false;  // a damaged block was named
    tildra_frame_block block{};
};

inline FrameRestored restore_frames(const Bytes& frames, std::size_t capacity, unsigned threads = 1) {
    FrameDecoder d(tildra_frame_decoder_create(threads, nullptr));
    FrameRestored r;
    r.bytes.resize(capacity);
    std::size_t written = 0;
    r.result = tildra_frame_decompress_with(d.get(), frames.data(), frames.size(), r.bytes.data(), capacity, &written);
    r.bytes.resize(written);
    r.named = tildra_frame_decoder_damaged_block(d.get(), &r.block) == 1;
    return r;
}

// Streams `input` through a frame encoder in pieces cut by `in_cuts`, into
// rooms cut by `out_cuts`, each a block of its own.
FrameRestored encode_frame_stream(tildra_frame_encoder* e, const Bytes& input, Cuts in_cuts, Cuts out_cuts);
FrameRestored decode_frame_stream(tildra_frame_decoder* d, const Bytes& input, Cuts in_cuts, Cuts out_cuts);

// Counts the bytes a handle holds, and the most it held at once; its lock
// lets a handle's threads call it at once.
struct CountingAllocator {
    std::mutex lock;
    std::map<void*, std::size_t> live;
    std::size_t live_bytes = 0;
    std::size_t peak_bytes = 0;
    std::size_t unknown_releases = 0;

    tildra_allocator functions() { return {&allocate, &release, this}; }

    static void* allocate(void* opaque, std::size_t size) {
        auto& self = *static_cast<CountingAllocator*>(opaque);
        void* block = std::malloc(size == 0 ? 1 : size);
        if (block != nullptr) {
            const std::lock_guard<std::mutex> hold(self.lock);
            self.live[block] = size;
            self.live_bytes += size;
            self.peak_bytes = std::max(self.peak_bytes, self.live_bytes);
        }
        return block;
    }
    static void release(void* opaque, void* block) {
        auto& self = *static_cast<CountingAllocator*>(opaque);
        {
            const std::lock_guard<std::mutex> hold(self.lock);
            const auto found = self.live.find(block);
            if (found == self.live.end()) {
                ++self.unknown_releases;
                return;
            }
            self.live_bytes -= found->second;
            self.live.erase(found);
        }
        std::free(block);
    }
};

}  // namespace tildra::apitest
