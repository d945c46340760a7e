/*
 * Passes every argument, pointer and result straight through to the library function it wraps; the
 * one change is the cast from int to an enum type. No value is checked or corrected on the way, so
 * a format of 99 arrives at the library as 99, and what comes back is the library's own answer to
 * it.
 */
#include "tests/library/api_c_calls.h"

size_t c_compress_bound(int format, size_t size) { return tildra_compress_bound((tildra_format)format, size); }

tildra_result c_compress(int format, const void* src, size_t src_size, void* dst, size_t dst_capacity,
                         size_t* written) {
    return tildra_compress((tildra_format)format, src, src_size, dst, dst_capacity, written);
}

tildra_result c_decompress(int format, const void* src, size_t src_size, void* dst, size_t dst_capacity,
                           size_t* written, size_t* consumed) {
    return tildra_decompress((tildra_format)format, src, src_size, dst, dst_capacity, written, consumed);
}

/* The allocator pointer goes on as given, null included. The handle returned belongs to the
   caller, to be released with tildra_encoder_free. */
tildra_encoder* c_encoder_create(int format, const tildra_allocator* allocator) {
    return tildra_encoder_create((tildra_format)format, allocator);
}

tildra_decoder* c_decoder_create(int format, const tildra_allocator* allocator) {
    return tildra_decoder_create((tildra_format)format, allocator);
}

tildra_result c_encode(tildra_encoder* encoder, tildra_in_buffer* in, tildra_out_buffer* out, int input) {
    return tildra_encode(encoder, in, out, (tildra_input)input);
}

tildra_result c_decode(tildra_decoder* decoder, tildra_in_buffer* in, tildra_out_buffer* out, int input) {
    return tildra_decode(decoder, in, out, (tildra_input)input);
}

const char* c_format_name(int format) { return tildra_format_name((tildra_format)format); }

const char* c_format_suffix(int format) { return tildra_format_suffix((tildra_format)format); }

const char* c_result_text(int result) { return tildra_result_text((tildra_result)result); }

