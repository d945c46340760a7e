#include "programs/tildra/app.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <thread>

#include "programs/tildra/codec.hpp"
#include "programs/tildra/options.hpp"
#include "programs/tildra/system.hpp"
#include "programs/tildra/text.hpp"

namespace tildra::cmd {
namespace {

namespace fs = std::filesystem;

constexpr int STATUS_ERROR = 1;
constexpr int STATUS_WARNING = 2;

// One input of the command line: a file, or standard input ("-").
struct Item {
    std::string name;
    bool is_stdin = false;
};

// What the work on one input leaves to print, in the order of the inputs.
struct Report {
    std::string out;
    std::string err;
    int status = 0;
    // -l: the sizes of a file listed in full, for the total line.
    bool listed = false;
    std::uint64_t streams = 0;
    std::uint64_t compressed = 0;
    std::uint64_t original = 0;
};

// The sum of the files -l listed in full.
struct ListTotal {
    unsigned files = 0;
    std::uint64_t streams = 0;
    std::uint64_t compressed = 0;
    std::uint64_t original = 0;
    bool output_failed = false;  // standard output failed: nothing more is written
    void add(const Report& report) {
        if (report.listed) {
            ++files;
            streams += report.streams;
            compressed += report.compressed;
            original += report.original;
        }
    }
};

void add_error(Report& report, const std::string& text) {
    report.err += message_line(text);
    report.status = STATUS_ERROR;
}

void add_warning(Report& report, const Settings& settings, const std::string& text) {
    if (settings.verbosity >= 0) {
        report.err += message_line(text);
    }
    if (report.status == 0) {
        report.status = STATUS_WARNING;
    }
}

void add_note(Report& report, const Settings& settings, const std::string& text) {
    if (settings.verbosity > 0) {
        report.err += message_line(text);
    }
}

const char* suffix_of(tildra_format format) {
    const char* suffix = tildra_format_suffix(format);
    return suffix != nullptr ? suffix : "";
}

// The known suffix `name` ends in, or "": a frame's, or a classic format's.
std::string known_suffix(const std::string& name) {
    for (std::size_t i = 0; i <= tildra_format_count(); ++i) {
        const std::string suffix = suffix_of(i == 0 ? TILDRA_FORMAT_FRAME : tildra_format_at(i - 1));
        if (name.size() > suffix.size() && name.ends_with(suffix) && name[name.size() - suffix.size() - 1] != '/') {
            return suffix;
        }
    }
    return {};
}

std::string stdin_name() { return tr("standard input"); }
std::string stdout_name() { return tr("standard output"); }

// The input of one item, opened and described.
struct OpenInput {
    Fd fd;
    Input input;
    sys::FileStatus st;
};

// Opens a named input; nullopt (with a warning in `report`) for one that is
// to be skipped.
std::optional<OpenInput> open_input(const Item& item, const Settings& settings, Report& report) {
    if (item.is_stdin) {
        OpenInput opened{Fd(), Input{sys::STANDARD_INPUT, stdin_name()}, {}};
        opened.st = sys::status_of(sys::STANDARD_INPUT).value_or(sys::FileStatus{});
        return opened;
    }
    const std::optional<sys::FileStatus> st = sys::status_of(item.name);
    if (!st) {
        fail_with_errno(item.name, tr("cannot open"), errno);
    }
    if (st->directory()) {
        add_warning(report, settings, format_text(tr("%s: is a directory; ignored (-r works on the files in it)"),
                                             item.name.c_str()));
        return std::nullopt;
    }
    // A FIFO or character device named (process substitution's /dev/fd/N
    // among them) is read as a stream, as standard input is; a -r walk
    // takes regular files only.
    if (!st->regular() && !st->character()) {
        add_warning(report, settings, format_text(tr("%s: not a regular file; ignored"), item.name.c_str()));
        return std::nullopt;
    }
    Fd fd(sys::open_for_reading(item.name));
    if (fd.get() < 0) {
        fail_with_errno(item.name, tr("cannot open"), errno);
    }
    OpenInput opened{std::move(fd), Input{-1, item.name}, {}};
    opened.input.fd = opened.fd.get();
    opened.st = sys::status_of(opened.input.fd).value_or(sys::FileStatus{});
    return opened;
}

// Where one item's output goes: standard output, a file, a device or FIFO
// written in place (a stream like standard output), or nowhere.
struct Destination {
    enum class Kind { standard_output, file, in_place, none } kind = Kind::none;
    std::string name;
};

void check_output_name(const std::string& output, const OutputPlace& place, const OpenInput& in,
                       const Settings& settings) {
    if (in.st.regular() && sys::same_file(in.st, place.path)) {
        throw Failure(format_text(tr("%s: the output would be the input file itself"), output.c_str()));
    }
    if (!settings.force && place.needs_force) {
        throw Failure(format_text(tr("%s: already exists; not overwritten (use -f to overwrite it)"), output.c_str()));
    }
}

// Standard output appended to the input file itself (`tildra -dc f >> f`)
// would grow what is being read.
void check_stdout(const OpenInput& in) {
    const std::optional<sys::FileStatus> out = sys::status_of(sys::STANDARD_OUTPUT);
    if (in.st.regular() && out && out->regular() && out->same_file_as(in.st)) {
        throw Failure(format_text(tr("%s: the output would be the input file itself"), in.input.name.c_str()));
    }
}

// A warning when the input changed since it was opened: what was appended
// after the reading ended is missing from the output, and a file cut or
// rewritten meanwhile gave bytes of no one moment.
std::optional<std::string> changed_while_read(const OpenInput& in) {
    const std::optional<sys::FileStatus> now = in.st.regular() ? sys::status_of(in.input.fd) : std::nullopt;
    if (!now) {
        return std::nullopt;
    }
    if (now->size != in.st.size) {
        return format_text(tr("%s: file size changed while it was read"), in.input.name.c_str());
    }
    if (now->modified != in.st.modified) {
        return format_text(tr("%s: file modified while it was read"), in.input.name.c_str());
    }
    return std::nullopt;
}

// --rm removes one name of the input: of a file with other names (hard
// links) the data would stay under those, so, as with gzip, such a file is
// left alone unless -f. A warning when it is.
bool left_for_its_links(const Item& item, const OpenInput& in, const Settings& settings,
                        const Destination& destination, Report& report) {
    if (!settings.remove_input || settings.force || item.is_stdin || destination.kind != Destination::Kind::file ||
        in.st.links <= 1) {
        return false;
    }
    const auto others = static_cast<unsigned long long>(in.st.links - 1);
    add_warning(report, settings,
                settings.mode == Mode::compress
                    ? format_text(tr("%s: has %llu other hard link(s); not compressed, since --rm would remove "
                                     "this name only (-f compresses it)"),
                                  item.name.c_str(), others)
                    : format_text(tr("%s: has %llu other hard link(s); not restored, since --rm would remove "
                                     "this name only (-f restores it)"),
                                  item.name.c_str(), others));
    return true;
}

void remove_input(const Item& item, const Settings& settings, const Destination& destination) {
    if (!settings.remove_input || item.is_stdin || destination.kind != Destination::Kind::file) {
        return;
    }
    const std::optional<sys::FileStatus> st = sys::status_of(item.name);
    if (st && !st->regular()) {
        return;  // a FIFO or device read as a stream stays, as standard input does
    }
    if (!sys::remove_file(item.name)) {
        fail_with_errno(item.name, tr("cannot remove the input file"), errno);
    }
}

// Before an input is removed, the file that replaces it is read back and
// restored in memory: it must give the very bytes that were compressed.
void verify_written(PendingFile& pending, const Coded& coded, const std::string& input_name, unsigned threads) {
    if (!sys::rewind(pending.fd())) {
        fail_with_errno(pending.final_name(), tr("cannot read"), errno);
    }
    const Input written{pending.fd(), pending.final_name()};
    Console silent(ProgressMode::off);
    NullOutput out;
    Restored restored;
    try {
        restored = Restorer(written, threads).run(out, silent);
    } catch (const Failure& failure) {
        throw Failure(format_text(tr("%s: not removed, since its compressed form did not verify: %s"),
                                  input_name.c_str(), failure.what()));
    }
    if (restored.streams.size() != 1 || restored.coded.output_size != coded.input_size ||
        restored.coded.original_hash != coded.original_hash) {
        throw Failure(format_text(tr("%s: not removed, since its compressed form restores other bytes"),
                                  input_name.c_str()));
    }
}

double percent(std::uint64_t part, std::uint64_t whole) {
    return whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

void compress_item(const Item& item, const Settings& settings, Console& console, Report& report) {
    if (!item.is_stdin && !settings.force && !known_suffix(item.name).empty()) {
        add_warning(report, settings, format_text(tr("%s: already has the %s suffix; left as it is (-f compresses it)"),
                                             item.name.c_str(), known_suffix(item.name).c_str()));
        return;
    }
    std::optional<OpenInput> in = open_input(item, settings, report);
    if (!in) {
        return;
    }
    Compressor compressor(in->input, Coding{settings.format, settings.block_coding, settings.block_size,
                                            settings.block_threads});
    Destination destination;
    if (settings.output) {
        destination = {Destination::Kind::file, *settings.output};
    } else if (settings.to_stdout || item.is_stdin) {
        destination = {Destination::Kind::standard_output, stdout_name()};
    } else {
        destination = {Destination::Kind::file, item.name + suffix_of(compressor.format())};
    }
    if (left_for_its_links(item, *in, settings, destination, report)) {
        return;
    }
    Coded coded;
    if (destination.kind == Destination::Kind::file) {
        const OutputPlace place = find_output_place(destination.name);
        check_output_name(destination.name, place, *in, settings);
        PendingFile pending(destination.name, place);
        if (pending.in_place()) {
            destination.kind = Destination::Kind::in_place;  // the input stays, as with -c
            if (is_terminal(pending.fd())) {
                throw Failure(format_text(tr("%s: compressed data are not written to a terminal"),
                                          destination.name.c_str()));
            }
        }
        coded = compressor.run(pending.output(), settings.with_check, settings.remove_input, console);
        if (settings.remove_input && !pending.in_place()) {
            verify_written(pending, coded, in->input.name, settings.block_threads);
        }
        const bool metadata = !item.is_stdin && in->st.regular();
        pending.commit(metadata ? in->st.mode : default_file_mode(), metadata ? &in->st : nullptr,
                       settings.remove_input, settings.force);
    } else {
        check_stdout(*in);
        FdOutput out(sys::STANDARD_OUTPUT, stdout_name());
        coded = compressor.run(out, settings.with_check, false, console);
    }
    // The output stays, as gzip leaves it: it holds what was read. The
    // input, possibly holding more, stays too.
    if (const std::optional<std::string> changed = changed_while_read(*in)) {
        add_warning(report, settings, *changed);
    } else {
        remove_input(item, settings, destination);
    }
    add_note(report, settings,
             format_text(tr("%s: %.1f%% of the original size, %s written to %s"), in->input.name.c_str(),
                    percent(coded.output_size, coded.input_size), tildra_format_name(coded.format),
                    destination.name.c_str()));
}

std::string check_words(CheckFound check) {
    return check == CheckFound::passed ? tr("the check passed") : tr("no check: it may be cut short or written without one");
}

// The format and check of each stream, for -v.
std::string stream_words(const Restored& restored) {
    if (stream_count(restored) == 1) {
        return format_text(tr("%s, %s"), tildra_format_name(restored.coded.format), check_words(restored.check).c_str());
    }
    std::string formats;
    std::uint64_t checked = 0;
    for (const StreamRestored& stream : restored.streams) {
        const std::uint64_t count = stream.format == TILDRA_FORMAT_FRAME ? stream.frames : 1;
        for (std::uint64_t i = 0; i < count; ++i) {
            formats += (formats.empty() ? "" : ", ") + std::string(tildra_format_name(stream.format));
        }
        checked += stream.checked ? count : 0;
    }
    return format_text(tr("%zu streams: %s; %zu with a check, which passed"),
                       static_cast<std::size_t>(stream_count(restored)), formats.c_str(),
                       static_cast<std::size_t>(checked));
}

// A joined file whose last stream alone lacks the check the classic streams
// before it carry was most likely cut short just where that check began.
void warn_of_a_missing_last_check(const Restored& restored, const std::string& name, const Settings& settings,
                                  Report& report) {
    if (restored.streams.size() > 1 && !restored.streams.back().checked &&
        std::any_of(restored.streams.begin(), restored.streams.end() - 1, [](const StreamRestored& stream) {
            return stream.checked && stream.format != TILDRA_FORMAT_FRAME;
        })) {
        add_warning(report, settings,
                    format_text(tr("%s: the last stream has no check, though streams before it have one: the file "
                                   "may be cut short where its check began"),
                                name.c_str()));
    }
}

void restore_item(const Item& item, const Settings& settings, Console& console, Report& report) {
    const bool testing = settings.mode == Mode::test;
    Destination destination;
    if (testing) {
        destination = {Destination::Kind::none, ""};
    } else if (settings.output) {
        destination = {Destination::Kind::file, *settings.output};
    } else if (settings.to_stdout || item.is_stdin) {
        destination = {Destination::Kind::standard_output, stdout_name()};
    } else {
        const std::string suffix = known_suffix(item.name);
        if (suffix.empty()) {
            add_warning(report, settings,
                        format_text(tr("%s: unknown suffix (not .tdr, .qorb, .qora or .zarn); ignored (-c or -o restore it)"),
                               item.name.c_str()));
            return;
        }
        destination = {Destination::Kind::file, item.name.substr(0, item.name.size() - suffix.size())};
    }
    if (item.is_stdin && is_terminal(sys::STANDARD_INPUT)) {
        throw Failure(format_text(tr("%s: compressed data are not read from a terminal (redirect standard input)"),
                             stdin_name().c_str()));
    }
    std::optional<OpenInput> in = open_input(item, settings, report);
    if (!in) {
        return;
    }
    if (left_for_its_links(item, *in, settings, destination, report)) {
        return;
    }
    Restorer restorer(in->input, settings.block_threads);
    Restored restored;
    if (destination.kind == Destination::Kind::file) {
        const OutputPlace place = find_output_place(destination.name);
        check_output_name(destination.name, place, *in, settings);
        PendingFile pending(destination.name, place);
        if (pending.in_place()) {
            destination.kind = Destination::Kind::in_place;  // the input stays, as with -c
        } else {
            pending.output().leave_holes();  // a sparse file comes back sparse
        }
        restored = restorer.run(pending.output(), console);
        const bool metadata = !item.is_stdin && in->st.regular();
        pending.commit(metadata ? in->st.mode : default_file_mode(), metadata ? &in->st : nullptr,
                       settings.remove_input, settings.force);
    } else if (destination.kind == Destination::Kind::standard_output) {
        check_stdout(*in);
        FdOutput out(sys::STANDARD_OUTPUT, stdout_name());
        restored = restorer.run(out, console);
    } else {
        NullOutput out;
        restored = restorer.run(out, console);
    }
    if (const std::optional<std::string> changed = changed_while_read(*in)) {
        add_warning(report, settings, *changed);
    } else if (settings.remove_input && destination.kind == Destination::Kind::file && !item.is_stdin &&
               restored.check != CheckFound::passed) {
        // Without a check nothing says the restored bytes are the original
        // ones, so the compressed file may be the only good copy.
        add_warning(report, settings,
                    format_text(tr("%s: not removed, since it has no check to verify the restored bytes"),
                                in->input.name.c_str()));
    } else {
        remove_input(item, settings, destination);
    }
    warn_of_a_missing_last_check(restored, in->input.name, settings, report);
    if (testing) {
        add_note(report, settings,
                 format_text(tr("%s: OK (%s)"), in->input.name.c_str(), stream_words(restored).c_str()));
    } else {
        add_note(report, settings,
                 format_text(tr("%s: restored to %s (%s)"), in->input.name.c_str(), destination.name.c_str(),
                             stream_words(restored).c_str()));
    }
}

constexpr int CHECK_WIDTH = 12;

std::string list_header() {
    return padded(tr("streams"), 7, Align::right) + " " + padded(tr("format"), 6, Align::left) + " " +
           padded(tr("compressed"), 12, Align::right) + " " + padded(tr("original"), 12, Align::right) + " " +
           padded(tr("ratio"), 6, Align::right) + "  " + padded(tr("check"), CHECK_WIDTH, Align::left) + " " +
           tr("name") + "\n";
}

// Exact bytes with -v; else, as xz -l does, KiB, MiB, ... with one decimal.
std::string size_words(std::uint64_t size, const Settings& settings) {
    if (settings.verbosity > 0 || size < 1024) {
        return format_text(settings.verbosity > 0 ? "%llu" : "%llu B", static_cast<unsigned long long>(size));
    }
    static constexpr const char* UNITS[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double value = static_cast<double>(size) / 1024.0;
    std::size_t unit = 0;
    while (value >= 1024.0 && unit + 1 < std::size(UNITS)) {
        value /= 1024.0;
        ++unit;
    }
    return format_text("%.1f %s", value, UNITS[unit]);
}

std::string list_row(const std::string& streams, const std::string& format, std::uint64_t compressed,
                     std::optional<std::uint64_t> original, const std::string& check, const std::string& name,
                     const Settings& settings) {
    const std::string ratio = !original || *original == 0
                                  ? std::string("-")
                                  : format_text("%.3f", static_cast<double>(compressed) / static_cast<double>(*original));
    return padded(streams, 7, Align::right) + " " + padded(format, 6, Align::left) + " " +
           padded(size_words(compressed, settings), 12, Align::right) + " " +
           padded(original ? size_words(*original, settings) : std::string("-"), 12, Align::right) + " " +
           padded(ratio, 6, Align::right) + "  " + padded(check, CHECK_WIDTH, Align::left) + " " + name + "\n";
}

std::string list_total_line(const ListTotal& total, const Settings& settings) {
    return list_row(std::to_string(total.streams), "", total.compressed, total.original, "",
                    format_text(tr("(total of %u files)"), total.files), settings);
}

// Whether a regular file is one stream followed by its check, with every
// coded byte as written: the check's hash of them, compared without decoding
// them. Its check then, or nullopt.
std::optional<Check> intact_check(const OpenInput& in) {
    if (!in.st.regular() || in.st.size < CHECK_SIZE + 8) {
        return std::nullopt;
    }
    const std::uint64_t coded_size = in.st.size - CHECK_SIZE;
    std::array<std::uint8_t, CHECK_SIZE> bytes{};
    if (sys::read_at(in.input.fd, bytes.data(), bytes.size(), coded_size) != static_cast<long>(CHECK_SIZE)) {
        return std::nullopt;
    }
    const std::optional<Check> check = decode_check(bytes);
    if (!check) {
        return std::nullopt;
    }
    Hasher hasher;
    std::vector<std::uint8_t> chunk(std::size_t{1} << 18);
    for (std::uint64_t at = 0; at < coded_size;) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(coded_size - at, chunk.size()));
        const long got = sys::read_at(in.input.fd, chunk.data(), want, at);
        if (got <= 0) {
            return std::nullopt;
        }
        hasher.update(chunk.data(), static_cast<std::size_t>(got));
        at += static_cast<std::uint64_t>(got);
    }
    return hasher.digest() == check->coded_hash ? check : std::nullopt;
}

// The check column: what was verified, in words.
std::string list_check_words(const Restored& restored) {
    switch (restored.check) {
        case CheckFound::passed:
            return tr("XXH3 ok");
        case CheckFound::partial:
            return tr("partial");
        case CheckFound::none:
            break;
    }
    return tr("none");
}

// A part of a regular file, [start, start + size), for the library's
// random-access calls on frames.
struct FileWindow {
    int fd;
    std::uint64_t start;
};

long long read_window(void* opaque, void* dst, size_t size, std::uint64_t offset) {
    const auto* window = static_cast<const FileWindow*>(opaque);
    return sys::read_at(window->fd, dst, size, window->start + offset);
}

// The frames of a part of a file as their headers, seek tables and footers
// give them, without decoding any block; with `blocks`, every block's too.
struct FramesListed {
    std::uint64_t frames = 0;
    std::uint64_t content = 0;
    std::vector<tildra_frame_block_entry> blocks;
};

void keep_block(void* opaque, const tildra_frame_block_entry* entry) {
    static_cast<FramesListed*>(opaque)->blocks.push_back(*entry);
}

std::optional<FramesListed> list_frames(int fd, std::uint64_t start, std::uint64_t size, bool blocks) {
    FileWindow window{fd, start};
    const tildra_frame_source source{read_window, size, &window};
    FramesListed listed;
    if (tildra_frame_source_content_size(&source, &listed.content) != TILDRA_OK ||
        tildra_frame_list(&source, &listed.frames, blocks ? keep_block : nullptr, &listed) != TILDRA_OK) {
        return std::nullopt;
    }
    return listed;
}

// -l -v: each block of the frames listed, under the row of their file.
std::string block_lines(const std::vector<tildra_frame_block_entry>& blocks, std::uint64_t frames_before,
                        std::uint64_t input_offset, std::uint64_t content_offset) {
    std::string text = padded(tr("frame"), 9, Align::right) + " " + padded(tr("block"), 7, Align::right) + " " +
                       padded(tr("file offset"), 12, Align::right) + " " + padded(tr("data offset"), 12, Align::right) + " " +
                       padded(tr("compressed"), 12, Align::right) + " " + padded(tr("original"), 12, Align::right) +
                       "  " + tr("coding") + "\n";
    for (const tildra_frame_block_entry& entry : blocks) {
        const auto number = [](std::uint64_t n) { return std::to_string(n); };
        const char* coding = entry.block.coding == TILDRA_FORMAT_NONE ? tr("stored") : tildra_format_name(entry.block.coding);
        text += padded(number(frames_before + entry.block.frame), 9, Align::right) + " " + padded(number(entry.block.index), 7, Align::right) +
                " " + padded(number(input_offset + entry.input_offset), 12, Align::right) + " " +
                padded(number(content_offset + entry.block.offset), 12, Align::right) + " " +
                padded(number(entry.coded_size), 12, Align::right) + " " + padded(number(entry.block.size), 12, Align::right) +
                "  " + coding + "\n";
    }
    return text;
}

// Without -v a file that is one stream and its check is listed from the
// check, once the hash of its compressed bytes matches, and a file of frames
// alone from their footers; any other file (and every file with -v) is
// restored in memory and its checks verified, and with -v the blocks of its
// frames are listed.
void list_item(const Item& item, const Settings& settings, Console& console, Report& report) {
    std::optional<OpenInput> in = open_input(item, settings, report);
    if (!in) {
        return;
    }
    const std::string shown_name = item.is_stdin ? std::string("-") : item.name;
    const bool verbose = settings.verbosity > 0;
    const std::optional<Check> intact = verbose ? std::nullopt : intact_check(*in);
    Restorer restorer(in->input, settings.block_threads);
    if (intact) {
        report.listed = true;
        report.streams = 1;
        report.compressed = in->st.size;
        report.original = intact->size;
        report.out += list_row("1", tildra_format_name(restorer.format()), report.compressed, report.original,
                               tr("XXH3 intact"), shown_name, settings);
        return;
    }
    if (!verbose && in->st.regular() && restorer.format() == TILDRA_FORMAT_FRAME) {
        if (const std::optional<FramesListed> listed = list_frames(in->input.fd, 0, in->st.size, false)) {
            report.listed = true;
            report.streams = listed->frames;
            report.compressed = in->st.size;
            report.original = listed->content;
            report.out += list_row(std::to_string(listed->frames), tildra_format_name(TILDRA_FORMAT_FRAME),
                                   report.compressed, report.original, tr("footer ok"), shown_name, settings);
            return;
        }
    }
    NullOutput out;
    try {
        const Restored restored = restorer.run(out, console);
        const bool one_format = std::all_of(restored.streams.begin(), restored.streams.end(),
                                            [&](const StreamRestored& s) { return s.format == restored.coded.format; });
        report.listed = true;
        report.streams = stream_count(restored);
        report.compressed = restored.coded.input_size;
        report.original = restored.coded.output_size;
        report.out += list_row(std::to_string(report.streams),
                               one_format ? tildra_format_name(restored.coded.format) : tr("mixed"), report.compressed,
                               report.original, list_check_words(restored), shown_name, settings);
        if (verbose && in->st.regular()) {
            std::uint64_t content_offset = 0;
            std::uint64_t frames = 0;
            for (const StreamRestored& stream : restored.streams) {
                if (stream.format == TILDRA_FORMAT_FRAME) {
                    const std::optional<FramesListed> listed =
                        list_frames(in->input.fd, stream.input_offset, stream.input_size, true);
                    if (listed) {
                        report.out += block_lines(listed->blocks, frames, stream.input_offset, content_offset);
                    }
                    frames += stream.frames;
                }
                content_offset += stream.original_size;
            }
        }
        warn_of_a_missing_last_check(restored, in->input.name, settings, report);
    } catch (const Failure& failure) {
        add_error(report, failure.what());
        const std::uint64_t size = in->st.regular() ? in->st.size : 0;
        report.out += list_row("-", tildra_format_name(restorer.format()), size, std::nullopt, tr("FAILED"),
                               shown_name, settings);
    }
}

Report process(const Item& item, const Settings& settings, Console& console) {
    Report report;
    try {
        switch (settings.mode) {
            case Mode::compress:
                compress_item(item, settings, console, report);
                break;
            case Mode::decompress:
            case Mode::test:
                restore_item(item, settings, console, report);
                break;
            case Mode::list:
                list_item(item, settings, console, report);
                break;
        }
    } catch (const Failure& failure) {
        add_error(report, failure.what());
    } catch (const std::bad_alloc&) {
        add_error(report, format_text(tr("%s: out of memory"), item.is_stdin ? stdin_name().c_str() : item.name.c_str()));
    }
    return report;
}

// Adds the files under `dir` that this mode works on to `found`. A directory
// that cannot be read is named, and the walk goes on with the rest; symbolic
// links are not followed, and named with -v.
void walk(const fs::path& dir, const Settings& settings, std::vector<std::string>& found, Report& report) {
    std::error_code error;
    std::vector<fs::directory_entry> entries;
    fs::directory_iterator it(dir, error);
    if (error) {
        add_error(report, format_text("%s: %s: %s", sys::name_of(dir).c_str(), tr("cannot open the directory"),
                                      sys::error_text(error.value()).c_str()));
        return;
    }
    for (const fs::directory_iterator end; !error && it != end; it.increment(error)) {
        entries.push_back(*it);
    }
    if (error) {
        add_error(report, format_text("%s: %s: %s", sys::name_of(dir).c_str(), tr("cannot read the directory"),
                                      sys::error_text(error.value()).c_str()));
    }
    // In the order of their names, so that the messages come in one order.
    std::sort(entries.begin(), entries.end());
    for (const fs::directory_entry& entry : entries) {
        const fs::file_status status = entry.symlink_status(error);
        const std::string path = sys::name_of(entry.path());
        if (error) {
            continue;  // gone since the directory was read
        }
        if (fs::is_symlink(status)) {
            add_note(report, settings, format_text(tr("%s: a symbolic link; skipped"), path.c_str()));
        } else if (fs::is_directory(status)) {
            walk(entry.path(), settings, found, report);
        } else if (fs::is_regular_file(status)) {
            // In a walk, only the files this mode works on are taken.
            const bool compressed = !known_suffix(path).empty();
            if ((settings.mode == Mode::compress) != compressed) {
                found.push_back(path);
            }
        }
    }
}

// The inputs the arguments name, directories walked with -r.
std::vector<Item> expand_inputs(const Settings& settings, Report& report) {
    std::vector<Item> items;
    if (settings.files.empty()) {
        items.push_back({"-", true});
        return items;
    }
    for (const std::string& name : settings.files) {
        if (name == "-") {
            items.push_back({name, true});
            continue;
        }
        std::error_code error;
        if (!settings.recursive || !fs::is_directory(sys::path_of(name), error)) {
            items.push_back({name, false});
            continue;
        }
        std::vector<std::string> found;
        walk(sys::path_of(name), settings, found, report);
        std::sort(found.begin(), found.end());
        for (std::string& path : found) {
            items.push_back({std::move(path), false});
        }
    }
    return items;
}

std::optional<std::uint64_t> total_size(const std::vector<Item>& items) {
    std::uint64_t total = 0;
    for (const Item& item : items) {
        const std::optional<sys::FileStatus> st =
            item.is_stdin ? sys::status_of(sys::STANDARD_INPUT) : sys::status_of(item.name);
        if (!st || !st->regular()) {
            return std::nullopt;
        }
        total += st->size;
    }
    return total;
}

// -T's threads: `files` files coded at once, each with `blocks` of the
// library's threads for the blocks of its frame.
struct Threads {
    unsigned files = 1;
    unsigned blocks = 1;
};

// Files coded at once take the threads first, one each, up to the number of
// files; what is left is shared out evenly among them for their blocks
// (-T8 on 3 files: 3 at once, 2 threads each). Outputs that follow one
// another on standard output are written one file at a time, with all the
// threads on its blocks.
Threads thread_count(const Settings& settings, const std::vector<Item>& items) {
    const bool shared_stdout = settings.mode == Mode::decompress || settings.mode == Mode::compress
                                   ? settings.to_stdout || std::any_of(items.begin(), items.end(),
                                                                       [](const Item& i) { return i.is_stdin; })
                                   : false;
    const unsigned wanted = std::max(1u, settings.threads == 0 ? sys::usable_cores() : settings.threads);
    Threads threads;
    if (!shared_stdout) {
        threads.files = std::min<unsigned>(wanted, static_cast<unsigned>(std::min<std::size_t>(items.size(), 128)));
        threads.files = std::max(1u, threads.files);
    }
    threads.blocks = std::max(1u, wanted / threads.files);
    return threads;
}

// Writes all of `text`; false, with errno saying why, when the descriptor
// takes no more.
bool write_stream(int fd, const std::string& text) { return sys::write_text(fd, text); }

std::string stdout_failure(int error) {
    return message_line(format_text("%s: %s: %s", stdout_name().c_str(), tr("cannot write"), sys::error_text(error).c_str()));
}

int combine(int status, int more) {
    if (status == STATUS_ERROR || more == STATUS_ERROR) {
        return STATUS_ERROR;
    }
    return std::max(status, more);
}

// Codes the items on `threads` threads; the reports are printed in the order
// of the items, each as soon as it and all before it are done. With more
// than one, `threads` workers code and this thread only prints: a file it
// coded would hold back the reports of the others.
int run_items(const std::vector<Item>& items, const Settings& settings, Console& console, unsigned threads,
              ListTotal& total) {
    std::vector<std::optional<Report>> reports(items.size());
    std::mutex mutex;
    std::condition_variable done;
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i = next++; i < items.size(); i = next++) {
            Report report = process(items[i], settings, console);
            const std::lock_guard lock(mutex);
            reports[i] = std::move(report);
            done.notify_all();
        }
    };
    std::vector<std::jthread> workers;
    if (threads > 1) {
        for (unsigned t = 0; t < threads; ++t) {
            workers.emplace_back(work);
        }
    }
    int status = 0;
    bool listed = false;
    bool stdout_failed = false;  // named once; what follows is not written
    const auto print = [&](Report& report) {
        if (!report.out.empty() && settings.mode == Mode::list && !listed) {
            report.out = list_header() + report.out;
            listed = true;
        }
        if (!stdout_failed && !write_stream(sys::STANDARD_OUTPUT, report.out)) {
            stdout_failed = true;
            report.err += stdout_failure(errno);
            report.status = STATUS_ERROR;
        }
        if (!report.err.empty()) {
            console.message(report.err);
        }
        status = combine(status, report.status);
        total.add(report);
        total.output_failed = stdout_failed;
    };
    if (threads == 1) {
        for (std::size_t i = next++; i < items.size(); i = next++) {
            Report report = process(items[i], settings, console);
            print(report);
        }
        return status;
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return reports[i].has_value(); });
        Report report = std::move(*reports[i]);
        lock.unlock();
        print(report);
    }
    return status;
}

}  // namespace

int run(int argc, const char* const* argv) {
    start_translation();
    default_file_mode();  // reads the umask while there is one thread
    const std::vector<std::string> words = sys::arguments(argc, argv);
    std::vector<const char*> word_pointers;
    for (const std::string& word : words) {
        word_pointers.push_back(word.c_str());
    }
    word_pointers.push_back(nullptr);
    const ParsedCommand parsed =
        parse_command_line(static_cast<int>(words.size()), word_pointers.data(), std::getenv(OPTIONS_VARIABLE));
    if (!parsed.proceed) {
        if (!write_stream(sys::STANDARD_OUTPUT, parsed.out)) {
            write_stream(sys::STANDARD_ERROR, stdout_failure(errno));
            return STATUS_ERROR;
        }
        write_stream(sys::STANDARD_ERROR, parsed.err);
        return parsed.status;
    }
    const Settings& settings = parsed.settings;
    Report expansion;
    const std::vector<Item> items = expand_inputs(settings, expansion);
    if (!expansion.err.empty()) {
        write_stream(sys::STANDARD_ERROR, expansion.err);
    }
    if (settings.output && items.size() > 1) {
        write_stream(sys::STANDARD_ERROR,
                     message_line(tr("-o names the output of one input, but several files are given")));
        return STATUS_ERROR;
    }
    const bool writes_stdout = settings.mode == Mode::compress && !settings.output &&
                               (settings.to_stdout ||
                                std::any_of(items.begin(), items.end(), [](const Item& i) { return i.is_stdin; }));
    if (writes_stdout && is_terminal(sys::STANDARD_OUTPUT)) {
        write_stream(sys::STANDARD_ERROR,
                     message_line(format_text(tr("%s: compressed data are not written to a terminal (redirect "
                                                 "standard output, or name a file with -o)"),
                                              stdout_name().c_str())));
        return STATUS_ERROR;
    }
    const sys::StopCleanup cleanup = remove_temporaries_on_stop();
    ProgressMode progress = ProgressMode::off;
    if (settings.progress_forced) {
        progress = ProgressMode::forced;
    } else if (is_terminal(sys::STANDARD_ERROR) && settings.verbosity >= 0 && settings.mode != Mode::list) {
        progress = ProgressMode::on_terminal;
    }
    Console console(progress);
    console.set_total(total_size(items));
    ListTotal total;
    const Threads threads = thread_count(parsed.settings, items);
    Settings run_settings = parsed.settings;
    run_settings.block_threads = threads.blocks;
    const int status = run_items(items, run_settings, console, threads.files, total);
    int listed_status = 0;
    if (settings.mode == Mode::list && total.files > 1 && !total.output_failed &&
        !write_stream(sys::STANDARD_OUTPUT, list_total_line(total, settings))) {
        console.message(stdout_failure(errno));
        listed_status = STATUS_ERROR;
    }
    console.finish();
    return combine(combine(status, listed_status), expansion.status);
}

}  // namespace tildra::cmd
