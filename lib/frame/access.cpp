// Frames read from their ends: each footer gives its frame's size, so the
// frames of an input are found from its last byte back to its first; their
// seek tables say where each block lies, and a range of the content is
// restored from the blocks that hold it alone.

#include <algorithm>
#include <array>
#include <cstring>

#include "lib/frame/blocks.hpp"
#include "lib/frame/decoder.hpp"
#include "lib/frame/hash.hpp"
#include "lib/frame/layout.hpp"
#include "tildra/tildra.h"

namespace tildra::frame {
namespace {

// Reads exactly `size` bytes at `offset`; DAMAGED when the source ends
// before them.
tildra_result read_exact(const tildra_frame_source& source, std::uint64_t offset, std::uint8_t* dst, std::size_t size) {
    while (size != 0) {
        if (offset >= source.size) {
            return TILDRA_ERROR_DAMAGED;
        }
        // The callback may hand back fewer bytes than asked, so the loop goes on from where it
        // stopped. A count below zero or above `size` is refused before it can move `dst` past the
        // room left.
        const long long got = source.read(source.opaque, dst, size, offset);
        if (got < 0 || static_cast<unsigned long long>(got) > size) {
            return TILDRA_ERROR_READ;
        }
        // Zero bytes short of the stated size means the source is shorter than it claims.
        // Returning here also keeps the loop from turning forever.
        if (got == 0) {
            return TILDRA_ERROR_DAMAGED;
        }
        dst += got;
        size -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return TILDRA_OK;
}

// Filled step by step by read_frame_end, so its fields are to be used only when that returned
// TILDRA_OK.
struct FrameEnd {
    std::uint64_t start = 0;  // of the frame in the source
    Header header;
    Footer footer;
};

// Checks the frame that ends at `end` and gives each of its seek table's
// entries to `entry(index, file offset of the block, coded size)` in order.
template <typename OnEntry>
tildra_result read_frame_end(const tildra_frame_source& source, std::uint64_t end, bool last, FrameEnd& frame,
                             OnEntry&& entry) {
    // When the input's last bytes are no footer, the input is not of this format at all. When a
    // good frame has already been found behind them, the same finding means damage.
    const tildra_result not_a_frame = last ? TILDRA_ERROR_FORMAT : TILDRA_ERROR_DAMAGED;
    // An empty source comes here with `end` 0 and `last` true and so gives TILDRA_ERROR_FORMAT.
    // The check also keeps the subtraction of the footer's size below from wrapping.
    if (end < FIXED_OVERHEAD) {
        return not_a_frame;
    }
    std::array<std::uint8_t, FOOTER_SIZE> footer_bytes{};
    if (const tildra_result r = read_exact(source, end - FOOTER_SIZE, footer_bytes.data(), FOOTER_SIZE); r != TILDRA_OK) {
        return r;
    }
    const std::optional<Footer> footer = read_footer(footer_bytes);
    if (!footer) {
        return not_a_frame;
    }
    frame.footer = *footer;
    const std::uint64_t n = footer->block_count;
    const std::uint64_t table_size = TABLE_HEAD_SIZE + n * TABLE_ENTRY_SIZE;
    // Each block takes its header and one coded byte at least.
    if (footer->frame_size > end || footer->frame_size < FIXED_OVERHEAD + n * (BLOCK_OVERHEAD + 1)) {
        // A frame larger than what lies before `end` would make the start below wrap. One too
        // small for its own block count could not hold the blocks that its table is about to
        // describe.
        return TILDRA_ERROR_DAMAGED;
    }
    frame.start = end - footer->frame_size;
    std::array<std::uint8_t, HEADER_SIZE> header_bytes{};
    if (const tildra_result r = read_exact(source, frame.start, header_bytes.data(), HEADER_SIZE); r != TILDRA_OK) {
        return r;
    }
    const std::optional<Header> header = read_header(header_bytes);
    // Header and footer must agree: the block count has to follow from the content size and the
    // block size. The header's own content size is optional and is compared only when it is there.
    if (!header || blocks_for(footer->content_size, header->block_size) != n ||
        (header->content_size && *header->content_size != footer->content_size)) {
        return TILDRA_ERROR_DAMAGED;
    }
    frame.header = *header;
    // The table is read a piece at a time, so that what is held grows with
    // what was read, never with what the footer claims.
    const std::uint64_t table_start = end - FOOTER_SIZE - table_size;
    Hasher check;
    std::array<std::uint8_t, TABLE_HEAD_SIZE> head{};
    if (const tildra_result r = read_exact(source, table_start, head.data(), head.size()); r != TILDRA_OK) {
        return r;
    }
    // The table repeats the block count in four bytes after its marker, and it must match the
    // footer's before any entry is read.
    if (!std::equal(TABLE_MARKER.begin(), TABLE_MARKER.end(), head.begin()) || get_le(&head[4], 4) != n) {
        return TILDRA_ERROR_DAMAGED;
    }
    check.update(head);
    constexpr std::size_t PIECE = 512;
    // One fixed array serves every piece. A table of 1200 entries is read as 512, 512 and 176.
    std::array<std::uint8_t, PIECE * TABLE_ENTRY_SIZE> piece{};
    std::uint64_t block_offset = frame.start + HEADER_SIZE;
    const std::uint32_t block = header->block_size;
    // The inner loop advances `i`, one step for each entry, so this loop has no step of its own.
    for (std::uint64_t i = 0; i < n;) {
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(PIECE, n - i));
        if (const tildra_result r = read_exact(source, table_start + TABLE_HEAD_SIZE + i * TABLE_ENTRY_SIZE,
                                               piece.data(), count * TABLE_ENTRY_SIZE);
            r != TILDRA_OK) {
            return r;
        }
        check.update({piece.data(), count * TABLE_ENTRY_SIZE});
        for (std::size_t k = 0; k < count; ++k, ++i) {
            const auto coded = static_cast<std::uint32_t>(get_le(&piece[k * TABLE_ENTRY_SIZE], 4));
            const auto original = static_cast<std::uint32_t>(get_le(&piece[k * TABLE_ENTRY_SIZE + 4], 4));
            // Every block but the last is full. With a content of 2500 bytes in blocks of 1000, n
            // is 3 and the entries must say 1000, 1000 and 2500 - 2 * 1000 = 500.
            const std::uint64_t expected = i + 1 < n ? block : footer->content_size - (n - 1) * block;
            // A coded size equal to the original's is allowed, since a stored block has it; a
            // larger one is not. The last test keeps each block in front of the table before its
            // offset is given out.
            if (original != expected || coded == 0 || coded > original ||
                block_offset + BLOCK_HEADER_SIZE + coded > table_start) {
                return TILDRA_ERROR_DAMAGED;
            }
            // Entries are handed out before the table's check is known to match, so a caller must
            // drop what it collected when the result is not TILDRA_OK.
            entry(i, block_offset, coded);
            block_offset += BLOCK_HEADER_SIZE + coded;
        }
    }
    check.update(std::span(footer_bytes).first(FOOTER_CHECKED_SIZE));
    // The blocks must end exactly where the table starts, so no bytes between them go unaccounted
    // for. The check covers the table's head, its entries and the first part of the footer, in
    // that order, and its low 32 bits are compared.
    if (block_offset != table_start || static_cast<std::uint32_t>(check.digest()) != footer->check) {
        return TILDRA_ERROR_DAMAGED;
    }
    return TILDRA_OK;
}

// The frames of a source, found from its end, with where their blocks lie.
struct FrameIndex {
    std::uint64_t start = 0;
    std::uint32_t block_size = 0;
    std::uint64_t content = 0;
    // Content bytes of all frames in front of this one. It turns a position in the whole content
    // into one in this frame, and is known only once all frames have been found.
    std::uint64_t content_before = 0;
    std::uint64_t content_hash = 0;
    std::uint64_t order = 0;                 // the frame's place in the input
    HandleVector<std::uint64_t> offsets;     // of each block's header, then of the table
};

// Walks from the source's end to its start, each frame's start being the next one's end, then
// reverses the list and sums the contents forwards. On success `frames` holds at least one frame.
tildra_result index_source(const tildra_frame_source& source, const Allocator& allocator,
                           HandleVector<FrameIndex>& frames) {
    std::uint64_t end = source.size;
    // The second condition sends an empty source through read_frame_end once, so that it is
    // refused instead of giving an empty index.
    while (end != 0 || frames.empty()) {
        FrameIndex index{0, 0, 0, 0, 0, 0, HandleVector<std::uint64_t>(HandleAllocator<std::uint64_t>(allocator))};
        FrameEnd frame;
        const tildra_result r = read_frame_end(source, end, frames.empty(), frame,
                                               [&](std::uint64_t, std::uint64_t at, std::uint32_t) { index.offsets.push_back(at); });
        if (r != TILDRA_OK) {
            return r;
        }
        // One offset more than there are blocks: the table's start closes the last block, so block
        // i's coded size is offsets[i + 1] - offsets[i] - BLOCK_HEADER_SIZE for the last one too.
        // A frame without blocks has this entry alone.
        index.offsets.push_back(end - FOOTER_SIZE - TABLE_HEAD_SIZE - frame.footer.block_count * TABLE_ENTRY_SIZE);
        index.start = frame.start;
        index.block_size = frame.header.block_size;
        index.content = frame.footer.content_size;
        index.content_hash = frame.footer.content_hash;
        frames.push_back(std::move(index));
        end = frame.start;
    }
    std::reverse(frames.begin(), frames.end());
    std::uint64_t before = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        frames[i].content_before = before;
        frames[i].order = i;
        // Tested before the addition, because a wrapped sum would give later frames positions that
        // overlap earlier ones.
        if (frames[i].content > UINT64_MAX - before) {
            return TILDRA_ERROR_DAMAGED;
        }
        before += frames[i].content;
    }
    return TILDRA_OK;
}

// The same backward walk as index_source, but it keeps only a sum and so needs no memory from an
// allocator. Each seek table is still read and checked, and `size` is written only when every
// frame passed.
tildra_result content_size_of(const tildra_frame_source& source, std::uint64_t& size) {
    std::uint64_t end = source.size;
    std::uint64_t total = 0;
    bool last = true;
    while (end != 0 || last) {
        FrameEnd frame;
        const tildra_result r =
            read_frame_end(source, end, last, frame, [](std::uint64_t, std::uint64_t, std::uint32_t) {});
        if (r != TILDRA_OK) {
            return r;
        }
        if (frame.footer.content_size > UINT64_MAX - total) {
            return TILDRA_ERROR_DAMAGED;
        }
        total += frame.footer.content_size;
        end = frame.start;
        last = false;
    }
    size = total;
    return TILDRA_OK;
}

// Each block of the indexed frames, from its own header checked against the
// seek table, handed to `visit`.
tildra_result list_blocks(const tildra_frame_source& source, const HandleVector<FrameIndex>& frames,
                          void (*visit)(void*, const tildra_frame_block_entry*), void* opaque) {
    for (const FrameIndex& f : frames) {
        // The last offset is the table's and not a block's, so it is left out. Adding on the left
        // side keeps the comparison right without a subtraction that could wrap.
        for (std::size_t i = 0; i + 1 < f.offsets.size(); ++i) {
            const std::uint64_t at = f.offsets[i];
            const std::uint64_t coded = f.offsets[i + 1] - at - BLOCK_HEADER_SIZE;
            const std::uint64_t original = std::min<std::uint64_t>(f.block_size, f.content - i * f.block_size);
            std::array<std::uint8_t, BLOCK_HEADER_SIZE> bytes{};
            if (const tildra_result r = read_exact(source, at, bytes.data(), bytes.size()); r != TILDRA_OK) {
                return r;
            }
            const std::optional<BlockHeader> h = read_block_header(bytes);
            if (!h || !block_fits(*h, f.block_size) || h->coded_size != coded || h->original_size != original) {
                return TILDRA_ERROR_DAMAGED;
            }
            const tildra_frame_block_entry entry{
                {f.order, i, f.content_before + i * f.block_size, original,
                 h->coding == STORED ? TILDRA_FORMAT_NONE : static_cast<tildra_format>(h->coding)},
                at,
                h->coded_size};
            // The entry lives on this loop's stack, so `visit` must copy what it wants to keep.
            // Blocks visited before a later one fails have already been reported.
            visit(opaque, &entry);
        }
    }
    return TILDRA_OK;
}

// Points into the vector of frames, which must not grow or be reordered while one of these is in
// use.
struct Wanted {
    const FrameIndex* frame;
    std::uint64_t block;
};

// Built from the index alone, so a block can be named even when its own header could not be read.
// Only the coding has to come from the caller.
tildra_frame_block name_block(const FrameIndex& f, std::uint64_t block, std::uint8_t coding) {
    const std::uint64_t offset = block * f.block_size;
    return {f.order, block, f.content_before + offset, std::min<std::uint64_t>(f.block_size, f.content - offset),
            coding == STORED ? TILDRA_FORMAT_NONE : static_cast<tildra_format>(coding)};
}

// Reads the wanted block into the restorer, checking its header against
// the seek table; the block's name when it disagrees.
std::optional<tildra_frame_block> read_block(const tildra_frame_source& source, const Wanted& w, BlockRestorer& r,
                                             tildra_result& result) {
    const FrameIndex& f = *w.frame;
    const std::uint64_t at = f.offsets[w.block];
    const std::uint64_t coded = f.offsets[w.block + 1] - at - BLOCK_HEADER_SIZE;
    const std::uint64_t original = std::min<std::uint64_t>(f.block_size, f.content - w.block * f.block_size);
    std::array<std::uint8_t, BLOCK_HEADER_SIZE> bytes{};
    result = read_exact(source, at, bytes.data(), bytes.size());
    if (result != TILDRA_OK) {
        // The header never arrived, so its coding is unknown and the block is named with
        // TILDRA_FORMAT_NONE.
        return name_block(f, w.block, STORED);
    }
    const std::optional<BlockHeader> h = read_block_header(bytes);
    if (!h || !block_fits(*h, f.block_size) || h->coded_size != coded || h->original_size != original) {
        result = TILDRA_ERROR_DAMAGED;
        return name_block(f, w.block, h ? h->coding : STORED);
    }
    // The header has to be set first, as coded_room() takes its size from it. The coded bytes are
    // then read straight into the restorer's buffer, without a copy between.
    r.start(*h);
    result = read_exact(source, at + BLOCK_HEADER_SIZE, r.coded_room(), h->coded_size);
    if (result != TILDRA_OK) {
        return name_block(f, w.block, h->coding);
    }
    return std::nullopt;
}

// Works in rounds: blocks are read one after another into the decoder's slots, restored together,
// then delivered in content order. `written` grows with each delivery, so after a failure it tells
// how many bytes were already placed in `dst`.
tildra_result read_range(tildra_frame_decoder& d, const tildra_frame_source& source, std::uint64_t offset,
                         std::uint8_t* dst, std::size_t length, std::size_t& written) {
    const Allocator& allocator = decoder_allocator(d);
    HandleVector<FrameIndex> frames{HandleAllocator<FrameIndex>(allocator)};
    // All of the source's frames are indexed before any content is restored, so a damaged seek
    // table fails the call even when the range lies in another frame.
    if (const tildra_result r = index_source(source, allocator, frames); r != TILDRA_OK) {
        return fail_decoder(d, r, std::nullopt);
    }
    const std::uint64_t total = frames.back().content_before + frames.back().content;
    // Clips the range to the content without overflow. With a total of 1000, offset 900 and length
    // 500 give a stop of 1000; offset 1200 gives a stop of 1200, so nothing is restored and the
    // call succeeds with 0 bytes.
    const std::uint64_t stop = offset >= total ? offset : offset + std::min<std::uint64_t>(length, total - offset);
    std::uint64_t at = offset;  // the next content byte to restore
    // Kept across rounds and only ever raised, since the range is walked forwards.
    std::size_t frame = 0;
    // A frame whose whole content the range holds is checked against its
    // footer's hash as well.
    Hasher whole;
    // Copies a piece to the caller and moves `at`. Pieces must come in content order without gaps,
    // because both the output position and the running hash depend on it.
    const auto deliver = [&](const FrameIndex& f, std::span<const std::uint8_t> bytes) {
        const std::uint64_t end = f.content_before + f.content;
        const bool held_whole = f.content_before >= offset && end <= stop;
        if (held_whole) {
            if (at == f.content_before) {
                whole.reset();
            }
            whole.update(bytes);
        }
        std::memcpy(dst + written, bytes.data(), bytes.size());
        written += bytes.size();
        at += bytes.size();
        // `at` has moved by now, so the hash is compared just once, with the frame's last byte.
        // When it differs, the frame's bytes are already in `dst` and counted.
        return !held_whole || at != end || whole.digest() == f.content_hash;
    };
    const unsigned threads = decoder_threads(d);
    while (at < stop) {
        // The round: the next blocks that hold bytes of the range, one for each thread.
        Wanted wanted[MAX_THREADS];
        std::size_t round = 0;
        std::uint64_t reach = at;
        while (round < threads && reach < stop) {
            // Passes frames that end at or before `reach`, empty ones included. It cannot run off
            // the list, as `reach` is below `stop`, which is then at most the total.
            while (reach >= frames[frame].content_before + frames[frame].content) {
                ++frame;
            }
            const FrameIndex& f = frames[frame];
            const std::uint64_t block = (reach - f.content_before) / f.block_size;
            wanted[round++] = {&f, block};
            // The next position is the block's end or the frame's, whichever is nearer. For a
            // frame with 5000 bytes before it, 2500 of its own and blocks of 1000, a reach of 6300
            // gives block 1 and moves to 7000; block 2 then moves it to 7500.
            reach = std::min(f.content_before + f.content, f.content_before + (block + 1) * f.block_size);
        }
        std::optional<tildra_frame_block> bad;
        tildra_result bad_result = TILDRA_OK;
        std::size_t readable = 0;
        for (; readable < round; ++readable) {
            // The first block that cannot be read ends the gathering, but not the round: those
            // before it are still restored and delivered, so the caller gets all the content in
            // front of the failure.
            bad = read_block(source, wanted[readable], decoder_slot(d, readable), bad_result);
            if (bad) {
                break;
            }
        }
        decoder_restore(d, readable);
        for (std::size_t i = 0; i < readable; ++i) {
            const Restored found = decoder_slot(d, i).found();
            // Slots are looked at in content order, so the earliest failing block is the one
            // reported. When memory ran out no block is named, as none was found damaged.
            if (found != Restored::whole) {
                const Wanted& w = wanted[i];
                return fail_decoder(d, found == Restored::memory ? TILDRA_ERROR_MEMORY : TILDRA_ERROR_DAMAGED,
                                    found == Restored::memory
                                        ? std::nullopt
                                        : std::optional(name_block(*w.frame, w.block, decoder_slot(d, i).header().coding)));
            }
            const Wanted& w = wanted[i];
            const std::uint64_t first = w.frame->content_before + w.block * w.frame->block_size;
            const std::span<const std::uint8_t> content = decoder_slot(d, i).content();
            // Not zero only for the range's first block. If that starts at 6000 and `at` is 6300,
            // its first 300 bytes are skipped; with a stop of 7100 and blocks of 1000, it gives
            // 700 bytes and the next block 100.
            const std::uint64_t from = at - first;
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(content.size() - from, stop - at));
            if (!deliver(*w.frame, content.subspan(static_cast<std::size_t>(from), n))) {
                // Each block matched its own hash, yet the frame as a whole did not, so there is
                // no single block to name.
                return fail_decoder(d, TILDRA_ERROR_DAMAGED, std::nullopt);
            }
        }
        if (bad) {
            // Held back until the good blocks were delivered. A failed read says nothing about the
            // block itself, so it is reported without one.
            return fail_decoder(d, bad_result, bad_result == TILDRA_ERROR_READ ? std::nullopt : bad);
        }
    }
    return TILDRA_OK;
}

struct Memory {
    const std::uint8_t* bytes;
    std::size_t size;
};

// Lets a buffer in memory be used as a frame source. It gives fewer bytes than asked only at the
// buffer's end, and 0 from there on; the buffer stays the caller's.
long long read_memory(void* opaque, void* dst, std::size_t size, std::uint64_t offset) {
    const Memory& m = *static_cast<const Memory*>(opaque);
    if (offset >= m.size) {
        return 0;
    }
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, m.size - offset));
    std::memcpy(dst, m.bytes + offset, n);
    return static_cast<long long>(n);
}

bool valid_source(const tildra_frame_source* source) { return source != nullptr && source->read != nullptr; }

}  // namespace
}  // namespace tildra::frame

using namespace tildra;
using namespace tildra::frame;

extern "C" {

tildra_result tildra_frame_source_content_size(const tildra_frame_source* source, uint64_t* size) {
    if (!valid_source(source) || size == nullptr) {
        return TILDRA_ERROR_ARGUMENT;
    }
    *size = 0;
    return content_size_of(*source, *size);
}

tildra_result tildra_frame_list(const tildra_frame_source* source, uint64_t* frames,
                               void (*block)(void* opaque, const tildra_frame_block_entry* entry), void* opaque) {
    if (!valid_source(source) || frames == nullptr) {
        return TILDRA_ERROR_ARGUMENT;
    }
    *frames = 0;
    try {
        // Must be declared before the vector, whose allocator keeps a pointer to it and still
        // needs it when the vector is destroyed.
        const Allocator allocator = allocator_of(nullptr);
        HandleVector<FrameIndex> index{HandleAllocator<FrameIndex>(allocator)};
        if (const tildra_result r = index_source(*source, allocator, index); r != TILDRA_OK) {
            return r;
        }
        *frames = index.size();
        // Without a callback only the frames are counted and no block header is read. With one,
        // the count in `frames` is already set and stays even if listing the blocks fails.
        return block == nullptr ? TILDRA_OK : list_blocks(*source, index, block, opaque);
    } catch (const std::bad_alloc&) {
        return TILDRA_ERROR_MEMORY;
    }
}

tildra_result tildra_frame_content_size(const void* src, size_t src_size, uint64_t* size) {
    // A null `src` is accepted with a size of 0; it then counts as an empty source and is refused
    // as no frame.
    if ((src == nullptr && src_size != 0) || size == nullptr) {
        return TILDRA_ERROR_ARGUMENT;
    }
    Memory memory{static_cast<const std::uint8_t*>(src), src_size};
    const tildra_frame_source source{read_memory, src_size, &memory};
    return tildra_frame_source_content_size(&source, size);
}

tildra_result tildra_frame_read_range(tildra_frame_decoder* d, const tildra_frame_source* source, uint64_t offset,
                                      void* dst, size_t length, size_t* written) {
    if (d == nullptr || !valid_source(source) || written == nullptr || (dst == nullptr && length != 0)) {
        return TILDRA_ERROR_ARGUMENT;
    }
    *written = 0;
    // Comes after the argument checks, so a call refused for its arguments leaves the decoder's
    // state as it was.
    reset_decoder(*d);
    try {
        return read_range(*d, *source, offset, static_cast<std::uint8_t*>(dst), length, *written);
    } catch (const std::bad_alloc&) {
        // No exception may pass into a C caller, so running out of memory while indexing or
        // reading becomes a result, recorded in the decoder as well.
        return fail_decoder(*d, TILDRA_ERROR_MEMORY, std::nullopt);
    }
}

tildra_result tildra_frame_read_range_in(tildra_frame_decoder* d, const void* src, size_t src_size, uint64_t offset,
                                         void* dst, size_t length, size_t* written) {
    if (src == nullptr && src_size != 0) {
        return TILDRA_ERROR_ARGUMENT;
    }
    Memory memory{static_cast<const std::uint8_t*>(src), src_size};
    const tildra_frame_source source{read_memory, src_size, &memory};
    // `memory` and `source` live on this stack frame, which is enough because the source is used
    // only during the call. The remaining arguments are checked there.
    return tildra_frame_read_range(d, &source, offset, dst, length, written);
}

}  // extern "C"
