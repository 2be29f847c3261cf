// The command line of both programs: the options before the file, then the file and the
// optional I. Every option is parsed here and nowhere else.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Exception.h"
#include "Layout.h"

// A missing or malformed option value; its message is the line the user sees.
class EInvalidValue : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EInvalidValue"; }
};

struct CommandLine {
  // --help (-h) and --version count only as the sole argument.
  enum class Request { Convert, Help, Version };
  Request request = Request::Convert;
  Layout layout;
  bool fast = false;                  // --fast (only where the program offers it)
  bool info = false;                  // --info: inspect, write nothing
  std::optional<std::string> output;  // --output / -o
  std::vector<std::string> arguments; // what follows the options: the file and the optional I
};

// Parses the arguments after the program's own path. Options come first, in any order; the first
// argument that is not an option, and everything after it, are arguments. --fast is an option
// only when allowFast is set. Throws EInvalidValue for a missing or malformed value.
CommandLine ParseCommandLine(const std::vector<std::string>& args, bool allowFast);
