#pragma once

#include <stdexcept>

// A start error (the port cannot be bound, a setting the server cannot start with) that has been
// reported already and ends a run with nobody at the screen: the program then stops in order
// with a non-zero exit status, so that a service manager restarts it or shows the failure.
class TStartError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
