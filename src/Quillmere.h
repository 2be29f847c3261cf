// The conversion of a raw heightmap into a PNG image.
#pragma once

#include <string>

#include "Layout.h"

// Converts the raw heightmap at InputPath, laid out as layout says (by default a square grid of
// 16-bit little-endian samples), into a 16-bit greyscale PNG at OutputPath, flipped vertically
// when Invert is set. On the way its voids are filled, its heights mapped onto 0..65535, the map
// resampled and split into tiles as reshaping says; tiles are named after OutputPath and each
// gets a "Writing:" line. Writes the size line, and the lines of the stages that run; throws an
// Exception with the user's message on any failure.
void ConvertHeightmap(const std::string& InputPath, const std::string& OutputPath, bool Invert,
                      const Layout& layout = {}, const Reshaping& reshaping = {});

// The same conversion with the PNG compressed on every usable processor (PNGEncoder's fast
// encoding): the same samples, lines, failures and files, a different compression. Its threads
// and buffers are reserved before any output is opened.
void ConvertHeightmapFast(const std::string& InputPath, const std::string& OutputPath,
                          bool Invert, const Layout& layout = {}, const Reshaping& reshaping = {});
