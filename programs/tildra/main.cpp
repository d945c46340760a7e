#include "programs/common/console.hpp"
#include "programs/tildra/app.hpp"

int main(int argc, char** argv) {
    if (!tildra::platform::fill_closed_standard_descriptors()) {
        return 1;
    }
    return tildra::cmd::run(argc, argv);
}
