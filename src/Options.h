// The command line of both programs: options and arguments, in any order, as GNU tools take
// them. Every option is parsed here and nowhere else.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Exception.h"
#include "Layout.h"

// A missing, malformed or unknown option, or options that exclude each other; its message is
// the line the user sees.
class EInvalidValue : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EInvalidValue"; }
};

// The most samples a resized map may have: its 16-bit samples stay below 2 GiB.
constexpr std::uint64_t kResizeSampleLimit = (std::uint64_t{1} << 30) - 1;

// The options only one of the programs has.
struct OptionSet {
  bool fast = false;     // --fast
  bool autoLayout = false;  // --auto
  bool strict = false;   // --strict
  bool nodata = false;   // --nodata VALUE
  bool resize = false;   // --resize WxH
  bool tileGrid = false; // --tiles CxR; otherwise --tiles takes no value (the way back's stitch)
  bool crop = false;     // --crop X,Y,WxH, --window W,S,E,N and --mosaic
};

struct CommandLine {
  enum class Request { Convert, Help, Version };
  Request request = Request::Convert;
  Layout layout;
  Reshaping reshaping;
  bool fast = false;        // --fast
  bool info = false;        // --info: inspect, write nothing
  bool autoLayout = false;  // --auto: the layout the inspection finds
  bool strict = false;      // --strict: a warning about the reading refuses the file
  bool mosaic = false;      // --mosaic: the files (and folders) are joined into one map
  LayoutGiven given;  // the layout options the user gave, which win over what --auto finds
  std::optional<std::string> output;  // --output / -o
  std::vector<std::string> arguments;  // the file and the optional I, in order
};

// Parses the arguments after the program's own path. Options may come before or after the file;
// "--" ends them, and what follows it is an argument whatever it looks like. An argument that
// starts with "--" and is no option of the program is refused. --help and --version answer
// wherever they stand; -h only as the sole argument. Throws EInvalidValue.
CommandLine ParseCommandLine(const std::vector<std::string>& args, const OptionSet& offered);

// The refusal of options that do not go with the layout's kind, if any: a range for a kind that
// has none, a byte order for 8-bit samples, a no-data value its samples cannot hold.
std::optional<std::string> LayoutRefusal(const Layout& layout);
