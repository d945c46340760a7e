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

__attribute__((format(printf, 1, 2))) std::string format_text(const char* fmt, ...);

// "tildra: " + the text + "\n".
std::string message_line(const std::string& text);

}  // namespace tildra::cmd
