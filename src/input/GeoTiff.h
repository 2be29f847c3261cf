// GeoTIFF and plain TIFF elevation files, read through libtiff: one band of 8- or 16-bit
// unsigned, 16-bit signed, or 32- or 64-bit float samples, in strips or tiles, either byte
// order, classic or BigTIFF, compressed with any codec the library was built with. The first
// directory is the image; a cloud-optimised file's overviews follow it and are not read. Nothing
// else in the programs calls libtiff.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Layout.h"
#include "RawFile.h"

// Where the grid lies, as the GeoTIFF tags say.
struct Georeference {
  std::optional<double> scaleX, scaleY;  // the cell size across and down (ModelPixelScale)
  std::optional<double> tieI, tieJ, tieX, tieY;  // raster (I, J) at model (X, Y) (ModelTiepoint)
  bool point = false;                    // a sample is a point (PixelIsPoint), not an area
  std::optional<std::uint16_t> epsg;     // the coordinate system's EPSG code, when the keys give one
  bool geographic = false;               // the code is a geographic one (degrees)
  std::optional<double> unitMetres;      // a projected grid's linear unit, when the keys name one
};

// What the first directory of a TIFF file holds.
struct TiffFacts {
  GridSize size;
  SampleKind kind = SampleKind::UInt16;  // the kind its samples are loaded as
  bool doubles = false;                  // 64-bit floats, loaded as the nearest 32-bit floats
  bool tiled = false;
  GridSize tile;                          // when tiled
  std::string compression;                // the codec's name, "None" for none
  std::uint16_t predictor = 1;
  bool bigTiff = false, bigEndian = false;
  std::optional<double> nodata;           // the GDAL no-data tag
  Georeference place;
};

// The first directory of the TIFF file at path: none when the file does not begin with a TIFF
// header or libtiff cannot open it. Throws Exception with one line naming what it holds when it
// is a TIFF file of a layout the programs do not read (several bands, 32-bit integers, fewer
// than 8 bits, a palette, complex samples, a codec this build lacks).
std::optional<TiffFacts> ReadTiffFacts(const std::string& path);

// Decodes the image of the TIFF file at path into the samples of a raw file in layout (the
// kind and size ReadTiffFacts gave, little-endian), strip by strip or tile by tile, handing the
// samples to pieceRead as they are decoded (a tile's row by row). They are kept as keeping says
// (MadeSamples). 64-bit floats become the nearest floats; when that moves a height by more than
// half a level of the range (layout's, or the file's own), writes a "Precision:" line. Throws
// Exception.
RawFile LoadTiff(const std::string& path, const Layout& layout, const PieceRead& pieceRead = {},
                 const Keeping& keeping = {});

// The version of libtiff in use: "4.5.0".
std::string TiffLibraryVersion();
