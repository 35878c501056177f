// The program `dravink`: its options, the command, its exit status.
#pragma once

namespace dravink::cli {

int RunMain(int argc, char** argv);

}  // namespace dravink::cli
