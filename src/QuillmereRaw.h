// The conversion of a greyscale PNG image back into a raw heightmap.
#pragma once

#include <cstdint>
#include <string>

// Images of this side or more would make a raw file of 2 GiB or more.
constexpr std::uint32_t kRawSideLimit = 32768;

// Converts the square greyscale PNG at InputPath into a raw heightmap at OutputPath (16-bit
// samples, least significant byte first, row by row), flipped vertically when Invert is set.
// Colour images whose pixels are all grey, and images with an alpha channel whose pixels are all
// opaque, are taken as greyscale; samples of fewer than 16 bits are spread over the full 16-bit
// range, with a warning on standard error. The whole image is decoded before the output is
// touched, and the output takes its path only once it is complete. Writes the size line; throws
// an Exception with the user's message on any failure.
void ConvertPNGToHeightmap(const std::string& InputPath, const std::string& OutputPath,
                           bool Invert);
