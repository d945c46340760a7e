/*
 * Sets up the standard descriptors before the command runs; failure there exits with 1.
 */
#include "programs/common/system.hpp"
#include "programs/tildra/app.hpp"

int main(int argc, char** argv) {
    if (!tildra::sys::fill_closed_standard_descriptors()) {
        return 1;
    }
    tildra::sys::use_binary_console();
    return tildra::cmd::run(argc, argv);
}
