#include "programs/common/files.hpp"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace tildra::platform {

#if defined(_WIN32)
namespace {

struct FileIdentity {
    DWORD volume = 0;
    DWORD index_high = 0;
    DWORD index_low = 0;
};

bool identify(HANDLE handle, FileIdentity& identity) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (handle == INVALID_HANDLE_VALUE || GetFileInformationByHandle(handle, &info) == 0) {
        return false;
    }
    identity = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    return true;
}

}  // namespace

// The C runtime's stat has no file identity (st_ino is always 0), so the
// volume serial number and the file index decide. The output is opened
// without any access, sharing everything, only to be identified; the name
// goes to the ANSI call unchanged, as fopen passes it.
bool same_file(std::FILE* input, const std::string& output_name) {
    FileIdentity in{};
    if (!identify(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(input))), in)) {
        return false;
    }
    const HANDLE output = CreateFileA(output_name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    FileIdentity out{};
    const bool identified = identify(output, out);
    if (output != INVALID_HANDLE_VALUE) {
        CloseHandle(output);
    }
    return identified && in.volume == out.volume && in.index_high == out.index_high && in.index_low == out.index_low;
}
#else
// Same device and inode.
bool same_file(std::FILE* input, const std::string& output_name) {
    struct stat in_stat {};
    struct stat out_stat {};
    if (fstat(fileno(input), &in_stat) != 0 || stat(output_name.c_str(), &out_stat) != 0) {
        return false;
    }
    return in_stat.st_dev == out_stat.st_dev && in_stat.st_ino == out_stat.st_ino;
}
#endif

}  // namespace tildra::platform
