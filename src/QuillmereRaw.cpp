#include "QuillmereRaw.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "Exception.h"
#include "HeightMapping.h"
#include "HeightRecord.h"
#include "Inspection.h"
#include "PNGStream.h"
#include "PNGUtils.h"
#include "PathRules.h"
#include "Progress.h"
#include "RawFile.h"
#include "Tiles.h"

namespace {

// The refusal of an image whose size the layout does not accept, if any. A stitched map's sides
// are counted in 64 bits, so that a set of many wide tiles cannot wrap them.
std::optional<std::string> SizeRefusal(std::uint64_t width, std::uint64_t height,
                                       const Layout& layout, const std::string& path,
                                       bool stitched = false) {
  const auto tooLarge = [&]() -> std::string {
    if (layout.Classic() && layout.offset == 0) {
      return "Image too large (side " + std::to_string(kRawSideLimit) + " or more): " + path;
    }
    return "Image too large (a raw file of 2 GiB or more): " + path;
  };
  if (width > UINT32_MAX || height > UINT32_MAX) return tooLarge();
  const GridSize size{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
  if (layout.size && size != *layout.size) {
    return "Image is " + SizeText(size) + ", not " + SizeText(*layout.size) + ": " + path;
  }
  if (!layout.size && !stitched && size.width != size.height) {
    return "Image is not square: " + SizeText(size) + " (give --size " + SizeArgument(size) +
           " to accept it)";
  }
  const std::optional<std::uint64_t> bytes = GridBytes(size, layout.SampleBytes(), layout.offset);
  if (!bytes || *bytes >= static_cast<std::uint64_t>(kRawLengthLimit)) return tooLarge();
  return std::nullopt;
}

std::optional<std::string> SizeRefusal(GridSize size, const Layout& layout,
                                       const std::string& path) {
  return SizeRefusal(size.width, size.height, layout, path);
}

std::optional<std::string> PixelRefusal(PNGPixels pixels, const std::string& path) {
  switch (pixels) {
    case PNGPixels::Grey:
      return std::nullopt;
    case PNGPixels::NotGrey:
      return "Not a greyscale image: " + path;
    case PNGPixels::Transparent:
      return "Image has transparent pixels: " + path;
  }
  return std::nullopt;
}

// The heights samples 0 and 65535 become: --range, or 0:1 for floats and the plain offset
// (v - 32768) for signed heights.
HeightRange WayBackRange(const Layout& layout) {
  if (layout.range) return *layout.range;
  return layout.kind == SampleKind::Int16 ? HeightRange{-32768, 32767} : HeightRange{0, 1};
}

std::string Figure(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", value);
  return text;
}

// The range line, and for floats the precision line when floats near the range's ends lie
// further apart than half a level's step: the nearest float to a level's height may then be
// nearer to the next level's, and the map made again from the floats may differ by a level.
void WriteRangeLines(const Layout& layout) {
  const HeightRange range = WayBackRange(layout);
  WriteConsoleLine("Height range: " + HeightText(range.low) + " to " + HeightText(range.high));
  if (layout.kind != SampleKind::Float32) return;
  const float end = static_cast<float>(std::max(std::fabs(range.low), std::fabs(range.high)));
  const double spacing = end - std::nextafter(end, 0.0f);
  const double step = (range.high - range.low) / 65535;
  if (spacing > step / 2) {
    WriteConsoleLine("Precision: floats near " + HeightText(end) + " lie " + Figure(spacing) +
                     " apart, more than half of a level's " + Figure(step) +
                     ": the nearest floats are written, and converted again some samples may "
                     "move by one");
  }
}

// Where the samples and the heights lie in the buffer of a raw file of count samples in layout:
// the offset's zero bytes, then the heights. The 16-bit samples are decoded where the heights
// can be made from them in a forward pass, each height written at or before the samples still
// to be read.
struct RawPlan {
  std::size_t length = 0;   // of the raw file
  std::size_t buffer = 0;   // bytes to allocate
  std::size_t samples = 0;  // where the 16-bit samples are decoded
};

RawPlan PlanRaw(std::size_t count, const Layout& layout) {
  const std::size_t offset = static_cast<std::size_t>(layout.offset);
  const std::size_t heights = count * layout.SampleBytes();
  RawPlan plan;
  plan.length = offset + heights;
  plan.buffer = offset + std::max(heights, 2 * count);
  plan.samples = offset + (layout.kind == SampleKind::Float32 ? 2 * count : 0);
  return plan;
}

// Turns the decoded samples into the heights of the layout, after the offset's zero bytes.
void MakeHeights(std::uint8_t* buffer, const RawPlan& plan, std::size_t count,
                 const Layout& layout) {
  std::memset(buffer, 0, static_cast<std::size_t>(layout.offset));
  SamplesToHeights(buffer + plan.samples, count, buffer + layout.offset, layout.kind, layout.order,
                   WayBackRange(layout));
}

// The table of rows of a map of size whose samples start at samples: image row y is file row y,
// or file row height - 1 - y when inverted.
std::vector<std::uint8_t*> RowTable(std::uint8_t* samples, GridSize size, bool Invert) {
  const std::size_t RowBytes = std::size_t{2} * size.width;
  std::vector<std::uint8_t*> rows(size.height);
  for (std::uint32_t y = 0; y < size.height; ++y) {
    rows[y] = samples + RowBytes * (Invert ? size.height - 1 - y : y);
  }
  return rows;
}

// Writes the size line and the range lines of a map of size, and makes decoded's buffer for it:
// returns the table of rows its 16-bit samples are to be decoded through, and the plan that
// MakeHeights then follows.
std::vector<std::uint8_t*> StartDecoding(GridSize size, const Layout& layout, bool Invert,
                                         DecodedHeightmap* decoded, RawPlan* plan) {
  decoded->size = size;
  WriteConsoleLine("Heightmap size: " + SizeText(size));
  if (layout.Ranged()) WriteRangeLines(layout);
  *plan = PlanRaw(std::size_t{size.width} * size.height, layout);
  decoded->length = plan->length;
  decoded->data = AllocateBuffer(plan->buffer);
  return RowTable(decoded->data.get() + plan->samples, size, Invert);
}

void WriteOutput(const std::string& OutputPath, const DecodedHeightmap& decoded) {
  if (decoded.sampleBits < 16) {
    ClearProgressLine();
    WriteErrorLine("Warning: " + std::to_string(decoded.sampleBits) +
                   "-bit samples: the heightmap has only " +
                   std::to_string(1u << decoded.sampleBits) + " height levels");
  }
  const WriteResult result = WriteReplacing(OutputPath, decoded.data.get(), decoded.length);
  switch (result.outcome) {
    case WriteOutcome::Written:
      return;
    case WriteOutcome::NotOpened:
      throw Exception("Error opening file: " + OutputPath);
    case WriteOutcome::NotWritten:
      throw Exception("Raw write error");
    case WriteOutcome::NoTemporary:
      throw Exception("Raw write error: " + result.cause);
    case WriteOutcome::LeftIncomplete:
      throw Exception("Raw write error: " + OutputPath + " is incomplete");
  }
}

// A PNG opened for reading, its header read.
class OpenPNG {
 public:
  explicit OpenPNG(const std::string& path)
      // Other readers may read the image at the same time; a writer may not.
      : file(OpenInputFile(path, InputUse::SharedRead)), source(file), reader(&source, PNGReadData) {
    if (!file) throw Exception("Error opening file: " + path);
    header = reader.ReadHeader();
  }
  FileHandle file;
  PNGInput source;
  PNGReader reader;
  PNGHeader header;
};

// A set's columns and rows: each tile adds at least one sample to a side of the stitched map,
// which a raw file below 2 GiB keeps below this.
constexpr std::uint32_t kTileIndexLimit = std::uint32_t{1} << 30;

// Refuses to write the output over an input, whatever names the two are given.
void RefuseInputAsOutput(const std::string& input, const std::string& output) {
  if (SameFile(input, output)) {
    throw Exception("Output is an input: " + output + " (give another --output)");
  }
}

// Runs read, adding the tile's path to a failure that does not name it.
template <typename Read>
auto NamingTile(const std::string& path, Read read) {
  try {
    return read();
  } catch (const Exception& e) {
    if (std::string_view(e.what()).find(path) != std::string_view::npos) throw;
    throw Exception(e.what() + (": " + path));
  }
}

// The height record of an open PNG, when it has one that can be read; why it cannot in *problem.
std::optional<HeightRecord> RecordOf(const PNGReader& reader, std::string* problem) {
  const std::optional<std::string>& text = reader.Record();
  if (!text) return std::nullopt;
  return ParseRecord(*text, problem);
}

// What a tile of a set says about itself: its header, and its height record if it has one.
struct TileFacts {
  PNGHeader header;
  bool recorded = false;  // it has a record, readable or not
  std::optional<HeightRecord> record;
};

TileFacts ReadTileFacts(const std::string& path) {
  return NamingTile(path, [&] {
    OpenPNG png(path);
    TileFacts facts{png.header, png.reader.Record().has_value(), std::nullopt};
    std::string problem;
    facts.record = RecordOf(png.reader, &problem);
    return facts;
  });
}

// The refusal of a tile whose record shows it was not written with the set of the tile given
// (anchor, at anchorPath), if any: every tile of a recorded set carries the same record but for
// its own place, and no tile of an unrecorded set carries one.
std::optional<std::string> SetRefusal(const TileFacts& facts, const std::string& path,
                                      std::uint32_t column, std::uint32_t row,
                                      const std::optional<HeightRecord>& anchor,
                                      const std::string& anchorPath) {
  if (!anchor || !anchor->tile) {
    if (!facts.recorded) return std::nullopt;
    return "Tile of another set: " + path + " (it has a height record, " + anchorPath +
           " has none)";
  }
  if (!facts.record || !facts.record->tile || facts.record->tile->set != anchor->tile->set) {
    return "Tile of another set: " + path + " (it was not written with " + anchorPath + ")";
  }
  const HeightRecord& own = *facts.record;
  const bool sameRange = own.range.has_value() == anchor->range.has_value() &&
                         (!own.range || (own.range->low == anchor->range->low &&
                                         own.range->high == anchor->range->high));
  if (own.kind != anchor->kind || own.order != anchor->order || !sameRange ||
      own.tile->tiles != anchor->tile->tiles || own.tile->map != anchor->tile->map) {
    return "Tiles disagree in their height records: " + anchorPath + " (" +
           RecordText(*anchor) + ") and " + path + " (" + RecordText(own) + ")";
  }
  if (own.tile->column != column || own.tile->row != row) {
    return "Tile renamed: " + path + " records itself as tile " +
           std::to_string(own.tile->column) + "," + std::to_string(own.tile->row);
  }
  return std::nullopt;
}

// The way back for a set of tiles: every tile beside the one given that belongs to its set,
// checked for a complete grid, one size and identical shared edges, decoded into its place. The
// grid is the one the given tile's record names, or asked (when not 0 x 0), or else the one the
// names span; a tile outside it, or written apart from the given one, is refused.
DecodedHeightmap StitchTiles(const std::string& InputPath, const std::string& OutputPath,
                             const Layout& layout, bool Invert, GridSize asked) {
  const std::optional<TileName> given = ParseTilePath(InputPath);
  if (!given) {
    throw Exception("Not a tile: " + InputPath + " (tiles are named NAME_x0_y0.png)");
  }
  const TileFacts anchorFacts = ReadTileFacts(InputPath);
  const std::optional<HeightRecord>& anchor = anchorFacts.record;
  std::optional<GridSize> named;  // the grid the record or the user names
  std::string namedBy;
  if (anchor && anchor->tile) {
    named = anchor->tile->tiles;
    namedBy = InputPath + " records a set of " + SizeText(*named) + " tiles";
    if (asked.width != 0 && asked != *named) {
      throw Exception("Tiles asked for: " + SizeText(asked) + ", but " + namedBy);
    }
  } else if (asked.width != 0) {
    named = asked;
    namedBy = "the set asked for is " + SizeText(asked) + " tiles";
  }
  const std::string folder = FolderPart(given->stem);
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::string> tiles;  // (row, column): path
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::string> outside;  // of the named grid
  GridSize grid = named.value_or(GridSize{1, 1});
  for (const std::string& name : ListFolder(folder)) {
    const std::optional<TileName> tile = ParseTilePath(folder + name);
    if (!tile || tile->stem != given->stem) continue;
    if (named && (tile->column >= named->width || tile->row >= named->height)) {
      outside[{tile->row, tile->column}] = folder + name;
      continue;
    }
    if (tile->column >= kTileIndexLimit || tile->row >= kTileIndexLimit) {
      throw Exception("Not a tile of this set: " + folder + name + " (a set has fewer than " +
                      std::to_string(kTileIndexLimit) + " columns and rows)");
    }
    RefuseInputAsOutput(folder + name, OutputPath);
    tiles[{tile->row, tile->column}] = folder + name;
    grid.width = std::max(grid.width, tile->column + 1);
    grid.height = std::max(grid.height, tile->row + 1);
  }
  if (!outside.empty()) {
    throw Exception("Not a tile of this set: " + outside.begin()->second + " (" + namedBy + ")");
  }
  // Every tile of the grid, each of the first one's size, each of the given one's set.
  GridSize tileSize;
  std::string first;
  for (std::uint32_t r = 0; r < grid.height; ++r) {
    for (std::uint32_t c = 0; c < grid.width; ++c) {
      const auto found = tiles.find({r, c});
      if (found == tiles.end()) throw Exception("Tile missing: " + TilePath(given->stem, c, r));
      const TileFacts facts = ReadTileFacts(found->second);
      if (const auto refusal = SetRefusal(facts, found->second, c, r, anchor, InputPath)) {
        throw Exception(*refusal);
      }
      const GridSize size{facts.header.width, facts.header.height};
      if (first.empty()) {
        first = found->second;
        tileSize = size;
      } else if (size != tileSize) {
        throw Exception("Tiles differ in size: " + first + " is " + SizeText(tileSize) + ", " +
                        found->second + " is " + SizeText(size));
      }
    }
  }
  if ((tileSize.width < 2 && grid.width > 1) || (tileSize.height < 2 && grid.height > 1)) {
    throw Exception("Tiles too small to share their edges: " + first + " is " +
                    SizeText(tileSize));
  }
  WriteConsoleLine("Tiles: " + SizeText(grid) + " of " + SizeText(tileSize));
  const std::uint64_t width = std::uint64_t{grid.width} * (tileSize.width - 1) + 1;
  const std::uint64_t height = std::uint64_t{grid.height} * (tileSize.height - 1) + 1;
  if (const auto refusal = SizeRefusal(width, height, layout, InputPath, true)) {
    throw Exception(*refusal);
  }
  const GridSize size{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
  if (anchor && anchor->tile && anchor->tile->map != size) {
    throw Exception("Tiles make a map of " + SizeText(size) + ", but " + InputPath +
                    " records one of " + SizeText(anchor->tile->map));
  }

  DecodedHeightmap decoded;
  RawPlan plan;
  const std::vector<std::uint8_t*> rows = StartDecoding(size, layout, Invert, &decoded, &plan);
  SetProgressTotal(std::uint64_t{grid.width} * grid.height * tileSize.height);
  std::vector<std::uint8_t*> tileRows(tileSize.height);
  std::vector<std::uint8_t> left(2 * std::size_t{tileSize.height}), top(2 * std::size_t{tileSize.width});
  for (std::uint32_t r = 0; r < grid.height; ++r) {
    for (std::uint32_t c = 0; c < grid.width; ++c) {
      for (std::uint32_t y = 0; y < tileSize.height; ++y) {
        tileRows[y] = rows[std::size_t{r} * (tileSize.height - 1) + y] +
                      std::size_t{2} * c * (tileSize.width - 1);
      }
      // The edges the tiles to the left and above wrote, compared with this tile's own.
      for (std::uint32_t y = 0; y < tileSize.height; ++y) std::memcpy(&left[2 * y], tileRows[y], 2);
      std::memcpy(top.data(), tileRows[0], top.size());
      const std::string& path = tiles[{r, c}];
      NamingTile(path, [&] {
        OpenPNG png(path);
        if (const auto refusal = PixelRefusal(png.reader.ReadImage(tileRows.data()), path)) {
          throw Exception(*refusal);
        }
        decoded.sampleBits = std::min(decoded.sampleBits, png.header.SampleBits());
      });
      bool leftAgrees = true;
      for (std::uint32_t y = 0; y < tileSize.height; ++y) {
        leftAgrees = leftAgrees && std::memcmp(&left[2 * y], tileRows[y], 2) == 0;
      }
      if (c > 0 && !leftAgrees) {
        throw Exception("Tiles disagree at their shared edge: " + tiles[{r, c - 1}] + " and " +
                        path);
      }
      if (r > 0 && std::memcmp(top.data(), tileRows[0], top.size()) != 0) {
        throw Exception("Tiles disagree at their shared edge: " + tiles[{r - 1, c}] + " and " +
                        path);
      }
    }
  }
  MakeHeights(decoded.data.get(), plan, std::size_t{size.width} * size.height, layout);
  return decoded;
}

// Refuses a file that is no PNG but reads as a raw heightmap, naming the program that converts
// it; any other file is left to the PNG library's own message.
void RefuseRawHeightmap(const std::string& path) {
  static const std::uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  std::uint8_t start[8] = {};
  {
    const FileHandle file = OpenInputFile(path, InputUse::SharedRead);
    if (!file || !ReadFully(file, start, sizeof start) ||
        std::memcmp(start, kSignature, sizeof start) == 0) {
      return;
    }
  }
  if (const std::optional<std::string> reading = RawReading(path)) {
    throw Exception("Not a PNG file: " + path + " reads as a raw heightmap (" + *reading +
                    "): convert it with quillmere");
  }
}

}  // namespace

Layout RecordedLayout(const std::string& InputPath, const Layout& user, const LayoutGiven& given) {
  RefuseRawHeightmap(InputPath);
  // --16-bit asks for the image's levels as they are.
  if (given.kind && user.kind == SampleKind::UInt16) return user;
  // A file that cannot be opened is reported by the conversion, in its words.
  if (!OpenInputFile(InputPath, InputUse::SharedRead)) return user;
  std::string problem;
  const std::optional<HeightRecord> record = RecordOf(OpenPNG(InputPath).reader, &problem);
  if (!record && !problem.empty() && !given.kind) {
    throw Exception("Height record of " + InputPath + " cannot be used: " + problem +
                    " (give --16-bit for the image's levels, or the kind and range)");
  }
  if (!record) return user;
  Layout layout = user;
  if (!given.kind) layout.kind = record->kind;
  if (!given.order) layout.order = record->order;
  if (!user.range && layout.Ranged() && record->range) layout.range = record->range;
  if (given.kind && user.kind != record->kind) {
    ClearProgressLine();
    WriteErrorLine("Warning: " + InputPath + " records " + RecordDescription(*record) +
                   "; written as " + KindText(user.kind) + " as asked");
  } else if (user.range && record->range &&
             (user.range->low != record->range->low || user.range->high != record->range->high)) {
    ClearProgressLine();
    WriteErrorLine("Warning: " + InputPath + " records heights " +
                   HeightText(record->range->low) + " to " + HeightText(record->range->high) +
                   "; written with the range " + HeightText(user.range->low) + " to " +
                   HeightText(user.range->high) + " as asked");
  }
  const bool rangeTaken = !user.range && layout.range;
  if (!given.kind || rangeTaken || (!given.order && layout.kind != SampleKind::UInt8)) {
    const HeightRecord used{layout.kind, layout.order, layout.Ranged() ? layout.range : std::nullopt,
                            std::nullopt, std::nullopt};
    const bool optionsUsed = given.kind || user.range || (given.order && layout.kind != SampleKind::UInt8);
    WriteConsoleLine("Layout: " + RecordDescription(used) +
                     (optionsUsed ? " (from the PNG and the options)" : " (from the PNG)"));
  }
  return layout;
}

std::optional<std::string> StitchedOutputPath(const std::string& tilePath) {
  const std::optional<TileName> tile = ParseTilePath(tilePath);
  if (!tile) return std::nullopt;
  return tile->stem + ".raw";
}

DecodedHeightmap DecodeHeightmapPNG(void* ioContext, png_rw_ptr readData, const std::string& path,
                                    const Layout& layout, bool Invert) {
  PNGReader reader(ioContext, readData);
  const PNGHeader header = reader.ReadHeader();
  const GridSize size{header.width, header.height};
  if (const auto refusal = SizeRefusal(size, layout, path)) throw Exception(*refusal);
  DecodedHeightmap decoded;
  RawPlan plan;
  const std::vector<std::uint8_t*> rows = StartDecoding(size, layout, Invert, &decoded, &plan);
  SetProgressTotal(reader.RowsToRead());
  if (const auto refusal = PixelRefusal(reader.ReadImage(rows.data()), path)) {
    throw Exception(*refusal);
  }
  MakeHeights(decoded.data.get(), plan, std::size_t{size.width} * size.height, layout);
  decoded.sampleBits = header.SampleBits();
  return decoded;
}

void ConvertPNGToHeightmap(const std::string& InputPath, const std::string& OutputPath,
                           bool Invert, const Layout& layout, const Reshaping& reshaping) {
  DecodedHeightmap decoded;
  if (reshaping.tiles) {
    decoded = StitchTiles(InputPath, OutputPath, layout, Invert, *reshaping.tiles);
  } else {
    RefuseInputAsOutput(InputPath, OutputPath);
    FileHandle input = OpenInputFile(InputPath, InputUse::SharedRead);
    if (!input) throw Exception("Error opening file: " + InputPath);
    PNGInput source(input);
    decoded = DecodeHeightmapPNG(&source, PNGReadData, InputPath, layout, Invert);
  }
  WriteOutput(OutputPath, decoded);
}

void InspectPNG(const std::string& InputPath, const Layout& layout) {
  RefuseRawHeightmap(InputPath);
  FileHandle input = OpenInputFile(InputPath, InputUse::SharedRead);
  if (!input) throw Exception("Error opening file: " + InputPath);
  PNGInput source(input);
  PNGReader reader(&source, PNGReadData);
  reader.RecordChunks();
  const PNGHeader header = reader.ReadHeader();
  static const char* const kColourTypes[] = {"greyscale", "?", "RGB", "palette",
                                             "greyscale with alpha", "?", "RGBA"};
  WriteConsoleLine("Size: " + SizeText({header.width, header.height}));
  WriteConsoleLine("Bit depth: " + std::to_string(header.bitDepth));
  WriteConsoleLine(std::string("Colour type: ") + kColourTypes[header.colorType]);
  WriteConsoleLine(std::string("Interlacing: ") + (header.interlaced ? "Adam7" : "none"));
  if (const std::optional<std::string>& text = reader.Record()) {
    std::string problem;
    const std::optional<HeightRecord> record = ParseRecord(*text, &problem);
    WriteConsoleLine("Height record: " +
                     (record ? RecordText(*record) : "cannot be used: " + problem));
  }

  std::optional<std::string> refusal =
      SizeRefusal({header.width, header.height}, layout, InputPath);
  // The heights are read whatever the size, as long as they fit in memory as a raw would.
  const std::uint64_t count = std::uint64_t{header.width} * header.height;
  std::optional<HeightRange> heights;
  if (count * 2 < static_cast<std::uint64_t>(kRawLengthLimit)) {
    Buffer samples = AllocateBuffer(static_cast<std::size_t>(count * 2));
    const std::vector<std::uint8_t*> rows =
        RowTable(samples.get(), {header.width, header.height}, false);
    SetProgressTotal(reader.RowsToRead());
    const auto pixels = PixelRefusal(reader.ReadImage(rows.data()), InputPath);
    if (pixels) {
      refusal = refusal.value_or(*pixels);
    } else if (count > 0) {
      unsigned low = 65535, high = 0;
      for (std::size_t i = 0; i < count; ++i) {
        const unsigned v = samples[2 * i] | unsigned{samples[2 * i + 1]} << 8;
        low = std::min(low, v);
        high = std::max(high, v);
      }
      heights = HeightRange{static_cast<double>(low), static_cast<double>(high)};
    }
  }
  std::vector<std::string> chunks = reader.Chunks();
  if (header.transparency) chunks.insert(chunks.begin(), "tRNS");
  std::string list;
  for (const std::string& name : chunks) list += (list.empty() ? "" : ", ") + name;
  WriteConsoleLine("Ancillary chunks: " + (list.empty() ? std::string("none") : list));
  if (heights) {
    WriteConsoleLine("Height range: " + std::to_string(static_cast<unsigned>(heights->low)) +
                     " to " + std::to_string(static_cast<unsigned>(heights->high)));
  }
  WriteConsoleLine(refusal ? "Accepted: no: " + *refusal : std::string("Accepted: yes"));
}
