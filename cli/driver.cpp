/*
 * Runs one compress or decompress job from the command line. run_program parses the arguments,
 * hands the resulting options to compress_file or decompress_file, and turns the outcome into an
 * exit status. What differs between programs (signature, stream functions, report) arrives through
 * ProgramIdentity, so the control flow here is shared. Both file functions check the input before
 * open_output, because opening the output empties it, and a success ends in close_files, where
 * late write errors still show.
 */
#include "cli/driver.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "cli/messages.hpp"

namespace tildra {
namespace {

// Upper-cases in the default locale, where only a..z have upper-case forms.
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The length is passed explicitly because a string_view need not end in a null byte, and fwrite
// leaves a '%' in a file name alone.
void write_text(std::FILE* stream, std::string_view text) { std::fwrite(text.data(), 1, text.size(), stream); }

// Returns 1, the failing exit status, so that a caller can report and leave in one statement.
int fail(const messages::NamedMessage& message, const std::string& name) {
    write_text(stderr, message.before);
    write_text(stderr, name);
    write_text(stderr, message.after);
    return 1;
}

// Cut to 32 bits, so a single value means little; only the difference of two readings is used.
std::uint32_t clock_ms() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

// Both names denote one file (same device and inode, so links count).
bool same_file(std::FILE* input, const std::string& output_name) {
    struct stat in_stat {};
    struct stat out_stat {};
    // An output that does not exist yet makes stat fail; that counts as a different file, and
    // open_output goes on to create it.
    if (fstat(fileno(input), &in_stat) != 0 || stat(output_name.c_str(), &out_stat) != 0) {
        return false;
    }
    return in_stat.st_dev == out_stat.st_dev && in_stat.st_ino == out_stat.st_ino;
}

// Opens the output only when it is not the input itself; a null result means
// the run has failed and its message is written.
std::FILE* open_output(std::FILE* input, const Options& options) {
    if (same_file(input, options.output_name)) {
        fail(messages::SAME_AS_INPUT, options.output_name);
        return nullptr;
    }
    // Mode "wb" empties an existing file at once, so the same_file test has to come first or the
    // input would be lost.
    std::FILE* output = std::fopen(options.output_name.c_str(), "wb");
    if (output == nullptr) {
        fail(messages::CANNOT_OPEN, options.output_name);
    }
    return output;
}

// Closes both streams, input first; a failed flush or close of the output is
// a failed write.
int close_files(std::FILE* input, std::FILE* output, ByteWriter& writer, const Options& options) {
    // The flush must precede fclose, since it still writes through the stream. Both results are
    // stored before either is tested, so the output is closed even when the flush failed.
    const bool written = writer.flush();
    std::fclose(input);
    const bool closed = std::fclose(output) == 0;
    if (!written || !closed) {
        return fail(messages::CANNOT_WRITE, options.output_name);
    }
    return 0;
}

int compress_file(const ProgramIdentity& program, const Options& options, ModelCounts& counts) {
    std::FILE* input = std::fopen(options.input_name.c_str(), "rb");
    if (input == nullptr) {
        return fail(messages::NOT_FOUND, options.input_name);
    }
    ByteReader reader(input);
    reader.preload();
    // Tested before open_output, so a read error found by now leaves an existing output file
    // untouched.
    if (reader.failed()) {
        return fail(messages::CANNOT_READ, options.input_name);
    }
    std::FILE* output = open_output(input, options);
    if (output == nullptr) {
        return 1;
    }
    ByteWriter writer(output);
    for (char c : program.signature) {
        writer.put(static_cast<std::uint8_t>(c));
    }
    counts = program.encode_stream(reader, writer);
    if (reader.failed()) {
        writer.flush();
        return fail(messages::CANNOT_READ, options.input_name);
    }
    return close_files(input, output, writer, options);
}

int decompress_file(const ProgramIdentity& program, const Options& options, ModelCounts& counts) {
    std::FILE* input = std::fopen(options.input_name.c_str(), "rb");
    if (input == nullptr) {
        return fail(messages::NOT_FOUND, options.input_name);
    }
    ByteReader reader(input);
    bool signature_matches = true;
    for (char c : program.signature) {
        // The cast keeps signature bytes above 127 comparable with the reader's int: as a signed
        // char, 0xE9 would be -23 and never equal 233. An input shorter than the signature yields
        // -1, which matches no byte.
        if (reader.get() != static_cast<unsigned char>(c)) {
            signature_matches = false;
        }
    }
    // A read error also spoils the signature match, so it is tested first and reported as what it
    // is.
    if (reader.failed()) {
        return fail(messages::CANNOT_READ, options.input_name);
    }
    if (!signature_matches) {
        write_text(stderr, program.name);
        write_text(stderr, messages::REJECTED_MIDDLE);
        write_text(stderr, options.input_name);
        write_text(stderr, "\n");
        return 1;
    }
    std::FILE* output = open_output(input, options);
    if (output == nullptr) {
        return 1;
    }
    ByteWriter writer(output);
    const DecodeResult result = program.decode_stream(reader, writer);
    counts = result.counts;
    // A read error can make the stream look truncated as well, so it takes precedence over the
    // damage message. In both cases the flush hands over the bytes decoded so far, because the
    // writer's destructor does not write to a file.
    if (reader.failed()) {
        writer.flush();
        return fail(messages::CANNOT_READ, options.input_name);
    }
    if (result.end == DecodeEnd::truncated) {
        writer.flush();
        return fail(messages::DAMAGED, options.input_name);
    }
    return close_files(input, output, writer, options);
}

void print_run_report(const ProgramIdentity& program, std::int32_t elapsed_ms, const ModelCounts& counts) {
    switch (program.run_report) {
        case RunReport::none:
            break;
        case RunReport::cell_count:
            std::printf("time is %d, cell count %d\n", elapsed_ms, counts.node_count);
            break;
        case RunReport::cell_and_reinit_count:
            std::printf("time is %d, cell count %d. reinitialize count %d\n", elapsed_ms, counts.node_count,
                        counts.recycle_count);
            break;
    }
}

}  // namespace

// The title and usage lines bring their own line ends. With the tabbed line and the empty one
// between them, usage_line comes out fourth.
std::string usage_text(const ProgramIdentity& program) {
    std::string text;
    text += program.title_line;
    text += "\tone file in, one file out; the same bytes back on restoring\n";
    text += "\n";
    text += program.usage_line;
    text += messages::USAGE_OPTIONS_LINE;
    return text;
}

// Options must precede the names: the loop stops at the first argument without a leading '-'. Only
// the character after the dash counts, so "-decode" acts as "-d", and a lone "-" is invalid. For
// "prog -d a b" the loop ends with next at 2, giving input "a" and output "b". proceed is set only
// at the very end, so each early return, the help request included, makes run_program return 1.
ParseOutcome parse_options(const ProgramIdentity& program, int argc, const char* const* argv) {
    ParseOutcome outcome;
    Options& options = outcome.options;
    int next = 1;
    for (; next < argc && argv[next][0] == '-'; ++next) {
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
    options.output_name = argv[next];
    outcome.proceed = true;
    return outcome;
}

int run_program(const ProgramIdentity& program, int argc, const char* const* argv) {
    const std::uint32_t start_ms = program.reads_clock ? clock_ms() : 0;
    const ParseOutcome parsed = parse_options(program, argc, argv);
    if (!parsed.proceed) {
        // The invalid-option message comes before the usage text it leads to.
        write_text(stderr, parsed.err);
        write_text(stdout, parsed.out);
        return 1;
    }
    ModelCounts counts;
    const int status = parsed.options.decompress ? decompress_file(program, parsed.options, counts)
                                                 : compress_file(program, parsed.options, counts);
    if (status != 0) {
        return status;
    }
    if (program.reads_clock) {
        // Unsigned subtraction stays right when the 32-bit clock wraps: a start of 4294967290 and
        // an end of 10 give 16.
        const auto elapsed = static_cast<std::int32_t>(clock_ms() - start_ms);
        print_run_report(program, elapsed, counts);
    }
    return 0;
}

}  // namespace tildra
