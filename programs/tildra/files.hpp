#pragma once
// Files as the command uses them: descriptors that close themselves, reads
// and writes that report failures with the file's name, and outputs that
// appear under their name only once complete.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "programs/tildra/system.hpp"

namespace tildra::cmd {

// A failure of the work on one file; what() is the whole message, translated,
// naming the file.
class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "NAME: WHAT: strerror(errno)" as a Failure.
[[noreturn]] void fail_with_errno(const std::string& name, const char* what, int error);

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset();

private:
    int fd_ = -1;
};

// A source of bytes with the name messages give it.
struct Input {
    int fd;
    std::string name;
    // What one read gives, up to `size` bytes: a pipe hands on what it has,
    // so the work keeps pace with it. 0 only at the end.
    std::size_t read_some(void* data, std::size_t size) const;
    // `size` bytes, fewer only at the end.
    std::size_t read_full(void* data, std::size_t size) const;
};

// A place bytes go to. Writes are buffered by the caller.
class Output {
public:
    virtual ~Output() = default;
    virtual void write(const std::uint8_t* data, std::size_t size) = 0;
};

// Bytes thrown away (testing a file).
class NullOutput final : public Output {
public:
    void write(const std::uint8_t*, std::size_t) override {}
};

// Bytes to a descriptor, all of them or a Failure.
class FdOutput final : public Output {
public:
    FdOutput(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    void write(const std::uint8_t* data, std::size_t size) override;

    // From now on whole blocks of zeros become holes, skipped by seeking, as
    // `cp --sparse=auto` makes them: for a new regular file at its start.
    void leave_holes() { holes_ = true; }
    // Gives the file its whole size when it ends in a hole.
    void finish();

private:
    void put_blocks(const std::uint8_t* data, std::size_t size);
    void write_all(const std::uint8_t* data, std::size_t size);
    void seek_past_hole();

    int fd_;
    std::string name_;
    bool holes_ = false;
    std::uint64_t position_ = 0;        // of the descriptor, when holes are left
    std::uint64_t hole_ = 0;            // zeros given and not yet skipped
    std::vector<std::uint8_t> partial_;  // a block begun and not yet whole
};

// For the lifetime of what this returns, a stop of the run (see
// sys::StopCleanup) removes the temporary files being written, and none is
// created from then on, before it ends the process.
sys::StopCleanup remove_temporaries_on_stop();

// What an output's name leads to, its symbolic links followed: a link is
// written through, so that it stays and its target gets the bytes.
struct OutputPlace {
    std::string path;          // the name, or the end of its links
    bool in_place = false;     // a device, FIFO or socket: written into as it is
    bool needs_force = false;  // something there would be replaced (or written over)
};

OutputPlace find_output_place(const std::string& name);

// The output file being written: a temporary file beside its place, renamed
// to it by commit(). Destroyed without commit() (failure, exception) it
// removes the temporary file; a signal does the same. A place written in
// place is opened as it is, with no temporary file.
class PendingFile {
public:
    // Creates the temporary file in the directory of `place.path`;
    // messages name the file `final_name`.
    PendingFile(std::string final_name, const OutputPlace& place);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    FdOutput& output() { return output_; }
    int fd() const { return fd_.get(); }
    const std::string& final_name() const { return final_name_; }
    bool in_place() const { return in_place_; }

    // Gives the file `mode`'s permission bits and `source`'s times (when not
    // null), syncs it when `sync`, and renames it into place; an existing
    // file of that name is replaced only when `replace`. A file written in
    // place is only closed.
    void commit(unsigned mode, const sys::FileStatus* source, bool sync, bool replace);

private:
    void create_temporary();
    void open_in_place();

    std::string final_name_;
    std::string path_;
    bool in_place_ = false;
    std::string temp_name_;
    Fd fd_;
    FdOutput output_;
    bool committed_ = false;
};

// The permission bits a new file gets from the process's umask.
unsigned default_file_mode();

bool is_terminal(int fd);

}  // namespace tildra::cmd
