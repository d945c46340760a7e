#pragma once
// Runs a program the way a user's shell would, but without a shell: the
// arguments reach the program exactly as given, and everything it writes to
// standard output and standard error is kept byte for byte.

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_support.hpp"

namespace tildra::test {

struct ProcessResult {
    bool exited = false;     // ended through exit, not by a signal
    int exit_status = -1;    // valid when `exited`
    int signal = 0;          // the ending signal when not `exited`
    std::string out;         // standard output
    std::string err;         // standard error
    std::string launch_error;  // non-empty when the program could not be started at all
};

// Starts `binary` with argv = {binary, args...} in `working_dir`, standard
// input from /dev/null, the environment inherited, and waits for it.
ProcessResult run_process(const std::filesystem::path& binary, const std::vector<std::string>& args,
                          const std::filesystem::path& working_dir);

// Reads both descriptors to their ends at the same time, so that a child
// that fills one of them never blocks while we wait on the other. A
// terminal's end (EIO once the child is gone) counts as an end too.
// A negative descriptor is none to read.
void drain(int out_fd, int err_fd, std::string& out, std::string& err);

// A one-paragraph account of a run, for failure messages.
std::string describe(const ProcessResult& result);

// A fresh directory under the system's temporary directory, named from
// `prefix`, removed with everything in it when it goes away (locked
// directories inside are opened up first).
class TempDirectory {
public:
    explicit TempDirectory(const std::string& prefix);
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;
    ~TempDirectory();

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A fresh directory for one test, with its files named relative to it.
class Workspace {
public:
    explicit Workspace(const std::string& prefix) : temp_(prefix) {}

    const std::filesystem::path& dir() const { return temp_.path(); }
    std::filesystem::path path(const std::string& name) const { return dir() / name; }
    void write(const std::string& name, const Bytes& bytes) const { write_file(path(name).string(), bytes); }
    Bytes read(const std::string& name) const { return read_file(path(name).string()); }
    bool exists(const std::string& name) const {
        return std::filesystem::exists(std::filesystem::symlink_status(path(name)));
    }

private:
    TempDirectory temp_;
};

}  // namespace tildra::test
