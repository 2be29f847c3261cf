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

// The rows of a map that its tile set's identity is made from.
constexpr std::uint32_t kIdentityRows = 65;

// Makes the image's samples from a map's: mapped onto 16-bit samples, voids filled, in the
// image's byte order.
class SampleRowMaker {
 public:
  // The map's first count samples of kind lie at source; size is the map's grid; load gives its
  // heights (voids as NaN) and fill their filled heights. Throws std::bad_alloc.
  SampleRowMaker(const std::uint8_t* source, std::size_t count, GridSize size, SampleKind kind,
                 const VoidRule& rule, const SampleMapping& mapping, const VoidFill& fill,
                 const HeightLoader& load, bool bigEndian)
      : source_(source), count_(count), size_(size), kind_(kind), mapper_(rule, mapping),
        mapping_(mapping), fill_(fill), load_(load), bigEndian_(bigEndian),
        heights_(fill.Count() > 0 ? size.width : 0), filled_(heights_.size()) {}

  // Makes every row of the map where its samples lie: out is the samples themselves, 16-bit
  // samples stay where they are, and every row is mapped before the rows after it are read.
  void MakeInPlace(std::uint8_t* out) {
    const std::size_t bytes = Layout::SampleBytesOf(kind_);
    for (std::uint32_t row = 0; row < size_.height; ++row) {
      const std::size_t first = std::size_t{size_.width} * row;
      Make(row, 0, size_.width, source_ + bytes * first, out + std::size_t{2} * first, true);
    }
  }

  // Makes columns left to left + columns - 1 of one row at out (2 * columns bytes) from its
  // samples at from, which begin at column left: 16-bit samples are copied, and the samples a
  // short classic file lacks are 0.
  void MakeRow(std::uint32_t row, std::uint32_t left, std::uint32_t columns,
               const std::uint8_t* from, std::uint8_t* out) {
    Make(row, left, columns, from, out, false);
  }

 private:
  // A row with voids is loaded whole first, so that its voids are told from its heights.
  void Make(std::uint32_t row, std::uint32_t left, std::uint32_t columns, const std::uint8_t* from,
            std::uint8_t* to, bool inPlace) {
    const std::size_t first = std::size_t{size_.width} * row + left;
    const std::size_t have = first < count_ ? std::min<std::size_t>(columns, count_ - first) : 0;
    const bool voids = fill_.HasVoids(row);
    if (voids) load_(row, 0, size_.width, heights_.data());
    if (!inPlace && kind_ == SampleKind::UInt16) std::memcpy(to, from, 2 * have);
    mapper_.Map(from, to, have);
    if (voids) {
      std::copy(heights_.begin(), heights_.end(), filled_.begin());
      fill_.Patch(row, filled_.data());
      for (std::size_t x = 0; x < have; ++x) {
        if (!std::isnan(heights_[left + x])) continue;
        std::uint16_t sample = ToSample(mapping_.Mapped(filled_[left + x]));
        if (bigEndian_) sample = static_cast<std::uint16_t>(sample << 8 | sample >> 8);
        std::memcpy(to + 2 * x, &sample, 2);
      }
    }
    if (!inPlace) std::memset(to + 2 * have, 0, 2 * (columns - have));
  }

  const std::uint8_t* source_;
  std::size_t count_;
  GridSize size_;
  SampleKind kind_;
  SampleMapper mapper_;
  SampleMapping mapping_;
  const VoidFill& fill_;
  const HeightLoader& load_;
  bool bigEndian_;
  std::vector<float> heights_, filled_;
};

// Cuts window out of the grid of size whose first count samples of bytes each are raw's, into
// made, row by row. Samples a short classic file lacks are 0.
void CutOut(RawFile* raw, GridSize size, std::size_t count, const SampleWindow& window,
            std::size_t bytes, MadeSamples* made) {
  const std::size_t rowBytes = bytes * window.size.width;
  for (std::uint32_t row = 0; row < window.size.height; ++row) {
    const std::size_t from = std::size_t{window.row + row} * size.width + window.column;
    const std::size_t have = from < count ? std::min<std::size_t>(window.size.width, count - from) : 0;
    std::uint8_t* to = made->Room(std::uint64_t{rowBytes} * row, rowBytes);
    raw->Read(bytes * from, bytes * have);
    std::memcpy(to, raw->Bytes(bytes * from, bytes * have), bytes * have);
    std::memset(to + bytes * have, 0, rowBytes - bytes * have);
    made->Put(std::uint64_t{rowBytes} * row, to, rowBytes);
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
// Without rows, feed makes them as they are encoded.
void WriteImage(PNGEncoder* encoder, const std::string& path, std::uint8_t* const* rows,
                GridSize size, bool bigEndian, const std::string& record,
                const std::string& failure, const RowFeed* feed = nullptr) {
  encoder->Prepare();
  FileHandle output = OpenOutputFile(path);
  if (!output) throw Exception("Error opening file: " + path);
  try {
    encoder->Encode(&output, PNGWriteData, {const_cast<png_bytepp>(rows), size.width, size.height,
                                            bigEndian, record, feed});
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
  // A raw file's samples are read where they lie (mapped, a window at a time), so that memory
  // does not grow with the map. An output that is the input itself, which the classic rule
  // allows (a map written over its own file), holds the whole file instead: there the file is
  // read whole before the image replaces it.
  const SampleHolding holding =
      SameFile(InputPath, OutputPath) ? SampleHolding::Whole : SampleHolding::Mapped;
  // Samples that are made (a decoded format's, a cut's) and too many to hold go beside the
  // output, which must have room for the image anyway, rather than to a folder that may be held
  // in memory.
  const Keeping scratch{Keeping::Place::Scratch, FolderPart(OutputPath)};
  // The classic reading of a file keeps its classic output: no place, unless a window asks for it.
  // It is learnt before the samples are read, while the file is not yet held.
  if (!mosaic && (!layout.Classic() || layout.format != InputFormat::Raw || reshaping.window)) {
    place = PlaceOf(InputPath, layout);
  }
  // A job that writes one tile of a set, given the range (or of heights mapped without one),
  // scans only the rows its tile is made from; only when they hold voids does it scan the whole
  // map, to fill every void region that reaches the tile over the region's whole extent.
  const bool tileJob = reshaping.tile && holding == SampleHolding::Mapped && !mosaic && !cut &&
                       (!layout.Ranged() || layout.range);
  RawFile raw;
  if (mosaic) {
    Mosaic joined = LoadMosaic(layout.sources, layout, reshaping.window,
                               holding == SampleHolding::Mapped ? scratch : Keeping{});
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
    // A job that reads a part of the map (a tile of a set, a cut) has a decoded map's parts
    // decoded as it first reads them, where the format can.
    const Keeping loading = holding == SampleHolding::Whole
                                ? Keeping{}
                                : Keeping{tileJob || cut ? Keeping::Place::OnDemand
                                                         : Keeping::Place::Scratch,
                                          scratch.folder};
    raw = LoadSamples(InputPath, layout, scanned && !cut && !tileJob ? scanPiece : PieceRead(),
                      loading);
  }
  GridSize size = raw.size;
  // A classic file a few samples short of its square has fewer samples than the grid.
  std::size_t count = std::min(std::size_t{size.width} * size.height, raw.length / bytes);
  if (mosaic && scanned && !cut) raw.Scan(0, bytes * count, scanPiece);

  // The heights about to be written are read as --info reads them: a reading that another
  // layout, a header or the file's name contradicts is warned of, or refused when strict.
  // A mosaic's files were each read as they describe themselves.
  if (!mosaic) {
    if (const auto warning = ReadingWarning(
            InputPath, layout, size, SampleBytes::Of(raw), raw.length,
            CurrentReadingCheck() != ReadingCheck::Auto && layout.format == InputFormat::Raw,
            [&](std::size_t) { raw.ReadApartDone(); })) {
      WarnOfReading(*warning);
    }
    raw.Release();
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
        throw Exception("Window outside the map: " + AreaText(area) + " does not meet " +
                        InputPath + " (" +
                        AreaText({place->X(-0.5), place->Y(size.height - 0.5),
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
    MadeSamples made(window.size, layout.kind, InputPath, "cutting " + InputPath, scratch,
                     scanned ? scanPiece : PieceRead(),
                     "File too large (2 GiB or more): " + InputPath);
    CutOut(&raw, size, count, window, bytes, &made);
    raw = made.Finish();
    size = window.size;
    count = std::size_t{size.width} * size.height;
    if (place) place = place->Cropped(window);
    WriteConsoleLine("Cut to: " + SizeText(size) + " from column " + std::to_string(window.column) +
                     ", row " + std::to_string(window.row));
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
  // Scans count samples from the first on, handing back the pages read.
  const auto scanSamples = [&](std::size_t first, std::size_t n) {
    raw.Scan(bytes * first, bytes * n, [&](const std::uint8_t* piece, std::size_t length) {
      scan.Add(piece, length / bytes);
    });
  };
  if (tileJob) {
    // The tile's image rows, as rows of the output grid (flipped, counted from its foot), and
    // the map's rows they are made from.
    const GridSize tile = TileSize(imageSize, *reshaping.tiles);
    const std::uint32_t top = reshaping.tile->row * (tile.height - 1);
    const std::uint32_t first = Invert ? imageSize.height - top - tile.height : top;
    const RowSpan rows = reshaping.resize
                             ? SourceRows(size.height, imageSize.height, first, tile.height)
                             : RowSpan{first, first + tile.height};
    const std::size_t from = std::min(count, std::size_t{size.width} * rows.begin);
    const std::size_t n = std::min(count, std::size_t{size.width} * rows.end) - from;
    // Rows decoded as they are first read are decoded now, so that a part of the file that
    // cannot be decoded fails before the tile is opened.
    raw.Make(bytes * from, bytes * n);
    if (scanned) {
      scanSamples(from, n);
      if (scan.Voids() > 0) {
        scan = HeightScan(rule);
        scanSamples(0, count);
      }
      raw.Release();
    }
  }
  if (scan.Voids() > 0 && !scan.Any()) throw Exception("No valid height in " + InputPath);
  HeightRange range;
  if (layout.Ranged()) {
    range = ResolveRange(
        scan,
        [&](std::size_t at, std::size_t n) {
          const std::uint8_t* read = raw.Bytes(at, n);
          raw.Touched(n);
          return read;
        },
        count, size.width, rule, layout.range, InputPath);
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

  // A narrow window's rows (a tile's, or the columns a resized tile needs) are read through the
  // mapping while the stretch of the file that a band of tiles spans stays mapped across the
  // band. The system maps some 64 KiB of the file around each read of the mapping, so the pages
  // of a longer stretch, handed back as it is read, would be taken in again by every tile across
  // the band: its rows are read from the file itself, into the buffer.
  bool narrowFromFile = false;
  if (reshaping.tiles) {
    const std::uint64_t rowsOfTile = TileSize(imageSize, *reshaping.tiles).height;
    const std::uint64_t bandRows =
        reshaping.resize ? rowsOfTile * size.height / imageSize.height + 8 : rowsOfTile;
    narrowFromFile =
        raw.Windowed() || (raw.Mapped() && !raw.Keeps(bandRows * size.width * bytes));
  }
  std::vector<std::uint8_t> loaded, narrow;
  const auto rowSamples = [&](std::vector<std::uint8_t>* buffer, std::size_t first,
                              std::size_t have, bool whole) -> const std::uint8_t* {
    if (!narrowFromFile || whole || have == 0) {
      raw.Read(bytes * first, bytes * have);
      return raw.Bytes(bytes * first, bytes * have);
    }
    buffer->resize(std::max(buffer->size(), bytes * have));
    if (!raw.CopyOut(bytes * first, bytes * have, buffer->data())) {
      throw Exception("Error reading file: " + InputPath);
    }
    return buffer->data();
  };
  // The file's heights, row by row; the samples a short classic file lacks are 0.
  const HeightLoader file = [&](std::uint32_t row, std::uint32_t column, std::uint32_t n,
                                float* out) {
    const std::size_t first = std::size_t{row} * size.width + column;
    const std::size_t have = first < count ? std::min<std::size_t>(n, count - first) : 0;
    LoadHeights(rowSamples(&loaded, first, have, n == size.width), have, rule, out);
    std::fill(out + have, out + n, 0.0f);
  };
  VoidFill fill;
  if (scan.Voids() > 0) {
    fill = VoidFill::Fill(size, scan.Voids(), file, Fast ? UsableProcessorCount() : 1);
    raw.Release();
    WriteConsoleLine("Voids filled: " + std::to_string(fill.Count()));
  }
  const SampleMapping mapping = MappingFor(layout.kind, range);
  if (place) {
    WritePlaceLines(*place, imageSize, layout.Ranged() ? std::optional(range) : std::nullopt);
  }

  // Where the image lies: flipped, its top row is the map's last.
  std::optional<GridPlace> imagePlace;
  if (place) imagePlace = Invert ? place->Flipped(imageSize) : *place;
  // Heights that reached the image through a mapping, or a grid that is not the file's, are
  // recorded, so that the way back can make them again; the classic image carries nothing.
  std::optional<HeightRecord> record;
  if (layout.kind != SampleKind::UInt16 || reshaping.resize || reshaping.tiles || place) {
    record = HeightRecord{layout.kind, layout.order,
                          layout.Ranged() ? std::optional(range) : std::nullopt, std::nullopt,
                          std::nullopt};
    record->place = imagePlace;
  }
  if (reshaping.tiles) {
    // The set's identity comes from the split, the map's length and some of its rows, so that
    // tiles written by separate jobs (--tile) belong to one set, and a split of another map or
    // into another grid to another. The rows are 65 spread evenly from the first to the last
    // (every row of a smaller map), so that a job that writes one tile need not read the whole
    // map to find it.
    record->tile = TilePlace{0, 0, *reshaping.tiles, imageSize, ""};
    SetIdentity identity;
    const std::uint32_t hashed = std::min<std::uint32_t>(size.height, kIdentityRows);
    for (std::uint32_t k = 0; k < hashed; ++k) {
      const std::uint32_t row = hashed == 1 ? 0
                                            : static_cast<std::uint32_t>(
                                                  std::uint64_t{k} * (size.height - 1) / (hashed - 1));
      const std::size_t first = std::min(count, std::size_t{size.width} * row);
      const std::size_t n = std::min<std::size_t>(size.width, count - first);
      identity.Add(raw.Bytes(bytes * first, bytes * n), bytes * n);
      raw.ReadApartDone();
    }
    record->tile->set = identity.Finish(RecordText(*record) + (Invert ? " flipped" : "") + " " +
                                        std::to_string(count));
  }

  // Everything the image needs is made before any output is opened: the encoder (for --fast its
  // threads and buffers), and for a file held whole the samples and the table of rows. A mapped
  // file's rows are made as the encoder asks for them, in the encoder's own buffers, so that
  // neither the map nor the image is ever held.
  const bool fed = raw.Mapped() || raw.Windowed();
  PNGEncoder encoder(Fast, imageSize.width, UsableProcessorCount(), fed);
  const std::uint32_t tileRows = reshaping.tiles ? TileSize(imageSize, *reshaping.tiles).height : 0;
  const std::uint32_t encodedRows = reshaping.tile    ? tileRows
                                    : reshaping.tiles ? reshaping.tiles->height * tileRows
                                                      : imageSize.height;
  SetProgressTotal(encodedRows + (reshaping.resize && !fed ? imageSize.height : 0));
  // Plain 16-bit samples are handed on in the file's byte order; every other kind is mapped onto
  // the machine's.
  const bool bigEndian = !reshaping.resize && layout.kind == SampleKind::UInt16 && layout.BigEndian();
  SampleRowMaker maker(raw.samples, count, size, layout.kind, rule, mapping, fill, file, bigEndian);
  // The resampler asks for the columns it needs; a row with voids is patched whole.
  std::vector<float> wholeRow(fill.Count() > 0 ? size.width : 0);
  const HeightLoader patched = [&](std::uint32_t row, std::uint32_t column, std::uint32_t n,
                                   float* out) {
    if (!fill.HasVoids(row)) return file(row, column, n, out);
    file(row, 0, size.width, wholeRow.data());
    fill.Patch(row, wholeRow.data());
    std::copy_n(wholeRow.begin() + column, n, out);
  };
  std::optional<Resampler> resampler;
  if (reshaping.resize) resampler.emplace(size, imageSize, patched, mapping);
  // Image rows first to first + n - 1, columns left to left + columns - 1, at out; the image's
  // top row is the map's last when flipped.
  const auto imageRows = [&](std::uint32_t first, std::uint32_t n, std::uint32_t left,
                             std::uint32_t columns, std::uint8_t* out) {
    for (std::uint32_t k = 0; k < n; ++k) {
      const std::uint32_t y = first + k, row = Invert ? imageSize.height - 1 - y : y;
      std::uint8_t* to = out + std::size_t{2} * columns * k;
      if (resampler) {
        resampler->Rows(row, 1, left, columns, to);
      } else {
        const std::size_t at = std::size_t{size.width} * row + left;
        const std::size_t have = at < count ? std::min<std::size_t>(columns, count - at) : 0;
        maker.MakeRow(row, left, columns, rowSamples(&narrow, at, have, columns == size.width),
                      to);
      }
    }
  };
  if (fed && !reshaping.tiles) {
    const RowFeed feed = [&](std::uint32_t first, std::uint32_t n, std::uint8_t* out) {
      imageRows(first, n, 0, imageSize.width, out);
    };
    WriteImage(&encoder, OutputPath, nullptr, imageSize, bigEndian,
               record ? RecordText(*record) : "", "", &feed);
    raw = RawFile();
    if (imagePlace) WriteWorldFile(OutputPath, imagePlace->WorldFile());
    return;
  }

  // A file held whole becomes the image where it lies, or in the resampler's buffer.
  Buffer imageBuffer;
  std::uint8_t* image = raw.data.get();
  const std::size_t RowBytes = std::size_t{2} * imageSize.width;
  if (fed) {
    image = nullptr;
  } else if (reshaping.resize) {
    imageBuffer = AllocateBuffer(RowBytes * imageSize.height);
    for (std::uint32_t y = 0; y < imageSize.height; ++y) {
      resampler->Rows(y, 1, 0, imageSize.width, imageBuffer.get() + RowBytes * y);
      AdvanceProgress();
    }
    resampler.reset();
    raw = RawFile();
    image = imageBuffer.get();
  } else {
    maker.MakeInPlace(image);
  }

  // The rows stay where they are; entry 0 is the image's top row.
  std::vector<std::uint8_t*> RowPointers(image != nullptr ? imageSize.height : 0);
  for (std::uint32_t row = 0; row < RowPointers.size(); ++row) {
    RowPointers[Invert ? imageSize.height - 1 - row : row] = image + RowBytes * row;
  }
  // A file a few samples short of the square ends in an incomplete row: its missing samples are
  // taken as 0 (a final odd byte is no sample), so the library never reads past the data.
  std::vector<std::uint8_t> LastRow;
  if (image != nullptr && !reshaping.resize && RowBytes * imageSize.height > 2 * count) {
    const std::size_t start = RowBytes * (imageSize.height - 1);
    LastRow.assign(RowBytes, 0);
    std::memcpy(LastRow.data(), image + start, 2 * count - start);
    RowPointers[Invert ? 0 : imageSize.height - 1] = LastRow.data();
  }

  if (!reshaping.tiles) {
    WriteImage(&encoder, OutputPath, RowPointers.data(), imageSize, bigEndian,
               record ? RecordText(*record) : "", "");
    if (imagePlace) WriteWorldFile(OutputPath, imagePlace->WorldFile());
    return;
  }
  const std::string stem = TileStem(OutputPath);
  const GridSize grid = *reshaping.tiles;
  std::uint64_t written = 0;
  std::string first, last;
  try {
    SplitIntoTiles(fed ? nullptr : RowPointers.data(), imageSize, grid, stem, [&](const Tile& tile) {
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
        const std::uint32_t mapRow =
            Invert ? imageSize.height - tile.top - tile.size.height : tile.top;
        tilePlace = place->Cropped({tile.left, mapRow, tile.size});
        if (Invert) tilePlace = tilePlace->Flipped(tile.size);
        record->place = tilePlace;
      }
      const RowFeed feed = [&](std::uint32_t from, std::uint32_t n, std::uint8_t* out) {
        imageRows(tile.top + from, n, tile.left, tile.size.width, out);
      };
      WriteImage(&encoder, tile.path, fed ? nullptr : tile.rows.data(), tile.size, bigEndian,
                 RecordText(*record), ": " + tile.path, fed ? &feed : nullptr);
      if (tilePlace) WriteWorldFile(tile.path, tilePlace->WorldFile());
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
    WarnOf(std::to_string(others) + " other tile" + (others == 1 ? "" : "s") + " of " +
           FileNamePart(stem) + " outside this " + SizeText(grid) + " set " +
           (others == 1 ? "is" : "are") + " left in the folder");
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
