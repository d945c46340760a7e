// The programs' file facts and standard descriptors on Linux and other
// POSIX systems.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "programs/common/system.hpp"

namespace tildra::sys {
namespace {

FileStatus status_from(const struct stat& st) {
    FileStatus status;
    if (S_ISREG(st.st_mode)) {
        status.kind = FileStatus::Kind::regular;
    } else if (S_ISDIR(st.st_mode)) {
        status.kind = FileStatus::Kind::directory;
    } else if (S_ISLNK(st.st_mode)) {
        // Reached only through link_status_of, since stat and fstat describe the target of a link,
        // not the link.
        status.kind = FileStatus::Kind::symbolic_link;
    } else if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
        status.kind = FileStatus::Kind::character;
    } else if (S_ISSOCK(st.st_mode)) {
        status.kind = FileStatus::Kind::socket;
    } else if (S_ISBLK(st.st_mode)) {
        status.kind = FileStatus::Kind::block;
    }
    status.size = static_cast<std::uint64_t>(st.st_size);
    // The mask drops the file type bits, already turned into `kind`: 0100644 becomes 0644.
    status.mode = static_cast<unsigned>(st.st_mode & 07777);
    status.links = static_cast<std::uint64_t>(st.st_nlink);
    // Same device and inode: one file.
    status.identity = FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    status.accessed = {st.st_atim.tv_sec, st.st_atim.tv_nsec};
    status.modified = {st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    status.owner = st.st_uid;
    status.group = st.st_gid;
    return status;
}

}  // namespace

// A symbolic link whose target is missing gives nullopt here, with ENOENT from stat, while
// link_status_of still describes the link.
std::optional<FileStatus> status_of(const std::string& name) {
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return status_from(st);
}

std::optional<FileStatus> status_of(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return std::nullopt;
    }
    return status_from(st);
}

// Asks the descriptor beneath the stream, so the size leaves out output still waiting in the
// stream's buffer.
std::optional<FileStatus> status_of(std::FILE* stream) { return status_of(::fileno(stream)); }

std::optional<FileStatus> link_status_of(const std::string& name) {
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return status_from(st);
}

std::string name_from_c_runtime(const std::string& name) { return name; }

void use_binary_console() {}

bool fill_closed_standard_descriptors() {
    // The order must be ascending, because open returns the lowest free number. With 0 and 2
    // closed, the loop opens 0 write-only, skips 1, then opens 2 read-only.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        // Only EBADF means closed; after another fcntl error the descriptor is left as it is.
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // The lowest free descriptor, so `fd` itself, as those below it are
        // open.
        const int opened = ::open("/dev/null", O_NOCTTY | (fd == STDIN_FILENO ? O_WRONLY : O_RDONLY));
        // Covers both a failed open (-1) and a descriptor that landed on another number, which is
        // closed again so that it does not leak.
        if (opened != fd) {
            if (opened >= 0) {
                ::close(opened);
            }
            return false;
        }
    }
    return true;
}

}  // namespace tildra::sys
