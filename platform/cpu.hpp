#pragma once
// Which build of the coding loops this processor runs.

namespace tildra::platform {

// True on x86-64 processors with AVX2, BMI1, BMI2 and LZCNT, which run the
// loops built for them; false everywhere else. Asked of the processor once
// per process.
bool has_avx2_build();

}  // namespace tildra::platform
