#pragma once
// Everything in which the three programs differ at the level of the driver.

#include <string_view>

#include "tildra/tildra.h"

namespace tildra::classic {

enum class RunReport {
    none,                  // zarn: a successful run prints nothing
    cell_count,            // "time is %d, cell count %d\n"
    cell_and_reinit_count  // "time is %d, cell count %d. reinitialize count %d\n"
};

struct ProgramIdentity {
    std::string_view name;        // also the start of the rejection message
    std::string_view title_line;  // first line of the usage text, with its line end
    std::string_view usage_line;  // fourth line of the usage text, with its line end
    tildra_format format;         // what it writes, and the only one it restores
    RunReport run_report;
    bool reads_clock;
};

}  // namespace tildra::classic
