/*
 * Builds the text shown to people: catalog lookup and column measuring go through tildra::sys, and
 * the rest assembles strings without writing them.
 */
#include "programs/tildra/text.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "programs/tildra/system.hpp"

namespace tildra::cmd {

const char* tr(const char* msgid) { return sys::translate(msgid); }

void start_translation() { sys::start_translation(std::getenv("TILDRA_LOCALEDIR")); }

std::string format_text(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    // Measuring uses up `args`, so the second pass needs its own copy.
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    std::string text;
    if (length > 0) {
        // One more for the terminating NUL: "abc" takes 4, then is cut to 3.
        text.resize(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), fmt, again);
        text.resize(static_cast<std::size_t>(length));
    }
    va_end(again);
    return text;
}

std::string padded(const std::string& text, int width, Align align) {
    // Text wider than `width` stays whole; a negative count would become a huge size.
    const std::string fill(static_cast<std::size_t>(std::max(0, width - sys::display_width(text))), ' ');
    return align == Align::left ? text + fill : fill + text;
}

std::string message_line(const std::string& text) { return "tildra: " + text + "\n"; }

}  // namespace tildra::cmd
