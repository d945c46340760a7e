// tildra run as users run it: pipes, files, terminals, signals, locales,
// and the files of the three classic programs read in both directions.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process_runner.hpp"
#include "tests/support/test_support.hpp"
#include "tests/programs/tildra_process.hpp"

namespace tildra {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::Launch;
using test::ProcessResult;
using test::Workspace;
using namespace std::chrono_literals;

const fs::path TILDRA = TILDRA_TILDRA_BINARY;

// The programs whose files tildra writes and reads.
struct Classic {
    const char* format;  // --format= and the program's name
    const char* binary;
    const char* signature;
    const char* suffix;
};

const std::vector<Classic>& classics() {
    static const std::vector<Classic> table = {
        {"qor_b", TILDRA_QOR_B_BINARY, "QORB", ".qorb"},
        {"qor_a", TILDRA_QOR_A_BINARY, "QORA", ".qora"},
        {"zarn", TILDRA_ZARN_BINARY, "ZARN", ".zarn"},
    };
    return table;
}

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes corpus(const std::string& name) { return test::read_file(test::corpus_dir() + "/" + name); }

Bytes joined_corpus(std::initializer_list<const char*> names) {
    Bytes all;
    for (const char* name : names) {
        const Bytes more = corpus(name);
        all.insert(all.end(), more.begin(), more.end());
    }
    return all;
}

// Messages in English, whatever the machine's own locale, and the catalogs
// of this build.
Launch plain(const Workspace& w, std::vector<std::string> args) {
    Launch l;
    l.args = std::move(args);
    l.dir = w.dir();
    l.env = {{"LC_ALL", "C"},
             {"LANGUAGE", std::nullopt},
             {"TILDRA_LOCALEDIR", TILDRA_LOCALE_DIR},
             {"TILDRA_OPTIONS", std::nullopt}};
    return l;
}

ProcessResult run(const Workspace& w, std::vector<std::string> args) {
    return test::launch(TILDRA, plain(w, std::move(args)));
}

ProcessResult run_with_input(const Workspace& w, std::vector<std::string> args, const Bytes& input) {
    Launch l = plain(w, std::move(args));
    l.input = std::vector<std::string>{text_of(input)};
    return test::launch(TILDRA, l);
}

// Files in the workspace, so that a test sees anything left behind.
std::vector<std::string> listing(const Workspace& w) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(w.dir())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

Bytes random_bytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 generator(seed);
    Bytes bytes(size);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(generator() >> 24);
    }
    return bytes;
}

testing::AssertionResult exited_with(const ProcessResult& result, int status) {
    if (result.exited && result.exit_status == status) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "expected exit status " << status << ", got " << test::describe(result);
}

// ---------------------------------------------------------------------------
// Pipes

struct FormatCase {
    const char* option;     // the value of --format
    const char* signature;  // of the file written
};

class PipeTest : public testing::TestWithParam<FormatCase> {};

TEST_P(PipeTest, CompressesStdinToStdoutAndBack) {
    const Workspace w("tildra_pipe");
    const Bytes original = corpus("alice29.txt");
    const ProcessResult packed = run_with_input(w, {std::string("--format=") + GetParam().option}, original);
    EXPECT_TRUE(exited_with(packed, 0));
    EXPECT_EQ(packed.err, "");
    ASSERT_GE(packed.out.size(), 4u);
    EXPECT_EQ(packed.out.substr(0, 4), GetParam().signature);
    EXPECT_LT(packed.out.size(), original.size());
    const ProcessResult restored = run_with_input(w, {"-d"}, bytes_of(packed.out));
    EXPECT_TRUE(exited_with(restored, 0));
    EXPECT_EQ(restored.err, "");
    EXPECT_TRUE(restored.out == text_of(original)) << "restored " << restored.out.size() << " bytes";
    EXPECT_EQ(listing(w), std::vector<std::string>{}) << "a pipe run writes no file";
}

INSTANTIATE_TEST_SUITE_P(Formats, PipeTest,
                         testing::Values(FormatCase{"auto", "\xD7TDR"}, FormatCase{"frame", "\xD7TDR"},
                                         FormatCase{"qor_b", "QORB"}, FormatCase{"qorb", "QORB"},
                                         FormatCase{"qor_a", "QORA"}, FormatCase{"qora", "QORA"},
                                         FormatCase{"zarn", "ZARN"}),
                         [](const auto& info) { return std::string(info.param.option); });

// The default, --format=auto, writes a frame: each block in qor_b where that
// shrinks it, stored where nothing does, never more than the block and its
// header; the same bytes however it is asked for.
TEST(Tildra, AutoWritesAFrameWhoseBlocksNeverGrow) {
    const Workspace w("tildra_auto");
    const Bytes noise = random_bytes(300000, 7);
    const ProcessResult first = run_with_input(w, {"--block-size=64K"}, noise);
    const ProcessResult second = run_with_input(w, {"--format=auto", "--block-size=64K"}, noise);
    const ProcessResult third = run_with_input(w, {"--format=frame", "--block-size=65536"}, noise);
    EXPECT_TRUE(exited_with(first, 0));
    ASSERT_GE(first.out.size(), 4u);
    EXPECT_EQ(first.out.substr(0, 4), "\xD7TDR");
    EXPECT_TRUE(first.out == second.out) << "one input, one output";
    EXPECT_TRUE(first.out == third.out) << "one input, one output";
    // 5 blocks, 24 bytes of header and 8 of seek table each, and 68 bytes
    // of the frame's own.
    EXPECT_LE(first.out.size(), noise.size() + 5 * 32 + 68);
    // Under a name the suffix is the frame's.
    w.write("noise", noise);
    w.write("text", corpus("grammar.lsp"));
    EXPECT_TRUE(exited_with(run(w, {"--block-size=64K", "noise", "text"}), 0));
    EXPECT_EQ(listing(w), (std::vector<std::string>{"noise", "noise.tdr", "text", "text.tdr"}));
    EXPECT_EQ(text_of(w.read("noise.tdr")), first.out);
    const ProcessResult listed = run(w, {"-lv", "noise.tdr", "text.tdr"});
    EXPECT_TRUE(exited_with(listed, 0)) << listed.err;
    // Block 4 of frame 0: its data offset, coded and original sizes, coding.
    EXPECT_NE(listed.out.find("        0       4       262264       262144        37856        37856  stored\n"),
              std::string::npos)
        << listed.out;
    EXPECT_NE(listed.out.find("  qor_b\n"), std::string::npos) << listed.out;
}

// The compressed form of `original`, as tildra writes it with `options`.
Bytes packed_with(const Workspace& w, std::vector<std::string> options, const Bytes& original) {
    options.push_back("-c");
    const ProcessResult packed = run_with_input(w, options, original);
    EXPECT_TRUE(exited_with(packed, 0)) << packed.err;
    return bytes_of(packed.out);
}

Bytes joined(std::initializer_list<Bytes> pieces) {
    Bytes all;
    for (const Bytes& piece : pieces) {
        all.insert(all.end(), piece.begin(), piece.end());
    }
    return all;
}

// ---------------------------------------------------------------------------
// Frames

const std::string FRAME_MAGIC = "\xD7TDR";

// The rows of -l -v under a file's row: one per block.
struct BlockRow {
    unsigned long long frame, block, file_offset, data_offset, compressed, original;
    std::string coding;
};

std::vector<BlockRow> block_rows(const std::string& listing) {
    std::vector<BlockRow> rows;
    std::istringstream lines(listing);
    bool under_heading = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("block  file offset") != std::string::npos) {
            under_heading = true;
            continue;
        }
        std::istringstream words(line);
        BlockRow row;
        if (under_heading && (words >> row.frame >> row.block >> row.file_offset >> row.data_offset >> row.compressed >>
                              row.original >> row.coding)) {
            rows.push_back(row);
        } else {
            under_heading = false;
        }
    }
    return rows;
}

std::vector<std::string> corpus_names();

// Every corpus file: compressed by default into NAME.tdr, a frame, which
// restores to the very bytes; through a pipe the frame is the same.
class FrameCorpusTest : public testing::TestWithParam<std::string> {};

TEST_P(FrameCorpusTest, DefaultWritesAFrameThatRestoresExactly) {
    const Workspace w("tildra_frame_corpus");
    const Bytes original = corpus(GetParam());
    w.write("in", original);
    ASSERT_TRUE(exited_with(run(w, {"in"}), 0));
    EXPECT_EQ(listing(w), (std::vector<std::string>{"in", "in.tdr"}));
    const Bytes packed = w.read("in.tdr");
    ASSERT_GE(packed.size(), 4u);
    EXPECT_EQ(text_of(packed).substr(0, 4), FRAME_MAGIC);
    EXPECT_TRUE(bytes_of(run_with_input(w, {}, original).out) == packed) << "a pipe gives another frame";
    fs::remove(w.path("in"));
    const ProcessResult restored = run(w, {"-d", "in.tdr"});
    EXPECT_TRUE(exited_with(restored, 0)) << restored.err;
    EXPECT_TRUE(w.read("in") == original);
}

INSTANTIATE_TEST_SUITE_P(Frames, FrameCorpusTest, testing::ValuesIn(corpus_names()), [](const auto& info) {
    std::string name = info.param;
    std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
    return name;
});

// The bytes of a frame depend on the input, the block size and the coding
// alone: -T1, -T2, -T4 and -T0 write the same, one file or several at once
// (-T4 on two files: two at once, two threads each), and restore the same.
TEST(Tildra, FrameBytesDoNotDependOnTheThreads) {
    const std::vector<std::string> names = {"alice29.txt", "ptt5", "geo"};
    const Workspace w("tildra_frame_threads");
    for (const std::string& name : names) {
        w.write(name, corpus(name));
    }
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const ProcessResult one = run(w, {"-T1", "--block-size=16K", "-c", name});
        ASSERT_TRUE(exited_with(one, 0));
        for (const char* threads : {"-T2", "-T4", "-T0"}) {
            const ProcessResult more = run(w, {threads, "--block-size=16K", "-c", name});
            EXPECT_TRUE(exited_with(more, 0)) << threads;
            EXPECT_TRUE(more.out == one.out) << threads << " writes other bytes";
            const ProcessResult back = run_with_input(w, {threads, "-d"}, bytes_of(one.out));
            EXPECT_TRUE(exited_with(back, 0)) << threads;
            EXPECT_TRUE(back.out == text_of(corpus(name))) << threads;
        }
        w.write(name + ".one", bytes_of(one.out));
    }
    ASSERT_TRUE(exited_with(run(w, {"-T4", "--block-size=16K", names[0], names[1]}), 0));
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(w.read(names[i] + ".tdr") == w.read(names[i] + ".one")) << names[i];
    }
    ASSERT_TRUE(exited_with(run(w, {"-T4", "-t", names[0] + ".tdr", names[1] + ".tdr"}), 0));
}

// Levels as gzip, xz and zstd take them: each chooses the coding and size of
// the blocks; a named --format or --block-size wins over it.
TEST(Tildra, LevelsChooseTheCodingAndSizeOfTheBlocks) {
    const Workspace w("tildra_levels");
    const Bytes text = joined_corpus({"alice29.txt", "lcet10.txt", "plrabn12.txt"});
    w.write("t", text);
    struct Case {
        std::vector<std::string> options;
        std::size_t block_size;
        const char* coding;  // of the first block
    } cases[] = {
        {{"-1"}, 1u << 20, "zarn"},
        {{"--fast"}, 1u << 20, "zarn"},
        {{"-2"}, 1u << 18, "qor_a"},
        {{"-3"}, 1u << 20, "qor_a"},
        {{"-4"}, 1u << 20, "qor_b"},
        {{"-5"}, 2u << 20, "qor_b"},
        {{}, 4u << 20, "qor_b"},
        {{"-6"}, 4u << 20, "qor_b"},
        {{"-7"}, 8u << 20, "qor_b"},
        {{"-9"}, 32u << 20, "qor_b"},
        {{"--best"}, 32u << 20, "qor_b"},
        {{"-9", "-1"}, 1u << 20, "zarn"},    // the last one counts
        {{"--best", "-2"}, 1u << 18, "qor_a"},
        {{"-9v"}, 32u << 20, "qor_b"},       // among other short options
        {{"-1", "--block-size=64K"}, 65536, "zarn"},
        {{"--block-size=64K", "-9"}, 65536, "qor_b"},
    };
    for (const Case& c : cases) {
        std::string label;
        for (const std::string& option : c.options) {
            label += option + " ";
        }
        SCOPED_TRACE(label);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-f", "-o", "t.tdr", "t"});
        const ProcessResult packed = run(w, args);
        ASSERT_TRUE(exited_with(packed, 0)) << packed.err;
        const ProcessResult listed = run(w, {"-lv", "t.tdr"});
        ASSERT_TRUE(exited_with(listed, 0)) << listed.err;
        const std::vector<BlockRow> rows = block_rows(listed.out);
        ASSERT_EQ(rows.size(), (text.size() + c.block_size - 1) / c.block_size) << listed.out;
        EXPECT_EQ(rows[0].original, std::min(text.size(), c.block_size));
        EXPECT_EQ(rows[0].coding, c.coding);
        const ProcessResult back = run(w, {"-dc", "t.tdr"});
        EXPECT_TRUE(back.out == text_of(text));
    }
    // A classic format named: its one stream, which levels leave as it is.
    for (const char* level : {"-1", "-9"}) {
        const ProcessResult classic = run(w, {level, "--format=qor_a", "-c", "t"});
        EXPECT_TRUE(exited_with(classic, 0)) << level;
        EXPECT_TRUE(classic.out == run(w, {"--format=qor_a", "-c", "t"}).out) << level;
        EXPECT_EQ(classic.out.substr(0, 4), "QORA") << level;
    }
    // -9 is a level, no file's name.
    fs::remove(w.path("t.tdr"));
    const ProcessResult nine = run(w, {"-9", "t"});
    EXPECT_TRUE(exited_with(nine, 0)) << nine.err;
    EXPECT_EQ(nine.err, "");
    EXPECT_EQ(listing(w), (std::vector<std::string>{"t", "t.tdr"}));
    // And in TILDRA_OPTIONS, beneath the command line's.
    Launch from_environment = plain(w, {"-c", "t"});
    from_environment.env["TILDRA_OPTIONS"] = "-1";
    const ProcessResult zarn_blocks = test::launch(TILDRA, from_environment);
    w.write("env.tdr", bytes_of(zarn_blocks.out));
    EXPECT_EQ(block_rows(run(w, {"-lv", "env.tdr"}).out).at(0).coding, "zarn");
}

// -l lists a file of frames from their footers without decoding a block;
// -l -v restores it, verifies the checks and lists every block: its frame,
// place, offsets in the file and in the restored data, sizes and coding.
TEST(Tildra, ListsFramesAndWithVerboseTheirBlocks) {
    const Workspace w("tildra_frame_list");
    const Bytes text = corpus("alice29.txt");
    w.write("t", text);
    ASSERT_TRUE(exited_with(run(w, {"--block-size=64K", "t"}), 0));
    const std::size_t packed_size = w.read("t.tdr").size();
    const ProcessResult quick = run(w, {"-l", "t.tdr"});
    EXPECT_TRUE(exited_with(quick, 0)) << quick.err;
    char row[256];
    std::snprintf(row, sizeof row, "      1 frame  %8.1f KiB    148.5 KiB  %.3f  footer ok    t.tdr\n",
                  static_cast<double>(packed_size) / 1024.0, static_cast<double>(packed_size) / 152089.0);
    EXPECT_EQ(quick.out, std::string("streams format   compressed     original  ratio  check        name\n") + row);
    const ProcessResult verbose = run(w, {"-lv", "t.tdr"});
    EXPECT_TRUE(exited_with(verbose, 0)) << verbose.err;
    std::snprintf(row, sizeof row, "      1 frame  %12zu       152089  %.3f  XXH3 ok      t.tdr\n", packed_size,
                  static_cast<double>(packed_size) / 152089.0);
    EXPECT_EQ(verbose.out.substr(0, verbose.out.find("    frame   block")),
              std::string("streams format   compressed     original  ratio  check        name\n") + row);
    EXPECT_NE(verbose.out.find("    frame   block  file offset  data offset   compressed     original  coding\n"),
              std::string::npos)
        << verbose.out;
    const std::vector<BlockRow> rows = block_rows(verbose.out);
    ASSERT_EQ(rows.size(), 3u) << verbose.out;
    std::uint64_t file_offset = 24;  // the frame's header, then each block's header and bytes
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].frame, 0u);
        EXPECT_EQ(rows[i].block, i);
        EXPECT_EQ(rows[i].file_offset, file_offset);
        EXPECT_EQ(rows[i].data_offset, i * 65536);
        EXPECT_EQ(rows[i].original, std::min<std::uint64_t>(65536, text.size() - i * 65536));
        EXPECT_EQ(rows[i].coding, "qor_b");
        // A block cut out of the frame is a qor_b file.
        const Bytes packed = w.read("t.tdr");
        const Bytes block(packed.begin() + static_cast<std::ptrdiff_t>(rows[i].file_offset + 24),
                          packed.begin() + static_cast<std::ptrdiff_t>(rows[i].file_offset + 24 + rows[i].compressed));
        w.write("block", block);
        const test::ProcessResult cut_out = test::run_process(TILDRA_QOR_B_BINARY, {"-d", "block", "block.out"}, w.dir());
        ASSERT_TRUE(cut_out.exited && cut_out.exit_status == 0) << test::describe(cut_out);
        EXPECT_TRUE(w.read("block.out") ==
                    Bytes(text.begin() + static_cast<std::ptrdiff_t>(rows[i].data_offset),
                          text.begin() + static_cast<std::ptrdiff_t>(rows[i].data_offset + rows[i].original)));
        file_offset += 24 + rows[i].compressed;
    }
    // A frame and a frame joined: two streams, each frame's blocks numbered
    // in it, their data offsets in the whole.
    const Bytes packed = w.read("t.tdr");
    w.write("twice.tdr", joined({packed, packed}));
    const ProcessResult twice = run(w, {"-lv", "twice.tdr"});
    EXPECT_TRUE(exited_with(twice, 0)) << twice.err;
    EXPECT_NE(twice.out.find("      2 frame "), std::string::npos) << twice.out;
    const std::vector<BlockRow> both = block_rows(twice.out);
    ASSERT_EQ(both.size(), 6u) << twice.out;
    EXPECT_EQ(both[3].frame, 1u);
    EXPECT_EQ(both[3].block, 0u);
    EXPECT_EQ(both[3].file_offset, packed.size() + 24);
    EXPECT_EQ(both[3].data_offset, text.size());
    EXPECT_NE(run(w, {"-l", "twice.tdr"}).out.find("      2 frame "), std::string::npos);
}

// Frames and classic streams joined, as cat joins them, restore one after
// another in every order; -t says what each was, -l counts them.
TEST(Tildra, FramesAndClassicStreamsJoinedRestoreInOrder) {
    const Workspace w("tildra_frame_joined");
    const Bytes first = corpus("xargs.1");
    const Bytes second = corpus("grammar.lsp");
    const Bytes frame_a = packed_with(w, {"--block-size=1K"}, first);
    const Bytes frame_b = packed_with(w, {"-1"}, second);
    const Bytes qor_b = packed_with(w, {"--format=qor_b"}, second);
    const Bytes bare = packed_with(w, {"--format=zarn", "--no-check"}, first);
    const Bytes empty = packed_with(w, {}, {});
    struct Case {
        const char* name;
        Bytes file;
        Bytes original;
        const char* tested;
        const char* listed;
    } cases[] = {
        {"frame, frame", joined({frame_a, frame_b}), joined({first, second}),
         "2 streams: frame, frame; 2 with a check, which passed",
         "      2 frame "},
        {"frame, qor_b, frame", joined({frame_a, qor_b, frame_b}), joined({first, second, second}),
         "3 streams: frame, qor_b, frame; 3 with a check, which passed", "      3 mixed "},
        {"qor_b, frame, frame, qor_b", joined({qor_b, frame_a, frame_b, qor_b}), joined({second, first, second, second}),
         "4 streams: qor_b, frame, frame, qor_b; 4 with a check, which passed", "      4 mixed "},
        {"no check, frame", joined({bare, frame_b}), joined({first, second}),
         "2 streams: zarn, frame; 1 with a check, which passed", "      2 mixed "},
        {"frame, no check", joined({frame_b, bare}), joined({second, first}),
         "2 streams: frame, zarn; 1 with a check, which passed", "      2 mixed "},
        {"empty frame, frame, empty frame", joined({empty, frame_a, empty}), first,
         "3 streams: frame, frame, frame; 3 with a check, which passed", "      3 frame "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult restored = run_with_input(w, {"-d"}, c.file);
        EXPECT_TRUE(exited_with(restored, 0)) << restored.err;
        EXPECT_TRUE(restored.out == text_of(c.original));
        const ProcessResult threaded = run_with_input(w, {"-d", "-T3"}, c.file);
        EXPECT_TRUE(threaded.out == text_of(c.original));
        const ProcessResult tested = run_with_input(w, {"-tv"}, c.file);
        EXPECT_TRUE(exited_with(tested, 0));
        EXPECT_EQ(tested.err, std::string("tildra: standard input: OK (") + c.tested + ")\n");
        w.write("j.tdr", c.file);
        for (const char* list : {"-l", "-lv"}) {
            const ProcessResult listed = run(w, {list, "j.tdr"});
            EXPECT_TRUE(exited_with(listed, 0)) << list << ": " << listed.err;
            EXPECT_NE(listed.out.find(c.listed), std::string::npos) << list << ": " << listed.out;
        }
        w.write("j", c.file);
        EXPECT_TRUE(exited_with(run(w, {"-d", "-f", "-o", "j.out", "j"}), 0));
        EXPECT_TRUE(w.read("j.out") == c.original);
    }
    // Files compressed together onto standard output: frames one after
    // another, which restore as the files one after another.
    w.write("a", first);
    w.write("b", second);
    const ProcessResult both = run(w, {"--block-size=1K", "-c", "a", "b"});
    EXPECT_TRUE(exited_with(both, 0)) << both.err;
    EXPECT_TRUE(bytes_of(both.out) == joined({frame_a, packed_with(w, {"--block-size=1K"}, second)}));
    // Bytes after a frame that are none.
    const ProcessResult junk = run_with_input(w, {"-t"}, joined({frame_a, bytes_of("junk")}));
    EXPECT_TRUE(exited_with(junk, 1));
    EXPECT_EQ(junk.err,
              "tildra: standard input: unexpected bytes after the end of the compressed data (the file is damaged, or "
              "something was appended to it)\n");
}

// A damaged block is named with its place in the restored data; the run
// fails, and no output is left, as for any damage.
TEST(Tildra, ADamagedBlockIsNamedWithItsBytes) {
    const Workspace w("tildra_frame_damage");
    const Bytes text = corpus("alice29.txt");
    w.write("t", text);
    ASSERT_TRUE(exited_with(run(w, {"--block-size=16K", "t"}), 0));
    const Bytes packed = w.read("t.tdr");
    const ProcessResult listed = run(w, {"-lv", "t.tdr"});
    const std::vector<BlockRow> rows = block_rows(listed.out);
    ASSERT_EQ(rows.size(), 10u) << listed.out;
    const BlockRow& third = rows[2];
    Bytes damaged = packed;
    damaged[third.file_offset + 24 + third.compressed / 2] ^= 0x40;
    fs::remove(w.path("t"));
    w.write("t.tdr", damaged);
    const std::string message = "tildra: t.tdr: block 2 of frame 0, bytes 32768 to 49151 of the restored data, is damaged\n";
    for (const char* threads : {"-T1", "-T4"}) {
        const ProcessResult restored = run(w, {threads, "-d", "t.tdr"});
        EXPECT_TRUE(exited_with(restored, 1)) << threads;
        EXPECT_EQ(restored.err, message) << threads;
        EXPECT_EQ(listing(w), std::vector<std::string>{"t.tdr"}) << threads;
        const ProcessResult tested = run(w, {threads, "-t", "t.tdr"});
        EXPECT_TRUE(exited_with(tested, 1)) << threads;
        EXPECT_EQ(tested.err, message) << threads;
    }
    // Through a pipe: the blocks before it are written, exactly.
    const ProcessResult piped = run_with_input(w, {"-d"}, damaged);
    EXPECT_TRUE(exited_with(piped, 1));
    EXPECT_EQ(piped.err, "tildra: standard input: block 2 of frame 0, bytes 32768 to 49151 of the restored data, is "
                         "damaged\n");
    EXPECT_TRUE(piped.out == text_of(text).substr(0, 32768)) << piped.out.size();
    // After a stream and a frame, the block's bytes are counted from the start
    // of all, and its frame among the frames.
    const Bytes classic = packed_with(w, {"--format=zarn"}, corpus("xargs.1"));
    const Bytes frame = packed_with(w, {"--block-size=16K"}, corpus("xargs.1"));
    w.write("joined.tdr", joined({classic, frame, damaged}));
    const ProcessResult late = run(w, {"-t", "joined.tdr"});
    EXPECT_TRUE(exited_with(late, 1));
    EXPECT_EQ(late.err, "tildra: joined.tdr: block 2 of frame 1, bytes 41222 to 57605 of the restored data, is "
                        "damaged\n");
    // -l -v names it too, and lists the file as failed.
    const ProcessResult list = run(w, {"-lv", "t.tdr"});
    EXPECT_TRUE(exited_with(list, 1));
    EXPECT_EQ(list.err, message);
    EXPECT_NE(list.out.find("FAILED       t.tdr"), std::string::npos) << list.out;
}

// From a pipe to a pipe, in blocks: an input of many blocks, given in slow
// pieces, comes back in order.
TEST(Tildra, FramesFromAPipeToAPipe) {
    const Workspace w("tildra_frame_pipe");
    const Bytes text = joined_corpus({"alice29.txt", "ptt5", "xargs.1"});
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < text.size(); at += 100000) {
        pieces.push_back(text_of(text).substr(at, 100000));
    }
    Launch packing = plain(w, {"-T4", "--block-size=4K"});
    packing.input = pieces;
    packing.pause = 5ms;
    const ProcessResult packed = test::launch(TILDRA, packing);
    ASSERT_TRUE(exited_with(packed, 0)) << packed.err;
    EXPECT_EQ(packed.out.substr(0, 4), FRAME_MAGIC);
    EXPECT_TRUE(packed.out == run_with_input(w, {"-T1", "--block-size=4K"}, text).out);
    std::vector<std::string> packed_pieces;
    for (std::size_t at = 0; at < packed.out.size(); at += 30000) {
        packed_pieces.push_back(packed.out.substr(at, 30000));
    }
    for (const char* threads : {"-T1", "-T4"}) {
        Launch restoring = plain(w, {threads, "-d"});
        restoring.input = packed_pieces;
        restoring.pause = 5ms;
        const ProcessResult restored = test::launch(TILDRA, restoring);
        EXPECT_TRUE(exited_with(restored, 0)) << restored.err;
        EXPECT_TRUE(restored.out == text_of(text)) << threads << ": " << restored.out.size() << " bytes";
    }
    EXPECT_EQ(listing(w), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------
// Files

TEST(Tildra, FileModeKeepsTheInputAndCopiesPermissionsAndTime) {
    const Workspace w("tildra_file");
    const Bytes original = corpus("cp.html");
    w.write("page.html", original);
    ASSERT_EQ(::chmod(w.path("page.html").c_str(), 0640), 0);
    const struct timespec times[2] = {{1000000000, 0}, {981173106, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, w.path("page.html").c_str(), times, 0), 0);

    const ProcessResult packed = run(w, {"page.html"});
    EXPECT_TRUE(exited_with(packed, 0));
    EXPECT_EQ(packed.out, "");
    EXPECT_EQ(packed.err, "");
    EXPECT_EQ(listing(w), (std::vector<std::string>{"page.html", "page.html.tdr"}));
    for (const char* name : {"page.html.tdr"}) {
        struct stat st {};
        ASSERT_EQ(::stat(w.path(name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(st.st_mtim.tv_sec, 981173106);
        EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
    }
    fs::remove(w.path("page.html"));
    const ProcessResult restored = run(w, {"-d", "page.html.tdr"});
    EXPECT_TRUE(exited_with(restored, 0));
    EXPECT_EQ(restored.err, "");
    EXPECT_TRUE(w.read("page.html") == original);
    struct stat st {};
    ASSERT_EQ(::stat(w.path("page.html").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 981173106);
    EXPECT_EQ(listing(w), (std::vector<std::string>{"page.html", "page.html.tdr"}));
}

mode_t mode_of(const Workspace& w, const std::string& name) {
    struct stat st {};
    return ::stat(w.path(name).c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The permission bits only: a setuid, setgid or sticky input gives an
// output without those bits, both ways.
TEST(Tildra, OutputsDropSetuidSetgidAndSticky) {
    const Workspace w("tildra_setuid");
    w.write("prog", corpus("xargs.1"));
    ASSERT_EQ(::chmod(w.path("prog").c_str(), 07755), 0);
    ASSERT_NE(mode_of(w, "prog") & 07000, 0u) << "the file system keeps no setuid bit";
    EXPECT_TRUE(exited_with(run(w, {"prog"}), 0));
    EXPECT_EQ(mode_of(w, "prog.tdr"), 0755u);
    ASSERT_EQ(::chmod(w.path("prog.tdr").c_str(), 07755), 0);
    EXPECT_TRUE(exited_with(run(w, {"-d", "-o", "back", "prog.tdr"}), 0));
    EXPECT_EQ(mode_of(w, "back"), 0755u);
    EXPECT_TRUE(w.read("back") == corpus("xargs.1"));
}

TEST(Tildra, SeveralFilesGiveTheSameBytesOnAnyNumberOfThreads) {
    const std::vector<std::string> names = {"alice29.txt", "fields.c", "geo", "progc", "sum", "xargs.1"};
    std::vector<std::vector<Bytes>> outputs;
    for (const char* threads : {"-T1", "-T4", "-T0"}) {
        const Workspace w("tildra_threads");
        std::vector<std::string> args = {threads, "-v"};
        for (const std::string& name : names) {
            w.write(name, corpus(name));
            args.push_back(name);
        }
        const ProcessResult result = run(w, args);
        EXPECT_TRUE(exited_with(result, 0));
        // The reports come in the order of the names, whatever finished first.
        std::size_t at = 0;
        for (const std::string& name : names) {
            const std::size_t found = result.err.find("tildra: " + name + ": ", at);
            EXPECT_NE(found, std::string::npos) << name << " out of order in:\n" << result.err;
            at = found == std::string::npos ? at : found;
        }
        std::vector<Bytes> packed;
        for (const std::string& name : names) {
            packed.push_back(w.read(name + ".tdr"));
        }
        outputs.push_back(packed);
    }
    EXPECT_TRUE(outputs[0] == outputs[1]);
    EXPECT_TRUE(outputs[0] == outputs[2]);
}

TEST(Tildra, NeverOverwritesWithoutForce) {
    const Workspace w("tildra_force");
    w.write("a", corpus("xargs.1"));
    w.write("a.tdr", bytes_of("precious"));
    const ProcessResult refused = run(w, {"a"});
    EXPECT_TRUE(exited_with(refused, 1));
    EXPECT_EQ(refused.err, "tildra: a.tdr: already exists; not overwritten (use -f to overwrite it)\n");
    EXPECT_EQ(text_of(w.read("a.tdr")), "precious");
    EXPECT_EQ(listing(w), (std::vector<std::string>{"a", "a.tdr"}));

    const ProcessResult forced = run(w, {"-f", "a"});
    EXPECT_TRUE(exited_with(forced, 0));
    EXPECT_EQ(forced.err, "");
    EXPECT_EQ(text_of(w.read("a.tdr")).substr(0, 4), "\xD7TDR");

    // Restoring over an existing file is refused the same way.
    const ProcessResult restore_refused = run(w, {"-d", "a.tdr"});
    EXPECT_TRUE(exited_with(restore_refused, 1));
    EXPECT_EQ(restore_refused.err, "tildra: a: already exists; not overwritten (use -f to overwrite it)\n");
    EXPECT_TRUE(w.read("a") == corpus("xargs.1"));
}

TEST(Tildra, KeepsInputsUnlessToldToRemoveThem) {
    const Workspace w("tildra_rm");
    w.write("kept", corpus("xargs.1"));
    w.write("removed", corpus("grammar.lsp"));
    EXPECT_TRUE(exited_with(run(w, {"-k", "kept"}), 0));
    EXPECT_TRUE(exited_with(run(w, {"--rm", "removed"}), 0));
    EXPECT_EQ(listing(w), (std::vector<std::string>{"kept", "kept.tdr", "removed.tdr"}));
    EXPECT_TRUE(exited_with(run(w, {"-d", "--rm", "removed.tdr"}), 0));
    EXPECT_EQ(listing(w), (std::vector<std::string>{"kept", "kept.tdr", "removed"}));
    EXPECT_TRUE(w.read("removed") == corpus("grammar.lsp"));
    const ProcessResult both = run(w, {"-k", "--rm", "kept"});
    EXPECT_TRUE(exited_with(both, 1));
    EXPECT_EQ(both.err,
              "tildra: -k keeps the input files and --rm removes them: give one of the two\n"
              "Try 'tildra --help' for more information.\n");
}

struct RemoveCase {
    const char* label;
    void (*setup)(const Workspace&);  // beside the input "a"
    std::vector<std::string> args;
    int status;
    std::vector<std::string> left;  // the workspace afterwards; the last is unchanged
    const char* err = nullptr;      // standard error, where the case names it
};

// --rm removes an input only once its output is complete and verified: after
// any failure, when nothing verifies the output, or when the output is
// standard output, the input stays.
TEST(Tildra, RemoveKeepsTheInputWhenTheRunFails) {
    const RemoveCase cases[] = {
        {"output exists", [](const Workspace& w) { w.write("a.tdr", bytes_of("precious")); }, {"--rm", "a"}, 1,
         {"a", "a.tdr"}},
        {"to standard output", [](const Workspace&) {}, {"--rm", "-c", "a"}, 0, {"a"}},
        {"damaged file",
         [](const Workspace& w) {
             ASSERT_TRUE(exited_with(run(w, {"-o", "bad.tdr", "a"}), 0));
             Bytes packed = w.read("bad.tdr");
             packed[packed.size() / 2] ^= 0x10;
             w.write("bad.tdr", packed);
         },
         {"-d", "--rm", "bad.tdr"}, 1, {"a", "bad.tdr"}},
        {"no known format", [](const Workspace& w) { w.write("plain.qorb", bytes_of("plain words")); },
         {"-d", "--rm", "plain.qorb"}, 1, {"a", "plain.qorb"}},
        {"no check to pass",
         [](const Workspace& w) {
             ASSERT_TRUE(exited_with(run(w, {"--no-check", "--format=zarn", "-o", "plain.zarn", "a"}), 0));
         },
         {"-d", "--rm", "plain.zarn"}, 2, {"a", "plain", "plain.zarn"},
         "tildra: plain.zarn: not removed, since it has no check to verify the restored bytes\n"},
    };
    for (const RemoveCase& c : cases) {
        const Workspace w("tildra_rm_fail");
        w.write("a", corpus("xargs.1"));
        c.setup(w);
        const Bytes before = w.read(c.left.back());
        const ProcessResult result = run(w, c.args);
        EXPECT_TRUE(exited_with(result, c.status)) << c.label;
        EXPECT_EQ(listing(w), c.left) << c.label;
        EXPECT_TRUE(w.read("a") == corpus("xargs.1")) << c.label;
        EXPECT_TRUE(w.read(c.left.back()) == before) << c.label;
        if (c.err != nullptr) {
            EXPECT_EQ(result.err, c.err) << c.label;
        }
    }
}

// --rm would remove one name of a file that has others, leaving its data
// under them: the file is left alone, unless -f.
TEST(Tildra, RemoveLeavesAFileWithOtherNamesUnlessForced) {
    const Workspace w("tildra_links");
    w.write("a", corpus("xargs.1"));
    fs::create_hard_link(w.path("a"), w.path("b"));
    const ProcessResult refused = run(w, {"--rm", "a"});
    EXPECT_TRUE(exited_with(refused, 2));
    EXPECT_EQ(refused.err,
              "tildra: a: has 1 other hard link(s); not compressed, since --rm would remove this name only (-f "
              "compresses it)\n");
    EXPECT_EQ(listing(w), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(exited_with(run(w, {"-f", "--rm", "a"}), 0));
    EXPECT_EQ(listing(w), (std::vector<std::string>{"a.tdr", "b"}));
    EXPECT_TRUE(w.read("b") == corpus("xargs.1"));

    fs::create_hard_link(w.path("a.tdr"), w.path("c.tdr"));
    const ProcessResult refused_restore = run(w, {"-d", "--rm", "a.tdr"});
    EXPECT_TRUE(exited_with(refused_restore, 2));
    EXPECT_EQ(refused_restore.err,
              "tildra: a.tdr: has 1 other hard link(s); not restored, since --rm would remove this name only (-f "
              "restores it)\n");
    EXPECT_EQ(listing(w), (std::vector<std::string>{"a.tdr", "b", "c.tdr"}));
    EXPECT_TRUE(exited_with(run(w, {"-df", "--rm", "a.tdr"}), 0));
    EXPECT_EQ(listing(w), (std::vector<std::string>{"a", "b", "c.tdr"}));
    EXPECT_TRUE(w.read("a") == corpus("xargs.1"));
}

struct ChangeCase {
    const char* label;
    const char* mode;                  // -z or -d
    void (*change)(const Workspace&);  // done to the input "in"
    const char* warning;
};

// An input that changes while it is coded is named, and --rm keeps it: what
// was appended after the reading is in the input only. The output stays,
// holding what was read. The change is made once the run has opened the
// input and its output, while its first progress line waits on a full
// standard error, before it codes a byte.
TEST(Tildra, InputThatChangesWhileReadIsNamedAndKept) {
    const auto grow = [](const Workspace& w) { std::ofstream(w.path("in"), std::ios::binary | std::ios::app) << "more"; };
    const auto cut = [](const Workspace& w) { ASSERT_EQ(::truncate(w.path("in").c_str(), 1000), 0); };
    const auto touch = [](const Workspace& w) {
        const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, w.path("in").c_str(), times, 0), 0);
    };
    const char* resized = "tildra: in: file size changed while it was read\n";
    const char* modified = "tildra: in: file modified while it was read\n";
    const ChangeCase cases[] = {
        {"grown", "-z", grow, resized},
        {"cut", "-z", cut, resized},
        {"touched", "-z", touch, modified},
        {"cut after its whole stream was read", "-d", cut, resized},
        {"touched", "-d", touch, modified},
    };
    for (const ChangeCase& c : cases) {
        const std::string label = std::string(c.mode) + " " + c.label;
        const Workspace w("tildra_changed");
        w.write("in", corpus("xargs.1"));
        if (c.mode == std::string("-d")) {
            ASSERT_TRUE(exited_with(run(w, {"--format=zarn", "-o", "packed", "in"}), 0));
            fs::rename(w.path("packed"), w.path("in"));
        }
        Launch l = plain(w, {c.mode, "--rm", "--progress", "--format=zarn", "-o", "out", "in"});
        bool opened = false;
        l.while_stderr_full = [&](pid_t) {
            for (int i = 0; i < 20000 && !opened; ++i) {
                for (const std::string& name : listing(w)) {
                    opened = opened || name.starts_with(".out.tildra-");
                }
                std::this_thread::sleep_for(1ms);
            }
            c.change(w);
        };
        const ProcessResult result = test::launch(TILDRA, l);
        EXPECT_TRUE(opened) << label << ": no temporary file appeared";
        EXPECT_TRUE(exited_with(result, 2)) << label;
        EXPECT_TRUE(result.err.ends_with(std::string("\r") + c.warning)) << label << ": " << result.err;
        EXPECT_EQ(listing(w), (std::vector<std::string>{"in", "out"})) << label;
        if (c.mode == std::string("-z")) {
            EXPECT_TRUE(run(w, {"-dc", "out"}).out == text_of(w.read("in"))) << label;
        } else {
            EXPECT_TRUE(w.read("out") == corpus("xargs.1")) << label;
        }
    }
}

TEST(Tildra, OutputOptionNamesTheOutput) {
    const Workspace w("tildra_o");
    w.write("in", corpus("progc"));
    EXPECT_TRUE(exited_with(run(w, {"-o", "packed.bin", "in"}), 0));
    EXPECT_TRUE(exited_with(run(w, {"-d", "-o", "back", "packed.bin"}), 0));
    EXPECT_TRUE(w.read("back") == corpus("progc"));
    const ProcessResult two = run(w, {"-o", "x", "in", "back"});
    EXPECT_TRUE(exited_with(two, 1));
    EXPECT_EQ(two.err,
              "tildra: -o names the output of one input, but several files are given\n"
              "Try 'tildra --help' for more information.\n");
    EXPECT_EQ(listing(w), (std::vector<std::string>{"back", "in", "packed.bin"}));
    // "-" is standard output, as everywhere else.
    const ProcessResult packed = run(w, {"-o", "-", "in"});
    EXPECT_TRUE(exited_with(packed, 0));
    EXPECT_TRUE(bytes_of(packed.out) == w.read("packed.bin"));
    const ProcessResult restored = run(w, {"-d", "-o", "-", "packed.bin"});
    EXPECT_TRUE(exited_with(restored, 0));
    EXPECT_TRUE(bytes_of(restored.out) == corpus("progc"));
    EXPECT_EQ(listing(w), (std::vector<std::string>{"back", "in", "packed.bin"}));
}

// Standard output appended to the input itself (`tildra -dc f >> f`) is
// refused before anything is written.
TEST(Tildra, RefusesStandardOutputThatIsTheInputFile) {
    const std::vector<std::string> cases[] = {{"-dc", "in.tdr"}, {"-c", "in"}};
    for (const std::vector<std::string>& args : cases) {
        const Workspace w("tildra_self");
        w.write("in", corpus("progc"));
        ASSERT_TRUE(exited_with(run(w, {"-k", "in"}), 0));
        const Bytes before = w.read(args[1]);
        Launch l = plain(w, args);
        l.stdout_file = w.path(args[1]);
        const ProcessResult result = test::launch(TILDRA, l);
        EXPECT_TRUE(exited_with(result, 1)) << args[0];
        EXPECT_EQ(result.err, "tildra: " + args[1] + ": the output would be the input file itself\n") << args[0];
        EXPECT_TRUE(w.read(args[1]) == before) << args[0];
    }
}

// Names up to the file system's limit of 255 bytes, whose temporary file
// cannot be named after them: compressed and restored all the same.
TEST(Tildra, NamesNearTheLengthLimit) {
    for (const std::size_t length : {std::size_t{236}, std::size_t{250}}) {
        const Workspace w("tildra_long");
        const std::string name(length, 'n');
        w.write(name, corpus("xargs.1"));
        const ProcessResult packed = run(w, {name});
        EXPECT_TRUE(exited_with(packed, 0)) << length;
        EXPECT_EQ(listing(w), (std::vector<std::string>{name, name + ".tdr"})) << length;
        fs::remove(w.path(name));
        const ProcessResult restored = run(w, {"-d", name + ".tdr"});
        EXPECT_TRUE(exited_with(restored, 0)) << length;
        EXPECT_TRUE(w.read(name) == corpus("xargs.1")) << length;
    }
}

// A run stopped by `signal` while it writes `output` (its temporary file,
// whose name starts with `temporary`, in place) removes that file and leaves
// nothing under the output's name; the signal still ends it.
void expect_signal_leaves_no_file(const std::string& output, const std::string& temporary, int signal,
                                  std::vector<std::string> options = {"--format=qor_b"}) {
    const Workspace w("tildra_signal");
    options.insert(options.end(), {"-o", output});
    Launch l = plain(w, options);
    // A slow pipe keeps the run going while the signal is sent.
    l.input = std::vector<std::string>(40, text_of(corpus("xargs.1")));
    l.pause = 50ms;
    bool saw_temporary = false;
    l.while_running = [&](pid_t pid) {
        for (int i = 0; i < 400 && !saw_temporary; ++i) {
            for (const std::string& name : listing(w)) {
                saw_temporary = saw_temporary || name.starts_with(temporary);
            }
            std::this_thread::sleep_for(5ms);
        }
        ::kill(pid, signal);
    };
    const ProcessResult result = test::launch(TILDRA, l);
    EXPECT_TRUE(saw_temporary) << "no temporary file " << temporary << "... appeared";
    EXPECT_FALSE(result.exited) << test::describe(result);
    EXPECT_EQ(result.signal, signal) << test::describe(result);
    EXPECT_EQ(listing(w), std::vector<std::string>{});
}

// The short temporary name is removed by a signal like the usual one.
TEST(Tildra, InterruptedRunUnderALongNameLeavesNoFileBehind) {
    expect_signal_leaves_no_file(std::string(250, 'n'), ".tildra-", SIGTERM);
}

bool is_kind(const Workspace& w, const std::string& name, mode_t kind) {
    struct stat st {};
    return ::lstat(w.path(name).c_str(), &st) == 0 && (st.st_mode & S_IFMT) == kind;
}

// One end of a FIFO, served on a thread of its own: the reading end keeps
// what the FIFO gives, the writing end hands it the bytes it was made with.
class FifoEnd {
public:
    enum class Side { reads, writes };

    FifoEnd(fs::path path, Side side, Bytes bytes = {})
        : path_(std::move(path)), side_(side), bytes_(std::move(bytes)), thread_([this] { serve(); }) {}
    ~FifoEnd() { finish(); }

    // Waits for the other end to be done (the reading end's bytes are then
    // all there); an end still waiting to be opened from the other side (the
    // run failed before it opened the FIFO) is let go.
    const Bytes& finish() {
        const int other_side = side_ == Side::reads ? O_WRONLY : O_RDONLY;
        while (!done_.load()) {
            const int fd = ::open(path_.c_str(), other_side | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                ::close(fd);
            }
            std::this_thread::sleep_for(1ms);
        }
        if (thread_.joinable()) {
            thread_.join();
        }
        return bytes_;
    }

private:
    void serve() {
        if (side_ == Side::reads) {
            read_all();
        } else {
            write_all();
        }
        done_.store(true);
    }

    void read_all() {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        std::uint8_t buffer[65536];
        for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
            bytes_.insert(bytes_.end(), buffer, buffer + n);
        }
        if (fd >= 0) {
            ::close(fd);
        }
    }

    void write_all() {
        sigset_t set;  // a reader gone early gives EPIPE, not SIGPIPE
        sigemptyset(&set);
        sigaddset(&set, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
        for (std::size_t done = 0; fd >= 0 && done < bytes_.size();) {
            const ssize_t n = ::write(fd, bytes_.data() + done, bytes_.size() - done);
            if (n <= 0) {
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        if (fd >= 0) {
            ::close(fd);
        }
    }

    fs::path path_;
    Side side_;
    Bytes bytes_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

struct StreamInputCase {
    std::vector<std::string> args;
    bool compressed_input;  // the FIFO gives in.tdr, not the original
    const char* written;    // the file made, "" for standard output
};

// A FIFO named as the input (as process substitution's /dev/fd/N is) is read
// as a stream; --rm leaves it in place.
TEST(Tildra, ReadsAFifoAsAStream) {
    const StreamInputCase cases[] = {
        {{"-dc", "fifo"}, true, ""},
        {{"-d", "-o", "back", "fifo"}, true, "back"},
        {{"-c", "fifo"}, false, ""},
        {{"fifo"}, false, "fifo.tdr"},
        {{"--rm", "-o", "out.tdr", "fifo"}, false, "out.tdr"},
    };
    for (const StreamInputCase& c : cases) {
        const Workspace w("tildra_fifo_in");
        w.write("in", corpus("progc"));
        ASSERT_TRUE(exited_with(run(w, {"-k", "in"}), 0));
        ASSERT_EQ(::mkfifo(w.path("fifo").c_str(), 0600), 0);
        const std::string label = c.args.back() + " " + c.args.front();
        const Bytes given = c.compressed_input ? w.read("in.tdr") : corpus("progc");
        FifoEnd writer(w.path("fifo"), FifoEnd::Side::writes, given);
        const ProcessResult result = run(w, c.args);
        writer.finish();
        EXPECT_TRUE(exited_with(result, 0)) << label;
        const Bytes out = std::string(c.written).empty() ? bytes_of(result.out) : w.read(c.written);
        EXPECT_TRUE(out == (c.compressed_input ? corpus("progc") : w.read("in.tdr"))) << label;
        EXPECT_TRUE(is_kind(w, "fifo", S_IFIFO)) << label;
    }
    // A walk takes the regular files only.
    const Workspace w("tildra_fifo_walk");
    fs::create_directory(w.path("dir"));
    w.write("dir/file", corpus("progc"));
    ASSERT_EQ(::mkfifo(w.path("dir/fifo").c_str(), 0600), 0);
    EXPECT_TRUE(exited_with(run(w, {"-r", "dir"}), 0));
    EXPECT_TRUE(w.exists("dir/file.tdr") && !w.exists("dir/fifo.tdr"));
}

struct InPlaceCase {
    std::vector<std::string> args;
    bool restores;  // the FIFO gets the original bytes, not the compressed ones
};

// A FIFO (or a link to one) as the output is written into, not replaced,
// with no -f and no temporary file; --rm keeps the input, as with -c.
TEST(Tildra, WritesIntoAFifoInPlace) {
    const InPlaceCase cases[] = {
        {{"-o", "fifo", "in"}, false},
        {{"-o", "link", "in"}, false},
        {{"-d", "-o", "fifo", "in.tdr"}, true},
        {{"-d", "--rm", "-o", "link", "in.tdr"}, true},
    };
    for (const InPlaceCase& c : cases) {
        const Workspace w("tildra_fifo");
        w.write("in", corpus("progc"));
        ASSERT_TRUE(exited_with(run(w, {"-k", "in"}), 0));
        ASSERT_EQ(::mkfifo(w.path("fifo").c_str(), 0600), 0);
        fs::create_symlink("fifo", w.path("link"));
        FifoEnd reader(w.path("fifo"), FifoEnd::Side::reads);
        const ProcessResult result = run(w, c.args);
        const Bytes& got = reader.finish();
        EXPECT_TRUE(exited_with(result, 0)) << c.args[1];
        EXPECT_TRUE(got == (c.restores ? corpus("progc") : w.read("in.tdr"))) << c.args[1] << ": " << got.size();
        EXPECT_TRUE(is_kind(w, "fifo", S_IFIFO) && is_kind(w, "link", S_IFLNK)) << c.args[1];
        EXPECT_EQ(listing(w), (std::vector<std::string>{"fifo", "in", "in.tdr", "link"})) << c.args[1];
    }
}

// A character device as the output (a null device made in the workspace,
// where mknod is allowed) is written into, not replaced.
TEST(Tildra, WritesIntoACharacterDeviceInPlace) {
    const std::vector<std::string> cases[] = {
        {"-o", "nulldev", "in"}, {"-f", "-o", "nulldev", "in"}, {"-d", "-o", "nulldev", "in.tdr"},
        {"-d", "-f", "-o", "nulldev", "in.tdr"}};
    for (const std::vector<std::string>& args : cases) {
        const Workspace w("tildra_device");
        w.write("in", corpus("progc"));
        ASSERT_TRUE(exited_with(run(w, {"-k", "in"}), 0));
        if (::mknod(w.path("nulldev").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
            GTEST_SKIP() << "mknod is not allowed here: " << std::strerror(errno);
        }
        const int fd = ::open(w.path("nulldev").c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            GTEST_SKIP() << "a device made here cannot be opened: " << std::strerror(errno);
        }
        ::close(fd);
        const ProcessResult result = run(w, args);
        EXPECT_TRUE(exited_with(result, 0)) << args[1];
        EXPECT_TRUE(is_kind(w, "nulldev", S_IFCHR)) << args[1];
        EXPECT_EQ(listing(w), (std::vector<std::string>{"in", "in.tdr", "nulldev"})) << args[1];
    }
}

// A symbolic link as the output is written through: the link stays and
// its target, beside which the temporary file is made, is replaced, with
// -f as any existing file.
TEST(Tildra, WritesThroughASymbolicLink) {
    const Workspace w("tildra_link");
    w.write("in", corpus("progc"));
    ASSERT_TRUE(exited_with(run(w, {"-k", "in"}), 0));
    fs::create_directory(w.path("sub"));
    w.write("sub/target", bytes_of("old"));
    fs::create_symlink("sub/target", w.path("link"));
    fs::create_symlink("sub/new", w.path("dangling"));
    for (const char* name : {"link", "dangling"}) {
        const ProcessResult refused = run(w, {"-o", name, "in"});
        EXPECT_TRUE(exited_with(refused, 1)) << name;
        EXPECT_EQ(refused.err, std::string("tildra: ") + name + ": already exists; not overwritten (use -f to overwrite it)\n");
    }
    EXPECT_EQ(text_of(w.read("sub/target")), "old");
    EXPECT_TRUE(exited_with(run(w, {"-f", "-o", "link", "in"}), 0));
    EXPECT_TRUE(w.read("sub/target") == w.read("in.tdr"));
    EXPECT_TRUE(exited_with(run(w, {"-f", "-o", "dangling", "in"}), 0));
    EXPECT_TRUE(w.read("sub/new") == w.read("in.tdr"));
    EXPECT_TRUE(exited_with(run(w, {"-d", "-f", "-o", "link", "in.tdr"}), 0));
    EXPECT_TRUE(w.read("sub/target") == corpus("progc"));
    EXPECT_EQ(fs::read_symlink(w.path("link")), "sub/target");
    EXPECT_EQ(fs::read_symlink(w.path("dangling")), "sub/new");
    EXPECT_EQ(listing(w), (std::vector<std::string>{"dangling", "in", "in.tdr", "link", "sub"}));
    std::vector<std::string> in_sub;
    for (const auto& entry : fs::directory_iterator(w.path("sub"))) {
        in_sub.push_back(entry.path().filename().string());
    }
    std::sort(in_sub.begin(), in_sub.end());
    EXPECT_EQ(in_sub, (std::vector<std::string>{"new", "target"}));
}

// A sparse file comes back sparse: blocks of zeros are left as holes (at the
// end too, where the size must still come out right), with the same bytes.
TEST(Tildra, RestoresASparseFileWithItsHoles) {
    const Workspace w("tildra_sparse");
    constexpr off_t SIZE = off_t{64} << 20;
    const Bytes data = random_bytes(4096, 3);
    {
        const int fd = ::open(w.path("orig").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, data.data(), data.size(), SIZE / 2), static_cast<ssize_t>(data.size()));
        ASSERT_EQ(::ftruncate(fd, SIZE), 0);
        ::close(fd);
    }
    struct stat st {};
    ASSERT_EQ(::stat(w.path("orig").c_str(), &st), 0);
    if (st.st_blocks * 512 >= SIZE / 2) {
        GTEST_SKIP() << "the scratch file system keeps no holes";
    }
    ASSERT_TRUE(exited_with(run(w, {"--format=zarn", "-o", "packed", "orig"}), 0));
    EXPECT_TRUE(exited_with(run(w, {"-d", "-o", "back", "packed"}), 0));
    ASSERT_EQ(::stat(w.path("back").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, SIZE);
    EXPECT_LE(st.st_blocks * 512, 1 << 20) << "restored fully allocated";
    EXPECT_TRUE(w.read("back") == w.read("orig"));
}

TEST(Tildra, WarningsAloneGiveExitStatusTwo) {
    const Workspace w("tildra_warn");
    fs::create_directory(w.path("dir"));
    w.write("dir/inner", corpus("xargs.1"));
    w.write("done.qorb", bytes_of("x"));
    w.write("plain", corpus("xargs.1"));
    const ProcessResult result = run(w, {"dir", "done.qorb"});
    EXPECT_TRUE(exited_with(result, 2));
    EXPECT_EQ(result.err,
              "tildra: dir: is a directory; ignored (-r works on the files in it)\n"
              "tildra: done.qorb: already has the .qorb suffix; left as it is (-f compresses it)\n");
    EXPECT_TRUE(exited_with(run(w, {"-q", "dir"}), 2));
    const ProcessResult unknown = run(w, {"-d", "plain"});
    EXPECT_TRUE(exited_with(unknown, 2));
    EXPECT_EQ(unknown.err,
              "tildra: plain: unknown suffix (not .tdr, .qorb, .qora or .zarn); ignored (-c or -o restore it)\n");
    // -r walks the directory.
    const ProcessResult walked = run(w, {"-r", "dir"});
    EXPECT_TRUE(exited_with(walked, 0));
    EXPECT_TRUE(fs::exists(w.path("dir/inner.tdr")));
    fs::remove(w.path("dir/inner"));
    EXPECT_TRUE(exited_with(run(w, {"-dr", "dir"}), 0));
    EXPECT_TRUE(w.read("dir/inner") == corpus("xargs.1"));
}

// -r names a directory it cannot read and walks the rest of the tree; with
// -v it names the symbolic links it does not follow. Root reads any
// directory, so the run has the powers that allow it dropped.
TEST(Tildra, RecursiveWalkGoesOnPastADirectoryItCannotRead) {
    const Workspace w("tildra_walk");
    for (const char* dir : {"top", "top/locked", "top/sub"}) {
        fs::create_directory(w.path(dir));
    }
    for (const char* file : {"top/a", "top/locked/x", "top/sub/b", "top/z"}) {
        w.write(file, corpus("xargs.1"));
    }
    fs::create_symlink("a", w.path("top/link"));
    ASSERT_EQ(::chmod(w.path("top/locked").c_str(), 0), 0);
    const char* locked = "tildra: top/locked: cannot open the directory: Permission denied\n";
    const struct {
        const char* option;
        std::string err;
    } cases[] = {
        {"-q", locked},
        {"-v", std::string("tildra: top/link: a symbolic link; skipped\n") + locked},
    };
    for (const auto& c : cases) {
        Launch l = plain(w, {"-r", c.option, "top"});
        l.without_file_powers = true;
        const ProcessResult result = test::launch(TILDRA, l);
        if (!result.launch_error.empty()) {
            if (std::getenv("CI") != nullptr) {
                FAIL() << result.launch_error;
            }
            GTEST_SKIP() << result.launch_error;
        }
        EXPECT_TRUE(exited_with(result, 1)) << c.option;
        EXPECT_TRUE(result.err.starts_with(c.err)) << c.option << ": " << result.err;
        for (const char* file : {"top/a.tdr", "top/sub/b.tdr", "top/z.tdr"}) {
            EXPECT_TRUE(w.exists(file)) << c.option << ": " << file;
            fs::remove(w.path(file));
        }
    }
    ASSERT_EQ(::chmod(w.path("top/locked").c_str(), 0700), 0);
}

// ---------------------------------------------------------------------------
// Terminals

struct TerminalCase {
    const char* label;
    std::vector<std::string> args;
    bool stdin_on_terminal;
    bool stdout_on_terminal;
    const char* err;
};

// Compressed data neither go to a terminal nor come from one; restored data
// may go to one.
TEST(Tildra, NeverWritesCompressedDataToATerminalNorReadsThemFromOne) {
    const std::string to_terminal =
        "tildra: standard output: compressed data are not written to a terminal (redirect standard output, or "
        "name a file with -o)\n";
    const std::string from_terminal =
        "tildra: standard input: compressed data are not read from a terminal (redirect standard input)\n";
    const TerminalCase cases[] = {
        {"-c FILE", {"-c", "a"}, false, true, to_terminal.c_str()},
        {"pipe in", {}, false, true, to_terminal.c_str()},
        {"-d", {"-d"}, true, false, from_terminal.c_str()},
        {"-t", {"-t"}, true, false, from_terminal.c_str()},
    };
    for (const TerminalCase& c : cases) {
        const Workspace w("tildra_tty");
        w.write("a", corpus("xargs.1"));
        Launch l = plain(w, c.args);
        l.stdin_on_terminal = c.stdin_on_terminal;
        l.stdout_on_terminal = c.stdout_on_terminal;
        if (!c.stdin_on_terminal) {
            l.input = std::vector<std::string>{"some input"};
        }
        const ProcessResult result = test::launch(TILDRA, l);
        EXPECT_TRUE(exited_with(result, 1)) << c.label;
        EXPECT_EQ(result.out, "") << c.label << ": nothing reaches the terminal";
        EXPECT_EQ(result.err, c.err) << c.label;
        EXPECT_EQ(listing(w), std::vector<std::string>{"a"}) << c.label;
    }
    const Workspace w("tildra_tty");
    w.write("a", bytes_of("restored words"));
    EXPECT_TRUE(exited_with(run(w, {"--format=qor_b", "a"}), 0));
    Launch restore = plain(w, {"-dc", "a.qorb"});
    restore.stdout_on_terminal = true;
    const ProcessResult restored = test::launch(TILDRA, restore);
    EXPECT_TRUE(exited_with(restored, 0));
    EXPECT_EQ(restored.out, "restored words");
    EXPECT_EQ(restored.err, "");
}

// ---------------------------------------------------------------------------
// Testing and listing

TEST(Tildra, TestAndListReportEachFile) {
    const Workspace w("tildra_list");
    const Bytes text = corpus("alice29.txt");
    w.write("t", text);
    EXPECT_TRUE(exited_with(run(w, {"--format=qor_b", "t"}), 0));
    EXPECT_TRUE(exited_with(run(w, {"--no-check", "--format=zarn", "-o", "classic.zarn", "t"}), 0));
    const auto packed_size = w.read("t.qorb").size();
    const auto classic_size = w.read("classic.zarn").size();

    const ProcessResult tested = run(w, {"-tv", "t.qorb", "classic.zarn"});
    EXPECT_TRUE(exited_with(tested, 0));
    EXPECT_EQ(tested.out, "");
    EXPECT_EQ(tested.err,
              "tildra: t.qorb: OK (qor_b, the check passed)\n"
              "tildra: classic.zarn: OK (zarn, no check: it may be cut short or written without one)\n");
    const ProcessResult quiet = run(w, {"-t", "t.qorb"});
    EXPECT_TRUE(exited_with(quiet, 0));
    EXPECT_EQ(quiet.out + quiet.err, "");

    const auto ratio = [&](std::size_t packed, double original = 152089.0) {
        char text_ratio[16];
        std::snprintf(text_ratio, sizeof text_ratio, "%.3f", static_cast<double>(packed) / original);
        return std::string(text_ratio);
    };
    // Sizes in KiB with one decimal, as xz -l gives them, and a total line.
    const auto kib = [](std::size_t size) {
        char words[32];
        std::snprintf(words, sizeof words, "%.1f KiB", static_cast<double>(size) / 1024.0);
        return std::string(words);
    };
    char expected[1024];
    std::snprintf(expected, sizeof expected,
                  "streams format   compressed     original  ratio  check        name\n"
                  "      1 qor_b  %12s    148.5 KiB  %s  XXH3 intact  t.qorb\n"
                  "      1 zarn   %12s    148.5 KiB  %s  none         classic.zarn\n"
                  "      2        %12s    297.0 KiB  %s               (total of 2 files)\n",
                  kib(packed_size).c_str(), ratio(packed_size).c_str(), kib(classic_size).c_str(),
                  ratio(classic_size).c_str(), kib(packed_size + classic_size).c_str(),
                  ratio(packed_size + classic_size, 2 * 152089.0).c_str());
    const ProcessResult listed = run(w, {"-l", "t.qorb", "classic.zarn"});
    EXPECT_TRUE(exited_with(listed, 0));
    EXPECT_EQ(listed.out, expected);
    EXPECT_EQ(listed.err, "");
    // -v: every file restored and its check verified, sizes in bytes; one
    // file, no total.
    const ProcessResult verified = run(w, {"-lv", "t.qorb"});
    EXPECT_TRUE(exited_with(verified, 0));
    char row[256];
    std::snprintf(row, sizeof row, "      1 qor_b  %12zu       152089  %s  XXH3 ok      t.qorb\n", packed_size,
                  ratio(packed_size).c_str());
    EXPECT_EQ(verified.out, std::string("streams format   compressed     original  ratio  check        name\n") + row);
    EXPECT_EQ(text.size(), 152089u);
}

// ---------------------------------------------------------------------------
// Damage and the check

class DamageTest : public testing::TestWithParam<Classic> {};

// Every byte of a small file changed in turn: each change is reported, the
// exit status is 1, and nothing is left under the output's name.
TEST_P(DamageTest, EveryChangedByteIsReported) {
    const Workspace w("tildra_damage");
    w.write("s", bytes_of("hello hello hello, a little text to compress\n"));
    const std::string packed_name = std::string("s") + GetParam().suffix;
    EXPECT_TRUE(exited_with(run(w, {std::string("--format=") + GetParam().format, "s"}), 0));
    const Bytes packed = w.read(packed_name);
    ASSERT_GT(packed.size(), 28u);
    fs::remove(w.path("s"));
    // One run restores all the damaged copies, each in a directory of its
    // own: one error for each, in order, and no output beside any.
    // (std::string("d") first: a literal plus a temporary string makes
    // g++ 12 warn, wrongly, of overlapping copies under -Wrestrict.)
    std::vector<std::string> args = {"-d"};
    for (std::size_t at = 0; at < packed.size(); ++at) {
        Bytes damaged = packed;
        damaged[at] ^= 0xFF;
        const std::string dir = std::string("d") + std::to_string(at);
        fs::create_directory(w.path(dir));
        w.write(dir + "/" + packed_name, damaged);
        args.push_back(dir + "/" + packed_name);
    }
    const ProcessResult result = run(w, args);
    EXPECT_TRUE(exited_with(result, 1));
    std::vector<std::string> lines;
    for (std::size_t from = 0, end; (end = result.err.find('\n', from)) != std::string::npos; from = end + 1) {
        lines.push_back(result.err.substr(from, end - from));
    }
    ASSERT_EQ(lines.size(), packed.size()) << result.err;
    for (std::size_t at = 0; at < packed.size(); ++at) {
        const std::string dir = std::string("d") + std::to_string(at);
        EXPECT_EQ(lines[at].rfind("tildra: " + dir + "/" + packed_name + ": ", 0), 0u) << "byte " << at;
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(w.path(dir))) {
            left.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(left, std::vector<std::string>{packed_name}) << "byte " << at;
        fs::remove_all(w.path(dir));
    }
    // A cut-off check, and bytes appended after it.
    for (const std::size_t cut : {std::size_t{1}, std::size_t{27}}) {
        w.write(packed_name, Bytes(packed.begin(), packed.end() - static_cast<std::ptrdiff_t>(cut)));
        const ProcessResult result = run(w, {"-t", packed_name});
        EXPECT_TRUE(exited_with(result, 1)) << "cut " << cut;
    }
    Bytes longer = packed;
    longer.push_back(0);
    w.write(packed_name, longer);
    const ProcessResult appended = run(w, {"-t", packed_name});
    EXPECT_TRUE(exited_with(appended, 1));
    EXPECT_EQ(appended.err, "tildra: " + packed_name +
                                ": unexpected bytes after the end of the compressed data (the file is damaged, or "
                                "something was appended to it)\n");
}

INSTANTIATE_TEST_SUITE_P(Formats, DamageTest, testing::ValuesIn(classics()),
                         [](const auto& info) { return std::string(info.param.format); });

TEST(Tildra, ChangedRestoredBytesFailTheCheckByName) {
    const Workspace w("tildra_mismatch");
    w.write("t", corpus("xargs.1"));
    EXPECT_TRUE(exited_with(run(w, {"--format=qor_b", "t"}), 0));
    Bytes packed = w.read("t.qorb");
    // The lowest byte of each field of the check, one up.
    struct Case {
        std::size_t from_end;
        std::string message;
    } cases[] = {
        {24, "tildra: t.qorb: the check failed: 4227 bytes restored where the file records 4228 (the file is "
             "damaged)\n"},
        {16, "tildra: t.qorb: the check failed: the restored bytes differ from the original ones (the file is "
             "damaged)\n"},
        {8, "tildra: t.qorb: the check failed: the compressed bytes differ from those written, though they "
            "restore the same data (the file is damaged)\n"},
    };
    fs::remove(w.path("t"));
    for (const Case& c : cases) {
        Bytes damaged = packed;
        damaged[damaged.size() - c.from_end] = static_cast<std::uint8_t>(damaged[damaged.size() - c.from_end] + 1);
        w.write("t.qorb", damaged);
        const ProcessResult result = run(w, {"-d", "t.qorb"});
        EXPECT_TRUE(exited_with(result, 1));
        EXPECT_EQ(result.err, c.message);
        EXPECT_EQ(listing(w), std::vector<std::string>{"t.qorb"});
    }
}

TEST(Tildra, RefusesDataOfNoKnownFormatWithoutMakingAnOutput) {
    const Workspace w("tildra_unknown");
    w.write("notes.qorb", bytes_of("plain words, not compressed"));
    const ProcessResult result = run(w, {"-d", "notes.qorb"});
    EXPECT_TRUE(exited_with(result, 1));
    EXPECT_EQ(result.err,
              "tildra: notes.qorb: not compressed data of a known format (no frame, zarn, qor_a or qor_b signature)\n");
    EXPECT_EQ(listing(w), std::vector<std::string>{"notes.qorb"});

    w.write("in", corpus("xargs.1"));
    const ProcessResult bad_format = run(w, {"--format=gzip", "in"});
    EXPECT_TRUE(exited_with(bad_format, 1));
    EXPECT_EQ(bad_format.err,
              "tildra: unknown format 'gzip': choose qor_b, qor_a, zarn or auto\n"
              "Try 'tildra --help' for more information.\n");
    EXPECT_EQ(listing(w), (std::vector<std::string>{"in", "notes.qorb"}));
}

// ---------------------------------------------------------------------------
// Streams one after another

// Files joined as with cat restore as their originals one after another, as
// with gzip, xz and zstd, whatever the format of each and whether it has a
// check; -t tests each stream and -l counts them.
TEST(Tildra, JoinedFilesRestoreOneAfterAnother) {
    const Workspace w("tildra_joined");
    const Bytes first = corpus("xargs.1");
    const Bytes second = corpus("grammar.lsp");
    const Bytes qor_b = packed_with(w, {"--format=qor_b"}, first);
    const Bytes qor_a = packed_with(w, {"--format=qor_a"}, second);
    const Bytes classic = packed_with(w, {"--format=zarn", "--no-check"}, second);
    const Bytes empty = packed_with(w, {"--format=zarn"}, {});
    struct Case {
        const char* name;
        Bytes file;
        Bytes original;
        const char* tested;  // -tv's words
        const char* listed;  // -l's row: the streams and format columns
    } cases[] = {
        {"qor_b, qor_a", joined({qor_b, qor_a}), joined({first, second}),
         "2 streams: qor_b, qor_a; 2 with a check, which passed", "      2 mixed "},
        {"qor_b twice", joined({qor_b, qor_b}), joined({first, first}),
         "2 streams: qor_b, qor_b; 2 with a check, which passed", "      2 qor_b "},
        {"classic, qor_b", joined({classic, qor_b}), joined({second, first}),
         "2 streams: zarn, qor_b; 1 with a check, which passed", "      2 mixed "},
        {"classic twice", joined({classic, classic}), joined({second, second}),
         "2 streams: zarn, zarn; 0 with a check, which passed", "      2 zarn  "},
        {"empty, qor_b, empty", joined({empty, qor_b, empty}), first,
         "3 streams: zarn, qor_b, zarn; 3 with a check, which passed", "      3 mixed "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult restored = run_with_input(w, {"-d"}, c.file);
        EXPECT_TRUE(exited_with(restored, 0)) << restored.err;
        EXPECT_TRUE(restored.out == text_of(c.original));
        const ProcessResult tested = run_with_input(w, {"-tv"}, c.file);
        EXPECT_TRUE(exited_with(tested, 0));
        EXPECT_EQ(tested.err, std::string("tildra: standard input: OK (") + c.tested + ")\n");
        w.write("j.qorb", c.file);
        const ProcessResult listed = run(w, {"-lv", "j.qorb"});
        EXPECT_TRUE(exited_with(listed, 0)) << listed.err;
        char row[128];
        std::snprintf(row, sizeof row, "%s %12zu %12zu", c.listed, c.file.size(), c.original.size());
        EXPECT_NE(listed.out.find(row), std::string::npos) << listed.out << "\nwanted: " << row;
        // Without -v too: the last stream's check is not taken for the file's.
        const ProcessResult quick = run(w, {"-l", "j.qorb"});
        EXPECT_TRUE(exited_with(quick, 0)) << quick.err;
        EXPECT_NE(quick.out.find(c.listed), std::string::npos) << quick.out;
    }
    // Compressed onto standard output together, the files make one such file.
    w.write("a", first);
    w.write("b", second);
    const ProcessResult both = run(w, {"--format=qor_b", "-c", "a", "b"});
    EXPECT_TRUE(exited_with(both, 0)) << both.err;
    EXPECT_TRUE(bytes_of(both.out) == joined({qor_b, packed_with(w, {"--format=qor_b"}, second)}));
}

// What may follow a stream: its check, the next stream's signature, or the
// end of the file. A file cut where its check began cannot be told from one
// written without a check, unless streams before it carry one.
TEST(Tildra, WhatFollowsAStream) {
    const Workspace w("tildra_after");
    const Bytes original = corpus("xargs.1");
    const Bytes packed = packed_with(w, {"--format=qor_b"}, original);
    const Bytes cut_at_check(packed.begin(), packed.end() - 28);
    const Bytes half_check(packed.begin(), packed.end() - 14);
    const Bytes cut_in_second = joined({packed, Bytes(packed.begin(), packed.begin() + 20)});
    const std::string unexpected =
        "tildra: standard input: unexpected bytes after the end of the compressed data (the file is damaged, or "
        "something was appended to it)\n";
    const std::string damaged = "tildra: standard input: the compressed data are damaged or cut off\n";
    struct Case {
        const char* name;
        Bytes file;
        int status;
        std::string message;  // of -t
    } cases[] = {
        {"bytes of no stream", joined({packed, bytes_of("junk")}), 1, unexpected},
        {"a signature cut short", joined({packed, bytes_of("QOR")}), 1, unexpected},
        {"a check cut short", half_check, 1, unexpected},
        {"a next stream cut short", cut_in_second, 1, damaged},
        {"cut where the check began", cut_at_check, 0, ""},
        {"cut where the last stream's check began", joined({packed, cut_at_check}), 2,
         "tildra: standard input: the last stream has no check, though streams before it have one: the file may "
         "be cut short where its check began\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult tested = run_with_input(w, {"-t"}, c.file);
        EXPECT_TRUE(exited_with(tested, c.status));
        EXPECT_EQ(tested.err, c.message);
        const ProcessResult restored = run_with_input(w, {"-d"}, c.file);
        EXPECT_TRUE(exited_with(restored, c.status));
    }
    const ProcessResult said = run_with_input(w, {"-tv"}, cut_at_check);
    EXPECT_EQ(said.err, "tildra: standard input: OK (qor_b, no check: it may be cut short or written without one)\n");
}

// -l reads the check of a file whose compressed bytes hash to the value the
// check records; any other file is restored to list it, so that a damaged
// one with a sound check at its end is reported, not listed as sound.
TEST(Tildra, ListSaysWhatItVerified) {
    const Workspace w("tildra_list_damage");
    const Bytes original = corpus("xargs.1");
    Bytes packed = packed_with(w, {"--format=qor_b"}, original);
    w.write("sound.qorb", packed);
    packed[packed.size() / 2] ^= 0x10;
    w.write("damaged.qorb", packed);
    const ProcessResult listed = run(w, {"-l", "sound.qorb", "damaged.qorb"});
    EXPECT_TRUE(exited_with(listed, 1));
    EXPECT_NE(listed.out.find("      1 qor_b       1.6 KiB      4.1 KiB  0.376  XXH3 intact  sound.qorb\n"),
              std::string::npos)
        << listed.out;
    EXPECT_NE(listed.out.find("      - qor_b       1.6 KiB            -      -  FAILED       damaged.qorb\n"),
              std::string::npos)
        << listed.out;
    EXPECT_NE(listed.err.find("damaged.qorb: "), std::string::npos) << listed.err;
}

// ---------------------------------------------------------------------------
// The classic programs

class ClassicTest : public testing::TestWithParam<Classic> {};

TEST_P(ClassicTest, NoCheckWritesTheProgramsOwnBytesAndFilesWithoutCheckRestore) {
    const Workspace w("tildra_nocheck");
    w.write("in", corpus("alice29.txt"));
    const test::ProcessResult classic = test::run_process(GetParam().binary, {"-e", "in", "classic"}, w.dir());
    ASSERT_TRUE(classic.exited && classic.exit_status == 0) << test::describe(classic);
    const ProcessResult ours =
        run(w, {"--no-check", std::string("--format=") + GetParam().format, "-o", "ours", "in"});
    EXPECT_TRUE(exited_with(ours, 0));
    EXPECT_TRUE(w.read("ours") == w.read("classic")) << "--no-check gives other bytes";
    const ProcessResult restored = run(w, {"-dv", "-o", "back", "classic"});
    EXPECT_TRUE(exited_with(restored, 0));
    EXPECT_EQ(restored.err, std::string("tildra: classic: restored to back (") + GetParam().format +
                                ", no check: it may be cut short or written without one)\n");
    EXPECT_TRUE(w.read("back") == corpus("alice29.txt"));
}

// Started with standard input and standard error closed, a program opens the
// input and the output on descriptors 0 and 2 unless it fills them first;
// the message about the cut file would then end the output.
TEST_P(ClassicTest, ClosedStandardDescriptorsChangeNoOutput) {
    const Workspace w("tildra_classic_closed");
    w.write("in", corpus("alice29.txt"));
    const test::ProcessResult packed = test::run_process(GetParam().binary, {"-e", "in", "in.packed"}, w.dir());
    ASSERT_TRUE(packed.exited && packed.exit_status == 0) << test::describe(packed);
    const Bytes whole = w.read("in.packed");
    w.write("cut", Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2)));
    const test::ProcessResult open = test::run_process(GetParam().binary, {"-d", "cut", "back.open"}, w.dir());
    ASSERT_TRUE(open.exited && open.exit_status == 1) << test::describe(open);
    Launch closed;
    closed.args = {"-d", "cut", "back.closed"};
    closed.dir = w.dir();
    closed.closed = {0, 2};
    const ProcessResult result = test::launch(GetParam().binary, closed);
    EXPECT_TRUE(exited_with(result, 1));
    EXPECT_EQ(result.out, open.out);
    EXPECT_TRUE(w.read("back.closed") == w.read("back.open"));
}

INSTANTIATE_TEST_SUITE_P(Formats, ClassicTest, testing::ValuesIn(classics()),
                         [](const auto& info) { return std::string(info.param.format); });

std::vector<std::string> corpus_names() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(test::corpus_dir())) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && !name.ends_with(".md") &&
            entry.file_size() <= TILDRA_CROSS_READ_LIMIT) {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

class CrossReadTest : public testing::TestWithParam<std::tuple<Classic, std::string>> {};

// Files tildra writes restore with the classic program, and the classic
// program's files restore with tildra.
TEST_P(CrossReadTest, BothDirections) {
    const auto& [classic, name] = GetParam();
    const Workspace w("tildra_cross");
    const Bytes original = corpus(name);
    w.write("in", original);
    const ProcessResult ours = run(w, {std::string("--format=") + classic.format, "-o", "ours", "in"});
    ASSERT_TRUE(ours.exited && ours.exit_status == 0) << test::describe(ours);
    const ProcessResult theirs_back = test::run_process(classic.binary, {"-d", "ours", "ours.back"}, w.dir());
    ASSERT_TRUE(theirs_back.exited && theirs_back.exit_status == 0) << test::describe(theirs_back);
    EXPECT_TRUE(w.read("ours.back") == original) << classic.format << " restores other bytes from tildra's file";

    const ProcessResult theirs = test::run_process(classic.binary, {"-e", "in", "theirs"}, w.dir());
    ASSERT_TRUE(theirs.exited && theirs.exit_status == 0) << test::describe(theirs);
    const ProcessResult ours_back = run(w, {"-d", "-o", "theirs.back", "theirs"});
    EXPECT_TRUE(exited_with(ours_back, 0));
    EXPECT_TRUE(w.read("theirs.back") == original) << "tildra restores other bytes from " << classic.format;
    // tildra's file is the classic one with the check after it.
    const Bytes ours_bytes = w.read("ours");
    const Bytes theirs_bytes = w.read("theirs");
    ASSERT_EQ(ours_bytes.size(), theirs_bytes.size() + 28);
    EXPECT_TRUE(std::equal(theirs_bytes.begin(), theirs_bytes.end(), ours_bytes.begin()));
}

INSTANTIATE_TEST_SUITE_P(Corpus, CrossReadTest,
                         testing::Combine(testing::ValuesIn(classics()), testing::ValuesIn(corpus_names())),
                         [](const auto& info) {
                             std::string name = std::string(std::get<0>(info.param).format) + "_" +
                                                std::get<1>(info.param);
                             std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
                             return name;
                         });

// ---------------------------------------------------------------------------
// Signals

class SignalTest : public testing::TestWithParam<int> {};

TEST_P(SignalTest, InterruptedRunLeavesNoFileBehind) {
    expect_signal_leaves_no_file("out.qorb", ".out.qorb.", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalTest, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// A frame coded on the library's threads, in small blocks so that they are
// at work when the signal comes: no file is left either.
TEST(Tildra, InterruptedFrameRunOnThreadsLeavesNoFileBehind) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sigabbrev_np(signal));
        expect_signal_leaves_no_file("out.tdr", ".out.tdr.", signal, {"-T4", "--block-size=4K"});
    }
}

// With files coded on several threads, a signal removes the temporary files
// of all of them. -T4 writes four files at once.
TEST(Tildra, InterruptedThreadsLeaveNoTemporaryFileBehind) {
    const Workspace w("tildra_signal_threads");
    const std::vector<std::string> inputs = {"b1", "b2", "b3", "b4"};
    for (const std::string& name : inputs) {
        w.write(name, corpus("book1"));
    }
    // qor_b named: the automatic choice would code these small files whole
    // before creating any output.
    Launch l = plain(w, {"-T4", "--format=qor_b", "b1", "b2", "b3", "b4"});
    std::size_t most_temporaries = 0;
    l.while_running = [&](pid_t pid) {
        for (int i = 0; i < 2000 && most_temporaries < inputs.size(); ++i) {
            std::size_t temporaries = 0;
            for (const std::string& name : listing(w)) {
                temporaries += name.starts_with(".") ? 1 : 0;
            }
            most_temporaries = std::max(most_temporaries, temporaries);
            std::this_thread::sleep_for(1ms);
        }
        ::kill(pid, SIGTERM);
    };
    const ProcessResult result = test::launch(TILDRA, l);
    EXPECT_EQ(most_temporaries, inputs.size()) << "-T4 did not write the four files at once";
    EXPECT_FALSE(result.exited) << test::describe(result);
    EXPECT_EQ(result.signal, SIGTERM);
    for (const std::string& name : listing(w)) {
        EXPECT_FALSE(name.starts_with(".")) << name << " left behind";
        if (name.ends_with(".qorb")) {  // finished before the signal: whole
            EXPECT_TRUE(exited_with(run(w, {"-t", name}), 0)) << name;
        }
    }
}

// Some MB of text: qor_b codes them for a good part of a second, and a
// temporary file exists from the start.
Bytes several_corpus_files() {
    Bytes bytes;
    for (const char* name : {"bible.txt", "book1", "news"}) {
        const Bytes more = corpus(name);
        bytes.insert(bytes.end(), more.begin(), more.end());
    }
    return bytes;
}

bool has_temporary(const Workspace& w) {
    const std::vector<std::string> names = listing(w);
    return std::any_of(names.begin(), names.end(), [](const std::string& name) { return name.starts_with("."); });
}

// What a run stopped by a signal leaves: its inputs, and the outputs it
// finished before, each whole; nothing else.
void expect_only_inputs_and_whole_outputs(const Workspace& w, const std::vector<std::string>& inputs,
                                          const std::string& what) {
    for (const std::string& name : listing(w)) {
        if (std::find(inputs.begin(), inputs.end(), name) != inputs.end()) {
            continue;
        }
        EXPECT_TRUE(name.ends_with(".qorb") && !name.starts_with(".")) << what << ": " << name << " left behind";
        if (name.ends_with(".qorb")) {
            EXPECT_TRUE(exited_with(run(w, {"-t", name}), 0)) << what << ": " << name;
        }
    }
}

// Ctrl-C pressed twice, or timeout(1), which signals the process and then
// its group: the second signal comes while the first one's files are being
// removed, and the process ends by it only once they are gone.
TEST(Tildra, SecondSignalLetsTheCleanupFinish) {
    const Workspace w("tildra_signal_twice");
    const Bytes big = several_corpus_files();
    const std::vector<std::vector<std::string>> inputs = {{"big"}, {"b1", "b2", "b3", "b4"}};
    for (const auto& names : inputs) {
        for (const std::string& name : names) {
            w.write(name, big);
        }
    }
    for (int round = 0; round < 12; ++round) {
        for (const auto& names : inputs) {
            Launch l = plain(w, {"--format=qor_b", names.size() == 1 ? "-T1" : "-T4"});
            l.args.insert(l.args.end(), names.begin(), names.end());
            l.own_process_group = true;
            bool saw_temporary = false;
            l.while_running = [&](pid_t pid) {
                for (int i = 0; i < 5000 && !saw_temporary; ++i) {
                    saw_temporary = has_temporary(w);
                    std::this_thread::sleep_for(saw_temporary ? 0ms : 1ms);
                }
                ::kill(pid, SIGINT);
                ::kill(-pid, SIGINT);
            };
            const ProcessResult result = test::launch(TILDRA, l);
            const std::string what = "round " + std::to_string(round) + ", " + l.args[1];
            EXPECT_TRUE(saw_temporary) << what;
            EXPECT_EQ(result.signal, SIGINT) << what << ": " << test::describe(result);
            std::vector<std::string> all_inputs = inputs[0];
            all_inputs.insert(all_inputs.end(), inputs[1].begin(), inputs[1].end());
            expect_only_inputs_and_whole_outputs(w, all_inputs, what);
            for (const std::string& name : listing(w)) {
                if (std::find(all_inputs.begin(), all_inputs.end(), name) == all_inputs.end()) {
                    fs::remove(w.path(name));
                }
            }
        }
    }
}

struct WriteSignalCase {
    const char* what;
    std::vector<std::string> args;
    bool stdout_unread;
    bool stderr_unread;
    std::optional<rlim_t> file_size_limit;
    std::vector<int> ignored;
    int signal;         // that ends the run, or 0
    int status;         // when no signal ends it
    const char* err;    // all of standard error, when not null
};

// SIGPIPE (a write to a pipe nobody reads) and SIGXFSZ (a write past the
// file size limit) end a run as SIGINT does: the temporary files are
// removed, on every thread, and then the signal ends the process. With
// SIGPIPE ignored the write fails instead, and that is an error.
TEST(Tildra, WriteSignalsLeaveNoTemporaryFileBehind) {
    const std::vector<WriteSignalCase> cases = {
        {"progress into a closed pipe", {"--progress", "-T1", "b1"}, false, true, {}, {}, SIGPIPE, 0, nullptr},
        {"-v into a closed pipe, after the first file", {"-v", "-T4", "small", "b1", "b2", "b3"}, false, true, {}, {},
         SIGPIPE, 0, nullptr},
        {"past the file size limit", {"-T4", "b1", "b2", "b3"}, false, false, 256 * 1024, {}, SIGXFSZ, 0, nullptr},
        {"standard output closed, SIGPIPE ignored", {"-c", "b1"}, true, false, {}, {SIGPIPE}, 0, 1,
         "tildra: standard output: cannot write: Broken pipe\n"},
    };
    const Bytes big = several_corpus_files();
    for (const WriteSignalCase& c : cases) {
        const Workspace w("tildra_write_signal");
        const std::vector<std::string> inputs = {"small", "b1", "b2", "b3"};
        w.write("small", corpus("alice29.txt"));
        for (const char* name : {"b1", "b2", "b3"}) {
            w.write(name, big);
        }
        Launch l = plain(w, c.args);
        l.args.insert(l.args.begin(), "--format=qor_b");
        l.stdout_unread = c.stdout_unread;
        l.stderr_unread = c.stderr_unread;
        l.file_size_limit = c.file_size_limit;
        l.ignored = c.ignored;
        const ProcessResult result = test::launch(TILDRA, l);
        if (c.signal != 0) {
            EXPECT_EQ(result.signal, c.signal) << c.what << ": " << test::describe(result);
        } else {
            EXPECT_TRUE(exited_with(result, c.status)) << c.what;
        }
        if (c.err != nullptr) {
            EXPECT_EQ(result.err, c.err) << c.what;
        }
        expect_only_inputs_and_whole_outputs(w, inputs, c.what);
    }
}

// ---------------------------------------------------------------------------
// Progress

// Input arriving slowly through a pipe makes a run that lasts; restoring
// shows the compressed bytes read so far.
Launch slow_restore(const Workspace& w, const Bytes& packed) {
    Launch l = plain(w, {"-d", "-o", "back"});
    std::vector<std::string> pieces;
    const std::string text = text_of(packed);
    const std::size_t piece = text.size() / 8 + 1;
    for (std::size_t at = 0; at < text.size(); at += piece) {
        pieces.push_back(text.substr(at, piece));
    }
    l.input = pieces;
    l.pause = 220ms;
    return l;
}

TEST(Tildra, ProgressLineOnATerminalOnly) {
    const Workspace w("tildra_progress");
    w.write("in", corpus("alice29.txt"));
    EXPECT_TRUE(exited_with(run(w, {"in"}), 0));
    const Bytes packed = w.read("in.tdr");

    Launch on_terminal = slow_restore(w, packed);
    on_terminal.stderr_on_terminal = true;
    const ProcessResult shown = test::launch(TILDRA, on_terminal);
    EXPECT_TRUE(exited_with(shown, 0));
    EXPECT_EQ(shown.err.rfind("\r\033[Kstandard input: ", 0), 0u) << shown.err;
    EXPECT_NE(shown.err.find(" MB/s"), std::string::npos) << shown.err;
    // Cleared at the end: the last thing written erases the line.
    EXPECT_TRUE(shown.err.ends_with("\r\033[K")) << shown.err;
    EXPECT_TRUE(w.read("back") == corpus("alice29.txt"));

    fs::remove(w.path("back"));
    const ProcessResult hidden = test::launch(TILDRA, slow_restore(w, packed));
    EXPECT_TRUE(exited_with(hidden, 0));
    EXPECT_EQ(hidden.err, "") << "no progress line into a pipe";

    fs::remove(w.path("back"));
    Launch forced = slow_restore(w, packed);
    forced.args.push_back("--progress");
    const ProcessResult asked = test::launch(TILDRA, forced);
    EXPECT_TRUE(exited_with(asked, 0));
    EXPECT_NE(asked.err.find(" MB/s"), std::string::npos) << asked.err;
    EXPECT_EQ(asked.err.back(), '\r') << "the line is cleared with spaces and a return";

    // Of named files the sizes are known: a percentage and the time left.
    const ProcessResult sized = run(w, {"--progress", "--format=qor_b", "-o", "sized.qorb", "in"});
    EXPECT_TRUE(exited_with(sized, 0));
    EXPECT_EQ(sized.err.rfind("\rin:   0%, ", 0), 0u) << sized.err;
    EXPECT_NE(sized.err.find(" MB/s, 0:"), std::string::npos) << sized.err;
    EXPECT_NE(sized.err.find(" left"), std::string::npos) << sized.err;
}

// ---------------------------------------------------------------------------
// Closed standard descriptors

struct ClosedCase {
    std::vector<int> closed;
    std::vector<std::string> args;
    int status;
    const char* err;  // all of standard error, when not null
};

// A closed standard descriptor stays closed to its stream, which fails as
// before, and no file takes its number: the progress line, meant for standard
// error, never lands in the output.
TEST(Tildra, ClosedStandardDescriptorsTakeNoFile) {
    const std::vector<ClosedCase> cases = {
        {{0, 2}, {"--progress", "-d", "-o", "back", "x.tdr"}, 0, nullptr},
        {{1, 2}, {"--progress", "-d", "-o", "back", "x.tdr"}, 0, nullptr},
        {{1}, {"-c", "x"}, 1, "tildra: standard output: cannot write: Bad file descriptor\n"},
        {{0}, {"-d"}, 1, "tildra: standard input: cannot read: Bad file descriptor\n"},
    };
    for (const ClosedCase& c : cases) {
        const Workspace w("tildra_closed");
        w.write("x", corpus("alice29.txt"));
        ASSERT_TRUE(exited_with(run(w, {"x"}), 0));
        Launch l = plain(w, c.args);
        l.closed = c.closed;
        const ProcessResult result = test::launch(TILDRA, l);
        std::string which = "closed";
        for (const int fd : c.closed) {
            which.append(" ").append(std::to_string(fd));
        }
        EXPECT_TRUE(exited_with(result, c.status)) << which;
        if (c.err != nullptr) {
            EXPECT_EQ(result.err, c.err) << which;
        }
        if (c.status == 0) {
            EXPECT_TRUE(w.read("back") == corpus("alice29.txt")) << which;
        }
    }
}

// ---------------------------------------------------------------------------
// Help, version, language

TEST(Tildra, HelpAndVersion) {
    const Workspace w("tildra_help");
    const ProcessResult help = run(w, {"--help"});
    EXPECT_TRUE(exited_with(help, 0));
    EXPECT_EQ(help.out.rfind("Usage: tildra [OPTION]... [FILE]...\n", 0), 0u) << help.out;
    for (const char* option : {"--decompress", "--stdout", "--output=FILE", "--format=FORMAT", "--keep", "--rm",
                               "--force", "--recursive", "--test", "--list", "--threads=N", "--verbose", "--quiet",
                               "--progress", "--no-check", "--help", "--version", "--block-size=SIZE", "--fast",
                               "--best", "-9"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
    EXPECT_EQ(run(w, {"-h"}).out, help.out);
    const ProcessResult version = run(w, {"-V"});
    EXPECT_TRUE(exited_with(version, 0));
    EXPECT_EQ(version.out, "tildra " TILDRA_PROJECT_VERSION " (libtildra " TILDRA_PROJECT_VERSION ")\n"
                           "License: MIT <https://opensource.org/licenses/MIT>\n");
    const ProcessResult wrong = run(w, {"--frobnicate"});
    EXPECT_TRUE(exited_with(wrong, 1));
    EXPECT_EQ(wrong.out, "");
    EXPECT_TRUE(wrong.err.ends_with("Try 'tildra --help' for more information.\n")) << wrong.err;
}

// -l, -V and --help whose standard output takes nothing fail, and say so.
TEST(Tildra, OutputThatCannotBeWrittenIsAnError) {
    const Workspace w("tildra_stdout_fails");
    w.write("t", corpus("xargs.1"));
    ASSERT_TRUE(exited_with(run(w, {"t"}), 0));
    const bool have_full = fs::exists("/dev/full");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-l", "t.tdr"}, std::vector<std::string>{"-V"},
          std::vector<std::string>{"--help"}}) {
        Launch closed = plain(w, args);
        closed.closed = {STDOUT_FILENO};
        const ProcessResult without = test::launch(TILDRA, closed);
        EXPECT_TRUE(exited_with(without, 1)) << args[0];
        EXPECT_EQ(without.err, "tildra: standard output: cannot write: Bad file descriptor\n") << args[0];
        if (have_full) {
            Launch full = plain(w, args);
            full.stdout_file = "/dev/full";
            const ProcessResult filled = test::launch(TILDRA, full);
            EXPECT_TRUE(exited_with(filled, 1)) << args[0];
            EXPECT_EQ(filled.err, "tildra: standard output: cannot write: No space left on device\n") << args[0];
        }
    }
    if (!have_full) {
        GTEST_SKIP() << "/dev/full is not available: only a closed standard output was tried";
    }
}

struct MistakeCase {
    std::vector<std::string> args;
    std::string first_line;  // before "Try 'tildra --help' ..."
};

// A mistaken command line is named, in the program's own words, and nothing
// is done.
const std::string BLOCK_SIZE_MISTAKE =
    "--block-size needs a size from 64 to 256M (a number of bytes, or of K, M or G of 1024, 1024^2 or 1024^3 bytes), "
    "not ";

TEST(Tildra, MistakesOnTheCommandLine) {
    const MistakeCase cases[] = {
        {{"--frobnicate", "a"}, "unknown option '--frobnicate'"},
        {{"a", "-x"}, "unknown option '-x'"},
        {{"-T", "x", "a"}, "-T needs a number of threads (0: one per processor core), not 'x'"},
        {{"--threads=-1", "a"}, "-T needs a number of threads (0: one per processor core), not '-1'"},
        {{"a", "-o"}, "--output needs a value"},
        {{"a", "--format"}, "--format needs a value"},
        {{"--format=gzip", "a"}, "unknown format 'gzip': choose qor_b, qor_a, zarn or auto"},
        {{"-dt", "a"}, "choose one of -z, -d, -t and -l"},
        {{"-c", "-o", "x", "a"}, "-o and -c name two different outputs: give one of the two"},
        {{"-l", "-o", "x", "a"}, "-t and -l write no files, so -o has nothing to name"},
        {{"--r", "a"}, "option '--r' is ambiguous; possibilities: '--rm' '--recursive'"},
        {{"--ver=1", "a"}, "option '--ver' is ambiguous; possibilities: '--version' '--verbose'"},
        {{"--t", "a"}, "option '--t' is ambiguous; possibilities: '--test' '--threads'"},
        {{"--b=1M", "a"}, "option '--b' is ambiguous; possibilities: '--block-size' '--best'"},
        {{"--block-size=63", "a"}, BLOCK_SIZE_MISTAKE + "'63'"},
        {{"--block-size=0", "a"}, BLOCK_SIZE_MISTAKE + "'0'"},
        {{"--block-size=257M", "a"}, BLOCK_SIZE_MISTAKE + "'257M'"},
        {{"--block-size=1G", "a"}, BLOCK_SIZE_MISTAKE + "'1G'"},
        {{"--block-size=4X", "a"}, BLOCK_SIZE_MISTAKE + "'4X'"},
        {{"--block-size=-4K", "a"}, BLOCK_SIZE_MISTAKE + "'-4K'"},
        {{"--format=zarn", "--block-size=1M", "a"},
         "--block-size sets the blocks of a frame, but --format=zarn writes one stream without blocks: give one of "
         "the two"},
    };
    const Workspace w("tildra_mistake");
    w.write("a", corpus("xargs.1"));
    for (const MistakeCase& c : cases) {
        const ProcessResult result = run(w, c.args);
        EXPECT_TRUE(exited_with(result, 1)) << c.first_line;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, std::string("tildra: ") + c.first_line + "\nTry 'tildra --help' for more information.\n");
    }
    EXPECT_EQ(listing(w), std::vector<std::string>{"a"});
    // Several inputs compressed onto standard output give one stream after
    // another, which restore as the inputs one after another.
    w.write("b", corpus("grammar.lsp"));
    const ProcessResult several = run(w, {"-c", "a", "b"});
    EXPECT_TRUE(exited_with(several, 0));
    EXPECT_EQ(several.err, "");
    const ProcessResult joined = run_with_input(w, {"-d"}, bytes_of(several.out));
    EXPECT_TRUE(exited_with(joined, 0)) << joined.err;
    EXPECT_TRUE(joined.out == text_of(corpus("xargs.1")) + text_of(corpus("grammar.lsp")));
    EXPECT_TRUE(exited_with(run(w, {"a", "b"}), 0));
    const ProcessResult both = run(w, {"-dc", "a.tdr", "b.tdr"});
    EXPECT_TRUE(exited_with(both, 0));
    EXPECT_TRUE(both.out == text_of(corpus("xargs.1")) + text_of(corpus("grammar.lsp")));
    for (const char* name : {"a.tdr", "b", "b.tdr"}) {
        fs::remove(w.path(name));
    }
    // As with gzip, xz and zstd, the last of a repeated option counts, and
    // after "--" every argument is a file.
    const ProcessResult last = run(w, {"--format=zarn", "--format=qor_a", "-T", "3", "-T0", "-c", "a"});
    EXPECT_TRUE(exited_with(last, 0));
    EXPECT_EQ(last.out.substr(0, 4), "QORA");
    w.write("-x", corpus("xargs.1"));
    EXPECT_TRUE(exited_with(run(w, {"--", "-x"}), 0));
    EXPECT_TRUE(w.exists("-x.tdr"));
}

// As getopt allows, a long option may be shortened to any beginning no other
// shares; the value of an option is taken as it is.
TEST(Tildra, LongOptionsMayBeShortened) {
    const Workspace w("tildra_shortened");
    w.write("a", corpus("xargs.1"));
    const ProcessResult packed = run(w, {"--form=zarn", "--std", "a"});
    EXPECT_TRUE(exited_with(packed, 0)) << packed.err;
    EXPECT_EQ(packed.out.substr(0, 4), "ZARN");
    w.write("a.zarn", bytes_of(packed.out));
    const ProcessResult restored = run(w, {"--decomp", "--stdo", "a.zarn"});
    EXPECT_TRUE(exited_with(restored, 0)) << restored.err;
    EXPECT_TRUE(restored.out == text_of(corpus("xargs.1")));
    EXPECT_TRUE(exited_with(run(w, {"--uncomp", "--outp", "--force", "a.zarn"}), 0));
    EXPECT_TRUE(w.read("--force") == corpus("xargs.1"));
    EXPECT_TRUE(w.exists("a"));
}

ProcessResult run_with_options(const Workspace& w, const std::string& options, std::vector<std::string> args) {
    Launch l = plain(w, std::move(args));
    l.env["TILDRA_OPTIONS"] = options;
    return test::launch(TILDRA, l);
}

// TILDRA_OPTIONS holds options read before the command line's, which win.
TEST(Tildra, DefaultOptionsFromTheEnvironment) {
    const Workspace w("tildra_environment");
    w.write("a", corpus("xargs.1"));
    struct Case {
        const char* options;
        std::vector<std::string> args;
        const char* signature;
    };
    const Case cases[] = {
        {" --format=zarn\t-T2  ", {"-c", "a"}, "ZARN"},
        {"--format zarn --no-check", {"--format=qor_a", "-c", "a"}, "QORA"},
        {"--form=qor_a", {"-c", "a"}, "QORA"},
        {"-d", {"-z", "-c", "a"}, "\xD7TDR"},
        {"-k", {"--rm", "-c", "a"}, "\xD7TDR"},
        {"", {"-c", "a"}, "\xD7TDR"},
        {"--format=zarn", {"--format=auto", "-c", "a"}, "\xD7TDR"},
        {"--format=qorb", {"-c", "a"}, "QORB"},
    };
    for (const Case& c : cases) {
        const ProcessResult result = run_with_options(w, c.options, c.args);
        EXPECT_TRUE(exited_with(result, 0)) << c.options << ": " << result.err;
        EXPECT_EQ(result.out.substr(0, 4), c.signature) << c.options;
    }
    EXPECT_EQ(run_with_options(w, "--no-check --format=zarn", {"-c", "a"}).out.size() + 28,
              run_with_options(w, "--format=zarn", {"-c", "a"}).out.size());
    // -q there, -v on the command line: the command line's verbosity.
    const ProcessResult said = run_with_options(w, "-q", {"-v", "-c", "a"});
    EXPECT_NE(said.err.find("written to standard output"), std::string::npos) << said.err;

    const std::pair<const char*, const char*> mistakes[] = {
        {"--bogus", "TILDRA_OPTIONS: unknown option '--bogus'"},
        {"--format=gzip", "TILDRA_OPTIONS: unknown format 'gzip': choose qor_b, qor_a, zarn or auto"},
        {"--r", "TILDRA_OPTIONS: option '--r' is ambiguous; possibilities: '--rm' '--recursive'"},
        {"-v b", "TILDRA_OPTIONS holds options only: no file names, -o, -h or -V (found in '-v b')"},
        {"-o b", "TILDRA_OPTIONS holds options only: no file names, -o, -h or -V (found in '-o b')"},
        {"-V", "TILDRA_OPTIONS holds options only: no file names, -o, -h or -V (found in '-V')"},
    };
    for (const auto& [options, first_line] : mistakes) {
        const ProcessResult result = run_with_options(w, options, {"a"});
        EXPECT_TRUE(exited_with(result, 1)) << options;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, std::string("tildra: ") + first_line + "\nTry 'tildra --help' for more information.\n");
    }
    EXPECT_EQ(listing(w), std::vector<std::string>{"a"});
}

// untildra is tildra -d and tildracat tildra -dc, as unxz and xzcat are;
// options given still count.
TEST(Tildra, CompanionNamesChooseTheMode) {
    const fs::path untildra = TILDRA.parent_path() / "untildra";
    const fs::path tildracat = TILDRA.parent_path() / "tildracat";
    ASSERT_EQ(fs::read_symlink(untildra), "tildra");
    ASSERT_EQ(fs::read_symlink(tildracat), "tildra");
    const Workspace w("tildra_companions");
    w.write("a", corpus("xargs.1"));
    ASSERT_TRUE(exited_with(run(w, {"--rm", "a"}), 0));
    const ProcessResult cat = test::launch(tildracat, plain(w, {"a.tdr"}));
    EXPECT_TRUE(exited_with(cat, 0)) << cat.err;
    EXPECT_TRUE(cat.out == text_of(corpus("xargs.1")));
    EXPECT_EQ(listing(w), std::vector<std::string>{"a.tdr"});
    const ProcessResult listed = test::launch(tildracat, plain(w, {"-l", "a.tdr"}));
    EXPECT_TRUE(exited_with(listed, 0)) << listed.err;
    EXPECT_NE(listed.out.find("a.tdr"), std::string::npos) << listed.out;
    const ProcessResult restored = test::launch(untildra, plain(w, {"a.tdr"}));
    EXPECT_TRUE(exited_with(restored, 0)) << restored.err;
    EXPECT_EQ(restored.out, "");
    EXPECT_TRUE(w.read("a") == corpus("xargs.1"));
    const ProcessResult to_file = test::launch(tildracat, plain(w, {"-o", "b", "a.tdr"}));
    EXPECT_TRUE(exited_with(to_file, 0)) << to_file.err;
    EXPECT_TRUE(w.read("b") == corpus("xargs.1"));
}

// The Japanese catalog, in a ja_JP.UTF-8 locale made for the test in a
// directory of its own (LOCPATH), so the machine's locales stay as they are.
// The build machine's localedef makes it, in the byte order of the processor
// the tests run on (under an emulator the two differ).
TEST(Tildra, JapaneseMessagesInAJapaneseLocale) {
    const Workspace w("tildra_ja");
    const fs::path locales = w.path("locales");
    fs::create_directory(locales);
    std::vector<std::string> localedef_args = {"-i", "ja_JP", "-f", "UTF-8", (locales / "ja_JP.UTF-8").string()};
    localedef_args.push_back(std::endian::native == std::endian::big ? "--big-endian" : "--little-endian");
    const test::ProcessResult made = test::run_process("/usr/bin/localedef", localedef_args, w.dir());
    if (!made.exited || made.exit_status > 1 || !fs::exists(locales / "ja_JP.UTF-8")) {
        // CI installs the locale sources, so there the test must run.
        if (std::getenv("CI") != nullptr) {
            FAIL() << "localedef cannot make ja_JP.UTF-8: " << test::describe(made);
        }
        GTEST_SKIP() << "localedef cannot make ja_JP.UTF-8 here (Debian package locales): " << test::describe(made);
    }
    w.write("a", corpus("xargs.1"));
    w.write("a.tdr", bytes_of("x"));
    Launch l = plain(w, {"a"});
    l.env["LC_ALL"] = "ja_JP.UTF-8";
    l.env["LOCPATH"] = locales.string();
    const ProcessResult result = test::launch(TILDRA, l);
    EXPECT_TRUE(exited_with(result, 1));
    EXPECT_EQ(result.err,
              "tildra: a.tdr: すでに存在します。上書きしません（上書きするには -f を指定してください）\n");
    Launch help = plain(w, {"--help"});
    help.env["LC_ALL"] = "ja_JP.UTF-8";
    help.env["LOCPATH"] = locales.string();
    EXPECT_EQ(test::launch(TILDRA, help).out.rfind("使い方: tildra [オプション]... [ファイル]...\n", 0), 0u);
    // The columns of -l line up by the width of the words on the terminal,
    // not by their bytes.
    Launch list = plain(w, {"-lv", "j.qorb"});
    list.env["LC_ALL"] = "ja_JP.UTF-8";
    list.env["LOCPATH"] = locales.string();
    EXPECT_TRUE(exited_with(run(w, {"--format=qor_b", "-o", "j.qorb", "a"}), 0));
    const ProcessResult listed = test::launch(TILDRA, list);
    EXPECT_TRUE(exited_with(listed, 0));
    const std::size_t packed_size = w.read("j.qorb").size();
    char row[128];
    std::snprintf(row, sizeof row, "      1 qor_b  %12zu         4227  %.3f  XXH3 正常    j.qorb\n", packed_size,
                  static_cast<double>(packed_size) / 4227.0);
    EXPECT_EQ(listed.out, std::string("   本数 形式         圧縮後           元   比率  検査         名前\n") + row);
    Launch mistake = plain(w, {"--frobnicate"});
    mistake.env["LC_ALL"] = "ja_JP.UTF-8";
    mistake.env["LOCPATH"] = locales.string();
    const ProcessResult refused = test::launch(TILDRA, mistake);
    EXPECT_TRUE(exited_with(refused, 1));
    EXPECT_EQ(refused.err.substr(0, refused.err.find('\n')), "tildra: 不明なオプション '--frobnicate' です");
}

}  // namespace
}  // namespace tildra
