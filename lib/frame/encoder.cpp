// Writing frames: the input is gathered into blocks, each handed to the
// threads as soon as it is full, and the coded blocks are handed out in
// order while the threads code the next ones.

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "lib/frame/blocks.hpp"
#include "lib/frame/hash.hpp"
#include "lib/frame/layout.hpp"
#include "tildra/tildra.h"

namespace tildra::frame {
namespace {

bool valid_params(const tildra_frame_params& p) {
    // A C caller may store any int in the enum's place; read as an enum in
    // C++, a value outside it would be undefined.
    static_assert(sizeof(tildra_format) == sizeof(int));
    int coding = 0;
    std::memcpy(&coding, &p.coding, sizeof coding);
    return (coding == TILDRA_FORMAT_NONE || is_coding(coding)) && (p.block_size == 0 || valid_block_size(p.block_size));
}

tildra_frame_params params_or_default(const tildra_frame_params* given) {
    tildra_frame_params p = given != nullptr ? *given : tildra_frame_params_default();
    if (p.block_size == 0) {
        p.block_size = TILDRA_FRAME_BLOCK_SIZE_DEFAULT;
    }
    return p;
}

// Bytes waiting to be handed out: a few of the frame's own (a header, an
// entry or two of the table, the footer) and then, for a block, its coded
// bytes where they lie.
class Outbox {
public:
    static constexpr std::size_t SMALL = 64;

    bool empty() const { return small_pos_ == small_size_ && payload_pos_ == payload_.size(); }
    void put(std::span<const std::uint8_t> bytes) {
        std::memcpy(small_ + small_size_, bytes.data(), bytes.size());
        small_size_ += bytes.size();
    }
    std::size_t room() const { return SMALL - small_size_; }
    void then(std::span<const std::uint8_t> payload) {
        payload_ = payload;
        payload_pos_ = 0;
    }
    // Moves what fits into `out`; true when nothing is left.
    bool deliver(tildra_out_buffer& out) {
        copy(out, small_, small_size_, small_pos_);
        if (small_pos_ == small_size_) {
            small_pos_ = small_size_ = 0;
            copy(out, payload_.data(), payload_.size(), payload_pos_);
        }
        return empty();
    }
    void clear() {
        small_pos_ = small_size_ = 0;
        payload_ = {};
        payload_pos_ = 0;
    }

private:
    static void copy(tildra_out_buffer& out, const std::uint8_t* from, std::size_t size, std::size_t& pos) {
        const std::size_t n = std::min(size - pos, out.size - out.pos);
        if (n != 0) {
            std::memcpy(static_cast<std::uint8_t*>(out.dst) + out.pos, from + pos, n);
            out.pos += n;
            pos += n;
        }
    }

    std::uint8_t small_[SMALL] = {};
    std::size_t small_size_ = 0;
    std::size_t small_pos_ = 0;
    std::span<const std::uint8_t> payload_;
    std::size_t payload_pos_ = 0;
};

struct Entry {
    std::uint32_t coded_size;
    std::uint32_t original_size;
};

// A block on its way: its original bytes as they are gathered, then, once
// coded, the bytes it is written as.
struct EncodeSlot {
    explicit EncodeSlot(const Allocator& allocator) : bytes(allocator) {}
    Buffer bytes;
    std::size_t length = 0;  // of the original
    BlockHeader header;
    bool coded = false;  // false once coded: memory ran out
};

}  // namespace
}  // namespace tildra::frame

using namespace tildra;
using namespace tildra::frame;

struct tildra_frame_encoder {
    enum class Stage { start, fill, emit, table, footer, done, failed };

    tildra_frame_encoder(const Allocator& given, const tildra_frame_params& p)
        : allocator(given),
          params(p),
          threads(thread_count(p.threads)),
          slot_total(slot_count(threads)),
          slots(HandleAllocator<EncodeSlot>(allocator)),
          coders(HandleAllocator<BlockCoder>(allocator)),
          entries(HandleAllocator<Entry>(allocator)),
          workers(threads, &code_slot, this) {
        // Neither ever moves: the threads hold on to their elements.
        slots.reserve(slot_total);
        coders.reserve(threads);
    }

    // Codes the block of `slot` with the models of `worker`, on a thread.
    static void code_slot(void* context, std::size_t slot, std::size_t worker);

    Allocator allocator;
    tildra_frame_params params;
    unsigned threads;
    std::size_t slot_total;
    HandleVector<EncodeSlot> slots;    // made as needed, up to slot_total
    HandleVector<BlockCoder> coders;   // one for each thread
    HandleVector<Entry> entries;       // of the blocks written, for the seek table
    Stage stage = Stage::start;
    bool input_taken = false;     // the caller said the input ends, and gave all of it
    std::uint64_t handed = 0;     // blocks handed to the threads
    std::uint64_t emitted = 0;    // of them handed out, in order
    std::size_t partial = 0;      // bytes of the block being gathered
    std::size_t table_next = 0;   // the next entry to write
    std::uint64_t content = 0;    // bytes taken
    std::uint64_t frame_bytes = 0;
    Hasher content_hash;
    Hasher table_hash;
    Outbox outbox;
    // Last, so that its threads end before the slots and models they use go.
    Workers workers;
};

void tildra_frame_encoder::code_slot(void* context, std::size_t slot, std::size_t worker) {
    auto& e = *static_cast<tildra_frame_encoder*>(context);
    EncodeSlot& s = e.slots[slot];
    BlockCoder& coder = e.coders[worker];
    s.coded = coder.code({s.bytes.data(), s.length}, e.params.coding);
    if (s.coded) {
        s.header = coder.header();
        // A coded block is smaller than its original, so it fits in its place.
        if (coder.payload().data() != s.bytes.data()) {
            std::memcpy(s.bytes.data(), coder.payload().data(), coder.payload().size());
        }
    }
}

namespace {

void put_counted(tildra_frame_encoder& e, std::span<const std::uint8_t> bytes) {
    e.outbox.put(bytes);
    e.frame_bytes += bytes.size();
}

void put_table_bytes(tildra_frame_encoder& e, std::span<const std::uint8_t> bytes) {
    put_counted(e, bytes);
    e.table_hash.update(bytes);
}

std::size_t slot_of(const tildra_frame_encoder& e, std::uint64_t block) {
    return static_cast<std::size_t>(block % e.slot_total);
}

bool slot_free(const tildra_frame_encoder& e) { return e.handed - e.emitted < e.slot_total; }

// Hands the block being gathered to the threads.
bool hand_over(tildra_frame_encoder& e) {
    if (e.handed == MAX_BLOCKS) {
        return false;
    }
    while (e.coders.size() < e.threads) {
        e.coders.emplace_back(e.allocator);
    }
    const std::size_t slot = slot_of(e, e.handed);
    e.slots[slot].length = e.partial;
    e.workers.submit(slot);
    ++e.handed;
    e.partial = 0;
    return true;
}

// Takes input into the block being gathered (a free slot's); hands it over
// once full. False when there are more blocks than a frame holds.
bool gather(tildra_frame_encoder& e, tildra_in_buffer& in) {
    const std::uint32_t block = e.params.block_size;
    const std::size_t slot = slot_of(e, e.handed);
    if (e.slots.size() <= slot) {
        e.slots.emplace_back(e.allocator);
    }
    const std::size_t n = std::min<std::size_t>(in.size - in.pos, block - e.partial);
    // A block's buffer grows with what it is given, so that a small input
    // does not take a whole block's memory for each slot.
    Buffer& buffer = e.slots[slot].bytes;
    const std::size_t needed = e.partial + n;
    std::uint8_t* place = buffer.capacity() >= needed
                              ? buffer.data()
                              : buffer.reserve(std::min<std::size_t>(block, std::max(needed, 2 * buffer.capacity())),
                                               e.partial);
    const auto* src = static_cast<const std::uint8_t*>(in.src) + in.pos;
    std::memcpy(place + e.partial, src, n);
    e.content_hash.update({src, n});
    e.content += n;
    in.pos += n;
    e.partial += n;
    return e.partial < block || hand_over(e);
}

// Each stage of the writer makes what it can and says whether the loop goes
// on (nullopt) or the call returns, with what.
using Step = std::optional<tildra_result>;
using Stage = tildra_frame_encoder::Stage;

bool pledged(const tildra_frame_encoder& e) { return e.params.content_size != TILDRA_FRAME_SIZE_UNKNOWN; }

Step fail_encoder(tildra_frame_encoder& e, tildra_result r) {
    e.stage = Stage::failed;
    return r;
}

Step start_stage(tildra_frame_encoder& e) {
    Header header{e.params.block_size, std::nullopt};
    if (pledged(e)) {
        header.content_size = e.params.content_size;
    }
    put_counted(e, write_header(header));
    e.stage = Stage::fill;
    return std::nullopt;
}

// The oldest block goes out next, once coded.
Step emit_oldest(tildra_frame_encoder& e) {
    e.workers.wait(slot_of(e, e.emitted));
    e.stage = Stage::emit;
    return std::nullopt;
}

Step fill_stage(tildra_frame_encoder& e, tildra_in_buffer& in, bool ends) {
    const bool waiting = e.emitted < e.handed;
    if (waiting && e.workers.done(slot_of(e, e.emitted))) {
        return emit_oldest(e);
    }
    if (in.pos < in.size) {
        if (!slot_free(e)) {
            return emit_oldest(e);
        }
        if (!gather(e, in)) {
            return fail_encoder(e, TILDRA_ERROR_MEMORY);
        }
        if (pledged(e) && e.content > e.params.content_size) {
            return fail_encoder(e, TILDRA_ERROR_ARGUMENT);
        }
        return std::nullopt;
    }
    if (!ends) {
        return TILDRA_NEEDS_INPUT;
    }
    if (e.partial != 0) {
        if (!slot_free(e)) {
            return emit_oldest(e);
        }
        return hand_over(e) ? std::nullopt : fail_encoder(e, TILDRA_ERROR_MEMORY);
    }
    if (waiting) {
        return emit_oldest(e);
    }
    // The input has ended and every block is out.
    if (pledged(e) && e.content != e.params.content_size) {
        return fail_encoder(e, TILDRA_ERROR_ARGUMENT);
    }
    put_table_bytes(e, write_table_head(static_cast<std::uint32_t>(e.entries.size())));
    e.table_next = 0;
    e.stage = Stage::table;
    return std::nullopt;
}

Step emit_stage(tildra_frame_encoder& e) {
    const EncodeSlot& slot = e.slots[slot_of(e, e.emitted)];
    ++e.emitted;
    e.stage = Stage::fill;
    if (!slot.coded) {
        return fail_encoder(e, TILDRA_ERROR_MEMORY);
    }
    e.entries.push_back({slot.header.coded_size, slot.header.original_size});
    put_counted(e, write_block_header(slot.header));
    e.outbox.then({slot.bytes.data(), slot.header.coded_size});
    e.frame_bytes += slot.header.coded_size;
    return std::nullopt;
}

Step table_stage(tildra_frame_encoder& e) {
    while (e.table_next < e.entries.size() && e.outbox.room() >= TABLE_ENTRY_SIZE) {
        const Entry& entry = e.entries[e.table_next++];
        put_table_bytes(e, write_table_entry(entry.coded_size, entry.original_size));
    }
    if (e.table_next == e.entries.size()) {
        e.stage = Stage::footer;
    }
    return std::nullopt;
}

Step footer_stage(tildra_frame_encoder& e) {
    Footer footer{static_cast<std::uint32_t>(e.entries.size()), e.content, e.content_hash.digest(),
                  e.frame_bytes + FOOTER_SIZE, 0};
    const auto bytes = write_footer(footer);
    e.table_hash.update(std::span(bytes).first(FOOTER_CHECKED_SIZE));
    footer.check = static_cast<std::uint32_t>(e.table_hash.digest());
    put_counted(e, write_footer(footer));
    e.stage = Stage::done;
    return std::nullopt;
}

Step step(tildra_frame_encoder& e, tildra_in_buffer& in, bool ends) {
    switch (e.stage) {
        case Stage::start:
            return start_stage(e);
        case Stage::fill:
            return fill_stage(e, in, ends);
        case Stage::emit:
            return emit_stage(e);
        case Stage::table:
            return table_stage(e);
        case Stage::footer:
            return footer_stage(e);
        case Stage::done:
            return in.pos == in.size ? TILDRA_OK : TILDRA_ERROR_SEQUENCE;
        case Stage::failed:
            return TILDRA_ERROR_SEQUENCE;
    }
    return TILDRA_ERROR_SEQUENCE;
}

tildra_result encode_some(tildra_frame_encoder& e, tildra_in_buffer& in, tildra_out_buffer& out, bool ends) {
    for (;;) {
        if (!e.outbox.deliver(out)) {
            return TILDRA_HAS_OUTPUT;
        }
        if (const Step result = step(e, in, ends)) {
            return *result;
        }
    }
}

void reset_encoder(tildra_frame_encoder& e) {
    // The threads may still be coding blocks of the frame given up.
    e.workers.wait_all();
    e.stage = tildra_frame_encoder::Stage::start;
    e.input_taken = false;
    e.handed = e.emitted = 0;
    e.partial = e.table_next = 0;
    e.content = e.frame_bytes = 0;
    e.entries.clear();
    e.content_hash.reset();
    e.table_hash.reset();
    e.outbox.clear();
}

bool valid_buffers(const tildra_in_buffer* in, const tildra_out_buffer* out) {
    return in != nullptr && out != nullptr && in->pos <= in->size && out->pos <= out->size &&
           (in->src != nullptr || in->size == 0) && (out->dst != nullptr || out->size == 0);
}

}  // namespace

extern "C" {

tildra_frame_params tildra_frame_params_default(void) {
    return {TILDRA_FORMAT_NONE, TILDRA_FRAME_BLOCK_SIZE_DEFAULT, 0, TILDRA_FRAME_SIZE_UNKNOWN};
}

size_t tildra_frame_compress_bound(size_t size, uint32_t block_size) {
    if (block_size == 0) {
        block_size = TILDRA_FRAME_BLOCK_SIZE_DEFAULT;
    }
    if (!valid_block_size(block_size)) {
        return 0;
    }
    const std::uint64_t blocks = blocks_for(size, block_size);
    if (blocks > MAX_BLOCKS || blocks > (SIZE_MAX - FIXED_OVERHEAD) / BLOCK_OVERHEAD ||
        size > SIZE_MAX - FIXED_OVERHEAD - blocks * BLOCK_OVERHEAD) {
        return 0;
    }
    return size + static_cast<std::size_t>(blocks) * BLOCK_OVERHEAD + FIXED_OVERHEAD;
}

tildra_frame_encoder* tildra_frame_encoder_create(const tildra_frame_params* params, const tildra_allocator* allocator) {
    const tildra_frame_params p = params_or_default(params);
    if (!valid_params(p)) {
        return nullptr;
    }
    return make_handle<tildra_frame_encoder>(allocator_of(allocator), p);
}

tildra_result tildra_frame_encode(tildra_frame_encoder* e, tildra_in_buffer* in, tildra_out_buffer* out,
                                  tildra_input input) {
    using Stage = tildra_frame_encoder::Stage;
    if (e == nullptr || !valid_buffers(in, out) || (input != TILDRA_INPUT_CONTINUES && input != TILDRA_INPUT_ENDS)) {
        return TILDRA_ERROR_ARGUMENT;
    }
    if (e->stage == Stage::failed) {
        return TILDRA_ERROR_SEQUENCE;
    }
    if (e->stage == Stage::done && e->outbox.empty()) {
        return in->pos == in->size ? TILDRA_OK : TILDRA_ERROR_SEQUENCE;
    }
    if (e->input_taken && (input == TILDRA_INPUT_CONTINUES || in->pos != in->size)) {
        return TILDRA_ERROR_SEQUENCE;
    }
    tildra_result r = TILDRA_OK;
    try {
        r = encode_some(*e, *in, *out, input == TILDRA_INPUT_ENDS);
    } catch (const std::bad_alloc&) {
        e->stage = Stage::failed;
        r = TILDRA_ERROR_MEMORY;
    }
    if (input == TILDRA_INPUT_ENDS && in->pos == in->size) {
        e->input_taken = true;
    }
    return r;
}

void tildra_frame_encoder_reset(tildra_frame_encoder* e) {
    if (e != nullptr) {
        reset_encoder(*e);
    }
}

void tildra_frame_encoder_free(tildra_frame_encoder* e) { end_handle(e); }

tildra_result tildra_frame_compress(const tildra_frame_params* params, const void* src, size_t src_size, void* dst,
                                    size_t dst_capacity, size_t* written) {
    if (written == nullptr || (src == nullptr && src_size != 0) || (dst == nullptr && dst_capacity != 0)) {
        return TILDRA_ERROR_ARGUMENT;
    }
    *written = 0;
    tildra_frame_params p = params_or_default(params);
    if (!valid_params(p)) {
        return TILDRA_ERROR_ARGUMENT;
    }
    p.content_size = src_size;
    tildra_frame_encoder* e = tildra_frame_encoder_create(&p, nullptr);
    if (e == nullptr) {
        return TILDRA_ERROR_MEMORY;
    }
    tildra_in_buffer in{src, src_size, 0};
    tildra_out_buffer out{dst, dst_capacity, 0};
    tildra_result r = tildra_frame_encode(e, &in, &out, TILDRA_INPUT_ENDS);
    tildra_frame_encoder_free(e);
    if (r == TILDRA_HAS_OUTPUT) {
        r = TILDRA_ERROR_OUTPUT_FULL;
    }
    if (r == TILDRA_OK) {
        *written = out.pos;
    }
    return r;
}

}  // extern "C"
