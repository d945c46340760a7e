#pragma once
// Everything in which the three programs differ at the level of the driver.

#include <array>
#include <string_view>

#include "core/byte_io.hpp"
#include "core/stream_result.hpp"

namespace tildra {

using EncodeStreamFn = ModelCounts (*)(ByteReader& input, ByteWriter& output);
using DecodeStreamFn = DecodeResult (*)(ByteReader& input, ByteWriter& output);

enum class RunReport {
    none,                  // zarn: a successful run prints nothing
    cell_count,            // "time is %d, cell count %d\n"
    cell_and_reinit_count  // "time is %d, cell count %d. reinitialize count %d\n"
};

struct ProgramIdentity {
    std::string_view name;        // also the start of the rejection message
    std::string_view title_line;  // first line of the usage text, with its line end
    std::string_view usage_line;  // fourth line of the usage text, with its line end
    std::array<char, 4> signature;
    EncodeStreamFn encode_stream;
    DecodeStreamFn decode_stream;
    RunReport run_report;
    bool reads_clock;
};

}  // namespace tildra
