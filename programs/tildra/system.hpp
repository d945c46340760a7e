#pragma once
// What the command asks of the operating system beyond what both programs
// ask (programs/common/system.hpp: a file's facts, the standard
// descriptors), in one place: opening, reading and writing files, temporary
// files, the signals that stop a run, the terminal, the cores, the user's
// language and the text written for people. One implementation per system
// (system_posix.cpp, system_windows.cpp); the rest of the command is the
// same everywhere.
//
// Names and messages are strings of bytes: on POSIX systems as the system
// gives them, on Windows in UTF-8 (converted to UTF-16 at each call).
// Functions that fail return false or -1 and leave the reason in errno.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "programs/common/system.hpp"

namespace tildra::sys {

// A descriptor open for reading (not made a controlling terminal), or -1.
int open_for_reading(const std::string& name);
// A descriptor open for writing into what is there (a device, a FIFO), not
// truncated and not made a controlling terminal, or -1.
int open_for_writing_into(const std::string& name);
// What one read gives, or -1.
long read_some(int fd, void* data, std::size_t size);
// Up to `size` bytes from `offset` without moving the descriptor: -1 or the
// count.
long read_at(int fd, void* data, std::size_t size, std::uint64_t offset);
// What one write takes, or -1. A write to a pipe whose reader has gone, or
// past the file size limit, that raised SIGPIPE or SIGXFSZ for StopCleanup
// ends the process by it, as that stop does, and does not return.
long write_some(int fd, const void* data, std::size_t size);
bool rewind(int fd);
// Moves the descriptor `size` bytes on without writing them: a hole in the
// regular file there.
bool skip(int fd, std::uint64_t size);
// Gives the open file `size` bytes, a hole at the end where it grows.
bool set_size(int fd, std::uint64_t size);
bool close(int fd);

// Creates a new file of a name made from `pattern`, whose last six
// characters are XXXXXX, open for reading and writing, and writes the name
// chosen into `pattern`: a descriptor or -1.
int create_unique(std::string& pattern);
// Moves `from` to `to`, replacing what is there.
bool rename_replacing(const std::string& from, const std::string& to);
// Moves `from` to `to` unless `to` exists (errno EEXIST).
bool rename_not_replacing(const std::string& from, const std::string& to);
bool remove_file(const std::string& name);

// Gives the open file `mode`'s permission bits.
bool set_mode(int fd, unsigned mode);
// Gives the open file the owner of `source` where the process may; not
// being allowed to is no failure.
void copy_owner(int fd, const FileStatus& source, unsigned mode);
// Gives the open file `source`'s access and modification times.
bool copy_times(int fd, const FileStatus& source);
bool sync(int fd);
// Makes a rename in the directory of `name` durable, where the system needs
// that said.
void sync_directory_of(const std::string& name);

// The permission bits a new file gets (0666 less the umask).
unsigned default_file_mode();

bool is_terminal(int fd);

// The cores this process may run on.
unsigned usable_cores();

// For its lifetime, the stops of a run come to a thread of its own, which
// calls `cleanup` and then lets the stop end the process as it would have:
// SIGINT, SIGTERM and SIGHUP, SIGPIPE (a write to a pipe whose reader has
// gone), SIGXFSZ and SIGXCPU (the limits of ulimit), held back on every
// thread meanwhile; Ctrl+C, Ctrl+Break and a closed console on Windows.
// `cleanup` runs once, as any function runs (it may wait for a lock); a
// second stop waits until the first has ended the process. A signal ignored
// or held back by whoever started the process is left so. Made on the main
// thread before any other thread starts, so that those inherit the held
// signals; when it goes, a stop that came meanwhile ends the process there.
class StopCleanup {
public:
    explicit StopCleanup(void (*cleanup)());
    ~StopCleanup();
    StopCleanup(const StopCleanup&) = delete;
    StopCleanup& operator=(const StopCleanup&) = delete;

private:
    struct Watch;  // what the system waits with
    std::unique_ptr<Watch> watch_;
};

// The text of an errno value, in the encoding messages use.
std::string error_text(int error);

// Sets up the user's language for tr(): the locale from the environment,
// and the catalog from the directory `locale_dir` names (where the system
// keeps catalogs in files), else from the program's own.
void start_translation(const char* locale_dir);
// The catalog's text for `msgid`, or `msgid` itself.
const char* translate(const char* msgid);
// The columns `text` takes on a terminal.
int display_width(const std::string& text);

// Writes text for people (messages, help, listings) to `fd` whole, in the
// form the console or the file there takes: false when it cannot.
bool write_text(int fd, const std::string& text);

// The command line in the encoding names use.
std::vector<std::string> arguments(int argc, const char* const* argv);
// A name as a path, and back.
std::filesystem::path path_of(const std::string& name);
std::string name_of(const std::filesystem::path& path);

}  // namespace tildra::sys
