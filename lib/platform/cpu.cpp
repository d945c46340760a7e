/*
 * Settles the CPU level on the first call of cpu_level: cpuid queries give the processor's level,
 * the environment may lower it, and a static keeps the result.
 */
#include "lib/platform/cpu.hpp"

#include <array>
#include <cstdlib>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace tildra::platform {

namespace {

inline constexpr std::array LEVELS{CpuLevel::plain, CpuLevel::avx2_bmi2};

#if defined(__x86_64__)
CpuLevel ask_processor() {
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    // The extended leaf may not exist, in which case __get_cpuid returns 0 and the level stays
    // plain. A processor without LZCNT runs that instruction as BSR, giving wrong numbers rather
    // than a fault.
    const bool lzcnt = __get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_LZCNT) != 0;
    const bool avx2_bmi2 =
        lzcnt && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
    return avx2_bmi2 ? CpuLevel::avx2_bmi2 : CpuLevel::plain;
}
#else
CpuLevel ask_processor() { return CpuLevel::plain; }
#endif

}  // namespace

std::string_view cpu_level_name(CpuLevel level) {
    switch (level) {
        case CpuLevel::plain:
            return "plain";
        case CpuLevel::avx2_bmi2:
            return "avx2_bmi2";
    }
    return "plain";
}

CpuLevel choose_cpu_level(CpuLevel processor, const char* setting) {
    if (setting == nullptr) {
        return processor;
    }
    for (const CpuLevel level : LEVELS) {
        if (cpu_level_name(level) == setting) {
            // The lower level wins by enumerator order, so CpuLevel must list levels in ascending
            // order: "avx2_bmi2" on a plain processor gives plain.
            return level < processor ? level : processor;
        }
    }
    return processor;
}

CpuLevel cpu_level() {
    // getenv is read once, here, before any handle codes; the answer is
    // never written again.
    static const CpuLevel level = choose_cpu_level(ask_processor(), std::getenv("TILDRA_CPU"));
    return level;
}

}  // namespace tildra::platform
