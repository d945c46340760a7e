/*
 * Turns the command line into a ParsedCommand: text for the caller to print, or checked Settings
 * with proceed set. CLI11 splits the arguments into local variables, and the format name and
 * thread count stay strings until helpers here convert them, so that a refusal can be worded by
 * tr(). The checks then run in a fixed order and the first that fails returns through mistake(),
 * so a run reports one mistake. Nothing here prints or exits.
 */
#include "tildra/options.hpp"

#include <CLI/CLI.hpp>

#include <charconv>

#include "tildra/text.hpp"

namespace tildra::cmd {
namespace {

// Two results must be kept apart: TILDRA_FORMAT_NONE means "auto" was asked for, while an empty
// optional means the name is unknown. The match is exact, so "Auto" is refused.
std::optional<tildra_format> format_named(const std::string& name) {
    if (name == "auto") {
        return TILDRA_FORMAT_NONE;
    }
    for (tildra_format format : {TILDRA_FORMAT_QOR_B, TILDRA_FORMAT_QOR_A, TILDRA_FORMAT_ZARN}) {
        if (name == tildra_format_name(format)) {
            return format;
        }
    }
    return std::nullopt;
}

// Leaves proceed at its default, since only the end of parse_command_line() sets it. `text` must
// already be translated; status 1 is the "after an error" status the help text promises.
ParsedCommand mistake(const std::string& text) {
    ParsedCommand parsed;
    parsed.status = 1;
    parsed.err = message_line(text) + format_text(tr("Try 'tildra --help' for more information.")) + "\n";
    return parsed;
}

// -T's value: a count of threads, 0 for one per core.
std::optional<unsigned> thread_count_named(const std::string& text) {
    unsigned value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // from_chars() skips no blanks and takes no plus sign, and it stops at the first character
    // that is no digit. So "4x" parses as 4 but leaves stop short of end and is refused, as are
    // "-1" and a number too large for unsigned.
    if (text.empty() || error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

// CLI11's findings, in words of our own that the catalogs translate.
ParsedCommand parse_mistake(const CLI::ParseError& error) {
    // The part of CLI11's message before the first colon is taken as the option's name, so one
    // starting "--output:" becomes "--output needs a value". The cast relies on the error being
    // passed by reference, which keeps its derived type.
    const std::string what = error.what();
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr && what.find(':') != std::string::npos) {
        return mistake(format_text(tr("%s needs a value"), what.substr(0, what.find(':')).c_str()));
    }
    // CLI11 words its other findings itself, in English.
    return mistake(what);
}

}  // namespace

// Written by hand, as CLI11's own help is switched off: an option added in parse_command_line()
// needs its line here too. Each tr() call hands over a whole block, so the column alignment lives
// inside the strings.
std::string help_text() {
    std::string text;
    text += tr("Usage: tildra [OPTION]... [FILE]...\n");
    text += tr("Compress FILEs, or restore them, in the zarn, qor_a and qor_b formats.\n"
               "By default each FILE is compressed into FILE.qorb (or .qora, .zarn) and kept.\n"
               "With no FILE, or when FILE is -, read standard input and write standard output.\n");
    text += "\n";
    text += tr("  -z, --compress       compress (the default)\n"
               "  -d, --decompress     restore; the format is read from the file's signature\n"
               "  -t, --test           test compressed files: restore them in memory and verify them\n"
               "  -l, --list           list the format, sizes, ratio and check of compressed files\n");
    text += tr("  -c, --stdout         write to standard output\n"
               "  -o, --output=FILE    write the output of the one input to FILE\n"
               "      --format=FORMAT  qor_b, qor_a, zarn or auto (the default: qor_b, or zarn\n"
               "                       when qor_b does not shrink the first MiB)\n");
    text += tr("  -k, --keep           keep the input files (the default)\n"
               "      --rm             remove each input after its output is verified\n"
               "  -f, --force          overwrite existing output files; compress files that\n"
               "                       already have a suffix\n"
               "  -r, --recursive      work on the files in directories, and in theirs\n"
               "  -T, --threads=N      code N files at once (0: one per processor core)\n");
    text += tr("      --no-check       append no check: the same bytes as zarn, qor_a and qor_b write\n"
               "  -v, --verbose        say what was done with each file (with -l: verify the checks)\n"
               "  -q, --quiet          print no warnings\n"
               "      --progress       show the progress line even when standard error is not a terminal\n"
               "  -h, --help           show this help and exit\n"
               "  -V, --version        show the version and exit\n");
    text += "\n";
    text += tr("Exit status: 0 on success, 1 after an error, 2 after warnings only.\n");
    return text;
}

std::string version_text() {
    return format_text(tr("tildra %s (libtildra %s)\n"), TILDRA_PROGRAM_VERSION, tildra_version_string()) +
           tr("License: MIT <https://opensource.org/licenses/MIT>\n");
}

ParsedCommand parse_command_line(int argc, const char* const* argv) {
    CLI::App app{"tildra", "tildra"};
    app.set_help_flag();  // the help text is our own, in the user's language
    bool help = false;
    bool version = false;
    bool compress = false;
    bool decompress = false;
    bool test = false;
    bool list = false;
    bool keep = false;
    bool quiet = false;
    bool no_check = false;
    // An int rather than a bool, so that repeats add up: -vv gives 2.
    int verbose = 0;
    std::string format_name = "auto";
    std::string output;
    // Kept as text so that thread_count_named() decides what a valid number is and the message can
    // quote what was typed.
    std::string threads = "1";
    Settings settings;

    // The name -h is free for this plain flag only because set_help_flag() above removed CLI11's
    // own.
    app.add_flag("-h,--help", help);
    app.add_flag("-V,--version", version);
    app.add_flag("-z,--compress", compress);
    app.add_flag("-d,--decompress,--uncompress", decompress);
    app.add_flag("-t,--test", test);
    app.add_flag("-l,--list", list);
    app.add_flag("-c,--stdout", settings.to_stdout);
    // As with gzip, xz and zstd, the last of a repeated option counts, so
    // that an alias's options can be overridden.
    app.add_option("-o,--output", output)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_option("--format", format_name)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_flag("-k,--keep", keep);
    app.add_flag("--rm", settings.remove_input);
    app.add_flag("-f,--force", settings.force);
    app.add_flag("-r,--recursive", settings.recursive);
    app.add_option("-T,--threads", threads)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_flag("-v,--verbose", verbose);
    app.add_flag("-q,--quiet", quiet);
    app.add_flag("--progress", settings.progress_forced);
    app.add_flag("--no-check", no_check);
    app.add_option("files", settings.files);
    app.allow_extras();  // unknown options are named below, in the user's language

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return parse_mistake(error);
    }
    // What CLI11 left: unknown options, and the "--" that ends the options.
    for (const std::string& unknown : app.remaining()) {
        if (unknown != "--") {
            return mistake(format_text(tr("unknown option '%s'"), unknown.c_str()));
        }
    }

    ParsedCommand parsed;
    // Reached only once the whole line has parsed, so -h beside an unknown option reports that
    // option. Help and version come before the checks below, so -h with both -d and -t still
    // prints the help.
    if (help) {
        parsed.out = help_text();
        return parsed;
    }
    if (version) {
        parsed.out = version_text();
        return parsed;
    }
    // Each flag counts once however often it is repeated: -d -d makes 1 and passes, -d -t makes 2
    // and is refused.
    if (static_cast<int>(compress) + static_cast<int>(decompress) + static_cast<int>(test) +
            static_cast<int>(list) > 1) {
        return mistake(tr("choose one of -z, -d, -t and -l"));
    }
    // Relies on the check above, without which -d -t would quietly mean -d. With no mode flag the
    // chain falls through to compress, so -z itself needs no test.
    settings.mode = decompress ? Mode::decompress : test ? Mode::test : list ? Mode::list : Mode::compress;
    const std::optional<tildra_format> chosen = format_named(format_name);
    if (!chosen) {
        return mistake(format_text(tr("unknown format '%s': choose qor_b, qor_a, zarn or auto"), format_name.c_str()));
    }
    settings.format = *chosen;
    const std::optional<unsigned> thread_count = thread_count_named(threads);
    if (!thread_count) {
        return mistake(format_text(tr("-T needs a number of threads (0: one per processor core), not '%s'"),
                                   threads.c_str()));
    }
    settings.threads = *thread_count;
    // `keep` goes no further than this check: keeping is simply remove_input left false.
    if (keep && settings.remove_input) {
        return mistake(tr("-k keeps the input files and --rm removes them: give one of the two"));
    }
    if (!output.empty()) {
        settings.output = output;
    }
    // An empty `output` alone cannot tell a missing -o from one given an empty name, so the
    // option's occurrences are counted.
    if (app.count("--output") > 0 && output.empty()) {
        return mistake(tr("-o needs the name of a file"));
    }
    // "-" is let through here because -o - and -c agree on standard output.
    if (settings.output && *settings.output != "-" && settings.to_stdout) {
        return mistake(tr("-o and -c name two different outputs: give one of the two"));
    }
    // This and the next check run while "-" is still held in settings.output, so -o - is refused
    // with -t, -l or several files, although -c is not refused here. Moving the conversion to
    // to_stdout above them would change that.
    if (settings.output && (settings.mode == Mode::test || settings.mode == Mode::list)) {
        return mistake(tr("-t and -l write no files, so -o has nothing to name"));
    }
    if (settings.output && settings.files.size() > 1) {
        return mistake(tr("-o names the output of one input, but several files are given"));
    }
    // "-" is standard output here as everywhere else, so -o - is -c.
    if (settings.output == "-") {
        settings.output.reset();
        settings.to_stdout = true;
    }
    // -q wins over any number of -v: -q -vv gives -1.
    settings.verbosity = quiet ? -1 : verbose;
    settings.with_check = !no_check;
    // Set only after every check has passed, so the returns above leave it at its default.
    parsed.proceed = true;
    parsed.settings = std::move(settings);
    return parsed;
}

}  // namespace tildra::cmd
