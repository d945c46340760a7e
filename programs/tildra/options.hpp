#pragma once
// The command line of tildra, parsed with CLI11 into plain settings.

#include <tildra/tildra.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tildra::cmd {

enum class Mode { compress, decompress, test, list };

// What a level (-1 .. -9) writes: the coding of a frame's blocks and their
// size. It moves along the codings and block sizes only; a model of its own
// size is fixed by each format.
struct Level {
    tildra_format coding;  // TILDRA_FORMAT_NONE: auto
    std::uint32_t block_size;
};
inline constexpr int MIN_LEVEL = 1;
inline constexpr int MAX_LEVEL = 9;
inline constexpr int DEFAULT_LEVEL = 6;
Level level_settings(int level);

struct Settings {
    Mode mode = Mode::compress;
    bool to_stdout = false;                // -c
    std::optional<std::string> output;     // -o FILE
    // TILDRA_FORMAT_FRAME (the default, --format=auto), or the classic
    // stream of --format=qor_b, qor_a or zarn.
    tildra_format format = TILDRA_FORMAT_FRAME;
    // A frame's blocks: their coding (NONE for auto) and size (0 for the
    // library's default), from the level and --block-size.
    tildra_format block_coding = TILDRA_FORMAT_NONE;
    std::uint32_t block_size = 0;
    bool remove_input = false;             // --rm
    bool force = false;                    // -f
    bool recursive = false;                // -r
    unsigned threads = 1;                  // -T; 0 is one per core
    // The library's threads for the blocks of one frame: the share of -T's
    // threads that each file coded at once gets (set before the run).
    unsigned block_threads = 1;
    int level = DEFAULT_LEVEL;             // -1 .. -9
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
