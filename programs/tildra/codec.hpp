#pragma once
// Coding one stream from an Input to an Output through libtildra, with the
// check appended when compressing and verified when restoring.

#include <tildra/tildra.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "programs/tildra/check.hpp"
#include "programs/tildra/console.hpp"
#include "programs/tildra/files.hpp"

namespace tildra::cmd {

// How much of the input the automatic choice of format looks at.
inline constexpr std::size_t TRIAL_SIZE = std::size_t{1} << 20;

struct Coded {
    tildra_format format = TILDRA_FORMAT_NONE;
    std::uint64_t input_size = 0;   // bytes read
    std::uint64_t output_size = 0;  // bytes written
    std::uint64_t original_hash = 0;  // XXH3-64 of the original bytes, when hashed
};

template <typename Handle, void (*Free)(Handle*)>
struct HandleDeleter {
    void operator()(Handle* handle) const { Free(handle); }
};
using EncoderPtr = std::unique_ptr<tildra_encoder, HandleDeleter<tildra_encoder, tildra_encoder_free>>;
using DecoderPtr = std::unique_ptr<tildra_decoder, HandleDeleter<tildra_decoder, tildra_decoder_free>>;

// Compressing: the format is settled on construction, before any output
// exists, so that the output's name may depend on it.
class Compressor {
public:
    // `requested` is the format to write, or TILDRA_FORMAT_NONE for the
    // automatic choice: qor_b, unless qor_b makes the first TRIAL_SIZE bytes
    // (or the whole input, when shorter) no smaller; then zarn.
    Compressor(const Input& input, tildra_format requested);

    tildra_format format() const { return format_; }

    // Codes the whole input into `output`, then the check when `with_check`;
    // the original's hash is in the result when `with_check` or `with_hash`.
    Coded run(Output& output, bool with_check, bool with_hash, Console& console);

private:
    void encode(const std::uint8_t* data, std::size_t size, tildra_input input, std::vector<std::uint8_t>& sink);

    const Input& input_;
    tildra_format format_ = TILDRA_FORMAT_NONE;
    EncoderPtr encoder_;
    std::vector<std::uint8_t> head_;   // the first input bytes, already read
    bool head_is_all_ = false;         // the input ended within them
    std::vector<std::uint8_t> coded_;  // their coded form, when already made
};

enum class CheckFound {
    none,     // no stream has one: files of the classic programs, --no-check
    partial,  // some streams have one, and theirs passed
    passed,   // every stream has one, and each passed
};

// One coded stream of the input, with what followed it.
struct StreamRestored {
    tildra_format format = TILDRA_FORMAT_NONE;
    std::uint64_t original_size = 0;
    bool checked = false;  // a check followed it and passed
};

struct Restored {
    // The format of the first stream, the sizes of all, and the hash of the
    // last one's original bytes.
    Coded coded;
    CheckFound check = CheckFound::none;
    std::vector<StreamRestored> streams;
};

// Restoring: the signature is read on construction, so that a file of no
// known format is refused before any output exists.
class Restorer {
public:
    explicit Restorer(const Input& input);

    tildra_format format() const { return format_; }

    // Restores the streams of the input one after another into `output` and
    // verifies their checks; a Failure on damage or a failed check, after
    // some bytes may have been written. A stream may be followed by its
    // check, by the next stream (a signature), or by the end of the input.
    Restored run(Output& output, Console& console);

private:
    const Input& input_;
    tildra_format format_ = TILDRA_FORMAT_NONE;
    std::vector<std::uint8_t> head_;
};

}  // namespace tildra::cmd
