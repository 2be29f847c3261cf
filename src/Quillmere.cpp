#include "Quillmere.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "Exception.h"
#include "GridPlace.h"
#include "HeightMapping.h"
#include "HeightRecord.h"
#include "Input.h"
#include "Mosaic.h"
#include "Inspection.h"
#include "PNGStream.h"
#include "PNGUtils.h"
#include "PathRules.h"
#include "Platform.h"
#include "Progress.h"
#include "RawFile.h"
#include "Resample.h"
#include "Tiles.h"
#include "VoidFill.h"
#include "Warnings.h"

namespace {

// Maps the count samples at source onto the image's samples at image, rows of size.width: rows
// without voids in stretches, each row with voids loaded first, so that its voids are told
// from its heights, then mapped and its filled samples put in, in the image's byte order. Every
// row is mapped before the rows after it are read (the mapping works in place).
void MapWithFill(const std::uint8_t* source, std::uint8_t* image, std::size_t count,
                 GridSize size, const SampleMapper& mapper, const VoidFill& fill,
                 const HeightLoader& load, const SampleMapping& mapping, bool bigEndian,
                 std::size_t sampleBytes) {
  std::vector<float> heights(fill.Count() > 0 ? size.width : 0), filled;
  const std::size_t width = size.width;
  for (std::uint32_t row = 0; row < size.height && width * row < count;) {
    std::uint32_t end = row;
    while (end < size.height && width * end < count && !fill.HasVoids(end)) ++end;
    if (end > row) {
      const std::size_t first = width * row, n = std::min(width * end, count) - first;
      mapper.Map(source + sampleBytes * first, image + 2 * first, n);
      row = end;
      continue;
    }
    const std::size_t first = width * row, n = std::min(width, count - first);
    load(row, 0, size.width, heights.data());
    mapper.Map(source + sampleBytes * first, image + 2 * first, n);
    filled = heights;
    fill.Patch(row, filled.data());
    for (std::size_t x = 0; x < n; ++x) {
      if (!std::isnan(heights[x])) continue;
      std::uint16_t sample = ToSample(mapping.Mapped(filled[x]));
      if (bigEndian) sample = static_cast<std::uint16_t>(sample << 8 | sample >> 8);
      std::memcpy(image + 2 * (first + x), &sample, 2);
    }
    ++row;
  }
}

// Cuts window out of the grid of size whose first count samples of bytes each lie at samples, in
// place: each row of the window moves to its place in the cut grid, never forwards. Samples a
// short classic file lacks are 0.
void CutInPlace(std::uint8_t* samples, GridSize size, std::size_t count, const SampleWindow& window,
                std::size_t bytes) {
  const std::size_t rowBytes = bytes * window.size.width;
  for (std::uint32_t row = 0; row < window.size.height; ++row) {
    const std::size_t from = std::size_t{window.row + row} * size.width + window.column;
    const std::size_t have = from < count ? std::min<std::size_t>(window.size.width, count - from) : 0;
    std::uint8_t* to = samples + rowBytes * row;
    std::memmove(to, samples + bytes * from, bytes * have);
    std::memset(to + bytes * have, 0, rowBytes - bytes * have);
  }
}

// A warning line, below the progress meter.
void WarnOf(const std::string& text) {
  ClearProgressLine();
  WriteErrorLine("Warning: " + text);
}

// value with places decimals.
std::string Fixed(double value, int places) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", places, value);
  return text;
}

// WEST,SOUTH,EAST,NORTH as --window takes them.
std::string Coordinates(const Rectangle& area) {
  char text[128];
  std::snprintf(text, sizeof text, "%.10g,%.10g,%.10g,%.10g", area.west, area.south, area.east,
                area.north);
  return text;
}

// Says where the image's samples lie apart in metres and, with the range of the heights, the
// numbers an engine takes for a map of size.
void WritePlaceLines(const GridPlace& place, GridSize size, const std::optional<HeightRange>& range) {
  const GridPlace::Metres metres = place.Spacing(size);
  WriteConsoleLine("Spacing: " + Fixed(metres.across, 1) + " x " + Fixed(metres.down, 1) + " m");
  if (!range) return;
  const double span = range->high - range->low;
  // Unreal: X and Y scale are the spacing in centimetres; a Z scale of 100 spans 512 m over the
  // 65536 levels, and the landscape's Z location is the height of level 32768.
  WriteConsoleLine("Unreal: X scale " + Fixed(metres.across * 100, 2) + ", Y scale " +
                   Fixed(metres.down * 100, 2) + ", Z scale " + Fixed(span * 100 / 512, 4) +
                   ", Z location " + Fixed((range->low + range->high) / 2 * 100, 1));
  WriteConsoleLine("Unity: width " + Fixed(metres.across * (size.width - 1), 1) + " m, length " +
                   Fixed(metres.down * (size.height - 1), 1) + " m, height " + Fixed(span, 2) +
                   " m, placed at " + Fixed(range->low, 2) + " m");
}

// Writes the world file beside the image at path: its name with the extension .pgw.
void WriteWorldFile(const std::string& imagePath, const std::string& text) {
  const std::string path = DeriveOutputFileName(imagePath, ".pgw");
  FileHandle file = OpenOutputFile(path);
  if (!file || !WriteFully(file, text.data(), text.size()) || !file.Close()) {
    throw Exception("Error writing world file: " + path);
  }
}

// Writes the rows as one PNG at path: the encoder makes what it needs before the file is
// touched. failure is added to the messages of failures that do not name the file themselves.
void WriteImage(PNGEncoder* encoder, const std::string& path, std::uint8_t* const* rows,
                GridSize size, bool bigEndian, const std::string& record,
                const std::string& failure) {
  encoder->Prepare();
  FileHandle output = OpenOutputFile(path);
  if (!output) throw Exception("Error opening file: " + path);
  try {
    encoder->Encode(&output, PNGWriteData, {const_cast<png_bytepp>(rows), size.width, size.height,
                                            bigEndian, record});
    // A write the system reports only when the file is closed is lost data all the same.
    if (!output.Close()) throw Exception("PNG write error");
  } catch (const Exception& e) {
    if (failure.empty()) throw;
    throw Exception(e.what() + failure);
  }
}

void Convert(const std::string& InputPath, const std::string& OutputPath, bool Invert,
             const Layout& layout, const Reshaping& reshaping, bool Fast) {
  // Heights that reach the image through a range, or may be voids, are scanned piece by piece
  // as the file is read.
  const VoidRule rule(layout);
  const std::size_t bytes = layout.SampleBytes();
  HeightScan scan(rule);
  const PieceRead scanPiece = [&](const std::uint8_t* piece, std::size_t length) {
    scan.Add(piece, length / bytes);
  };
  // A mosaic is cut to its window as it is joined; a cut map's heights, and a mosaic's, are
  // scanned once they are in place.
  const bool mosaic = layout.format == InputFormat::Mosaic;
  const bool cut = reshaping.crop || (reshaping.window && !mosaic);
  const bool scanned = layout.Ranged() || !rule.None();
  std::optional<GridPlace> place;
  RawFile raw;
  if (mosaic) {
    Mosaic joined = LoadMosaic(layout.sources, layout, reshaping.window);
    raw = std::move(joined.heights);
    place = joined.place;
    WriteConsoleLine("Mosaic: " + SizeText(raw.size) + " from " +
                     std::to_string(layout.sources.size()) + " file" +
                     (layout.sources.size() == 1 ? "" : "s") +
                     (joined.uncovered > 0
                          ? ", " + std::to_string(joined.uncovered) + " samples covered by none"
                          : ""));
    if (joined.differences) WarnOf(*joined.differences);
  } else {
    raw = LoadSamples(InputPath, layout, scanned && !cut ? scanPiece : PieceRead());
  }
  GridSize size = raw.size;
  // A classic file a few samples short of its square has fewer samples than the grid.
  std::size_t count = std::min(std::size_t{size.width} * size.height, raw.length / bytes);
  // The classic reading of a file keeps its classic output: no place, unless a window asks for it.
  if (!mosaic && (!layout.Classic() || layout.format != InputFormat::Raw || reshaping.window)) {
    place = PlaceOf(InputPath, layout);
  }
  if (mosaic && scanned && !cut) scan.Add(raw.samples, count);

  // The heights about to be written are read as --info reads them: a reading that another
  // layout, a header or the file's name contradicts is warned of, or refused when strict.
  // A mosaic's files were each read as they describe themselves.
  if (!mosaic) {
    if (const auto warning = ReadingWarning(InputPath, layout, size, raw.samples, raw.length,
                                            CurrentReadingCheck() != ReadingCheck::Auto &&
                                                layout.format == InputFormat::Raw)) {
      WarnOfReading(*warning);
    }
  }

  if (cut) {
    SampleWindow window;
    if (reshaping.window) {
      const Rectangle& area = *reshaping.window;
      if (!place) {
        throw Exception("No place to cut a window from: " + InputPath +
                        " has no georeference (cut with --crop)");
      }
      const std::optional<SampleWindow> covering = place->Covering(area, size);
      if (!covering) {
        throw Exception("Window outside the map: " + Coordinates(area) + " does not meet " +
                        InputPath + " (" +
                        Coordinates({place->X(-0.5), place->Y(size.height - 0.5),
                                     place->X(size.width - 0.5), place->Y(-0.5)}) +
                        ")");
      }
      window = *covering;
    } else {
      window = *reshaping.crop;
      if (std::uint64_t{window.column} + window.size.width > size.width ||
          std::uint64_t{window.row} + window.size.height > size.height) {
        throw Exception("Crop outside the map: " + std::to_string(window.column) + "," +
                        std::to_string(window.row) + "," + SizeText(window.size) +
                        " reaches beyond the " + SizeText(size) + " map");
      }
    }
    CutInPlace(raw.samples, size, count, window, bytes);
    size = window.size;
    count = std::size_t{size.width} * size.height;
    if (place) place = place->Cropped(window);
    WriteConsoleLine("Cut to: " + SizeText(size) + " from column " + std::to_string(window.column) +
                     ", row " + std::to_string(window.row));
    if (scanned) scan.Add(raw.samples, count);
  }

  // The classic conversion of a file of no sample ends in the image library's refusal; with
  // any reshaping or --fast the file is refused before an output is opened.
  if (count == 0 && reshaping.resize) {
    throw Exception("Nothing to resize: " + InputPath + " holds no sample");
  }
  if (count == 0 && (Fast || reshaping.tiles)) {
    throw Exception("No sample: " + InputPath + " holds no 16-bit sample");
  }
  const GridSize imageSize = reshaping.resize.value_or(size);
  if (reshaping.resize) {
    WriteConsoleLine("Resized to: " + SizeText(imageSize));
    if (place) place = place->Resized(size, imageSize);
  }
  if (reshaping.tiles) {
    if (const auto refusal = TileRefusal(imageSize, *reshaping.tiles)) throw Exception(*refusal);
  }
  if (scan.Voids() > 0 && !scan.Any()) throw Exception("No valid height in " + InputPath);
  HeightRange range;
  if (layout.Ranged()) {
    range = ResolveRange(scan, raw.samples, count, size.width, rule, layout.range, InputPath);
    WriteConsoleLine("Height range: " + HeightText(range.low) + " to " + HeightText(range.high));
    // Every tile of a set maps heights alike: a job that writes one finds the range over the
    // whole map, as the others do, unless it is given.
    if (reshaping.tile && !layout.range) {
      WriteConsoleLine("Range: the whole map's, scanned for this tile; give every job --range " +
                       HeightText(range.low) + ":" + HeightText(range.high) + " to skip the scan");
    }

    // A range far wider than the heights squeezes them into a few of the image's levels.
    if (scan.Any()) {
      const SampleMapping squeeze = MappingFor(layout.kind, range);
      const unsigned levels = ToSample(squeeze.Mapped(scan.High())) -
                              ToSample(squeeze.Mapped(scan.Low())) + 1u;
      if (levels < 256 && scan.High() > scan.Low()) {
        WarnOfReading("the heights " + HeightText(scan.Low()) + " to " +
                      HeightText(scan.High()) + " take " + std::to_string(levels) +
                      " of the 65536 levels in the range " + HeightText(range.low) + " to " +
                      HeightText(range.high) + ": give a range closer to them");
      }
    }
  }

  // The file's heights, row by row; the samples a short classic file lacks are 0.
  const HeightLoader file = [&](std::uint32_t row, std::uint32_t column, std::uint32_t n,
                                float* out) {
    const std::size_t first = std::size_t{row} * size.width + column;
    const std::size_t have = first < count ? std::min<std::size_t>(n, count - first) : 0;
    LoadHeights(raw.samples + bytes * first, have, rule, out);
    std::fill(out + have, out + n, 0.0f);
  };
  VoidFill fill;
  if (scan.Voids() > 0) {
    fill = VoidFill::Fill(size, scan.Voids(), file);
    WriteConsoleLine("Voids filled: " + std::to_string(fill.Count()));
  }
  const SampleMapping mapping = MappingFor(layout.kind, range);
  if (place) {
    WritePlaceLines(*place, imageSize, layout.Ranged() ? std::optional(range) : std::nullopt);
  }

  // Everything the image needs is made before any output is opened: the encoder (for --fast its
  // threads and buffers), the samples and the table of rows.
  PNGEncoder encoder(Fast, imageSize.width, UsableProcessorCount());
  const std::uint32_t tileRows = reshaping.tiles ? TileSize(imageSize, *reshaping.tiles).height : 0;
  const std::uint32_t encodedRows = reshaping.tile    ? tileRows
                                    : reshaping.tiles ? reshaping.tiles->height * tileRows
                                                      : imageSize.height;
  SetProgressTotal(encodedRows + (reshaping.resize ? imageSize.height : 0));
  Buffer resized;
  std::uint8_t* image = raw.data.get();
  // Plain 16-bit samples are handed on in the file's byte order; every other kind is mapped onto
  // the machine's.
  bool bigEndian = false;
  if (reshaping.resize) {
    const HeightLoader filled = [&](std::uint32_t row, std::uint32_t column, std::uint32_t n,
                                    float* out) {
      // The resampler loads whole rows, as Patch takes them.
      file(row, column, n, out);
      fill.Patch(row, out);
    };
    resized = Resample(size, imageSize, filled, mapping);
    raw = RawFile();
    image = resized.get();
  } else {
    bigEndian = layout.kind == SampleKind::UInt16 && layout.BigEndian();
    MapWithFill(raw.samples, image, count, size, SampleMapper(rule, mapping), fill, file,
                mapping, bigEndian, bytes);
  }

  // The rows stay where they are; entry 0 is the image's top row.
  const std::size_t RowBytes = std::size_t{2} * imageSize.width;
  std::vector<std::uint8_t*> RowPointers(imageSize.height);
  for (std::uint32_t row = 0; row < imageSize.height; ++row) {
    RowPointers[Invert ? imageSize.height - 1 - row : row] = image + RowBytes * row;
  }
  // A file a few samples short of the square ends in an incomplete row: its missing samples are
  // taken as 0 (a final odd byte is no sample), so the library never reads past the data.
  std::vector<std::uint8_t> LastRow;
  if (!reshaping.resize && RowBytes * imageSize.height > 2 * count) {
    const std::size_t start = RowBytes * (imageSize.height - 1);
    LastRow.assign(RowBytes, 0);
    std::memcpy(LastRow.data(), image + start, 2 * count - start);
    RowPointers[Invert ? 0 : imageSize.height - 1] = LastRow.data();
  }

  // Heights that reached the image through a mapping, or a grid that is not the file's, are
  // recorded, so that the way back can make them again; the classic image carries nothing.
  std::optional<HeightRecord> record;
  if (layout.kind != SampleKind::UInt16 || reshaping.resize || reshaping.tiles || place) {
    record = HeightRecord{layout.kind, layout.order,
                          layout.Ranged() ? std::optional(range) : std::nullopt, std::nullopt,
                          std::nullopt};
    if (place) record->place = Invert ? place->Flipped(imageSize) : *place;
  }
  if (!reshaping.tiles) {
    WriteImage(&encoder, OutputPath, RowPointers.data(), imageSize, bigEndian,
               record ? RecordText(*record) : "", "");
    if (place) WriteWorldFile(OutputPath, place->WorldFile(imageSize, Invert));
    return;
  }
  const std::string stem = TileStem(OutputPath);
  const GridSize grid = *reshaping.tiles;
  // The set's identity comes from the image and the split, so that tiles written by separate
  // jobs (--tile) belong to one set, and a split of other heights or of another grid to another.
  record->tile = TilePlace{0, 0, grid, imageSize, ""};
  record->tile->set = SetIdentityOf(RowPointers.data(), imageSize,
                                    RecordText(*record) + (Invert ? " flipped" : ""));
  std::uint64_t written = 0;
  std::string first, last;
  try {
    SplitIntoTiles(RowPointers.data(), imageSize, grid, stem, [&](const Tile& tile) {
      if (reshaping.tile &&
          (tile.column != reshaping.tile->column || tile.row != reshaping.tile->row)) {
        return;
      }
      WriteConsoleLine("Writing: " + tile.path);
      record->tile->column = tile.column;
      record->tile->row = tile.row;
      std::optional<GridPlace> tilePlace;
      if (place) {
        // The tile's first row in the map; flipped, its top image row is its last.
        const std::uint32_t top = tile.row * (tile.size.height - 1);
        const std::uint32_t mapRow = Invert ? imageSize.height - top - tile.size.height : top;
        tilePlace = place->Cropped({tile.column * (tile.size.width - 1), mapRow, tile.size});
        record->place = Invert ? tilePlace->Flipped(tile.size) : *tilePlace;
      }
      WriteImage(&encoder, tile.path, tile.rows.data(), tile.size, bigEndian, RecordText(*record),
                 ": " + tile.path);
      if (tilePlace) WriteWorldFile(tile.path, tilePlace->WorldFile(tile.size, Invert));
      ++written;
      if (first.empty()) {
        first = tile.path;
      } else {
        last = tile.path;
      }
    });
  } catch (const Exception& e) {
    // The tiles before the failing one are complete and new; the others are as they were.
    if (written == 0) throw;
    throw Exception(std::string(e.what()) + "; written before it: " + std::to_string(written) +
                    " of " + std::to_string(std::uint64_t{grid.width} * grid.height) +
                    " tiles (" + first + (last.empty() ? "" : " to " + last) + ")");
  }
  if (const std::uint64_t others = CountTilesOutside(stem, grid); others > 0) {
    ClearProgressLine();
    WriteErrorLine("Warning: " + std::to_string(others) + " other tile" +
                   (others == 1 ? "" : "s") + " of " + FileNamePart(stem) +
                   " outside this " + SizeText(grid) + " set " + (others == 1 ? "is" : "are") +
                   " left in the folder");
  }
}

}  // namespace

void ConvertHeightmap(const std::string& InputPath, const std::string& OutputPath, bool Invert,
                      const Layout& layout, const Reshaping& reshaping) {
  Convert(InputPath, OutputPath, Invert, layout, reshaping, false);
}

void ConvertHeightmapFast(const std::string& InputPath, const std::string& OutputPath,
                          bool Invert, const Layout& layout, const Reshaping& reshaping) {
  Convert(InputPath, OutputPath, Invert, layout, reshaping, true);
}
