// Reading frames one after another: each frame's header, then its blocks,
// each handed to the threads as soon as it is gathered and handed out in
// order once restored, then its seek table and footer, checked against what
// the blocks said.

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "lib/frame/blocks.hpp"
#include "lib/frame/decoder.hpp"
#include "lib/frame/hash.hpp"
#include "lib/frame/layout.hpp"
#include "tildra/tildra.h"

using namespace tildra;
using namespace tildra::frame;

struct tildra_frame_decoder {
    enum class Stage { header, block_start, block_header, block_data, table_head, table, footer, between, deliver, cut, done, failed };

    tildra_frame_decoder(const Allocator& given, unsigned asked)
        : allocator(given),
          threads(thread_count(asked)),
          slot_total(slot_count(threads)),
          slots(HandleAllocator<BlockRestorer>(allocator)),
          models(HandleAllocator<BlockModels>(allocator)),
          workers(threads, &restore_slot, this) {
        // Neither ever moves: the threads hold on to their elements.
        slots.reserve(slot_total);
        models.reserve(threads);
    }

    // Restores the block of `slot` with the models of `worker`, on a thread.
    static void restore_slot(void* context, std::size_t slot, std::size_t worker) {
        auto& d = *static_cast<tildra_frame_decoder*>(context);
        d.slots[slot].restore(d.models[worker]);
    }

    Allocator allocator;
    unsigned threads;
    std::size_t slot_total;
    HandleVector<BlockRestorer> slots;  // the blocks on their way, made as needed
    HandleVector<BlockModels> models;   // one for each thread
    Stage stage = Stage::header;
    Stage after_delivery = Stage::block_start;
    tildra_result failure = TILDRA_OK;
    std::optional<tildra_frame_block> damaged;
    std::optional<tildra_frame_block> cut_block;  // damage reported once the blocks before it are out
    BlockHeader current;                          // of the block being gathered
    // The fixed part being gathered: a header, block header, table head or
    // entry, footer.
    std::array<std::uint8_t, FOOTER_SIZE> part{};
    std::size_t part_size = 0;
    // The frame being read.
    Header header;
    std::uint64_t frame_index = 0;
    std::uint64_t content_before = 0;  // of the frames before it
    std::uint64_t content = 0;         // of its blocks gathered so far
    std::uint64_t frame_bytes = 0;     // of it taken so far
    std::uint64_t frames_bytes = 0;    // of the whole frames before it
    std::uint64_t blocks = 0;          // of it gathered, and handed to the threads
    std::uint64_t blocks_out = 0;      // of them handed out
    std::size_t delivered = 0;         // bytes of the oldest block handed out
    bool short_block_seen = false;     // a block shorter than the block size: the last one
    std::uint64_t table_left = 0;      // entries still to come
    Hasher content_hash;
    Hasher expected_entries;  // the table the blocks make
    Hasher table_entries;     // the table the frame holds
    Hasher table_hash;        // the footer's check, as it goes
    // Last, so that its threads end before the slots and models they use go.
    Workers workers;
};

namespace {

using Decoder = tildra_frame_decoder;
using Stage = tildra_frame_decoder::Stage;
using Step = std::optional<tildra_result>;

tildra_result fail(Decoder& d, tildra_result r) {
    d.stage = Stage::failed;
    d.failure = r;
    return r;
}

tildra_frame_block block_named(const Decoder& d, std::uint64_t index, std::uint64_t offset_in_frame,
                               std::uint64_t size, std::uint8_t coding) {
    return {d.frame_index, index, d.content_before + offset_in_frame, size,
            coding == STORED ? TILDRA_FORMAT_NONE : static_cast<tildra_format>(coding)};
}

tildra_result fail_in_block(Decoder& d, const tildra_frame_block& block) {
    d.damaged = block;
    return fail(d, TILDRA_ERROR_DAMAGED);
}

// Gathers the fixed part up to `size` bytes; true once it holds them.
bool gather_part(Decoder& d, tildra_in_buffer& in, std::size_t size) {
    const std::size_t n = std::min(size - d.part_size, in.size - in.pos);
    if (n == 0) {
        return d.part_size == size;
    }
    std::memcpy(d.part.data() + d.part_size, static_cast<const std::uint8_t*>(in.src) + in.pos, n);
    in.pos += n;
    d.part_size += n;
    d.frame_bytes += n;
    return d.part_size == size;
}

std::size_t slot_of(const Decoder& d, std::uint64_t block) { return static_cast<std::size_t>(block % d.slot_total); }

void make_models(Decoder& d) {
    while (d.models.size() < d.threads) {
        d.models.emplace_back(d.allocator);
    }
}

// Hands out the oldest blocks once restored, in order, waiting for them
// while more than `most_waiting` are on their way. A block that did not
// restore whole is the error, once the blocks before it are out.
Step deliver_blocks(Decoder& d, tildra_out_buffer& out, std::uint64_t most_waiting) {
    while (d.blocks_out < d.blocks) {
        const std::size_t slot = slot_of(d, d.blocks_out);
        if (!d.workers.done(slot)) {
            if (d.blocks - d.blocks_out <= most_waiting) {
                return std::nullopt;
            }
            d.workers.wait(slot);
        }
        const BlockRestorer& r = d.slots[slot];
        if (r.found() != Restored::whole) {
            if (r.found() == Restored::memory) {
                return fail(d, TILDRA_ERROR_MEMORY);
            }
            return fail_in_block(d, block_named(d, d.blocks_out, d.blocks_out * d.header.block_size,
                                                r.header().original_size, r.header().coding));
        }
        const std::span<const std::uint8_t> bytes = r.content();
        const std::size_t n = std::min(bytes.size() - d.delivered, out.size - out.pos);
        std::memcpy(static_cast<std::uint8_t*>(out.dst) + out.pos, bytes.data() + d.delivered, n);
        out.pos += n;
        d.delivered += n;
        if (d.delivered < bytes.size()) {
            return TILDRA_HAS_OUTPUT;
        }
        d.content_hash.update(bytes);
        ++d.blocks_out;
        d.delivered = 0;
    }
    return std::nullopt;
}

// Every block on its way is handed out next, then the reader goes on to `after`.
void deliver_all_then(Decoder& d, Stage after) {
    d.after_delivery = after;
    d.stage = Stage::deliver;
}

void start_frame(Decoder& d, const Header& header) {
    d.header = header;
    d.content = 0;
    d.blocks = 0;
    d.blocks_out = 0;
    d.delivered = 0;
    d.short_block_seen = false;
    d.content_hash.reset();
    d.expected_entries.reset();
    d.table_entries.reset();
    d.table_hash.reset();
}

// The end of the input where a frame goes on: the blocks gathered are
// restored and handed out first, then the cut is damage (in the block cut
// short, when that is where it fell).
// Damage found while blocks before it are on their way: they are handed
// out first (one of them may be damaged too, and comes first).
tildra_result fail_after_blocks(Decoder& d, const std::optional<tildra_frame_block>& block) {
    d.cut_block = block;
    if (d.blocks_out != d.blocks) {
        deliver_all_then(d, Stage::cut);
        return TILDRA_OK;
    }
    return d.cut_block ? fail_in_block(d, *d.cut_block) : fail(d, TILDRA_ERROR_DAMAGED);
}

tildra_result cut_off(Decoder& d, bool in_block) {
    return fail_after_blocks(d, in_block ? std::optional(block_named(d, d.blocks, d.content, d.current.original_size,
                                                                    d.current.coding))
                                        : std::nullopt);
}

tildra_result check_footer(Decoder& d) {
    const std::optional<Footer> footer = read_footer(std::span<const std::uint8_t, FOOTER_SIZE>(d.part));
    d.table_hash.update(std::span(d.part).first(FOOTER_CHECKED_SIZE));
    if (!footer || footer->block_count != d.blocks || footer->content_size != d.content ||
        footer->content_hash != d.content_hash.digest() || footer->frame_size != d.frame_bytes ||
        footer->check != static_cast<std::uint32_t>(d.table_hash.digest()) ||
        d.expected_entries.digest() != d.table_entries.digest() ||
        (d.header.content_size && *d.header.content_size != d.content)) {
        return fail(d, TILDRA_ERROR_DAMAGED);
    }
    return TILDRA_OK;
}

// Each stage of the reader takes what it can and says whether the loop goes
// on (nullopt) or the call returns, with what.

// Where a stage's bytes have not all arrived: more input, or, at the end of
// the input, the damage `at_end` says.
Step wait_or(Decoder& d, bool ends, Step (*at_end)(Decoder&)) {
    if (!ends) {
        return TILDRA_NEEDS_INPUT;
    }
    return at_end(d);
}

Step damaged(Decoder& d) { return fail(d, TILDRA_ERROR_DAMAGED); }

Step cut_between_blocks(Decoder& d) {
    return cut_off(d, false) != TILDRA_OK ? Step(d.failure) : std::nullopt;
}

Step cut_in_block(Decoder& d) {
    return cut_off(d, true) != TILDRA_OK ? Step(d.failure) : std::nullopt;
}

Step deliver_stage(Decoder& d, tildra_out_buffer& out) {
    if (const Step r = deliver_blocks(d, out, 0)) {
        return r;
    }
    d.stage = d.after_delivery;
    return std::nullopt;
}

Step header_stage(Decoder& d, tildra_in_buffer& in, bool ends) {
    if (!gather_part(d, in, HEADER_SIZE)) {
        if (!ends) {
            return TILDRA_NEEDS_INPUT;
        }
        const bool magic = d.part_size >= MAGIC.size() && std::equal(MAGIC.begin(), MAGIC.end(), d.part.begin());
        return fail(d, magic ? TILDRA_ERROR_DAMAGED : TILDRA_ERROR_FORMAT);
    }
    if (!std::equal(MAGIC.begin(), MAGIC.end(), d.part.begin())) {
        return fail(d, TILDRA_ERROR_FORMAT);
    }
    const std::optional<Header> header = read_header(std::span<const std::uint8_t, HEADER_SIZE>(d.part.data(), HEADER_SIZE));
    if (!header) {
        return fail(d, TILDRA_ERROR_DAMAGED);
    }
    start_frame(d, *header);
    d.part_size = 0;
    d.stage = Stage::block_start;
    return std::nullopt;
}

Step block_start_stage(Decoder& d, const tildra_in_buffer& in, tildra_out_buffer& out, bool ends) {
    // The blocks restored go out as they are ready; the next block needs a
    // free slot.
    if (const Step r = deliver_blocks(d, out, d.slot_total - 1)) {
        return r;
    }
    if (in.pos == in.size) {
        return wait_or(d, ends, cut_between_blocks);
    }
    const auto* src = static_cast<const std::uint8_t*>(in.src);
    d.stage = src[in.pos] == TABLE_MARKER[0] ? Stage::table_head : Stage::block_header;
    if (d.stage == Stage::table_head) {
        deliver_all_then(d, Stage::table_head);
    }
    return std::nullopt;
}

Step block_header_stage(Decoder& d, tildra_in_buffer& in, bool ends) {
    if (!gather_part(d, in, BLOCK_HEADER_SIZE)) {
        return wait_or(d, ends, cut_between_blocks);
    }
    d.part_size = 0;
    const std::uint32_t block = d.header.block_size;
    const std::optional<BlockHeader> h =
        read_block_header(std::span<const std::uint8_t, BLOCK_HEADER_SIZE>(d.part.data(), BLOCK_HEADER_SIZE));
    const std::uint64_t claimed = h ? h->original_size : 0;
    // Every block but the last is whole; none goes past the content size
    // the header gave.
    if (!h || !block_fits(*h, block) || d.short_block_seen || d.blocks == MAX_BLOCKS ||
        (d.header.content_size && d.content + claimed > *d.header.content_size)) {
        if (fail_after_blocks(d, block_named(d, d.blocks, d.content, claimed, h ? h->coding : STORED)) != TILDRA_OK) {
            return d.failure;
        }
        return std::nullopt;
    }
    const std::size_t slot = slot_of(d, d.blocks);
    if (d.slots.size() <= slot) {
        d.slots.emplace_back(d.allocator);
    }
    d.slots[slot].start(*h);
    d.current = *h;
    d.short_block_seen = h->original_size < block;
    d.stage = Stage::block_data;
    return std::nullopt;
}

Step block_data_stage(Decoder& d, tildra_in_buffer& in, bool ends) {
    const std::size_t slot = slot_of(d, d.blocks);
    BlockRestorer& r = d.slots[slot];
    const auto* src = static_cast<const std::uint8_t*>(in.src);
    const std::size_t n = r.take({src + in.pos, in.size - in.pos});
    in.pos += n;
    d.frame_bytes += n;
    if (!r.gathered()) {
        return wait_or(d, ends, cut_in_block);
    }
    d.expected_entries.update(write_table_entry(r.header().coded_size, r.header().original_size));
    d.content += r.header().original_size;
    make_models(d);
    d.workers.submit(slot);
    ++d.blocks;
    d.stage = Stage::block_start;
    return std::nullopt;
}

Step table_head_stage(Decoder& d, tildra_in_buffer& in, bool ends) {
    if (!gather_part(d, in, TABLE_HEAD_SIZE)) {
        return wait_or(d, ends, damaged);
    }
    d.part_size = 0;
    d.table_hash.update(std::span(d.part).first(TABLE_HEAD_SIZE));
    if (!std::equal(TABLE_MARKER.begin(), TABLE_MARKER.end(), d.part.begin()) || get_le(&d.part[4], 4) != d.blocks) {
        return fail(d, TILDRA_ERROR_DAMAGED);
    }
    d.table_left = d.blocks;
    d.stage = d.table_left != 0 ? Stage::table : Stage::footer;
    return std::nullopt;
}

Step table_stage(Decoder& d, tildra_in_buffer& in, bool ends) {
    if (!gather_part(d, in, TABLE_ENTRY_SIZE)) {
        return wait_or(d, ends, damaged);
    }
    d.part_size = 0;
    d.table_hash.update(std::span(d.part).first(TABLE_ENTRY_SIZE));
    d.table_entries.update(std::span(d.part).first(TABLE_ENTRY_SIZE));
    if (--d.table_left == 0) {
        d.stage = Stage::footer;
    }
    return std::nullopt;
}

Step footer_stage(Decoder& d, tildra_in_buffer& in, bool ends) {
    if (!gather_part(d, in, FOOTER_SIZE)) {
        return wait_or(d, ends, damaged);
    }
    d.part_size = 0;
    if (check_footer(d) != TILDRA_OK) {
        return d.failure;
    }
    d.content_before += d.content;
    d.frames_bytes += d.frame_bytes;
    ++d.frame_index;
    d.stage = Stage::between;
    return std::nullopt;
}

Step between_stage(Decoder& d, const tildra_in_buffer& in, bool ends) {
    if (in.pos < in.size) {
        d.frame_bytes = 0;
        d.stage = Stage::header;
        return std::nullopt;
    }
    if (!ends) {
        return TILDRA_NEEDS_INPUT;
    }
    d.stage = Stage::done;
    return TILDRA_OK;
}

Step step(Decoder& d, tildra_in_buffer& in, tildra_out_buffer& out, bool ends) {
    switch (d.stage) {
        case Stage::deliver:
            return deliver_stage(d, out);
        case Stage::header:
            return header_stage(d, in, ends);
        case Stage::block_start:
            return block_start_stage(d, in, out, ends);
        case Stage::block_header:
            return block_header_stage(d, in, ends);
        case Stage::block_data:
            return block_data_stage(d, in, ends);
        case Stage::table_head:
            return table_head_stage(d, in, ends);
        case Stage::table:
            return table_stage(d, in, ends);
        case Stage::footer:
            return footer_stage(d, in, ends);
        case Stage::between:
            return between_stage(d, in, ends);
        case Stage::cut:
            return d.cut_block ? fail_in_block(d, *d.cut_block) : fail(d, TILDRA_ERROR_DAMAGED);
        case Stage::done:
            return in.pos == in.size ? TILDRA_OK : TILDRA_ERROR_SEQUENCE;
        case Stage::failed:
            return d.failure;
    }
    return d.failure;
}

tildra_result decode_some(Decoder& d, tildra_in_buffer& in, tildra_out_buffer& out, bool ends) {
    for (;;) {
        if (const Step result = step(d, in, out, ends)) {
            return *result;
        }
    }
}

}  // namespace

namespace tildra::frame {

tildra_result fail_decoder(tildra_frame_decoder& d, tildra_result r, const std::optional<tildra_frame_block>& block) {
    d.damaged = block;
    return fail(d, r);
}

unsigned decoder_threads(const tildra_frame_decoder& d) { return d.threads; }

const Allocator& decoder_allocator(const tildra_frame_decoder& d) { return d.allocator; }

BlockRestorer& decoder_slot(tildra_frame_decoder& d, std::size_t i) {
    while (d.slots.size() <= i) {
        d.slots.emplace_back(d.allocator);
    }
    return d.slots[i];
}

void decoder_restore(tildra_frame_decoder& d, std::size_t count) {
    make_models(d);
    for (std::size_t i = 0; i < count; ++i) {
        d.workers.submit(i);
    }
    for (std::size_t i = 0; i < count; ++i) {
        d.workers.wait(i);
    }
}

void reset_decoder(Decoder& d) {
    // The threads may still be restoring blocks of the input given up.
    d.workers.wait_all();
    d.stage = Stage::header;
    d.failure = TILDRA_OK;
    d.damaged.reset();
    d.part_size = 0;
    d.frame_index = 0;
    d.content_before = 0;
    d.frame_bytes = 0;
    d.frames_bytes = 0;
    start_frame(d, Header{});
}

}  // namespace tildra::frame

namespace {

bool valid_buffers(const tildra_in_buffer* in, const tildra_out_buffer* out) {
    return in != nullptr && out != nullptr && in->pos <= in->size && out->pos <= out->size &&
           (in->src != nullptr || in->size == 0) && (out->dst != nullptr || out->size == 0);
}

}  // namespace

extern "C" {

tildra_frame_decoder* tildra_frame_decoder_create(unsigned threads, const tildra_allocator* allocator) {
    return make_handle<tildra_frame_decoder>(allocator_of(allocator), threads);
}

tildra_result tildra_frame_decode(tildra_frame_decoder* d, tildra_in_buffer* in, tildra_out_buffer* out,
                                  tildra_input input) {
    if (d == nullptr || !valid_buffers(in, out) || (input != TILDRA_INPUT_CONTINUES && input != TILDRA_INPUT_ENDS)) {
        return TILDRA_ERROR_ARGUMENT;
    }
    if (d->stage != Stage::failed) {
        d->damaged.reset();
    }
    try {
        return decode_some(*d, *in, *out, input == TILDRA_INPUT_ENDS);
    } catch (const std::bad_alloc&) {
        return fail(*d, TILDRA_ERROR_MEMORY);
    }
}

void tildra_frame_decoder_reset(tildra_frame_decoder* d) {
    if (d != nullptr) {
        reset_decoder(*d);
    }
}

void tildra_frame_decoder_free(tildra_frame_decoder* d) { end_handle(d); }

int tildra_frame_decoder_damaged_block(const tildra_frame_decoder* d, tildra_frame_block* block) {
    if (d == nullptr || !d->damaged || d->failure != TILDRA_ERROR_DAMAGED) {
        return 0;
    }
    if (block != nullptr) {
        *block = *d->damaged;
    }
    return 1;
}

uint64_t tildra_frame_decoder_frames(const tildra_frame_decoder* d, uint64_t* size) {
    if (size != nullptr) {
        *size = d == nullptr ? 0 : d->frames_bytes;
    }
    return d == nullptr ? 0 : d->frame_index;
}

tildra_result tildra_frame_decompress_with(tildra_frame_decoder* d, const void* src, size_t src_size, void* dst,
                                           size_t dst_capacity, size_t* written) {
    if (d == nullptr || written == nullptr || (src == nullptr && src_size != 0) ||
        (dst == nullptr && dst_capacity != 0)) {
        return TILDRA_ERROR_ARGUMENT;
    }
    reset_decoder(*d);
    tildra_in_buffer in{src, src_size, 0};
    tildra_out_buffer out{dst, dst_capacity, 0};
    tildra_result r = tildra_frame_decode(d, &in, &out, TILDRA_INPUT_ENDS);
    if (r == TILDRA_HAS_OUTPUT) {
        r = TILDRA_ERROR_OUTPUT_FULL;
    }
    *written = out.pos;
    return r;
}

tildra_result tildra_frame_decompress(unsigned threads, const void* src, size_t src_size, void* dst,
                                      size_t dst_capacity, size_t* written) {
    if (written == nullptr || (src == nullptr && src_size != 0) || (dst == nullptr && dst_capacity != 0)) {
        return TILDRA_ERROR_ARGUMENT;
    }
    *written = 0;
    tildra_frame_decoder* d = tildra_frame_decoder_create(threads, nullptr);
    if (d == nullptr) {
        return TILDRA_ERROR_MEMORY;
    }
    const tildra_result r = tildra_frame_decompress_with(d, src, src_size, dst, dst_capacity, written);
    tildra_frame_decoder_free(d);
    return r;
}

}  // extern "C"
