// The failures that end a session.
#pragma once

#include <stdexcept>

namespace runner {

// A start failure: the session ends with its text as one line on standard
// error and exit status 2.
class StartError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An output that cannot be written while running (the events log): the
// session ends with its text as one line on standard error and exit
// status 3.
class OutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace runner
