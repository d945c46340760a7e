#pragma once
// Coding one stream from an Input to an Output through libtildra, with the
// check appended when compressing and verified when restoring.

#include <tildra/tildra.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "programs/common/handles.hpp"
#include "programs/tildra/check.hpp"
#include "programs/tildra/console.hpp"
#include "programs/tildra/files.hpp"

namespace tildra::cmd {

// What a Compressor writes.
struct Coding {
    // TILDRA_FORMAT_FRAME, or the classic stream of a format.
    tildra_format format = TILDRA_FORMAT_FRAME;
    // A frame's: the coding of its blocks (NONE: auto), their size (0: the
    // library's default), and the library's threads that code them.
    tildra_format block_coding = TILDRA_FORMAT_NONE;
    std::uint32_t block_size = 0;
    unsigned threads = 1;
};

struct Coded {
    tildra_format format = TILDRA_FORMAT_NONE;
    std::uint64_t input_size = 0;   // bytes read
    std::uint64_t output_size = 0;  // bytes written
    std::uint64_t original_hash = 0;  // XXH3-64 of the original bytes, when hashed
};

class Compressor {
public:
    Compressor(const Input& input, const Coding& coding);

    tildra_format format() const { return coding_.format; }

    // Codes the whole input into `output`: one frame, or a classic stream
    // followed by the check when `with_check` (a frame carries checks of
    // its own). The original's hash is in the result when `with_check` or
    // `with_hash`.
    Coded run(Output& output, bool with_check, bool with_hash, Console& console);

private:
    const Input& input_;
    Coding coding_;
    EncoderPtr encoder_;
    FrameEncoderPtr frame_encoder_;
};

enum class CheckFound {
    none,     // no stream has one: files of the classic programs, --no-check
    partial,  // some streams have one, and theirs passed
    passed,   // every stream has one, and each passed
};

// One coded stream of the input, with what followed it, or frames that
// follow one another.
struct StreamRestored {
    tildra_format format = TILDRA_FORMAT_NONE;
    std::uint64_t original_size = 0;
    bool checked = false;  // a check followed it and passed; always, for frames
    std::uint64_t frames = 0;        // of TILDRA_FORMAT_FRAME: how many
    std::uint64_t input_offset = 0;  // where it starts in the input
    std::uint64_t input_size = 0;    // its bytes there, its check included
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
    // Frames are restored on `threads` of the library's threads.
    explicit Restorer(const Input& input, unsigned threads = 1);

    tildra_format format() const { return format_; }

    // Restores the streams of the input one after another into `output` and
    // verifies their checks; a Failure on damage or a failed check, after
    // some bytes may have been written. A stream may be followed by its
    // check, by the next stream or frame (a signature), or by the end of
    // the input; a frame by the next stream or frame, or the end.
    Restored run(Output& output, Console& console);

private:
    const Input& input_;
    tildra_format format_ = TILDRA_FORMAT_NONE;
    unsigned threads_ = 1;
    std::vector<std::uint8_t> head_;
};

// The number of streams a restored input held, each frame counted as one.
std::uint64_t stream_count(const Restored& restored);

}  // namespace tildra::cmd
