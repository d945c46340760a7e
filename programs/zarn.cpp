/*
 * Fills a constant table with the program's name, texts, signature and order-1 stream coders, then
 * hands it with the command line to tildra::run_program, whose result is the exit status.
 */
#include "cli/driver.hpp"
#include "order1/order1_model.hpp"

int main(int argc, char** argv) {
    static constexpr tildra::ProgramIdentity zarn{
        .name = "zarn",
        .title_line = "RangeCoder (order-1) Tildra\n",
        .usage_line = "usage : zarn [options] input_file output_file\n",
        .signature = {'Z', 'A', 'R', 'N'},
        .encode_stream = tildra::order1::encode_stream,
        .decode_stream = tildra::order1::decode_stream,
        .run_report = tildra::RunReport::none,
        .reads_clock = false,
    };
    return tildra::run_program(zarn, argc, argv);
}
