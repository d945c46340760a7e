#pragma once
// What a model's entry points tell the driver about a finished stream.

#include <cstdint>

namespace tildra {

// Counters of the run report; the order-1 model has none and leaves them 0.
struct ModelCounts {
    std::int32_t node_count = 0;
    std::int32_t recycle_count = 0;
    bool operator==(const ModelCounts&) const = default;
};

enum class DecodeEnd {
    complete,       // the end symbol was decoded
    truncated,      // the coded stream needed a byte beyond its last one
    output_failed,  // the output stopped taking bytes; decoding was abandoned
};

struct DecodeResult {
    DecodeEnd end = DecodeEnd::complete;
    ModelCounts counts;
};

}  // namespace tildra
