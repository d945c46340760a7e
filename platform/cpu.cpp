/*
 * Combines the processor's feature bits into one yes or no, kept for later calls.
 */
#include "platform/cpu.hpp"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace tildra::platform {

namespace {

#if defined(__x86_64__)
bool ask_processor() {
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    // Without LZCNT its opcode runs as BSR, giving wrong counts rather than a fault.
    const bool lzcnt = __get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_LZCNT) != 0;
    return lzcnt && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
}
#else
bool ask_processor() { return false; }
#endif

}  // namespace

bool has_avx2_build() {
    // Threads racing here wait for one initialisation.
    static const bool answer = ask_processor();
    return answer;
}

}  // namespace tildra::platform
