#pragma once
// The command line of tildra, parsed with CLI11 into plain settings.

#include <tildra/tildra.h>

#include <optional>
#include <string>
#include <vector>

namespace tildra::cmd {

enum class Mode { compress, decompress, test, list };

struct Settings {
    Mode mode = Mode::compress;
    bool to_stdout = false;                // -c
    std::optional<std::string> output;     // -o FILE
    tildra_format format = TILDRA_FORMAT_NONE;  // NONE: auto
    bool remove_input = false;             // --rm
    bool force = false;                    // -f
    bool recursive = false;                // -r
    unsigned threads = 1;                  // -T; 0 is one per core
    int verbosity = 0;                     // -v adds one, -q makes it -1
    bool progress_forced = false;          // --progress
    bool with_check = true;                // --no-check clears it
    std::vector<std::string> files;        // empty: standard input
};

// What the command line asks for: a run with the settings, or an end with
// `status` after printing `out` to standard output and `err` to standard
// error (help, version, mistakes).
struct ParsedCommand {
    bool proceed = false;
    int status = 0;
    Settings settings;
    std::string out;
    std::string err;
};

// The environment variable of default options, read before the command line.
inline constexpr const char* OPTIONS_VARIABLE = "TILDRA_OPTIONS";

// `argv[0]`'s base name untildra means -d, tildracat -dc; then the options of
// `environment_options` (TILDRA_OPTIONS, or null), then the command line's,
// which win over both.
ParsedCommand parse_command_line(int argc, const char* const* argv, const char* environment_options);

std::string help_text();
std::string version_text();

}  // namespace tildra::cmd
