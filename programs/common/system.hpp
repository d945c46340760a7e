#pragma once
// What both programs ask of the system: a file's facts (its kind, size,
// times and identity, so whether two names reach one file) and the standard
// descriptors. One implementation per system (system_posix.cpp,
// system_windows.cpp); the rest of what tildra asks of the system is in
// programs/tildra/system.hpp.
//
// Names are strings of bytes: on POSIX systems as the system gives them, on
// Windows in UTF-8 (converted to UTF-16 at each call). Functions that fail
// return nullopt or false and leave the reason in errno.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace tildra::sys {

constexpr int STANDARD_INPUT = 0;
constexpr int STANDARD_OUTPUT = 1;
constexpr int STANDARD_ERROR = 2;

struct Time {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    friend bool operator==(const Time&, const Time&) = default;
};

// Two names or descriptors with equal identities reach one file.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// What the programs need to know of a file.
struct FileStatus {
    // character: a character device or FIFO, a stream of bytes that holds
    // none of them.
    enum class Kind { regular, directory, symbolic_link, character, socket, block, other } kind = Kind::other;
    std::uint64_t size = 0;
    unsigned mode = 0;  // the permission bits (07777)
    std::uint64_t links = 1;
    // None where the system gives the file none (on Windows a console, a
    // pipe or a device), which then is the same file as nothing.
    std::optional<FileIdentity> identity;
    Time accessed;
    Time modified;
    unsigned owner = 0;
    unsigned group = 0;

    bool regular() const { return kind == Kind::regular; }
    bool directory() const { return kind == Kind::directory; }
    bool character() const { return kind == Kind::character; }
    bool same_file_as(const FileStatus& other) const { return identity && identity == other.identity; }
};

// Of a name, following symbolic links; nullopt with errno set.
std::optional<FileStatus> status_of(const std::string& name);
// Of an open descriptor.
std::optional<FileStatus> status_of(int fd);
// Of the file an open C stream reads or writes.
std::optional<FileStatus> status_of(std::FILE* stream);
// Of a name itself, a symbolic link not followed.
std::optional<FileStatus> link_status_of(const std::string& name);

// Whether `name` reaches the file `open` describes (also through a link),
// so that opening it for writing would empty that file.
inline bool same_file(const FileStatus& open, const std::string& name) {
    const std::optional<FileStatus> named = status_of(name);
    return named && open.same_file_as(*named);
}

// A name as the C runtime's own calls (fopen) take it, in the encoding of
// the names here: on Windows from the code page of the system's file calls.
std::string name_from_c_runtime(const std::string& name);

// Makes the standard streams pass every byte through as it is read or
// written, line ends included; where that is already so, does nothing.
void use_binary_console();

// Puts /dev/null on whichever of descriptors 0, 1 and 2 is closed, so that
// no file the program opens later takes one of them (and gets the messages
// meant for standard error, say). Each is opened in the direction its stream
// does not use, so that reading or writing it fails as on the closed
// descriptor. Called first thing, before any file is opened; false when
// /dev/null cannot be opened, and the program should end with status 1
// without writing anything.
bool fill_closed_standard_descriptors();

}  // namespace tildra::sys
