// Codes one file through the library the way an embedding program would,
// for bench/library.sh to time beside the programs:
//
//   library_tool oneshot -e|-d FORMAT IN OUT
//   library_tool stream CHUNK -e|-d FORMAT IN OUT
//   library_tool frame -e|-d THREADS BLOCK CODING IN OUT
//
// "oneshot" reads the whole input, makes one call and writes the result;
// "stream" pushes CHUNK-byte input blocks through a handle into a CHUNK-byte
// output buffer. FORMAT is zarn, qor_a or qor_b. "frame" writes or reads a
// frame through the streaming frame handles on THREADS threads (0: one per
// core), in blocks of BLOCK bytes (0: the default) coded with CODING (auto,
// zarn, qor_a or qor_b; ignored when restoring), for bench/frames.sh to
// measure the library's frames apart from tildra.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tildra/tildra.h"

namespace {

int usage() {
    std::fputs("usage: library_tool oneshot -e|-d FORMAT IN OUT\n"
               "       library_tool stream CHUNK -e|-d FORMAT IN OUT\n"
               "       library_tool frame -e|-d THREADS BLOCK CODING IN OUT\n",
               stderr);
    return 2;
}

int failed(const char* what, tildra_result result) {
    std::fprintf(stderr, "library_tool: %s: %s\n", what, tildra_result_text(result));
    return 1;
}

// Matching against the library's own names keeps no second list of spellings here. An unknown name
// gives TILDRA_FORMAT_NONE, which main answers with the usage text.
tildra_format format_named(const std::string& name) {
    for (tildra_format f : {TILDRA_FORMAT_ZARN, TILDRA_FORMAT_QOR_A, TILDRA_FORMAT_QOR_B}) {
        if (name == tildra_format_name(f)) {
            return f;
        }
    }
    return TILDRA_FORMAT_NONE;
}

// A buffer left uninitialised: zero-filling an output sized for the worst
// case would cost more than some of the coding timed here.
struct Buffer {
    std::unique_ptr<unsigned char[]> bytes;
    std::size_t size = 0;
    // The bytes are indeterminate until the library writes them, so only the part it reports as
    // written may be read.
    explicit Buffer(std::size_t n) : bytes(std::make_unique_for_overwrite<unsigned char[]>(n)), size(n) {}
};

bool read_all(const char* path, std::vector<unsigned char>& bytes) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        return false;
    }
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    std::fseek(file, 0, SEEK_SET);
    bytes.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
    const bool ok = std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
    std::fclose(file);
    return ok;
}

int one_shot(bool compress, tildra_format format, const char* in_path, const char* out_path) {
    std::vector<unsigned char> in;
    if (!read_all(in_path, in)) {
        std::perror(in_path);
        return 1;
    }
    // The restored size is not stored: a guess, doubled until it fits.
    Buffer out(compress ? tildra_compress_bound(format, in.size()) : in.size() * 8 + 4096);
    size_t written = 0;
    // Each retry codes the whole input again from its start; nothing carries over from the failed
    // call.
    for (;;) {
        size_t consumed = 0;
        const tildra_result r =
            compress ? tildra_compress(format, in.data(), in.size(), out.bytes.get(), out.size, &written)
                     : tildra_decompress(format, in.data(), in.size(), out.bytes.get(), out.size, &written, &consumed);
        if (r == TILDRA_OK) {
            break;
        }
        // Only decompression retries, because the compressing buffer already has the library's
        // bound as its size.
        if (compress || r != TILDRA_ERROR_OUTPUT_FULL) {
            return failed(compress ? "compress" : "decompress", r);
        }
        // A 1000-byte input starts with 12096 bytes of output, then gets 24192, then 48384.
        out = Buffer(out.size * 2);
    }
    std::FILE* file = std::fopen(out_path, "wb");
    // Closing is part of the test because buffered bytes may fail to reach the file only then.
    if (file == nullptr || std::fwrite(out.bytes.get(), 1, written, file) != written || std::fclose(file) != 0) {
        std::perror(out_path);
        return 1;
    }
    return 0;
}

// Pushes the input through `step` (one call of an encode or decode function
// on the caller's handle) in CHUNK-byte blocks into a CHUNK-byte output
// buffer, writing what each call hands out.
template <typename Step>
int pump(std::size_t chunk, const char* in_path, const char* out_path, const char* what, Step step) {
    std::FILE* input = std::fopen(in_path, "rb");
    std::FILE* output = input != nullptr ? std::fopen(out_path, "wb") : nullptr;
    if (output == nullptr) {
        std::perror(input == nullptr ? in_path : out_path);
        if (input != nullptr) {
            std::fclose(input);
        }
        return 1;
    }
    std::vector<unsigned char> in_block(chunk);
    std::vector<unsigned char> out_block(chunk);
    tildra_in_buffer in{in_block.data(), 0, 0};
    tildra_input input_state = TILDRA_INPUT_CONTINUES;
    int status = 0;
    for (;;) {
        if (in.pos == in.size && input_state == TILDRA_INPUT_CONTINUES) {
            in.size = std::fread(in_block.data(), 1, chunk, input);
            in.pos = 0;
            if (in.size < chunk) {
                input_state = TILDRA_INPUT_ENDS;
            }
        }
        tildra_out_buffer out{out_block.data(), chunk, 0};
        const tildra_result r = step(&in, &out, input_state);
        if (std::fwrite(out_block.data(), 1, out.pos, output) != out.pos) {
            std::perror(out_path);
            status = 1;
            break;
        }
        if (r == TILDRA_OK) {
            break;
        }
        if (tildra_is_error(r)) {
            status = failed(what, r);
            break;
        }
    }
    std::fclose(input);
    if (std::fclose(output) != 0 && status == 0) {
        std::perror(out_path);
        status = 1;
    }
    return status;
}

int streamed(bool compress, std::size_t chunk, tildra_format format, const char* in_path, const char* out_path) {
    if (compress) {
        const std::unique_ptr<tildra_encoder, decltype(&tildra_encoder_free)> encoder(
            tildra_encoder_create(format, nullptr), tildra_encoder_free);
        return pump(chunk, in_path, out_path, "encode", [&](tildra_in_buffer* in, tildra_out_buffer* out,
                                                            tildra_input input) {
            return tildra_encode(encoder.get(), in, out, input);
        });
    }
    const std::unique_ptr<tildra_decoder, decltype(&tildra_decoder_free)> decoder(
        tildra_decoder_create(format, nullptr), tildra_decoder_free);
    return pump(chunk, in_path, out_path, "decode", [&](tildra_in_buffer* in, tildra_out_buffer* out,
                                                        tildra_input input) {
        return tildra_decode(decoder.get(), in, out, input);
    });
}

// A frame through the streaming frame handles, in 1 MiB buffers, as a
// program writing or reading a pipe would.
int framed(bool compress, const tildra_frame_params& params, const char* in_path, const char* out_path) {
    constexpr std::size_t chunk = std::size_t{1} << 20;
    if (compress) {
        const std::unique_ptr<tildra_frame_encoder, decltype(&tildra_frame_encoder_free)> encoder(
            tildra_frame_encoder_create(&params, nullptr), tildra_frame_encoder_free);
        if (!encoder) {
            std::fputs("library_tool: no frame encoder for these parameters\n", stderr);
            return 1;
        }
        return pump(chunk, in_path, out_path, "frame encode", [&](tildra_in_buffer* in, tildra_out_buffer* out,
                                                                  tildra_input input) {
            return tildra_frame_encode(encoder.get(), in, out, input);
        });
    }
    const std::unique_ptr<tildra_frame_decoder, decltype(&tildra_frame_decoder_free)> decoder(
        tildra_frame_decoder_create(params.threads, nullptr), tildra_frame_decoder_free);
    if (!decoder) {
        std::fputs("library_tool: no frame decoder\n", stderr);
        return 1;
    }
    return pump(chunk, in_path, out_path, "frame decode", [&](tildra_in_buffer* in, tildra_out_buffer* out,
                                                              tildra_input input) {
        return tildra_frame_decode(decoder.get(), in, out, input);
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::strcmp(argv[1], "oneshot") == 0) {
        const tildra_format format = format_named(argv[3]);
        if (format == TILDRA_FORMAT_NONE || (std::strcmp(argv[2], "-e") != 0 && std::strcmp(argv[2], "-d") != 0)) {
            return usage();
        }
        return one_shot(argv[2][1] == 'e', format, argv[4], argv[5]);
    }
    if (argc == 8 && std::strcmp(argv[1], "frame") == 0 &&
        (std::strcmp(argv[2], "-e") == 0 || std::strcmp(argv[2], "-d") == 0)) {
        tildra_frame_params params = tildra_frame_params_default();
        params.threads = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10));
        params.block_size = static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 10));
        params.coding = format_named(argv[5]);
        if (params.coding == TILDRA_FORMAT_NONE && std::strcmp(argv[5], "auto") != 0) {
            return usage();
        }
        return framed(argv[2][1] == 'e', params, argv[6], argv[7]);
    }
    if (argc == 7 && std::strcmp(argv[1], "stream") == 0) {
        const long chunk = std::strtol(argv[2], nullptr, 10);
        const tildra_format format = format_named(argv[4]);
        if (chunk <= 0 || format == TILDRA_FORMAT_NONE ||
            (std::strcmp(argv[3], "-e") != 0 && std::strcmp(argv[3], "-d") != 0)) {
            return usage();
        }
        return streamed(argv[3][1] == 'e', static_cast<std::size_t>(chunk), format, argv[5], argv[6]);
    }
    return usage();
}
