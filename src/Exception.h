// The failures of the program. Every failure is an Exception carrying the message the user
// sees; the driver catches them, writes the message as one console line and exits with 1.
#pragma once

#include <stdexcept>
#include <string>

class Exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  // The class name, for the report of a failure that escapes the driver's guard.
  virtual const char* ClassName() const noexcept { return "Exception"; }
};

// A console line could not be written (standard output closed, a full disk, a closed pipe).
class EConsoleError : public Exception {
 public:
  EConsoleError() : Exception("Error writing to standard output") {}
  const char* ClassName() const noexcept override { return "EConsoleError"; }
};
