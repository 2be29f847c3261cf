// Joining files that know where they lie (GeoTIFF, ESRI ASCII grids, SRTM tiles, raw files with
// map keys in their header) into one grid of heights, as the conversion takes a single file's.
// The files must share their spacing, the alignment of their samples and their coordinate
// system; where they overlap a valid height wins over a void and the first file's over a later
// one's; samples no file covers are voids.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "GridPlace.h"
#include "Layout.h"
#include "RawFile.h"

struct Mosaic {
  RawFile heights;  // 32-bit floats in the machine's order; voids and uncovered samples NaN
  GridPlace place;
  std::uint64_t uncovered = 0;   // samples no file covers
  std::optional<std::string> differences;  // the shared samples that differ, in words
};

// The files the arguments name: each file as it stands, each folder's files that know where
// they lie, in the order of their names. Throws Exception for a folder without any.
std::vector<std::string> MosaicFiles(const std::vector<std::string>& arguments);

// Joins the files, each read in the layout it gives itself with the user's no-data value, onto
// the grid that spans them all or, with window, onto the smallest grid of whole samples that
// covers the window; only the files that meet that grid are read. Writes a "Reading:" line for
// each file read. Throws Exception: a file that does not know where it lies, files that differ
// in spacing, alignment or coordinate system, a window that meets no file, and without a window
// a grid more than half of which no file covers. With a scratch file's keeping, the files are
// read where they lie and the joined heights go to a scratch file when large (MadeSamples);
// otherwise both are held.
Mosaic LoadMosaic(const std::vector<std::string>& files, const Layout& user,
                  const std::optional<Rectangle>& window,
                  const Keeping& keeping = {});
