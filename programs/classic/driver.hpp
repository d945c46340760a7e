#pragma once
// The command-line driver shared by the three programs.

#include <cstdint>
#include <string>

#include "programs/classic/program_identity.hpp"

namespace tildra::classic {

struct Options {
    bool compress = false;
    bool decompress = false;
    std::string input_name;
    std::string output_name;
};

// What option parsing decided: go on with the options, or end the process
// with exit status 1 after printing `out` to standard output and `err` to
// standard error.
struct ParseOutcome {
    bool proceed = false;
    Options options;
    std::string out;
    std::string err;
};

// The whole option scan, without touching the process: testable and fuzzable.
ParseOutcome parse_options(const ProgramIdentity& program, int argc, const char* const* argv);

// The usage text, five lines.
std::string usage_text(const ProgramIdentity& program);

// The line the PPM programs print after a run, or "" for zarn.
std::string run_report(const ProgramIdentity& program, std::int32_t elapsed_ms, const tildra_counts& counts);

// Runs the program as main does and returns the exit status.
int run_program(const ProgramIdentity& program, int argc, const char* const* argv);

}  // namespace tildra::classic
