#pragma once
// What the programs ask of the file system beyond the standard library.

#include <cstdio>
#include <string>

namespace tildra::platform {

// Whether `output_name` names the file `input` is open on (also through a
// link), so that opening it for writing would empty the input.
bool same_file(std::FILE* input, const std::string& output_name);

}  // namespace tildra::platform
