/*
 * Starts the shared driver with an identity that reads no clock and asks for no report, so a
 * successful run prints nothing.
 */
#include "programs/classic/driver.hpp"

int main(int argc, char** argv) {
    static constexpr tildra::classic::ProgramIdentity zarn{
        .name = "zarn",
        .title_line = "RangeCoder (order-1) Tildra\n",
        .usage_line = "usage : zarn [options] input_file output_file\n",
        .format = TILDRA_FORMAT_ZARN,
        .run_report = tildra::classic::RunReport::none,
        .reads_clock = false,
    };
    return tildra::classic::run_program(zarn, argc, argv);
}
