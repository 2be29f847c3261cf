// The conversion of a greyscale PNG image back into a raw heightmap, and the report on a PNG.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "LibPNG.h"
#include "Layout.h"
#include "Platform.h"

// Images of this side or more would make a raw file of 2 GiB or more.
constexpr std::uint32_t kRawSideLimit = 32768;

// Converts the greyscale PNG at InputPath into a raw heightmap at OutputPath, laid out as layout
// says (by default 16-bit samples, least significant byte first, row by row, of a square image),
// flipped vertically when Invert is set. With reshaping.tiles, InputPath is one tile of a set
// (NAME_x{c}_y{r}.png), and the whole set is stitched into one map. Colour images whose pixels
// are all grey, and images with an alpha channel whose pixels are all opaque, are taken as
// greyscale; samples of fewer than 16 bits are spread over the full 16-bit range, with a warning
// on standard error. The whole image is decoded before the output is touched (WriteReplacing).
// Writes the size line, and the range line for floats and signed heights; throws an Exception
// with the user's message on any failure.
void ConvertPNGToHeightmap(const std::string& InputPath, const std::string& OutputPath,
                           bool Invert, const Layout& layout = {},
                           const Reshaping& reshaping = {});

// The layout the way back writes the PNG at InputPath in (for a set of tiles, the tile given):
// what the user gave, and in place of what was not given, the kind, byte order and range of the
// PNG's height record. Writes "Layout: ... (from the PNG)" when the record is used, and a
// "Warning:" line when a kind or range given contradicts it. With --16-bit (the plain kind
// given), or without a record, the user's layout stands. Throws an Exception when the PNG cannot
// be read, or its record cannot and no kind is given.
Layout RecordedLayout(const std::string& InputPath, const Layout& user, const LayoutGiven& given);

// The path the way back writes for a set of tiles one of which is at tilePath: the set's name
// with ".raw"; none when tilePath names no tile.
std::optional<std::string> StitchedOutputPath(const std::string& tilePath);

// The bytes of a raw file decoded from a PNG.
struct DecodedHeightmap {
  Buffer data;
  std::size_t length = 0;
  GridSize size;
  int sampleBits = 16;  // of the PNG's grey levels
};

// Decodes the PNG stream that readData delivers from ioContext (named path in messages) into the
// bytes of a raw file in layout, flipped when Invert is set. Writes the size line and, for
// floats and signed heights, the range line. Throws Exception for an image the layout refuses.
DecodedHeightmap DecodeHeightmapPNG(void* ioContext, png_rw_ptr readData, const std::string& path,
                                    const Layout& layout, bool Invert);

// Writes a report on the PNG at InputPath: size, depth, colour type, interlacing, ancillary
// chunks, height range, and whether it would be converted with layout. Throws an Exception when
// it cannot be read.
void InspectPNG(const std::string& InputPath, const Layout& layout);
