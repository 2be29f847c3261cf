#include "Options.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace {

// A whole number of at least 1, all of text.
bool ParseCount(std::string_view text, std::uint32_t* value) {
  const auto result = std::from_chars(text.data(), text.data() + text.size(), *value);
  return result.ec == std::errc() && result.ptr == text.data() + text.size() && *value >= 1;
}

bool ParseSize(std::string_view text, GridSize* size) {
  const std::size_t x = text.find('x');
  return x != std::string_view::npos && ParseCount(text.substr(0, x), &size->width) &&
         ParseCount(text.substr(x + 1), &size->height);
}

bool ParseHeight(std::string_view text, double* value) {
  const auto result = std::from_chars(text.data(), text.data() + text.size(), *value);
  return result.ec == std::errc() && result.ptr == text.data() + text.size() &&
         std::isfinite(*value);
}

// LOW:HIGH, both finite, LOW below HIGH. The colon is looked for after the first character, so
// that a negative LOW keeps its sign.
bool ParseRange(std::string_view text, HeightRange* range) {
  const std::size_t colon = text.find(':', 1);
  return colon != std::string_view::npos && ParseHeight(text.substr(0, colon), &range->low) &&
         ParseHeight(text.substr(colon + 1), &range->high) && range->low < range->high;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args, bool allowFast) {
  CommandLine line;
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    line.request = CommandLine::Request::Help;
    return line;
  }
  if (args.size() == 1 && args[0] == "--version") {
    line.request = CommandLine::Request::Version;
    return line;
  }
  std::string rangeText;  // checked once every option is known, since it needs --float
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--fast" && allowFast) {
      line.fast = true;
      continue;
    }
    if (arg == "--info") {
      line.info = true;
      continue;
    }
    if (arg == "--big-endian") {
      line.layout.order = ByteOrder::BigEndian;
      continue;
    }
    if (arg == "--float") {
      line.layout.kind = SampleKind::Float32;
      continue;
    }
    // The options that take a value: --name VALUE or --name=VALUE (-o takes only the first).
    std::string_view name;
    for (const std::string_view option : {"--size", "--range", "--output", "-o"}) {
      if (arg == option || (option != "-o" && arg.size() > option.size() &&
                            arg.substr(0, option.size()) == option && arg[option.size()] == '=')) {
        name = option;
      }
    }
    if (name.empty()) break;
    std::string value;
    if (arg.size() > name.size()) {
      value = arg.substr(name.size() + 1);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    }
    const auto invalid = [&] {
      return EInvalidValue("Invalid value for " + std::string(name) + ": " + value);
    };
    if (name == "--size") {
      GridSize size;
      if (!ParseSize(value, &size)) throw invalid();
      line.layout.size = size;
    } else if (name == "--range") {
      HeightRange range;
      if (!ParseRange(value, &range)) throw invalid();
      line.layout.range = range;
      rangeText = value;
    } else {
      if (value.empty()) throw invalid();
      line.output = value;
    }
  }
  if (line.layout.range && line.layout.kind != SampleKind::Float32) {
    throw EInvalidValue("Invalid value for --range: " + rangeText + " (it needs --float)");
  }
  line.arguments.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return line;
}
