#pragma once
// What the system the programs under test are built for changes in their
// tests. The Windows build's programs run here under Wine: file names cross
// into Wine as UTF-8 and reach the programs, and their messages, in the
// system's ANSI code page; the test's own file functions see the UTF-8 names.

#include <cstdlib>
#include <string>
#include <string_view>

namespace tildra::test {

#if defined(TILDRA_WINDOWS_PROGRAMS)
constexpr bool PROGRAMS_ON_WINDOWS = true;
#else
constexpr bool PROGRAMS_ON_WINDOWS = false;
#endif

// The ANSI code page the Windows programs run with (1252 unless the run says
// 932); 0 for programs of this system.
inline int windows_code_page() {
    if (!PROGRAMS_ON_WINDOWS) {
        return 0;
    }
    const char* page = std::getenv("TILDRA_WINDOWS_CODE_PAGE");
    return page != nullptr && std::string_view(page) == "932" ? 932 : 1252;
}

// Why a case that needs something only a POSIX system has is skipped for the
// Windows programs, or "" for programs of this system.
inline std::string posix_only(std::string_view what) {
    return PROGRAMS_ON_WINDOWS ? "the Windows programs: " + std::string(what) : "";
}

}  // namespace tildra::test
