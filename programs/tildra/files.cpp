#include "programs/tildra/files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "programs/tildra/system.hpp"
#include "programs/tildra/text.hpp"

namespace tildra::cmd {
namespace {

// The names of the temporary files being written, owned by their
// PendingFile. The cleanup of a stop takes the mutex and keeps it: no file
// is created or given up from then on, and those listed are removed.
struct Temporaries {
    std::mutex mutex;
    std::vector<const std::string*> names;
};

Temporaries& temporaries() {
    static Temporaries registry;
    return registry;
}

void remove_temporaries() {
    Temporaries& registry = temporaries();
    registry.mutex.lock();  // never unlocked: the process ends
    for (const std::string* name : registry.names) {
        sys::remove_file(*name);
    }
}

std::string directory_of(const std::string& name) {
    const std::filesystem::path parent = sys::path_of(name).parent_path();
    return parent.empty() ? std::string(".") : sys::name_of(parent);
}

// The pattern sys::create_unique() fills in: `start` and ".tildra-XXXXXX".
std::string temporary_pattern(const std::string& start) { return start + ".tildra-XXXXXX"; }

}  // namespace

void fail_with_errno(const std::string& name, const char* what, int error) {
    throw Failure(format_text("%s: %s: %s", name.c_str(), what, sys::error_text(error).c_str()));
}

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

void Fd::reset() {
    if (fd_ >= 0) {
        sys::close(fd_);
    }
    fd_ = -1;
}

std::size_t Input::read_some(void* data, std::size_t size) const {
    for (;;) {
        const long n = sys::read_some(fd, data, size);
        if (n >= 0) {
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR) {
            fail_with_errno(name, tr("cannot read"), errno);
        }
    }
}

std::size_t Input::read_full(void* data, std::size_t size) const {
    auto* bytes = static_cast<std::uint8_t*>(data);
    std::size_t got = 0;
    while (got < size) {
        const std::size_t n = read_some(bytes + got, size - got);
        if (n == 0) {
            break;
        }
        got += n;
    }
    return got;
}

namespace {

// The unit of the holes left: a file system's usual block. A hole smaller
// than the file system's own blocks stays allocated, which costs nothing.
constexpr std::size_t HOLE_BLOCK = 4096;

bool all_zero(const std::uint8_t* data, std::size_t size) {
    return size > 0 && data[0] == 0 && std::memcmp(data, data + 1, size - 1) == 0;
}

}  // namespace

void FdOutput::write(const std::uint8_t* data, std::size_t size) {
    if (!holes_) {
        write_all(data, size);
        return;
    }
    // Writes come in pieces of any size: a block begun by one is completed
    // by the next, so that the blocks stay aligned in the file.
    if (!partial_.empty()) {
        const std::size_t taken = std::min(size, HOLE_BLOCK - partial_.size());
        partial_.insert(partial_.end(), data, data + taken);
        data += taken;
        size -= taken;
        if (partial_.size() < HOLE_BLOCK) {
            return;
        }
        put_blocks(partial_.data(), HOLE_BLOCK);
        partial_.clear();
    }
    const std::size_t whole = size - size % HOLE_BLOCK;
    put_blocks(data, whole);
    partial_.assign(data + whole, data + size);
}

// Whole blocks: each of zeros is skipped, the bytes between them go in one
// write.
void FdOutput::put_blocks(const std::uint8_t* data, std::size_t size) {
    const std::uint8_t* run = data;
    for (std::size_t at = 0; at < size; at += HOLE_BLOCK) {
        if (all_zero(data + at, HOLE_BLOCK)) {
            write_all(run, static_cast<std::size_t>(data + at - run));
            run = data + at + HOLE_BLOCK;
            hole_ += HOLE_BLOCK;
        } else if (run == data + at) {
            seek_past_hole();
        }
    }
    write_all(run, static_cast<std::size_t>(data + size - run));
}

void FdOutput::seek_past_hole() {
    if (hole_ > 0 && !sys::skip(fd_, hole_)) {
        fail_with_errno(name_, tr("cannot write"), errno);
    }
    position_ += hole_;
    hole_ = 0;
}

void FdOutput::finish() {
    if (!partial_.empty()) {
        seek_past_hole();
        write_all(partial_.data(), partial_.size());
        partial_.clear();
    }
    if (hole_ > 0 && !sys::set_size(fd_, position_ + hole_)) {
        fail_with_errno(name_, tr("cannot write"), errno);
    }
    hole_ = 0;
}

void FdOutput::write_all(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const long n = sys::write_some(fd_, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail_with_errno(name_, tr("cannot write"), errno);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        position_ += static_cast<std::uint64_t>(n);
    }
}

sys::StopCleanup remove_temporaries_on_stop() { return sys::StopCleanup(remove_temporaries); }

OutputPlace find_output_place(const std::string& name) {
    // As many links as the kernel follows in one path.
    constexpr int MOST_LINKS = 40;
    OutputPlace place{name};
    int links = 0;
    for (std::optional<sys::FileStatus> st; (st = sys::link_status_of(place.path)); ++links) {
        place.needs_force = true;
        if (st->kind != sys::FileStatus::Kind::symbolic_link) {
            place.in_place = !st->regular() && !st->directory();
            // Writing into a FIFO or a character device is no overwriting;
            // a block device holds data of its own.
            place.needs_force = !st->character() && st->kind != sys::FileStatus::Kind::socket;
            return place;
        }
        if (links == MOST_LINKS) {
            fail_with_errno(name, tr("cannot open"), ELOOP);
        }
        std::error_code error;
        const std::filesystem::path target = std::filesystem::read_symlink(sys::path_of(place.path), error);
        if (error) {
            fail_with_errno(name, tr("cannot open"), error.value());
        }
        place.path = target.is_absolute() ? sys::name_of(target) : directory_of(place.path) + "/" + sys::name_of(target);
    }
    return place;  // nothing there, or a link to nothing (which -f must allow)
}

PendingFile::PendingFile(std::string final_name, const OutputPlace& place)
    : final_name_(std::move(final_name)), path_(place.path), in_place_(place.in_place), output_(-1, final_name_) {
    if (in_place_) {
        open_in_place();
        output_ = FdOutput(fd_.get(), final_name_);
    } else {
        create_temporary();
    }
}

void PendingFile::open_in_place() {
    Fd fd(sys::open_for_writing_into(path_));
    if (fd.get() < 0) {
        fail_with_errno(final_name_, tr("cannot open"), errno);
    }
    // Opened without truncating: a regular file here now is not written into.
    const std::optional<sys::FileStatus> st = sys::status_of(fd.get());
    if (!st || st->regular() || st->directory()) {
        throw Failure(format_text(tr("%s: replaced by another file while being opened"), final_name_.c_str()));
    }
    fd_ = std::move(fd);
}

void PendingFile::create_temporary() {
    const std::string base = sys::name_of(sys::path_of(path_).filename());
    std::string pattern = temporary_pattern(directory_of(path_) + "/." + base);
    Temporaries& registry = temporaries();
    const std::lock_guard lock(registry.mutex);  // waits for good once a stop ends the run
    int fd = sys::create_unique(pattern);
    if (fd < 0 && errno == ENAMETOOLONG) {
        // A name near the file system's limit leaves no room for the usual
        // temporary name beside it; a short one still fits.
        pattern = temporary_pattern(directory_of(path_) + "/");
        fd = sys::create_unique(pattern);
    }
    if (fd < 0) {
        fail_with_errno(final_name_, tr("cannot create a temporary file beside it"), errno);
    }
    fd_ = Fd(fd);
    // Listed last: a failure before leaves nothing listed that the
    // destructor, which does not run then, would have to take off.
    try {
        temp_name_ = pattern;
        output_ = FdOutput(fd_.get(), final_name_);
        registry.names.push_back(&temp_name_);
    } catch (...) {
        sys::remove_file(pattern);
        throw;
    }
}

PendingFile::~PendingFile() {
    if (in_place_) {
        return;
    }
    Temporaries& registry = temporaries();
    const std::lock_guard lock(registry.mutex);
    if (!committed_) {
        sys::remove_file(temp_name_);
    }
    std::erase(registry.names, &temp_name_);
}

void PendingFile::commit(unsigned mode, const sys::FileStatus* source, bool sync, bool replace) {
    if (in_place_) {
        committed_ = true;
        if (!sys::close(fd_.release())) {
            fail_with_errno(final_name_, tr("cannot write"), errno);
        }
        return;
    }
    output_.finish();
    const int fd = fd_.get();
    // The permission bits only: a setuid, setgid or sticky input does not
    // make a program of its compressed or restored form, as with xz and zstd.
    mode &= 0777;
    if (!sys::set_mode(fd, mode)) {
        fail_with_errno(final_name_, tr("cannot set the permissions"), errno);
    }
    if (source != nullptr) {
        sys::copy_owner(fd, *source, mode);
        if (!sys::copy_times(fd, *source)) {
            fail_with_errno(final_name_, tr("cannot set the modification time"), errno);
        }
    }
    if (sync && !sys::sync(fd)) {
        fail_with_errno(final_name_, tr("cannot write"), errno);
    }
    if (!sys::close(fd_.release())) {
        fail_with_errno(final_name_, tr("cannot write"), errno);
    }
    const bool renamed = replace ? sys::rename_replacing(temp_name_, path_)
                                 : sys::rename_not_replacing(temp_name_, path_);
    if (!renamed) {
        if (errno == EEXIST) {
            throw Failure(format_text(tr("%s: already exists; not overwritten (use -f to overwrite it)"),
                                 final_name_.c_str()));
        }
        fail_with_errno(final_name_, tr("cannot rename the finished temporary file to this name"), errno);
    }
    committed_ = true;
    if (sync) {
        sys::sync_directory_of(path_);
    }
}

unsigned default_file_mode() { return sys::default_file_mode(); }

bool is_terminal(int fd) { return sys::is_terminal(fd); }

}  // namespace tildra::cmd
