#pragma once
// What a model's coding loops tell their caller about a stream.

#include <cstdint>

namespace tildra {

// Counters of the run report; the order-1 model has none and leaves them 0.
struct ModelCounts {
    std::int32_t node_count = 0;  // at most the pool's size
    std::uint64_t recycle_count = 0;
    bool operator==(const ModelCounts&) const = default;
};

enum class DecodeEnd {
    complete,       // the end symbol was decoded
    truncated,      // the coded stream needed a byte beyond its last one
    output_failed,  // the output stopped taking bytes; decoding was abandoned
    needs_input,    // too few input bytes are left to decode the next symbol safely
    output_full,    // the output budget is spent
};

struct DecodeResult {
    DecodeEnd end = DecodeEnd::complete;
    ModelCounts counts;
};

}  // namespace tildra
