// tildra._tildra: the library's calls over Python's bytes-like objects, with
// the GIL released while they code, and the check that the tildra command
// appends after a classic stream (written and verified as the command does,
// so that files go both ways between the two).
//
// Only the public header of the library is used. Each Compressor and
// Decompressor owns its handles; a mutex of its own keeps two Python threads
// from coding through one object at once, and is never held while the GIL is
// wanted.

#include <pybind11/pybind11.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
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
    tildra_result result;
    std::string message;
};

[[noreturn]] void fail(tildra_result result) { throw Failure{result, tildra_result_text(result)}; }

[[noreturn]] void fail_damaged(std::string message) { throw Failure{TILDRA_ERROR_DAMAGED, std::move(message)}; }

// A call on a Decompressor whose stream has ended: EOFError, as lzma's.
struct StreamEnded {};

// The exception classes, made once when the module is imported.
struct ErrorTypes {
    PyObject* base = nullptr;
    PyObject* format = nullptr;
    PyObject* damaged = nullptr;
    PyObject* memory = nullptr;
};
ErrorTypes error_types;

PyObject* error_type_of(tildra_result result) {
    switch (result) {
        case TILDRA_ERROR_FORMAT: return error_types.format;
        case TILDRA_ERROR_DAMAGED: return error_types.damaged;
        case TILDRA_ERROR_MEMORY: return error_types.memory;
        default: return error_types.base;
    }
}

void raise_failure(const Failure& failure) {
    PyObject* type = error_type_of(failure.result);
    py::object error = py::reinterpret_steal<py::object>(PyObject_CallFunction(type, "s", failure.message.c_str()));
    if (!error) {
        return;  // the call set its own exception
    }
    error.attr("result") = static_cast<int>(failure.result);
    PyErr_SetObject(type, error.ptr());
}

// ---- Bytes-like arguments ------------------------------------------------

// The bytes of any object with the buffer protocol (bytes, bytearray,
// memoryview, array, mmap), held for as long as the call codes them.
class Input {
public:
    explicit Input(py::handle object) {
        if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0) {
            throw py::error_already_set();
        }
    }
    ~Input() { PyBuffer_Release(&view_); }
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    Bytes bytes() const { return {static_cast<const std::uint8_t*>(view_.buf), static_cast<std::size_t>(view_.len)}; }

private:
    Py_buffer view_{};
};

// Output gathered with the GIL released, handed to Python as bytes.
class Output {
public:
    // Room for at least `least` more bytes.
    std::span<std::uint8_t> room(std::size_t least) {
        if (bytes_.size() - used_ < least) {
            bytes_.resize(std::max(bytes_.size() * 2, used_ + least));
        }
        return {reinterpret_cast<std::uint8_t*>(bytes_.data()) + used_, bytes_.size() - used_};
    }
    void commit(std::size_t n) { used_ += n; }
    void truncate(std::size_t size) { used_ = std::min(used_, size); }
    void append(Bytes data) {
        const auto place = room(data.size());
        std::copy(data.begin(), data.end(), place.begin());
        commit(data.size());
    }
    // The bytes committed from `from` on.
    Bytes since(std::size_t from) const {
        return {reinterpret_cast<const std::uint8_t*>(bytes_.data()) + from, used_ - from};
    }
    void reserve(std::size_t size) {
        if (bytes_.size() < size) {
            bytes_.resize(size);
        }
    }
    std::size_t size() const { return used_; }
    py::bytes take() const { return py::bytes(bytes_.data(), used_); }

private:
    std::string bytes_;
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
        XXH3_64bits_reset(state_.get());
    }
    void update(Bytes data) {
        if (!data.empty()) {
            XXH3_64bits_update(state_.get(), data.data(), data.size());
            size_ += data.size();
        }
    }
    std::uint64_t size() const { return size_; }
    std::uint64_t digest() const { return XXH3_64bits_digest(state_.get()); }

private:
    std::unique_ptr<XXH3_state_t, HashStateFree> state_;
    std::uint64_t size_ = 0;
};

// ---- The check after a classic stream (docs/format.md, section 10) --------

constexpr std::size_t CHECK_SIZE = 28;
constexpr std::array<std::uint8_t, 4> CHECK_MAGIC{0x54, 0x4C, 0x43, 0x4B};  // "TLCK"

struct Check {
    std::uint64_t size = 0;
    std::uint64_t hash = 0;
    std::uint64_t coded_hash = 0;
};

void put_le64(std::uint8_t* place, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        place[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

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

Check decode_check(Bytes bytes) {
    return Check{get_le64(bytes.data() + 4), get_le64(bytes.data() + 12), get_le64(bytes.data() + 20)};
}

// Whether `bytes` could be the start of a check: as many of the magic's
// bytes as there are.
bool may_start_check(Bytes bytes) {
    const std::size_t n = std::min(bytes.size(), CHECK_MAGIC.size());
    return std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n), CHECK_MAGIC.begin());
}

// ---- Formats ----------------------------------------------------------------

std::vector<tildra_format> library_formats() {
    std::vector<tildra_format> formats;
    for (std::size_t i = 0; i < tildra_format_count(); ++i) {
        formats.push_back(tildra_format_at(i));
    }
    return formats;
}

std::optional<tildra_format> format_named(std::string_view name) {
    for (tildra_format f : library_formats()) {
        if (name == tildra_format_name(f)) {
            return f;
        }
    }
    return std::nullopt;
}

// "auto", or the name of one of the library's formats.
struct FormatChoice {
    bool automatic = false;
    tildra_format format = TILDRA_FORMAT_NONE;
};

std::string format_names() {
    std::string names;
    for (tildra_format f : library_formats()) {
        names += names.empty() ? "" : ", ";
        names += tildra_format_name(f);
    }
    return names;
}

FormatChoice parse_format(const std::string& name) {
    if (name == "auto") {
        return {true, TILDRA_FORMAT_NONE};
    }
    if (const auto f = format_named(name)) {
        return {false, *f};
    }
    throw py::value_error("unknown format '" + name + "': choose auto, " + format_names());
}

// The format a Decompressor requires: None for any.
tildra_format parse_wanted(const py::object& name) {
    if (name.is_none()) {
        return TILDRA_FORMAT_NONE;
    }
    const auto text = name.cast<std::string>();
    if (const auto f = format_named(text)) {
        return *f;
    }
    throw py::value_error("unknown format '" + text + "': choose None, " + format_names());
}

// ---- Compressing -----------------------------------------------------------

// The input that "auto" tries qor_b on before it chooses, as the tildra
// command does: qor_b unless it does not shrink this much of the start, then
// zarn.
constexpr std::size_t TRIAL_SIZE = std::size_t{1} << 20;
constexpr std::size_t OUTPUT_STEP = std::size_t{1} << 16;

// Codes `data` through `encoder` into `out`.
void encode_into(tildra_encoder* encoder, Bytes data, tildra_input input, Output& out) {
    tildra_in_buffer in{data.data(), data.size(), 0};
    for (;;) {
        const auto room = out.room(OUTPUT_STEP);
        tildra_out_buffer o{room.data(), room.size(), 0};
        const tildra_result r = tildra_encode(encoder, &in, &o, input);
        out.commit(o.pos);
        if (tildra_is_error(r)) {
            fail(r);
        }
        if (r == TILDRA_OK || r == TILDRA_NEEDS_INPUT) {
            return;
        }
    }
}

// One classic stream and, when asked for, its check: everything a
// Compressor does once its format is known.
class StreamWriter {
public:
    StreamWriter(tildra_format format, bool check) : format_(format), check_(check), encoder_(make_encoder(format)) {}

    void write(Bytes data, tildra_input input, Output& out) {
        original_.update(data);
        const std::size_t before = out.size();
        encode_into(encoder_.get(), data, input, out);
        coded_.update(out.since(before));
        ended_ = input == TILDRA_INPUT_ENDS;
    }

    void finish(Output& out) {
        if (!ended_) {
            write({}, TILDRA_INPUT_ENDS, out);
        }
        if (check_) {
            out.append(encode_check(Check{original_.size(), original_.digest(), coded_.digest()}));
        }
    }

    tildra_format format() const { return format_; }

private:
    tildra_format format_;
    bool check_;
    EncoderPtr encoder_;
    Hasher original_;
    Hasher coded_;
    bool ended_ = false;
};

// A Compressor's state: the format chosen (after the trial, for "auto") and
// the stream being written.
class Compression {
public:
    Compression(FormatChoice choice, bool check) : check_(check) {
        if (!choice.automatic) {
            writer_.emplace(choice.format, check);
        }
    }

    void write(Bytes data, Output& out) {
        if (!writer_) {
            const std::size_t n = std::min(data.size(), TRIAL_SIZE - trial_.size());
            trial_.insert(trial_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
            data = data.subspan(n);
            if (trial_.size() < TRIAL_SIZE) {
                return;
            }
            choose(TILDRA_INPUT_CONTINUES, out);
        }
        writer_->write(data, TILDRA_INPUT_CONTINUES, out);
    }

    void finish(Output& out) {
        if (!writer_) {
            choose(TILDRA_INPUT_ENDS, out);
        }
        writer_->finish(out);
    }

    std::optional<tildra_format> format() const {
        return writer_ ? std::optional<tildra_format>(writer_->format()) : std::nullopt;
    }

private:
    // The trial is the real start of the qor_b stream: when qor_b is kept,
    // nothing is coded twice. An input shorter than the trial is tried
    // whole, its stream ended, as the tildra command tries it.
    void choose(tildra_input input, Output& out) {
        const std::size_t before = out.size();
        writer_.emplace(TILDRA_FORMAT_QOR_B, check_);
        writer_->write(trial_, input, out);
        if (out.size() - before >= trial_.size()) {
            out.truncate(before);
            writer_.emplace(TILDRA_FORMAT_ZARN, check_);
            writer_->write(trial_, input, out);
        }
        trial_.clear();
        trial_.shrink_to_fit();
    }

    bool check_;
    std::optional<StreamWriter> writer_;
    std::vector<std::uint8_t> trial_;
};

class Compressor {
public:
    Compressor(const std::string& format, bool check) : compression_(parse_format(format), check) {}

    py::bytes compress(py::handle data) {
        const Input input(data);
        Output out;
        {
            py::gil_scoped_release unlocked;
            const std::lock_guard lock(mutex_);
            if (flushed_) {
                throw py::value_error("the compressor has been flushed");
            }
            compression_.write(input.bytes(), out);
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
            flushed_ = true;
            compression_.finish(out);
        }
        return out.take();
    }

    py::object format() {
        std::optional<tildra_format> f;
        {
            const std::lock_guard lock(mutex_);
            f = compression_.format();
        }
        return f ? py::object(py::str(tildra_format_name(*f))) : py::object(py::none());
    }

private:
    std::mutex mutex_;
    Compression compression_;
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
    void add(Bytes data) {
        if (data.size() >= TAIL_KEPT) {
            hasher_.update(tail_);
            hasher_.update(data.first(data.size() - TAIL_KEPT));
            tail_.assign(data.end() - TAIL_KEPT, data.end());
            return;
        }
        tail_.insert(tail_.end(), data.begin(), data.end());
        if (tail_.size() > TAIL_KEPT) {
            const std::size_t out = tail_.size() - TAIL_KEPT;
            hasher_.update(Bytes(tail_).first(out));
            tail_.erase(tail_.begin(), tail_.begin() + static_cast<std::ptrdiff_t>(out));
        }
    }
    std::uint64_t taken() const { return hasher_.size() + tail_.size(); }
    // The bytes taken past the first `stream_size`.
    Bytes beyond(std::uint64_t stream_size) const {
        return Bytes(tail_).subspan(static_cast<std::size_t>(stream_size - hasher_.size()));
    }
    // The last `n` bytes of the first `stream_size` (fewer when fewer were kept).
    Bytes last_of_stream(std::uint64_t stream_size, std::size_t n) const {
        const auto end = static_cast<std::size_t>(stream_size - hasher_.size());
        const std::size_t start = end > n ? end - n : 0;
        return Bytes(tail_).subspan(start, end - start);
    }
    std::uint64_t hash_of_stream(std::uint64_t stream_size) {
        hasher_.update(Bytes(tail_).first(static_cast<std::size_t>(stream_size - hasher_.size())));
        return hasher_.digest();
    }

private:
    Hasher hasher_;
    std::vector<std::uint8_t> tail_;
};

// One stream: a classic stream and the check after it, if there is one, read
// as the tildra command reads it (docs/format.md, section 10).
class StreamReader {
public:
    explicit StreamReader(tildra_format wanted) : decoder_(make_decoder(wanted)) {}

    // Takes what it needs of `in` and writes at most `limit` bytes into `out`.
    // `input_ends`: no bytes follow those of `in`.
    void read(tildra_in_buffer& in, Output& out, std::size_t limit, bool input_ends) {
        while (stage_ == Stage::body) {
            if (limit == 0) {
                return;
            }
            const std::size_t start = in.pos;
            const auto room = out.room(std::min(limit, OUTPUT_STEP));
            tildra_out_buffer o{room.data(), std::min(room.size(), limit), 0};
            const tildra_result r = tildra_decode(decoder_.get(), &in, &o,
                                                  input_ends ? TILDRA_INPUT_ENDS : TILDRA_INPUT_CONTINUES);
            coded_.add({static_cast<const std::uint8_t*>(in.src) + start, in.pos - start});
            original_.update({room.data(), o.pos});
            out.commit(o.pos);
            limit -= o.pos;
            pending_output_ = r == TILDRA_HAS_OUTPUT;
            if (tildra_is_error(r)) {
                fail(r);
            }
            if (r == TILDRA_OK) {
                end_body();
            } else if (r == TILDRA_NEEDS_INPUT) {
                return;
            }
        }
        if (stage_ == Stage::after) {
            read_after(in, input_ends);
        }
    }

    bool ended() const { return stage_ == Stage::done; }
    // Whether output is waiting that the last call had no room for.
    bool pending_output() const { return stage_ == Stage::body && pending_output_; }
    // The bytes this reader took past the end of its stream (and its check).
    Bytes after() const { return after_; }
    tildra_format format() const { return tildra_decoder_format(decoder_.get()); }

private:
    enum class Stage { body, after, done };

    void end_body() {
        stream_size_ = tildra_decoder_stream_size(decoder_.get());
        const Bytes beyond = coded_.beyond(stream_size_);
        after_.assign(beyond.begin(), beyond.end());
        const Bytes last = coded_.last_of_stream(stream_size_, CHECK_SIZE);
        swallowed_check_ = last.size() == CHECK_SIZE && may_start_check(last);
        coded_hash_ = coded_.hash_of_stream(stream_size_);
        stage_ = Stage::after;
    }

    // After the coded stream: its check, or the end of the input, or the
    // next stream.
    void read_after(tildra_in_buffer& in, bool input_ends) {
        const auto* src = static_cast<const std::uint8_t*>(in.src);
        for (;;) {
            if (!may_start_check(after_)) {
                end_without_check();
                return;
            }
            if (after_.size() >= CHECK_SIZE) {
                verify(decode_check(Bytes(after_).first(CHECK_SIZE)));
                after_.erase(after_.begin(), after_.begin() + CHECK_SIZE);
                stage_ = Stage::done;
                return;
            }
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
        if (check.size != original_.size() || check.hash != original_.digest()) {
            fail_damaged("the restored data do not match the check after the stream: they are damaged");
        }
        if (check.coded_hash != coded_hash_) {
            fail_damaged("the compressed data do not match the check after the stream: they are damaged");
        }
    }

    DecoderPtr decoder_;
    Stage stage_ = Stage::body;
    bool pending_output_ = false;
    CodedTail coded_;
    Hasher original_;
    std::uint64_t stream_size_ = 0;
    std::uint64_t coded_hash_ = 0;
    bool swallowed_check_ = false;
    std::vector<std::uint8_t> after_;
};

class Decompressor {
public:
    explicit Decompressor(const py::object& format) : wanted_(parse_wanted(format)), reader_(wanted_) {}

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
            if (!eof_) {
                run({}, -1, true, out);
            }
        }
        return out.take();
    }

    bool eof() {
        const std::lock_guard lock(mutex_);
        return eof_;
    }
    bool needs_input() {
        const std::lock_guard lock(mutex_);
        return needs_input_;
    }
    py::bytes unused_data() {
        std::vector<std::uint8_t> copy;
        {
            const std::lock_guard lock(mutex_);
            copy = unused_;
        }
        return py::bytes(reinterpret_cast<const char*>(copy.data()), copy.size());
    }
    py::object format() {
        tildra_format f = TILDRA_FORMAT_NONE;
        {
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
        if (failed_) {
            throw *failed_;
        }
        // Input left over from a call that stopped at max_length comes first.
        std::vector<std::uint8_t> joined;
        if (!pending_.empty()) {
            joined.swap(pending_);
            joined.insert(joined.end(), data.begin(), data.end());
            data = joined;
        }
        tildra_in_buffer in{data.data(), data.size(), 0};
        const std::size_t limit = max_length < 0 ? SIZE_MAX : static_cast<std::size_t>(max_length);
        try {
            reader_.read(in, out, limit, input_ends);
        } catch (const Failure& f) {
            failed_ = f;
            needs_input_ = false;
            throw;
        }
        const Bytes rest = data.subspan(in.pos);
        if (reader_.ended()) {
            eof_ = true;
            needs_input_ = false;
            unused_.assign(reader_.after().begin(), reader_.after().end());
            unused_.insert(unused_.end(), rest.begin(), rest.end());
            return;
        }
        pending_.assign(rest.begin(), rest.end());
        needs_input_ = pending_.empty() && !reader_.pending_output();
    }

    std::mutex mutex_;
    tildra_format wanted_;
    StreamReader reader_;
    std::vector<std::uint8_t> pending_;
    std::vector<std::uint8_t> unused_;
    bool eof_ = false;
    bool needs_input_ = true;
    std::optional<Failure> failed_;
};

// ---- One-shot calls -----------------------------------------------------

py::bytes compress(py::handle data, const std::string& format, bool check) {
    const FormatChoice choice = parse_format(format);
    const Input input(data);
    Output out;
    {
        py::gil_scoped_release unlocked;
        const Bytes bytes = input.bytes();
        if (!choice.automatic) {
            out.reserve(tildra_compress_bound(choice.format, bytes.size()) + CHECK_SIZE);
        }
        Compression compression(choice, check);
        compression.write(bytes, out);
        compression.finish(out);
    }
    return out.take();
}

// Every stream of `data`, one after another, as the tildra command restores
// a file: each a classic stream with or without its check, and nothing else.
py::bytes decompress(py::handle data, const py::object& format) {
    const tildra_format wanted = parse_wanted(format);
    const Input input(data);
    Output out;
    {
        py::gil_scoped_release unlocked;
        Bytes rest = input.bytes();
        // Restored text is seldom more than a few times its coded size.
        out.reserve(std::min<std::size_t>(rest.size() * 4, std::size_t{1} << 28) + 64);
        for (bool first = true;; first = false) {
            if (!first && tildra_detect_format(rest.data(), rest.size()) == TILDRA_FORMAT_NONE) {
                fail_damaged("the data after a compressed stream are neither its check nor another stream");
            }
            StreamReader reader(wanted);
            tildra_in_buffer in{rest.data(), rest.size(), 0};
            reader.read(in, out, SIZE_MAX, true);
            // What the reader took past its stream are the last bytes it took.
            rest = rest.subspan(in.pos - reader.after().size());
            if (rest.empty()) {
                break;
            }
        }
    }
    return out.take();
}

}  // namespace

PYBIND11_MODULE(_tildra, m) {
    m.doc() = "The tildra library's calls; the package tildra builds its interface on them.";

    py::object exception = py::reinterpret_borrow<py::object>(PyExc_Exception);
    const auto make_type = [&](const char* name, const char* doc, py::tuple bases) {
        PyObject* type = PyErr_NewExceptionWithDoc(name, doc, bases.ptr(), nullptr);
        if (type == nullptr) {
            throw py::error_already_set();
        }
        return type;
    };
    error_types.base = make_type("tildra.TildraError",
                                 "An error of the tildra library; `result` is the library's result code.",
                                 py::make_tuple(exception));
    py::object base = py::reinterpret_borrow<py::object>(error_types.base);
    error_types.format = make_type("tildra.FormatError",
                                   "Not compressed data of a known format, or not of the format asked for.",
                                   py::make_tuple(base));
    error_types.damaged = make_type("tildra.DamagedError",
                                    "The compressed data are cut off or damaged, or do not match their check.",
                                    py::make_tuple(base));
    error_types.memory = make_type("tildra.OutOfMemoryError", "The library ran out of memory.",
                                   py::make_tuple(base, py::reinterpret_borrow<py::object>(PyExc_MemoryError)));
    m.attr("TildraError") = base;
    m.attr("FormatError") = py::reinterpret_borrow<py::object>(error_types.format);
    m.attr("DamagedError") = py::reinterpret_borrow<py::object>(error_types.damaged);
    m.attr("OutOfMemoryError") = py::reinterpret_borrow<py::object>(error_types.memory);
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) {
                std::rethrow_exception(p);
            }
        } catch (const Failure& failure) {
            raise_failure(failure);
        } catch (const StreamEnded&) {
            PyErr_SetString(PyExc_EOFError, "already at the end of the stream");
        }
    });

    m.attr("CHECK_SIZE") = CHECK_SIZE;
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
        "The library's formats as (name, suffix) pairs, in its order.");
    m.def(
        "detect_format",
        [](py::handle data) -> py::object {
            const Input input(data);
            const tildra_format f = tildra_detect_format(input.bytes().data(), input.bytes().size());
            return f == TILDRA_FORMAT_NONE ? py::object(py::none()) : py::object(py::str(tildra_format_name(f)));
        },
        py::arg("data"), "The name of the format whose signature `data` starts with, or None.");

    m.def("compress", &compress, py::arg("data"), py::arg("format") = "auto", py::arg("check") = true,
          "Compresses a bytes-like object into one stream (see tildra.compress).");
    m.def("decompress", &decompress, py::arg("data"), py::arg("format") = py::none(),
          "Restores every stream of a bytes-like object (see tildra.decompress).");

    py::class_<Compressor>(m, "Compressor", R"(Compressor(format="auto", check=True)

Compresses data given in pieces into one stream, as lzma.LZMACompressor:
compress() returns the coded bytes ready so far (often b""), flush() the
rest, after which the object takes nothing more. The bytes are the same
however the input is cut. `format` is "auto" (qor_b, or zarn when qor_b
does not shrink the first MiB; nothing is returned before that MiB is
in) or one of tildra.formats(); `check` appends the tildra command's check
after the stream.)")
        .def(py::init<const std::string&, bool>(), py::arg("format") = "auto", py::arg("check") = true)
        .def("compress", &Compressor::compress, py::arg("data"),
             "Takes the bytes-like `data`; returns the coded bytes ready so far.")
        .def("flush", &Compressor::flush, "Ends the stream; returns its last coded bytes and the check.")
        .def_property_readonly("format", &Compressor::format,
                               "The format written: None while \"auto\" has not chosen yet.");

    py::class_<Decompressor>(m, "Decompressor", R"(Decompressor(format=None)

Restores one stream given in pieces, as lzma.LZMADecompressor: a classic
stream and its check, if one follows it (verified). decompress() returns
what it restored; `eof` is True once the stream and its check are done,
and `unused_data` holds the bytes given after them. The end of a stream
that has no check is known only once a byte after it arrives or flush()
says that the input ends: flush() returns the rest of the data, and
raises DamagedError when the stream is cut off. `format` None accepts any
of the library's formats, a name only that one.)")
        .def(py::init<const py::object&>(), py::arg("format") = py::none())
        .def("decompress", &Decompressor::decompress, py::arg("data"), py::arg("max_length") = -1,
             R"(Restores what it can of the bytes-like `data`, at most `max_length` bytes when
it is not negative; the input left over is kept for the next call (then
`needs_input` is False, and data may be b""). EOFError once at the end.)")
        .def("flush", &Decompressor::flush,
             "Says that the input ends; returns the rest of the restored data.")
        .def_property_readonly("eof", &Decompressor::eof, "True once the end of the stream has been reached.")
        .def_property_readonly("needs_input", &Decompressor::needs_input,
                               "False when decompress() can return more before it needs more input.")
        .def_property_readonly("unused_data", &Decompressor::unused_data,
                               "The bytes given after the end of the stream (and its check).")
        .def_property_readonly("format", &Decompressor::format,
                               "The format of the stream, once its signature is in; else None.")
        .def_property_readonly("format", &Decompressor::format);
}
