// The run report line as the programs print it, for counts that do not fit
// 32 bits as well as the everyday ones.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "programs/classic/driver.hpp"

namespace tildra::classic {
namespace {

// Only the kind of report varies between cases; the rest of the identity is held fixed, with
// reads_clock on.
constexpr ProgramIdentity with_report(RunReport report) {
    return {.name = "p", .title_line = "", .usage_line = "", .format = TILDRA_FORMAT_QOR_B,
            .run_report = report, .reads_clock = true};
}

struct ReportCase {
    RunReport report;
    std::int32_t elapsed_ms;
    tildra_counts counts;
    std::string expected;
};

// The whole line is compared, punctuation and newline included. The large counts sit where a
// narrower type would show: 2147483648 is one past the largest signed 32-bit value, 4294967301 is
// 2^32 + 5 and would print as 5 if cut to 32 bits, and UINT64_MAX needs all 64.
TEST(RunReport, PrintsEveryCountInFull) {
    // The first count is expected as the cell count and the second as the reinitialize count.
    // RunReport::none expects an empty string even with a nonzero time and cell count.
    const ReportCase cases[] = {
        {RunReport::none, 12, {5, 0}, ""},
        {RunReport::cell_count, 0, {4, 0}, "time is 0, cell count 4\n"},
        {RunReport::cell_count, 1234, {100000, 0}, "time is 1234, cell count 100000\n"},
        {RunReport::cell_and_reinit_count, 7, {100000, 0}, "time is 7, cell count 100000. reinitialize count 0\n"},
        {RunReport::cell_and_reinit_count, 7, {100000, 2147483647},
         "time is 7, cell count 100000. reinitialize count 2147483647\n"},
        {RunReport::cell_and_reinit_count, 7, {100000, 2147483648},
         "time is 7, cell count 100000. reinitialize count 2147483648\n"},
        {RunReport::cell_and_reinit_count, 7, {100000, 4294967301},
         "time is 7, cell count 100000. reinitialize count 4294967301\n"},
        {RunReport::cell_and_reinit_count, 7, {100000, UINT64_MAX},
         "time is 7, cell count 100000. reinitialize count 18446744073709551615\n"},
    };
    for (const ReportCase& c : cases) {
        EXPECT_EQ(run_report(with_report(c.report), c.elapsed_ms, c.counts), c.expected);
    }
}

}  // namespace
}  // namespace tildra::classic
