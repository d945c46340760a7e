#include "programs/common/console.hpp"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace tildra::platform {

#if defined(_WIN32)
// Text mode would write each "\n" as "\r\n" and stop at a 0x1A byte.
void use_binary_console() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

// The C runtime keeps descriptors 0 to 2 for the standard streams, with or
// without a console behind them: a file never gets one of them.
bool fill_closed_standard_descriptors() { return true; }
#else
void use_binary_console() {}

bool fill_closed_standard_descriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // The lowest free descriptor, so `fd` itself, as those below it are
        // open.
        const int opened = ::open("/dev/null", O_NOCTTY | (fd == STDIN_FILENO ? O_WRONLY : O_RDONLY));
        if (opened != fd) {
            if (opened >= 0) {
                ::close(opened);
            }
            return false;
        }
    }
    return true;
}
#endif

}  // namespace tildra::platform
