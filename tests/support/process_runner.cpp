#include "tests/support/process_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace tildra::test {
namespace {

// A file descriptor that closes itself.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

struct Pipe {
    Fd read_end;
    Fd write_end;
};

Pipe make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
    }
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// Only async-signal-safe calls from here to exec: the child of a fork may not
// allocate. The errno of a failed step goes back through `status_fd`.
[[noreturn]] void exec_child(const char* dir, const char* binary, char* const* argv, int in_fd, int out_fd,
                             int err_fd, int status_fd) {
    int step_errno = 0;
    if (::chdir(dir) != 0 || ::dup2(in_fd, STDIN_FILENO) < 0 || ::dup2(out_fd, STDOUT_FILENO) < 0 ||
        ::dup2(err_fd, STDERR_FILENO) < 0) {
        step_errno = errno;
    } else {
        ::execv(binary, argv);
        step_errno = errno;
    }
    [[maybe_unused]] const ssize_t ignored = ::write(status_fd, &step_errno, sizeof step_errno);
    ::_exit(127);
}

}  // namespace

void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    int open_count = (out_fd >= 0 ? 1 : 0) + (err_fd >= 0 ? 1 : 0);
    char buffer[65536];
    while (open_count > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
}

// The command that starts a program of another system here (Wine, for the
// Windows build's programs), or "" when programs start by themselves.
#if defined(TILDRA_PROGRAM_LAUNCHER)
constexpr std::string_view LAUNCHER = TILDRA_PROGRAM_LAUNCHER;
#else
constexpr std::string_view LAUNCHER;
#endif

ProcessResult run_once(const std::filesystem::path& binary, const std::vector<std::string>& args,
                       const std::filesystem::path& working_dir) {
    // Everything the child needs is built before the fork.
    const std::string binary_text = LAUNCHER.empty() ? binary.string() : std::string(LAUNCHER);
    const std::string dir_text = working_dir.string();
    std::vector<std::string> argv_text;
    if (!LAUNCHER.empty()) {
        argv_text.push_back(binary_text);
    }
    argv_text.push_back(binary.string());
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argv_text) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    ProcessResult result;
    Fd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (null_in.get() < 0) {
        result.launch_error = std::string("open /dev/null: ") + std::strerror(errno);
        return result;
    }
    Pipe out = make_pipe();
    Pipe err = make_pipe();
    Pipe status = make_pipe();

    const pid_t pid = ::fork();
    if (pid < 0) {
        result.launch_error = std::string("fork: ") + std::strerror(errno);
        return result;
    }
    if (pid == 0) {
        exec_child(dir_text.c_str(), binary_text.c_str(), argv.data(), null_in.get(), out.write_end.get(),
                   err.write_end.get(), status.write_end.get());
    }
    out.write_end.reset();
    err.write_end.reset();
    status.write_end.reset();

    drain(out.read_end.get(), err.read_end.get(), result.out, result.err);

    int child_errno = 0;
    ssize_t got = 0;
    do {
        got = ::read(status.read_end.get(), &child_errno, sizeof child_errno);
    } while (got < 0 && errno == EINTR);

    int wait_status = 0;
    while (::waitpid(pid, &wait_status, 0) < 0) {
        if (errno != EINTR) {
            result.launch_error = std::string("waitpid: ") + std::strerror(errno);
            return result;
        }
    }
    if (got == static_cast<ssize_t>(sizeof child_errno)) {
        result.launch_error = "cannot start " + binary_text + " in " + dir_text + ": " + std::strerror(child_errno);
        return result;
    }
    if (WIFEXITED(wait_status)) {
        result.exited = true;
        result.exit_status = WEXITSTATUS(wait_status);
    } else if (WIFSIGNALED(wait_status)) {
        result.signal = WTERMSIG(wait_status);
    }
    return result;
}

// Whether the launcher says that it could not start the program at all, as
// Wine now and then does on a busy machine: the program never ran, so its
// result says nothing about it. The programs under test never fail without
// a message, so a failure with no output at all is such a start too. A
// program that ran and failed, or crashed ("wine: Unhandled exception ..."),
// is not one of these; and a program that fails the same way every time
// still fails the second time.
bool never_started(const ProcessResult& result) {
    if (!result.exited || result.exit_status == 0) {
        return false;
    }
    if (result.out.empty() && result.err.empty()) {
        return true;
    }
    for (const std::string_view start : {"wine: could not", "wine: cannot", "wine: failed", "wine client error",
                                         "Application could not be started"}) {
        if (std::string_view(result.err).starts_with(start)) {
            return true;
        }
    }
    return false;
}

ProcessResult run_process(const std::filesystem::path& binary, const std::vector<std::string>& args,
                          const std::filesystem::path& working_dir) {
    ProcessResult result = run_once(binary, args, working_dir);
    if (!LAUNCHER.empty() && never_started(result)) {
        std::cerr << "note: " << LAUNCHER << " did not start " << binary.string() << "; starting it once more. "
                  << describe(result) << "\n";
        result = run_once(binary, args, working_dir);
    }
    return result;
}

std::string describe(const ProcessResult& result) {
    std::ostringstream text;
    if (!result.launch_error.empty()) {
        text << "launch failed: " << result.launch_error;
        return text.str();
    }
    if (result.exited) {
        text << "exit status " << result.exit_status;
    } else {
        text << "killed by signal " << result.signal;
    }
    text << "\n--- stdout (" << result.out.size() << " bytes) ---\n"
         << result.out << "\n--- stderr (" << result.err.size() << " bytes) ---\n"
         << result.err;
    return text.str();
}

TempDirectory::TempDirectory(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "_XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
    }
    path_ = pattern;
}

TempDirectory::~TempDirectory() {
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        }
    }
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace tildra::test
