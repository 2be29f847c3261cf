// The conversion of a raw heightmap into a PNG image, and the inspection of a raw file.
#pragma once

#include <string>

#include "Layout.h"

// Converts the raw heightmap at InputPath, laid out as layout says (by default a square grid of
// 16-bit little-endian samples), into a 16-bit greyscale PNG at OutputPath, flipped vertically
// when Invert is set. Writes the size line, and the range line for floats; throws an Exception
// with the user's message on any failure.
void ConvertHeightmap(const std::string& InputPath, const std::string& OutputPath, bool Invert,
                      const Layout& layout = {});

// The same conversion with the PNG compressed on every usable processor (WriteFastPNG): the same
// samples, lines, failures and files, a different compression.
void ConvertHeightmapFast(const std::string& InputPath, const std::string& OutputPath,
                          bool Invert, const Layout& layout = {});
