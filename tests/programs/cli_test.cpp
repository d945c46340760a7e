// The built programs as a user runs them: real argument lists, real files in
// a fresh directory per test, exact bytes on standard output and standard
// error, exit status, and what is left on disk afterwards.
//
// Every case runs once per program in the table below. The Japanese messages
// are written here in UTF-8 and turned into Shift_JIS with iconv, so the
// expected bytes do not come from the programs' own sources.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <iconv.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/support/byte_checks.hpp"
#include "tests/support/expected_table.hpp"
#include "tests/support/process_runner.hpp"
#include "tests/support/program_platform.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/sha256.hpp"

namespace tildra {
namespace {

namespace fs = std::filesystem;
using test::ProcessResult;
using test::run_process;
using test::same_bytes;
using test::TempDirectory;
using test::write_file;
using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------------------
// The programs under test.

enum class Report {
    none,              // a successful run prints nothing
    cells,             // "time is %d, cell count %d\n"
    cells_and_reinit,  // "time is %d, cell count %d. reinitialize count %d\n"
};

struct ReportCounts {
    long cells = 0;
    long reinit = 0;
    bool operator==(const ReportCounts&) const = default;
};

struct Program {
    const char* name;
    const char* binary;
    const char* title_line;
    const char* usage_line;
    const char* signature;
    Report report;
    ReportCounts empty_input_counts;  // the run report for an empty input
};

void PrintTo(const Program& program, std::ostream* os) { *os << program.name; }

// A row per built program; the PPM programs join as soon as their targets
// exist and the build passes their paths in.
const std::vector<Program>& programs() {
    static const std::vector<Program> table = {
        {"zarn", TILDRA_ZARN_BINARY, "RangeCoder (order-1) Tildra\n",
         "usage : zarn [options] input_file output_file\n", "ZARN", Report::none, {}},
#ifdef TILDRA_QOR_A_BINARY
        {"qor_a", TILDRA_QOR_A_BINARY, "PPM Tildra 1\n", "usage : qor_a [options] input_file output_file\n", "QORA",
         Report::cells, {4, 0}},
#endif
#ifdef TILDRA_QOR_B_BINARY
        {"qor_b", TILDRA_QOR_B_BINARY, "PPM Tildra 2\n", "usage : qor_b [options] input_file output_file\n", "QORB",
         Report::cells_and_reinit, {5, 0}},
#endif
    };
    return table;
}

// Every signature of the family, built or not: a file of another program is
// recognised by these four bytes alone.
const std::vector<std::string>& all_signatures() {
    static const std::vector<std::string> signatures = {"ZARN", "QORA", "QORB"};
    return signatures;
}

const Program* program_named(std::string_view name) {
    for (const Program& program : programs()) {
        if (program.name == name) {
            return &program;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// The console texts, converted independently of the programs.

// Through the system's iconv program, for a C library without the
// converter: the cross builds' tests run under an emulator with only the
// target's base C library, which has no Shift_JIS module.
std::string converted_by_program(std::string_view utf8, const char* encoding) {
    const TempDirectory work("tildra_iconv_");
    write_file((work.path() / "text").string(), Bytes(utf8.begin(), utf8.end()));
    const ProcessResult result = run_process("/usr/bin/iconv", {"-f", "UTF-8", "-t", encoding, "text"}, work.path());
    if (!result.exited || result.exit_status != 0) {
        throw std::runtime_error(std::string("cannot convert to ") + encoding + ": " + std::string(utf8) + ": " +
                                 test::describe(result));
    }
    return result.out;
}

std::string converted_from_utf8(std::string_view utf8, const char* encoding) {
    iconv_t converter = iconv_open(encoding, "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        if (errno == EINVAL) {
            return converted_by_program(utf8, encoding);
        }
        throw std::runtime_error(std::string("iconv_open ") + encoding + ": " + std::strerror(errno));
    }
    std::string in(utf8);
    std::string out(in.size() * 2 + 8, '\0');
    char* in_next = in.data();
    std::size_t in_left = in.size();
    char* out_next = out.data();
    std::size_t out_left = out.size();
    const std::size_t converted = iconv(converter, &in_next, &in_left, &out_next, &out_left);
    const int saved_errno = errno;
    iconv_close(converter);
    if (converted == static_cast<std::size_t>(-1) || in_left != 0) {
        throw std::runtime_error(std::string("cannot convert to ") + encoding + ": " + in + ": " +
                                 std::strerror(saved_errno));
    }
    out.resize(out.size() - out_left);
    return out;
}

std::string shift_jis(std::string_view utf8) { return converted_from_utf8(utf8, "SHIFT_JIS"); }

// The bytes of a name given here as the program has it, and prints it: the
// same bytes, or for the Windows programs the UTF-8 name in their ANSI code
// page.
std::string as_program_has(std::string_view name) {
    switch (test::windows_code_page()) {
        case 1252:
            return converted_from_utf8(name, "CP1252");
        case 932:
            return converted_from_utf8(name, "CP932");
        default:
            return std::string(name);
    }
}

// A message about a file: the name, byte for byte, then the converted text.
std::string about(std::string_view name, std::string_view utf8_rest) {
    return as_program_has(name) + shift_jis(utf8_rest);
}

const std::string& need_d_or_e() {
    static const std::string text = shift_jis("-d と -e のどちらかを指定してください\n");
    return text;
}
const std::string& invalid_option() {
    static const std::string text = shift_jis("不正なオプションです\n");
    return text;
}
const std::string& d_and_e_together() {
    static const std::string text = shift_jis("-d と -e は同時に指定できません\n");
    return text;
}
const std::string& no_input_name() {
    static const std::string text = shift_jis("入力ファイル名がありません\n");
    return text;
}
const std::string& no_output_name() {
    static const std::string text = shift_jis("出力ファイル名がありません\n");
    return text;
}
std::string not_found(std::string_view input) { return about(input, " が見つかりません\n"); }
std::string cannot_open(std::string_view output) { return about(output, " をオープンできません\n"); }
std::string same_as_input(std::string_view output) { return about(output, " は入力ファイルと同じファイルです\n"); }
std::string cannot_read(std::string_view input) { return about(input, " を読み込めません\n"); }
std::string cannot_write(std::string_view output) { return about(output, " に書き込めません\n"); }
std::string damaged(std::string_view input) { return about(input, " は壊れています\n"); }
std::string rejected(const Program& program, std::string_view input) {
    return program.name + shift_jis(" では処理できないファイルです ") + as_program_has(input) + "\n";
}

// Checks the five lines of the usage text; the notice line's wording is free.
testing::AssertionResult is_usage_text(const Program& program, const std::string& out) {
    const std::string title = program.title_line;
    if (out.compare(0, title.size(), title) != 0) {
        return testing::AssertionFailure() << "does not start with the title line " << testing::PrintToString(title)
                                           << ": " << testing::PrintToString(out);
    }
    if (out.size() <= title.size() || out[title.size()] != '\t') {
        return testing::AssertionFailure() << "second line does not start with a tab: "
                                           << testing::PrintToString(out);
    }
    const std::size_t notice_end = out.find('\n', title.size());
    if (notice_end == std::string::npos) {
        return testing::AssertionFailure() << "notice line has no end: " << testing::PrintToString(out);
    }
    const std::string rest = out.substr(notice_end + 1);
    const std::string expected_rest =
        "\n" + std::string(program.usage_line) + shift_jis("        -d : 解凍, -e : 圧縮\n");
    if (rest != expected_rest) {
        return testing::AssertionFailure() << "lines 3 to 5 are " << testing::PrintToString(rest) << ", expected "
                                           << testing::PrintToString(expected_rest);
    }
    return testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------
// Results of runs.

// Moves past `literal` at the front of `text`, if it is there.
bool take_literal(std::string_view& text, std::string_view literal) {
    if (!text.starts_with(literal)) {
        return false;
    }
    text.remove_prefix(literal.size());
    return true;
}

// Moves past a decimal number at the front of `text`, with an optional minus
// sign when `signed_number`.
std::optional<long> take_number(std::string_view& text, bool signed_number) {
    std::size_t length = signed_number && text.starts_with("-") ? 1 : 0;
    const std::size_t digits_start = length;
    while (length < text.size() && length - digits_start < 18 &&
           std::isdigit(static_cast<unsigned char>(text[length]))) {
        ++length;
    }
    if (length == digits_start) {
        return std::nullopt;
    }
    const long value = std::stol(std::string(text.substr(0, length)));
    text.remove_prefix(length);
    return value;
}

// "cell count %d" or "cell count %d. reinitialize count %d" at the front of
// `text`, as the run report and the table of expected results write them.
std::optional<ReportCounts> take_counters(std::string_view& text, bool with_reinit) {
    ReportCounts counts;
    if (!take_literal(text, "cell count ")) {
        return std::nullopt;
    }
    const std::optional<long> cells = take_number(text, false);
    if (!cells) {
        return std::nullopt;
    }
    counts.cells = *cells;
    if (with_reinit) {
        std::optional<long> reinit;
        if (!take_literal(text, ". reinitialize count ") || !(reinit = take_number(text, false))) {
            return std::nullopt;
        }
        counts.reinit = *reinit;
    }
    return counts;
}

// The counters of a run report that is the whole of `out`.
std::optional<ReportCounts> parse_report(Report report, std::string_view out) {
    if (report == Report::none || !take_literal(out, "time is ") || !take_number(out, true) ||
        !take_literal(out, ", ")) {
        return std::nullopt;
    }
    const std::optional<ReportCounts> counts = take_counters(out, report == Report::cells_and_reinit);
    if (!counts || out != "\n") {
        return std::nullopt;
    }
    return counts;
}

// A completed run: exit status 0, nothing on standard error, and on standard
// output nothing (zarn) or exactly the one-line run report, whose counters
// must be `counts` when given.
testing::AssertionResult succeeded(const Program& program, const ProcessResult& result,
                                   std::optional<ReportCounts> counts = std::nullopt) {
    if (!result.exited || result.exit_status != 0 || !result.err.empty()) {
        return testing::AssertionFailure() << "run did not succeed cleanly: " << test::describe(result);
    }
    if (program.report == Report::none) {
        if (!result.out.empty()) {
            return testing::AssertionFailure() << "a successful run printed " << testing::PrintToString(result.out);
        }
        return testing::AssertionSuccess();
    }
    const std::optional<ReportCounts> got = parse_report(program.report, result.out);
    if (!got) {
        return testing::AssertionFailure() << "standard output is not one run report line: "
                                           << testing::PrintToString(result.out);
    }
    if (counts && !(*got == *counts)) {
        return testing::AssertionFailure() << "run report " << testing::PrintToString(result.out)
                                           << " has counters " << got->cells << "/" << got->reinit << ", expected "
                                           << counts->cells << "/" << counts->reinit;
    }
    return testing::AssertionSuccess();
}

// A refused run: exit status 1, nothing on standard output, exactly `err` on
// standard error.
testing::AssertionResult failed_with(const ProcessResult& result, const std::string& err) {
    if (!result.exited || result.exit_status != 1 || !result.out.empty() || result.err != err) {
        return testing::AssertionFailure() << "expected exit status 1, no standard output and standard error "
                                           << testing::PrintToString(err) << "; got " << test::describe(result)
                                           << "\nstderr as bytes: " << testing::PrintToString(result.err);
    }
    return testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------
// A fresh directory per test, removed afterwards.

Bytes read_bytes(const fs::path& path) { return test::read_file(path.string()); }


Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Text with repeats, runs and every byte value, so that both common and rare
// paths of a model are taken.
Bytes sample_bytes(std::size_t size) {
    static constexpr std::string_view WORDS[] = {"the ", "range ", "coder ", "of ", "a ", "byte\n", "model, ",
                                                 "context ", "escape ", "zero "};
    Bytes out;
    std::uint32_t state = 0x2545f491;
    while (out.size() < size) {
        state = state * 1664525u + 1013904223u;
        const std::uint32_t pick = state >> 24;
        if (pick < 16) {
            out.push_back(static_cast<std::uint8_t>(state >> 8));
        } else if (pick < 20) {
            out.insert(out.end(), 1 + (state >> 8) % 40, static_cast<std::uint8_t>(state >> 16));
        } else {
            const std::string_view word = WORDS[(state >> 8) % std::size(WORDS)];
            out.insert(out.end(), word.begin(), word.end());
        }
    }
    out.resize(size);
    for (int value = 0; value < 256; ++value) {
        out[(static_cast<std::size_t>(value) * 7919) % size] = static_cast<std::uint8_t>(value);
    }
    return out;
}

class Workspace : public test::Workspace {
public:
    Workspace() : test::Workspace("tildra_cli") {}

    // The names directly in the directory.
    std::set<std::string> names() const {
        std::set<std::string> found;
        for (const fs::directory_entry& entry : fs::directory_iterator(dir())) {
            found.insert(entry.path().filename().string());
        }
        return found;
    }

    ProcessResult run(const Program& program, const std::vector<std::string>& args) const {
        return test::run_process(program.binary, args, dir());
    }
};

// ---------------------------------------------------------------------------
// Per-program fixture: a fresh, empty workspace for each test.

class ProgramTest : public testing::TestWithParam<Program> {
protected:
    const Program& program() const { return GetParam(); }

    // Compresses `plain_name` into `packed_name`, failing the test if the run
    // was not a clean success.
    void compress(const std::string& plain_name, const std::string& packed_name) {
        const ProcessResult result = ws.run(program(), {"-e", plain_name, packed_name});
        ASSERT_TRUE(succeeded(program(), result)) << "compressing " << plain_name;
    }

    Workspace ws;
};

std::string program_name(const testing::TestParamInfo<Program>& info) { return info.param.name; }

template <typename Case>
std::string program_and_case(const testing::TestParamInfo<std::tuple<Program, Case>>& info) {
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

// ---------------------------------------------------------------------------
// Option parsing: every list that ends before any file is opened.

enum class Shows { nothing, usage };

struct ArgumentCase {
    const char* name;
    std::vector<std::string> args;
    Shows shows;
    const std::string& (*message)();  // the whole of standard error
};

void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.name; }

const std::string& no_message() {
    static const std::string empty;
    return empty;
}

const std::vector<ArgumentCase>& argument_cases() {
    static const std::vector<ArgumentCase> cases = {
        {"no_arguments", {}, Shows::nothing, need_d_or_e},
        {"hyphen_alone", {"-"}, Shows::usage, invalid_option},
        {"question", {"-?"}, Shows::usage, no_message},
        {"question_before_names", {"-?", "in", "out"}, Shows::usage, no_message},
        {"question_after_both_flags", {"-d", "-e", "-?"}, Shows::usage, no_message},
        {"question_after_e", {"-e", "-?", "in", "out"}, Shows::usage, no_message},
        {"invalid_before_question", {"-x", "-?"}, Shows::usage, invalid_option},
        {"question_before_invalid", {"-?", "-x"}, Shows::usage, no_message},
        {"invalid_letter", {"-x", "in", "out"}, Shows::usage, invalid_option},
        {"invalid_after_e", {"-e", "-h", "in", "out"}, Shows::usage, invalid_option},
        {"invalid_word", {"-help"}, Shows::usage, invalid_option},
        {"double_hyphen_is_no_end_marker", {"--", "-e", "in", "out"}, Shows::usage, invalid_option},
        {"input_named_like_an_option", {"-e", "-in", "out"}, Shows::usage, invalid_option},
        {"d_then_e", {"-d", "-e", "in", "out"}, Shows::nothing, d_and_e_together},
        {"e_then_d", {"-e", "-d", "in", "out"}, Shows::nothing, d_and_e_together},
        {"conflict_before_missing_names", {"-D", "-E"}, Shows::nothing, d_and_e_together},
        {"e_alone", {"-e"}, Shows::nothing, no_input_name},
        {"d_alone", {"-d"}, Shows::nothing, no_input_name},
        {"e_and_input", {"-e", "in"}, Shows::nothing, no_output_name},
        {"d_and_input", {"-d", "in"}, Shows::nothing, no_output_name},
        {"flag_after_names", {"in", "out", "-e"}, Shows::nothing, need_d_or_e},
        {"names_only", {"in", "out"}, Shows::nothing, need_d_or_e},
    };
    return cases;
}

class ArgumentTest : public testing::TestWithParam<std::tuple<Program, ArgumentCase>> {
protected:
    Workspace ws;
};

TEST_P(ArgumentTest, EndsBeforeAnyFileIsOpened) {
    const auto& [program, c] = GetParam();
    const Bytes in_content = sample_bytes(300);
    ws.write("in", in_content);

    const ProcessResult result = ws.run(program, c.args);

    ASSERT_TRUE(result.exited) << test::describe(result);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, c.message()) << "stderr as bytes";
    if (c.shows == Shows::usage) {
        EXPECT_TRUE(is_usage_text(program, result.out));
    } else {
        EXPECT_EQ(result.out, "");
    }
    EXPECT_EQ(ws.names(), std::set<std::string>{"in"});
    EXPECT_TRUE(same_bytes(ws.read("in"), in_content));
}

INSTANTIATE_TEST_SUITE_P(Cases, ArgumentTest,
                         testing::Combine(testing::ValuesIn(programs()), testing::ValuesIn(argument_cases())),
                         program_and_case<ArgumentCase>);

TEST_P(ProgramTest, UsageTextHasFiveLines) {
    const ProcessResult result = ws.run(program(), {"-?"});
    EXPECT_TRUE(is_usage_text(program(), result.out));
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.exited && result.exit_status == 1) << test::describe(result);
    // Five line ends, and the options line is the last one.
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 5);
}

TEST(ShiftJis, JapaneseCharactersTakeTwoBytesAndAsciiOne) {
    // Three ASCII characters and two Japanese ones.
    EXPECT_EQ(shift_jis("-d 解凍").size(), 3u + 4u);
    EXPECT_EQ(shift_jis("abc"), "abc");
    // The long vowel mark of the katakana words is one of the two-byte codes.
    EXPECT_EQ(shift_jis("ー").size(), 2u);
}

// ---------------------------------------------------------------------------
// Argument lists that run: the spellings of the options, repeated flags and
// ignored trailing arguments.

enum class Mode { compress, decompress };

struct AcceptedCase {
    const char* name;
    std::vector<std::string> args;  // "plain" is the original, "packed" its compression
    Mode mode;
    std::string output;
};

void PrintTo(const AcceptedCase& c, std::ostream* os) { *os << c.name; }

const std::vector<AcceptedCase>& accepted_cases() {
    static const std::vector<AcceptedCase> cases = [] {
        std::vector<AcceptedCase> all = {
            {"e_twice", {"-e", "-e", "plain", "out"}, Mode::compress, "out"},
            {"upper_e", {"-E", "plain", "out"}, Mode::compress, "out"},
            {"encode_word", {"-encode", "plain", "out"}, Mode::compress, "out"},
            {"only_second_character_counts", {"-ed", "plain", "out"}, Mode::compress, "out"},
            {"d_twice", {"-d", "-d", "packed", "out"}, Mode::decompress, "out"},
            {"upper_d", {"-D", "packed", "out"}, Mode::decompress, "out"},
            {"dz", {"-dz", "packed", "out"}, Mode::decompress, "out"},
            {"decode_word", {"-Decode", "packed", "out"}, Mode::decompress, "out"},
            {"trailing_d_ignored", {"-e", "plain", "out", "-d"}, Mode::compress, "out"},
            {"trailing_name_ignored", {"-e", "plain", "out", "extra"}, Mode::compress, "out"},
            {"trailing_e_ignored_on_decompress", {"-d", "packed", "out", "-e", "more"}, Mode::decompress, "out"},
            {"output_named_d", {"-e", "plain", "-d"}, Mode::compress, "-d"},
            // Windows allows no "?" in a name: NamesWindowsRefuses has this one.
            {"output_named_question", {"-d", "packed", "-?"}, Mode::decompress, "-?"},
        };
        if (test::PROGRAMS_ON_WINDOWS) {
            std::erase_if(all, [](const AcceptedCase& c) { return c.output == "-?"; });
        }
        return all;
    }();
    return cases;
}

class AcceptedTest : public testing::TestWithParam<std::tuple<Program, AcceptedCase>> {
protected:
    Workspace ws;
};

TEST_P(AcceptedTest, RunsLikeThePlainForm) {
    const auto& [program, c] = GetParam();
    const Bytes plain = sample_bytes(5000);
    ws.write("plain", plain);
    ASSERT_TRUE(succeeded(program, ws.run(program, {"-e", "plain", "packed"})));
    const Bytes packed = ws.read("packed");

    const ProcessResult result = ws.run(program, c.args);

    EXPECT_TRUE(succeeded(program, result));
    ASSERT_TRUE(ws.exists(c.output));
    EXPECT_TRUE(same_bytes(ws.read(c.output), c.mode == Mode::compress ? packed : plain));
    // Only the output was written: ignored arguments name no file.
    EXPECT_EQ(ws.names(), (std::set<std::string>{"plain", "packed", c.output}));
    EXPECT_TRUE(same_bytes(ws.read("plain"), plain));
    EXPECT_TRUE(same_bytes(ws.read("packed"), packed));
}

INSTANTIATE_TEST_SUITE_P(Cases, AcceptedTest,
                         testing::Combine(testing::ValuesIn(programs()), testing::ValuesIn(accepted_cases())),
                         program_and_case<AcceptedCase>);

TEST_P(ProgramTest, OutputNamedLikeAnOptionIsRestoredThroughAPath) {
    const Bytes plain = sample_bytes(2000);
    ws.write("plain", plain);
    ASSERT_TRUE(succeeded(program(), ws.run(program(), {"-e", "plain", "-d"})));
    ASSERT_TRUE(ws.exists("-d"));
    EXPECT_TRUE(succeeded(program(), ws.run(program(), {"-d", "./-d", "back"})));
    EXPECT_TRUE(same_bytes(ws.read("back"), plain));
}

// ---------------------------------------------------------------------------
// Names reach the file functions and the messages byte for byte.

// Names that each system keeps as they are. Windows drops spaces at the end
// of a name and refuses tabs (NamesWindowsRefuses); its names beyond ASCII
// are those of its code page.
std::vector<std::string> names_kept_whole() {
    switch (test::windows_code_page()) {
        case 1252:
            return {"my input file.txt", " leading space", "café über.txt", "semi;colon, comma & 100%"};
        case 932:
            return {"my input file.txt", " leading space", "日本語の名前.txt", "圧縮 あ.txt"};
        default:
            return {"my input file.txt", " leading and trailing ", "\x82\xa0 sjis bytes", "tab\tin name"};
    }
}

TEST_P(ProgramTest, NamesWithSpacesAndOtherBytes) {
    const Bytes plain = sample_bytes(3000);
    const std::vector<std::string> names = names_kept_whole();
    for (const std::string& name : names) {
        SCOPED_TRACE(testing::PrintToString(name));
        ws.write(name, plain);
        const std::string packed = name + " packed";
        const std::string back = name + " back";
        ASSERT_TRUE(succeeded(program(), ws.run(program(), {"-e", name, packed})));
        ASSERT_TRUE(ws.exists(packed));
        ASSERT_TRUE(succeeded(program(), ws.run(program(), {"-d", packed, back})));
        EXPECT_TRUE(same_bytes(ws.read(back), plain));

        const std::string missing = "missing " + name;
        EXPECT_TRUE(failed_with(ws.run(program(), {"-e", missing, "out"}), not_found(missing)));
        EXPECT_FALSE(ws.exists("out"));
    }
}

// Characters that Windows allows in no file name: such a name is neither
// opened nor created, even where the file exists under it for this system.
TEST_P(ProgramTest, NamesWindowsRefuses) {
    if (!test::PROGRAMS_ON_WINDOWS) {
        GTEST_SKIP() << "POSIX systems take these names as they are";
    }
    ws.write("plain", sample_bytes(1000));
    // "-?" after the input name is the output's name, not an option.
    for (const std::string name : {"a<b", "a>b", "a|b", "what?", "-?", "star*", "quote\"d", "tab\tin name"}) {
        SCOPED_TRACE(testing::PrintToString(name));
        EXPECT_TRUE(failed_with(ws.run(program(), {"-e", "plain", name}), cannot_open(name)));
        EXPECT_EQ(ws.names(), std::set<std::string>{"plain"});
        if (name.starts_with("-")) {
            continue;  // an option where an input name would stand
        }
        ws.write(name, sample_bytes(1000));
        EXPECT_TRUE(failed_with(ws.run(program(), {"-e", name, "out"}), not_found(name)));
        EXPECT_FALSE(ws.exists("out"));
        fs::remove(ws.path(name));
    }
}

// The system's null device takes the output and keeps nothing.
TEST_P(ProgramTest, NullDeviceAsOutput) {
    const std::string null_device = test::PROGRAMS_ON_WINDOWS ? "nul" : "/dev/null";
    ws.write("plain", sample_bytes(2000));
    ASSERT_NO_FATAL_FAILURE(compress("plain", "packed"));
    EXPECT_TRUE(succeeded(program(), ws.run(program(), {"-e", "plain", null_device})));
    EXPECT_TRUE(succeeded(program(), ws.run(program(), {"-d", "packed", null_device})));
    EXPECT_EQ(ws.names(), (std::set<std::string>{"plain", "packed"}));
}

// The null device as the input too: on POSIX systems it is one file, which
// is refused as the output; Windows gives a device no file identity, so it
// is no file that the input is, and the empty input is coded into it.
TEST_P(ProgramTest, NullDeviceAsInputAndOutput) {
    const std::string null_device = test::PROGRAMS_ON_WINDOWS ? "nul" : "/dev/null";
    const ProcessResult run = ws.run(program(), {"-e", null_device, null_device});
    if (test::PROGRAMS_ON_WINDOWS) {
        EXPECT_TRUE(succeeded(program(), run));
    } else {
        EXPECT_TRUE(failed_with(run, same_as_input(null_device)));
    }
    EXPECT_TRUE(ws.names().empty());
}

TEST_P(ProgramTest, EmptyNamesAreNamesToo) {
    // An empty argument does not begin with a hyphen, so it is the input name.
    EXPECT_TRUE(failed_with(ws.run(program(), {"-e", "", "out"}), not_found("")));
    EXPECT_FALSE(ws.exists("out"));
    ws.write("plain", sample_bytes(100));
    EXPECT_TRUE(failed_with(ws.run(program(), {"-e", "plain", ""}), cannot_open("")));
}

// Names longer than 259 bytes are taken whole.
TEST_P(ProgramTest, LongNames) {
    const std::string dir = std::string(100, 'a') + "/" + std::string(100, 'b') + "/" + std::string(100, 'c');
    fs::create_directories(ws.path(dir));
    const std::string plain_name = dir + "/an input file with a long name.txt";
    const std::string packed_name = dir + "/" + std::string(200, 'p');
    const std::string back_name = dir + "/" + std::string(250, 'r');
    ASSERT_GT(plain_name.size(), 259u);
    const Bytes plain = sample_bytes(4000);
    ws.write(plain_name, plain);

    EXPECT_TRUE(succeeded(program(), ws.run(program(), {"-e", plain_name, packed_name})));
    EXPECT_TRUE(succeeded(program(), ws.run(program(), {"-d", packed_name, back_name})));
    EXPECT_TRUE(same_bytes(ws.read(back_name), plain));

    // The same through an absolute path, and the whole name in a message.
    const std::string absolute = ws.path(plain_name).string();
    EXPECT_TRUE(succeeded(program(), ws.run(program(), {"-e", absolute, "short"})));
    EXPECT_TRUE(same_bytes(ws.read("short"), ws.read(packed_name)));
    const std::string missing = dir + "/" + std::string(255, 'm');
    EXPECT_TRUE(failed_with(ws.run(program(), {"-d", missing, "out"}), not_found(missing)));
    EXPECT_FALSE(ws.exists("out"));
}

// ---------------------------------------------------------------------------
// Files that cannot be opened.

TEST_P(ProgramTest, MissingInputCreatesNoOutputAndKeepsAnExistingOne) {
    for (const char* flag : {"-e", "-d"}) {
        SCOPED_TRACE(flag);
        EXPECT_TRUE(failed_with(ws.run(program(), {flag, "no such file", "out"}), not_found("no such file")));
        EXPECT_EQ(ws.names(), std::set<std::string>{});

        const Bytes kept = bytes_of("kept as it was\n");
        ws.write("existing", kept);
        EXPECT_TRUE(failed_with(ws.run(program(), {flag, "no such file", "existing"}), not_found("no such file")));
        EXPECT_TRUE(same_bytes(ws.read("existing"), kept));
        fs::remove(ws.path("existing"));
    }
}

TEST_P(ProgramTest, UnreadableInputCountsAsNotFound) {
    if (const std::string why = test::posix_only("no file permissions (ReadOnlyOutputIsKept stands in)");
        !why.empty()) {
        GTEST_SKIP() << why;
    }
    if (::geteuid() == 0) {
        GTEST_SKIP() << "running as root: file permissions do not stop root from reading";
    }
    ws.write("locked", sample_bytes(100));
    fs::permissions(ws.path("locked"), fs::perms::none);
    EXPECT_TRUE(failed_with(ws.run(program(), {"-e", "locked", "out"}), not_found("locked")));
    EXPECT_FALSE(ws.exists("out"));
}

TEST_P(ProgramTest, OutputThatCannotBeOpened) {
    ws.write("plain", sample_bytes(1000));
    ASSERT_NO_FATAL_FAILURE(compress("plain", "packed"));
    fs::create_directory(ws.path("a directory"));
    for (const auto& [flag, input] : {std::pair{"-e", "plain"}, std::pair{"-d", "packed"}}) {
        SCOPED_TRACE(flag);
        EXPECT_TRUE(failed_with(ws.run(program(), {flag, input, "a directory"}), cannot_open("a directory")));
        EXPECT_TRUE(fs::is_directory(ws.path("a directory")));
        EXPECT_TRUE(failed_with(ws.run(program(), {flag, input, "no/such/dir"}), cannot_open("no/such/dir")));
        EXPECT_EQ(ws.names(), (std::set<std::string>{"plain", "packed", "a directory"}));
    }
}

TEST_P(ProgramTest, OutputInALockedDirectory) {
    if (const std::string why = test::posix_only("no directory permissions (ReadOnlyOutputIsKept stands in)");
        !why.empty()) {
        GTEST_SKIP() << why;
    }
    if (::geteuid() == 0) {
        GTEST_SKIP() << "running as root: directory permissions do not stop root from creating files";
    }
    ws.write("plain", sample_bytes(1000));
    fs::create_directory(ws.path("locked"));
    fs::permissions(ws.path("locked"), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_TRUE(failed_with(ws.run(program(), {"-e", "plain", "locked/out"}), cannot_open("locked/out")));
    fs::permissions(ws.path("locked"), fs::perms::owner_all);
    EXPECT_FALSE(ws.exists("locked/out"));
}

// A read-only output file (on Windows its read-only attribute, which Wine
// keeps as the file's write permission) is not opened and keeps its bytes.
TEST_P(ProgramTest, ReadOnlyOutputIsKept) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "running as root: a file's write permission does not stop root"
                     << (test::PROGRAMS_ON_WINDOWS ? ", nor Wine running as root" : "");
    }
    ws.write("plain", sample_bytes(1000));
    ASSERT_NO_FATAL_FAILURE(compress("plain", "packed"));
    const Bytes kept = bytes_of("read only\n");
    ws.write("read only", kept);
    fs::permissions(ws.path("read only"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    for (const auto& [flag, input] : {std::pair{"-e", "plain"}, std::pair{"-d", "packed"}}) {
        SCOPED_TRACE(flag);
        EXPECT_TRUE(failed_with(ws.run(program(), {flag, input, "read only"}), cannot_open("read only")));
        EXPECT_TRUE(same_bytes(ws.read("read only"), kept));
    }
}

// ---------------------------------------------------------------------------
// Compression and decompression into existing files.

TEST_P(ProgramTest, ExistingOutputIsReplacedWhole) {
    const Bytes plain = sample_bytes(2000);
    ws.write("plain", plain);
    ASSERT_NO_FATAL_FAILURE(compress("plain", "fresh"));
    const Bytes fresh = ws.read("fresh");
    const Bytes long_junk(200000, 0x5a);

    ws.write("out", long_junk);
    EXPECT_TRUE(succeeded(program(), ws.run(program(), {"-e", "plain", "out"})));
    EXPECT_TRUE(same_bytes(ws.read("out"), fresh));

    ws.write("back", long_junk);
    EXPECT_TRUE(succeeded(program(), ws.run(program(), {"-d", "fresh", "back"})));
    EXPECT_TRUE(same_bytes(ws.read("back"), plain));
}

TEST_P(ProgramTest, EmptyInput) {
    ws.write("empty", {});
    const ProcessResult packing = ws.run(program(), {"-e", "empty", "packed"});
    EXPECT_TRUE(succeeded(program(), packing, program().empty_input_counts));
    const Bytes packed = ws.read("packed");
    ASSERT_GT(packed.size(), 4u);
    EXPECT_EQ(std::string(packed.begin(), packed.begin() + 4), program().signature);

    ws.write("back", bytes_of("not empty"));
    const ProcessResult restoring = ws.run(program(), {"-d", "packed", "back"});
    EXPECT_TRUE(succeeded(program(), restoring, program().empty_input_counts));
    EXPECT_TRUE(same_bytes(ws.read("back"), {}));
}

TEST_P(ProgramTest, CompressedFileStartsWithTheSignature) {
    ws.write("plain", sample_bytes(1000));
    ASSERT_NO_FATAL_FAILURE(compress("plain", "packed"));
    const Bytes packed = ws.read("packed");
    ASSERT_GE(packed.size(), 4u);
    EXPECT_EQ(std::string(packed.begin(), packed.begin() + 4), program().signature);
}

// ---------------------------------------------------------------------------
// Files that decompression refuses: too short, or another signature. The
// output is neither created nor changed.

struct Refused {
    std::string name;
    Bytes content;
};

std::vector<Refused> refused_inputs(const Program& program, const Bytes& own_packed) {
    const std::string signature = program.signature;
    const Bytes coded(own_packed.begin() + 4, own_packed.end());
    std::vector<Refused> inputs = {
        {"empty", {}},
        {"one_byte", bytes_of(signature.substr(0, 1))},
        {"two_bytes", bytes_of(signature.substr(0, 2))},
        {"three_bytes", bytes_of(signature.substr(0, 3))},
    };
    // One byte off in each position: every position is compared.
    for (std::size_t at = 0; at < 4; ++at) {
        std::string near = signature;
        near[at] = static_cast<char>(near[at] ^ 0x20);
        inputs.push_back({"signature_off_at_" + std::to_string(at), concat(bytes_of(near), coded)});
    }
    for (const std::string& other : all_signatures()) {
        if (other != signature) {
            inputs.push_back({"signature_" + other, concat(bytes_of(other), coded)});
        }
    }
    return inputs;
}

TEST_P(ProgramTest, DecompressionRefusesShortAndForeignFiles) {
    const Bytes plain = sample_bytes(2000);
    ws.write("plain", plain);
    ASSERT_NO_FATAL_FAILURE(compress("plain", "packed"));
    const Bytes kept = bytes_of("an existing output\n");
    for (const Refused& input : refused_inputs(program(), ws.read("packed"))) {
        SCOPED_TRACE(input.name);
        const std::string input_name = "input " + input.name;
        ws.write(input_name, input.content);

        EXPECT_TRUE(failed_with(ws.run(program(), {"-d", input_name, "out"}), rejected(program(), input_name)));
        EXPECT_FALSE(ws.exists("out"));

        ws.write("existing", kept);
        EXPECT_TRUE(failed_with(ws.run(program(), {"-d", input_name, "existing"}), rejected(program(), input_name)));
        EXPECT_TRUE(same_bytes(ws.read("existing"), kept));
        EXPECT_TRUE(same_bytes(ws.read(input_name), input.content));
    }
}

// A real file of each other program that is built: refused by this one.
TEST_P(ProgramTest, RefusesFilesOfTheOtherPrograms) {
    const Bytes plain = sample_bytes(2000);
    ws.write("plain", plain);
    int others = 0;
    for (const Program& other : programs()) {
        if (std::string_view(other.name) == program().name) {
            continue;
        }
        ++others;
        SCOPED_TRACE(other.name);
        const std::string theirs = std::string("by ") + other.name;
        ASSERT_TRUE(succeeded(other, ws.run(other, {"-e", "plain", theirs})));
        EXPECT_TRUE(failed_with(ws.run(program(), {"-d", theirs, "out"}), rejected(program(), theirs)));
        EXPECT_FALSE(ws.exists("out"));
    }
    if (others == 0) {
        GTEST_SKIP() << "no other program is built; foreign signatures are covered by "
                        "DecompressionRefusesShortAndForeignFiles";
    }
}

#ifdef TILDRA_TILDRA_BINARY
// The frames tildra writes start with a magic number of their own, even when
// their blocks are streams of this program: refused, and nothing written.
TEST_P(ProgramTest, RefusesTheFramesOfTildra) {
    const Bytes plain = sample_bytes(20000);
    ws.write("plain", plain);
    const Bytes kept = bytes_of("an existing output\n");
    // The default (qor_b blocks, or zarn, or stored), zarn blocks (-1),
    // qor_a blocks (-3), and a frame of nothing.
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, std::vector<std::string>{"-1"}, std::vector<std::string>{"-3"}}) {
        for (const bool empty : {false, true}) {
            const std::string label = (options.empty() ? std::string("default") : options[0]) + (empty ? " empty" : "");
            SCOPED_TRACE(label);
            ws.write("input", empty ? Bytes{} : plain);
            std::vector<std::string> args = options;
            args.insert(args.end(), {"-f", "-o", "frame.tdr", "input"});
            const ProcessResult framed = test::run_process(TILDRA_TILDRA_BINARY, args, ws.dir());
            ASSERT_TRUE(framed.exited && framed.exit_status == 0) << test::describe(framed);
            const Bytes frame = ws.read("frame.tdr");
            ASSERT_GE(frame.size(), 4u);
            ASSERT_EQ(std::string(frame.begin(), frame.begin() + 4), "\xD7TDR");
            EXPECT_TRUE(failed_with(ws.run(program(), {"-d", "frame.tdr", "out"}), rejected(program(), "frame.tdr")));
            EXPECT_FALSE(ws.exists("out"));
            ws.write("existing", kept);
            EXPECT_TRUE(
                failed_with(ws.run(program(), {"-d", "frame.tdr", "existing"}), rejected(program(), "frame.tdr")));
            EXPECT_TRUE(same_bytes(ws.read("existing"), kept));
            EXPECT_TRUE(same_bytes(ws.read("frame.tdr"), frame));
        }
    }
}
#endif

// ---------------------------------------------------------------------------
// A coded stream that stops early is damaged; bytes after a complete stream
// are never looked at.

TEST_P(ProgramTest, CutOffStreamsAreDamaged) {
    for (const std::size_t size : {std::size_t{0}, std::size_t{3000}}) {
        SCOPED_TRACE("plain size " + std::to_string(size));
        const Bytes plain = sample_bytes(std::max<std::size_t>(size, 1));
        ws.write("plain", size == 0 ? Bytes{} : plain);
        ASSERT_NO_FATAL_FAILURE(compress("plain", "packed"));
        const Bytes packed = ws.read("packed");
        ASSERT_GT(packed.size(), 5u);

        std::vector<std::size_t> cuts = {4, 5, packed.size() / 2, packed.size() - 1};
        for (const std::size_t cut : cuts) {
            SCOPED_TRACE("cut to " + std::to_string(cut) + " of " + std::to_string(packed.size()) + " bytes");
            const Bytes cut_file(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(cut));
            ws.write("cut file", cut_file);
            EXPECT_TRUE(failed_with(ws.run(program(), {"-d", "cut file", "out"}), damaged("cut file")));
            EXPECT_TRUE(same_bytes(ws.read("cut file"), cut_file));
        }
    }
}

TEST_P(ProgramTest, SignatureAloneIsDamaged) {
    ws.write("four", bytes_of(program().signature));
    EXPECT_TRUE(failed_with(ws.run(program(), {"-d", "four", "out"}), damaged("four")));
}

TEST_P(ProgramTest, BytesAfterTheStreamAreIgnored) {
    const Bytes plain = sample_bytes(3000);
    ws.write("plain", plain);
    ASSERT_NO_FATAL_FAILURE(compress("plain", "packed"));
    const Bytes packed = ws.read("packed");
    for (const Bytes& tail : {Bytes{0x00}, bytes_of("trailing garbage"), Bytes(100000, 0xff),
                              bytes_of(program().signature)}) {
        SCOPED_TRACE(std::to_string(tail.size()) + " bytes appended");
        ws.write("padded", concat(packed, tail));
        EXPECT_TRUE(succeeded(program(), ws.run(program(), {"-d", "padded", "back"})));
        EXPECT_TRUE(same_bytes(ws.read("back"), plain));
    }
}

// ---------------------------------------------------------------------------
// The output is the input itself: refused before anything is written.

enum class Link { none, hard, symbolic };

// The names that reach the same file on one system only.
enum class Names { everywhere, posix, windows };

struct SameFileCase {
    const char* name;
    Link link;      // "alias" is made as this link to "data"
    const char* input;
    const char* output;
    Names names = Names::everywhere;
};

void PrintTo(const SameFileCase& c, std::ostream* os) { *os << c.name; }

const std::vector<SameFileCase>& same_file_cases() {
    static const std::vector<SameFileCase> cases = {
        {"same_name", Link::none, "data", "data"},
        {"through_dot", Link::none, "data", "./data"},
        {"through_directory", Link::none, "data", "sub/../data"},
        {"absolute", Link::none, "data", "@/data"},
        {"hard_link", Link::hard, "data", "alias"},
        // Windows lets only privileged users make symbolic links, and Wine
        // would follow this system's links for it.
        {"symbolic_link_as_output", Link::symbolic, "data", "alias", Names::posix},
        {"symbolic_link_as_input", Link::symbolic, "alias", "data", Names::posix},
        // Windows' own spellings of one file: the other separator, the other
        // case, the drive letter that Wine gives this system's root.
        {"backslashes", Link::none, "data", "sub\\..\\data", Names::windows},
        {"other_case", Link::none, "data", "DATA", Names::windows},
        {"drive_letter", Link::none, "data", "Z:@\\data", Names::windows},
    };
    return cases;
}

class SameFileTest : public testing::TestWithParam<std::tuple<Program, SameFileCase>> {
protected:
    Workspace ws;
};

TEST_P(SameFileTest, IsRefusedAndTheInputKept) {
    const auto& [program, c] = GetParam();
    if (c.names == Names::posix && test::PROGRAMS_ON_WINDOWS) {
        GTEST_SKIP() << test::posix_only("symbolic links need a privilege on Windows");
    }
    if (c.names == Names::windows && !test::PROGRAMS_ON_WINDOWS) {
        GTEST_SKIP() << "these are other files, or none, on POSIX systems";
    }
    const Bytes plain = sample_bytes(3000);
    ws.write("plain", plain);
    fs::create_directory(ws.path("sub"));
    ASSERT_TRUE(succeeded(program, ws.run(program, {"-e", "plain", "packed"})));
    // "@" stands for the workspace's absolute path, with Windows' separators
    // after a drive letter.
    auto resolve = [&](std::string name) {
        const std::size_t at = name.find('@');
        if (at == std::string::npos) {
            return name;
        }
        std::string dir = ws.dir().string();
        if (at > 0) {
            std::replace(dir.begin(), dir.end(), '/', '\\');
        }
        return name.substr(0, at) + dir + name.substr(at + 1);
    };
    const std::string input = resolve(c.input);
    const std::string output = resolve(c.output);

    for (const auto& [flag, content_name] : {std::pair{"-e", "plain"}, std::pair{"-d", "packed"}}) {
        SCOPED_TRACE(flag);
        const Bytes content = ws.read(content_name);
        ws.write("data", content);
        if (c.link == Link::hard) {
            fs::create_hard_link(ws.path("data"), ws.path("alias"));
        } else if (c.link == Link::symbolic) {
            fs::create_symlink("data", ws.path("alias"));
        }

        EXPECT_TRUE(failed_with(ws.run(program, {flag, input, output}), same_as_input(output)));
        EXPECT_TRUE(same_bytes(ws.read("data"), content));
        if (c.link == Link::symbolic) {
            EXPECT_TRUE(fs::is_symlink(ws.path("alias")));
        }
        fs::remove(ws.path("alias"));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SameFileTest,
                         testing::Combine(testing::ValuesIn(programs()), testing::ValuesIn(same_file_cases())),
                         program_and_case<SameFileCase>);

// ---------------------------------------------------------------------------
// Read and write errors are reported, not passed over.

// POSIX systems open a directory as a file that fails to read; Windows does
// not open it, which is an input that cannot be found.
TEST_P(ProgramTest, InputThatIsADirectoryCannotBeRead) {
    fs::create_directory(ws.path("folder"));
    const std::string message = test::PROGRAMS_ON_WINDOWS ? not_found("folder") : cannot_read("folder");
    EXPECT_TRUE(failed_with(ws.run(program(), {"-e", "folder", "out"}), message));
    EXPECT_TRUE(failed_with(ws.run(program(), {"-d", "folder", "restored"}), message));
    // Decompression reads the signature before it opens the output.
    EXPECT_FALSE(ws.exists("restored"));
}

TEST_P(ProgramTest, FullDiskIsAFailedWrite) {
    if (const std::string why = test::posix_only("Windows has no device that is always full"); !why.empty()) {
        GTEST_SKIP() << why;
    }
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "/dev/full is not available";
    }
    // Small enough to be written only when the file is closed, and large
    // enough to fill the stream buffers many times over.
    for (const std::size_t size : {std::size_t{1}, std::size_t{1000}, std::size_t{400000}}) {
        SCOPED_TRACE("plain size " + std::to_string(size));
        ws.write("plain", sample_bytes(size));
        ASSERT_NO_FATAL_FAILURE(compress("plain", "packed"));
        EXPECT_TRUE(failed_with(ws.run(program(), {"-e", "plain", "/dev/full"}), cannot_write("/dev/full")));
        EXPECT_TRUE(failed_with(ws.run(program(), {"-d", "packed", "/dev/full"}), cannot_write("/dev/full")));
    }
}

// Feeds `size` bytes of `bytes` (repeated) into the FIFO at `path` until the
// reader goes away; returns how many were taken.
std::size_t feed_fifo(const fs::path& path, const Bytes& bytes, std::size_t size) {
    // SIGPIPE stays pending on this thread alone, and the write reports EPIPE.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    const int fd = ::open(path.c_str(), O_WRONLY);
    if (fd < 0) {
        return 0;
    }
    std::size_t taken = 0;
    while (taken < size) {
        const std::size_t n = std::min(bytes.size(), size - taken);
        const ssize_t written = ::write(fd, bytes.data(), n);
        if (written <= 0) {
            break;
        }
        taken += static_cast<std::size_t>(written);
    }
    ::close(fd);
    return taken;
}

// The first failed write ends the run: a program writing onto a full disk
// stops reading its input long before the input ends.
TEST_P(ProgramTest, FullDiskEndsTheRunAtTheFirstFailedWrite) {
    if (const std::string why = test::posix_only("Windows has neither a device that is always full nor FIFOs");
        !why.empty()) {
        GTEST_SKIP() << why;
    }
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "/dev/full is not available";
    }
    constexpr std::size_t input_size = std::size_t{32} << 20;
    const fs::path fifo = ws.path("input");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    // Random bytes: a compressed block is about as long as the plain one.
    Bytes chunk(1 << 16);
    std::uint32_t state = 12345;
    for (std::uint8_t& b : chunk) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(state >> 24);
    }
    std::size_t taken = 0;
    std::thread feeder([&] { taken = feed_fifo(fifo, chunk, input_size); });
    const ProcessResult result = ws.run(program(), {"-e", "input", "/dev/full"});
    // A program that never opened its input leaves the feeder waiting to
    // open; a reader that comes and goes lets it open and find no reader.
    const int unblock = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    if (unblock >= 0) {
        ::close(unblock);
    }
    feeder.join();
    EXPECT_TRUE(failed_with(result, cannot_write("/dev/full")));
    EXPECT_LT(taken, input_size / 8) << "the program read " << taken << " bytes of its input after a failed write";
}

// ---------------------------------------------------------------------------
// Real files: exact restoration, and the same output every time.

TEST_P(ProgramTest, CorpusFilesRoundTripAndCompressTheSameTwice) {
    for (const char* file : {"grammar.lsp", "xargs.1", "fields.c"}) {
        SCOPED_TRACE(file);
        const fs::path original = fs::path(TILDRA_CORPUS_DIR) / file;
        ASSERT_NO_FATAL_FAILURE(compress(original.string(), "first"));
        ASSERT_NO_FATAL_FAILURE(compress(original.string(), "second"));
        EXPECT_TRUE(same_bytes(ws.read("second"), ws.read("first")));
        EXPECT_TRUE(succeeded(program(), ws.run(program(), {"-d", "first", "restored"})));
        EXPECT_TRUE(same_bytes(ws.read("restored"), read_bytes(original)));
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramTest, testing::ValuesIn(programs()), program_name);

// ---------------------------------------------------------------------------
// The whole corpus against the published digests of the compressed files.

struct ExpectedRow {
    std::string file;
    std::string program;
    std::uintmax_t size = 0;
    std::string sha256;
    std::optional<ReportCounts> counts;  // none for a program without a run report
};

// The table rows of EXPECTED.md: | file | program | bytes | `sha256` | counters |
std::vector<ExpectedRow> read_expected(const fs::path& path) {
    std::vector<ExpectedRow> rows;
    for (const auto& cells : testing_support::read_expected_cells(path)) {
        ExpectedRow row;
        row.file = cells[0];
        row.program = cells[1];
        row.size = std::stoull(cells[2]);
        row.sha256 = cells[3];
        if (cells[4] != "(none)") {
            std::string_view text = cells[4];
            const bool with_reinit = text.find("reinitialize") != std::string_view::npos;
            row.counts = take_counters(text, with_reinit);
            if (!row.counts || !text.empty()) {
                throw std::runtime_error("unreadable counters in EXPECTED.md: " + cells[4]);
            }
        }
        rows.push_back(row);
    }
    return rows;
}

const fs::path& expected_path() {
    static const fs::path path = fs::path(TILDRA_CORPUS_DIR) / "EXPECTED.md";
    return path;
}

struct CorpusCase {
    Program program;
    ExpectedRow row;
    std::string problem;  // set when the table could not be read
};

void PrintTo(const CorpusCase& c, std::ostream* os) { *os << c.program.name << " " << c.row.file; }

std::vector<CorpusCase> corpus_cases() {
    std::vector<CorpusCase> cases;
    try {
        for (const ExpectedRow& row : read_expected(expected_path())) {
            if (const Program* program = program_named(row.program)) {
                cases.push_back({*program, row, ""});
            }
        }
    } catch (const std::exception& error) {
        cases.push_back({programs().front(), {}, error.what()});
    }
    if (cases.empty()) {
        cases.push_back({programs().front(), {}, "no row of " + expected_path().string() + " names a built program"});
    }
    return cases;
}

std::string identifier(std::string text) {
    std::replace_if(text.begin(), text.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return text;
}

// The digests recorded before the speed work, by program and file: faster
// code must still write the same bytes.
const std::map<std::pair<std::string, std::string>, std::string>& digests_before_speedup() {
    static const auto table = [] {
        std::map<std::pair<std::string, std::string>, std::string> digests;
        std::ifstream in(TILDRA_FIXTURE_DIR "/corpus_sha256_before_speedup.txt");
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') {
                continue;
            }
            std::istringstream fields(line);
            std::string digest, program, file;
            fields >> digest >> program >> file;
            digests[{program, file}] = digest;
        }
        return digests;
    }();
    return table;
}

class CorpusTest : public testing::TestWithParam<CorpusCase> {
protected:
    Workspace ws;
};

TEST_P(CorpusTest, CompressedFileAndRunReportsAsPublished) {
    const CorpusCase& c = GetParam();
    ASSERT_EQ(c.problem, "");
    const Program& program = c.program;
    const fs::path original = fs::path(TILDRA_CORPUS_DIR) / c.row.file;
    ASSERT_TRUE(fs::exists(original)) << original;

    EXPECT_TRUE(succeeded(program, ws.run(program, {"-e", original.string(), "packed"}), c.row.counts));
    const Bytes packed = ws.read("packed");
    EXPECT_EQ(packed.size(), c.row.size);
    EXPECT_EQ(test::sha256_hex(packed), c.row.sha256);
    const auto before = digests_before_speedup().find({std::string(program.name), c.row.file});
    ASSERT_NE(before, digests_before_speedup().end()) << "no recorded digest";
    EXPECT_EQ(test::sha256_hex(packed), before->second);

    EXPECT_TRUE(succeeded(program, ws.run(program, {"-d", "packed", "restored"}), c.row.counts));
    EXPECT_TRUE(same_bytes(ws.read("restored"), read_bytes(original)));
}

INSTANTIATE_TEST_SUITE_P(Expected, CorpusTest, testing::ValuesIn(corpus_cases()), [](const auto& info) {
    return identifier(std::string(info.param.program.name) + "_" +
                      (info.param.problem.empty() ? info.param.row.file : "unreadable_table"));
});

// The table covers every corpus file for every built program, once.
TEST(CorpusTable, ListsEveryFileForEveryProgram) {
    std::set<std::string> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(TILDRA_CORPUS_DIR)) {
        if (entry.is_regular_file() && entry.path().extension() != ".md") {
            files.insert(entry.path().filename().string());
        }
    }
    ASSERT_FALSE(files.empty());
    const std::vector<ExpectedRow> rows = read_expected(expected_path());
    for (const Program& program : programs()) {
        SCOPED_TRACE(program.name);
        std::multiset<std::string> listed;
        for (const ExpectedRow& row : rows) {
            if (row.program == program.name) {
                listed.insert(row.file);
            }
        }
        EXPECT_EQ(listed, std::multiset<std::string>(files.begin(), files.end()));
    }
}

// The digest helper itself, on the examples of FIPS 180-4.
TEST(Sha256, KnownDigests) {
    EXPECT_EQ(test::sha256_hex(bytes_of("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(test::sha256_hex(bytes_of("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(test::sha256_hex(bytes_of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(test::sha256_hex(Bytes(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, PiecewiseUpdatesGiveTheSameDigest) {
    const Bytes data = sample_bytes(1000);
    test::Sha256 whole;
    whole.update(data);
    test::Sha256 pieces;
    for (std::size_t at = 0, step = 1; at < data.size(); at += step, step = step % 70 + 1) {
        pieces.update(std::span<const std::uint8_t>(data).subspan(at, std::min(step, data.size() - at)));
    }
    EXPECT_EQ(pieces.finish(), whole.finish());
}

}  // namespace
}  // namespace tildra
