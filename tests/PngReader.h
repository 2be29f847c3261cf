// Reads PNG files back through libpng's read side and a chunk walk of its own, so that what
// the program wrote is checked by code that does not share its writing path.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct DecodedPNG {
  std::string error;  // libpng's error message when the file could not be decoded
  std::uint32_t width = 0, height = 0;
  int bitDepth = 0, colorType = -1, interlace = -1;
  std::vector<std::uint16_t> samples;  // row by row, top row first
};

// Decodes a greyscale PNG with libpng's read API, samples taken as stored (no transformation).
DecodedPNG DecodePNG(const std::string& path);

// The chunk types of a PNG file in stream order, walked without libpng; empty if the signature
// or a chunk length is wrong.
std::vector<std::string> ChunkTypes(const std::string& path);

// The keyword and text of each tEXt chunk of a PNG file, in stream order, walked without libpng.
std::vector<std::pair<std::string, std::string>> TextChunks(const std::string& path);

// The PNG stream png without its chunks of type, as a file written by a tool that adds none.
std::vector<std::uint8_t> WithoutChunks(const std::vector<std::uint8_t>& png,
                                        const std::string& type);

// The PNG stream png with its tEXt chunks replaced by one of keyword and text, after IHDR.
std::vector<std::uint8_t> WithText(const std::vector<std::uint8_t>& png, const std::string& keyword,
                                   const std::string& text);

// The PNG stream libpng makes for the same image through its stdio output and rows that the
// caller has already put into PNG byte order: the reference the program's output must equal.
std::vector<std::uint8_t> ReferencePNG(const std::vector<std::uint16_t>& imageRows,
                                       std::uint32_t side);

// An image in any PNG layout, for the tests to write with libpng's write side.
struct TestImage {
  std::uint32_t width = 0, height = 0;
  int colorType = 0;  // PNG_COLOR_TYPE_*
  int bitDepth = 16;
  bool interlaced = false;
  // Channel values pixel by pixel, row by row, as the PNG stores them: grey; grey and alpha;
  // red, green and blue; the same and alpha; or a palette index.
  std::vector<std::uint16_t> values;
  // Palette entries as red, green, blue, alpha; entries with alpha below 255 go into tRNS.
  std::vector<std::vector<std::uint8_t>> palette;
  int filters = -1;           // PNG_FILTER_* flags; -1: libpng's choice
  int compressionLevel = -1;  // -1: libpng's default
  std::size_t idatSize = 0;   // bytes per IDAT chunk; 0: libpng's default
  // gAMA, sRGB, cHRM, pHYs, sBIT, tEXt before the image data and tEXt after it, and a tRNS key
  // for grey and RGB images: chunks a reader must not apply to heights.
  bool ancillary = false;
};

// The PNG stream of image, written by libpng.
std::vector<std::uint8_t> EncodeTestPNG(const TestImage& image);

// Decodes a non-interlaced 16-bit greyscale PNG without libpng: the IDAT chunks joined, inflated
// by zlib with its checks (the adler32 included), and the five filters undone here. error says
// what was wrong with the stream.
DecodedPNG DecodeWithoutLibpng(const std::vector<std::uint8_t>& png);
