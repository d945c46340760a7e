/*
 * Hands the shared driver a constant identity whose report setting adds the reinitialize count to
 * the time and cell count.
 */
#include "programs/classic/driver.hpp"

int main(int argc, char** argv) {
    static constexpr tildra::classic::ProgramIdentity qor_b{
        .name = "qor_b",
        .title_line = "PPM Tildra 2\n",
        .usage_line = "usage : qor_b [options] input_file output_file\n",
        .format = TILDRA_FORMAT_QOR_B,
        .run_report = tildra::classic::RunReport::cell_and_reinit_count,
        .reads_clock = true,
    };
    return tildra::classic::run_program(qor_b, argc, argv);
}
