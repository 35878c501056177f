// dravink: a command-line host over the driver, for real serial lines or
// the built-in simulator.
#include "cli/program/program.h"

int main(int argc, char** argv) {
  return dravink::cli::RunMain(argc, argv);
}
