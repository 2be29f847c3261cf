// The conversion of a raw heightmap into a PNG image.
#pragma once

#include <cstdint>
#include <string>

// Converts the raw heightmap at InputPath (square, 16-bit little-endian samples) into a 16-bit
// greyscale PNG at OutputPath, flipped vertically when Invert is set. Writes the size line;
// throws an Exception with the user's message on any failure.
void ConvertHeightmap(const std::string& InputPath, const std::string& OutputPath, bool Invert);

// The same conversion with the PNG compressed on every usable processor (WriteFastPNG): the same
// samples, lines, failures and files, a different compression.
void ConvertHeightmapFast(const std::string& InputPath, const std::string& OutputPath,
                          bool Invert);

// The side of the square grid a file of length bytes holds: the integer nearest to the square
// root of the number of whole samples.
std::uint32_t SideForLength(std::int64_t length);
