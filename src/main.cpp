/*
 * Hands the raw arguments to run_main, whose result becomes the exit status.
 */
#include "cli/zelko_cli.hpp"

int main(int argc, char** argv) { return zelko::run_main(argc, argv); }
