// The command's own system calls on Windows (MinGW-w64 with the msvcrt C
// runtime, so that only KERNEL32.dll and msvcrt.dll are loaded).
//
// Names, the command line and messages are UTF-8 inside the command and
// UTF-16 at every call to the system, so that any name Windows allows works,
// whatever the ANSI code page. Descriptors are the C runtime's, on handles
// opened here with FILE_SHARE_DELETE: an input can be removed (--rm) and a
// temporary file removed by Ctrl+C while they are open.
//
// The message catalog is compiled into the program (the C runtime has no
// gettext), and text for people goes to a console as UTF-16, whatever the
// console's code page, or to a file or pipe in the console's output code
// page (the ANSI code page when there is no console).

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <span>
#include <thread>

#include "programs/common/system_windows.hpp"
#include "programs/tildra/catalog.hpp"
#include "programs/tildra/system.hpp"

// The catalogs built from po/, compiled in (tildra/CMakeLists.txt).
extern "C" const unsigned char tildra_catalog_ja[];
extern "C" const std::size_t tildra_catalog_ja_size;

// The C runtime's own parse of the command line into UTF-16 words, by the
// rules it uses for argv.
struct tildra_startup_info {
    int new_mode;
};
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expand_wildcards,
                              tildra_startup_info* startup);

namespace tildra::sys {
namespace {

using cmd::Catalog;
using windows::handle_of;
using windows::narrow;
using windows::set_errno_from_last_error;
using windows::SHARE_ALL;
using windows::wide;

// A C runtime descriptor on a handle of the system's; the handle is closed
// when it cannot become one.
int descriptor_of(HANDLE handle, int flags) {
    if (handle == INVALID_HANDLE_VALUE) {
        set_errno_from_last_error();
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) {
        CloseHandle(handle);
        errno = EMFILE;
    }
    return fd;
}

unsigned read_size(std::size_t size) { return static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX)); }

// Windows calls a console control handler on a thread of its own, so the
// cleanup may do what any thread does. The first stop calls it, then ends
// the process with the status Windows gives a process that Ctrl+C ends
// (STATUS_CONTROL_C_EXIT), at once, as a signal would: the other threads
// are not waited for. A second stop waits meanwhile.
std::atomic<void (*)()> stop_cleanup{nullptr};

BOOL WINAPI stop_handler(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT: {
            static std::mutex ending;
            ending.lock();  // never unlocked: the process ends
            if (void (*cleanup)() = stop_cleanup.load()) {
                cleanup();
            }
            TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
            break;
        }
        default:
            break;
    }
    return FALSE;
}

// The language of the messages, as gettext chooses it: LC_ALL, LC_MESSAGES
// or LANG names the locale ("C" and "POSIX" are English), LANGUAGE a list
// of languages before it; with none of them set, the user's language in
// Windows.
bool japanese_wanted() {
    std::string locale;
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') {
            locale = value;
            break;
        }
    }
    if (locale == "C" || locale == "POSIX" || locale.starts_with("C.")) {
        return false;
    }
    const char* languages = std::getenv("LANGUAGE");
    if (languages != nullptr && *languages != '\0') {
        locale = languages;
    }
    if (!locale.empty()) {
        return locale.starts_with("ja");
    }
    return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_JAPANESE;
}

std::optional<Catalog> chosen_catalog;

// East Asian wide and fullwidth characters take two columns, the others
// one (combining marks are not in tildra's messages).
int columns_of(char32_t c) {
    constexpr std::pair<char32_t, char32_t> WIDE[] = {
        {0x1100, 0x115f},  {0x2e80, 0x303e},  {0x3041, 0x33ff},  {0x3400, 0x4dbf},  {0x4e00, 0x9fff},
        {0xa000, 0xa4cf},  {0xac00, 0xd7a3},  {0xf900, 0xfaff},  {0xfe30, 0xfe4f},  {0xff00, 0xff60},
        {0xffe0, 0xffe6},  {0x20000, 0x2fffd}, {0x30000, 0x3fffd}};
    for (const auto& [first, last] : WIDE) {
        if (c >= first && c <= last) {
            return 2;
        }
    }
    return 1;
}

}  // namespace

int open_for_reading(const std::string& name) {
    return descriptor_of(CreateFileW(wide(name).c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr),
                         _O_RDONLY);
}

int open_for_writing_into(const std::string& name) {
    return descriptor_of(CreateFileW(wide(name).c_str(), GENERIC_WRITE, SHARE_ALL, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr),
                         _O_WRONLY);
}

long read_some(int fd, void* data, std::size_t size) { return _read(fd, data, read_size(size)); }

// The C runtime has no pread: the position is put back after the read, as
// the one thread that reads the descriptor expects it.
long read_at(int fd, void* data, std::size_t size, std::uint64_t offset) {
    const std::int64_t position = _lseeki64(fd, 0, SEEK_CUR);
    if (position < 0 || _lseeki64(fd, static_cast<std::int64_t>(offset), SEEK_SET) < 0) {
        return -1;
    }
    const long got = _read(fd, data, read_size(size));
    const int error = errno;
    if (_lseeki64(fd, position, SEEK_SET) < 0) {
        return -1;
    }
    errno = error;
    return got;
}

long write_some(int fd, const void* data, std::size_t size) { return _write(fd, data, read_size(size)); }

bool rewind(int fd) { return _lseeki64(fd, 0, SEEK_SET) == 0; }

// Past the end of the file the gap reads as zeros; NTFS keeps it as such
// unless the file is marked sparse, which costs more than small holes save.
bool skip(int fd, std::uint64_t size) { return _lseeki64(fd, static_cast<std::int64_t>(size), SEEK_CUR) >= 0; }

bool set_size(int fd, std::uint64_t size) {
    const std::int64_t position = _lseeki64(fd, 0, SEEK_CUR);
    if (position < 0 || _lseeki64(fd, static_cast<std::int64_t>(size), SEEK_SET) < 0) {
        return false;
    }
    const bool done = SetEndOfFile(handle_of(fd)) != 0;
    if (!done) {
        set_errno_from_last_error();
    }
    return _lseeki64(fd, position, SEEK_SET) >= 0 && done;
}

bool close(int fd) { return _close(fd) == 0; }

int create_unique(std::string& pattern) {
    constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    if (pattern.size() < 6 || !pattern.ends_with("XXXXXX")) {
        errno = EINVAL;
        return -1;
    }
    // NTFS keeps names of up to 255 UTF-16 units; a longer one is told as
    // too long, whatever error the system gives for it.
    const std::size_t start = pattern.find_last_of("/\\");
    if (wide(pattern.substr(start == std::string::npos ? 0 : start + 1)).size() > 255) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::random_device seed;
    std::mt19937 generator(seed());
    std::string name = pattern;
    for (int attempt = 0; attempt < 100; ++attempt) {
        for (std::size_t i = name.size() - 6; i < name.size(); ++i) {
            name[i] = LETTERS[generator() % (sizeof LETTERS - 1)];
        }
        const HANDLE handle = CreateFileW(wide(name).c_str(), GENERIC_READ | GENERIC_WRITE, SHARE_ALL, nullptr,
                                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) {
            continue;
        }
        const int fd = descriptor_of(handle, _O_RDWR);
        if (fd >= 0) {
            pattern = name;
        }
        return fd;
    }
    errno = EEXIST;
    return -1;
}

bool rename_replacing(const std::string& from, const std::string& to) {
    if (MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING) == 0) {
        set_errno_from_last_error();
        return false;
    }
    return true;
}

bool rename_not_replacing(const std::string& from, const std::string& to) {
    if (MoveFileExW(wide(from).c_str(), wide(to).c_str(), 0) == 0) {
        set_errno_from_last_error();
        return false;
    }
    return true;
}

bool remove_file(const std::string& name) {
    if (DeleteFileW(wide(name).c_str()) == 0) {
        set_errno_from_last_error();
        return false;
    }
    return true;
}

// Windows keeps one permission of POSIX's: whether the file may be written.
bool set_mode(int fd, unsigned mode) {
    if ((mode & 0200) != 0) {
        return true;
    }
    FILE_BASIC_INFO info{};
    if (GetFileInformationByHandleEx(handle_of(fd), FileBasicInfo, &info, sizeof info) == 0) {
        set_errno_from_last_error();
        return false;
    }
    info.FileAttributes |= FILE_ATTRIBUTE_READONLY;
    if (SetFileInformationByHandle(handle_of(fd), FileBasicInfo, &info, sizeof info) == 0) {
        set_errno_from_last_error();
        return false;
    }
    return true;
}

void copy_owner(int, const FileStatus&, unsigned) {}

bool copy_times(int fd, const FileStatus& source) {
    const FILETIME accessed = windows::file_time_of(source.accessed);
    const FILETIME modified = windows::file_time_of(source.modified);
    if (SetFileTime(handle_of(fd), nullptr, &accessed, &modified) == 0) {
        set_errno_from_last_error();
        return false;
    }
    return true;
}

bool sync(int fd) {
    if (FlushFileBuffers(handle_of(fd)) == 0) {
        set_errno_from_last_error();
        return false;
    }
    return true;
}

// A rename is in the file system's journal once MoveFileEx returns.
void sync_directory_of(const std::string&) {}

// No umask on Windows: new files may be written.
unsigned default_file_mode() { return 0666; }

// The NUL device is a character device too, but no console.
bool is_terminal(int fd) {
    DWORD mode = 0;
    return GetConsoleMode(handle_of(fd), &mode) != 0;
}

unsigned usable_cores() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0 && process != 0) {
        return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process)));
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

// Nothing to hold back: the control handler runs on a thread of its own.
// A process started with Ctrl+C ignored gets no CTRL_C_EVENT: it stays
// ignored, as a signal ignored on POSIX systems does.
struct StopCleanup::Watch {};

StopCleanup::StopCleanup(void (*cleanup)()) : watch_(std::make_unique<Watch>()) {
    stop_cleanup.store(cleanup);
    SetConsoleCtrlHandler(stop_handler, TRUE);
}

StopCleanup::~StopCleanup() {
    SetConsoleCtrlHandler(stop_handler, FALSE);
    stop_cleanup.store(nullptr);
}

std::string error_text(int error) { return std::strerror(error); }

// The catalog is the program's own; `locale_dir` is for systems that keep
// catalogs in files.
void start_translation(const char*) {
    if (japanese_wanted()) {
        chosen_catalog = Catalog::read(std::span(tildra_catalog_ja, tildra_catalog_ja_size));
    }
}

const char* translate(const char* msgid) {
    if (chosen_catalog) {
        if (const char* found = chosen_catalog->find(msgid)) {
            return found;
        }
    }
    return msgid;
}

int display_width(const std::string& text) {
    int columns = 0;
    for (const wchar_t c : wide(text)) {
        // Characters beyond the first plane come as two surrogates: the
        // first counts for them.
        if (c >= 0xdc00 && c <= 0xdfff) {
            continue;
        }
        columns += (c >= 0xd800 && c <= 0xdbff) ? 2 : columns_of(static_cast<char32_t>(c));
    }
    return columns;
}

bool write_text(int fd, const std::string& text) {
    const HANDLE handle = handle_of(fd);
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode) != 0) {
        // The progress line clears itself with "\033[K", which a console
        // (Windows 10 and later) reads only with this mode set.
        if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0) {
            SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
        }
        const std::wstring shown = wide(text);
        std::size_t done = 0;
        while (done < shown.size()) {
            DWORD written = 0;
            const auto piece = static_cast<DWORD>(std::min<std::size_t>(shown.size() - done, 16384));
            if (WriteConsoleW(handle, shown.data() + done, piece, &written, nullptr) == 0 || written == 0) {
                set_errno_from_last_error();
                return false;
            }
            done += written;
        }
        return true;
    }
    UINT code_page = GetConsoleOutputCP();
    if (code_page == 0) {
        code_page = GetACP();
    }
    const std::string bytes = code_page == CP_UTF8 ? text : narrow(wide(text), code_page);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const int n = _write(fd, bytes.data() + done, read_size(bytes.size() - done));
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

// The program's own name first, without its folder and ".exe", so that a
// copy named untildra.exe restores, as the link untildra does elsewhere.
// Windows' shells leave wildcards to the program: the C runtime expands
// them (`tildra *.txt`), a pattern that matches nothing staying as it is.
std::vector<std::string> arguments(int argc, const char* const* argv) {
    int count = 0;
    wchar_t** words = nullptr;
    wchar_t** environment = nullptr;
    tildra_startup_info startup{0};
    std::vector<std::string> result;
    if (__wgetmainargs(&count, &words, &environment, 1, &startup) == 0 && words != nullptr) {
        for (int i = 0; i < count; ++i) {
            result.push_back(narrow(words[i]));
        }
    } else {
        result.assign(argv, argv + argc);
    }
    if (!result.empty()) {
        std::string& program = result.front();
        program = program.substr(program.find_last_of("/\\:") == std::string::npos ? 0
                                                                                    : program.find_last_of("/\\:") + 1);
        if (program.size() > 4 && _stricmp(program.c_str() + program.size() - 4, ".exe") == 0) {
            program.resize(program.size() - 4);
        }
    }
    return result;
}

std::filesystem::path path_of(const std::string& name) { return std::filesystem::path(wide(name)); }

std::string name_of(const std::filesystem::path& path) { return narrow(path.native()); }

}  // namespace tildra::sys
