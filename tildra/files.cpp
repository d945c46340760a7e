#include "tildra/files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "tildra/text.hpp"

namespace tildra::cmd {
namespace {

// The temporary files the signal handler removes. A handler may only read
// lock-free atomics, so the names are fixed C strings owned by the
// PendingFile that registered them, one slot per file being written.
constexpr std::size_t CLEANUP_SLOTS = 256;
std::array<std::atomic<const char*>, CLEANUP_SLOTS> cleanup_names{};
static_assert(std::atomic<const char*>::is_always_lock_free);

constexpr std::array<int, 3> CLEANUP_SIGNALS{SIGINT, SIGTERM, SIGHUP};

// Set by the handler: no temporary file is created from then on, since the
// handler may already have passed its slot.
std::atomic<bool> cleanup_started{false};
// Temporary files being created on other threads and not yet registered;
// the handler waits for them. (A thread creating one holds the signals
// back, so the handler never waits for its own thread.)
std::atomic<int> temporaries_being_created{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

// Only async-signal-safe calls: unlink, then sigaction to put the default
// action back and raise, so the process ends by the same signal. (The
// handler is installed with SA_RESETHAND as well; setting the default here
// too keeps it so where something between the kernel and this handler, a
// sanitizer's runtime say, keeps handlers of its own.)
extern "C" void remove_temporaries(int signal_number) {
    cleanup_started.store(true);
    while (temporaries_being_created.load() != 0) {
        // A thread between creating a file and registering it: a moment.
    }
    for (std::atomic<const char*>& slot : cleanup_names) {
        const char* name = slot.load();
        if (name != nullptr) {
            ::unlink(name);
        }
    }
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    ::sigaction(signal_number, &default_action, nullptr);
    ::raise(signal_number);
}

int register_temporary(const char* name) {
    for (std::size_t i = 0; i < CLEANUP_SLOTS; ++i) {
        const char* expected = nullptr;
        if (cleanup_names[i].compare_exchange_strong(expected, name)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

std::string directory_of(const std::string& name) {
    const std::filesystem::path parent = std::filesystem::path(name).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

// The template mkostemp() fills in: `start` and ".tildra-XXXXXX".
std::vector<char> temporary_pattern(const std::string& start) {
    const std::string name = start + ".tildra-XXXXXX";
    std::vector<char> pattern(name.begin(), name.end());
    pattern.push_back('\0');
    return pattern;
}

// Moves `from` to `to` unless `to` exists; where the file system cannot say
// so atomically, a hard link does the same.
int rename_without_replacing(const char* from, const char* to) {
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return -1;
    }
    if (::link(from, to) != 0) {
        return -1;
    }
    ::unlink(from);
    return 0;
}

}  // namespace

void fail_with_errno(const std::string& name, const char* what, int error) {
    throw Failure(format_text("%s: %s: %s", name.c_str(), what, std::strerror(error)));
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
        ::close(fd_);
    }
    fd_ = -1;
}

std::size_t Input::read_some(void* data, std::size_t size) const {
    for (;;) {
        const ssize_t n = ::read(fd, data, size);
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

void FdOutput::write(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail_with_errno(name_, tr("cannot write"), errno);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

SignalsHeld::SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : CLEANUP_SIGNALS) {
        sigaddset(&set, s);
    }
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

SignalsHeld::~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

void install_cleanup_handlers() {
    struct sigaction action {};
    action.sa_handler = remove_temporaries;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int s : CLEANUP_SIGNALS) {
        sigaddset(&action.sa_mask, s);
    }
    for (int s : CLEANUP_SIGNALS) {
        struct sigaction old {};
        // A signal ignored by whoever started us stays ignored, as with
        // nohup.
        if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
            continue;
        }
        sigaction(s, &action, nullptr);
    }
}

OutputPlace find_output_place(const std::string& name) {
    // As many links as the kernel follows in one path.
    constexpr int MOST_LINKS = 40;
    OutputPlace place{name};
    struct stat st {};
    for (int links = 0; ::lstat(place.path.c_str(), &st) == 0; ++links) {
        place.needs_force = true;
        if (!S_ISLNK(st.st_mode)) {
            place.in_place = !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
            // Writing into a FIFO or a character device is no overwriting;
            // a block device holds data of its own.
            place.needs_force = !S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode) && !S_ISSOCK(st.st_mode);
            return place;
        }
        if (links == MOST_LINKS) {
            fail_with_errno(name, tr("cannot open"), ELOOP);
        }
        std::error_code error;
        const std::filesystem::path target = std::filesystem::read_symlink(place.path, error);
        if (error) {
            fail_with_errno(name, tr("cannot open"), error.value());
        }
        place.path = target.is_absolute() ? target.string() : directory_of(place.path) + "/" + target.string();
    }
    return place;  // nothing there, or a link to nothing (which -f must allow)
}

PendingFile::PendingFile(std::string final_name, const OutputPlace& place)
    : final_name_(std::move(final_name)), path_(place.path), in_place_(place.in_place), output_(-1, final_name_) {
    if (in_place_) {
        open_in_place();
    } else {
        create_temporary();
    }
    output_ = FdOutput(fd_.get(), final_name_);
}

void PendingFile::open_in_place() {
    Fd fd(::open(path_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        fail_with_errno(final_name_, tr("cannot open"), errno);
    }
    struct stat st {};
    // Opened without O_TRUNC: a regular file here now is not written into.
    if (::fstat(fd.get(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
        throw Failure(format_text(tr("%s: replaced by another file while being opened"), final_name_.c_str()));
    }
    fd_ = std::move(fd);
}

void PendingFile::create_temporary() {
    const std::filesystem::path base = std::filesystem::path(path_).filename();
    std::vector<char> pattern = temporary_pattern(directory_of(path_) + "/." + base.string());
    {
        const SignalsHeld held;
        // Counted before cleanup_started is read (both sequentially
        // consistent): either the handler waits for this file, or this
        // thread sees that the handler has begun and creates none.
        temporaries_being_created.fetch_add(1);
        if (cleanup_started.load()) {
            temporaries_being_created.fetch_sub(1);
            throw Failure(format_text(tr("%s: interrupted"), final_name_.c_str()));
        }
        int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0 && errno == ENAMETOOLONG) {
            // A name near the file system's limit leaves no room for the
            // usual temporary name beside it; a short one still fits.
            pattern = temporary_pattern(directory_of(path_) + "/");
            fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        }
        const int error = errno;
        if (fd >= 0) {
            fd_ = Fd(fd);
            temp_name_.assign(pattern.data());
            slot_ = register_temporary(temp_name_.c_str());
        }
        temporaries_being_created.fetch_sub(1);
        if (fd < 0) {
            fail_with_errno(final_name_, tr("cannot create a temporary file beside it"), error);
        }
    }
    if (slot_ < 0) {
        ::unlink(temp_name_.c_str());
        throw Failure(format_text(tr("%s: too many files open at once"), final_name_.c_str()));
    }
}

PendingFile::~PendingFile() {
    if (!committed_ && !in_place_) {
        ::unlink(temp_name_.c_str());
    }
    if (slot_ >= 0) {
        cleanup_names[static_cast<std::size_t>(slot_)].store(nullptr);
    }
}

void PendingFile::commit(mode_t mode, const struct stat* source, bool sync, bool replace) {
    if (in_place_) {
        committed_ = true;
        if (::close(fd_.release()) != 0) {
            fail_with_errno(final_name_, tr("cannot write"), errno);
        }
        return;
    }
    const int fd = fd_.get();
    // The permission bits only: a setuid, setgid or sticky input does not
    // make a program of its compressed or restored form, as with xz and zstd.
    mode &= 0777;
    if (::fchmod(fd, mode) != 0) {
        fail_with_errno(final_name_, tr("cannot set the permissions"), errno);
    }
    if (source != nullptr) {
        // The owner too, where we may; not being allowed to is no failure.
        if (::geteuid() == 0 && ::fchown(fd, source->st_uid, source->st_gid) == 0) {
            ::fchmod(fd, mode);
        }
        const struct timespec times[2] = {source->st_atim, source->st_mtim};
        if (::futimens(fd, times) != 0) {
            fail_with_errno(final_name_, tr("cannot set the modification time"), errno);
        }
    }
    if (sync && ::fsync(fd) != 0) {
        fail_with_errno(final_name_, tr("cannot write"), errno);
    }
    if (::close(fd_.release()) != 0) {
        fail_with_errno(final_name_, tr("cannot write"), errno);
    }
    const int renamed = replace ? std::rename(temp_name_.c_str(), path_.c_str())
                                : rename_without_replacing(temp_name_.c_str(), path_.c_str());
    if (renamed != 0) {
        if (errno == EEXIST) {
            throw Failure(format_text(tr("%s: already exists; not overwritten (use -f to overwrite it)"),
                                 final_name_.c_str()));
        }
        fail_with_errno(final_name_, tr("cannot rename the finished temporary file to this name"), errno);
    }
    committed_ = true;
    if (sync) {
        const Fd dir(::open(directory_of(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.get() >= 0) {
            ::fsync(dir.get());
        }
    }
}

mode_t default_file_mode() {
    static const mode_t mode = [] {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

}  // namespace tildra::cmd
