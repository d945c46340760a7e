#include "platform/console.hpp"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#endif

namespace tildra::platform {

#if defined(_WIN32)
// Text mode would write each "\n" as "\r\n" and stop at a 0x1A byte.
void use_binary_console() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}
#else
void use_binary_console() {}
#endif

}  // namespace tildra::platform
