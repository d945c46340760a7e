/*
 * Starts one child process with the standard streams, environment, signals and limits a test asks
 * for, and collects its output and how it ended. Whatever allocates memory or may throw happens
 * before the fork, so that the child only makes system calls on prepared data until exec. The
 * parent then closes its copies of the child's ends, feeds input and runs the test's callback on
 * threads of their own, reads both outputs, and only then waits for the child and joins the
 * threads.
 */
#include "tests/programs/tildra_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tildra::test {
namespace {

// The exit status of a child that could not drop its powers.
constexpr int CANNOT_DROP_POWERS = 126;

std::pair<int, int> make_pipe() {
    int fds[2];
    // Without close-on-exec the child would keep the parent's ends too, and holding the write end
    // of its own input pipe it would never see end of file.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
    }
    return {fds[0], fds[1]};
}

// The parent's end and the child's end of one standard stream.
struct Stream {
    // -1 stands for no descriptor: standard input from /dev/null has no parent's end.
    int parent = -1;
    int child = -1;
};

// A pseudo-terminal: the parent holds its master side.
Stream terminal_stream() {
    Stream s;
    // openpty takes no flags, so close-on-exec is set on both ends afterwards.
    if (::openpty(&s.parent, &s.child, nullptr, nullptr, nullptr) != 0) {
        throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
    }
    ::fcntl(s.parent, F_SETFD, FD_CLOEXEC);
    ::fcntl(s.child, F_SETFD, FD_CLOEXEC);
    return s;
}

Stream output_stream(bool terminal) {
    Stream s;
    if (terminal) {
        s = terminal_stream();
    } else {
        const auto [read_end, write_end] = make_pipe();
        s.parent = read_end;
        s.child = write_end;
    }
    return s;
}

// Writes into the pipe until it holds all it can; the count written.
std::size_t fill_pipe(int write_end) {
    const int flags = ::fcntl(write_end, F_GETFL);
    ::fcntl(write_end, F_SETFL, flags | O_NONBLOCK);
    const std::string block(4096, '.');
    std::size_t filled = 0;
    // Whole pages, then single bytes into any room left.
    for (const std::size_t size : {block.size(), std::size_t{1}}) {
        for (;;) {
            const ssize_t n = ::write(write_end, block.data(), size);
            if (n > 0) {
                filled += static_cast<std::size_t>(n);
                continue;
            }
            // A write of at most PIPE_BUF bytes (4096 on Linux) goes in whole or fails with
            // EAGAIN, so a pass ends when its size no longer fits. An empty pipe of 65536 bytes
            // takes 16 blocks and then not one single byte: the count is 65536.
            if (n < 0 && errno == EAGAIN) {
                break;
            }
            throw std::runtime_error(std::string("filling a pipe: ") + std::strerror(errno));
        }
    }
    // The child inherits the descriptor, and with it these flags: its writes
    // wait again.
    ::fcntl(write_end, F_SETFL, flags);
    return filled;
}

// The test's own environment without the names in l.env, then those of them that have a value.
// Skipping the inherited entry first means a variable that is set appears once, and one given as
// nullopt not at all.
std::vector<std::string> environment(const Launch& l) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string key = entry.substr(0, entry.find('='));
        if (l.env.count(key) == 0) {
            env.push_back(entry);
        }
    }
    for (const auto& [key, value] : l.env) {
        if (value) {
            env.push_back(key + "=" + *value);
        }
    }
    return env;
}

}  // namespace

// Throws when a pipe, a terminal, the output file or the fork fails. A child that fails before
// exec can only report by its exit status, which becomes launch_error.
ProcessResult launch(const std::filesystem::path& binary, const Launch& l) {
    std::vector<std::string> argv_text{binary.string()};
    argv_text.insert(argv_text.end(), l.args.begin(), l.args.end());
    // These pointers lead into argv_text, which must not change from here until exec; envp and
    // env_text likewise.
    std::vector<char*> argv;
    for (std::string& a : argv_text) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> env_text = environment(l);
    std::vector<char*> envp;
    for (std::string& e : env_text) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    const std::string dir = l.dir.string();

    Stream in;
    if (l.stdin_on_terminal) {
        in = terminal_stream();  // a terminal nobody types on
    } else if (l.input) {
        // The reverse of output_stream: here the child reads and the parent writes.
        const auto [read_end, write_end] = make_pipe();
        in.child = read_end;
        in.parent = write_end;
    } else {
        in.child = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    Stream out = output_stream(l.stdout_on_terminal);
    if (l.stdout_file) {
        // The pipe stays for the reader, empty and closed at once.
        ::close(out.child);
        // Opened before the child changes directory, so a relative path counts from the test's
        // directory, not from l.dir.
        out.child = ::open(l.stdout_file->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        if (out.child < 0) {
            throw std::runtime_error(l.stdout_file->string() + ": " + std::strerror(errno));
        }
    }
    Stream err = output_stream(l.stderr_on_terminal);
    const std::size_t filler = l.while_stderr_full ? fill_pipe(err.child) : 0;
    for (const auto& [unread, stream] : {std::pair{l.stdout_unread, &out}, std::pair{l.stderr_unread, &err}}) {
        if (unread) {
            ::close(stream->parent);
            // The closes at the end then cannot hit another descriptor that has been given this
            // number since.
            stream->parent = -1;
        }
    }

    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    }
    if (pid == 0) {
        // Only async-signal-safe calls until exec.
        if (l.without_file_powers) {
            // Out of the bounding set, they are not had again at exec.
            for (const int power : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
                if (::prctl(PR_CAPBSET_DROP, power, 0, 0, 0) != 0 && ::geteuid() == 0) {
                    ::_exit(CANNOT_DROP_POWERS);
                }
            }
        }
        // Ignored signals stay ignored across exec, so the test runner's own settings would reach
        // the program. A signal outside this list is left as inherited, even when l.ignored names
        // it.
        for (const int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ, SIGXCPU}) {
            const bool ignore = std::find(l.ignored.begin(), l.ignored.end(), s) != l.ignored.end();
            ::signal(s, ignore ? SIG_IGN : SIG_DFL);
        }
        // The signal mask survives exec as well.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (l.own_process_group) {
            ::setpgid(0, 0);
        }
        if (l.file_size_limit) {
            // Soft and hard limit alike, so that an ordinary process cannot raise its own again.
            const rlimit size{*l.file_size_limit, *l.file_size_limit};
            const rlimit no_core{0, 0};
            ::setrlimit(RLIMIT_FSIZE, &size);
            ::setrlimit(RLIMIT_CORE, &no_core);
        }
        // The copies dup2 makes stay open across exec, while the originals close. A relative
        // binary path is looked up from the new directory.
        if (::chdir(dir.c_str()) == 0 && ::dup2(in.child, 0) >= 0 && ::dup2(out.child, 1) >= 0 &&
            ::dup2(err.child, 2) >= 0) {
            // Only after the dup2 calls, which would open these numbers again.
            for (const int fd : l.closed) {
                ::close(fd);
            }
            ::execve(argv[0], argv.data(), envp.data());
        }
        ::_exit(127);
    }
    if (l.own_process_group) {
        // As the child does: whichever comes first, the group is there
        // before anything is sent to it.
        ::setpgid(pid, pid);
    }
    ::close(in.child);
    ::close(out.child);
    ::close(err.child);

    std::thread feeder;
    if (l.input) {
        feeder = std::thread([&, fd = in.parent] {
            // A child that ends early closes the pipe: EPIPE, not SIGPIPE.
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, SIGPIPE);
            // The signal goes to the thread that writes, so blocking it here is enough and the
            // other threads keep their masks.
            pthread_sigmask(SIG_BLOCK, &set, nullptr);
            for (std::size_t i = 0; i < l.input->size(); ++i) {
                // Pauses lie between pieces only: three pieces, two pauses.
                if (i > 0) {
                    std::this_thread::sleep_for(l.pause);
                }
                const std::string& piece = (*l.input)[i];
                std::size_t done = 0;
                while (done < piece.size()) {
                    const ssize_t n = ::write(fd, piece.data() + done, piece.size() - done);
                    // The remaining pieces are dropped without an error, since a program may end
                    // before it has read all its input.
                    if (n <= 0) {
                        ::close(fd);
                        return;
                    }
                    done += static_cast<std::size_t>(n);
                }
            }
            ::close(fd);
        });
    }
    std::thread watcher;
    if (l.while_running) {
        watcher = std::thread([&] { l.while_running(pid); });
    }

    // Runs on this thread, which keeps the reading below from starting. It must not wait for
    // something the child does after writing to standard error.
    if (l.while_stderr_full) {
        l.while_stderr_full(pid);
    }
    ProcessResult result;
    // Reading comes before waiting: a child blocked on a full pipe would never exit.
    drain(out.parent, err.parent, result.out, result.err);
    // The filler went in first, so it comes out first. It must be gone before the checks for empty
    // output below.
    result.err.erase(0, filler);
    if (l.stdin_on_terminal) {
        ::close(in.parent);
    }
    ::close(out.parent);
    ::close(err.parent);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (watcher.joinable()) {
        watcher.join();
    }
    if (feeder.joinable()) {
        feeder.join();
    }
    if (WIFEXITED(status)) {
        result.exited = true;
        result.exit_status = WEXITSTATUS(status);
        // Any output shows that the program itself ran, and 127 is then taken as its own status.
        if (result.exit_status == 127 && result.out.empty() && result.err.empty()) {
            result.launch_error = "cannot start " + argv_text[0];
        }
        if (l.without_file_powers && result.exit_status == CANNOT_DROP_POWERS && result.out.empty() &&
            result.err.empty()) {
            result.launch_error = "cannot run " + argv_text[0] + " without the powers to read every file";
        }
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

}  // namespace tildra::test
