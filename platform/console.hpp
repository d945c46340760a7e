#pragma once
// The console streams as the programs use them.

namespace tildra::platform {

// Makes standard output and standard error pass every byte through as it
// is written, line ends included; where that is already so, does nothing.
void use_binary_console();

}  // namespace tildra::platform
