/*
 * Works out which of three forms an input takes (TIFF, ESRI ASCII grid or raw samples), loads its
 * samples, and says where its grid lies on the map. FormatLayout settles a Layout from the file's
 * own header, and its format field then steers LoadSamples and PlaceOf, so that layout has to be
 * settled first. PlacedInputAt does the probing itself and returns layout and place together.
 * Nothing is cached between calls: each one opens the file and reads its header again. The two
 * place helpers turn different corner conventions into one, the centre of the top left sample.
 */
#include "Input.h"

#include <algorithm>
#include <optional>

#include "AsciiGrid.h"
#include "GeoTiff.h"
#include "HeaderFile.h"
#include "PathRules.h"
#include "Exception.h"
#include "Platform.h"

namespace {

// The header of an ESRI ASCII grid lies within the first few lines.
constexpr std::size_t kFormatLook = 4096;

}  // namespace

std::optional<AsciiGridHeader> AsciiGridAt(const std::string& path) {
  FileHandle file = OpenInputFile(path, InputUse::SharedRead);
  if (!file) return std::nullopt;
  const std::int64_t length = FileLength(file);
  if (length <= 0) return std::nullopt;
  // The buffer is cut to the file's length, so a 300-byte grid asks for 300 bytes and a large one
  // for 4096.
  std::string start(static_cast<std::size_t>(std::min<std::int64_t>(length, kFormatLook)), '\0');
  if (!ReadFully(file, start.data(), start.size())) return std::nullopt;
  return ReadAsciiGridHeader(start);
}

namespace {

// A no-data value the kind cannot hold is left out, and said so.
std::optional<double> UsableNodata(std::optional<double> nodata, SampleKind kind,
                                   const std::string& source) {
  if (!nodata) return std::nullopt;
  // NodataReason gives a text when the kind cannot hold the value, and nothing when it can; the
  // text ends the console line.
  if (const auto reason = NodataReason(kind, *nodata)) {
    WriteConsoleLine("No-data: " + NumberText(*nodata) + " (from " + source + ") is left out" +
                     *reason);
    return std::nullopt;
  }
  return nodata;
}

}  // namespace

Layout FormatLayout(const std::string& InputPath, const Layout& user, const LayoutGiven& given) {
  // Any one of these options makes the file be taken as the user describes it, without probing. A
  // range or a no-data value alone does not stop the probing.
  if (given.size || given.kind || given.order || given.offset) return user;
  if (const std::optional<TiffFacts> tiff = ReadTiffFacts(InputPath)) {
    // Starts from a default Layout, not from the user's, so what is not set below keeps its
    // default; the range and no-data value are carried over by hand.
    Layout layout;
    layout.format = InputFormat::Tiff;
    layout.size = tiff->size;
    layout.kind = tiff->kind;
    layout.range = user.range;
    // The user's value wins without passing through UsableNodata, so the file's own value is then
    // neither checked nor reported.
    layout.nodata = user.nodata ? user.nodata : UsableNodata(tiff->nodata, tiff->kind, "the GeoTIFF");
    std::string line = "Layout: " + SizeText(tiff->size) + ", " +
                       (tiff->doubles ? std::string("64-bit float") : KindText(tiff->kind));
    if (layout.nodata) line += ", no-data " + NumberText(*layout.nodata);
    WriteConsoleLine(line + " (from the GeoTIFF)");
    return layout;
  }
  const std::optional<AsciiGridHeader> header = AsciiGridAt(InputPath);
  if (!header) return user;
  Layout layout;
  layout.format = InputFormat::AsciiGrid;
  layout.size = header->size;
  layout.kind = SampleKind::Float32;
  layout.range = user.range;
  layout.nodata = user.nodata ? user.nodata
                               : UsableNodata(header->nodata, SampleKind::Float32,
                                              "the ESRI ASCII grid");
  std::string line = "Layout: " + SizeText(header->size) + ", 32-bit float";
  if (layout.nodata) line += ", no-data " + NumberText(*layout.nodata);
  WriteConsoleLine(line + " (from the ESRI ASCII grid)");
  return layout;
}

RawFile LoadSamples(const std::string& path, const Layout& layout, const PieceRead& pieceRead,
                    const Keeping& keeping) {
  // A format that gives its own size is read with the size line before it, as a raw file is.
  if (layout.format != InputFormat::Raw && layout.size) {
    WriteConsoleLine("Heightmap size: " + SizeText(*layout.size));
  }
  if (layout.format == InputFormat::Tiff) return LoadTiff(path, layout, pieceRead, keeping);
  if (layout.format == InputFormat::AsciiGrid) {
    // The layout holds no cell size or corner, so the header is read again; the file may have
    // changed since its format was settled, hence the throw.
    const std::optional<AsciiGridHeader> header = AsciiGridAt(path);
    if (!header) throw Exception("Not an ESRI ASCII grid any more: " + path);
    // A text grid is decoded whole, on demand or not: where a row starts is known only once
    // those before it are read.
    return LoadAsciiGrid(path, *header, pieceRead, layout.sharedRead, keeping);
  }
  // Keeping::Place::Memory reads the samples whole; every other place maps them.
  return LoadRawFile(path, layout, pieceRead,
                     keeping.place == Keeping::Place::Memory ? SampleHolding::Whole
                                                             : SampleHolding::Mapped);
}

namespace {

// True when a .prj file beside path describes a geographic coordinate system (its WKT starts
// with GEOGCS or GEOGCRS): a grid in degrees.
bool GeographicProjection(const std::string& path) {
  FileHandle file = OpenInputFile(DeriveOutputFileName(path, ".prj"), InputUse::SharedRead);
  if (!file) return false;
  std::string start(16, '\0');
  const std::int64_t length = FileLength(file);
  // The clamp turns a negative length into 0 and keeps a short file's own length. An empty start
  // then finds no first character and gives false.
  start.resize(static_cast<std::size_t>(std::clamp<std::int64_t>(length, 0, 16)));
  if (!ReadFully(file, start.data(), start.size())) return false;
  const std::size_t first = start.find_first_not_of(" \t\r\n");
  return first != std::string::npos &&
         (start.compare(first, 7, "GEOGCS[") == 0 || start.compare(first, 8, "GEOGCRS[") == 0);
}

std::optional<GridPlace> TiffPlace(const Georeference& tags) {
  // Scale and tie point are needed in full, as no part can be derived from the others. Writing !(a
  // > 0) rejects NaN along with zero and negative sizes.
  if (!tags.scaleX || !tags.scaleY || !tags.tieX || !tags.tieY || !tags.tieI || !tags.tieJ ||
      !(*tags.scaleX > 0) || !(*tags.scaleY > 0)) {
    return std::nullopt;
  }
  // A sample that stands for an area has its centre half a cell inside the raster's corner.
  const double centre = tags.point ? 0.0 : 0.5;
  GridPlace place;
  place.across = *tags.scaleX;
  place.down = *tags.scaleY;
  // Gives the centre of sample (0, 0). With cells of 10 and raster position (0, 0) tied to
  // (500000, 4000000), an area sample lies at (500005, 3999995) and a point sample at the tie
  // itself. The second line subtracts because rows run down while y grows upwards.
  place.x = *tags.tieX + (centre - *tags.tieI) * place.across;
  place.y = *tags.tieY - (centre - *tags.tieJ) * place.down;
  place.epsg = tags.epsg;
  place.geographic = tags.geographic;
  if (!tags.geographic && tags.unitMetres) place.unitMetres = *tags.unitMetres;
  return place;
}

std::optional<GridPlace> AsciiGridPlace(const std::string& path, const AsciiGridHeader& header) {
  if (!(header.dx > 0) || !(header.dy > 0)) return std::nullopt;
  GridPlace place;
  place.across = header.dx;
  place.down = header.dy;
  const double half = header.centre ? 0.0 : 0.5;
  place.x = header.x + half * header.dx;
  // The header places the lower left cell, but the place is that of the top row, height - 1 cells
  // higher. With 100 rows of 10 and a corner at y = 0, this gives (99 + 0.5) * 10 = 995.
  place.y = header.y + (header.size.height - 1 + half) * header.dy;
  place.geographic = GeographicProjection(path);
  return place;
}

// A raw file's header beside it, or its SRTM name.
std::optional<HeaderReading> RawHeader(const std::string& path) {
  FileHandle file = OpenInputFile(path, InputUse::SharedRead);
  if (!file) return std::nullopt;
  // The file is opened for its length alone, which FindHeader takes along with the path.
  const std::int64_t length = FileLength(file);
  if (length < 0) return std::nullopt;
  std::optional<HeaderReading> reading = FindHeader(path, length);
  // An SRTM name leaves the reading's path empty, so the .prj file is consulted just for a real
  // header file, and not when that header already names an EPSG code.
  if (reading && reading->place && reading->path.size() > 0 && !reading->place->epsg &&
      GeographicProjection(path)) {
    reading->place->geographic = true;
  }
  return reading;
}

}  // namespace

// Goes by layout.format without probing: a file read as raw gets its place from a header or its
// name, even if its bytes are a TIFF's.
std::optional<GridPlace> PlaceOf(const std::string& path, const Layout& layout) {
  if (layout.format == InputFormat::Tiff) {
    const std::optional<TiffFacts> tiff = ReadTiffFacts(path);
    return tiff ? TiffPlace(tiff->place) : std::nullopt;
  }
  if (layout.format == InputFormat::AsciiGrid) {
    const std::optional<AsciiGridHeader> header = AsciiGridAt(path);
    return header ? AsciiGridPlace(path, *header) : std::nullopt;
  }
  const std::optional<HeaderReading> reading = RawHeader(path);
  return reading ? reading->place : std::nullopt;
}

// Probes in the same order as FormatLayout. The first format that matches decides: a TIFF without
// a usable georeference gives nothing, and no header beside it is tried. Of the user's layout, the
// no-data value alone is used.
std::optional<PlacedInput> PlacedInputAt(const std::string& path, const Layout& user) {
  PlacedInput input{path, {}, {}};
  if (const std::optional<TiffFacts> tiff = ReadTiffFacts(path)) {
    const std::optional<GridPlace> place = TiffPlace(tiff->place);
    if (!place) return std::nullopt;
    input.layout.format = InputFormat::Tiff;
    input.layout.size = tiff->size;
    input.layout.kind = tiff->kind;
    input.layout.nodata = user.nodata ? user.nodata : UsableNodata(tiff->nodata, tiff->kind, path);
    input.place = *place;
    return input;
  }
  if (const std::optional<AsciiGridHeader> header = AsciiGridAt(path)) {
    const std::optional<GridPlace> place = AsciiGridPlace(path, *header);
    if (!place) return std::nullopt;
    input.layout.format = InputFormat::AsciiGrid;
    input.layout.size = header->size;
    input.layout.kind = SampleKind::Float32;
    input.layout.nodata =
        user.nodata ? user.nodata : UsableNodata(header->nodata, SampleKind::Float32, path);
    input.place = *place;
    return input;
  }
  const std::optional<HeaderReading> reading = RawHeader(path);
  if (!reading || !reading->layout || !reading->place) return std::nullopt;
  // The header's layout is copied whole, byte order and offset included, so the no-data value has
  // to be settled after this copy or it would be overwritten.
  input.layout = *reading->layout;
  input.layout.nodata = user.nodata ? user.nodata
                                    : UsableNodata(reading->layout->nodata, reading->layout->kind,
                                                   reading->source);
  input.place = *reading->place;
  return input;
}
