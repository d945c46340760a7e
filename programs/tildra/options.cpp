#include "programs/tildra/options.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>

#include "programs/tildra/text.hpp"

namespace tildra::cmd {
namespace {

// --format's value: auto (a frame) or frame, or a classic format by its
// program's name or the spelling of its suffix (qorb for qor_b).
std::optional<tildra_format> format_named(const std::string& name) {
    if (name == "auto" || name == tildra_format_name(TILDRA_FORMAT_FRAME)) {
        return TILDRA_FORMAT_FRAME;
    }
    for (std::size_t i = 0; i < tildra_format_count(); ++i) {
        const tildra_format format = tildra_format_at(i);
        if (name == tildra_format_name(format) || "." + name == tildra_format_suffix(format)) {
            return format;
        }
    }
    return std::nullopt;
}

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
    if (text.empty() || error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

// --block-size's value: bytes, or K, M or G (KiB, MiB, GiB) of them, within
// the frame's limits.
std::optional<std::uint32_t> block_size_named(const std::string& text) {
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc()) {
        return std::nullopt;
    }
    const std::string unit(stop, end);
    int shift = 0;
    if (unit == "K" || unit == "k" || unit == "KiB") {
        shift = 10;
    } else if (unit == "M" || unit == "m" || unit == "MiB") {
        shift = 20;
    } else if (unit == "G" || unit == "g" || unit == "GiB") {
        shift = 30;
    } else if (!unit.empty()) {
        return std::nullopt;
    }
    if (value > (TILDRA_FRAME_BLOCK_SIZE_MAX >> shift)) {
        return std::nullopt;
    }
    value <<= shift;
    if (value < TILDRA_FRAME_BLOCK_SIZE_MIN) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// CLI11's findings, in words of our own that the catalogs translate.
std::string parse_mistake(const CLI::ParseError& error) {
    const std::string what = error.what();
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr && what.find(':') != std::string::npos) {
        return format_text(tr("%s needs a value"), what.substr(0, what.find(':')).c_str());
    }
    // CLI11 words its other findings itself, in English.
    return what;
}

constexpr std::uint32_t MIB = std::uint32_t{1} << 20;

// Level 1 .. 9 at index 0 .. 8; block size 0 is the library's default. Along
// the curve measured on the corpus and on 12 MB of text (man/tildra.1): zarn
// codes some 20 times as fast as qor_b and writes nearly twice its size,
// block size aside; qor_a codes in some 60% of qor_b's time and does best in
// 1 MiB blocks (its fixed pool fills up in larger ones); qor_b shrinks a
// little further with each larger block.
constexpr Level LEVELS[] = {
    {TILDRA_FORMAT_ZARN, 1 * MIB},  {TILDRA_FORMAT_QOR_A, MIB / 4}, {TILDRA_FORMAT_QOR_A, 1 * MIB},
    {TILDRA_FORMAT_NONE, 1 * MIB},  {TILDRA_FORMAT_NONE, 2 * MIB},  {TILDRA_FORMAT_NONE, 0},
    {TILDRA_FORMAT_NONE, 8 * MIB},  {TILDRA_FORMAT_NONE, 16 * MIB}, {TILDRA_FORMAT_NONE, 32 * MIB},
};
static_assert(std::size(LEVELS) == MAX_LEVEL - MIN_LEVEL + 1);

}  // namespace

Level level_settings(int level) {
    return LEVELS[std::clamp(level, MIN_LEVEL, MAX_LEVEL) - MIN_LEVEL];
}

std::string help_text() {
    std::string text;
    text += tr("Usage: tildra [OPTION]... [FILE]...\n");
    text += tr("Compress FILEs into frames, or into the zarn, qor_a and qor_b formats, or restore them.\n"
               "By default each FILE is compressed into FILE.tdr and kept.\n"
               "With no FILE, or when FILE is -, read standard input and write standard output.\n");
    text += "\n";
    text += tr("  -z, --compress       compress (the default)\n"
               "  -d, --decompress     restore; the format is read from the file's signature\n"
               "  -t, --test           test compressed files: restore them in memory and verify them\n"
               "  -l, --list           list the format, sizes, ratio and check of compressed files\n");
    text += tr("  -c, --stdout         write to standard output\n"
               "  -o, --output=FILE    write the output of the one input to FILE\n"
               "      --format=FORMAT  auto (the default: a frame of blocks, each in qor_b, or zarn\n"
               "                       or stored where qor_b does not shrink it), or one stream\n"
               "                       of qor_b, qor_a or zarn (also qorb, qora)\n"
               "  -1 ... -9            the level: -1 (--fast) zarn blocks, -2 and -3 qor_a, -4 to\n"
               "                       -9 (--best) auto in ever larger blocks; the default -6\n"
               "      --block-size=SIZE  the size of a frame's blocks (64 to 256M; K, M, G)\n");
    text += tr("  -k, --keep           keep the input files (the default)\n"
               "      --rm             remove each input after its output is verified\n"
               "  -f, --force          overwrite existing output files; compress files that\n"
               "                       already have a suffix\n"
               "  -r, --recursive      work on the files in directories, and in theirs\n"
               "  -T, --threads=N      code a frame's blocks and several files at once on N\n"
               "                       threads (0: one per processor core)\n");
    text += tr("      --no-check       append no check to a qor_b, qor_a or zarn stream: the same\n"
               "                       bytes as zarn, qor_a and qor_b write\n"
               "  -v, --verbose        say what was done with each file (with -l: verify the checks)\n"
               "  -q, --quiet          print no warnings\n"
               "      --progress       show the progress line even when standard error is not a terminal\n"
               "  -h, --help           show this help and exit\n"
               "  -V, --version        show the version and exit\n");
    text += "\n";
    text += tr("Long options may be shortened to any beginning no other one shares.\n"
               "The options in the environment variable TILDRA_OPTIONS are read first;\n"
               "those of the command line win over them.\n");
    text += tr("Exit status: 0 on success, 1 after an error, 2 after warnings only.\n");
    return text;
}

std::string version_text() {
    return format_text(tr("tildra %s (libtildra %s)\n"), TILDRA_PROGRAM_VERSION, tildra_version_string()) +
           tr("License: MIT <https://opensource.org/licenses/MIT>\n");
}

namespace {

// What one list of arguments asks for; an empty optional is a choice it
// leaves to the list before it.
struct Choices {
    bool help = false;
    bool version = false;
    std::optional<Mode> mode;
    bool to_stdout = false;
    std::optional<std::string> output;
    std::optional<tildra_format> format;
    std::optional<bool> remove_input;
    bool force = false;
    bool recursive = false;
    std::optional<unsigned> threads;
    std::optional<int> level;
    std::optional<std::uint32_t> block_size;
    std::optional<int> verbosity;
    bool progress = false;
    bool no_check = false;
    std::vector<std::string> files;
};

// Choices, or the mistake (in the user's words) that stopped the parse.
struct ParsedList {
    Choices choices;
    std::string mistake;
};

std::string base_name(const char* path) {
    const std::string name = path == nullptr ? "" : path;
    const std::size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// The option whose long name `name` is, or that it begins uniquely; nullptr
// for none. Several: `mistake` lists them.
const CLI::Option* long_option_named(const CLI::App& app, const std::string& name, std::string& mistake) {
    std::vector<std::pair<const CLI::Option*, std::string>> found;
    for (const CLI::Option* option : app.get_options()) {
        for (const std::string& long_name : option->get_lnames()) {
            if (long_name == name) {
                return option;
            }
            if (long_name.starts_with(name) &&
                std::none_of(found.begin(), found.end(), [&](const auto& f) { return f.first == option; })) {
                found.emplace_back(option, long_name);
            }
        }
    }
    if (found.size() > 1) {
        std::string names;
        for (const auto& f : found) {
            names += " '--" + f.second + "'";
        }
        mistake = format_text(tr("option '--%s' is ambiguous; possibilities:%s"), name.c_str(), names.c_str());
        return nullptr;
    }
    return found.empty() ? nullptr : found.front().first;
}

bool takes_value(const CLI::Option* option) { return option != nullptr && option->get_items_expected_max() > 0; }

const CLI::Option* long_option_named_exactly(const CLI::App& app, const std::string& name) {
    for (const CLI::Option* option : app.get_options()) {
        const std::vector<std::string>& names = option->get_lnames();
        if (std::find(names.begin(), names.end(), name) != names.end()) {
            return option;
        }
    }
    return nullptr;
}

const CLI::Option* short_option_named(const CLI::App& app, char letter) {
    for (const CLI::Option* option : app.get_options()) {
        for (const std::string& short_name : option->get_snames()) {
            if (short_name.size() == 1 && short_name[0] == letter) {
                return option;
            }
        }
    }
    return nullptr;
}

// As getopt does, a long option may be shortened to any beginning that no
// other long option of `app` shares: written out in full here, before CLI11
// (which knows only whole names) reads the arguments. An option's value is
// left as it is, even when it looks like an option.
std::string expand_long_options(const CLI::App& app, std::vector<std::string>& args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") {
            break;
        }
        if (arg.starts_with("--")) {
            const std::size_t equals = arg.find('=');
            const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            std::string mistake;
            const CLI::Option* option = long_option_named(app, name, mistake);
            if (!mistake.empty()) {
                return mistake;
            }
            if (option == nullptr) {
                continue;  // unknown: named as such after the parse
            }
            const auto full = std::find_if(option->get_lnames().begin(), option->get_lnames().end(),
                                           [&](const std::string& n) { return n.starts_with(name); });
            args[i] = "--" + *full + (equals == std::string::npos ? "" : arg.substr(equals));
            if (equals == std::string::npos && takes_value(option)) {
                ++i;
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            // Short options together: the first that takes a value takes the
            // rest of the argument, or the next one.
            for (std::size_t at = 1; at < arg.size(); ++at) {
                if (takes_value(short_option_named(app, arg[at]))) {
                    if (at + 1 == arg.size()) {
                        ++i;
                    }
                    break;
                }
            }
        }
    }
    return {};
}

// The levels, as gzip, xz and zstd take them: -1 .. -9, alone or among other
// short options (-9v), and --fast and --best (written out in full by
// expand_long_options); the last one counts. They are taken out of `args`
// here, since CLI11 keeps no order between different options.
std::optional<int> take_levels(const CLI::App& app, std::vector<std::string>& args) {
    std::optional<int> level;
    for (std::size_t i = 0; i < args.size();) {
        const std::string& arg = args[i];
        if (arg == "--") {
            break;
        }
        if (arg == "--fast" || arg == "--best") {
            level = arg == "--fast" ? MIN_LEVEL : MAX_LEVEL;
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        if (arg.starts_with("--")) {
            const bool value_follows = arg.find('=') == std::string::npos &&
                                       takes_value(long_option_named_exactly(app, arg.substr(2)));
            i += value_follows ? 2 : 1;
            continue;
        }
        if (arg.size() < 2 || arg[0] != '-') {
            ++i;
            continue;
        }
        std::string kept = "-";
        bool value_follows = false;
        for (std::size_t at = 1; at < arg.size(); ++at) {
            const char letter = arg[at];
            if (letter >= '0' + MIN_LEVEL && letter <= '0' + MAX_LEVEL) {
                level = letter - '0';
                continue;
            }
            if (takes_value(short_option_named(app, letter))) {
                kept += arg.substr(at);
                value_follows = at + 1 == arg.size();
                break;
            }
            kept += letter;
        }
        if (kept == "-") {
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        args[i] = kept;
        i += value_follows ? 2 : 1;
    }
    return level;
}

// What the options say as CLI11 reads them, before they are settled into
// Choices.
struct RawOptions {
    bool compress = false;
    bool decompress = false;
    bool test = false;
    bool list = false;
    bool keep = false;
    bool remove = false;
    bool quiet = false;
    int verbose = 0;
    std::string format_name;
    std::string output;
    std::string threads;
    std::string block_size;
    bool fast = false;
    bool best = false;
};

void declare_options(CLI::App& app, RawOptions& raw, Choices& choices) {
    app.set_help_flag();  // the help text is our own, in the user's language
    app.add_flag("-h,--help", choices.help);
    app.add_flag("-V,--version", choices.version);
    app.add_flag("-z,--compress", raw.compress);
    app.add_flag("-d,--decompress,--uncompress", raw.decompress);
    app.add_flag("-t,--test", raw.test);
    app.add_flag("-l,--list", raw.list);
    app.add_flag("-c,--stdout", choices.to_stdout);
    // As with gzip, xz and zstd, the last of a repeated option counts, so
    // that an alias's options can be overridden.
    app.add_option("-o,--output", raw.output)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_option("--format", raw.format_name)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_flag("-k,--keep", raw.keep);
    app.add_flag("--rm", raw.remove);
    app.add_flag("-f,--force", choices.force);
    app.add_flag("-r,--recursive", choices.recursive);
    app.add_option("-T,--threads", raw.threads)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_option("--block-size", raw.block_size)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    // Read by take_levels; here so that they may be shortened as any other.
    app.add_flag("--fast", raw.fast);
    app.add_flag("--best", raw.best);
    app.add_flag("-v,--verbose", raw.verbose);
    app.add_flag("-q,--quiet", raw.quiet);
    app.add_flag("--progress", choices.progress);
    app.add_flag("--no-check", choices.no_check);
    app.add_option("files", choices.files);
    app.allow_extras();  // unknown options are named below, in the user's language
}

// Each settles one part of the choices and returns the mistake found, or
// nothing.
std::string settle_mode(const RawOptions& raw, Choices& choices) {
    if (static_cast<int>(raw.compress) + static_cast<int>(raw.decompress) + static_cast<int>(raw.test) +
            static_cast<int>(raw.list) > 1) {
        return tr("choose one of -z, -d, -t and -l");
    }
    if (raw.compress || raw.decompress || raw.test || raw.list) {
        choices.mode = raw.decompress ? Mode::decompress : raw.test ? Mode::test : raw.list ? Mode::list : Mode::compress;
    }
    return {};
}

std::string settle_coding(const CLI::App& app, const RawOptions& raw, Choices& choices) {
    if (app.count("--format") > 0) {
        choices.format = format_named(raw.format_name);
        if (!choices.format) {
            return format_text(tr("unknown format '%s': choose qor_b, qor_a, zarn or auto"), raw.format_name.c_str());
        }
    }
    if (app.count("--threads") > 0) {
        choices.threads = thread_count_named(raw.threads);
        if (!choices.threads) {
            return format_text(tr("-T needs a number of threads (0: one per processor core), not '%s'"),
                               raw.threads.c_str());
        }
    }
    if (app.count("--block-size") > 0) {
        choices.block_size = block_size_named(raw.block_size);
        if (!choices.block_size) {
            return format_text(tr("--block-size needs a size from %u to %uM (a number of bytes, or of K, M "
                                  "or G of 1024, 1024^2 or 1024^3 bytes), not '%s'"),
                               TILDRA_FRAME_BLOCK_SIZE_MIN, TILDRA_FRAME_BLOCK_SIZE_MAX >> 20, raw.block_size.c_str());
        }
        if (choices.format && *choices.format != TILDRA_FORMAT_FRAME) {
            return format_text(tr("--block-size sets the blocks of a frame, but --format=%s writes one "
                                  "stream without blocks: give one of the two"),
                               raw.format_name.c_str());
        }
    }
    return {};
}

std::string settle_files(const CLI::App& app, const RawOptions& raw, Choices& choices) {
    if (raw.keep && raw.remove) {
        return tr("-k keeps the input files and --rm removes them: give one of the two");
    }
    if (raw.keep || raw.remove) {
        choices.remove_input = raw.remove;
    }
    if (app.count("--output") > 0) {
        if (raw.output.empty()) {
            return tr("-o needs the name of a file");
        }
        choices.output = raw.output;
    }
    if (choices.output && *choices.output != "-" && choices.to_stdout) {
        return tr("-o and -c name two different outputs: give one of the two");
    }
    return {};
}

void settle_verbosity(const RawOptions& raw, Choices& choices) {
    if (raw.quiet) {
        choices.verbosity = -1;
    } else if (raw.verbose > 0) {
        choices.verbosity = raw.verbose;
    }
}

ParsedList parse_arguments(std::vector<std::string> args) {
    CLI::App app{"tildra", "tildra"};
    ParsedList parsed;
    RawOptions raw;
    declare_options(app, raw, parsed.choices);

    parsed.mistake = expand_long_options(app, args);
    if (!parsed.mistake.empty()) {
        return parsed;
    }
    parsed.choices.level = take_levels(app, args);
    std::reverse(args.begin(), args.end());  // CLI11 takes the last first
    try {
        app.parse(args);
    } catch (const CLI::ParseError& error) {
        parsed.mistake = parse_mistake(error);
        return parsed;
    }
    // What CLI11 left: unknown options, and the "--" that ends the options.
    for (const std::string& unknown : app.remaining()) {
        if (unknown != "--") {
            parsed.mistake = format_text(tr("unknown option '%s'"), unknown.c_str());
            return parsed;
        }
    }
    parsed.mistake = settle_mode(raw, parsed.choices);
    if (parsed.mistake.empty()) {
        parsed.mistake = settle_coding(app, raw, parsed.choices);
    }
    if (parsed.mistake.empty()) {
        parsed.mistake = settle_files(app, raw, parsed.choices);
    }
    if (parsed.mistake.empty()) {
        settle_verbosity(raw, parsed.choices);
    }
    return parsed;
}

// The words of TILDRA_OPTIONS, split at white space (no quoting).
std::vector<std::string> words_of(const char* text) {
    std::vector<std::string> words;
    std::string word;
    for (const char* c = text; c != nullptr && *c != '\0'; ++c) {
        if (*c == ' ' || *c == '\t' || *c == '\n' || *c == '\r' || *c == '\v' || *c == '\f') {
            if (!word.empty()) {
                words.push_back(std::move(word));
                word.clear();
            }
        } else {
            word += *c;
        }
    }
    if (!word.empty()) {
        words.push_back(std::move(word));
    }
    return words;
}

// The choices of the command line over those of `under`.
Choices laid_over(const Choices& under, const Choices& over) {
    Choices merged = over;
    merged.mode = over.mode ? over.mode : under.mode;
    // -c of a lower list gives way to an -o of the command line.
    merged.to_stdout = over.to_stdout || (under.to_stdout && !over.output);
    merged.format = over.format ? over.format : under.format;
    merged.remove_input = over.remove_input ? over.remove_input : under.remove_input;
    merged.force = over.force || under.force;
    merged.recursive = over.recursive || under.recursive;
    merged.threads = over.threads ? over.threads : under.threads;
    merged.level = over.level ? over.level : under.level;
    merged.block_size = over.block_size ? over.block_size : under.block_size;
    merged.verbosity = over.verbosity ? over.verbosity : under.verbosity;
    merged.progress = over.progress || under.progress;
    merged.no_check = over.no_check || under.no_check;
    return merged;
}

}  // namespace

ParsedCommand parse_command_line(int argc, const char* const* argv, const char* environment_options) {
    // The program's name chooses the mode, as unxz and xzcat do.
    Choices named;
    const std::string program = argc > 0 ? base_name(argv[0]) : std::string();
    if (program == "untildra" || program == "tildracat") {
        named.mode = Mode::decompress;
        named.to_stdout = program == "tildracat";
    }
    const ParsedList from_environment = parse_arguments(words_of(environment_options));
    if (!from_environment.mistake.empty()) {
        return mistake(format_text("%s: %s", OPTIONS_VARIABLE, from_environment.mistake.c_str()));
    }
    const Choices& environment = from_environment.choices;
    if (!environment.files.empty() || environment.output || environment.help || environment.version) {
        return mistake(format_text(tr("%s holds options only: no file names, -o, -h or -V (found in '%s')"),
                                   OPTIONS_VARIABLE, environment_options));
    }
    const ParsedList from_command_line =
        parse_arguments(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
    if (!from_command_line.mistake.empty()) {
        return mistake(from_command_line.mistake);
    }
    const Choices choices = laid_over(laid_over(named, environment), from_command_line.choices);

    ParsedCommand parsed;
    if (choices.help) {
        parsed.out = help_text();
        return parsed;
    }
    if (choices.version) {
        parsed.out = version_text();
        return parsed;
    }
    Settings settings;
    settings.mode = choices.mode.value_or(Mode::compress);
    settings.to_stdout = choices.to_stdout;
    settings.output = choices.output;
    settings.format = choices.format.value_or(TILDRA_FORMAT_FRAME);
    // A level chooses the coding and size of a frame's blocks; --block-size
    // and a classic --format, named, win over it.
    settings.level = choices.level.value_or(DEFAULT_LEVEL);
    const Level level = choices.level ? level_settings(*choices.level) : Level{TILDRA_FORMAT_NONE, 0};
    settings.block_coding = level.coding;
    settings.block_size = choices.block_size.value_or(level.block_size);
    settings.remove_input = choices.remove_input.value_or(false);
    settings.force = choices.force;
    settings.recursive = choices.recursive;
    settings.threads = choices.threads.value_or(1);
    settings.verbosity = choices.verbosity.value_or(0);
    settings.progress_forced = choices.progress;
    settings.with_check = !choices.no_check;
    settings.files = choices.files;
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
    parsed.proceed = true;
    parsed.settings = std::move(settings);
    return parsed;
}

}  // namespace tildra::cmd
