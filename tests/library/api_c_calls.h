/*
 * The public calls with their enum arguments given as plain ints and turned
 * into the enum types in C, where any int value of an enum type is allowed:
 * so a test written in C++ can hand the library values outside the enums, as
 * a C caller may, without itself making a value its language does not allow.
 */
#ifndef TILDRA_TESTS_API_C_CALLS_H
#define TILDRA_TESTS_API_C_CALLS_H

#include "tildra/tildra.h"

#ifdef __cplusplus
extern "C" {
#endif

size_t c_compress_bound(int format, size_t size);
tildra_result c_compress(int format, const void* src, size_t src_size, void* dst, size_t dst_capacity,
                         size_t* written);
tildra_result c_decompress(int format, const void* src, size_t src_size, void* dst, size_t dst_capacity,
                           size_t* written, size_t* consumed);
tildra_encoder* c_encoder_create(int format, const tildra_allocator* allocator);
tildra_decoder* c_decoder_create(int format, const tildra_allocator* allocator);
tildra_result c_encode(tildra_encoder* encoder, tildra_in_buffer* in, tildra_out_buffer* out, int input);
tildra_result c_decode(tildra_decoder* decoder, tildra_in_buffer* in, tildra_out_buffer* out, int input);
const char* c_format_name(int format);
const char* c_format_suffix(int format);
const char* c_result_text(int result);

#ifdef __cplusplus
}
#endif

#endif
