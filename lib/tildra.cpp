// The public calls: handles that carry one stream each through the models'
// resumable loops, with the container's signature in front.

#include "tildra/tildra.h"

#include <algorithm>
#include <array>
#include <optional>
#include <cstring>
#include <new>
#include <variant>

#include "lib/core/byte_io.hpp"
#include "lib/core/checked_alloc.hpp"
#include "lib/core/public_handle.hpp"
#include "lib/core/format.hpp"
#include "lib/codings.hpp"

namespace {

using namespace tildra;

// "MAJOR.MINOR.PATCH" from the header's numbers, so that the version is
// written down in one place.
constexpr std::size_t digits(unsigned n) { return n < 10 ? 1 : 1 + digits(n / 10); }
constexpr unsigned MAJOR = TILDRA_VERSION_MAJOR;
constexpr unsigned MINOR = TILDRA_VERSION_MINOR;
constexpr unsigned PATCH = TILDRA_VERSION_PATCH;
// The 2 is for the two dots: version 1.1.0 gives 1 + 1 + 1 + 2 = 5 characters, and the array has
// one more for the ending null.
constexpr std::size_t VERSION_LENGTH = digits(MAJOR) + digits(MINOR) + digits(PATCH) + 2;
// The array starts out all zero and the loop fills only the first VERSION_LENGTH characters, so
// the last one stays the null that C callers need.
constexpr std::array<char, VERSION_LENGTH + 1> VERSION_STRING = [] {
    std::array<char, VERSION_LENGTH + 1> text{};
    std::size_t end = 0;
    for (const unsigned part : {MAJOR, MINOR, PATCH}) {
        if (end != 0) {
            text[end++] = '.';
        }
        // The digits of a part come out last first, so `end` moves past the part before the loop
        // fills it backwards. A part of 12 at the start moves `end` to 2, then writes '2' at index
        // 1 and '1' at index 0.
        end += digits(part);
        unsigned rest = part;
        for (std::size_t i = end; i-- > end - digits(part);) {
            text[i] = static_cast<char>('0' + rest % 10);
            rest /= 10;
        }
    }
    return text;
}();

using codings::kind_of;

tildra_format public_format(format::Kind kind) { return codings::describe(kind).id; }

// Moves held bytes into the caller's buffer; true when none are left held.
bool deliver(ByteWriter& held, tildra_out_buffer& out) {
    const std::span<const std::uint8_t> bytes = held.held();
    // The subtraction cannot wrap, because valid_buffers has checked pos <= size before any coding
    // starts.
    const std::size_t n = std::min(bytes.size(), out.size - out.pos);
    // With no room or nothing held the copy is skipped: an output buffer of size 0 may have a null
    // dst, which memcpy must not be given.
    if (n != 0) {
        std::memcpy(static_cast<std::uint8_t*>(out.dst) + out.pos, bytes.data(), n);
        out.pos += n;
        held.release(n);
    }
    // Also true when nothing was held to begin with, so a caller with a full buffer is not told of
    // waiting output when there is none.
    return held.held().empty();
}

// A null pointer is allowed only together with size 0. The pos <= size checks are what the
// unsigned subtractions size - pos in the coding loops rely on.
bool valid_buffers(const tildra_in_buffer* in, const tildra_out_buffer* out) {
    return in != nullptr && out != nullptr && in->pos <= in->size && out->pos <= out->size &&
           (in->src != nullptr || in->size == 0) && (out->dst != nullptr || out->size == 0);
}

using codings::MAX_LOOKAHEAD;

// Runs `action` on the model of the handle's coding, made on first use.
template <typename Side, typename Models, typename Action>
void with_model(Models& models, format::Kind kind, const Allocator& allocator, Action action) {
    codings::with_coding(kind, [&]<typename Coding>(Coding) {
        using Model = typename Side::template Model<Coding>;
        if (!std::holds_alternative<Model>(models)) {
            models.template emplace<Model>(allocator);
        }
        action(Coding{}, std::get<Model>(models));
    });
}

struct EncoderSide {
    template <typename Coding>
    using Model = typename Coding::Encoder;
};
struct DecoderSide {
    template <typename Coding>
    using Model = typename Coding::Decoder;
};

// A model made for an earlier stream starts over in the blocks it has.
template <typename Models>
void reset_model(Models& models) {
    // The variant is left without a value when making a model threw. There is nothing to reset
    // then, and std::visit would throw.
    if (models.valueless_by_exception()) {
        return;
    }
    std::visit(
        [](auto& m) {
            // std::monostate stands for a model not made yet and has no reset to call.
            if constexpr (!std::is_same_v<std::decay_t<decltype(m)>, std::monostate>) {
                m.reset();
            }
        },
        models);
}

}  // namespace

struct tildra_encoder {
    // The stages run in this order. In `fresh` the signature is still to be written; in `ended`
    // the end of the stream is coded but part of it may still be held; `done` means the caller has
    // everything. `failed` follows a failed allocation, and only a reset leaves it.
    enum class Stage { fresh, body, ended, done, failed };
    // What the caller has said of the input: nothing yet; that it ends;
    // that it ends and a call has taken all of it, so that any byte handed
    // over later belongs to no stream.
    enum class Input { open, ending, taken };

    // `f` must name a real format, since the optional is dereferenced unchecked;
    // tildra_encoder_create tests it first.
    tildra_encoder(const Allocator& given, tildra_format f) : allocator(given), kind(*kind_of(f)), held(allocator) {}

    Allocator allocator;
    format::Kind kind;
    ByteWriter held;  // coded bytes the caller has not taken yet
    codings::EncoderModels model;
    Stage stage = Stage::fresh;
    Input input = Input::open;
    ModelCounts counts;
};

struct tildra_decoder {
    // `complete` and `damaged` mean that the model has stopped but restored bytes may still be
    // held; `complete` becomes `done` once they are delivered. `failed` is for a wrong signature
    // or a memory failure.
    enum class Stage { signature, body, complete, done, damaged, failed };

    tildra_decoder(const Allocator& given, tildra_format f) : allocator(given), wanted(kind_of(f)), held(allocator) {}

    Allocator allocator;
    std::optional<format::Kind> wanted;
    std::optional<format::Kind> found;
    ByteWriter held;  // restored bytes the caller has not taken yet
    codings::DecoderModels model;
    Stage stage = Stage::signature;
    // Kept because later calls answer differently: a format error is reported again as such, a
    // memory failure as a call out of turn.
    tildra_result failure = TILDRA_OK;
    format::Signature signature{};
    // The signature may arrive a byte at a time over several calls; this counts the bytes gathered
    // so far.
    std::size_t signature_size = 0;
    // The last few bytes of an earlier call, too few to decode from alone,
    // with room for as many again from the next call.
    std::uint8_t carry[2 * MAX_LOOKAHEAD] = {};
    std::size_t carry_size = 0;
    // How many of the carried bytes, at their end, the current call took
    // from its own input: the ones it gives back when the stream ends
    // before them. The others came from earlier calls and cannot go back.
    std::size_t carry_from_call = 0;
    std::uint64_t consumed = 0;  // bytes of the stream used so far, signature included
    ModelCounts counts;
};

namespace {

void encode_available(tildra_encoder& e, tildra_in_buffer& in, tildra_out_buffer& out, bool input_ends,
                      tildra_result& result) {
    with_model<EncoderSide>(e.model, e.kind, e.allocator, [&]<typename Coding>(Coding, typename Coding::Encoder& m) {
        for (;;) {
            if (!deliver(e.held, out)) {
                result = TILDRA_HAS_OUTPUT;
                return;
            }
            if (e.stage == tildra_encoder::Stage::ended) {
                e.stage = tildra_encoder::Stage::done;
                result = TILDRA_OK;
                return;
            }
            const std::size_t available = in.size - in.pos;
            if (available != 0) {
                const std::size_t n = std::min(available, e.held.room() / Coding::room_per_byte);
                Coding::encode(m, {static_cast<const std::uint8_t*>(in.src) + in.pos, n}, e.held);
                in.pos += n;
                e.counts = Coding::counts(m);
                continue;
            }
            if (!input_ends) {
                result = TILDRA_NEEDS_INPUT;
                return;
            }
            // Everything held has been delivered, so the whole buffer is free.
            static_assert(Coding::room_at_end <= STREAM_BUFFER_SIZE);
            Coding::finish(m, e.held);
            e.counts = Coding::counts(m);
            e.stage = tildra_encoder::Stage::ended;
        }
    });
}

// A pass restores no more than the caller has room for, so that a caller who
// stops at a full buffer (one-shot restoring into one too small, above all)
// has not paid for up to a whole held buffer of bytes beyond it; but at least
// this many, so that a caller taking a byte or two at a time does not start a
// pass for each.
inline constexpr std::size_t LEAST_DECODE_PASS = 4096;

// One pass of the model over the carried bytes or the caller's, restoring
// about as much as `wanted` bytes; returns what the model said and moves
// `in` past what it used.
template <typename Coding>
DecodeResult decode_pass(tildra_decoder& d, typename Coding::Decoder& m, tildra_in_buffer& in, bool input_ends,
                         std::size_t wanted) {
    const auto* src = static_cast<const std::uint8_t*>(in.src);
    const std::size_t budget = std::min(d.held.room(), std::max(wanted, LEAST_DECODE_PASS));
    if (d.carry_size == 0) {
        ByteReader reader({src + in.pos, in.size - in.pos});
        const DecodeResult r = Coding::decode(m, reader, input_ends, d.held, budget);
        const auto used = static_cast<std::size_t>(reader.consumed());
        in.pos += std::min(used, in.size - in.pos);
        d.consumed += used;
        if (r.end == DecodeEnd::needs_input) {
            d.carry_size = in.size - in.pos;
            d.carry_from_call = d.carry_size;
            std::memcpy(d.carry, src + in.pos, d.carry_size);
            in.pos = in.size;
        }
        return r;
    }
    const std::size_t old_size = d.carry_size;
    const std::size_t taken = std::min(in.size - in.pos, sizeof d.carry - old_size);
    std::memcpy(d.carry + old_size, src + in.pos, taken);
    in.pos += taken;
    const std::size_t total = old_size + taken;
    const std::size_t from_call = d.carry_from_call + taken;
    ByteReader reader({d.carry, total});
    const DecodeResult r = Coding::decode(m, reader, input_ends && in.pos == in.size, d.held, budget);
    const std::size_t used = std::min(static_cast<std::size_t>(reader.consumed()), total);
    d.consumed += used;
    const std::size_t unused = total - used;
    // Once the carried bytes are used up and the caller's buffer goes on,
    // the model reads on from that buffer: a carry only a few lookaheads
    // long would cut its runs down to a handful of symbols each.
    const bool read_on_from_call = in.pos < in.size && unused <= from_call;
    if (r.end == DecodeEnd::needs_input && !read_on_from_call) {
        std::memmove(d.carry, d.carry + used, unused);
        d.carry_size = unused;
        d.carry_from_call = std::min(unused, from_call);
    } else if (unused <= from_call) {
        // Every byte left over is this call's: they go back (or are read on from there).
        in.pos -= unused;
        d.carry_size = 0;
        d.carry_from_call = 0;
    } else {
        // The stream ended within bytes of earlier calls: this call's go
        // back, the others stay carried.
        in.pos -= from_call;
        std::memmove(d.carry, d.carry + used, unused - from_call);
        d.carry_size = unused - from_call;
        d.carry_from_call = 0;
    }
    return r;
}

tildra_result take_signature(tildra_decoder& d, tildra_in_buffer& in, bool input_ends) {
    const auto* src = static_cast<const std::uint8_t*>(in.src);
    // Takes no byte beyond the signature, so the model starts at the first byte after it.
    while (d.signature_size < format::SIGNATURE_SIZE && in.pos < in.size) {
        d.signature[d.signature_size++] = src[in.pos++];
    }
    if (d.signature_size < format::SIGNATURE_SIZE) {
        // Input that ends early, empty input included, is a format error and not a damaged stream.
        return input_ends ? TILDRA_ERROR_FORMAT : TILDRA_NEEDS_INPUT;
    }
    d.found = format::detect(d.signature);
    // A known signature is still refused when the decoder was made for another format.
    if (!d.found || (d.wanted && *d.wanted != *d.found)) {
        // Cleared so that tildra_decoder_format does not report a format that was refused.
        d.found.reset();
        return TILDRA_ERROR_FORMAT;
    }
    d.consumed = format::SIGNATURE_SIZE;
    d.stage = tildra_decoder::Stage::body;
    return TILDRA_OK;
}

void decode_available(tildra_decoder& d, tildra_in_buffer& in, tildra_out_buffer& out, bool input_ends,
                      tildra_result& result) {
    using Stage = tildra_decoder::Stage;
    with_model<DecoderSide>(d.model, *d.found, d.allocator, [&]<typename Coding>(Coding, typename Coding::Decoder& m) {
        for (;;) {
            if (!deliver(d.held, out)) {
                result = TILDRA_HAS_OUTPUT;
                return;
            }
            if (d.stage == Stage::complete) {
                d.stage = Stage::done;
                result = TILDRA_OK;
                return;
            }
            if (d.stage == Stage::damaged) {
                result = TILDRA_ERROR_DAMAGED;
                return;
            }
            const DecodeResult r = decode_pass<Coding>(d, m, in, input_ends, out.size - out.pos);
            d.counts = r.counts;
            switch (r.end) {
                case DecodeEnd::complete:
                    d.stage = Stage::complete;
                    break;
                case DecodeEnd::truncated:
                    d.stage = Stage::damaged;
                    break;
                case DecodeEnd::output_failed:
                    // The loops write no more than the room they are given.
                    d.stage = Stage::failed;
                    d.failure = TILDRA_ERROR_MEMORY;
                    result = d.failure;
                    return;
                case DecodeEnd::needs_input:
                    if (in.pos == in.size && d.carry_size < Coding::lookahead) {
                        if (!deliver(d.held, out)) {
                            result = TILDRA_HAS_OUTPUT;
                            return;
                        }
                        result = TILDRA_NEEDS_INPUT;
                        return;
                    }
                    break;
                case DecodeEnd::output_full:
                    break;
            }
        }
    });
}

}  // namespace

extern "C" {

const char* tildra_version_string(void) { return VERSION_STRING.data(); }

unsigned tildra_version_number(void) { return TILDRA_VERSION_NUMBER; }

tildra_format tildra_detect_format(const void* data, size_t size) {
    if (data == nullptr) {
        return TILDRA_FORMAT_NONE;
    }
    const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(data), size);
    if (bytes.size() >= codings::FRAME.magic.size() &&
        std::equal(codings::FRAME.magic.begin(), codings::FRAME.magic.end(), bytes.begin())) {
        return codings::FRAME.id;
    }
    const auto kind = format::detect(bytes);
    return kind ? public_format(*kind) : TILDRA_FORMAT_NONE;
}

const char* tildra_format_name(tildra_format f) {
    if (f == codings::FRAME.id) {
        return codings::FRAME.name.data();
    }
    const codings::Coding* c = codings::find(f);
    return c != nullptr ? c->name.data() : nullptr;
}

const char* tildra_format_suffix(tildra_format f) {
    if (f == codings::FRAME.id) {
        return codings::FRAME.suffix.data();
    }
    const codings::Coding* c = codings::find(f);
    return c != nullptr ? c->suffix.data() : nullptr;
}

size_t tildra_format_count(void) { return codings::CODINGS.size(); }

tildra_format tildra_format_at(size_t index) {
    return index < codings::CODINGS.size() ? codings::CODINGS[index].id : TILDRA_FORMAT_NONE;
}

const char* tildra_result_text(tildra_result result) {
    switch (result) {
        case TILDRA_OK:
            return "the stream is complete";
        case TILDRA_NEEDS_INPUT:
            return "more input is needed";
        case TILDRA_HAS_OUTPUT:
            return "more output is waiting for room";
        case TILDRA_ERROR_FORMAT:
            return "not compressed data of this format";
        case TILDRA_ERROR_DAMAGED:
            return "the compressed data is cut off or damaged";
        case TILDRA_ERROR_OUTPUT_FULL:
            return "the output buffer is too small";
        case TILDRA_ERROR_MEMORY:
            return "out of memory";
        case TILDRA_ERROR_ARGUMENT:
            return "invalid argument";
        case TILDRA_ERROR_SEQUENCE:
            return "the stream has ended or failed; reset the handle first";
        case TILDRA_ERROR_READ:
            return "the read function failed";
    }
    return "unknown result";
}

// Relies on the numbering in the header: errors are negative, the other outcomes zero or more.
int tildra_is_error(tildra_result result) { return result < 0 ? 1 : 0; }

size_t tildra_compress_bound(tildra_format f, size_t size) {
    const codings::Coding* c = codings::find(f);
    if (c == nullptr) {
        return 0;
    }
    const std::size_t per_byte = c->room_per_byte;
    const std::size_t at_end = format::SIGNATURE_SIZE + c->room_at_end;
    if (size > (SIZE_MAX - at_end) / per_byte) {
        return 0;
    }
    return size * per_byte + at_end;
}

tildra_encoder* tildra_encoder_create(tildra_format f, const tildra_allocator* allocator) {
    if (!kind_of(f)) {
        return nullptr;
    }
    return make_handle<tildra_encoder>(allocator_of(allocator), f);
}

tildra_result tildra_encode(tildra_encoder* e, tildra_in_buffer* in, tildra_out_buffer* out, tildra_input input) {
    using Stage = tildra_encoder::Stage;
    if (e == nullptr || !valid_buffers(in, out) || (input != TILDRA_INPUT_CONTINUES && input != TILDRA_INPUT_ENDS)) {
        return TILDRA_ERROR_ARGUMENT;
    }
    if (e->stage == Stage::failed) {
        return TILDRA_ERROR_SEQUENCE;
    }
    if (e->stage == Stage::done) {
        return in->pos == in->size ? TILDRA_OK : TILDRA_ERROR_SEQUENCE;
    }
    using Input = tildra_encoder::Input;
    if ((e->input != Input::open && input == TILDRA_INPUT_CONTINUES) ||
        (e->input == Input::taken && in->pos != in->size)) {
        return TILDRA_ERROR_SEQUENCE;
    }
    if (e->stage == Stage::fresh) {
        const format::Signature& signature = codings::describe(e->kind).signature;
        std::uint8_t* place = e->held.reserve(signature.size());
        std::memcpy(place, signature.data(), signature.size());
        e->held.commit(place + signature.size());
        e->stage = Stage::body;
    }
    tildra_result result = TILDRA_OK;
    try {
        encode_available(*e, *in, *out, input == TILDRA_INPUT_ENDS, result);
    } catch (const std::bad_alloc&) {
        // What was coded before stays valid output: the signature at least.
        e->stage = Stage::failed;
        deliver(e->held, *out);
        return TILDRA_ERROR_MEMORY;
    }
    if (input == TILDRA_INPUT_ENDS) {
        e->input = in->pos == in->size ? Input::taken : Input::ending;
    }
    return result;
}

void tildra_encoder_reset(tildra_encoder* e) {
    if (e == nullptr) {
        return;
    }
    // Coded bytes that were not yet taken are dropped. The model is kept, and a reset works from
    // any stage, `failed` included.
    e->held.clear();
    reset_model(e->model);
    e->stage = tildra_encoder::Stage::fresh;
    e->input = tildra_encoder::Input::open;
    e->counts = {};
}

void tildra_encoder_free(tildra_encoder* e) { end_handle(e); }

tildra_decoder* tildra_decoder_create(tildra_format f, const tildra_allocator* allocator) {
    // Unlike an encoder, a decoder may be made without a format; only values that are neither that
    // nor a known format are refused.
    if (f != TILDRA_FORMAT_NONE && !kind_of(f)) {
        return nullptr;
    }
    return make_handle<tildra_decoder>(allocator_of(allocator), f);
}

tildra_result tildra_decode(tildra_decoder* d, tildra_in_buffer* in, tildra_out_buffer* out, tildra_input input) {
    using Stage = tildra_decoder::Stage;
    if (d == nullptr || !valid_buffers(in, out) || (input != TILDRA_INPUT_CONTINUES && input != TILDRA_INPUT_ENDS)) {
        return TILDRA_ERROR_ARGUMENT;
    }
    if (d->stage == Stage::failed) {
        return d->failure == TILDRA_ERROR_FORMAT ? TILDRA_ERROR_FORMAT : TILDRA_ERROR_SEQUENCE;
    }
    // The model is past the end of its stream: the bytes after it are the
    // caller's, not more of the stream.
    if (d->stage == Stage::done) {
        return TILDRA_OK;
    }
    // Whatever is carried at this point came from earlier calls, so none of it may be given back
    // through this call's `in`.
    d->carry_from_call = 0;
    const bool input_ends = input == TILDRA_INPUT_ENDS;
    if (d->stage == Stage::signature) {
        const tildra_result r = take_signature(*d, *in, input_ends);
        if (r == TILDRA_ERROR_FORMAT) {
            d->stage = Stage::failed;
            d->failure = r;
        }
        // On success the call goes straight on to decode the bytes after the signature.
        if (r != TILDRA_OK) {
            return r;
        }
    }
    tildra_result result = TILDRA_OK;
    try {
        decode_available(*d, *in, *out, input_ends, result);
    } catch (const std::bad_alloc&) {
        d->stage = Stage::failed;
        d->failure = TILDRA_ERROR_MEMORY;
        return TILDRA_ERROR_MEMORY;
    }
    return result;
}

tildra_format tildra_decoder_format(const tildra_decoder* d) {
    if (d == nullptr) {
        return TILDRA_FORMAT_NONE;
    }
    // The format read from the signature comes first; before that, the one asked for at creation,
    // if any.
    const std::optional<format::Kind> kind = d->found ? d->found : d->wanted;
    return kind ? public_format(*kind) : TILDRA_FORMAT_NONE;
}

uint64_t tildra_decoder_stream_size(const tildra_decoder* d) {
    // The length is fixed as soon as the end has been decoded, so it is also given while restored
    // bytes still wait to be taken.
    return d != nullptr && (d->stage == tildra_decoder::Stage::done || d->stage == tildra_decoder::Stage::complete)
               ? d->consumed
               : 0;
}

void tildra_decoder_reset(tildra_decoder* d) {
    if (d == nullptr) {
        return;
    }
    d->held.clear();
    reset_model(d->model);
    d->found.reset();
    d->stage = tildra_decoder::Stage::signature;
    d->failure = TILDRA_OK;
    // The old signature bytes can stay: with the count at 0 the next stream overwrites them.
    // `wanted` is kept, so the decoder still requires the same format.
    d->signature_size = 0;
    d->carry_size = 0;
    d->carry_from_call = 0;
    d->consumed = 0;
    d->counts = {};
}

void tildra_decoder_free(tildra_decoder* d) { end_handle(d); }

tildra_counts tildra_encoder_counts(const tildra_encoder* e) {
    if (e == nullptr) {
        return {0, 0};
    }
    return {static_cast<uint64_t>(e->counts.node_count), e->counts.recycle_count};
}

tildra_counts tildra_decoder_counts(const tildra_decoder* d) {
    if (d == nullptr) {
        return {0, 0};
    }
    return {static_cast<uint64_t>(d->counts.node_count), d->counts.recycle_count};
}

tildra_result tildra_compress_with(tildra_encoder* e, const void* src, size_t src_size, void* dst,
                                  size_t dst_capacity, size_t* written) {
    if (e == nullptr || written == nullptr || (src == nullptr && src_size != 0) ||
        (dst == nullptr && dst_capacity != 0)) {
        return TILDRA_ERROR_ARGUMENT;
    }
    *written = 0;
    // Drops whatever stream the handle was in the middle of, so the call works in any stage.
    tildra_encoder_reset(e);
    tildra_in_buffer in{src, src_size, 0};
    tildra_out_buffer out{dst, dst_capacity, 0};
    // One call is enough: with the input declared ended it stops only at the end of the stream, at
    // a full buffer or on an error.
    tildra_result r = tildra_encode(e, &in, &out, TILDRA_INPUT_ENDS);
    if (r == TILDRA_HAS_OUTPUT) {
        r = TILDRA_ERROR_OUTPUT_FULL;
    }
    // On failure `*written` stays 0, although part of `dst` may have been written.
    if (r == TILDRA_OK) {
        *written = out.pos;
    }
    return r;
}

tildra_result tildra_decompress_with(tildra_decoder* d, const void* src, size_t src_size, void* dst,
                                    size_t dst_capacity, size_t* written, size_t* consumed) {
    if (d == nullptr || written == nullptr || (src == nullptr && src_size != 0) ||
        (dst == nullptr && dst_capacity != 0)) {
        return TILDRA_ERROR_ARGUMENT;
    }
    *written = 0;
    if (consumed != nullptr) {
        *consumed = 0;
    }
    tildra_decoder_reset(d);
    tildra_in_buffer in{src, src_size, 0};
    tildra_out_buffer out{dst, dst_capacity, 0};
    tildra_result r = tildra_decode(d, &in, &out, TILDRA_INPUT_ENDS);
    // In this call more output waiting means that `dst` is too small. `*written` then still tells
    // how many bytes were placed in it, as it does for a damaged stream.
    if (r == TILDRA_HAS_OUTPUT) {
        r = TILDRA_ERROR_OUTPUT_FULL;
    }
    *written = out.pos;
    // Unlike `*written`, the stream length is given only on success; otherwise `*consumed` stays
    // 0.
    if (r == TILDRA_OK && consumed != nullptr) {
        *consumed = static_cast<size_t>(tildra_decoder_stream_size(d));
    }
    return r;
}

tildra_result tildra_compress(tildra_format f, const void* src, size_t src_size, void* dst, size_t dst_capacity,
                              size_t* written) {
    if (written == nullptr || (src == nullptr && src_size != 0) || (dst == nullptr && dst_capacity != 0)) {
        return TILDRA_ERROR_ARGUMENT;
    }
    *written = 0;
    tildra_encoder* e = tildra_encoder_create(f, nullptr);
    if (e == nullptr) {
        // Creation returns null for a bad format as well as for lack of memory, so the format is
        // tested again to tell the two apart.
        return kind_of(f) ? TILDRA_ERROR_MEMORY : TILDRA_ERROR_ARGUMENT;
    }
    const tildra_result r = tildra_compress_with(e, src, src_size, dst, dst_capacity, written);
    tildra_encoder_free(e);
    return r;
}

tildra_result tildra_decompress(tildra_format f, const void* src, size_t src_size, void* dst, size_t dst_capacity,
                                size_t* written, size_t* consumed) {
    if (written == nullptr || (src == nullptr && src_size != 0) || (dst == nullptr && dst_capacity != 0)) {
        return TILDRA_ERROR_ARGUMENT;
    }
    *written = 0;
    if (consumed != nullptr) {
        *consumed = 0;
    }
    tildra_decoder* d = tildra_decoder_create(f, nullptr);
    if (d == nullptr) {
        // TILDRA_FORMAT_NONE is a valid request here, so with it a null handle can only mean a
        // failed allocation.
        return f == TILDRA_FORMAT_NONE || kind_of(f) ? TILDRA_ERROR_MEMORY : TILDRA_ERROR_ARGUMENT;
    }
    const tildra_result r = tildra_decompress_with(d, src, src_size, dst, dst_capacity, written, consumed);
    tildra_decoder_free(d);
    return r;
}

}  // extern "C"
