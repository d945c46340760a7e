#pragma once
// Messages for people: translated through gettext, formatted printf-style
// into strings so that a whole message is written at once.

#include <cstdarg>
#include <string>

namespace tildra::cmd {

// The catalog's text for `msgid` in the user's language, or `msgid` itself.
// format_arg lets the compiler check the arguments of the translated format
// against the English one.
__attribute__((format_arg(1))) const char* tr(const char* msgid);

// Sets the locale from the environment and opens the catalogs: from the
// directory TILDRA_LOCALEDIR names, else from the one installed beside the
// program.
void start_translation();

// gnu_printf: the C library's own printf on Linux, MinGW's (which the C++
// runtime uses there) on Windows, where plain printf would mean Microsoft's.
__attribute__((format(gnu_printf, 1, 2))) std::string format_text(const char* fmt, ...);

enum class Align { left, right };

// `text` with spaces on the other side to fill `width` columns of the
// terminal: a translated word may be narrower or wider than its bytes.
std::string padded(const std::string& text, int width, Align align);

// "tildra: " + the text + "\n".
std::string message_line(const std::string& text);

}  // namespace tildra::cmd
