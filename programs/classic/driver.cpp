/*
 * Runs a command-line program that compresses one file into another or restores it. run_program
 * parses the arguments and hands over to compress_file or decompress_file, which pass 64 KiB
 * blocks through the tildra streaming calls until these report the end or an error. The input is
 * opened and its first block read before the output is opened, so an unreadable input leaves an
 * existing output alone. Errors go to standard error, the usage text and run report to standard
 * output, and the exit status is 0 only after a successful run.
 */
#include "programs/classic/driver.hpp"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "programs/classic/messages.hpp"
#include "programs/common/handles.hpp"
#include "programs/common/system.hpp"

namespace tildra::classic {
namespace {

// Upper-cases in the default locale, where only a..z have upper-case forms.
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

void write_text(std::FILE* stream, std::string_view text) { std::fwrite(text.data(), 1, text.size(), stream); }

int fail(const messages::NamedMessage& message, const std::string& name) {
    write_text(stderr, message.before);
    write_text(stderr, name);
    write_text(stderr, message.after);
    return 1;
}

int out_of_memory() {
    write_text(stderr, "Out of Memory\n");
    return 1;
}

std::uint32_t clock_ms() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

constexpr std::size_t CHUNK = std::size_t{1} << 16;

// The input file, a block at a time; a failed read ends the input as its end
// would, and is remembered.
struct InputFile {
    std::FILE* file;
    std::vector<std::uint8_t> block = std::vector<std::uint8_t>(CHUNK);
    // Points into block, so block has to be declared first and must not be resized; a copy of the
    // struct would still point at the original's block.
    tildra_in_buffer in{block.data(), 0, 0};
    bool ended = false;
    bool failed = false;

    void read_block() {
        // Overwrites the block, so it may be called only at the start or once the coder has asked
        // for more input.
        in.size = std::fread(block.data(), 1, block.size(), file);
        in.pos = 0;
        // A short read means the end or an error. A file of exactly 65536 bytes fills the first
        // block and is seen to end only at the second read, which returns 0 bytes.
        if (in.size < block.size()) {
            ended = true;
            failed = std::ferror(file) != 0;
        }
    }
    tildra_input input() const { return ended ? TILDRA_INPUT_ENDS : TILDRA_INPUT_CONTINUES; }
};

// The output file and the block that fills before each write.
struct OutputFile {
    std::FILE* file = nullptr;
    std::vector<std::uint8_t> block = std::vector<std::uint8_t>(CHUNK);
    tildra_out_buffer out{block.data(), CHUNK, 0};

    // Writes what the block holds; false once a write has failed.
    bool write_block() {
        const std::size_t held = out.pos;
        out.pos = 0;
        // An empty block succeeds without a write. A true result means only that stdio took the
        // bytes; a full disk may not show until close_files.
        return held == 0 || std::fwrite(block.data(), 1, held, file) == held;
    }
};

// Whether the output name reaches the file `input` reads (also through a
// link), so that opening it for writing would empty the input.
bool output_is_input(std::FILE* input, const Options& options) {
    // If the input's status cannot be had, the two count as different and the run goes on.
    const std::optional<sys::FileStatus> read = sys::status_of(input);
    return read && sys::same_file(*read, sys::name_from_c_runtime(options.output_name));
}

// Opens the output only when it is not the input itself; a null result means
// the run has failed and its message is written.
std::FILE* open_output(std::FILE* input, const Options& options) {
    if (output_is_input(input, options)) {
        fail(messages::SAME_AS_INPUT, options.output_name);
        return nullptr;
    }
    std::FILE* output = std::fopen(options.output_name.c_str(), "wb");
    if (output == nullptr) {
        fail(messages::CANNOT_OPEN, options.output_name);
    }
    return output;
}

// Closes both files, input first; a failed flush or close of the output is
// a failed write.
int close_files(std::FILE* input, std::FILE* output, const Options& options) {
    std::fclose(input);
    // Closing writes out what stdio still buffers, so this can be the first sign of a failed
    // write.
    if (std::fclose(output) != 0) {
        return fail(messages::CANNOT_WRITE, options.output_name);
    }
    return 0;
}

int compress_file(const ProgramIdentity& program, const Options& options, tildra_counts& counts) {
    std::FILE* input = std::fopen(options.input_name.c_str(), "rb");
    if (input == nullptr) {
        return fail(messages::NOT_FOUND, options.input_name);
    }
    InputFile source{input};
    // An input that cannot be read at all (a directory, say) shows before the
    // output is touched.
    source.read_block();
    if (source.failed) {
        return fail(messages::CANNOT_READ, options.input_name);
    }
    OutputFile sink;
    sink.file = open_output(input, options);
    if (sink.file == nullptr) {
        return 1;
    }
    const EncoderPtr encoder(tildra_encoder_create(program.format, nullptr));
    if (encoder == nullptr) {
        return out_of_memory();
    }
    for (;;) {
        const tildra_result result = tildra_encode(encoder.get(), &source.in, &sink.out, source.input());
        if (result == TILDRA_ERROR_MEMORY) {
            // The file keeps what was coded before, the signature at least.
            sink.write_block();
            std::fflush(sink.file);
            return out_of_memory();
        }
        // The first write that fails ends the run: the rest of the input
        // would be coded for nothing.
        if (result != TILDRA_NEEDS_INPUT && !sink.write_block()) {
            return fail(messages::CANNOT_WRITE, options.output_name);
        }
        if (result == TILDRA_OK) {
            break;
        }
        if (result == TILDRA_NEEDS_INPUT) {
            source.read_block();
        }
    }
    counts = tildra_encoder_counts(encoder.get());
    // A failed read also sets ended, so the encoder closes its stream normally and the failure is
    // reported only here, with the part that was read already coded.
    if (source.failed) {
        std::fflush(sink.file);
        return fail(messages::CANNOT_READ, options.input_name);
    }
    return close_files(input, sink.file, options);
}

int decompress_file(const ProgramIdentity& program, const Options& options, tildra_counts& counts) {
    std::FILE* input = std::fopen(options.input_name.c_str(), "rb");
    if (input == nullptr) {
        return fail(messages::NOT_FOUND, options.input_name);
    }
    InputFile source{input};
    source.read_block();
    if (source.failed) {
        return fail(messages::CANNOT_READ, options.input_name);
    }
    const DecoderPtr decoder(tildra_decoder_create(program.format, nullptr));
    if (decoder == nullptr) {
        return out_of_memory();
    }
    OutputFile sink;
    for (;;) {
        const tildra_result result = tildra_decode(decoder.get(), &source.in, &sink.out, source.input());
        if (result == TILDRA_ERROR_FORMAT) {
            // A rejected file never touches the output.
            write_text(stderr, program.name);
            write_text(stderr, messages::REJECTED_MIDDLE);
            write_text(stderr, options.input_name);
            write_text(stderr, "\n");
            return 1;
        }
        const bool signature_read = tildra_decoder_format(decoder.get()) != TILDRA_FORMAT_NONE;
        // The output is opened once, as soon as the decoder has recognised a format and before the
        // first block is written.
        if (sink.file == nullptr && signature_read) {
            sink.file = open_output(input, options);
            if (sink.file == nullptr) {
                return 1;
            }
        }
        if (result == TILDRA_ERROR_MEMORY) {
            return out_of_memory();
        }
        // Written before the result is judged, so the bytes restored ahead of any damage reach the
        // file.
        if (signature_read && !sink.write_block()) {
            return fail(messages::CANNOT_WRITE, options.output_name);
        }
        if (result == TILDRA_OK || result == TILDRA_ERROR_DAMAGED) {
            counts = tildra_decoder_counts(decoder.get());
            // Tested before damage, because a failed read cuts the input short and the decoder may
            // then call it damaged.
            if (source.failed) {
                std::fflush(sink.file);
                return fail(messages::CANNOT_READ, options.input_name);
            }
            if (result == TILDRA_ERROR_DAMAGED) {
                std::fflush(sink.file);
                return fail(messages::DAMAGED, options.input_name);
            }
            return close_files(input, sink.file, options);
        }
        if (result == TILDRA_NEEDS_INPUT) {
            source.read_block();
        }
    }
}

}  // namespace

std::string run_report(const ProgramIdentity& program, std::int32_t elapsed_ms, const tildra_counts& counts) {
    // The longest report, with each number at its widest, takes 85 characters, so the buffer does
    // not truncate it.
    char line[128];
    switch (program.run_report) {
        case RunReport::none:
            return {};
        case RunReport::cell_count:
            std::snprintf(line, sizeof line, "time is %d, cell count %d\n", elapsed_ms,
                          static_cast<int>(counts.contexts));
            return line;
        case RunReport::cell_and_reinit_count:
            std::snprintf(line, sizeof line, "time is %d, cell count %d. reinitialize count %" PRIu64 "\n",
                          elapsed_ms, static_cast<int>(counts.contexts), counts.recycled);
            return line;
    }
    return {};
}

std::string usage_text(const ProgramIdentity& program) {
    std::string text;
    text += program.title_line;
    text += "\tone file in, one file out; the same bytes back on restoring\n";
    text += "\n";
    text += program.usage_line;
    text += messages::USAGE_OPTIONS_LINE;
    return text;
}

ParseOutcome parse_options(const ProgramIdentity& program, int argc, const char* const* argv) {
    ParseOutcome outcome;
    Options& options = outcome.options;
    int next = 1;
    // Options end at the first argument without a leading dash. After the input name a dash means
    // nothing: "-e in -x" writes to a file named "-x".
    for (; next < argc && argv[next][0] == '-'; ++next) {
        // Only the character after the dash counts, so "-decode" acts as "-d" and "-de" does not
        // set both. A lone "-" yields the terminating zero and is an invalid option.
        switch (ascii_upper(argv[next][1])) {
            case '?':
                outcome.out = usage_text(program);
                return outcome;
            case 'D':
                options.decompress = true;
                break;
            case 'E':
                options.compress = true;
                break;
            default:
                outcome.err = messages::INVALID_OPTION;
                outcome.out = usage_text(program);
                return outcome;
        }
    }
    if (options.compress && options.decompress) {
        outcome.err = messages::D_AND_E_TOGETHER;
        return outcome;
    }
    if (!options.compress && !options.decompress) {
        outcome.err = messages::NEED_D_OR_E;
        return outcome;
    }
    if (next >= argc) {
        outcome.err = messages::NO_INPUT_NAME;
        return outcome;
    }
    options.input_name = argv[next++];
    if (next >= argc) {
        outcome.err = messages::NO_OUTPUT_NAME;
        return outcome;
    }
    // Arguments after the output name are ignored.
    options.output_name = argv[next];
    outcome.proceed = true;
    return outcome;
}

int run_program(const ProgramIdentity& program, int argc, const char* const* argv) {
    // Done before any file is opened: a file given the descriptor of a closed standard stream
    // would receive the messages meant for that stream.
    if (!sys::fill_closed_standard_descriptors()) {
        return 1;
    }
    sys::use_binary_console();
    const std::uint32_t start_ms = program.reads_clock ? clock_ms() : 0;
    const ParseOutcome parsed = parse_options(program, argc, argv);
    // Asking for the usage text with -? also ends here, with status 1.
    if (!parsed.proceed) {
        // The invalid-option message comes before the usage text it leads to.
        write_text(stderr, parsed.err);
        write_text(stdout, parsed.out);
        return 1;
    }
    tildra_counts counts{0, 0};
    int status = 1;
    // The blocks of InputFile and OutputFile are vectors, whose failed allocation arrives as an
    // exception and not as a tildra result.
    try {
        status = parsed.options.decompress ? decompress_file(program, parsed.options, counts)
                                           : compress_file(program, parsed.options, counts);
    } catch (const std::bad_alloc&) {
        return out_of_memory();
    }
    if (status != 0) {
        return status;
    }
    if (program.reads_clock) {
        // Unsigned subtraction stays right when the 32-bit clock wraps: from 0xFFFFFFF0 to 0x10
        // gives 32 ms.
        const auto elapsed = static_cast<std::int32_t>(clock_ms() - start_ms);
        write_text(stdout, run_report(program, elapsed, counts));
    }
    return 0;
}

}  // namespace tildra::classic
