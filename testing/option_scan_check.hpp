#pragma once
// The option scan of qor_b on arbitrary command lines. Every outcome is
// compared with the rules written out plainly below, and the scan must never
// read beyond the arguments it was given: each argument lives in a block of
// its own, so that AddressSanitizer catches a read past its terminating zero.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "programs/classic/driver.hpp"
#include "programs/classic/messages.hpp"
#include "testing/fuzz_support.hpp"

namespace tildra::fuzz {

inline constexpr classic::ProgramIdentity QOR_B{
    .name = "qor_b",
    .title_line = "PPM Tildra 2\n",
    .usage_line = "usage : qor_b [options] input_file output_file\n",
    .format = TILDRA_FORMAT_QOR_B,
    .run_report = classic::RunReport::cell_and_reinit_count,
    .reads_clock = true,
};

inline constexpr std::size_t MAX_ARGUMENTS = 16;

struct ExpectedScan {
    bool proceed = false;
    bool usage = false;  // the usage text on standard output
    std::string_view err;
    std::string input_name;
    std::string output_name;
    bool compress = false;
};

// Only the letters a to z have upper-case forms.
inline char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

inline ExpectedScan scan_by_the_rules(const std::vector<std::string>& args) {
    ExpectedScan e;
    bool d = false;
    bool c = false;
    std::size_t next = 0;
    for (; next < args.size() && !args[next].empty() && args[next][0] == '-'; ++next) {
        const char option = args[next].size() > 1 ? ascii_upper(args[next][1]) : '\0';
        if (option == '?') {
            e.usage = true;
            return e;
        }
        if (option == 'D') {
            d = true;
        } else if (option == 'E') {
            c = true;
        } else {
            e.usage = true;
            e.err = classic::messages::INVALID_OPTION;
            return e;
        }
    }
    if (d && c) {
        e.err = classic::messages::D_AND_E_TOGETHER;
    } else if (!d && !c) {
        e.err = classic::messages::NEED_D_OR_E;
    } else if (next == args.size()) {
        e.err = classic::messages::NO_INPUT_NAME;
    } else if (next + 1 == args.size()) {
        e.err = classic::messages::NO_OUTPUT_NAME;
    } else {
        e.proceed = true;
        e.compress = c;
        e.input_name = args[next];
        e.output_name = args[next + 1];
    }
    return e;
}

// The input, split at zero bytes, is the argument list after the program's
// name.
inline Broken check_option_scan(const std::uint8_t* data, std::size_t size) {
    Expectations checks;
    std::vector<std::string> args;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    while (start < text.size() && args.size() < MAX_ARGUMENTS) {
        const std::size_t end = std::min(text.find('\0', start), text.size());
        args.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }

    // Each argument in a block of its own, so that a read past an argument's
    // terminating zero, or past the last argument, is caught.
    std::vector<std::vector<char>> storage;
    std::vector<const char*> argv = {"qor_b"};
    for (const std::string& arg : args) {
        storage.emplace_back(arg.begin(), arg.end());
        storage.back().push_back('\0');
    }
    for (const std::vector<char>& arg : storage) {
        argv.push_back(arg.data());
    }
    const int argc = static_cast<int>(argv.size());
    argv.push_back(nullptr);

    const classic::ParseOutcome got = classic::parse_options(QOR_B, argc, argv.data());
    const ExpectedScan want = scan_by_the_rules(args);

    checks.expect(got.proceed == want.proceed, "the scan goes on exactly when the rules allow it");
    checks.expect(got.err == want.err, "the message on standard error is the one the rules choose");
    const std::string usage = classic::usage_text(QOR_B);
    checks.expect(got.out == (want.usage ? usage : std::string()), "the usage text is shown exactly when asked for");
    checks.expect(usage.starts_with(QOR_B.title_line) && std::count(usage.begin(), usage.end(), '\n') == 5,
                  "the usage text is five lines under the title");
    if (want.proceed) {
        checks.expect(got.options.compress == want.compress && got.options.decompress == !want.compress,
                      "exactly one of compress and decompress is chosen");
        checks.expect(got.options.input_name == want.input_name, "the input name is the first non-option");
        checks.expect(got.options.output_name == want.output_name, "the output name follows the input name");
    }
    return checks.broken;
}

}  // namespace tildra::fuzz
