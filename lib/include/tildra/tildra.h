/*
 * libtildra: the zarn, qor_a and qor_b compressed formats, in memory and as
 * streams, and frames of them, coded block by block on several threads.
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
#define TILDRA_VERSION_MINOR 2
#define TILDRA_VERSION_PATCH 0
/* One number that orders versions: 10200 for 1.2.0. */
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
    TILDRA_FORMAT_QOR_B = 3, /* order-5 PPM recycling its contexts, signature "QORB" */
    TILDRA_FORMAT_FRAME = 4  /* blocks of the three above, each coded on its own (see Frames below) */
} tildra_format;

/* The format whose signature the first four bytes of `data` are, or
 * TILDRA_FORMAT_NONE (also when fewer than four bytes are given). */
TILDRA_API tildra_format tildra_detect_format(const void* data, size_t size);

/* The program name of a format ("zarn", "qor_a", "qor_b", and "frame"), or
 * NULL. */
TILDRA_API const char* tildra_format_name(tildra_format format);

/* The suffix of a file compressed in a format (".zarn", ".qora", ".qorb",
 * and ".tdr" for a frame), or NULL. */
TILDRA_API const char* tildra_format_suffix(tildra_format format);

/* The formats this library codes as one stream each, to go through them in
 * order: tildra_format_at(0) .. tildra_format_at(tildra_format_count() - 1).
 * tildra_format_at gives TILDRA_FORMAT_NONE for an index past the last.
 * These are the codings of tildra_encoder_create and of a frame's blocks;
 * the frame itself is not among them: it has calls of its own (below). */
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
    TILDRA_ERROR_SEQUENCE = -6,  /* a call out of turn: the stream ended or failed; reset the handle */
    TILDRA_ERROR_READ = -7       /* a frame source's read function failed */
} tildra_result;

/* An English sentence for a result; never NULL. */
TILDRA_API const char* tildra_result_text(tildra_result result);

/* Nonzero for the results that are errors. */
TILDRA_API int tildra_is_error(tildra_result result);

/* ---- Memory ----------------------------------------------------------- */

/* Optional allocation functions for a handle. `allocate` returns a block of
 * at least `size` bytes aligned as malloc's, or NULL; `release` takes back a
 * block `allocate` returned. Both are called only from calls on the handle
 * they were given to (for a frame handle of more than one thread, from its
 * threads, possibly at once). */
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

/* ---- Frames ----------------------------------------------------------- */

/* A frame (docs/format.md, section 11) cuts its content into blocks of one
 * size (the last may be shorter) and codes each on its own, as a complete
 * zarn, qor_a or qor_b stream (the bytes tildra_compress writes for it), or
 * stores it as it is; each block carries its sizes and the XXH3-64 of its
 * bytes, and the frame ends with a seek table and a footer that hold the
 * sizes of every block and the XXH3-64 of the whole content. So blocks are
 * coded and restored on several threads at once, any range of the content
 * is restored from the blocks that cover it alone, and damage is found and
 * named block by block. Frames may follow one another: the readers restore
 * them all, in order.
 *
 * The bytes of a frame depend only on the content, the block size and the
 * coding: never on the number of threads or on how the input and output of
 * the streaming calls are cut.
 *
 * Threads: a frame handle or call given `threads` 0 runs one thread per
 * processor core it may run on (its affinity, as taskset sets it), 1 codes in the calling thread and creates none, N runs N.
 * The threads are the library's own. A handle starts them as its blocks
 * come and keeps them until it is freed, so that they code one block after
 * another while the caller gives input and takes output; a reset first
 * waits for the blocks they hold, and freeing a handle ends them. The
 * one-shot calls have ended theirs before they return. A process made by
 * fork() has none of its parent's threads: it must neither use nor free a
 * handle whose threads had started before the fork. A handle with more
 * than one thread calls its allocator's functions from those threads,
 * possibly at once.
 *
 * Memory: a frame encoder or decoder with T threads and block size B holds at
 * most T * (3 * B + M) + F bytes (2 * B + M + F for one thread), plus 8
 * bytes per block of a frame (the encoder's seek table, a random-access
 * call's index): each thread has its models and one buffer, each block on
 * its way one buffer, and 2 * T blocks are on their way at most. M is the
 * memory of the models a thread's blocks use: at most 24 MiB for qor_a or
 * qor_b, under 1 MiB for zarn (auto may hold both); F is a fixed amount
 * under 1 MiB. */

#define TILDRA_FRAME_BLOCK_SIZE_MIN 64u
#define TILDRA_FRAME_BLOCK_SIZE_MAX (256u << 20)
#define TILDRA_FRAME_BLOCK_SIZE_DEFAULT (4u << 20)
/* The content size of a streaming frame encoder that was not told it. */
#define TILDRA_FRAME_SIZE_UNKNOWN UINT64_MAX

typedef struct tildra_frame_params {
    /* TILDRA_FORMAT_NONE for auto: each block in qor_b, or in zarn where
     * qor_b does not make it smaller, or stored where neither does. Or
     * TILDRA_FORMAT_ZARN, _QOR_A or _QOR_B: every block in that coding,
     * except the blocks it does not make smaller, which are stored. A block
     * never takes more room than its bytes and its header. */
    tildra_format coding;
    /* TILDRA_FRAME_BLOCK_SIZE_MIN .. _MAX, any value between; 0 for the
     * default, TILDRA_FRAME_BLOCK_SIZE_DEFAULT. */
    uint32_t block_size;
    /* 0: one per core; 1: no thread is created; N: N threads (at most 256). */
    unsigned threads;
    /* For a streaming encoder: the exact number of bytes it will be given,
     * written in the frame's header, or TILDRA_FRAME_SIZE_UNKNOWN. The
     * one-shot calls write the size of their input and ignore this. */
    uint64_t content_size;
} tildra_frame_params;

/* The defaults: auto coding, TILDRA_FRAME_BLOCK_SIZE_DEFAULT, one thread per
 * core, content size unknown. */
TILDRA_API tildra_frame_params tildra_frame_params_default(void);

/* The most bytes a frame of `size` content bytes in blocks of `block_size`
 * (0 for the default) can take, whatever the coding: `size` plus 32 bytes per
 * block plus 68. 0 for a block size out of range or a size too large to bound
 * in a size_t. */
TILDRA_API size_t tildra_frame_compress_bound(size_t size, uint32_t block_size);

/* Writes `src` as one frame into `dst` and its size into `*written`
 * (TILDRA_ERROR_OUTPUT_FULL when `dst_capacity` is too small: use
 * tildra_frame_compress_bound). `params` NULL stands for the defaults;
 * TILDRA_ERROR_ARGUMENT for a coding or block size out of range. */
TILDRA_API tildra_result tildra_frame_compress(const tildra_frame_params* params, const void* src, size_t src_size,
                                               void* dst, size_t dst_capacity, size_t* written);

/* The content size of the frames that fill `src` (one frame or several, one
 * after another), read from their footers without decoding them. The blocks
 * are not checked: TILDRA_OK says the frames' ends are whole, and restoring
 * them may still find a damaged block. TILDRA_ERROR_FORMAT when `src` does
 * not end with a frame, TILDRA_ERROR_DAMAGED when its frames' headers,
 * seek tables and footers disagree. */
TILDRA_API tildra_result tildra_frame_content_size(const void* src, size_t src_size, uint64_t* size);

/* Restores the frames that fill `src` into `dst` with `threads` threads (as
 * in tildra_frame_params). `*written` receives the number of bytes restored:
 * on TILDRA_ERROR_DAMAGED they are the exact content before the damaged
 * block (the one-shot call through a decoder tells which block it was). */
TILDRA_API tildra_result tildra_frame_decompress(unsigned threads, const void* src, size_t src_size, void* dst,
                                                 size_t dst_capacity, size_t* written);

/* ---- Frame streaming ---------------------------------------------------- */

/* Dedicated handles: a frame encoder holds its parameters and its threads'
 * models, a frame decoder restores any number of frames one after another
 * and names the block it found damaged. Both use tildra_in_buffer and
 * tildra_out_buffer as tildra_encode and tildra_decode do. */
typedef struct tildra_frame_encoder tildra_frame_encoder;
typedef struct tildra_frame_decoder tildra_frame_decoder;

/* A new frame encoder (NULL for bad parameters or when memory runs out);
 * `params` NULL for the defaults. The parameters are copied. */
TILDRA_API tildra_frame_encoder* tildra_frame_encoder_create(const tildra_frame_params* params,
                                                             const tildra_allocator* allocator);

/* Writes one frame of the input, as tildra_encode writes a stream: with
 * TILDRA_INPUT_CONTINUES it takes all of the input unless the output is full
 * (TILDRA_NEEDS_INPUT or TILDRA_HAS_OUTPUT); with TILDRA_INPUT_ENDS it returns
 * TILDRA_HAS_OUTPUT until the frame is out, then TILDRA_OK. Each block goes
 * to a thread once it is full, or the input ends, and comes out in a later
 * call, in order, once coded; a call that would take a block beyond the
 * 2 * T on their way first waits for the oldest. TILDRA_ERROR_ARGUMENT, and the handle needs a reset, when the
 * input disagrees with a content size given in the parameters. */
TILDRA_API tildra_result tildra_frame_encode(tildra_frame_encoder* encoder, tildra_in_buffer* in,
                                             tildra_out_buffer* out, tildra_input input);

/* Ready for a new frame, with the same parameters; keeps the models. */
TILDRA_API void tildra_frame_encoder_reset(tildra_frame_encoder* encoder);
TILDRA_API void tildra_frame_encoder_free(tildra_frame_encoder* encoder);

/* A new frame decoder running `threads` threads (as in tildra_frame_params). */
TILDRA_API tildra_frame_decoder* tildra_frame_decoder_create(unsigned threads, const tildra_allocator* allocator);

/* Restores the frames of the input, one after another, as tildra_decode
 * restores a stream: TILDRA_NEEDS_INPUT or TILDRA_HAS_OUTPUT while they go
 * on, TILDRA_OK once the input has ended right after a whole frame and all
 * of its content is out. Every block is checked before any of its bytes are
 * handed out, so the bytes handed out before an error are exact.
 * TILDRA_ERROR_FORMAT when the input does not start with a frame, or when
 * bytes after a frame are not another one; TILDRA_ERROR_DAMAGED for anything
 * else that is wrong, cut off included (tildra_frame_decoder_damaged_block
 * then says whether a block was damaged, and which). The decoder reads ahead
 * of what it hands out by up to 2 * T blocks (one with one thread). */
TILDRA_API tildra_result tildra_frame_decode(tildra_frame_decoder* decoder, tildra_in_buffer* in,
                                             tildra_out_buffer* out, tildra_input input);

TILDRA_API void tildra_frame_decoder_reset(tildra_frame_decoder* decoder);
TILDRA_API void tildra_frame_decoder_free(tildra_frame_decoder* decoder);

/* tildra_frame_decompress through a decoder made earlier: its threads, its
 * allocator, and its account of a damaged block. The decoder is reset first
 * and may be used for streaming afterwards, after a reset. */
TILDRA_API tildra_result tildra_frame_decompress_with(tildra_frame_decoder* decoder, const void* src,
                                                      size_t src_size, void* dst, size_t dst_capacity,
                                                      size_t* written);

/* A block of a frame, as a damaged one is named. */
typedef struct tildra_frame_block {
    uint64_t frame;       /* the frame's place in the input, from 0 */
    uint64_t index;       /* the block's place in its frame, from 0 */
    uint64_t offset;      /* of its first byte in the restored content (of all the frames before it too) */
    uint64_t size;        /* its size in the content, as its frame says */
    tildra_format coding; /* its coding; TILDRA_FORMAT_NONE when stored */
} tildra_frame_block;

/* After a call on the decoder returned TILDRA_ERROR_DAMAGED: 1 and the
 * damaged block in `*block` when the damage was in a block (its header, its
 * coded bytes, its check), 0 when it was elsewhere (a frame's header, seek
 * table or footer, or a cut between blocks). 0 too when the last call did
 * not find damage. */
TILDRA_API int tildra_frame_decoder_damaged_block(const tildra_frame_decoder* decoder, tildra_frame_block* block);

/* The frames a decoder has restored whole since it was made or reset, and
 * in `*size` (when not NULL) the input bytes they took. After
 * TILDRA_ERROR_FORMAT for bytes after a frame that start no frame, those
 * bytes start at `*size` in the input, whatever the decoder took of them:
 * a caller reading several kinds of data one after another goes on there. */
TILDRA_API uint64_t tildra_frame_decoder_frames(const tildra_frame_decoder* decoder, uint64_t* size);

/* ---- Frame random access ----------------------------------------------- */

/* Where frames are read from: `read` copies up to `size` bytes from `offset`
 * into `dst`, as pread does, and returns how many (0 only at or past the
 * end), or -1 when it fails. `size` is the input's length in bytes: the
 * frames fill it, so their footers are found from its end. */
typedef struct tildra_frame_source {
    long long (*read)(void* opaque, void* dst, size_t size, uint64_t offset);
    uint64_t size;
    void* opaque;
} tildra_frame_source;

/* Restores the content bytes [offset, offset + length) of the frames of
 * `source` into `dst`, decoding only the blocks that hold them (with the
 * decoder's threads), and stores in `*written` how many were restored:
 * `length`, or fewer when the content ends first (TILDRA_OK all the same;
 * 0 for an offset at or past the end). The seek tables are read anew on
 * each call; a frame whose whole content the range holds is checked
 * against its footer's hash too. The read function is called only from
 * the calling thread. TILDRA_ERROR_READ when it fails. */
TILDRA_API tildra_result tildra_frame_read_range(tildra_frame_decoder* decoder, const tildra_frame_source* source,
                                                 uint64_t offset, void* dst, size_t length, size_t* written);

/* The same from frames in memory. */
TILDRA_API tildra_result tildra_frame_read_range_in(tildra_frame_decoder* decoder, const void* src, size_t src_size,
                                                    uint64_t offset, void* dst, size_t length, size_t* written);

/* tildra_frame_content_size through a source. */
TILDRA_API tildra_result tildra_frame_source_content_size(const tildra_frame_source* source, uint64_t* size);

/* A block as its frame's seek table and its own header give it. */
typedef struct tildra_frame_block_entry {
    tildra_frame_block block; /* its frame, place, offset and size in the content, coding */
    uint64_t input_offset;    /* of its block header in the source */
    uint32_t coded_size;      /* of its coded bytes, its block header not included */
} tildra_frame_block_entry;

/* Goes through the frames of `source` as tildra_frame_source_content_size
 * does, decoding no block, and stores their number in `*frames`; when
 * `block` is not NULL it also reads each block's header (for its coding) and
 * calls `block` with it, block after block, from the first frame's first.
 * TILDRA_ERROR_DAMAGED for a block header that disagrees with its seek
 * table, after the blocks before it were given. */
TILDRA_API tildra_result tildra_frame_list(const tildra_frame_source* source, uint64_t* frames,
                                           void (*block)(void* opaque, const tildra_frame_block_entry* entry),
                                           void* opaque);

#ifdef __cplusplus
}
#endif

#endif /* TILDRA_TILDRA_H */
