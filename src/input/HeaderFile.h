// What a header file beside a raw file, or the raw file's own name, says about its layout: ESRI
// headers (.hdr beside a .bil or .flt), ENVI headers, and the names of SRTM tiles. Nothing here
// reads the raw file's samples.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "GridPlace.h"
#include "Layout.h"

// What a header or a name gave.
struct HeaderReading {
  std::string source;            // "map.hdr", "the SRTM name"
  std::string path;              // of the header file; empty for a name
  std::optional<Layout> layout;  // with its size, kind, byte order, offset and no-data value
  std::string problem;           // when there is no layout: why the header cannot be used
  std::string nodataText;        // the no-data value as the header gives it ("NODATA -9999")
  std::string note;              // a no-data value left out, and why
  // Where the grid lies, when the header or name says: ESRI's ULXMAP, ULYMAP, XDIM and YDIM,
  // ENVI's map info, an SRTM tile's degrees. A header says nothing of its coordinate system
  // beyond ENVI's map info.
  std::optional<GridPlace> place;
};

// True when the start of a file is the text of a header file (ENVI's, or an ESRI header with
// its rows and columns), not samples.
bool IsHeaderText(std::string_view start);

// Reads the text of an ESRI or ENVI header (after a byte-order mark, if any) for a raw file of
// rawLength bytes named rawPath.
// The reading has a layout only when the header names one the programs can read, whose samples
// fill rawLength exactly; otherwise its problem says why not.
HeaderReading ReadHeaderText(std::string_view text, std::int64_t rawLength,
                             std::string_view rawPath);

// The paths where a header of the raw file at path may stand: its name with ".hdr" in place of
// its extension, then its name with ".hdr" added.
std::string HeaderPathInPlace(const std::string& path);
std::string HeaderPathAdded(const std::string& path);

// What an SRTM tile's name (N57E011.hgt, s12w077.HGT) says about a file of rawLength bytes: a
// 1201 or 3601 square of big-endian signed heights whose voids are -32768. None for other names.
std::optional<HeaderReading> ReadSRTMName(std::string_view path, std::int64_t rawLength);

// A header file beside the raw file at path (of length bytes), or the raw file's name, when either
// says something. A file at a header's place that cannot be used as one gives a reading with the
// problem.
std::optional<HeaderReading> FindHeader(const std::string& path, std::int64_t length);
