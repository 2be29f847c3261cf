/*
 * Turns the argument list into a CommandLine, or throws EInvalidValue with the line to show. A
 * first pass looks only for help and version; a second reads the arguments in order, with small
 * parsers that return false and leave the wording of the error to their caller. Checks that
 * involve several options wait until that pass is over, because options may come in any order. The
 * sample kind and byte order are also tracked in local optionals, which tell a default from a
 * choice the user made.
 */
#include "Options.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace {

// The largest magnitude a float holds, as the shortest decimal that reads back as it: values up
// to this one are taken as the nearest float, larger ones are no float at all.
constexpr double kFloatLimit = 3.4028235e38;

// A whole number of at least least, all of text.
template <typename T>
bool ParseCount(std::string_view text, T* value, T least) {
  // from_chars takes no leading space or plus sign, and no minus for an unsigned type. A number
  // too large for T sets ec, and the pointer test refuses trailing text such as "12px".
  const auto result = std::from_chars(text.data(), text.data() + text.size(), *value);
  return result.ec == std::errc() && result.ptr == text.data() + text.size() && *value >= least;
}

// Splits at the first lower-case x. In "9x9x9" the second part is "9x9", which ParseCount refuses
// because it does not end after the number.
bool ParseGrid(std::string_view text, GridSize* size, std::uint32_t least) {
  const std::size_t x = text.find('x');
  return x != std::string_view::npos && ParseCount(text.substr(0, x), &size->width, least) &&
         ParseCount(text.substr(x + 1), &size->height, least);
}

// A number a float can hold, taken as the nearest float.
bool ParseFloat(std::string_view text, double* value) {
  // from_chars also reads "inf" and "nan". The limit is tested as a negated <= so that NaN, for
  // which every comparison is false, is refused along with values that are too large.
  const auto result = std::from_chars(text.data(), text.data() + text.size(), *value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size() ||
      !(std::fabs(*value) <= kFloatLimit)) {
    return false;
  }
  *value = static_cast<float>(*value);
  return true;
}

// LOW:HIGH, both floats, LOW below HIGH. The colon is looked for after the first character, so
// that a negative LOW keeps its sign.
// With ordered false, any two floats.
bool ParseRange(std::string_view text, HeightRange* range, bool ordered = true) {
  // A text that starts with its only colon finds none here, so LOW cannot be empty.
  const std::size_t colon = text.find(':', 1);
  // The ends are compared after rounding to floats: 16777216:16777217 is refused when ordered,
  // since both become 16777216.
  return colon != std::string_view::npos && ParseFloat(text.substr(0, colon), &range->low) &&
         ParseFloat(text.substr(colon + 1), &range->high) &&
         (!ordered || range->low < range->high);
}

// The spelling used in error messages; it must stay in step with the kinds table in
// ParseCommandLine.
const char* KindOption(SampleKind kind) {
  switch (kind) {
    case SampleKind::Int16: return "--signed";
    case SampleKind::UInt8: return "--8-bit";
    case SampleKind::Float32: return "--float";
    default: return "--16-bit";
  }
}

// A finite number, kept as it was given: a no-data value must be exactly one the kind holds.
bool ParseNumber(std::string_view text, double* value) {
  // Rounding to a float here would turn 65535.001 into 65535 and let it pass NodataReason as a
  // whole number. The isfinite test refuses "inf" and "nan", which from_chars accepts.
  const auto result = std::from_chars(text.data(), text.data() + text.size(), *value);
  return result.ec == std::errc() && result.ptr == text.data() + text.size() &&
         std::isfinite(*value);
}

}  // namespace

// Returns the first refusal as text and leaves throwing to the caller. The layout's kind must be
// settled before the call, as all three checks depend on it.
std::optional<std::string> LayoutRefusal(const Layout& layout) {
  if (layout.range && !layout.Ranged()) {
    return "Invalid value for --range: " + HeightText(layout.range->low) + ":" +
           HeightText(layout.range->high) + " (it needs --float or --signed)";
  }
  if (layout.kind == SampleKind::UInt8 && layout.BigEndian()) {
    return "Option --big-endian has no meaning with --8-bit";
  }
  if (layout.nodata) {
    if (const auto reason = NodataReason(layout.kind, *layout.nodata)) {
      return "Invalid value for --nodata: " + NumberText(*layout.nodata) + *reason;
    }
  }
  return std::nullopt;
}

CommandLine ParseCommandLine(const std::vector<std::string>& args, const OptionSet& offered) {
  CommandLine line;
  // Beside other arguments -h is not caught here and ends as an unknown option in the main loop.
  if (args.size() == 1 && args[0] == "-h") {
    line.request = CommandLine::Request::Help;
    return line;
  }
  // Runs before any parsing, so "--size bad --help" still gives help. Help wins over version in
  // either order. Values are not told apart from options here: "-o --help" asks for help too.
  for (const std::string& arg : args) {
    if (arg == "--") break;
    if (arg == "--help") line.request = CommandLine::Request::Help;
    if (arg == "--version" && line.request != CommandLine::Request::Help) {
      line.request = CommandLine::Request::Version;
    }
  }
  if (line.request != CommandLine::Request::Convert) return line;

  std::optional<SampleKind> kind;
  // Views the text of an element of args, which outlives this call; nothing in the returned
  // CommandLine refers to it.
  std::optional<std::string_view> orderGiven;
  const auto setKind = [&](SampleKind k, std::string_view option) {
    // Repeating the same kind is accepted; only a different one throws.
    if (kind && *kind != k) {
      throw EInvalidValue("Options " + std::string(KindOption(*kind)) + " and " +
                          std::string(option) + " exclude each other: give one sample kind");
    }
    kind = k;
  };

  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // A lone "-" is an argument, not an option. Negative values such as the one in "--nodata
    // -9999" never get here, because the option before them has already consumed them.
    if (!optionsEnded && arg.size() > 1 && arg[0] == '-' && arg[1] != '-' && arg != "-o") {
      // A single dash starts an option too, as GNU tools take it: a mistyped --size is no file.
      throw EInvalidValue("Unknown option: " + std::string(arg) + " (see --help)");
    }
    if (optionsEnded || (arg.substr(0, 2) != "--" && arg != "-o")) {
      line.arguments.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    // Without an equals sign the position is npos and name becomes the whole argument. Only the
    // first one splits, so "--output=a=b" has the value "a=b".
    const std::size_t equals = arg.find('=');
    const std::string_view name = arg.substr(0, equals);
    const bool inlineValue = equals != std::string_view::npos && name != "-o";
    // The flags.
    const struct {
      std::string_view name;
      bool offered;
      // The setters capture nothing, so they convert to plain function pointers and receive the
      // CommandLine as a parameter.
      void (*set)(CommandLine&);
    } flags[] = {
        {"--fast", offered.fast, [](CommandLine& l) { l.fast = true; }},
        {"--auto", offered.autoLayout, [](CommandLine& l) { l.autoLayout = true; }},
        {"--strict", offered.strict, [](CommandLine& l) { l.strict = true; }},
        {"--info", true, [](CommandLine& l) { l.info = true; }},
        {"--mosaic", offered.crop, [](CommandLine& l) { l.mosaic = true; }},
        {"--big-endian", true, [](CommandLine& l) { l.layout.order = ByteOrder::BigEndian; }},
        {"--little-endian", true,
         [](CommandLine& l) { l.layout.order = ByteOrder::LittleEndian; }},
    };
    bool flag = false;
    for (const auto& f : flags) {
      // A flag the program does not offer, or one with an inline value, is not matched and falls
      // through to the unknown option error.
      if (f.offered && name == f.name && !inlineValue) {
        f.set(line);
        flag = true;
      }
    }
    // The table has already stored the order; this remembers which name was used. Without the
    // check, the later of two opposite options would silently win.
    if ((name == "--big-endian" || name == "--little-endian") && !inlineValue) {
      if (orderGiven && *orderGiven != name) {
        throw EInvalidValue("Options --big-endian and --little-endian exclude each other: give "
                            "one byte order");
      }
      orderGiven = name;
    }
    if (flag) continue;
    // The way back's --tiles stitches the set the file belongs to; a value, given inline or as
    // the next argument when it reads as CxR, names the set's columns and rows.
    if (name == "--tiles" && !offered.tileGrid) {
      GridSize grid;
      if (inlineValue) {
        if (!ParseGrid(arg.substr(equals + 1), &grid, 1)) {
          throw EInvalidValue("Invalid value for --tiles: " + std::string(arg.substr(equals + 1)) +
                              " (expected CxR, the set's columns and rows)");
        }
      } else if (i + 1 < args.size() && ParseGrid(args[i + 1], &grid, 1)) {
        // The next argument is consumed only when all of it reads as CxR, so in "--tiles map.png"
        // the file name stays an argument. A file really named 4x4 can be given after "--".
        ++i;
      }
      if (!line.reshaping.tiles || grid.width != 0) line.reshaping.tiles = grid;
      continue;
    }
    // A kind with an inline value, such as "--float=1", skips this table and is refused below as
    // unknown.
    if (!inlineValue) {
      const struct {
        std::string_view name;
        SampleKind kind;
      } kinds[] = {{"--16-bit", SampleKind::UInt16},
                   {"--float", SampleKind::Float32},
                   {"--signed", SampleKind::Int16},
                   {"--8-bit", SampleKind::UInt8}};
      bool isKind = false;
      for (const auto& k : kinds) {
        if (name == k.name) {
          setKind(k.kind, k.name);
          isKind = true;
        }
      }
      if (isKind) continue;
    }

    // The options that take a value: --name VALUE or --name=VALUE (-o only the first).
    const struct {
      std::string_view name;
      bool offered;
    } valued[] = {{"--size", true},
                  {"--range", true},
                  {"--output", true},
                  {"-o", true},
                  {"--offset", true},
                  {"--nodata", offered.nodata},
                  {"--resize", offered.resize},
                  {"--tiles", offered.tileGrid},
                  {"--tile", offered.tileGrid},
                  {"--crop", offered.crop},
                  {"--window", offered.crop}};
    bool known = false;
    // An option that is not offered counts as unknown, so each program refuses the other's options
    // by the same message.
    for (const auto& v : valued) known = known || (v.offered && name == v.name);
    if (!known) {
      // A flag given a value is as unknown as a name that is no option.
      throw EInvalidValue("Unknown option: " + std::string(inlineValue ? arg : name) +
                          " (see --help)");
    }
    // Stays empty when the option is the last argument. Every branch below refuses an empty value,
    // so a missing one needs no check of its own.
    std::string value;
    if (inlineValue) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      // Whatever comes next is taken as the value, even if it starts with a dash.
      value = args[++i];
    }
    // Builds the exception without throwing it, so that each throw stays visible at its place.
    const auto invalid = [&](std::string_view why = {}) {
      return EInvalidValue("Invalid value for " + std::string(name) + ": " + value +
                           (why.empty() ? "" : " (" + std::string(why) + ")"));
    };
    if (name == "--size") {
      GridSize size;
      if (!ParseGrid(value, &size, 1)) throw invalid("expected WxH, the grid's width and height");
      line.layout.size = size;
      line.given.size = true;
    } else if (name == "--range") {
      HeightRange range;
      if (!ParseRange(value, &range)) {
        // The second parse, without the order rule, only chooses the message: "5:1" has its ends
        // the wrong way round, while "5:x" is no range at all.
        throw invalid(ParseRange(value, &range, false) ? "LOW must be below HIGH"
                                                       : "expected LOW:HIGH, two heights a float "
                                                         "holds");
      }
      line.layout.range = range;
    } else if (name == "--offset") {
      if (!ParseCount(value, &line.layout.offset, std::uint64_t{0})) throw invalid();
      // Set for an explicit 0 too, which the offset's value alone could not tell from the default.
      line.given.offset = true;
    } else if (name == "--nodata") {
      double nodata;
      if (!ParseNumber(value, &nodata)) throw invalid();
      // Not checked against the sample kind yet, since the option naming it may still follow;
      // LayoutRefusal does that.
      line.layout.nodata = nodata;
    } else if (name == "--resize") {
      GridSize size;
      if (!ParseGrid(value, &size, 2)) throw invalid("expected WxH, both at least 2");
      // Beyond this the map could not be held, nor a raw file made of it again.
      if (std::uint64_t{size.width} * size.height > kResizeSampleLimit) {
        throw EInvalidValue("Invalid value for --resize: " + value + " (at most " +
                            std::to_string(kResizeSampleLimit) +
                            " samples, a 16-bit map below 2 GiB)");
      }
      line.reshaping.resize = size;
    } else if (name == "--tile") {
      // Only the first comma splits, so "1,2,3" fails on its row text "2,3". Whether the set has
      // such a tile is checked after the loop, as --tiles may come later.
      const std::size_t comma = value.find(',');
      Reshaping::TileIndex tile;
      if (comma == std::string::npos ||
          !ParseCount(std::string_view(value).substr(0, comma), &tile.column, 0u) ||
          !ParseCount(std::string_view(value).substr(comma + 1), &tile.row, 0u)) {
        throw invalid("expected C,R: the tile's column and row, counted from 0");
      }
      line.reshaping.tile = tile;
    } else if (name == "--crop") {
      // In "10,20,64x32" the commas are at 2 and 5, so the row's text is the 5 - 2 - 1 = 2
      // characters between them. If there is no comma, first + 1 wraps to 0 and the second search
      // fails as well.
      const std::size_t first = value.find(','), second = value.find(',', first + 1);
      SampleWindow window;
      if (first == std::string::npos || second == std::string::npos ||
          !ParseCount(std::string_view(value).substr(0, first), &window.column, 0u) ||
          !ParseCount(std::string_view(value).substr(first + 1, second - first - 1), &window.row,
                      0u) ||
          !ParseGrid(std::string_view(value).substr(second + 1), &window.size, 1)) {
        throw invalid("expected X,Y,WxH: the first column and row, and the size");
      }
      // Whether the window lies inside the grid is not checked here, as the grid may be known only
      // from the file.
      line.reshaping.crop = window;
    } else if (name == "--window") {
      double edges[4];
      std::string_view rest = value;
      bool parsed = true;
      for (int k = 0; k < 4 && parsed; ++k) {
        // The first three numbers end at a comma and the fourth takes all that is left, so a fifth
        // number makes the fourth unreadable and the value is refused.
        const std::size_t comma = k < 3 ? rest.find(',') : rest.size();
        parsed = comma != std::string_view::npos && ParseNumber(rest.substr(0, comma), &edges[k]);
        if (parsed) rest = k < 3 ? rest.substr(comma + 1) : std::string_view();
      }
      if (!parsed) {
        throw invalid("expected WEST,SOUTH,EAST,NORTH in the input's coordinates");
      }
      // Equal edges are refused too: the area must have both a width and a height.
      if (!(edges[0] < edges[2]) || !(edges[1] < edges[3])) {
        throw invalid("WEST must be below EAST and SOUTH below NORTH");
      }
      line.reshaping.window = Rectangle{edges[0], edges[1], edges[2], edges[3]};
    } else if (name == "--tiles") {
      GridSize grid;
      if (!ParseGrid(value, &grid, 1)) throw invalid("expected CxR, the tiles' columns and rows");
      line.reshaping.tiles = grid;
    } else {
      // Reached for --output and -o alone, the names left in the valued table. If it is given more
      // than once, the last path stands.
      if (value.empty()) {
        throw EInvalidValue("Invalid value for " + std::string(name) +
                            ": no path (expected the file to write)");
      }
      line.output = value;
    }
  }

  if (line.mosaic) {
    // Each file of a mosaic gives its own layout.
    const struct {
      bool given;
      // Entries are built for absent options too, so kind and orderGiven are tested before they
      // are read. The first given entry in table order is the one the message names.
      std::string option;
    } layoutOptions[] = {{line.info, "--info"},
                         {line.autoLayout, "--auto"},
                         {kind.has_value(), kind ? KindOption(*kind) : ""},
                         {line.layout.size.has_value(), "--size"},
                         {line.given.offset, "--offset"},
                         {orderGiven.has_value(), orderGiven ? std::string(*orderGiven) : ""}};
    for (const auto& o : layoutOptions) {
      if (o.given) {
        throw EInvalidValue("Option " + o.option +
                            " has no meaning with --mosaic: each file gives its own layout");
      }
    }
  }
  if (const auto& tile = line.reshaping.tile) {
    const std::string given = std::to_string(tile->column) + "," + std::to_string(tile->row);
    // --tile is accepted in the loop without --tiles, since the set may be named after it.
    if (!line.reshaping.tiles) {
      throw EInvalidValue("Option --tile needs --tiles CxR: the set " + given + " is a tile of");
    }
    const GridSize grid = *line.reshaping.tiles;
    // Both counts start at 0: a 4 x 3 set has columns 0 to 3 and rows 0 to 2. ParseGrid accepted
    // no count below 1, so the subtractions in the message cannot wrap.
    if (tile->column >= grid.width || tile->row >= grid.height) {
      throw EInvalidValue("Invalid value for --tile: " + given + " (a set of " + SizeText(grid) +
                          " tiles has columns 0 to " + std::to_string(grid.width - 1) +
                          " and rows 0 to " + std::to_string(grid.height - 1) + ")");
    }
  }
  if (line.reshaping.crop && line.reshaping.window) {
    throw EInvalidValue("Options --crop and --window exclude each other: give one window");
  }
  // The default is filled in only now; given.kind keeps whether the user chose it, even when the
  // choice was --16-bit.
  line.layout.kind = kind.value_or(SampleKind::UInt16);
  line.given.kind = kind.has_value();
  line.given.order = orderGiven.has_value();
  // Without a kind the file may still give one (a TIFF file, a PNG's height record, --auto):
  // a range and a no-data value are checked once it has; the rest is checked here.
  Layout checked = line.layout;
  // Only the copy loses them; line.layout keeps the range and no-data value for when the kind is
  // known.
  if (!line.given.kind) {
    checked.range.reset();
    checked.nodata.reset();
  }
  // Without a given kind the copy is plain 16-bit with no range or no-data value, which
  // LayoutRefusal accepts. A refusal here therefore comes from an explicit kind, as in
  // "--big-endian --8-bit", in either order.
  if (!line.autoLayout || line.given.kind) {
    if (const auto refusal = LayoutRefusal(checked)) throw EInvalidValue(*refusal);
  }
  return line;
}
