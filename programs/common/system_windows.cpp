// The programs' file facts and standard descriptors on Windows (MinGW-w64
// with the msvcrt C runtime).
//
// The C runtime's stat has no file identity (st_ino is always 0): the
// volume serial number and the file index of GetFileInformationByHandle
// are the identity here.

#include "programs/common/system_windows.hpp"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>

namespace tildra::sys {
namespace windows {

std::wstring wide(const std::string& text, UINT code_page) {
    if (text.empty()) {
        return {};
    }
    const int size = MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(std::max(size, 0)), L'\0');
    MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), result.data(), size);
    return result;
}

std::string narrow(const std::wstring& text, UINT code_page) {
    if (text.empty()) {
        return {};
    }
    const int size = WideCharToMultiByte(code_page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string result(static_cast<std::size_t>(std::max(size, 0)), '\0');
    WideCharToMultiByte(code_page, 0, text.data(), static_cast<int>(text.size()), result.data(), size, nullptr,
                        nullptr);
    return result;
}

void set_errno_from_last_error() {
    switch (GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_PATHNAME:
            errno = ENOENT;
            break;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT:
            errno = EACCES;
            break;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            errno = EEXIST;
            break;
        case ERROR_FILENAME_EXCED_RANGE:
            errno = ENAMETOOLONG;
            break;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            errno = ENOSPC;
            break;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            errno = ENOMEM;
            break;
        case ERROR_NOT_SAME_DEVICE:
            errno = EXDEV;
            break;
        case ERROR_DIRECTORY:
            errno = ENOTDIR;
            break;
        case ERROR_TOO_MANY_OPEN_FILES:
            errno = EMFILE;
            break;
        default:
            errno = EIO;
            break;
    }
}

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

namespace {

// 100-nanosecond intervals since 1601 against seconds since 1970.
constexpr std::int64_t EPOCH_DIFFERENCE = 116444736000000000LL;

}  // namespace

Time time_of(const FILETIME& t) {
    const std::int64_t ticks =
        static_cast<std::int64_t>((std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime) - EPOCH_DIFFERENCE;
    std::int64_t seconds = ticks / 10000000;
    std::int64_t rest = ticks % 10000000;
    if (rest < 0) {
        rest += 10000000;
        --seconds;
    }
    return {seconds, rest * 100};
}

FILETIME file_time_of(const Time& t) {
    const auto ticks = static_cast<std::uint64_t>(t.seconds * 10000000 + t.nanoseconds / 100 + EPOCH_DIFFERENCE);
    return {static_cast<DWORD>(ticks & 0xffffffffu), static_cast<DWORD>(ticks >> 32)};
}

}  // namespace windows

namespace {

using windows::set_errno_from_last_error;

std::optional<FileStatus> status_of_handle(HANDLE handle) {
    SetLastError(NO_ERROR);  // FILE_TYPE_UNKNOWN is a failure only with an error
    switch (GetFileType(handle)) {
        case FILE_TYPE_DISK:
            break;
        case FILE_TYPE_CHAR:
        case FILE_TYPE_PIPE: {
            FileStatus stream;
            stream.kind = FileStatus::Kind::character;
            return stream;
        }
        default:
            if (GetLastError() != NO_ERROR) {
                set_errno_from_last_error();
                return std::nullopt;
            }
            return FileStatus{};
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(handle, &info) == 0) {
        set_errno_from_last_error();
        return std::nullopt;
    }
    FileStatus status;
    status.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileStatus::Kind::directory
                                                                          : FileStatus::Kind::regular;
    status.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    // What the read-only attribute says, as the C runtime's stat gives it.
    status.mode = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
    status.links = info.nNumberOfLinks;
    status.identity =
        FileIdentity{info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
    status.accessed = windows::time_of(info.ftLastAccessTime);
    status.modified = windows::time_of(info.ftLastWriteTime);
    return status;
}

// The name is opened only to be described, sharing everything.
std::optional<FileStatus> status_of_name(const std::string& name, DWORD flags) {
    const HANDLE handle = CreateFileW(windows::wide(name).c_str(), FILE_READ_ATTRIBUTES, windows::SHARE_ALL, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        set_errno_from_last_error();
        return std::nullopt;
    }
    std::optional<FileStatus> status = status_of_handle(handle);
    if (status && (flags & FILE_FLAG_OPEN_REPARSE_POINT) != 0) {
        FILE_ATTRIBUTE_TAG_INFO tag{};
        if (GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) != 0 &&
            (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && tag.ReparseTag == IO_REPARSE_TAG_SYMLINK) {
            status->kind = FileStatus::Kind::symbolic_link;
        }
    }
    CloseHandle(handle);
    return status;
}

}  // namespace

std::optional<FileStatus> status_of(const std::string& name) { return status_of_name(name, 0); }

std::optional<FileStatus> status_of(int fd) {
    const HANDLE handle = windows::handle_of(fd);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return std::nullopt;
    }
    return status_of_handle(handle);
}

std::optional<FileStatus> status_of(std::FILE* stream) { return status_of(_fileno(stream)); }

std::optional<FileStatus> link_status_of(const std::string& name) {
    return status_of_name(name, FILE_FLAG_OPEN_REPARSE_POINT);
}

// fopen gives its name to the system's ANSI calls, which read it in the
// ANSI code page, or the OEM one after SetFileApisToOEM.
std::string name_from_c_runtime(const std::string& name) {
    return windows::narrow(windows::wide(name, AreFileApisANSI() != 0 ? CP_ACP : CP_OEMCP));
}

// Text mode would turn each "\n" into "\r\n", and end input at a 0x1A byte:
// the standard streams carry compressed data.
void use_binary_console() {
    for (int fd : {STANDARD_INPUT, STANDARD_OUTPUT, STANDARD_ERROR}) {
        _setmode(fd, _O_BINARY);
    }
}

// The C runtime keeps descriptors 0 to 2 for the standard streams, with or
// without a console behind them: a file never gets one of them.
bool fill_closed_standard_descriptors() { return true; }

}  // namespace tildra::sys
