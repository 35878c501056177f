// What the command-line host reports as "error: …" with exit status 1: a
// module it cannot use, a file or thread it cannot have. A device it cannot
// use is a ports::SerialError (ports/errors.h), reported alike.
#pragma once

#include <stdexcept>

#include "ports/errors.h"

namespace dravink::cli {

class HostError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace dravink::cli
