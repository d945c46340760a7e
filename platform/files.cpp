/*
 * Compares an open stream with a file name by file identity; when either cannot be queried, as
 * with a name that does not exist yet, they count as different.
 */
#include "platform/files.hpp"

#include <sys/stat.h>

namespace tildra::platform {

// Same device and inode.
bool same_file(std::FILE* input, const std::string& output_name) {
    struct stat in_stat {};
    struct stat out_stat {};
    if (fstat(fileno(input), &in_stat) != 0 || stat(output_name.c_str(), &out_stat) != 0) {
        return false;
    }
    return in_stat.st_dev == out_stat.st_dev && in_stat.st_ino == out_stat.st_ino;
}

}  // namespace tildra::platform
