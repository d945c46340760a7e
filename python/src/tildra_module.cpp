// tildra._tildra: the library's calls over Python's bytes-like objects, with
// the GIL released while they code: frames (one-shot, streaming, threads and
// random access), the classic streams, and the check that the tildra command
// appends after a classic stream (written and verified as the command does,
// so that files go both ways between the two).
//
// Only the public header of the library is used. Each Compressor,
// Decompressor and FrameSource owns its handles; a mutex of its own keeps two
// Python threads from coding through one object at once. Every call takes
// that mutex only after it has released the GIL, so a thread holding the
// mutex may take the GIL back (a frame source's reads through Python do).

#include <pybind11/pybind11.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

// Compiled in, so the module needs no libxxhash at run time.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include "tildra/tildra.h"

namespace py = pybind11;

namespace {

using Bytes = std::span<const std::uint8_t>;

// ---- Errors ----------------------------------------------------------------

// A failure of the library, or damage found by the check, raised as the
// Python exception of its result once the GIL is held again.
struct Failure {
    // Picks the exception class in error_type_of and reaches Python as the integer attribute
    // `result`.
    tildra_result result;
    std::string message;
    std::optional<tildra_frame_block> block;  // the damaged block of a frame
};

// Throws a C++ exception and touches no Python object, so it can be called while the GIL is
// released; the translator registered in PYBIND11_MODULE makes the Python exception from it later.
[[noreturn]] void fail(tildra_result result) { throw Failure{result, tildra_result_text(result), std::nullopt}; }

// For damage that this module finds itself, where the text can say more than the library's general
// one for the result.
[[noreturn]] void fail_damaged(std::string message) {
    throw Failure{TILDRA_ERROR_DAMAGED, std::move(message), std::nullopt};
}

// A call on a Decompressor whose stream has ended: EOFError, as lzma's.
struct StreamEnded {};

// The exception classes, made once when the module is imported.
struct ErrorTypes {
    // The parent of the other three, and the class of results that have none of their own.
    PyObject* base = nullptr;
    PyObject* format = nullptr;
    PyObject* damaged = nullptr;
    // Derives from MemoryError as well, so either class catches it.
    PyObject* memory = nullptr;
};
// Plain pointers without a destructor: no reference is dropped at process exit, when the
// interpreter may already be gone.
ErrorTypes error_types;

// A failed read becomes an OSError, which does not derive from TildraError, so code that catches
// only TildraError lets it pass.
PyObject* error_type_of(tildra_result result) {
    switch (result) {
        case TILDRA_ERROR_FORMAT: return error_types.format;
        case TILDRA_ERROR_DAMAGED: return error_types.damaged;
        case TILDRA_ERROR_MEMORY: return error_types.memory;
        case TILDRA_ERROR_READ: return PyExc_OSError;
        default: return error_types.base;
    }
}

// Sets Python's error indicator and returns; it does not throw. Needs the GIL. The exception
// object is built first, rather than left to PyErr_SetObject, so that `result` and `block` can be
// set on it.
void raise_failure(const Failure& failure) {
    PyObject* type = error_type_of(failure.result);
    py::object error = py::reinterpret_steal<py::object>(PyObject_CallFunction(type, "s", failure.message.c_str()));
    if (!error) {
        return;  // the call set its own exception
    }
    error.attr("result") = static_cast<int>(failure.result);
    // None when no block is known, so `block` can be read on each exception made here without
    // testing whether the attribute exists.
    py::object block = py::none();
    if (failure.block) {
        const tildra_frame_block& b = *failure.block;
        py::dict d;
        d["frame"] = b.frame;
        d["index"] = b.index;
        d["offset"] = b.offset;
        d["size"] = b.size;
        // For a block, TILDRA_FORMAT_NONE means that its bytes are stored uncoded; for a whole
        // stream the same value means that no format was found.
        d["coding"] = b.coding == TILDRA_FORMAT_NONE ? py::object(py::str("stored"))
                                                     : py::object(py::str(tildra_format_name(b.coding)));
        block = d;
    }
    error.attr("block") = block;
    PyErr_SetObject(type, error.ptr());
}

// ---- Bytes-like arguments ------------------------------------------------

// The bytes of any object with the buffer protocol (bytes, bytearray,
// memoryview, array, mmap), held for as long as the call codes them.
class Input {
public:
    // PyBUF_SIMPLE asks for one contiguous run of bytes; an object that cannot give one sets its
    // own Python error, which is passed on. Throwing here skips the destructor, so a view that was
    // not obtained is not released.
    explicit Input(py::handle object) {
        if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0) {
            throw py::error_already_set();
        }
    }
    // Needs the GIL, which is why callers declare the Input outside the scope that releases it.
    ~Input() { PyBuffer_Release(&view_); }
    // A copy would release the same view twice.
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    // While the view is held a bytearray cannot be resized, so the pointer stays valid with the
    // GIL released.
    Bytes bytes() const { return {static_cast<const std::uint8_t*>(view_.buf), static_cast<std::size_t>(view_.len)}; }

private:
    Py_buffer view_{};
};

// Output gathered with the GIL released, straight into the bytes object that
// is handed to Python: no copy, and no second buffer of the output's size.
// The GIL is taken back only to make the object larger.
class Output {
public:
    Output() = default;
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    // The object is still here when a call failed before take() handed it on. Taking the GIL also
    // works on a thread that holds it already.
    ~Output() {
        if (bytes_ != nullptr) {
            const py::gil_scoped_acquire gil;
            Py_DECREF(bytes_);
        }
    }

    // Room for at least `least` more bytes.
    std::span<std::uint8_t> room(std::size_t least) {
        // Returns the whole free tail, which may be larger than `least`. The span holds only until
        // the next call that resizes, since that may move the bytes. Doubling keeps the number of
        // resizes small, as each needs the GIL: with capacity 65536, 60000 used and 65536 asked
        // for, the new capacity is max(131072, 125536) = 131072.
        if (capacity_ - used_ < least) {
            resize(std::max(capacity_ * 2, used_ + least));
        }
        return {data() + used_, capacity_ - used_};
    }
    // Counts bytes already written at the start of the last room(); `n` must not exceed that room.
    // Until then since() and take() do not include them, and the next room() would hand out the
    // same place again.
    void commit(std::size_t n) { used_ += n; }
    void append(Bytes data) {
        const auto place = room(data.size());
        std::copy(data.begin(), data.end(), place.begin());
        commit(data.size());
    }
    // The bytes committed from `from` on.
    Bytes since(std::size_t from) { return {data() + from, used_ - from}; }
    // `size` is the total capacity, not extra room as in room(), and it is met exactly without
    // doubling. Meant for callers that can estimate the output beforehand.
    void reserve(std::size_t size) {
        if (capacity_ < size) {
            resize(size);
        }
    }
    std::size_t size() const { return used_; }
    // The bytes, cut to what was written; with the GIL held.
    py::bytes take() {
        // No room was ever asked for, so there is no object to hand over.
        if (bytes_ == nullptr) {
            return py::bytes("", 0);
        }
        // Python reads the length from the object itself, so without the cut the bytes that were
        // reserved but not written would show up in the result. A failed resize has already freed
        // the object; clearing bytes_ keeps the destructor from releasing it again.
        if (used_ < capacity_ && _PyBytes_Resize(&bytes_, static_cast<Py_ssize_t>(used_)) != 0) {
            bytes_ = nullptr;
            throw py::error_already_set();
        }
        capacity_ = used_;
        // Passes the one reference on to the caller and leaves null behind, so the destructor has
        // nothing to release.
        return py::reinterpret_steal<py::bytes>(std::exchange(bytes_, nullptr));
    }

private:
    // Null until the first resize; used_ is 0 then, so room(0) gives an empty span.
    std::uint8_t* data() {
        return bytes_ == nullptr ? nullptr : reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(bytes_));
    }
    void resize(std::size_t size) {
        // Callers are inside a scope without the GIL, but a bytes object may be made or resized
        // only with it. They may also hold their object's mutex here, on which the lock order in
        // Compressor::compress depends.
        const py::gil_scoped_acquire gil;
        const auto n = static_cast<Py_ssize_t>(size);
        if (bytes_ == nullptr) {
            // A null source leaves the contents uninitialised for the coder to fill. The object
            // may be changed afterwards because no one else has a reference to it before take(),
            // which _PyBytes_Resize requires too.
            bytes_ = PyBytes_FromStringAndSize(nullptr, n);
        } else if (_PyBytes_Resize(&bytes_, n) != 0) {
            bytes_ = nullptr;  // _PyBytes_Resize freed it
        }
        if (bytes_ == nullptr) {
            // Python's MemoryError is dropped and the failure travels as a C++ exception, since
            // the GIL is given up again on the way out. Both counts go to 0 because the bytes they
            // described are gone.
            PyErr_Clear();
            used_ = capacity_ = 0;
            fail(TILDRA_ERROR_MEMORY);
        }
        capacity_ = size;
    }

    PyObject* bytes_ = nullptr;
    // used_ never exceeds it; the subtractions in room() would wrap around otherwise.
    std::size_t capacity_ = 0;
    std::size_t used_ = 0;
};

// ---- Handles and hashes ---------------------------------------------------

struct EncoderFree {
    void operator()(tildra_encoder* e) const { tildra_encoder_free(e); }
};
struct DecoderFree {
    void operator()(tildra_decoder* d) const { tildra_decoder_free(d); }
};
using EncoderPtr = std::unique_ptr<tildra_encoder, EncoderFree>;
using DecoderPtr = std::unique_ptr<tildra_decoder, DecoderFree>;
struct FrameEncoderFree {
    void operator()(tildra_frame_encoder* e) const { tildra_frame_encoder_free(e); }
};
struct FrameDecoderFree {
    void operator()(tildra_frame_decoder* d) const { tildra_frame_decoder_free(d); }
};
using FrameEncoderPtr = std::unique_ptr<tildra_frame_encoder, FrameEncoderFree>;
using FrameDecoderPtr = std::unique_ptr<tildra_frame_decoder, FrameDecoderFree>;

// The creating call gives a handle and no result code, so a null handle is reported as lack of
// memory; the other handles are treated alike.
EncoderPtr make_encoder(tildra_format format) {
    EncoderPtr encoder(tildra_encoder_create(format, nullptr));
    if (!encoder) {
        fail(TILDRA_ERROR_MEMORY);
    }
    return encoder;
}

DecoderPtr make_decoder(tildra_format format) {
    DecoderPtr decoder(tildra_decoder_create(format, nullptr));
    if (!decoder) {
        fail(TILDRA_ERROR_MEMORY);
    }
    return decoder;
}

FrameDecoderPtr make_frame_decoder(unsigned threads) {
    FrameDecoderPtr decoder(tildra_frame_decoder_create(threads, nullptr));
    if (!decoder) {
        fail(TILDRA_ERROR_MEMORY);
    }
    return decoder;
}

// A failure of a frame decoder, with the block it found damaged. Where the
// first frame's magic number was seen before the decoder was made, what it
// refuses as not a frame are bytes after a frame.
[[noreturn]] void fail_frame(const tildra_frame_decoder* decoder, tildra_result result);

[[noreturn]] void fail_after_frame(const tildra_frame_decoder* decoder, tildra_result result) {
    if (result == TILDRA_ERROR_FORMAT) {
        fail_damaged("the data after a frame are not another frame");
    }
    fail_frame(decoder, result);
}

[[noreturn]] void fail_frame(const tildra_frame_decoder* decoder, tildra_result result) {
    Failure failure{result, tildra_result_text(result), std::nullopt};
    tildra_frame_block block{};
    // The library may name no block even for damaged data; the general text and an empty `block`
    // then stay.
    if (result == TILDRA_ERROR_DAMAGED && tildra_frame_decoder_damaged_block(decoder, &block)) {
        failure.block = block;
        // The second number is one past the last byte: a block at offset 300 with size 100 reads
        // "bytes 300 to 400 of the content".
        failure.message = "block " + std::to_string(block.index) + " of frame " + std::to_string(block.frame) +
                          " (bytes " + std::to_string(block.offset) + " to " +
                          std::to_string(block.offset + block.size) + " of the content) is damaged";
    }
    throw failure;
}

struct HashStateFree {
    void operator()(XXH3_state_t* s) const { XXH3_freeState(s); }
};

// XXH3-64 (seed 0) of a byte sequence given in pieces.
class Hasher {
public:
    Hasher() : state_(XXH3_createState()) {
        if (!state_) {
            fail(TILDRA_ERROR_MEMORY);
        }
        // A new state holds no usable values until it is reset; this form of the reset sets seed
        // 0.
        XXH3_64bits_reset(state_.get());
    }
    void update(Bytes data) {
        // An empty span may carry a null pointer, which is kept away from the hash function.
        if (!data.empty()) {
            XXH3_64bits_update(state_.get(), data.data(), data.size());
            size_ += data.size();
        }
    }
    // The number of bytes hashed so far. CodedTail uses it as the position in the stream at which
    // its kept bytes begin.
    std::uint64_t size() const { return size_; }
    // Leaves the state unchanged, so more data may follow and a second call gives the same value.
    std::uint64_t digest() const { return XXH3_64bits_digest(state_.get()); }

private:
    std::unique_ptr<XXH3_state_t, HashStateFree> state_;
    std::uint64_t size_ = 0;
};

// ---- The check after a classic stream (docs/format.md, section 10) --------

constexpr std::size_t CHECK_SIZE = 28;
constexpr std::array<std::uint8_t, 4> CHECK_MAGIC{0x54, 0x4C, 0x43, 0x4B};  // "TLCK"

// On disk the magic is at 0, size at 4, hash at 12 and coded_hash at 20, the numbers as 8 bytes
// each, lowest byte first: 4 + 3 * 8 = 28 bytes, which is CHECK_SIZE.
struct Check {
    // The number of original bytes, before coding.
    std::uint64_t size = 0;
    // The hash of the original bytes.
    std::uint64_t hash = 0;
    // The hash of the coded stream alone; the check's own bytes are not part of it.
    std::uint64_t coded_hash = 0;
};

// Shifting instead of copying memory gives the same bytes on machines of either byte order: 0x0102
// is written as 02 01 followed by six zero bytes.
void put_le64(std::uint8_t* place, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        place[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// Goes from the last byte to the first, so the first ends up lowest, undoing put_le64. Eight bytes
// must be readable at `place`.
std::uint64_t get_le64(const std::uint8_t* place) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | place[i];
    }
    return value;
}

std::array<std::uint8_t, CHECK_SIZE> encode_check(const Check& check) {
    std::array<std::uint8_t, CHECK_SIZE> bytes{};
    std::copy(CHECK_MAGIC.begin(), CHECK_MAGIC.end(), bytes.begin());
    put_le64(bytes.data() + 4, check.size);
    put_le64(bytes.data() + 12, check.hash);
    put_le64(bytes.data() + 20, check.coded_hash);
    return bytes;
}

// Tests neither the magic nor the length; the caller must have matched the magic and hold at least
// CHECK_SIZE bytes, as read_after makes sure.
Check decode_check(Bytes bytes) {
    return Check{get_le64(bytes.data() + 4), get_le64(bytes.data() + 12), get_le64(bytes.data() + 20)};
}

// Whether `bytes` could be the start of a check: as many of the magic's
// bytes as there are.
bool may_start_check(Bytes bytes) {
    // No bytes at all count as a possible start, since n is then 0; read_after relies on this to
    // wait for more. The single byte 0x54 passes as well, while 0x54 0x00 does not.
    const std::size_t n = std::min(bytes.size(), CHECK_MAGIC.size());
    return std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n), CHECK_MAGIC.begin());
}

// ---- Formats ----------------------------------------------------------------

// The codings, then the frame: the names tildra.formats() lists.
std::vector<tildra_format> library_formats() {
    // Built from the library's own list on each call, and used both to look names up and to list
    // them in error texts, so the names offered are the names accepted.
    std::vector<tildra_format> formats;
    for (std::size_t i = 0; i < tildra_format_count(); ++i) {
        formats.push_back(tildra_format_at(i));
    }
    formats.push_back(TILDRA_FORMAT_FRAME);
    return formats;
}

// The match is exact, including case. "auto" is not in the list, so parse_choice has to deal with
// it before it asks here.
std::optional<tildra_format> format_named(std::string_view name) {
    for (tildra_format f : library_formats()) {
        if (name == tildra_format_name(f)) {
            return f;
        }
    }
    return std::nullopt;
}

std::string format_names() {
    std::string names;
    for (tildra_format f : library_formats()) {
        names += names.empty() ? "" : ", ";
        names += tildra_format_name(f);
    }
    return names;
}

// What a Compressor writes: a frame (of blocks coded as "auto" chooses), or
// one classic stream.
struct Choice {
    // Also the meaning of "auto": parse_choice leaves this default as it is for that name.
    tildra_format format = TILDRA_FORMAT_FRAME;
    bool check = true;       // classic streams: the tildra command's check after it
    unsigned threads = 1;    // frames: 0 for one per core
    std::uint32_t block_size = 0;  // frames: 0 for the library's default
};

// Runs with the GIL held and before any handle is made, so a bad argument raises ValueError
// instead of a result of the library.
Choice parse_choice(const std::string& name, bool check, long threads, const py::object& block_size) {
    Choice choice;
    choice.check = check;
    if (name != "auto") {
        const auto f = format_named(name);
        if (!f) {
            throw py::value_error("unknown format '" + name + "': choose auto, " + format_names());
        }
        choice.format = *f;
    }
    if (threads < 0) {
        throw py::value_error("threads must be 0 (one per core) or more");
    }
    // Looks at the arguments as they were given. For a classic stream threads=1 passes, being the
    // default, while 0 or 2 is refused, and so is any block_size other than None.
    if (choice.format != TILDRA_FORMAT_FRAME && (threads != 1 || !block_size.is_none())) {
        throw py::value_error("threads and block_size are for frames (format \"auto\" or \"frame\"), not " + name);
    }
    choice.threads = static_cast<unsigned>(threads);
    if (!block_size.is_none()) {
        // Read in a wider type than the field has, so that the range test sees the true number:
        // 4294967297 cut to 32 bits would be 1.
        const auto size = block_size.cast<long long>();
        if (size < TILDRA_FRAME_BLOCK_SIZE_MIN || size > static_cast<long long>(TILDRA_FRAME_BLOCK_SIZE_MAX)) {
            throw py::value_error("block_size must be from " + std::to_string(TILDRA_FRAME_BLOCK_SIZE_MIN) + " to " +
                                  std::to_string(TILDRA_FRAME_BLOCK_SIZE_MAX));
        }
        choice.block_size = static_cast<std::uint32_t>(size);
    }
    return choice;
}

tildra_frame_params frame_params(const Choice& choice) {
    // Starts from the library's defaults so that fields not set here hold valid values.
    tildra_frame_params params = tildra_frame_params_default();
    // Here the value asks for no fixed coding: the library chooses one for each block.
    params.coding = TILDRA_FORMAT_NONE;
    params.block_size = choice.block_size;
    params.threads = choice.threads;
    return params;
}

// The format a Decompressor requires: None for any.
tildra_format parse_wanted(const py::object& name) {
    if (name.is_none()) {
        // StreamReader::start takes this value as no restriction.
        return TILDRA_FORMAT_NONE;
    }
    const auto text = name.cast<std::string>();
    if (const auto f = format_named(text)) {
        return *f;
    }
    throw py::value_error("unknown format '" + text + "': choose None, " + format_names());
}

unsigned parse_threads(long threads) {
    if (threads < 0) {
        throw py::value_error("threads must be 0 (one per core) or more");
    }
    return static_cast<unsigned>(threads);
}

// ---- Compressing -----------------------------------------------------------

constexpr std::size_t OUTPUT_STEP = std::size_t{1} << 16;

// Codes `data` through a classic or a frame encoder into `out`.
template <typename Encoder, typename Encode>
void encode_into(Encoder* encoder, Encode encode, Bytes data, tildra_input input, Output& out) {
    // Stays the same across the rounds, so its `pos` lets each round go on where the one before
    // stopped.
    tildra_in_buffer in{data.data(), data.size(), 0};
    for (;;) {
        // Asked for anew each round, because the commit below uses up part of the old span and
        // growing may move the bytes.
        const auto room = out.room(OUTPUT_STEP);
        tildra_out_buffer o{room.data(), room.size(), 0};
        const tildra_result r = encode(encoder, &in, &o, input);
        out.commit(o.pos);
        if (tildra_is_error(r)) {
            fail(r);
        }
        // TILDRA_OK is the end of the stream, TILDRA_NEEDS_INPUT the end of what can be done with
        // `data`. After any other result that is no error the loop offers more room and calls
        // again.
        if (r == TILDRA_OK || r == TILDRA_NEEDS_INPUT) {
            return;
        }
    }
}

// One classic stream and, when asked for, its check.
class StreamWriter {
public:
    // With `check` false the hashes are still kept up to date; only the appending in finish() is
    // left out.
    StreamWriter(tildra_format format, bool check) : check_(check), encoder_(make_encoder(format)) {}

    void write(Bytes data, Output& out) { code(data, TILDRA_INPUT_CONTINUES, out); }

    void finish(Output& out) {
        // Has to come before the check is built: ending the stream can still produce coded bytes,
        // and coded_ must cover them.
        code({}, TILDRA_INPUT_ENDS, out);
        if (check_) {
            // Appended directly rather than through code(), so the check does not enter the hash
            // it contains.
            out.append(encode_check(Check{original_.size(), original_.digest(), coded_.digest()}));
        }
    }

private:
    void code(Bytes data, tildra_input input, Output& out) {
        original_.update(data);
        // `out` may already hold coded bytes, since the one-shot compress sends write() and
        // finish() into the same Output. A position is kept rather than a pointer because the
        // buffer may move while it grows.
        const std::size_t before = out.size();
        encode_into(encoder_.get(), tildra_encode, data, input, out);
        // Hashes just what this call added: with 100 bytes before and 160 after, those from 100 to
        // 159.
        coded_.update(out.since(before));
    }

    bool check_;
    EncoderPtr encoder_;
    Hasher original_;
    Hasher coded_;
};

// One frame; its blocks carry their own checks.
class FrameWriter {
public:
    explicit FrameWriter(const Choice& choice) {
        const tildra_frame_params params = frame_params(choice);
        encoder_.reset(tildra_frame_encoder_create(&params, nullptr));
        if (!encoder_) {
            fail(TILDRA_ERROR_MEMORY);
        }
    }
    void write(Bytes data, Output& out) {
        encode_into(encoder_.get(), tildra_frame_encode, data, TILDRA_INPUT_CONTINUES, out);
    }
    void finish(Output& out) { encode_into(encoder_.get(), tildra_frame_encode, Bytes{}, TILDRA_INPUT_ENDS, out); }

private:
    FrameEncoderPtr encoder_;
};

// Exactly one of frame_ and stream_ is set, by the constructor and for good, so the methods choose
// the writer by testing frame_. The writer carries the coding state from call to call, while each
// call collects its bytes in an Output of its own.
class Compressor {
public:
    Compressor(const std::string& format, bool check, long threads, const py::object& block_size)
        : choice_(parse_choice(format, check, threads, block_size)) {
        if (choice_.format == TILDRA_FORMAT_FRAME) {
            frame_.emplace(choice_);
        } else {
            stream_.emplace(choice_.format, choice_.check);
        }
    }

    py::bytes compress(py::handle data) {
        // Taken before the GIL is released and declared outside the inner block, so that its
        // destructor runs with the GIL held again.
        const Input input(data);
        Output out;
        {
            // The GIL goes first, then the mutex is taken; leaving the block undoes this in
            // reverse, so the mutex is free before the thread waits for the GIL. Waiting for the
            // mutex with the GIL held could block both threads for good, since the one that codes
            // may need the GIL to enlarge its Output.
            py::gil_scoped_release unlocked;
            const std::lock_guard lock(mutex_);
            if (flushed_) {
                // A C++ exception at this point; pybind11 makes the Python ValueError after the
                // block has been left and the GIL is back.
                throw py::value_error("the compressor has been flushed");
            }
            frame_ ? frame_->write(input.bytes(), out) : stream_->write(input.bytes(), out);
        }
        return out.take();
    }

    py::bytes flush() {
        Output out;
        {
            py::gil_scoped_release unlocked;
            const std::lock_guard lock(mutex_);
            if (flushed_) {
                throw py::value_error("repeated call to flush()");
            }
            // Set before the work, so that a finish() that fails cannot be run a second time on an
            // encoder that was already told its input ended.
            flushed_ = true;
            frame_ ? frame_->finish(out) : stream_->finish(out);
        }
        return out.take();
    }

    // Needs no mutex, as choice_ does not change after the constructor. For "auto" this gives the
    // frame's name.
    std::string format() const { return tildra_format_name(choice_.format); }

private:
    std::mutex mutex_;
    Choice choice_;
    std::optional<StreamWriter> stream_;
    std::optional<FrameWriter> frame_;
    bool flushed_ = false;
};

// ---- Restoring --------------------------------------------------------------

// How many of the input's last bytes a reader keeps back from the hash of the
// coded stream: enough for the bytes past the stream's end that the decoder
// took before it found the end, and the stream's last CHECK_SIZE bytes before
// them.
constexpr std::size_t TAIL_KEPT = 1024;

// The bytes given to the decoder: hashed as they come, but the last
// TAIL_KEPT kept back, since where the coded stream ends is known only
// afterwards.
class CodedTail {
public:
    // The hashed bytes followed by tail_ are everything given so far, in order, and tail_ holds at
    // most TAIL_KEPT bytes between calls.
    void add(Bytes data) {
        // The new bytes fill the tail by themselves, so the old tail is hashed first to keep the
        // order. With 500 bytes kept and 3000 arriving, the 500 and then the first 1976 are
        // hashed, and the last 1024 are kept.
        if (data.size() >= TAIL_KEPT) {
            hasher_.update(tail_);
            hasher_.update(data.first(data.size() - TAIL_KEPT));
            tail_.assign(data.end() - TAIL_KEPT, data.end());
            return;
        }
        tail_.insert(tail_.end(), data.begin(), data.end());
        if (tail_.size() > TAIL_KEPT) {
            // The surplus leaves from the front: 1000 kept and 100 new make 1100, so the oldest 76
            // are hashed and dropped.
            const std::size_t out = tail_.size() - TAIL_KEPT;
            hasher_.update(Bytes(tail_).first(out));
            tail_.erase(tail_.begin(), tail_.begin() + static_cast<std::ptrdiff_t>(out));
        }
    }
    // The bytes taken past the first `stream_size`.
    Bytes beyond(std::uint64_t stream_size) const {
        // Turns a position in the stream into an index in tail_. With 5000 bytes given, 3976 are
        // hashed; a stream of 4990 bytes ends at index 1014, which leaves 10 bytes beyond it. The
        // end must lie within the kept bytes, and hash_of_stream must not have run yet, as it
        // moves the hashed size on.
        return Bytes(tail_).subspan(static_cast<std::size_t>(stream_size - hasher_.size()));
    }
    // The last `n` bytes of the first `stream_size` (fewer when fewer were kept).
    Bytes last_of_stream(std::uint64_t stream_size, std::size_t n) const {
        const auto end = static_cast<std::size_t>(stream_size - hasher_.size());
        // With the stream's end at index 1014 and n = 28 this starts at 986. For an end at index
        // 20 it starts at 0 and gives 20 bytes, so the caller has to test the length.
        const std::size_t start = end > n ? end - n : 0;
        return Bytes(tail_).subspan(start, end - start);
    }
    std::uint64_t hash_of_stream(std::uint64_t stream_size) {
        // Adds the part of the tail that belongs to the stream but leaves tail_ as it is. From
        // then on beyond() and last_of_stream() would compute wrong indices, so this call comes
        // last.
        hasher_.update(Bytes(tail_).first(static_cast<std::size_t>(stream_size - hasher_.size())));
        return hasher_.digest();
    }

private:
    Hasher hasher_;
    std::vector<std::uint8_t> tail_;
};

// A classic stream and the check after it, if there is one, read as the
// tildra command reads it (docs/format.md, section 10).
class ClassicReader {
public:
    explicit ClassicReader(tildra_format wanted) : decoder_(make_decoder(wanted)) {}

    // Takes what it needs of `in` and writes at most `limit` bytes into `out`.
    // `input_ends`: no bytes follow those of `in`.
    void read(tildra_in_buffer& in, Output& out, std::size_t& limit, bool input_ends) {
        // `limit` is the caller's variable and counts down here, so the two calls that
        // StreamReader may make within one read share a single limit.
        while (stage_ == Stage::body) {
            // Stops even if the stream could end without further output; its end is then found by
            // a later call.
            if (limit == 0) {
                return;
            }
            // Remembers where this round's input starts, to know afterwards which bytes the
            // decoder took.
            const std::size_t start = in.pos;
            const auto room = out.room(std::min(limit, OUTPUT_STEP));
            // room() may return more than was asked for, so the size is cut to the limit: with 10
            // bytes left to give and 4096 free, the decoder is offered 10.
            tildra_out_buffer o{room.data(), std::min(room.size(), limit), 0};
            const tildra_result r =
                tildra_decode(decoder_.get(), &in, &o, input_ends ? TILDRA_INPUT_ENDS : TILDRA_INPUT_CONTINUES);
            // Input and output are recorded before the result is looked at, because end_body needs
            // the whole stream, this round included. The output is hashed from `room` now, since
            // the next round may move the buffer.
            coded_.add({static_cast<const std::uint8_t*>(in.src) + start, in.pos - start});
            original_.update({room.data(), o.pos});
            out.commit(o.pos);
            limit -= o.pos;
            // The decoder holds restored bytes that did not fit; Decompressor then reports that it
            // needs no input yet.
            pending_output_ = r == TILDRA_HAS_OUTPUT;
            if (tildra_is_error(r)) {
                fail(r);
            }
            if (r == TILDRA_OK) {
                // Moves stage_ on, which ends the loop.
                end_body();
            } else if (r == TILDRA_NEEDS_INPUT) {
                return;
            }
        }
        // A separate test, not an else: the body may have ended just now, and the check may
        // already be waiting in `in` or among the bytes the decoder took too many.
        if (stage_ == Stage::after) {
            read_after(in, input_ends);
        }
    }

    bool ended() const { return stage_ == Stage::done; }
    // Restored bytes come from the body alone; reading the check produces none.
    bool pending_output() const { return stage_ == Stage::body && pending_output_; }
    // The bytes this reader took past the end of its stream (and its check).
    Bytes after() const { return after_; }

private:
    enum class Stage { body, after, done };

    void end_body() {
        // The decoder may have taken input past the end of its stream, so its own count says where
        // the stream stopped, not the number of bytes it was given.
        const std::uint64_t stream_size = tildra_decoder_stream_size(decoder_.get());
        const Bytes beyond = coded_.beyond(stream_size);
        // The surplus may be the start of the check, so read_after looks at it before it takes
        // anything more from the input.
        after_.assign(beyond.begin(), beyond.end());
        const Bytes last = coded_.last_of_stream(stream_size, CHECK_SIZE);
        // The length is tested too, as may_start_check also accepts fewer bytes. A match is only
        // noted here; it counts as damage if no check follows the stream.
        swallowed_check_ = last.size() == CHECK_SIZE && may_start_check(last);
        // After beyond() and last_of_stream(), because it moves the position that both of them
        // count from.
        coded_hash_ = coded_.hash_of_stream(stream_size);
        stage_ = Stage::after;
    }

    // After the coded stream: its check, or the end of the input, or the
    // next stream.
    void read_after(tildra_in_buffer& in, bool input_ends) {
        // after_ is filled from `in` until it holds a whole check or cannot become one. It
        // survives between calls, so a check may arrive in pieces of any size.
        const auto* src = static_cast<const std::uint8_t*>(in.src);
        for (;;) {
            // Bytes that fit no check belong to whatever comes next and stay in after_, from which
            // after() gives them back. An empty after_ passes, so a stream without a check is not
            // taken as finished while input may still come.
            if (!may_start_check(after_)) {
                end_without_check();
                return;
            }
            if (after_.size() >= CHECK_SIZE) {
                verify(decode_check(Bytes(after_).first(CHECK_SIZE)));
                // What remains after the check's 28 bytes was taken by the decoder from the data
                // that follow.
                after_.erase(after_.begin(), after_.begin() + CHECK_SIZE);
                stage_ = Stage::done;
                return;
            }
            // With nothing left to take, more input is waited for unless it has ended. At the end,
            // no byte at all means a stream without a check, while 1 to 27 bytes that match the
            // magic as far as they go are a check cut short.
            if (in.pos == in.size) {
                if (!input_ends) {
                    return;
                }
                if (after_.empty()) {
                    end_without_check();
                    return;
                }
                fail_damaged("the check after the compressed stream is cut short");
            }
            // Takes no more than a check still lacks: with 5 bytes held and 100 waiting it takes
            // 23. If those turn out not to be a check, they go back through after().
            const std::size_t n = std::min(CHECK_SIZE - after_.size(), in.size - in.pos);
            after_.insert(after_.end(), src + in.pos, src + in.pos + n);
            in.pos += n;
        }
    }

    void end_without_check() {
        // A damaged stream that decodes past its end can swallow its check;
        // a stream of its own never ends in one.
        if (swallowed_check_) {
            fail_damaged("the compressed data are damaged: a check lies inside the coded stream");
        }
        stage_ = Stage::done;
    }

    void verify(const Check& check) const {
        // Compared first, so when the coded bytes differ as well the message speaks of the
        // restored data.
        if (check.size != original_.size() || check.hash != original_.digest()) {
            fail_damaged("the restored data do not match the check after the stream: they are damaged");
        }
        // Reached only when the restored data match, so it reports changed coded bytes that had no
        // effect on the output.
        if (check.coded_hash != coded_hash_) {
            fail_damaged("the compressed data do not match the check after the stream: they are damaged");
        }
    }

    DecoderPtr decoder_;
    // Goes from body to after to done and not back; read() carries on from the stage that the last
    // call reached.
    Stage stage_ = Stage::body;
    bool pending_output_ = false;
    CodedTail coded_;
    Hasher original_;
    std::uint64_t coded_hash_ = 0;
    bool swallowed_check_ = false;
    // In stage after, the bytes of a possible check gathered so far; in stage done, the bytes that
    // follow the stream and its check.
    std::vector<std::uint8_t> after_;
};

// Frames, one after another. Their end is known when the input ends, or
// when bytes after a frame start no frame: the decoder then says where its
// frames ended, and the bytes from there on are the next stream's.
class FrameReader {
public:
    explicit FrameReader(unsigned threads) : decoder_(make_frame_decoder(threads)) {}

    void read(tildra_in_buffer& in, Output& out, std::size_t& limit, bool input_ends) {
        // Goes round while the decoder has more to give. It stops when the limit is used up, when
        // input is needed, or when the frames have ended, by TILDRA_OK or through end_before.
        while (!ended_ && limit > 0) {
            const std::size_t start = in.pos;
            const auto room = out.room(std::min(limit, OUTPUT_STEP));
            tildra_out_buffer o{room.data(), std::min(room.size(), limit), 0};
            const tildra_result r = tildra_frame_decode(decoder_.get(), &in, &o,
                                                        input_ends ? TILDRA_INPUT_ENDS : TILDRA_INPUT_CONTINUES);
            out.commit(o.pos);
            limit -= o.pos;
            const Bytes taken{static_cast<const std::uint8_t*>(in.src) + start, in.pos - start};
            pending_output_ = r == TILDRA_HAS_OUTPUT;
            // Tested before the other errors, because after a finished frame this result marks the
            // start of other data and is no failure. end_before decides which of the two it is.
            if (r == TILDRA_ERROR_FORMAT) {
                end_before(taken);
                return;
            }
            if (tildra_is_error(r)) {
                fail_frame(decoder_.get(), r);
            }
            // end_before calls keep() itself and returns from there, so each round's bytes are
            // counted once.
            keep(taken);
            ended_ = r == TILDRA_OK;
            if (r == TILDRA_NEEDS_INPUT) {
                return;
            }
        }
    }
    bool ended() const { return ended_; }
    bool pending_output() const { return !ended_ && pending_output_; }
    Bytes after() const { return after_; }

private:
    // The last bytes given to the decoder, from which the bytes after the
    // frames are taken back.
    static constexpr std::size_t RECENT_KEPT = std::size_t{1} << 16;

    // fed_ counts everything the decoder has taken, while recent_ holds the end of it, at most
    // RECENT_KEPT bytes, so the last byte of recent_ is always byte number fed_.
    void keep(Bytes taken) {
        fed_ += taken.size();
        if (taken.size() >= RECENT_KEPT) {
            recent_.assign(taken.end() - RECENT_KEPT, taken.end());
            return;
        }
        recent_.insert(recent_.end(), taken.begin(), taken.end());
        if (recent_.size() > RECENT_KEPT) {
            recent_.erase(recent_.begin(), recent_.end() - RECENT_KEPT);
        }
    }

    void end_before(Bytes taken) {
        std::uint64_t frames_end = 0;
        // Without a finished frame there is no end to go back to, so the bytes cannot be handed on
        // as a following stream.
        if (tildra_frame_decoder_frames(decoder_.get(), &frames_end) == 0) {
            fail_damaged("the data after a frame are not another frame");
        }
        // Has to precede the subtraction below, as the bytes taken in this round are part of what
        // the decoder was given.
        keep(taken);
        // The bytes taken past the last frame: with 70000 given and the frames ending at 69990,
        // the last 10 bytes of recent_ go into after_.
        const std::uint64_t beyond = fed_ - frames_end;
        // Some of the bytes past the frames have already left recent_, so they cannot be given
        // back whole.
        if (beyond > recent_.size()) {
            fail_damaged("the data after a frame are not another frame");
        }
        after_.assign(recent_.end() - static_cast<std::ptrdiff_t>(beyond), recent_.end());
        ended_ = true;
    }

    FrameDecoderPtr decoder_;
    bool ended_ = false;
    bool pending_output_ = false;
    std::uint64_t fed_ = 0;
    std::vector<std::uint8_t> recent_;
    std::vector<std::uint8_t> after_;
};

// One stream of any format: its signature says which reader takes it.
class StreamReader {
public:
    StreamReader(tildra_format wanted, unsigned threads) : wanted_(wanted), threads_(threads) {}

    // `limit` is a copy of the caller's value, and the dispatch calls below count it down between
    // them.
    void read(tildra_in_buffer& in, Output& out, std::size_t limit, bool input_ends) {
        // No reader exists until the signature has been seen; later calls skip this part and go
        // straight to the reader.
        if (std::holds_alternative<std::monostate>(reader_)) {
            const auto* src = static_cast<const std::uint8_t*>(in.src);
            // The bytes are gathered across calls, since input may come one byte at a time.
            while (signature_size_ < signature_.size() && in.pos < in.size) {
                signature_[signature_size_++] = src[in.pos++];
            }
            // When the input has ended, a signature of fewer than four bytes goes on to start(),
            // which judges what there is.
            if (signature_size_ < signature_.size() && !input_ends) {
                return;
            }
            start();
            // The signature first, then the rest.
            tildra_in_buffer head{signature_.data(), signature_size_, 0};
            // These bytes have left `in`, so the reader must get them from here. The input counts
            // as ended only if nothing is left in `in`; otherwise the reader would take the
            // signature for the whole stream.
            dispatch(head, out, limit, input_ends && in.pos == in.size);
        }
        // Also runs in the call that made the reader, for the bytes behind the signature. A reader
        // that has ended takes nothing.
        dispatch(in, out, limit, input_ends);
    }

    bool ended() const {
        return std::visit(
            [](const auto& r) {
                if constexpr (std::is_same_v<std::decay_t<decltype(r)>, std::monostate>) {
                    return false;
                } else {
                    return r.ended();
                }
            },
            reader_);
    }
    bool pending_output() const {
        return std::visit(
            [](const auto& r) {
                if constexpr (std::is_same_v<std::decay_t<decltype(r)>, std::monostate>) {
                    return false;
                } else {
                    return r.pending_output();
                }
            },
            reader_);
    }
    Bytes after() const {
        if (const auto* classic = std::get_if<ClassicReader>(&reader_)) {
            return classic->after();
        }
        if (const auto* frame = std::get_if<FrameReader>(&reader_)) {
            return frame->after();
        }
        return {};
    }
    tildra_format format() const { return format_; }

private:
    void start() {
        const tildra_format found = tildra_detect_format(signature_.data(), signature_size_);
        // An unknown signature and a known one that was not asked for raise the same FormatError.
        if (found == TILDRA_FORMAT_NONE || (wanted_ != TILDRA_FORMAT_NONE && found != wanted_)) {
            fail(TILDRA_ERROR_FORMAT);
        }
        // Until here format_ is TILDRA_FORMAT_NONE, which Python sees as None.
        format_ = found;
        if (found == TILDRA_FORMAT_FRAME) {
            reader_.emplace<FrameReader>(threads_);
        } else {
            reader_.emplace<ClassicReader>(found);
        }
    }
    // start() must have made a reader; without one std::get throws.
    void dispatch(tildra_in_buffer& in, Output& out, std::size_t& limit, bool input_ends) {
        if (auto* frame = std::get_if<FrameReader>(&reader_)) {
            frame->read(in, out, limit, input_ends);
        } else {
            std::get<ClassicReader>(reader_).read(in, out, limit, input_ends);
        }
    }

    tildra_format wanted_;
    unsigned threads_;
    std::array<std::uint8_t, 4> signature_{};
    std::size_t signature_size_ = 0;
    tildra_format format_ = TILDRA_FORMAT_NONE;
    std::variant<std::monostate, ClassicReader, FrameReader> reader_;
};

// Adds what StreamReader does not keep between calls: input not yet taken, the bytes after the end
// and the first failure. Once eof_ or failed_ is set it stays set, and no more input reaches the
// reader.
class Decompressor {
public:
    Decompressor(const py::object& format, long threads)
        : reader_(parse_wanted(format), parse_threads(threads)) {}

    py::bytes decompress(py::handle data, Py_ssize_t max_length) {
        const Input input(data);
        Output out;
        {
            py::gil_scoped_release unlocked;
            const std::lock_guard lock(mutex_);
            run(input.bytes(), max_length, false, out);
        }
        return out.take();
    }

    py::bytes flush() {
        Output out;
        {
            py::gil_scoped_release unlocked;
            const std::lock_guard lock(mutex_);
            // After the end this returns empty bytes, where decompress() raises EOFError.
            if (!eof_) {
                // No new data and no limit: the reader works through the input still pending and
                // learns that nothing follows it.
                run({}, -1, true, out);
            }
        }
        return out.take();
    }

    // Takes the mutex just to read a flag, because a decompress() on another thread may be writing
    // it, so this can wait until that call is done. The GIL is released first, in the same order
    // as everywhere else.
    bool eof() {
        py::gil_scoped_release unlocked;
        const std::lock_guard lock(mutex_);
        return eof_;
    }
    bool needs_input() {
        py::gil_scoped_release unlocked;
        const std::lock_guard lock(mutex_);
        return needs_input_;
    }
    py::bytes unused_data() {
        // Copied under the mutex, as the bytes object can be made only once the GIL is back.
        std::vector<std::uint8_t> copy;
        {
            py::gil_scoped_release unlocked;
            const std::lock_guard lock(mutex_);
            copy = unused_;
        }
        return py::bytes(reinterpret_cast<const char*>(copy.data()), copy.size());
    }
    py::object format() {
        tildra_format f = TILDRA_FORMAT_NONE;
        {
            py::gil_scoped_release unlocked;
            const std::lock_guard lock(mutex_);
            f = reader_.format();
        }
        return f == TILDRA_FORMAT_NONE ? py::object(py::none()) : py::object(py::str(tildra_format_name(f)));
    }

private:
    void run(Bytes data, Py_ssize_t max_length, bool input_ends, Output& out) {
        if (eof_) {
            throw StreamEnded{};
        }
        // Throws a copy of the first failure on each later call, instead of feeding a decoder that
        // stopped midway.
        if (failed_) {
            throw *failed_;
        }
        // Input left over from a call that stopped at max_length comes first.
        std::vector<std::uint8_t> joined;
        if (!pending_.empty()) {
            // Leaves pending_ empty and moves the old bytes into `joined`, which `data` then
            // refers to, so `joined` has to live until the end of this function.
            joined.swap(pending_);
            joined.insert(joined.end(), data.begin(), data.end());
            data = joined;
        }
        tildra_in_buffer in{data.data(), data.size(), 0};
        // Any negative max_length means no limit.
        const std::size_t limit = max_length < 0 ? SIZE_MAX : static_cast<std::size_t>(max_length);
        try {
            reader_.read(in, out, limit, input_ends);
        } catch (const Failure& f) {
            // The bytes restored earlier in this call are dropped together with `out`. More input
            // would not help, so needs_input_ becomes false.
            failed_ = f;
            needs_input_ = false;
            throw;
        }
        // `data` may be the joined input: with 10 bytes pending, 20 new and 25 taken, 5 are left
        // over.
        const Bytes rest = data.subspan(in.pos);
        if (reader_.ended()) {
            eof_ = true;
            needs_input_ = false;
            // The order matters: the reader took these bytes before it left `rest`, so they come
            // first in the input.
            unused_.assign(reader_.after().begin(), reader_.after().end());
            unused_.insert(unused_.end(), rest.begin(), rest.end());
            return;
        }
        // `rest` refers to `joined` or to the caller's data, not to pending_, so the assignment
        // does not overwrite what it reads.
        pending_.assign(rest.begin(), rest.end());
        // More can come without input if some is still kept here, or if the decoder holds output
        // that did not fit.
        needs_input_ = pending_.empty() && !reader_.pending_output();
    }

    std::mutex mutex_;
    StreamReader reader_;
    std::vector<std::uint8_t> pending_;
    std::vector<std::uint8_t> unused_;
    bool eof_ = false;
    bool needs_input_ = true;
    std::optional<Failure> failed_;
};

// ---- Random access to frames ------------------------------------------------

// Frames read through a file descriptor (pread), from memory, or through a
// Python file object's seek() and read().
class FrameSource {
public:
    FrameSource(py::object source, long threads) : threads_(parse_threads(threads)) {
        if (py::isinstance<py::int_>(source)) {
            // The descriptor stays the caller's: it is not closed here and must stay open as long
            // as blocks are read.
            fd_ = source.cast<int>();
            // Gives the size but also moves the descriptor's offset; the reads do not depend on
            // it, since pread is told its own.
            const off_t end = ::lseek(fd_, 0, SEEK_END);
            if (end < 0) {
                throw py::value_error("the file descriptor is not of a file that can seek");
            }
            size_ = static_cast<std::uint64_t>(end);
        } else if (PyObject_CheckBuffer(source.ptr())) {
            // Kept as long as this object lives, so the memory stays in place between reads.
            memory_ = std::make_unique<Input>(source);
            size_ = memory_->bytes().size();
        } else if (py::hasattr(source, "read") && py::hasattr(source, "seek")) {
            file_ = source;
            // Whence 2 seeks from the end, and the position that seek() returns is then the size.
            size_ = file_.attr("seek")(0, 2).cast<std::uint64_t>();
        } else {
            throw py::type_error("a frame source is a file descriptor, a bytes-like object or a file object");
        }
        // Made before the first check() below, which may ask this decoder about a damaged block.
        decoder_ = make_frame_decoder(threads_);
        // The library reads the source during the calls below, and read_file takes the GIL for
        // each read, perhaps on another thread. Were it still held here, such a thread would wait
        // for good.
        py::gil_scoped_release unlocked;
        const std::lock_guard lock(mutex_);
        const tildra_frame_source s = library_source();
        check(tildra_frame_source_content_size(&s, &content_size_));
        read_layout();
    }

    // No mutex here or in the three methods below: they read values that the constructor sets and
    // nothing changes later.
    std::uint64_t content_size() const { return content_size_; }
    std::uint64_t size() const { return size_; }

    // Each block's place in the content, (offset, size), across the frames.
    py::list blocks() const {
        py::list list;
        for (const tildra_frame_block& b : blocks_) {
            list.append(py::make_tuple(b.offset, b.size));
        }
        return list;
    }
    // Each block's coding, in the same order: a coding's name or "stored".
    py::list codings() const {
        py::list list;
        for (const tildra_frame_block& b : blocks_) {
            list.append(b.coding == TILDRA_FORMAT_NONE ? "stored" : tildra_format_name(b.coding));
        }
        return list;
    }

    py::bytes read(std::uint64_t offset, std::size_t length) {
        std::string bytes;
        {
            py::gil_scoped_release unlocked;
            const std::lock_guard lock(mutex_);
            // Clips the request without going below zero. For a content of 1000 bytes, offset 990
            // with length 50 leaves 10, and offset 2000 leaves 0.
            const std::uint64_t left = content_size_ - std::min(offset, content_size_);
            length = static_cast<std::size_t>(std::min<std::uint64_t>(length, left));
            bytes.resize(length);
            std::size_t written = 0;
            tildra_result r = TILDRA_OK;
            if (memory_) {
                const Bytes m = memory_->bytes();
                // Data in memory are handed to the library directly, not through the read_memory
                // callback.
                r = tildra_frame_read_range_in(decoder_.get(), m.data(), m.size(), offset, bytes.data(), length,
                                               &written);
            } else if (length > 0) {
                const tildra_frame_source s = library_source();
                r = tildra_frame_read_range(decoder_.get(), &s, offset, bytes.data(), length, &written);
            }
            check(r);
            // Drops the zero bytes that the first resize put where nothing was restored.
            bytes.resize(written);
        }
        // Copies the result into a Python object, which is possible only here, with the GIL held
        // again.
        return py::bytes(bytes);
    }

private:
    tildra_frame_source library_source() {
        // `this` is the opaque pointer that the callbacks cast back. Memory is tested first, then
        // the descriptor, and what remains is a file object. size_ must be known before this is
        // called.
        return tildra_frame_source{memory_ ? read_memory : fd_ >= 0 ? read_fd : read_file, size_, this};
    }

    void check(tildra_result r) {
        // The library passes back only a result code, so the reason is taken from the text that
        // the callback left in read_error_.
        if (r == TILDRA_ERROR_READ) {
            throw Failure{r, read_error_.empty() ? std::string(tildra_result_text(r)) : read_error_, std::nullopt};
        }
        if (r == TILDRA_ERROR_FORMAT) {
            throw Failure{r, "not frames: the data do not end with a frame", std::nullopt};
        }
        if (tildra_is_error(r)) {
            fail_frame(decoder_.get(), r);
        }
    }

    static long long read_memory(void* opaque, void* dst, size_t size, uint64_t offset) {
        const Bytes m = static_cast<FrameSource*>(opaque)->memory_->bytes();
        // Tested before the subtraction below, which would wrap around otherwise. A read across
        // the end is cut short: from 100 bytes, 20 at offset 90 give 10.
        if (offset >= m.size()) {
            return 0;
        }
        const std::size_t n = std::min<std::size_t>(size, m.size() - static_cast<std::size_t>(offset));
        std::memcpy(dst, m.data() + offset, n);
        return static_cast<long long>(n);
    }

    static long long read_fd(void* opaque, void* dst, size_t size, uint64_t offset) {
        auto* self = static_cast<FrameSource*>(opaque);
        for (;;) {
            // Does not use the descriptor's shared offset, so several of the library's threads can
            // read at once without a lock. A count below `size` is returned as it is.
            const ssize_t n = ::pread(self->fd_, dst, size, static_cast<off_t>(offset));
            if (n >= 0) {
                return n;
            }
            // An interrupted call has read nothing and is simply repeated; any other error is
            // final.
            if (errno != EINTR) {
                // Several threads may fail at the same time and write the one text.
                const std::lock_guard lock(self->read_mutex_);
                self->read_error_ = std::string("cannot read the compressed file: ") + std::strerror(errno);
                return -1;
            }
        }
    }

    // The library's threads may read at once: one read at a time goes
    // through the file object, under the GIL.
    static long long read_file(void* opaque, void* dst, size_t size, uint64_t offset) {
        auto* self = static_cast<FrameSource*>(opaque);
        // Python may switch threads between the seek and the read; the lock keeps another read's
        // seek from coming between them.
        const std::lock_guard lock(self->read_mutex_);
        py::gil_scoped_acquire gil;
        try {
            self->file_.attr("seek")(offset);
            const py::bytes got = self->file_.attr("read")(size);
            const std::string_view view = got;
            // A file object may return more than it was asked for; the cut keeps the copy within
            // `dst`.
            const std::size_t n = std::min(view.size(), size);
            std::memcpy(dst, view.data(), n);
            return static_cast<long long>(n);
        } catch (py::error_already_set& e) {
            // The Python error ends in this callback and does not travel through the library: its
            // text is kept, -1 reports the failed read, and check() raises the OSError afterwards.
            self->read_error_ = std::string("cannot read the compressed file: ") + e.what();
            return -1;
        }
    }

    // Every block's place in the content, from the frames' seek tables and
    // block headers.
    void read_layout() {
        const tildra_frame_source s = library_source();
        std::uint64_t frames = 0;
        // Captures nothing, so it can be passed to the library as a plain function pointer; the
        // object comes in through `opaque`.
        const auto keep = [](void* opaque, const tildra_frame_block_entry* entry) {
            static_cast<FrameSource*>(opaque)->blocks_.push_back(entry->block);
        };
        check(tildra_frame_list(&s, &frames, keep, this));
    }

    // Held through the whole of read(), so one call at a time uses decoder_.
    std::mutex mutex_;
    // Separate from mutex_, which read() still holds while the callbacks run: a callback that
    // locked mutex_ would wait for its own caller. Guards read_error_ and the file object's
    // position.
    std::mutex read_mutex_;
    unsigned threads_;
    // Stays -1 unless the source is a descriptor, which is how library_source tells the two apart.
    int fd_ = -1;
    std::unique_ptr<Input> memory_;
    py::object file_;
    std::uint64_t size_ = 0;
    std::uint64_t content_size_ = 0;
    std::vector<tildra_frame_block> blocks_;
    // Written by the callbacks, read by check() once the library's call is over.
    std::string read_error_;
    FrameDecoderPtr decoder_;
};

// ---- One-shot calls -----------------------------------------------------

py::bytes compress(py::handle data, const std::string& format, bool check, long threads,
                   const py::object& block_size) {
    // The arguments and the input are Python objects, so both are dealt with before the GIL is
    // released.
    const Choice choice = parse_choice(format, check, threads, block_size);
    const Input input(data);
    Output out;
    {
        py::gil_scoped_release unlocked;
        const Bytes bytes = input.bytes();
        if (choice.format == TILDRA_FORMAT_FRAME) {
            const tildra_frame_params params = frame_params(choice);
            const std::size_t bound = tildra_frame_compress_bound(bytes.size(), choice.block_size);
            // No usable bound exists for such a size, so it is treated as memory that cannot be
            // had.
            if (bound == 0) {
                fail(TILDRA_ERROR_MEMORY);
            }
            // Room for the worst case lets a single call do the coding with no growth on the way;
            // take() cuts off what was not used.
            const auto room = out.room(bound);
            std::size_t written = 0;
            const tildra_result r =
                tildra_frame_compress(&params, bytes.data(), bytes.size(), room.data(), room.size(), &written);
            if (tildra_is_error(r)) {
                fail(r);
            }
            out.commit(written);
        } else {
            // Spares most of the growing on the way. encode_into still asks for OUTPUT_STEP free
            // bytes in each round, so the buffer may grow once more near the end.
            out.reserve(tildra_compress_bound(choice.format, bytes.size()) + CHECK_SIZE);
            StreamWriter writer(choice.format, choice.check);
            writer.write(bytes, out);
            writer.finish(out);
        }
    }
    return out.take();
}

// Frames that fill `data`, restored by one call into a buffer of their
// content size; false, with nothing restored, when the data are not frames
// alone (the streaming readers then say what they are).
bool decompress_frames(Bytes data, unsigned threads, Output& out) {
    std::uint64_t size = 0;
    // Finds the size without restoring anything, so on false `out` is untouched and the caller can
    // start over with the streaming readers.
    if (tildra_frame_content_size(data.data(), data.size(), &size) != TILDRA_OK) {
        return false;
    }
    const FrameDecoderPtr decoder = make_frame_decoder(threads);
    const auto room = out.room(static_cast<std::size_t>(size));
    std::size_t written = 0;
    const tildra_result r =
        tildra_frame_decompress_with(decoder.get(), data.data(), data.size(), room.data(), room.size(), &written);
    if (tildra_is_error(r)) {
        fail_after_frame(decoder.get(), r);
    }
    // Counted only after success; a failed call throws before this and leaves no partial result.
    out.commit(written);
    return true;
}

// Every stream of `data`, one after another, as the tildra command restores
// a file: classic streams with or without their checks, and frames.
py::bytes decompress(py::handle data, const py::object& format, long threads) {
    const tildra_format wanted = parse_wanted(format);
    const unsigned thread_count = parse_threads(threads);
    const Input input(data);
    Output out;
    {
        py::gil_scoped_release unlocked;
        Bytes rest = input.bytes();
        const tildra_format format_found = tildra_detect_format(rest.data(), rest.size());
        bool first = true;
        // decompress_frames stands last in the condition because it does the whole work: it runs
        // only for a frame that the caller accepts, and on true the content is already in `out`.
        if (format_found == TILDRA_FORMAT_FRAME && (wanted == TILDRA_FORMAT_NONE || wanted == format_found) &&
            decompress_frames(rest, thread_count, out)) {
            // Both settings are needed to skip the loop below, which runs while `first` is true or
            // bytes remain.
            rest = {};
            first = false;
        } else {
            // Restored text is seldom more than a few times its coded size.
            out.reserve(std::min<std::size_t>(rest.size() * 4, std::size_t{1} << 28) + 64);
        }
        // Runs at least once, so that empty input is judged by a StreamReader and not returned as
        // empty content.
        for (; first || !rest.empty(); first = false) {
            // Once a stream has been restored, bytes of no known format are damage, not an unknown
            // format.
            if (!first && tildra_detect_format(rest.data(), rest.size()) == TILDRA_FORMAT_NONE) {
                fail_damaged("the data after a compressed stream are neither its check nor another stream");
            }
            // A new reader for each stream, so a required format applies to all of them and the
            // hashes start afresh.
            StreamReader reader(wanted, thread_count);
            tildra_in_buffer in{rest.data(), rest.size(), 0};
            // All the input is here and no limit is set, so one call serves the whole stream. If
            // it takes 500 bytes, 12 of them past the stream's end, the next stream starts at 488.
            reader.read(in, out, SIZE_MAX, true);
            // What the reader took past its stream are the last bytes it took.
            rest = rest.subspan(in.pos - reader.after().size());
        }
    }
    return out.take();
}

}  // namespace

PYBIND11_MODULE(_tildra, m) {
    m.doc() = "The tildra library's calls; the package tildra builds its interface on them.";

    py::object exception = py::reinterpret_borrow<py::object>(PyExc_Exception);
    // Returns a new reference, which error_types keeps. A failure here makes the import fail with
    // Python's own error.
    const auto make_type = [&](const char* name, const char* doc, py::tuple bases) {
        PyObject* type = PyErr_NewExceptionWithDoc(name, doc, bases.ptr(), nullptr);
        if (type == nullptr) {
            throw py::error_already_set();
        }
        return type;
    };
    error_types.base = make_type("tildra.TildraError",
                                 "An error of the tildra library: `result` is the library's result code, `block`\n"
                                 "the damaged block of a frame (a dict: frame, index, offset, size, coding) or None.",
                                 py::make_tuple(exception));
    // Needed as the parent of the three classes below, so TildraError has to be made first.
    py::object base = py::reinterpret_borrow<py::object>(error_types.base);
    error_types.format = make_type("tildra.FormatError",
                                   "Not compressed data of a known format, or not of the format asked for.",
                                   py::make_tuple(base));
    error_types.damaged = make_type("tildra.DamagedError",
                                    "The compressed data are cut off or damaged, or do not match their check.",
                                    py::make_tuple(base));
    error_types.memory = make_type("tildra.OutOfMemoryError", "The library ran out of memory.",
                                   py::make_tuple(base, py::reinterpret_borrow<py::object>(PyExc_MemoryError)));
    // The module's attributes take references of their own; those in error_types stay even if an
    // attribute is deleted from the module.
    m.attr("TildraError") = base;
    m.attr("FormatError") = py::reinterpret_borrow<py::object>(error_types.format);
    m.attr("DamagedError") = py::reinterpret_borrow<py::object>(error_types.damaged);
    m.attr("OutOfMemoryError") = py::reinterpret_borrow<py::object>(error_types.memory);
    // pybind11 calls this with the GIL held, after the stack has unwound. Exceptions not caught
    // here, such as py::value_error, go on to the translators registered before it.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) {
                std::rethrow_exception(p);
            }
        } catch (const Failure& failure) {
            raise_failure(failure);
        } catch (const StreamEnded&) {
            PyErr_SetString(PyExc_EOFError, "already at the end of the stream");
        } catch (const std::bad_alloc&) {
            // The module's own buffers, as the library's: OutOfMemoryError.
            raise_failure(Failure{TILDRA_ERROR_MEMORY, tildra_result_text(TILDRA_ERROR_MEMORY), std::nullopt});
        }
    });

    m.attr("CHECK_SIZE") = CHECK_SIZE;
    m.attr("BLOCK_SIZE_MIN") = TILDRA_FRAME_BLOCK_SIZE_MIN;
    m.attr("BLOCK_SIZE_MAX") = TILDRA_FRAME_BLOCK_SIZE_MAX;
    m.attr("BLOCK_SIZE_DEFAULT") = TILDRA_FRAME_BLOCK_SIZE_DEFAULT;
    m.def("version", [] { return std::string(tildra_version_string()); },
          "The version of the tildra library the module is built on.");
    m.def(
        "formats",
        [] {
            py::list formats;
            for (tildra_format f : library_formats()) {
                formats.append(py::make_tuple(tildra_format_name(f), tildra_format_suffix(f)));
            }
            return formats;
        },
        "The library's formats as (name, suffix) pairs: the codings in the library's order, then the frame.");
    m.def(
        "detect_format",
        [](py::handle data) -> py::object {
            const Input input(data);
            const tildra_format f = tildra_detect_format(input.bytes().data(), input.bytes().size());
            return f == TILDRA_FORMAT_NONE ? py::object(py::none()) : py::object(py::str(tildra_format_name(f)));
        },
        py::arg("data"), "The name of the format whose signature `data` starts with, or None.");

    // The defaults agree with those of Compressor, so both choose the same format and check when
    // called without options.
    m.def("compress", &compress, py::arg("data"), py::arg("format") = "auto", py::arg("check") = true,
          py::arg("threads") = 1, py::arg("block_size") = py::none(),
          "Compresses a bytes-like object into one frame or stream (see tildra.compress).");
    m.def("decompress", &decompress, py::arg("data"), py::arg("format") = py::none(), py::arg("threads") = 1,
          "Restores every frame and stream of a bytes-like object (see tildra.decompress).");

    // The methods release the GIL themselves and not through a call guard, because they have to
    // read their arguments and build their results while it is held.
    py::class_<Compressor>(m, "Compressor", R"(Compressor(format="auto", check=True, threads=1, block_size=None)

Compresses data given in pieces into one frame or stream, as
lzma.LZMACompressor: compress() returns the coded bytes ready so far (often
b""), flush() the rest, after which the object takes nothing more. The bytes
are the same however the input is cut, and for a frame whatever the number
of threads. `format` is "auto" or "frame" (a frame of blocks of
`block_size` bytes, each coded in qor_b, or in zarn where qor_b does not
make it smaller, or stored where neither does, `threads` at once; 0 for one
per core) or a coding of
tildra.formats(), for one classic stream, followed by the tildra command's
check unless `check` is False. A frame written in pieces does not record its
size in its header, as tildra.compress's does, so their bytes differ there.)")
        .def(py::init<const std::string&, bool, long, const py::object&>(), py::arg("format") = "auto",
             py::arg("check") = true, py::arg("threads") = 1, py::arg("block_size") = py::none())
        .def("compress", &Compressor::compress, py::arg("data"),
             "Takes the bytes-like `data`; returns the coded bytes ready so far.")
        .def("flush", &Compressor::flush, "Ends the frame or stream; returns its last bytes.")
        .def_property_readonly("format", &Compressor::format, "The format written.");

    // The four properties lock the object's mutex, so reading one may wait for a decompress() that
    // runs on another thread.
    py::class_<Decompressor>(m, "Decompressor", R"(Decompressor(format=None, threads=1)

Restores one stream given in pieces, as lzma.LZMADecompressor: a classic
stream and its check, if one follows it (verified), or frames one after
another. decompress() returns what it restored; `eof` is True once the
stream is done, and `unused_data` holds the bytes given after it. The end of
frames, and of a classic stream without a check, is known only once the
input ends (or, for the classic stream, a byte after it arrives): flush()
says that the input ends, returns the rest of the data, and raises
DamagedError when the data are cut off. `format` None accepts any format, a
name only that one; `threads` restores that many blocks of a frame at once
(0: one per core).)")
        .def(py::init<const py::object&, long>(), py::arg("format") = py::none(), py::arg("threads") = 1)
        .def("decompress", &Decompressor::decompress, py::arg("data"), py::arg("max_length") = -1,
             R"(Restores what it can of the bytes-like `data`, at most `max_length` bytes when
it is not negative; the input left over is kept for the next call (then
`needs_input` is False, and data may be b""). EOFError once at the end.)")
        .def("flush", &Decompressor::flush, "Says that the input ends; returns the rest of the restored data.")
        .def_property_readonly("eof", &Decompressor::eof, "True once the end of the stream has been reached.")
        .def_property_readonly("needs_input", &Decompressor::needs_input,
                               "False when decompress() can return more before it needs more input.")
        .def_property_readonly("unused_data", &Decompressor::unused_data,
                               "The bytes given after the end of the stream (and its check).")
        .def_property_readonly("format", &Decompressor::format,
                               "The format of the stream, once its signature is in; else None.");

    // The constructor reads the whole layout, so bad data are reported there; blocks() and
    // codings() build a new list from it on each call without touching the source.
    py::class_<FrameSource>(m, "FrameSource", R"(FrameSource(source, threads=1)

Frames that fill a file, read by random access: only the blocks that hold
the bytes asked for are read and restored (`threads` of them at once).
`source` is a file descriptor (read with pread), a bytes-like object, or a
file object with seek() and read(). Raises FormatError or DamagedError when
the source does not end with whole frames.)")
        .def(py::init<py::object, long>(), py::arg("source"), py::arg("threads") = 1)
        .def_property_readonly("content_size", &FrameSource::content_size, "The size of the restored content.")
        .def_property_readonly("size", &FrameSource::size, "The size of the compressed source.")
        .def("blocks", &FrameSource::blocks, "Each block's (offset, size) in the content, in order.")
        .def("codings", &FrameSource::codings, "Each block's coding (\"qor_b\", \"zarn\", ... or \"stored\").")
        .def("read", &FrameSource::read, py::arg("offset"), py::arg("length"),
             "The content bytes [offset, offset + length), fewer at the end of the content.");
}
