#pragma once
// The console streams as the programs use them.

namespace tildra::platform {

// Makes standard output and standard error pass every byte through as it
// is written, line ends included; where that is already so, does nothing.
void use_binary_console();

// Puts /dev/null on whichever of descriptors 0, 1 and 2 is closed, so that
// no file the program opens later takes one of them (and gets the messages
// meant for standard error, say). Each is opened in the direction its stream
// does not use, so that reading or writing it fails as on the closed
// descriptor. Called first thing, before any file is opened; false when
// /dev/null cannot be opened, and the program should end with status 1
// without writing anything.
bool fill_closed_standard_descriptors();

}  // namespace tildra::platform
