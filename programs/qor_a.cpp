/*
 * Describes the qor_a program in one constant, with stream coders instantiated on FixedPool, and
 * hands it with the command line to the shared run_program.
 */
#include "cli/driver.hpp"
#include "ppm/ppm_model.hpp"

int main(int argc, char** argv) {
    static constexpr tildra::ProgramIdentity qor_a{
        .name = "qor_a",
        .title_line = "PPM Tildra 1\n",
        .usage_line = "usage : qor_a [options] input_file output_file\n",
        .signature = {'Q', 'O', 'R', 'A'},
        .encode_stream = tildra::ppm::encode_stream<tildra::ppm::FixedPool>,
        .decode_stream = tildra::ppm::decode_stream<tildra::ppm::FixedPool>,
        .run_report = tildra::RunReport::cell_count,
        .reads_clock = true,
    };
    // What run_program returns becomes the exit status of the process.
    return tildra::run_program(qor_a, argc, argv);
}
