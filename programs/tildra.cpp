/*
 * Passes the arguments on unchanged; what run returns becomes the exit status.
 */
#include "tildra/app.hpp"

int main(int argc, char** argv) { return tildra::cmd::run(argc, argv); }
