#include "PngReader.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace {

std::vector<std::uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

namespace {

void ReadError(png_structp png, png_const_charp message) {
  auto* error = static_cast<std::string*>(png_get_error_ptr(png));
  *error = message;
  png_longjmp(png, 1);
}

void ReadWarning(png_structp, png_const_charp) {}

// Fills result; no object with a destructor lives in this frame, which ReadError jumps back to.
void DecodeInto(png_structp png, png_infop info, std::FILE* file, DecodedPNG* result,
                std::vector<png_bytep>* rows, std::vector<png_byte>* pixels) {
  if (setjmp(png_jmpbuf(png))) return;
  png_init_io(png, file);
  png_read_info(png, info);
  result->width = png_get_image_width(png, info);
  result->height = png_get_image_height(png, info);
  result->bitDepth = png_get_bit_depth(png, info);
  result->colorType = png_get_color_type(png, info);
  result->interlace = png_get_interlace_type(png, info);
  const std::size_t rowBytes = png_get_rowbytes(png, info);
  pixels->resize(rowBytes * result->height);
  rows->resize(result->height);
  for (std::uint32_t y = 0; y < result->height; ++y) (*rows)[y] = pixels->data() + rowBytes * y;
  png_read_image(png, rows->data());
  png_read_end(png, nullptr);
}

}  // namespace

DecodedPNG DecodePNG(const std::string& path) {
  DecodedPNG result;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    result.error = "cannot open " + path;
    return result;
  }
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, &result.error, ReadError, ReadWarning);
  png_infop info = png_create_info_struct(png);
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  std::vector<png_bytep> rows;
  std::vector<png_byte> pixels;
  DecodeInto(png, info, file, &result, &rows, &pixels);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  if (!result.error.empty()) return result;
  if (result.bitDepth != 16 || result.colorType != PNG_COLOR_TYPE_GRAY) return result;
  result.samples.resize(pixels.size() / 2);
  for (std::size_t i = 0; i < result.samples.size(); ++i) {
    result.samples[i] = static_cast<std::uint16_t>(pixels[2 * i] << 8 | pixels[2 * i + 1]);
  }
  return result;
}

std::vector<std::string> ChunkTypes(const std::string& path) {
  static const std::uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  const auto bytes = FileBytes(path);
  if (bytes.size() < 8 || !std::equal(kSignature, kSignature + 8, bytes.begin())) return {};
  std::vector<std::string> types;
  std::size_t at = 8;
  while (at + 12 <= bytes.size()) {
    const std::size_t length = std::size_t{bytes[at]} << 24 | bytes[at + 1] << 16 |
                               bytes[at + 2] << 8 | bytes[at + 3];
    if (at + 12 + length > bytes.size()) return {};
    types.emplace_back(bytes.begin() + static_cast<long>(at) + 4,
                       bytes.begin() + static_cast<long>(at) + 8);
    at += 12 + length;
  }
  if (at != bytes.size()) return {};
  return types;
}

std::vector<std::uint8_t> ReferencePNG(const std::vector<std::uint16_t>& imageRows,
                                       std::uint32_t side) {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* stream = open_memstream(&buffer, &size);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_byte> bigEndian;
  for (std::uint16_t s : imageRows) {
    bigEndian.push_back(static_cast<png_byte>(s >> 8));
    bigEndian.push_back(static_cast<png_byte>(s & 0xff));
  }
  std::vector<png_bytep> rows(side);
  for (std::uint32_t y = 0; y < side; ++y) rows[y] = bigEndian.data() + std::size_t{2} * side * y;
  png_init_io(png, stream);
  png_set_IHDR(png, info, side, side, 16, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(stream);
  std::vector<std::uint8_t> result(buffer, buffer + size);
  std::free(buffer);
  return result;
}
