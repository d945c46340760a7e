#pragma once
// The processor's level, and the one choice of a function built once per
// level. A function is built twice only where the second build pays: the
// order-1 coding loops; the PPM loops are built once.

#include <string_view>

namespace tildra::platform {

// The builds the code has. plain is the build for any processor of the
// architecture (on x86-64 it has SSE2, which every x86-64 processor has);
// avx2_bmi2 is for x86-64 processors with AVX2, BMI1, BMI2 and LZCNT.
enum class CpuLevel : unsigned char { plain, avx2_bmi2 };

// The level the processor has, lowered by a TILDRA_CPU setting: "plain"
// runs the plain build on any processor; a level's name caps the level
// there, and a level the processor lacks is never chosen. Anything else
// leaves the processor's level.
CpuLevel choose_cpu_level(CpuLevel processor, const char* setting);

// choose_cpu_level of this processor and the environment's TILDRA_CPU,
// asked once per process at the first call, read-only from then on.
CpuLevel cpu_level();

std::string_view cpu_level_name(CpuLevel level);

namespace cpu_detail {

template <auto Function, typename Result, typename... Args>
Result build_plain(Args... args) {
    return Function(args...);
}

#if defined(__x86_64__)
template <auto Function, typename Result, typename... Args>
[[gnu::target("avx2,bmi,bmi2,lzcnt")]] Result build_avx2_bmi2(Args... args) {
    return Function(args...);
}
#endif

template <auto Function, typename Pointer>
struct Builds;

template <auto Function, typename Result, typename... Args>
struct Builds<Function, Result (*)(Args...)> {
    using Pointer = Result (*)(Args...);
    static Pointer chosen() {
#if defined(__x86_64__)
        if (cpu_level() == CpuLevel::avx2_bmi2) {
            return build_avx2_bmi2<Function, Result, Args...>;
        }
#endif
        return build_plain<Function, Result, Args...>;
    }
};

}  // namespace cpu_detail

// The build of Function for this process's CPU level. Function is written
// once, [[gnu::always_inline]], and inlined into one function per level,
// where what it inlines in turn (the lanes, the coder's counts and shifts)
// is built for that level's instructions.
template <auto Function>
auto built_for_cpu() -> decltype(Function) {
    return cpu_detail::Builds<Function, decltype(Function)>::chosen();
}

}  // namespace tildra::platform
