/*
 * Turns message ids into finished strings for the terminal. start_translation has to run before
 * the rest: it sets the locale, which tr needs to pick a language and padded needs to decode
 * multibyte text, and binds the catalog directory that tr's lookups use.
 */
#include "tildra/text.hpp"

#include <libintl.h>
#include <unistd.h>
#include <wchar.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace tildra::cmd {
namespace {

constexpr const char* DOMAIN = "tildra";

// The catalogs of an installed program: its bin directory's sibling, so that
// an install under any prefix (or a package unpacked anywhere) finds its own.
std::string installed_locale_dir() {
    std::error_code error;
    // Fails where /proc is not mounted, for instance; the directory fixed at build time then
    // serves.
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return TILDRA_INSTALL_LOCALEDIR;
    }
    return (exe.parent_path() / TILDRA_LOCALEDIR_FROM_BINDIR).lexically_normal().string();
}

}  // namespace

const char* tr(const char* msgid) { return dgettext(DOMAIN, msgid); }

void start_translation() {
    std::setlocale(LC_ALL, "");
    const char* chosen = std::getenv("TILDRA_LOCALEDIR");
    // A variable that is set but empty counts as unset.
    const std::string dir = (chosen != nullptr && *chosen != '\0') ? std::string(chosen) : installed_locale_dir();
    bindtextdomain(DOMAIN, dir.c_str());
}

std::string format_text(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list again;
    // The measuring pass uses up args, so the writing pass needs its own copy.
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    std::string text;
    if (length > 0) {
        // One extra byte for the terminator vsnprintf writes, cut off again afterwards. A failed
        // or empty format yields an empty string.
        text.resize(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), fmt, again);
        text.resize(static_cast<std::size_t>(length));
    }
    va_end(again);
    return text;
}

std::string padded(const std::string& text, int width, Align align) {
    std::wstring wide(text.size() + 1, L'\0');
    const std::size_t length = std::mbstowcs(wide.data(), text.c_str(), wide.size());
    // The byte count stands in when the text cannot be decoded or holds an unprintable character.
    int columns = static_cast<int>(text.size());
    if (length != static_cast<std::size_t>(-1)) {
        const int counted = ::wcswidth(wide.data(), length);
        columns = counted >= 0 ? counted : columns;
    }
    // In UTF-8, "é" is two bytes but one column, so width 4 adds three spaces; text wider than the
    // field is kept whole.
    const std::string fill(static_cast<std::size_t>(std::max(0, width - columns)), ' ');
    return align == Align::left ? text + fill : fill + text;
}

std::string message_line(const std::string& text) { return "tildra: " + text + "\n"; }

}  // namespace tildra::cmd
