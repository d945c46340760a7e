/*
 * Fixes this program's name, usage text, format and run report at compile time, then leaves the
 * whole run to the shared driver.
 */
#include "programs/classic/driver.hpp"

int main(int argc, char** argv) {
    static constexpr tildra::classic::ProgramIdentity qor_a{
        .name = "qor_a",
        .title_line = "PPM Tildra 1\n",
        .usage_line = "usage : qor_a [options] input_file output_file\n",
        .format = TILDRA_FORMAT_QOR_A,
        .run_report = tildra::classic::RunReport::cell_count,
        .reads_clock = true,
    };
    return tildra::classic::run_program(qor_a, argc, argv);
}
