// The option scan on arbitrary command lines, checked against the rules.

#include "testing/option_scan_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return tildra::fuzz::abort_if_broken(tildra::fuzz::check_option_scan(data, size));
}
