/*
 * libtildra: the zarn, qor_a and qor_b compressed formats, in memory and as
 * streams.
 *
 * Every call reports its outcome as a tildra_result; none prints, ends the
 * process or aborts on bad input. Handles are independent of one another and
 * hold all the state of their stream, so different handles may be used in
 * different threads at the same time; one handle must not be used by two
 * threads at once.
 *
 * The static library libtildra.a is written in C++: a C program linked with
 * it needs the C++ runtime too. `pkg-config --static --libs tildra` names it
 * (and CMake's tildra::tildra_static adds it); a plain `cc app.c libtildra.a`
 * fails with undefined symbols of the C++ standard library (its exception
 * types, operator new), so add -lstdc++ -lm there.
 */
#ifndef TILDRA_TILDRA_H
#define TILDRA_TILDRA_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && defined(TILDRA_SHARED_LIBRARY)
#  if defined(TILDRA_BUILDING_LIBRARY)
#    define TILDRA_API __declspec(dllexport)
#  else
#    define TILDRA_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__) && !defined(_WIN32) && defined(TILDRA_BUILDING_LIBRARY)
#  define TILDRA_API __attribute__((visibility("default")))
#else
#  define TILDRA_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define TILDRA_VERSION_MAJOR 1
#define TILDRA_VERSION_MINOR 1
#define TILDRA_VERSION_PATCH 0
/* One number that orders versions: 10100 for 1.1.0. */
#define TILDRA_VERSION_NUMBER (TILDRA_VERSION_MAJOR * 10000 + TILDRA_VERSION_MINOR * 100 + TILDRA_VERSION_PATCH)

/* "MAJOR.MINOR.PATCH" of the library actually linked. */
TILDRA_API const char* tildra_version_string(void);

/* TILDRA_VERSION_NUMBER of the library actually linked, to compare with the
 * header's: a program may run with a newer libtildra.so.1 than it was built
 * against. */
TILDRA_API unsigned tildra_version_number(void);

/* ---- Formats ---------------------------------------------------------- */

typedef enum tildra_format {
    TILDRA_FORMAT_NONE = 0, /* no known format; as an argument: take it from the signature */
    TILDRA_FORMAT_ZARN = 1, /* order-1 model, signature "ZARN" */
    TILDRA_FORMAT_QOR_A = 2, /* order-5 PPM over a fixed pool of contexts, signature "QORA" */
    TILDRA_FORMAT_QOR_B = 3  /* order-5 PPM recycling its contexts, signature "QORB" */
} tildra_format;

/* The format whose signature the first four bytes of `data` are, or
 * TILDRA_FORMAT_NONE (also when fewer than four bytes are given). */
TILDRA_API tildra_format tildra_detect_format(const void* data, size_t size);

/* The program name of a format ("zarn", "qor_a", "qor_b"), or NULL. */
TILDRA_API const char* tildra_format_name(tildra_format format);

/* The suffix of a file compressed in a format (".zarn", ".qora", ".qorb"),
 * or NULL. */
TILDRA_API const char* tildra_format_suffix(tildra_format format);

/* The formats this library codes, to go through them in order:
 * tildra_format_at(0) .. tildra_format_at(tildra_format_count() - 1).
 * tildra_format_at gives TILDRA_FORMAT_NONE for an index past the last. */
TILDRA_API size_t tildra_format_count(void);
TILDRA_API tildra_format tildra_format_at(size_t index);

/* ---- Results ---------------------------------------------------------- */

typedef enum tildra_result {
    TILDRA_OK = 0,               /* done: the stream is complete and all of its output handed out */
    TILDRA_NEEDS_INPUT = 1,      /* all input was used: give more, or end the input */
    TILDRA_HAS_OUTPUT = 2,       /* the output buffer is full: call again with room */
    TILDRA_ERROR_FORMAT = -1,    /* not data of this format (wrong or missing signature) */
    TILDRA_ERROR_DAMAGED = -2,   /* the coded stream is cut off or damaged */
    TILDRA_ERROR_OUTPUT_FULL = -3, /* one-shot: the output buffer is too small */
    TILDRA_ERROR_MEMORY = -4,    /* an allocation failed */
    TILDRA_ERROR_ARGUMENT = -5,  /* a null or invalid argument */
    TILDRA_ERROR_SEQUENCE = -6   /* a call out of turn: the stream ended or failed; reset the handle */
} tildra_result;

/* An English sentence for a result; never NULL. */
TILDRA_API const char* tildra_result_text(tildra_result result);

/* Nonzero for the results that are errors. */
TILDRA_API int tildra_is_error(tildra_result result);

/* ---- Memory ----------------------------------------------------------- */

/* Optional allocation functions for a handle. `allocate` returns a block of
 * at least `size` bytes aligned as malloc's, or NULL; `release` takes back a
 * block `allocate` returned. Both are called only from calls on the handle
 * they were given to. */
typedef struct tildra_allocator {
    void* (*allocate)(void* opaque, size_t size);
    void (*release)(void* opaque, void* block);
    void* opaque;
} tildra_allocator;

/* ---- One-shot calls --------------------------------------------------- */

/* The most bytes tildra_compress can write for `size` input bytes in
 * `format` (signature included), or 0 for an unknown format or a size too
 * large to bound in a size_t. */
TILDRA_API size_t tildra_compress_bound(tildra_format format, size_t size);

/* Compresses `src` into `dst` and stores the compressed size in
 * `*written`. TILDRA_ERROR_OUTPUT_FULL when `dst_capacity` is too small
 * (use tildra_compress_bound). */
TILDRA_API tildra_result tildra_compress(tildra_format format, const void* src, size_t src_size, void* dst,
                                         size_t dst_capacity, size_t* written);

/* Restores the stream at the start of `src` into `dst`. `format` is the
 * format required, or TILDRA_FORMAT_NONE to take it from the signature.
 * `*written` receives the restored size and, when `consumed` is not NULL,
 * `*consumed` the length of the compressed stream (the bytes after it are
 * not looked at). The restored size is not stored in the stream; when
 * `dst_capacity` is too small the result is TILDRA_ERROR_OUTPUT_FULL. */
TILDRA_API tildra_result tildra_decompress(tildra_format format, const void* src, size_t src_size, void* dst,
                                           size_t dst_capacity, size_t* written, size_t* consumed);

/* ---- Streaming -------------------------------------------------------- */

/* A buffer a streaming call reads from: the bytes src[pos .. size). The
 * call moves pos past what it used. */
typedef struct tildra_in_buffer {
    const void* src;
    size_t size;
    size_t pos;
} tildra_in_buffer;

/* A buffer a streaming call writes to: the room dst[pos .. size). The call
 * moves pos past what it wrote. */
typedef struct tildra_out_buffer {
    void* dst;
    size_t size;
    size_t pos;
} tildra_out_buffer;

/* Whether more input follows the bytes of this call. */
typedef enum tildra_input {
    TILDRA_INPUT_CONTINUES = 0,
    TILDRA_INPUT_ENDS = 1 /* the bytes of this call are the last ones */
} tildra_input;

typedef struct tildra_encoder tildra_encoder;
typedef struct tildra_decoder tildra_decoder;

/* A new encoder of `format` (NULL on failure or a bad format). `allocator`
 * may be NULL for the standard allocation functions; it is copied. The model's
 * tables are made when the first stream needs them and kept across resets. */
TILDRA_API tildra_encoder* tildra_encoder_create(tildra_format format, const tildra_allocator* allocator);

/* Codes what it can of `in` into `out`. With TILDRA_INPUT_CONTINUES the call
 * uses all of the input unless the output fills, and returns
 * TILDRA_NEEDS_INPUT or TILDRA_HAS_OUTPUT. With TILDRA_INPUT_ENDS (given from
 * the call with the last input bytes on, until the end) it returns
 * TILDRA_HAS_OUTPUT until the whole stream is out, then TILDRA_OK. The bytes
 * written never depend on how the input and the output are cut up. */
TILDRA_API tildra_result tildra_encode(tildra_encoder* encoder, tildra_in_buffer* in, tildra_out_buffer* out,
                                       tildra_input input);

/* Makes the encoder ready for a new stream of the same format. */
TILDRA_API void tildra_encoder_reset(tildra_encoder* encoder);
TILDRA_API void tildra_encoder_free(tildra_encoder* encoder);

/* A new decoder for `format`, or for the format its signature names when
 * `format` is TILDRA_FORMAT_NONE. */
TILDRA_API tildra_decoder* tildra_decoder_create(tildra_format format, const tildra_allocator* allocator);

/* Restores what it can of `in` into `out`. Returns TILDRA_NEEDS_INPUT or
 * TILDRA_HAS_OUTPUT while the stream goes on, TILDRA_OK once its end has been
 * decoded and all of its bytes handed out, or an error; the bytes restored
 * before a TILDRA_ERROR_DAMAGED are handed out first. A decoder holds back
 * the last few bytes of input until more arrive or TILDRA_INPUT_ENDS says
 * there are none. When the stream ends, `in->pos` is left just after it
 * unless the stream ended within the bytes of an earlier call: then it is
 * unchanged, and tildra_decoder_stream_size says where the stream ended.
 * Calls after TILDRA_OK return TILDRA_OK again and use nothing, until a
 * reset. */
TILDRA_API tildra_result tildra_decode(tildra_decoder* decoder, tildra_in_buffer* in, tildra_out_buffer* out,
                                       tildra_input input);

/* The format the decoder restores: the one it was made for, or the one it
 * found in the signature (TILDRA_FORMAT_NONE before that). */
TILDRA_API tildra_format tildra_decoder_format(const tildra_decoder* decoder);

/* The length of the compressed stream, signature included, once the decoder
 * has returned TILDRA_OK; 0 before. */
TILDRA_API uint64_t tildra_decoder_stream_size(const tildra_decoder* decoder);

TILDRA_API void tildra_decoder_reset(tildra_decoder* decoder);
TILDRA_API void tildra_decoder_free(tildra_decoder* decoder);

/* ---- One-shot calls through a handle ---------------------------------- */

/* tildra_compress and tildra_decompress through a handle made earlier, for a
 * caller that codes many buffers: the handle is reset, codes `src` whole and
 * keeps its tables for the next call, where the calls above make and free a
 * whole model each time. The format is the handle's own (a decoder made for
 * TILDRA_FORMAT_NONE takes it from the signature). The handle may be used for
 * streaming afterwards, after a reset. */
TILDRA_API tildra_result tildra_compress_with(tildra_encoder* encoder, const void* src, size_t src_size, void* dst,
                                              size_t dst_capacity, size_t* written);
TILDRA_API tildra_result tildra_decompress_with(tildra_decoder* decoder, const void* src, size_t src_size,
                                                void* dst, size_t dst_capacity, size_t* written, size_t* consumed);

/* ---- Counters --------------------------------------------------------- */

/* The counters of the stream a handle coded last, or is coding: the context
 * records taken from the pool, and the records recycled (qor_b). Both are 0
 * for zarn. */
typedef struct tildra_counts {
    uint64_t contexts;
    uint64_t recycled;
} tildra_counts;

TILDRA_API tildra_counts tildra_encoder_counts(const tildra_encoder* encoder);
TILDRA_API tildra_counts tildra_decoder_counts(const tildra_decoder* decoder);

#ifdef __cplusplus
}
#endif

#endif /* TILDRA_TILDRA_H */
