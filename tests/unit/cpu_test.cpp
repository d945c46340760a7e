// The CPU level the coding loops run at, and TILDRA_CPU, which lowers it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "lib/platform/cores.hpp"
#include "lib/platform/cpu.hpp"

#if defined(__linux__)
#include <sched.h>
#endif

namespace tildra {
namespace {

using platform::CpuLevel;

struct LevelCase {
    const char* name;
    CpuLevel processor;
    const char* setting;
    CpuLevel chosen;
};

class CpuLevels : public ::testing::TestWithParam<LevelCase> {};

TEST_P(CpuLevels, SettingLowersTheProcessorsLevelNeverRaisesIt) {
    EXPECT_EQ(platform::choose_cpu_level(GetParam().processor, GetParam().setting), GetParam().chosen);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, CpuLevels,
    ::testing::Values(LevelCase{"unset", CpuLevel::avx2_bmi2, nullptr, CpuLevel::avx2_bmi2},
                      LevelCase{"plain", CpuLevel::avx2_bmi2, "plain", CpuLevel::plain},
                      LevelCase{"plain_on_plain", CpuLevel::plain, "plain", CpuLevel::plain},
                      LevelCase{"own_level", CpuLevel::avx2_bmi2, "avx2_bmi2", CpuLevel::avx2_bmi2},
                      LevelCase{"level_the_processor_lacks", CpuLevel::plain, "avx2_bmi2", CpuLevel::plain},
                      LevelCase{"empty", CpuLevel::avx2_bmi2, "", CpuLevel::avx2_bmi2},
                      LevelCase{"unknown", CpuLevel::avx2_bmi2, "PLAIN", CpuLevel::avx2_bmi2}),
    [](const auto& info) { return std::string(info.param.name); });

// Under ctest's plain_cpu_unit and plain_cpu_library, which set
// TILDRA_CPU=plain, the loops really run plain.
TEST(CpuLevel, ThisProcessHonoursTildraCpu) {
    const char* setting = std::getenv("TILDRA_CPU");
    if (setting != nullptr && std::string(setting) == "plain") {
        EXPECT_EQ(platform::cpu_level(), CpuLevel::plain);
    } else {
        GTEST_SKIP() << "TILDRA_CPU is not plain; the level is the processor's, "
                     << platform::cpu_level_name(platform::cpu_level());
    }
}

// A frame handle asked for one thread per core runs one per core it may
// run on: this thread, held to one core, may use that one alone.
#if defined(__linux__)
TEST(UsableCores, AreThoseOfTheAffinityMask) {
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    EXPECT_EQ(platform::usable_cores(), static_cast<unsigned>(CPU_COUNT(&before)));
    int first = 0;
    while (!CPU_ISSET(first, &before)) {
        ++first;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const unsigned alone = platform::usable_cores();
    ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
    EXPECT_EQ(alone, 1u);
}
#endif

}  // namespace
}  // namespace tildra
