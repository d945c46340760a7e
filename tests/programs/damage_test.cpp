// Compressed files that were cut off or damaged, and faults of the
// environment around the programs.
//
// Every file of the test corpus, compressed by each program, is cut off at
// many points and has bytes flipped. The cuts are decoded in memory through
// the models' entry points, where thousands of them cost little, and a few of
// them, like the flipped files, through the built programs, as a user would
// meet them. A cut-off stream must always be reported as damaged (exit
// status 1), never restored as if it were whole; a flipped byte may go
// unnoticed, since the format has no check value, but must never crash a
// program or touch any file other than the output.
//
// The expected messages are written here as the Shift_JIS bytes of their
// Japanese texts (given in the comments), independently of the programs'
// own sources.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "lib/order1/order1_model.hpp"
#include "lib/ppm/ppm_model.hpp"
#include "tests/support/process_runner.hpp"
#include "tests/support/program_platform.hpp"
#include "tests/support/test_support.hpp"

namespace tildra {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::ProcessResult;

// ---------------------------------------------------------------------------
// The programs, with their models for the in-memory cases.

using EncodeFn = ModelCounts (*)(ByteReader&, ByteWriter&);
using DecodeFn = DecodeResult (*)(ByteReader&, ByteWriter&);

struct Program {
    const char* name;
    const char* binary;
    const char* signature;
    EncodeFn encode;
    DecodeFn decode;
    bool prints_run_report;  // a successful run prints one line on standard output
};

void PrintTo(const Program& program, std::ostream* os) { *os << program.name; }

const std::vector<Program>& programs() {
    static const std::vector<Program> table = {
        {"zarn", TILDRA_ZARN_BINARY, "ZARN", order1::encode_stream, order1::decode_stream, false},
        {"qor_a", TILDRA_QOR_A_BINARY, "QORA", ppm::encode_stream<ppm::FixedPool>, ppm::decode_stream<ppm::FixedPool>,
         true},
        {"qor_b", TILDRA_QOR_B_BINARY, "QORB", ppm::encode_stream<ppm::Recycling>, ppm::decode_stream<ppm::Recycling>,
         true},
    };
    return table;
}

// ---------------------------------------------------------------------------
// Messages about one file: the name, byte for byte, then the text.

// " は壊れています\n" (the file is damaged)
std::string damaged(const std::string& name) {
    return name + " \x82\xcd\x89\xf3\x82\xea\x82\xc4\x82\xa2\x82\xdc\x82\xb7\n";
}
// " をオープンできません\n" (cannot open the file)
std::string cannot_open(const std::string& name) {
    return name + " \x82\xf0\x83\x49\x81\x5b\x83\x76\x83\x93\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1\n";
}
// " が見つかりません\n" (the file cannot be found)
std::string not_found(const std::string& name) {
    return name + " \x82\xaa\x8c\xa9\x82\xc2\x82\xa9\x82\xe8\x82\xdc\x82\xb9\x82\xf1\n";
}
// " は入力ファイルと同じファイルです\n" (the output is the input file itself)
std::string same_as_input(const std::string& name) {
    return name +
           " \x82\xcd\x93\xfc\x97\xcd\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xc6\x93\xaf\x82\xb6\x83\x74\x83\x40"
           "\x83\x43\x83\x8b\x82\xc5\x82\xb7\n";
}
// " を読み込めません\n" (cannot read the file)
std::string cannot_read(const std::string& name) {
    return name + " \x82\xf0\x93\xc7\x82\xdd\x8d\x9e\x82\xdf\x82\xdc\x82\xb9\x82\xf1\n";
}
// " に書き込めません\n" (cannot write the file)
std::string cannot_write(const std::string& name) {
    return name + " \x82\xc9\x8f\x91\x82\xab\x8d\x9e\x82\xdf\x82\xdc\x82\xb9\x82\xf1\n";
}

// ---------------------------------------------------------------------------
// Files and directories.

Bytes read_bytes(const fs::path& path) { return test::read_file(path.string()); }


// What a directory holds, down to the bytes: every entry by its path
// relative to the directory, links not followed.
struct EntryState {
    fs::file_type type = fs::file_type::none;
    fs::perms perms = fs::perms::none;
    Bytes content;            // regular files
    std::string link_target;  // symbolic links
    bool operator==(const EntryState&) const = default;
};
using Snapshot = std::map<std::string, EntryState>;

// Everything in `dir` but the entry `left_out`, the output a run may write.
Snapshot snapshot(const fs::path& dir, const std::string& left_out) {
    Snapshot result;
    for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied);
         it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = fs::relative(it->path(), dir).string();
        if (name == left_out) {
            continue;
        }
        const fs::file_status status = it->symlink_status();
        EntryState state;
        state.type = status.type();
        state.perms = status.permissions();
        if (state.type == fs::file_type::regular && (state.perms & fs::perms::owner_read) != fs::perms::none) {
            state.content = read_bytes(it->path());
        } else if (state.type == fs::file_type::symlink) {
            state.link_target = fs::read_symlink(it->path()).string();
        }
        result[name] = std::move(state);
    }
    return result;
}

// The names of the entries that differ between two snapshots, or "".
std::string changes(const Snapshot& before, const Snapshot& after) {
    std::set<std::string> names;
    for (const auto& [name, state] : before) {
        names.insert(name);
    }
    for (const auto& [name, state] : after) {
        names.insert(name);
    }
    std::string changed;
    for (const std::string& name : names) {
        const auto b = before.find(name);
        const auto a = after.find(name);
        if (b == before.end() || a == after.end() || !(b->second == a->second)) {
            changed += (changed.empty() ? "" : ", ") + name;
        }
    }
    return changed;
}

// A fresh directory, removed with everything in it at the end.
class Workspace : public test::Workspace {
public:
    Workspace() : test::Workspace("tildra_damage") {}

    // Everything in the directory but `output`.
    Snapshot state(const std::string& output = "") const { return snapshot(dir(), output); }

    ProcessResult run(const Program& program, const std::vector<std::string>& args) const {
        return test::run_process(program.binary, args, dir());
    }
};

// ---------------------------------------------------------------------------
// Outcomes of a run.

// Ended with exit status 1, `message` alone on standard error, nothing on
// standard output.
testing::AssertionResult failed_with(const ProcessResult& result, const std::string& message) {
    if (!result.launch_error.empty()) {
        return testing::AssertionFailure() << "could not start: " << result.launch_error;
    }
    if (!result.exited || result.exit_status != 1 || result.err != message || !result.out.empty()) {
        return testing::AssertionFailure() << "expected exit status 1 and \"" << message
                                           << "\" on standard error alone; got " << test::describe(result);
    }
    return testing::AssertionSuccess();
}

// A completed run: exit status 0, nothing on standard error, and on standard
// output the run report of a PPM program or nothing from zarn.
testing::AssertionResult succeeded(const Program& program, const ProcessResult& result) {
    const bool report_ok = program.prints_run_report
                               ? result.out.starts_with("time is ") && result.out.ends_with("\n") &&
                                     std::count(result.out.begin(), result.out.end(), '\n') == 1
                               : result.out.empty();
    if (!result.exited || result.exit_status != 0 || !result.err.empty() || !report_ok) {
        return testing::AssertionFailure() << "expected a completed run; got " << test::describe(result);
    }
    return testing::AssertionSuccess();
}

bool starts_with(const Bytes& bytes, const Bytes& prefix, std::size_t length) {
    return bytes.size() >= length && prefix.size() >= length &&
           std::equal(prefix.begin(), prefix.begin() + static_cast<std::ptrdiff_t>(length), bytes.begin());
}

Bytes with_signature(const Program& program, const Bytes& coded) {
    Bytes file(4 + coded.size());
    std::copy_n(program.signature, 4, file.begin());
    std::copy(coded.begin(), coded.end(), file.begin() + 4);
    return file;
}

Bytes first_bytes(const Bytes& bytes, std::size_t count) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
}

// ---------------------------------------------------------------------------
// Which cuts and flips are tried in memory.

// Under AddressSanitizer every PPM context store costs milliseconds to tens
// of milliseconds, as the sanitizer marks the store's large blocks when they
// are released; the sanitized build therefore tries a spread of points in
// every stream, in place of every point of the short ones, and fewer in the
// long ones.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

// A file up to this size has its coded stream cut, and a byte flipped, at
// every point.
constexpr std::size_t EVERY_POINT_LIMIT = SANITIZED ? 0 : 8192;
// In a longer stream: its first eight bytes, its last byte, and between them
// cuts spread evenly, as many as restore together about this many bytes (a
// cut restores the part of the file before it), at least MIN_SPREAD and at
// most MAX_SPREAD.
constexpr double CUT_BUDGET_BYTES = SANITIZED ? 1.0e6 : 3.0e6;
constexpr std::size_t MIN_SPREAD = 4;
constexpr std::size_t MAX_SPREAD = SANITIZED ? 16 : 40;

bool every_point(std::size_t plain_size) { return plain_size <= EVERY_POINT_LIMIT; }

std::vector<std::size_t> cut_points(std::size_t coded_size, std::size_t plain_size) {
    std::set<std::size_t> points;
    if (every_point(plain_size)) {
        for (std::size_t k = 0; k < coded_size; ++k) {
            points.insert(k);
        }
        return {points.begin(), points.end()};
    }
    for (std::size_t k = 0; k < std::min<std::size_t>(8, coded_size); ++k) {
        points.insert(k);
    }
    points.insert(coded_size - 1);
    const double plain = static_cast<double>(std::max<std::size_t>(plain_size, 1));
    const double left = std::max(0.0, CUT_BUDGET_BYTES - plain);
    const auto spread = std::clamp(static_cast<std::size_t>(left / (plain / 2)), MIN_SPREAD, MAX_SPREAD);
    for (std::size_t i = 1; i <= spread; ++i) {
        points.insert(coded_size * i / (spread + 1));
    }
    return {points.begin(), points.end()};
}

// ---------------------------------------------------------------------------
// Every corpus file with every program.

std::vector<std::string> corpus_files() {
    std::vector<std::string> names;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(test::corpus_dir(), error)) {
        if (entry.is_regular_file() && entry.path().extension() != ".md") {
            names.push_back(entry.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

using CorpusCase = std::tuple<Program, std::string>;

std::string case_name(const testing::TestParamInfo<CorpusCase>& info) {
    std::string name = std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
    std::replace_if(
        name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
}

TEST(DamageCorpus, IsThere) { EXPECT_GE(corpus_files().size(), 10u) << "no corpus files in " << test::corpus_dir(); }

class CorpusDamageTest : public testing::TestWithParam<CorpusCase> {
protected:
    void SetUp() override {
        plain_ = test::read_file(test::corpus_dir() + "/" + std::get<1>(GetParam()));
        coded_ = test::encode_with(program().encode, plain_);
        ASSERT_GT(coded_.size(), 4u);
    }

    const Program& program() const { return std::get<0>(GetParam()); }

    Bytes plain_;
    Bytes coded_;
};

// A stream cut off anywhere is found to be cut off, after restoring a part of
// the file before the cut and nothing else. In a short file a byte is also
// flipped at every position: decoding then ends in one of the three ways,
// and what it restores begins with the bytes that come before the damage,
// which the cut at the same position restores.
TEST_P(CorpusDamageTest, CutsAndFlipsInMemory) {
    const bool flips = every_point(plain_.size());
    const std::size_t flip_limit = 4 * plain_.size() + STREAM_BUFFER_SIZE;
    std::size_t failures = 0;
    std::size_t last_restored = 0;
    for (const std::size_t cut : cut_points(coded_.size(), plain_.size())) {
        const test::Decoded out = test::decode_with(program().decode, first_bytes(coded_, cut));
        // The cut may fall in the end symbol's bytes, after the last byte of
        // the file was restored.
        const bool is_prefix = starts_with(plain_, out.bytes, out.bytes.size());
        if (out.result.end != DecodeEnd::truncated || !is_prefix || out.consumed != cut ||
            out.bytes.size() < last_restored) {
            ADD_FAILURE() << "cut to " << cut << " of " << coded_.size() << " coded bytes: end "
                          << static_cast<int>(out.result.end) << ", " << out.bytes.size() << " of " << plain_.size()
                          << " bytes restored (" << (is_prefix ? "" : "not ") << "a prefix of the file; "
                          << last_restored << " at the previous cut), " << out.consumed << " bytes read";
            if (++failures == 5) {
                break;
            }
        }
        last_restored = out.bytes.size();
        if (!flips) {
            continue;
        }

        Bytes damaged_stream = coded_;
        damaged_stream[cut] ^= static_cast<std::uint8_t>(1u << (cut % 8));
        const test::Decoded flipped = test::decode_with(program().decode, damaged_stream, flip_limit);
        const bool ended = flipped.result.end == DecodeEnd::complete || flipped.result.end == DecodeEnd::truncated ||
                           (flipped.result.end == DecodeEnd::output_failed && flipped.bytes.size() == flip_limit);
        if (!ended || !starts_with(flipped.bytes, plain_, out.bytes.size()) ||
            flipped.consumed > damaged_stream.size()) {
            ADD_FAILURE() << "byte " << cut << " flipped: end " << static_cast<int>(flipped.result.end) << ", "
                          << flipped.bytes.size() << " bytes restored, of which the first " << out.bytes.size()
                          << " should be the file's; " << flipped.consumed << " bytes read";
            if (++failures == 5) {
                break;
            }
        }
    }
}

// The same through the program, at a few points: the signature alone, the
// first coded byte, a sixteenth of the stream, and all but its last byte are
// reported as damaged; a byte flipped at the same points ends either so or
// with a completed run, never with a crash; and the program changes no file
// but its output.
TEST_P(CorpusDamageTest, CutsAndFlipsThroughTheProgram) {
    Workspace ws;
    ws.write("notes", test::bytes_of("a file of the user's own, next to the compressed one\n"));
    ws.write("restored", test::bytes_of("an older file of the same name"));
    const std::size_t positions[] = {0, 1, coded_.size() / 16, coded_.size() - 1};
    const std::uint8_t masks[] = {0x80, 0x01, 0x10, 0xFF};
    for (std::size_t i = 0; i < std::size(positions); ++i) {
        const std::size_t position = positions[i];
        SCOPED_TRACE("at coded byte " + std::to_string(position) + " of " + std::to_string(coded_.size()));

        ws.write("cut file", with_signature(program(), first_bytes(coded_, position)));
        Snapshot before = ws.state("restored");
        EXPECT_TRUE(failed_with(ws.run(program(), {"-d", "cut file", "restored"}), damaged("cut file")));
        EXPECT_EQ(changes(before, ws.state("restored")), "");
        ASSERT_TRUE(ws.exists("restored"));
        const Bytes intact = ws.read("restored");
        EXPECT_TRUE(starts_with(plain_, intact, intact.size())) << "the restored part is not the file's start";

        Bytes damaged_file = with_signature(program(), coded_);
        damaged_file[4 + position] ^= masks[i];
        ws.write("damaged file", damaged_file);
        before = ws.state("restored");
        const ProcessResult result = ws.run(program(), {"-d", "damaged file", "restored"});
        ASSERT_TRUE(result.launch_error.empty()) << result.launch_error;
        ASSERT_TRUE(result.exited) << "ended by signal " << result.signal << ": " << test::describe(result);
        if (result.exit_status == 0) {
            EXPECT_TRUE(succeeded(program(), result));
        } else {
            EXPECT_TRUE(failed_with(result, damaged("damaged file")));
        }
        EXPECT_EQ(changes(before, ws.state("restored")), "");
        ASSERT_TRUE(ws.exists("restored"));
        EXPECT_TRUE(starts_with(ws.read("restored"), intact, intact.size()))
            << "the " << intact.size() << " bytes before the damage were not restored";
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusDamageTest,
                         testing::Combine(testing::ValuesIn(programs()), testing::ValuesIn(corpus_files())), case_name);

// ---------------------------------------------------------------------------
// Faults of the environment: the right message, exit status 1, and no file
// of the workspace created, changed or removed. None of these runs gets as
// far as writing a file: each one is refused before its output is created,
// or its output is a device.

// Two files in every workspace: "plain", some text, and "packed", the same
// compressed by the program under test.
struct Files {
    Bytes plain;
    Bytes packed;
};

// What a case needs from the system it runs on.
enum class Needs {
    nothing,
    non_root,      // file permissions do not stop root
    full_device,   // /dev/full
    failing_read,  // a file that opens and then fails to read
    symbolic_links,
};

using Prepare = void (*)(const Workspace& ws, const Files& files);

struct FaultCase {
    const char* name;
    std::vector<std::string> args;
    std::string message;
    Prepare prepare = nullptr;
    Needs needs = Needs::nothing;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// Reading a process's own memory at offset 0, where nothing is mapped, fails
// with an input/output error after the file has opened.
constexpr const char* FAILING_FILE = "/proc/self/mem";

bool read_fails(const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        return false;
    }
    char byte;
    const bool failed = std::fread(&byte, 1, 1, file) == 0 && std::ferror(file);
    std::fclose(file);
    return failed;
}

// Why a case cannot run here, or "" when it can.
std::string missing(Needs needs) {
    switch (needs) {
        case Needs::nothing:
            return "";
        case Needs::symbolic_links:
            return test::posix_only("symbolic links need a privilege on Windows");
        case Needs::non_root:
            if (test::PROGRAMS_ON_WINDOWS) {
                return test::posix_only("no file or directory permissions (cli_tests' ReadOnlyOutputIsKept "
                                        "stands in)");
            }
            return ::geteuid() == 0 ? "running as root: file permissions do not stop root; the cases under a "
                                      "regular file stand in for this one"
                                    : "";
        case Needs::full_device:
            if (test::PROGRAMS_ON_WINDOWS) {
                return test::posix_only("Windows has no device that is always full");
            }
            return fs::exists("/dev/full") ? "" : "/dev/full is not available";
        case Needs::failing_read:
            if (test::PROGRAMS_ON_WINDOWS) {
                return test::posix_only(std::string(FAILING_FILE) + " is Linux's");
            }
            return read_fails(FAILING_FILE) ? "" : std::string(FAILING_FILE) + " does not fail to read here";
    }
    return "unknown need";
}

void lock_directory(const Workspace& ws, const Files&) {
    fs::create_directory(ws.path("locked"));
    fs::permissions(ws.path("locked"), fs::perms::owner_read | fs::perms::owner_exec);
}
void locked_plain(const Workspace& ws, const Files& files) {
    ws.write("locked", files.plain);
    fs::permissions(ws.path("locked"), fs::perms::none);
}
void locked_packed(const Workspace& ws, const Files& files) {
    ws.write("locked", files.packed);
    fs::permissions(ws.path("locked"), fs::perms::none);
}
// "data" holds the file to compress or to restore, "alias" is a link to it.
void hard_link_plain(const Workspace& ws, const Files& files) {
    ws.write("data", files.plain);
    fs::create_hard_link(ws.path("data"), ws.path("alias"));
}
void hard_link_packed(const Workspace& ws, const Files& files) {
    ws.write("data", files.packed);
    fs::create_hard_link(ws.path("data"), ws.path("alias"));
}
void symbolic_link_plain(const Workspace& ws, const Files& files) {
    ws.write("data", files.plain);
    fs::create_symlink("data", ws.path("alias"));
}
void symbolic_link_packed(const Workspace& ws, const Files& files) {
    ws.write("data", files.packed);
    fs::create_symlink("data", ws.path("alias"));
}

const std::vector<FaultCase>& fault_cases() {
    static const std::vector<FaultCase> cases = {
        // An output that no user can create: its parent is a regular file.
        {"compress_into_a_path_under_a_file", {"-e", "plain", "plain/out"}, cannot_open("plain/out")},
        {"restore_into_a_path_under_a_file", {"-d", "packed", "plain/out"}, cannot_open("plain/out")},
        {"compress_into_a_locked_directory",
         {"-e", "plain", "locked/out"},
         cannot_open("locked/out"),
         lock_directory,
         Needs::non_root},
        {"restore_into_a_locked_directory",
         {"-d", "packed", "locked/out"},
         cannot_open("locked/out"),
         lock_directory,
         Needs::non_root},
        // An input that cannot be opened: without read permission, or, for
        // any user, a path under a regular file.
        {"compress_an_unreadable_file", {"-e", "locked", "out"}, not_found("locked"), locked_plain, Needs::non_root},
        {"restore_an_unreadable_file", {"-d", "locked", "out"}, not_found("locked"), locked_packed, Needs::non_root},
        {"compress_a_path_under_a_file", {"-e", "plain/in", "out"}, not_found("plain/in")},
        {"restore_a_path_under_a_file", {"-d", "plain/in", "out"}, not_found("plain/in")},
        // An input that opens and then fails to read, for any user: refused
        // before the output is created.
        {"compress_a_file_that_fails_to_read",
         {"-e", FAILING_FILE, "out"},
         cannot_read(FAILING_FILE),
         nullptr,
         Needs::failing_read},
        {"restore_a_file_that_fails_to_read",
         {"-d", FAILING_FILE, "out"},
         cannot_read(FAILING_FILE),
         nullptr,
         Needs::failing_read},
        // The output is the input under another name.
        {"compress_into_a_hard_link_to_the_input", {"-e", "data", "alias"}, same_as_input("alias"), hard_link_plain},
        {"restore_into_a_hard_link_to_the_input", {"-d", "data", "alias"}, same_as_input("alias"), hard_link_packed},
        {"compress_into_a_symbolic_link_to_the_input",
         {"-e", "data", "alias"},
         same_as_input("alias"),
         symbolic_link_plain,
         Needs::symbolic_links},
        {"restore_into_a_symbolic_link_to_the_input",
         {"-d", "data", "alias"},
         same_as_input("alias"),
         symbolic_link_packed,
         Needs::symbolic_links},
        {"compress_a_symbolic_link_into_its_target",
         {"-e", "alias", "data"},
         same_as_input("data"),
         symbolic_link_plain,
         Needs::symbolic_links},
        {"restore_a_symbolic_link_into_its_target",
         {"-d", "alias", "data"},
         same_as_input("data"),
         symbolic_link_packed,
         Needs::symbolic_links},
        // A full disk.
        {"compress_onto_a_full_disk",
         {"-e", "plain", "/dev/full"},
         cannot_write("/dev/full"),
         nullptr,
         Needs::full_device},
        {"restore_onto_a_full_disk",
         {"-d", "packed", "/dev/full"},
         cannot_write("/dev/full"),
         nullptr,
         Needs::full_device},
    };
    return cases;
}

// Some text of a few hundred kilobytes, so that the coded stream fills the
// output buffers several times over.
Bytes sample_text() {
    std::string text;
    for (int i = 0; text.size() < 300000; ++i) {
        text += "line " + std::to_string(i * 7919 % 10007) + ": the quick brown fox jumps over the lazy dog\n";
    }
    return Bytes(text.begin(), text.end());
}

class EnvironmentFaultTest : public testing::TestWithParam<std::tuple<Program, FaultCase>> {};

TEST_P(EnvironmentFaultTest, RightMessageAndNoFileChanged) {
    const auto& [program, c] = GetParam();
    if (const std::string why = missing(c.needs); !why.empty()) {
        GTEST_SKIP() << why;
    }
    Workspace ws;
    Files files;
    files.plain = sample_text();
    files.packed = with_signature(program, test::encode_with(program.encode, files.plain));
    ws.write("plain", files.plain);
    ws.write("packed", files.packed);
    if (c.prepare != nullptr) {
        c.prepare(ws, files);
    }
    const Snapshot before = ws.state();

    EXPECT_TRUE(failed_with(ws.run(program, c.args), c.message));
    EXPECT_EQ(changes(before, ws.state()), "");
}

INSTANTIATE_TEST_SUITE_P(Faults, EnvironmentFaultTest,
                         testing::Combine(testing::ValuesIn(programs()), testing::ValuesIn(fault_cases())),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace tildra
