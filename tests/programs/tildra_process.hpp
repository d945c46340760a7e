#pragma once
// Runs tildra as a shell pipeline or a terminal would: standard input fed
// from the test (all at once or in slow pieces), standard output or error on
// a pseudo-terminal when asked, extra environment variables, and something
// done to the running process (a signal, say) while it works.

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/process_runner.hpp"

namespace tildra::test {

struct Launch {
    std::vector<std::string> args;
    std::filesystem::path dir;
    // Standard input: nullopt is /dev/null; otherwise these pieces are
    // written in turn, `pause` apart, then the pipe is closed.
    std::optional<std::vector<std::string>> input;
    std::chrono::milliseconds pause{0};
    // Set (or, with a null value, removed) in the child's environment.
    std::map<std::string, std::optional<std::string>> env;
    bool stdin_on_terminal = false;  // instead of `input`
    bool stdout_on_terminal = false;
    // Standard output appended to this file (as `>>` does), instead of a
    // pipe the result reads.
    std::optional<std::filesystem::path> stdout_file;
    bool stderr_on_terminal = false;
    // Of descriptors 0, 1 and 2, those the child starts with closed.
    std::vector<int> closed;
    // Standard output or error a pipe whose reading end is closed before
    // the child starts, as `| head -c 0` leaves it: writing there fails.
    bool stdout_unread = false;
    bool stderr_unread = false;
    // The child starts as a shell starts a job: the signals that end a
    // process at their default actions, none blocked, except these ignored.
    std::vector<int> ignored;
    // The child leads a process group of its own, so that a signal can be
    // sent to the group (kill(-pid)) as a terminal or timeout(1) sends it.
    bool own_process_group = false;
    // The child's limit on the size of the files it writes (ulimit -f), in
    // bytes; it then makes no core file either.
    std::optional<rlim_t> file_size_limit;
    // The child runs without the powers that let root read and search any
    // file or directory, so that permissions bind it as they bind any user.
    // Where it cannot lose them, it does not run (launch_error says so).
    bool without_file_powers = false;
    // Called on a thread of its own once the child runs.
    std::function<void(pid_t)> while_running;
    // Called once the child runs, before anything is read from its standard
    // error (a pipe), which is full until then: the child's first write
    // there waits until this returns. What filled it is not in the result.
    std::function<void(pid_t)> while_stderr_full;
};

ProcessResult launch(const std::filesystem::path& binary, const Launch& launch);

}  // namespace tildra::test
