#pragma once
// What the programs' two Windows implementations share: this folder's
// system_windows.cpp and tildra's own (programs/tildra/system_windows.cpp).

#include <windows.h>

#include <cstdint>
#include <string>

#include "programs/common/system.hpp"

namespace tildra::sys::windows {

// Every kind of sharing: a file open here can be read, written, renamed and
// removed by others (and by this program through another handle).
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::wstring wide(const std::string& text, UINT code_page = CP_UTF8);
std::string narrow(const std::wstring& text, UINT code_page = CP_UTF8);

// errno for the system's last error, as the C runtime's own calls set it.
void set_errno_from_last_error();

// The system's handle under a C runtime descriptor.
HANDLE handle_of(int fd);

// A file time of the system's as POSIX counts it, and back.
Time time_of(const FILETIME& t);
FILETIME file_time_of(const Time& t);

}  // namespace tildra::sys::windows
