// The one-shot calls take no allocation functions: they use malloc. This
// program puts its own malloc in front of the C library's (glibc lets a
// program replace malloc, free, calloc and realloc) so that the k-th request
// made during one call can be refused, for k = 1, 2, ... until the call
// completes. Each refused call must say out of memory and give back every
// block it took. The sanitizers bring their own malloc, so their builds go
// without this program; their builds test the same paths through the
// handles' allocation functions (api_tests).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "tests/library/api_support.hpp"
#include "tildra/tildra.h"

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void __libc_free(void* block);
}

namespace {

// The watch over the requests made while a call runs. It must not allocate
// itself, hence the fixed table of the blocks handed out.
struct Watch {
    bool armed = false;
    std::size_t fail_at = 0;  // counting from 1
    std::size_t requests = 0;
    std::size_t refused = 0;
    std::array<void*, 4096> live{};
    std::size_t live_count = 0;
    bool overflow = false;
};
Watch watch;

void note_allocated(void* block) {
    if (block == nullptr) {
        return;
    }
    for (void*& slot : watch.live) {
        if (slot == nullptr) {
            slot = block;
            ++watch.live_count;
            return;
        }
    }
    watch.overflow = true;
}

void note_released(void* block) {
    if (block == nullptr) {
        return;
    }
    for (void*& slot : watch.live) {
        if (slot == block) {
            slot = nullptr;
            --watch.live_count;
            return;
        }
    }
}

// True when this request is to be refused.
bool refuse_request() {
    if (!watch.armed) {
        return false;
    }
    if (++watch.requests == watch.fail_at) {
        ++watch.refused;
        return true;
    }
    return false;
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) {
    if (refuse_request()) {
        return nullptr;
    }
    void* block = __libc_malloc(size);
    if (watch.armed) {
        note_allocated(block);
    }
    return block;
}

void* calloc(std::size_t count, std::size_t size) {
    if (refuse_request()) {
        return nullptr;
    }
    void* block = __libc_calloc(count, size);
    if (watch.armed) {
        note_allocated(block);
    }
    return block;
}

void* realloc(void* block, std::size_t size) {
    if (refuse_request()) {
        return nullptr;
    }
    void* moved = __libc_realloc(block, size);
    if (watch.armed && moved != nullptr) {
        note_released(block);
        note_allocated(moved);
    }
    return moved;
}

void free(void* block) {
    if (watch.armed) {
        note_released(block);
    }
    __libc_free(block);
}

}  // extern "C"

namespace tildra::apitest {
namespace {

struct Refusals {
    std::size_t refused_calls = 0;
    std::vector<std::string> problems;
};

// What a call reported; nothing here allocates, as the watch is still on.
struct Outcome {
    tildra_result result;
    std::size_t written;
    std::size_t consumed;
};

// Runs `call`, which writes into `room`, with its k-th request refused, for
// each k until it completes with the bytes `complete`. A refused call must
// say so, claim no stream length, and write only a prefix of the complete
// output; `claims_nothing`: nor claim any bytes written.
template <typename Call>
Refusals refuse_each_request(const Bytes& complete, const Bytes& room, bool claims_nothing, Call call) {
    Refusals r;
    for (std::size_t k = 1; k < 1000; ++k) {
        watch = Watch{};
        watch.fail_at = k;
        watch.armed = true;
        const Outcome o = call();
        watch.armed = false;
        const std::string at = "request " + std::to_string(k) + ": ";
        const Bytes bytes(room.begin(), room.begin() + static_cast<std::ptrdiff_t>(std::min(o.written, room.size())));
        if (watch.live_count != 0 || watch.overflow) {
            r.problems.push_back(at + std::to_string(watch.live_count) + " blocks not given back");
        }
        if (watch.refused == 0) {
            if (o.result != TILDRA_OK || bytes != complete) {
                r.problems.push_back(at + "the call without a refusal did not complete: " +
                                     tildra_result_text(o.result));
            }
            return r;
        }
        ++r.refused_calls;
        if (o.result != TILDRA_ERROR_MEMORY) {
            r.problems.push_back(at + "the call said " + tildra_result_text(o.result));
        }
        if (o.consumed != 0 || (claims_nothing && o.written != 0)) {
            r.problems.push_back(at + "the failed call claims " + std::to_string(o.written) + " bytes written, " +
                                 std::to_string(o.consumed) + " taken");
        }
        if (o.written > complete.size() || !std::equal(bytes.begin(), bytes.end(), complete.begin())) {
            r.problems.push_back(at + "the output is not a prefix of the complete one");
        }
    }
    r.problems.push_back("no call completed");
    return r;
}

class OneShotOutOfMemory : public testing::TestWithParam<tildra_format> {};

TEST_P(OneShotOutOfMemory, CompressSaysSoAndGivesBackEveryBlock) {
    const tildra_format format = GetParam();
    const Bytes& original = corpus_file("grammar.lsp");
    const OneShot expected = compress(format, original);
    ASSERT_EQ(expected.result, TILDRA_OK);
    Bytes room(tildra_compress_bound(format, original.size()));
    const Refusals r = refuse_each_request(expected.bytes, room, true, [&] {
        Outcome o{TILDRA_OK, 999, 0};
        o.result = tildra_compress(format, original.data(), original.size(), room.data(), room.size(), &o.written);
        return o;
    });
    for (const std::string& problem : r.problems) {
        ADD_FAILURE() << problem;
    }
    EXPECT_GE(r.refused_calls, 2U);
}

TEST_P(OneShotOutOfMemory, DecompressSaysSoAndGivesBackEveryBlock) {
    const tildra_format format = GetParam();
    const Bytes& original = corpus_file("grammar.lsp");
    const OneShot coded = compress(format, original);
    ASSERT_EQ(coded.result, TILDRA_OK);
    for (const tildra_format asked : {TILDRA_FORMAT_NONE, format}) {
        SCOPED_TRACE("restored as " + name_of(asked));
        Bytes room(original.size());
        const Refusals r = refuse_each_request(original, room, false, [&] {
            Outcome o{TILDRA_OK, 999, 999};
            o.result = tildra_decompress(asked, coded.bytes.data(), coded.bytes.size(), room.data(), room.size(),
                                         &o.written, &o.consumed);
            return o;
        });
        for (const std::string& problem : r.problems) {
            ADD_FAILURE() << problem;
        }
        EXPECT_GE(r.refused_calls, 2U);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, OneShotOutOfMemory, testing::ValuesIn(FORMATS),
                         [](const auto& info) { return name_of(info.param); });

// The watch sees the library's requests at all: a complete call makes some.
TEST(MallocWatch, SeesTheRequestsOfACall) {
    const Bytes input(100, 'q');
    Bytes room(tildra_compress_bound(TILDRA_FORMAT_QOR_A, input.size()));
    watch = Watch{};
    watch.armed = true;
    std::size_t written = 0;
    const tildra_result result =
        tildra_compress(TILDRA_FORMAT_QOR_A, input.data(), input.size(), room.data(), room.size(), &written);
    watch.armed = false;
    EXPECT_EQ(result, TILDRA_OK);
    EXPECT_GE(watch.requests, 2U);
    EXPECT_EQ(watch.live_count, 0U);
}

}  // namespace
}  // namespace tildra::apitest
