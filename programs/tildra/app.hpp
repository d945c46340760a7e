#pragma once
// The tildra command: every input of one command line.

namespace tildra::cmd {

// Runs the command as main does and returns its exit status: 0 on success,
// 1 after an error, 2 after warnings only.
int run(int argc, const char* const* argv);

}  // namespace tildra::cmd
