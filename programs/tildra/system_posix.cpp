// The command's own system calls on Linux and other POSIX systems.

#include <fcntl.h>
#include <libintl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wchar.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "programs/tildra/system.hpp"

namespace tildra::sys {
namespace {

std::string directory_of(const std::string& name) {
    const std::filesystem::path parent = std::filesystem::path(name).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

// The signals that end a run in the middle: asked to stop (SIGINT, SIGTERM,
// SIGHUP), a write to a pipe whose reader has gone (SIGPIPE), a limit of
// ulimit reached (SIGXFSZ, SIGXCPU).
constexpr std::array<int, 6> STOP_SIGNALS{SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ, SIGXCPU};

// What StopCleanup set up, for the thread that ends the process: written
// before any other thread starts, read after.
void (*stop_cleanup)() = nullptr;
sigset_t stop_signals;
// The watching thread's stop descriptor: told before the ending signal goes
// out, so that the watcher never reads that signal itself.
int stop_watch = -1;

// Calls the cleanup, then ends the process by `signal_number`, held back on
// this thread as on every other: its default action, raised here and let
// through here alone. Whoever comes second waits for good.
[[noreturn]] void end_by_stop(int signal_number) {
    static std::mutex ending;
    ending.lock();  // never unlocked: the process ends
    if (stop_cleanup != nullptr) {
        stop_cleanup();
    }
    // Where the raised signal goes to the whole process rather than this
    // thread (qemu-user sends it so), the watcher could read it from its
    // signalfd and wait on `ending` for good, leaving the process alive.
    if (stop_watch >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t told = ::write(stop_watch, &one, sizeof one);
    }
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    ::sigaction(signal_number, &default_action, nullptr);
    ::raise(signal_number);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal_number);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::_exit(128 + signal_number);  // not reached: the signal ends the process
}

// The thread of StopCleanup: waits for a held signal, or for `stop_fd`.
void wait_for_stops(int signal_fd, int stop_fd) {
    std::array<pollfd, 2> watched{{{signal_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}}};
    for (;;) {
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;  // the signals then wait until the run is over
        }
        // The stop first: once the process is ending, a signal is left to
        // end it.
        if (watched[1].revents != 0) {
            return;
        }
        signalfd_siginfo info{};
        if ((watched[0].revents & POLLIN) != 0 && ::read(signal_fd, &info, sizeof info) == sizeof info) {
            end_by_stop(static_cast<int>(info.ssi_signo));
        }
    }
}

// A write that failed with EPIPE or EFBIG raised SIGPIPE or SIGXFSZ on this
// thread, where StopCleanup holds it back (unless it is ignored, or was held
// back before); that signal then ends the run as it would have.
void end_if_write_stopped(int error) {
    const int signal_number = error == EPIPE ? SIGPIPE : error == EFBIG ? SIGXFSZ : 0;
    sigset_t pending;
    if (signal_number != 0 && sigismember(&stop_signals, signal_number) == 1 && ::sigpending(&pending) == 0 &&
        sigismember(&pending, signal_number) == 1) {
        end_by_stop(signal_number);
    }
    errno = error;
}

constexpr const char* DOMAIN = "tildra";

// The catalogs of an installed program: its bin directory's sibling, so that
// an install under any prefix (or a package unpacked anywhere) finds its own.
std::string installed_locale_dir() {
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return TILDRA_INSTALL_LOCALEDIR;
    }
    return (exe.parent_path() / TILDRA_LOCALEDIR_FROM_BINDIR).lexically_normal().string();
}

}  // namespace

int open_for_reading(const std::string& name) { return ::open(name.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC); }

int open_for_writing_into(const std::string& name) { return ::open(name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC); }

long read_some(int fd, void* data, std::size_t size) { return static_cast<long>(::read(fd, data, size)); }

long read_at(int fd, void* data, std::size_t size, std::uint64_t offset) {
    return static_cast<long>(::pread(fd, data, size, static_cast<off_t>(offset)));
}

long write_some(int fd, const void* data, std::size_t size) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
        end_if_write_stopped(errno);
    }
    return static_cast<long>(n);
}

bool rewind(int fd) { return ::lseek(fd, 0, SEEK_SET) == 0; }

bool skip(int fd, std::uint64_t size) { return ::lseek(fd, static_cast<off_t>(size), SEEK_CUR) >= 0; }

bool set_size(int fd, std::uint64_t size) { return ::ftruncate(fd, static_cast<off_t>(size)) == 0; }

bool close(int fd) { return ::close(fd) == 0; }

int create_unique(std::string& pattern) {
    std::vector<char> text(pattern.begin(), pattern.end());
    text.push_back('\0');
    const int fd = ::mkostemp(text.data(), O_CLOEXEC);
    if (fd >= 0) {
        pattern.assign(text.data());
    }
    return fd;
}

bool rename_replacing(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

// Where the file system cannot say atomically that the name is free, a hard
// link does the same.
bool rename_not_replacing(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    if (::link(from.c_str(), to.c_str()) != 0) {
        return false;
    }
    ::unlink(from.c_str());
    return true;
}

bool remove_file(const std::string& name) { return ::unlink(name.c_str()) == 0; }

bool set_mode(int fd, unsigned mode) { return ::fchmod(fd, static_cast<mode_t>(mode & 07777)) == 0; }

void copy_owner(int fd, const FileStatus& source, unsigned mode) {
    // Changing the owner clears the setuid and setgid bits: given again.
    if (::geteuid() == 0 && ::fchown(fd, source.owner, source.group) == 0) {
        ::fchmod(fd, static_cast<mode_t>(mode & 07777));
    }
}

bool copy_times(int fd, const FileStatus& source) {
    const struct timespec times[2] = {
        {static_cast<time_t>(source.accessed.seconds), static_cast<long>(source.accessed.nanoseconds)},
        {static_cast<time_t>(source.modified.seconds), static_cast<long>(source.modified.nanoseconds)}};
    return ::futimens(fd, times) == 0;
}

bool sync(int fd) { return ::fsync(fd) == 0; }

void sync_directory_of(const std::string& name) {
    const int dir = ::open(directory_of(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

unsigned default_file_mode() {
    static const unsigned mode = [] {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return static_cast<unsigned>(0666 & ~mask);
    }();
    return mode;
}

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

// Under taskset or a container's CPU set, fewer than the machine has.
unsigned usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&set));
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

struct StopCleanup::Watch {
    sigset_t previous;
    int signals = -1;  // the held signals, read by the thread
    int stop = -1;     // tells the thread to return
    std::thread waiter;
};

StopCleanup::StopCleanup(void (*cleanup)()) : watch_(std::make_unique<Watch>()) {
    stop_cleanup = cleanup;
    sigemptyset(&stop_signals);
    sigset_t blocked;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
    for (int s : STOP_SIGNALS) {
        struct sigaction old {};
        if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler != SIG_IGN && sigismember(&blocked, s) == 0) {
            sigaddset(&stop_signals, s);
        }
    }
    ::pthread_sigmask(SIG_BLOCK, &stop_signals, &watch_->previous);
    watch_->signals = ::signalfd(-1, &stop_signals, SFD_CLOEXEC);
    watch_->stop = ::eventfd(0, EFD_CLOEXEC);
    if (watch_->signals >= 0 && watch_->stop >= 0) {
        try {
            stop_watch = watch_->stop;
            watch_->waiter = std::thread(wait_for_stops, watch_->signals, watch_->stop);
            return;
        } catch (const std::system_error&) {
        }
    }
    // Nothing to wait with (no descriptor or thread left): the signals end
    // the process at once, as they would without this.
    stop_watch = -1;
    sigemptyset(&stop_signals);
    ::pthread_sigmask(SIG_SETMASK, &watch_->previous, nullptr);
}

StopCleanup::~StopCleanup() {
    if (watch_->waiter.joinable()) {
        const std::uint64_t one = 1;
        if (::write(watch_->stop, &one, sizeof one) == sizeof one) {
            watch_->waiter.join();
        } else {
            watch_->waiter.detach();
        }
    }
    stop_watch = -1;
    for (const int fd : {watch_->signals, watch_->stop}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    sigemptyset(&stop_signals);
    ::pthread_sigmask(SIG_SETMASK, &watch_->previous, nullptr);
}

std::string error_text(int error) { return std::strerror(error); }

void start_translation(const char* locale_dir) {
    std::setlocale(LC_ALL, "");
    const std::string dir = (locale_dir != nullptr && *locale_dir != '\0') ? std::string(locale_dir)
                                                                           : installed_locale_dir();
    bindtextdomain(DOMAIN, dir.c_str());
}

const char* translate(const char* msgid) { return dgettext(DOMAIN, msgid); }

// In the locale's own character set, which gettext converted the catalog to.
int display_width(const std::string& text) {
    std::wstring wide(text.size() + 1, L'\0');
    const std::size_t length = std::mbstowcs(wide.data(), text.c_str(), wide.size());
    if (length == static_cast<std::size_t>(-1)) {
        return static_cast<int>(text.size());
    }
    const int counted = ::wcswidth(wide.data(), length);
    return counted >= 0 ? counted : static_cast<int>(text.size());
}

bool write_text(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const long n = write_some(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = EIO;
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::vector<std::string> arguments(int argc, const char* const* argv) { return {argv, argv + argc}; }

std::filesystem::path path_of(const std::string& name) { return name; }

std::string name_of(const std::filesystem::path& path) { return path.string(); }

}  // namespace tildra::sys
