/*
 * A program outside the project that uses the installed library the way a
 * C user would: through <tildra/tildra.h> alone. For each format it
 * compresses and restores a buffer in one call, then streams the same data
 * through small buffers and checks that both ways give the same bytes.
 *
 * Built against an installed prefix by tests/shell/consumer_test.sh, once through
 * find_package(tildra CONFIG) and once through pkg-config. EXPECTED_VERSION
 * is the version the build system found (the CMake package's version file
 * or pkg-config's Version field); the library linked must say the same.
 *
 * Exit status 0 when every check passes, 1 otherwise.
 */
#include <tildra/tildra.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifndef EXPECTED_VERSION
#error "EXPECTED_VERSION must name the version the build system found"
#endif

/* Runs a library's compressor and decompressor over one generated sample and counts what goes
   wrong. main first compares version reports, then builds the sample and hands it to check_format
   once per format. There the one-shot result becomes the reference that the streamed output must
   equal byte for byte, and also the input for the decoding checks. A failed check adds to this
   counter and the run mostly carries on, so one run can report several problems; main turns the
   total into the exit status. */
static int failures = 0;

static void fail(const char* format_name, const char* what) {
    fprintf(stderr, "FAIL: %s: %s\n", format_name, what);
    ++failures;
}

/* Text with repeats and a little noise, so that every model has work. */
static void make_sample(unsigned char* data, size_t size) {
    /* The phrase is 61 characters long and the index leaves out the terminating zero, so byte 61
       starts the phrase again. */
    static const char words[] = "the quick coder predicts each byte from the bytes before it; ";
    uint32_t noise = 12345u;
    for (size_t i = 0; i < size; ++i) {
        /* Unsigned 32-bit arithmetic wraps, so the sequence, and with it the sample, is the same
           on each run. */
        noise = noise * 1103515245u + 12345u;
        /* The top byte is below 8 for 8 of its 256 values, so about one byte in 32 is noise. Noise
           replaces a letter and does not shift the phrase, because the index follows i. */
        data[i] = (noise >> 24) < 8 ? (unsigned char)(noise >> 16) : (unsigned char)words[i % (sizeof words - 1)];
    }
}

/* Codes `src` with `encoder` through input chunks of `in_step` bytes and an
 * output buffer of `out_step` bytes, appending to `dst`. Returns the bytes
 * written, or (size_t)-1 on an error. */
static size_t encode_in_steps(tildra_encoder* encoder, const unsigned char* src, size_t size, size_t in_step,
                              size_t out_step, unsigned char* dst, size_t capacity) {
    size_t done = 0;
    size_t written = 0;
    for (;;) {
        const size_t chunk = size - done < in_step ? size - done : in_step;
        /* The chunk that reaches the end carries the end mark itself: with 50000 bytes in steps of
           1000, the call at done = 49000 is the first to say so. An empty input is marked as ended
           at once. */
        const tildra_input input = done + chunk == size ? TILDRA_INPUT_ENDS : TILDRA_INPUT_CONTINUES;
        /* Made once per chunk, outside the inner loop, so that its position survives the calls
           that only drain output. */
        tildra_in_buffer in = {src + done, chunk, 0};
        tildra_result r;
        do {
            const size_t room = capacity - written < out_step ? capacity - written : out_step;
            /* A fresh window with position 0 on each call, so out.pos is just what this call wrote
               and can be added to written. */
            tildra_out_buffer out = {dst + written, room, 0};
            r = tildra_encode(encoder, &in, &out, input);
            written += out.pos;
            /* Output still pending with dst full would leave zero room on each further call, so
               the loop has to stop here. Filling dst exactly is fine if the encoder has nothing
               left to write. */
            if (tildra_is_error(r) || (r == TILDRA_HAS_OUTPUT && written == capacity)) {
                return (size_t)-1;
            }
        } while (r == TILDRA_HAS_OUTPUT);
        done += in.pos;
        if (input == TILDRA_INPUT_ENDS) {
            return r == TILDRA_OK && in.pos == chunk ? written : (size_t)-1;
        }
        /* Before the end, the encoder must ask for more and have taken the whole chunk. */
        if (r != TILDRA_NEEDS_INPUT || in.pos != chunk) {
            return (size_t)-1;
        }
    }
}

/* The decoding counterpart of encode_in_steps. */
static size_t decode_in_steps(tildra_decoder* decoder, const unsigned char* src, size_t size, size_t in_step,
                              size_t out_step, unsigned char* dst, size_t capacity) {
    size_t done = 0;
    size_t written = 0;
    /* Starts as a request for input only to enter the loop. Any other final result, errors
       included, leaves both loops and is sorted out at the return. */
    tildra_result r = TILDRA_NEEDS_INPUT;
    while (r == TILDRA_NEEDS_INPUT) {
        const size_t chunk = size - done < in_step ? size - done : in_step;
        const tildra_input input = done + chunk == size ? TILDRA_INPUT_ENDS : TILDRA_INPUT_CONTINUES;
        tildra_in_buffer in = {src + done, chunk, 0};
        do {
            /* Near the end the window shrinks to what dst has left: 50000 bytes in steps of 257
               leave 142 for the last one. */
            const size_t room = capacity - written < out_step ? capacity - written : out_step;
            tildra_out_buffer out = {dst + written, room, 0};
            r = tildra_decode(decoder, &in, &out, input);
            written += out.pos;
            if (r == TILDRA_HAS_OUTPUT && written == capacity) {
                return (size_t)-1;
            }
        } while (r == TILDRA_HAS_OUTPUT);
        /* Advances by what was consumed, not by the chunk, so bytes the decoder left are offered
           again. */
        done += in.pos;
    }
    return r == TILDRA_OK ? written : (size_t)-1;
}

static void check_format(tildra_format format, const char* name, const unsigned char* sample, size_t size) {
    if (tildra_format_name(format) == NULL || strcmp(tildra_format_name(format), name) != 0) {
        fail(name, "tildra_format_name gives another name");
    }
    const size_t bound = tildra_compress_bound(format, size);
    unsigned char* packed = malloc(bound);
    unsigned char* streamed = malloc(bound);
    unsigned char* restored = malloc(size);
    /* malloc may return null for some buffers and not others; free accepts null, so all three can
       be released alike. */
    if (bound == 0 || packed == NULL || streamed == NULL || restored == NULL) {
        fail(name, "no bound or no memory for the buffers");
        free(packed);
        free(streamed);
        free(restored);
        return;
    }

    size_t packed_size = 0;
    tildra_result r = tildra_compress(format, sample, size, packed, bound, &packed_size);
    if (r != TILDRA_OK) {
        fail(name, tildra_result_text(r));
    } else if (packed_size < 4 || packed_size >= size) {
        fail(name, "the compressed size is not between the signature's and the input's");
    } else if (tildra_detect_format(packed, packed_size) != format) {
        fail(name, "the compressed data does not carry its format's signature");
    }

    size_t restored_size = 0;
    size_t consumed = 0;
    /* No format is named, so it must come from the data's signature. consumed must equal
       packed_size, which shows that the whole stream was read. */
    r = tildra_decompress(TILDRA_FORMAT_NONE, packed, packed_size, restored, size, &restored_size, &consumed);
    if (r != TILDRA_OK || restored_size != size || consumed != packed_size || memcmp(restored, sample, size) != 0) {
        fail(name, "the one-shot round trip does not give back the input");
    }
    /* Zarn data goes to qor_b, and data of both qor formats goes to zarn, so the named format is
       never the right one. */
    const tildra_format other = format == TILDRA_FORMAT_ZARN ? TILDRA_FORMAT_QOR_B : TILDRA_FORMAT_ZARN;
    r = tildra_decompress(other, packed, packed_size, restored, size, &restored_size, NULL);
    if (r != TILDRA_ERROR_FORMAT) {
        fail(name, "another format's decoder does not refuse the data");
    }

    tildra_encoder* encoder = tildra_encoder_create(format, NULL);
    tildra_decoder* decoder = tildra_decoder_create(TILDRA_FORMAT_NONE, NULL);
    if (encoder == NULL || decoder == NULL) {
        fail(name, "a handle cannot be made");
    } else {
        /* Twice with one handle: a reset handle codes the same bytes. */
        for (int round = 0; round < 2; ++round) {
            const size_t streamed_size = encode_in_steps(encoder, sample, size, 1000, 333, streamed, bound);
            /* Sizes are compared first, so memcmp runs only when streamed holds packed_size
               written bytes. */
            if (streamed_size != packed_size || memcmp(streamed, packed, packed_size) != 0) {
                fail(name, "streaming compression differs from the one-shot call");
            }
            /* The buffer still holds the sample from an earlier restoration; without clearing,
               stale bytes could pass the comparison. */
            memset(restored, 0, size);
            /* Reads packed, not streamed, so a streaming encoder fault does not show up again as a
               decoder fault. */
            if (decode_in_steps(decoder, packed, packed_size, 101, 257, restored, size) != size ||
                memcmp(restored, sample, size) != 0) {
                fail(name, "streaming restoration does not give back the input");
            }
            if (tildra_decoder_format(decoder) != format || tildra_decoder_stream_size(decoder) != packed_size) {
                fail(name, "the decoder reports another format or stream size");
            }
            const tildra_counts counts = tildra_encoder_counts(encoder);
            /* Fails when exactly one side is true: zarn must report zero contexts, and the other
               formats must not. */
            if ((format == TILDRA_FORMAT_ZARN) != (counts.contexts == 0)) {
                fail(name, "the encoder's context count is wrong");
            }
            /* Resets come after the format, size and counts have been read, and prepare the
               handles for the second round. */
            tildra_encoder_reset(encoder);
            tildra_decoder_reset(decoder);
        }
    }
    tildra_encoder_free(encoder);
    tildra_decoder_free(decoder);
    free(packed);
    free(streamed);
    free(restored);
}

int main(void) {
    char header_version[32];
    snprintf(header_version, sizeof header_version, "%d.%d.%d", TILDRA_VERSION_MAJOR, TILDRA_VERSION_MINOR,
             TILDRA_VERSION_PATCH);
    if (strcmp(tildra_version_string(), EXPECTED_VERSION) != 0 || strcmp(header_version, EXPECTED_VERSION) != 0) {
        fprintf(stderr, "FAIL: the library says %s and its header %s, the build system found %s\n",
                tildra_version_string(), header_version, EXPECTED_VERSION);
        ++failures;
    }
    /* Two decimal digits each for minor and patch: version 1.2.3 would be 10203. */
    if (tildra_version_number() != TILDRA_VERSION_NUMBER ||
        TILDRA_VERSION_NUMBER != TILDRA_VERSION_MAJOR * 10000 + TILDRA_VERSION_MINOR * 100 + TILDRA_VERSION_PATCH) {
        fprintf(stderr, "FAIL: the library's version number is %u and its header's %d, for version %s\n",
                tildra_version_number(), TILDRA_VERSION_NUMBER, header_version);
        ++failures;
    }

    /* An enum constant is a constant expression in C, which the size of a static array requires; a
       const int is not. */
    enum { sample_size = 50000 };
    static unsigned char sample[sample_size];
    make_sample(sample, sample_size);
    check_format(TILDRA_FORMAT_ZARN, "zarn", sample, sample_size);
    check_format(TILDRA_FORMAT_QOR_A, "qor_a", sample, sample_size);
    check_format(TILDRA_FORMAT_QOR_B, "qor_b", sample, sample_size);

    if (failures != 0) {
        fprintf(stderr, "%d check(s) failed\n", failures);
        return 1;
    }
    printf("library %s: three formats compressed and restored, in one call and streamed\n", tildra_version_string());
    return 0;
}
