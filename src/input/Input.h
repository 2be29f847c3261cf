// The input of the first program, whatever its format: a raw file, or a format that carries its
// own layout (an ESRI ASCII grid). Each format's room fills the same loaded samples; the
// conversion takes them without knowing where they came from.
#pragma once

#include <string>

#include <optional>

#include "AsciiGrid.h"
#include "GridPlace.h"
#include "Layout.h"
#include "RawFile.h"

// The layout the file at InputPath gives itself, when it is in such a format and the user gave
// no layout option (size, kind, byte order, offset): its size and kind, its no-data value unless
// the user gave one, and the user's range; writes it as the line "Layout: ... (from the ...)".
// Otherwise the user's layout.
Layout FormatLayout(const std::string& InputPath, const Layout& user, const LayoutGiven& given);

// The header of the ESRI ASCII grid at path, when it is one.
std::optional<AsciiGridHeader> AsciiGridAt(const std::string& path);

// Loads the samples of the file at path as layout says, in the format it names, after writing
// the size line, handing every piece to pieceRead when given (as LoadRawFile). A raw file kept
// in memory is read whole, and otherwise read where it lies; every other format is decoded and
// kept as keeping says (MadeSamples; a GeoTIFF's parts on demand where it says so).
// Throws Exception.
RawFile LoadSamples(const std::string& path, const Layout& layout, const PieceRead& pieceRead = {},
                    const Keeping& keeping = {});

// Where the grid of the file at path, read in layout, lies, when its format says: a GeoTIFF's
// georeference, an ESRI ASCII grid's corner and cell size, a header's map keys beside a raw
// file, an SRTM tile's name. A .prj file beside an ASCII grid or a raw file that names a
// geographic system makes its coordinates degrees.
std::optional<GridPlace> PlaceOf(const std::string& path, const Layout& layout);

// A file that knows where it lies, with the layout it gives itself and the user's no-data value.
struct PlacedInput {
  std::string path;
  Layout layout;
  GridPlace place;
};
std::optional<PlacedInput> PlacedInputAt(const std::string& path, const Layout& user);
