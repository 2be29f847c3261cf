// ESRI ASCII grids (.asc), as GIS tools export survey and lidar terrain: a header of keys and
// values (ncols, nrows, xllcorner or xllcenter, yllcorner or yllcenter, cellsize or dx and dy,
// and an optional NODATA_value; keys in any case and order), then the heights as decimal
// numbers, the northern row first, separated by any white space.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Layout.h"
#include "RawFile.h"

struct AsciiGridHeader {
  GridSize size;
  double x = 0, y = 0;  // the lower left corner, or the centre of the lower left cell
  bool centre = false;  // x and y are the cell's centre (xllcenter, yllcenter)
  double dx = 0, dy = 0;  // the cell size across and down
  std::optional<double> nodata;
  std::size_t dataStart = 0;  // the offset of the first number
};

// The header of the grid whose text begins with start, when start begins one: its keys parse,
// the size is given and a number follows them. Reads no more than start holds.
std::optional<AsciiGridHeader> ReadAsciiGridHeader(std::string_view start);

// Reads the numbers of the grid at path as 32-bit floats in little-endian order, row by row, into
// the samples of a raw file of header's size, handing every piece of them to pieceRead as it is
// parsed. They are kept as keeping says (MadeSamples). A no-data value a float does not hold
// exactly is compared as the nearest float. Throws Exception naming the line and column of a
// token that is no number or no float, and of the place where the count of numbers parts from the
// header's. The file is held for sole use unless shared.
RawFile LoadAsciiGrid(const std::string& path, const AsciiGridHeader& header,
                      const PieceRead& pieceRead = {}, bool shared = false,
                      const Keeping& keeping = {});
