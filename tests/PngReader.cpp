/*
 * Decodes, takes apart and builds PNG streams for tests. One decoder drives libpng with its own
 * error callback, while the other checks CRCs, inflates and undoes the row filters with zlib
 * alone, so an encoder's output can be judged without libpng. Listing, text extraction and chunk
 * removal rest on one walker over the raw bytes, which rejects a stream whole when its framing is
 * wrong; inserting text starts with a removal. The two encoders write through libpng into a memory
 * stream. No state is kept between calls, and the decoders report failure in the result's error
 * string.
 */
#include "PngReader.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace {

std::vector<std::uint8_t> FileBytes(const std::string& path) {
  // A file that cannot be opened gives an empty vector, which WalkChunks then rejects for want of
  // a signature.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

namespace {

// The error pointer must be the std::string that DecodePNG registers. The message is copied before
// the jump, and the function must not return, because libpng does not expect to go on after an
// error.
void ReadError(png_structp png, png_const_charp message) {
  auto* error = static_cast<std::string*>(png_get_error_ptr(png));
  *error = message;
  png_longjmp(png, 1);
}

void ReadWarning(png_structp, png_const_charp) {}

// Fills result; no object with a destructor lives in this frame, which ReadError jumps back to.
void DecodeInto(png_structp png, png_infop info, std::FILE* file, DecodedPNG* result,
                std::vector<png_bytep>* rows, std::vector<png_byte>* pixels) {
  // Reached a second time, with a nonzero value, when ReadError jumps. Fields of result set before
  // the error keep their values, so callers must look at error first.
  if (setjmp(png_jmpbuf(png))) return;
  png_init_io(png, file);
  png_read_info(png, info);
  result->width = png_get_image_width(png, info);
  result->height = png_get_image_height(png, info);
  result->bitDepth = png_get_bit_depth(png, info);
  result->colorType = png_get_color_type(png, info);
  result->interlace = png_get_interlace_type(png, info);
  // No transformation is requested, so this is the size of a row as the file packs it, 2 * width
  // for 16-bit grey.
  const std::size_t rowBytes = png_get_rowbytes(png, info);
  pixels->resize(rowBytes * result->height);
  rows->resize(result->height);
  // The row pointers point into pixels, so they are taken only after its resize and it must not
  // grow afterwards.
  for (std::uint32_t y = 0; y < result->height; ++y) (*rows)[y] = pixels->data() + rowBytes * y;
  png_read_image(png, rows->data());
  // Reads on to IEND, so damage after the image data is reported as an error too.
  png_read_end(png, nullptr);
}

}  // namespace

// The samples are filled only for 16-bit greyscale images; for other formats the result carries
// the header fields, no samples and no error.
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
  // Raises libpng's default limit of one million for each dimension, so that very wide or tall
  // images are not refused.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  // These live here and not in DecodeInto so that the error jump skips no destructor and they are
  // released on either path.
  std::vector<png_bytep> rows;
  std::vector<png_byte> pixels;
  DecodeInto(png, info, file, &result, &rows, &pixels);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  if (!result.error.empty()) return result;
  if (result.bitDepth != 16 || result.colorType != PNG_COLOR_TYPE_GRAY) return result;
  result.samples.resize(pixels.size() / 2);
  for (std::size_t i = 0; i < result.samples.size(); ++i) {
    // PNG stores the most significant byte first: bytes 0x12, 0x34 become 0x1234 on any host.
    result.samples[i] = static_cast<std::uint16_t>(pixels[2 * i] << 8 | pixels[2 * i + 1]);
  }
  return result;
}

namespace {

// The chunks of a PNG stream, each as its type and its data's place, walked without libpng;
// false when the signature or a chunk length is wrong.
struct ChunkPlace {
  std::string type;
  std::size_t start, length;  // of the whole chunk, length, type, data and CRC included
};
// Checks only the framing: CRCs are not verified here. On false, chunks may already hold the
// entries found before the fault.
bool WalkChunks(const std::vector<std::uint8_t>& bytes, std::vector<ChunkPlace>* chunks) {
  static const std::uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  if (bytes.size() < 8 || !std::equal(kSignature, kSignature + 8, bytes.begin())) return false;
  std::size_t at = 8;
  // Twelve bytes is the smallest chunk: length, type and CRC of four bytes each, with no data.
  while (at + 12 <= bytes.size()) {
    const std::size_t length = std::size_t{bytes[at]} << 24 | bytes[at + 1] << 16 |
                               bytes[at + 2] << 8 | bytes[at + 3];
    if (at + 12 + length > bytes.size()) return false;
    chunks->push_back({std::string(bytes.begin() + static_cast<long>(at) + 4,
                                   bytes.begin() + static_cast<long>(at) + 8),
                       at, 12 + length});
    at += 12 + length;
  }
  // Up to 11 leftover bytes end the loop without forming a chunk; they make the stream invalid.
  return at == bytes.size();
}

}  // namespace

std::vector<std::string> ChunkTypes(const std::string& path) {
  std::vector<ChunkPlace> chunks;
  if (!WalkChunks(FileBytes(path), &chunks)) return {};
  std::vector<std::string> types;
  for (const ChunkPlace& c : chunks) types.push_back(c.type);
  return types;
}

std::vector<std::pair<std::string, std::string>> TextChunks(const std::string& path) {
  const auto bytes = FileBytes(path);
  std::vector<ChunkPlace> chunks;
  std::vector<std::pair<std::string, std::string>> texts;
  if (!WalkChunks(bytes, &chunks)) return texts;
  for (const ChunkPlace& c : chunks) {
    if (c.type != "tEXt") continue;
    // Skips length and type in front and the CRC behind. A chunk at 33 with total length 23 has
    // its data in bytes 41 to 51, 11 in all.
    const std::string data(bytes.begin() + static_cast<long>(c.start + 8),
                           bytes.begin() + static_cast<long>(c.start + c.length - 4));
    const std::size_t nul = data.find('\0');
    // The first NUL separates keyword from text; a chunk without one is left out.
    if (nul == std::string::npos) continue;
    texts.emplace_back(data.substr(0, nul), data.substr(nul + 1));
  }
  return texts;
}

// Drops every chunk of the given type and copies the others byte for byte, so their CRCs stay
// valid. A stream that cannot be walked comes back unchanged.
std::vector<std::uint8_t> WithoutChunks(const std::vector<std::uint8_t>& png,
                                        const std::string& type) {
  std::vector<ChunkPlace> chunks;
  if (!WalkChunks(png, &chunks)) return png;
  std::vector<std::uint8_t> out(png.begin(), png.begin() + 8);
  for (const ChunkPlace& c : chunks) {
    if (c.type == type) continue;
    out.insert(out.end(), png.begin() + static_cast<long>(c.start),
               png.begin() + static_cast<long>(c.start + c.length));
  }
  return out;
}

// Replaces all tEXt chunks by a single one placed straight after IHDR.
std::vector<std::uint8_t> WithText(const std::vector<std::uint8_t>& png, const std::string& keyword,
                                   const std::string& text) {
  std::vector<std::uint8_t> out = WithoutChunks(png, "tEXt");
  if (out.size() < 33) return out;
  // The four zeros hold the place of the length, which is known only once keyword and text are
  // appended.
  std::vector<std::uint8_t> chunk = {0, 0, 0, 0, 't', 'E', 'X', 't'};
  chunk.insert(chunk.end(), keyword.begin(), keyword.end());
  chunk.push_back(0);
  chunk.insert(chunk.end(), text.begin(), text.end());
  // Counts the keyword, the NUL and the text, but not the length and type fields: "Comment" with
  // "abc" gives 7 + 1 + 3 = 11.
  const std::size_t length = chunk.size() - 8;
  for (int i = 0; i < 4; ++i) chunk[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
  // A chunk's CRC covers type and data but not the length, hence the offset of 4.
  const uLong crc = crc32(0, chunk.data() + 4, static_cast<uInt>(chunk.size() - 4));
  for (int i = 0; i < 4; ++i) chunk.push_back(static_cast<std::uint8_t>(crc >> (24 - 8 * i)));
  // after the signature and IHDR (8 + 25 bytes)
  out.insert(out.begin() + 33, chunk.begin(), chunk.end());
  return out;
}

// Encodes a square image with libpng's default settings. imageRows must hold side * side samples,
// top row first.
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
  // Closing the stream flushes it and brings buffer and size up to date, so it must come before
  // they are read. The buffer is malloc'd and is freed here after the copy.
  std::fclose(stream);
  std::vector<std::uint8_t> result(buffer, buffer + size);
  std::free(buffer);
  return result;
}

std::vector<std::uint8_t> EncodeTestPNG(const TestImage& image) {
  // The palette type has the colour bit set as well, but its pixels are single indices, so it
  // counts as one channel.
  const bool colour = (image.colorType & PNG_COLOR_MASK_COLOR) != 0 &&
                      image.colorType != PNG_COLOR_TYPE_PALETTE;
  const bool alpha = (image.colorType & PNG_COLOR_MASK_ALPHA) != 0;
  const std::size_t channels = (colour ? 3 : 1) + (alpha ? 1 : 0);
  const std::size_t rowBits = std::size_t{image.width} * channels * image.bitDepth;
  // Rows are padded to whole bytes: 5 grey pixels of 2 bits are 10 bits and take 2 bytes. The zero
  // fill matters because narrow samples are ORed in.
  std::vector<png_byte> pixels((rowBits + 7) / 8 * image.height, 0);
  const std::size_t rowBytes = (rowBits + 7) / 8;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    png_byte* row = pixels.data() + rowBytes * y;
    for (std::size_t v = 0; v < image.width * channels; ++v) {
      const std::uint16_t value = image.values[y * image.width * channels + v];
      if (image.bitDepth == 16) {
        row[2 * v] = static_cast<png_byte>(value >> 8);
        row[2 * v + 1] = static_cast<png_byte>(value & 0xff);
      } else {
        const std::size_t bit = v * image.bitDepth;
        // Samples are packed from the high bit down. At depth 2, sample 1 starts at bit 2 and
        // shifts by 8 - 2 - 2 = 4, so value 3 sets 0x30. A value must fit its depth or it spills
        // into its neighbours.
        row[bit / 8] |= static_cast<png_byte>(value << (8 - image.bitDepth - bit % 8));
      }
    }
  }
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* stream = open_memstream(&buffer, &size);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, stream);
  png_set_IHDR(png, info, image.width, image.height, image.bitDepth, image.colorType,
               image.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // A negative filter or level, or a zero IDAT size, leaves the library's default in force.
  if (image.filters >= 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, image.filters);
  if (image.compressionLevel >= 0) png_set_compression_level(png, image.compressionLevel);
  if (image.idatSize > 0) png_set_compression_buffer_size(png, image.idatSize);
  std::vector<png_color> palette;
  std::vector<png_byte> transparency;
  for (const auto& entry : image.palette) {
    palette.push_back({entry[0], entry[1], entry[2]});
    transparency.push_back(entry[3]);
  }
  if (!palette.empty()) {
    png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    while (!transparency.empty() && transparency.back() == 255) transparency.pop_back();
    // Palette entries beyond the end of tRNS count as opaque, so trailing 255s were dropped:
    // alphas 255, 0, 255, 255 leave 255, 0. A fully opaque palette gets no tRNS at all.
    if (!transparency.empty()) {
      png_set_tRNS(png, info, transparency.data(), static_cast<int>(transparency.size()), nullptr);
    }
  }
  char key[] = "Comment", text[] = "not heights";
  png_text note{};
  note.compression = PNG_TEXT_COMPRESSION_NONE;
  note.key = key;
  note.text = text;
  if (image.ancillary) {
    png_set_gAMA(png, info, 0.45455);
    png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_set_cHRM(png, info, 0.3127, 0.329, 0.64, 0.33, 0.3, 0.6, 0.15, 0.06);
    png_set_pHYs(png, info, 2835, 2835, PNG_RESOLUTION_METER);
    // The significant bits may not exceed the sample depth, so shallow images state their own
    // depth and 16-bit ones state 8.
    const png_byte depth = static_cast<png_byte>(image.bitDepth < 8 ? image.bitDepth : 8);
    png_color_8 bits = {depth, depth, depth, depth, depth};
    png_set_sBIT(png, info, &bits);
    png_set_text(png, info, &note, 1);
    // A colour key is allowed only for types without an alpha channel; a palette carries its
    // transparency by entry instead.
    if (image.colorType == PNG_COLOR_TYPE_GRAY || image.colorType == PNG_COLOR_TYPE_RGB) {
      png_color_16 key16 = {0, 1, 1, 1, 1};
      png_set_tRNS(png, info, nullptr, 0, &key16);
    }
  }
  png_write_info(png, info);
  std::vector<png_bytep> rows(image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) rows[y] = pixels.data() + rowBytes * y;
  png_write_image(png, rows.data());
  // Text set on this second info structure is written after the image data, so a reader meets
  // ancillary chunks on both sides of the IDATs.
  png_infop end = png_create_info_struct(png);
  if (image.ancillary) png_set_text(png, end, &note, 1);
  png_write_end(png, end);
  png_destroy_info_struct(png, &end);
  png_destroy_write_struct(&png, &info);
  std::fclose(stream);
  std::vector<std::uint8_t> result(buffer, buffer + size);
  std::free(buffer);
  return result;
}

DecodedPNG DecodeWithoutLibpng(const std::vector<std::uint8_t>& png) {
  DecodedPNG result;
  const auto be32 = [&](std::size_t at) {
    return std::uint32_t{png[at]} << 24 | std::uint32_t{png[at + 1]} << 16 |
           std::uint32_t{png[at + 2]} << 8 | png[at + 3];
  };
  std::vector<std::uint8_t> compressed;
  bool ended = false;
  for (std::size_t at = 8; at + 12 <= png.size() && !ended;) {
    const std::size_t length = be32(at);
    if (at + 12 + length > png.size()) break;
    const std::string type(png.begin() + static_cast<long>(at) + 4, png.begin() + static_cast<long>(at) + 8);
    const auto data = png.begin() + static_cast<long>(at) + 8;
    // The CRC is taken over type and data, length + 4 bytes, and compared with the four bytes that
    // follow them.
    if (crc32(crc32(0, nullptr, 0), png.data() + at + 4, static_cast<uInt>(length + 4)) != be32(at + 8 + length)) {
      result.error = type + ": bad CRC";
      return result;
    }
    if (type == "IHDR") {
      result.width = be32(at + 8);
      result.height = be32(at + 12);
      result.bitDepth = png[at + 16];
      result.colorType = png[at + 17];
      result.interlace = png[at + 20];
    } else if (type == "IDAT") {
      // The IDAT boundaries carry no meaning: the data of all of them joined is one zlib stream.
      compressed.insert(compressed.end(), data, data + static_cast<long>(length));
    } else if (type == "IEND") {
      ended = true;
    }
    at += 12 + length;
  }
  // Decoding still goes on after this, so samples can be filled while error is set.
  if (!ended) result.error = "no IEND";
  if (result.bitDepth != 16 || result.colorType != 0 || result.interlace != 0) {
    if (result.error.empty()) result.error = "not a plain 16-bit greyscale image";
    return result;
  }
  const std::size_t rowBytes = std::size_t{2} * result.width;
  // Each row has a filter byte in front. The one spare byte at the end exposes surplus output: a 2
  // by 2 image gets 11 bytes of room and must produce exactly 10.
  std::vector<std::uint8_t> filtered((rowBytes + 1) * result.height + 1);
  z_stream stream{};
  inflateInit(&stream);
  stream.next_in = compressed.data();
  stream.avail_in = static_cast<uInt>(compressed.size());
  stream.next_out = filtered.data();
  stream.avail_out = static_cast<uInt>(filtered.size());
  const int status = inflate(&stream, Z_FINISH);
  const std::size_t produced = filtered.size() - stream.avail_out;
  const bool extra = stream.avail_in != 0;
  inflateEnd(&stream);
  if (status != Z_STREAM_END || produced != filtered.size() - 1 || extra) {
    result.error = "zlib stream: status " + std::to_string(status) + ", " +
                   std::to_string(produced) + " bytes" + (extra ? ", data after its end" : "");
    return result;
  }
  // The row above the top one counts as zeros, as PNG's filters require.
  std::vector<std::uint8_t> row(rowBytes), above(rowBytes, 0);
  for (std::uint32_t y = 0; y < result.height; ++y) {
    const std::uint8_t* in = filtered.data() + y * (rowBytes + 1);
    for (std::size_t i = 0; i < rowBytes; ++i) {
      // The left neighbours lie 2 bytes back, one whole 16-bit pixel, and are zero at the left
      // edge. Here a is left, b above and c above left, all already reconstructed.
      const int a = i >= 2 ? row[i - 2] : 0, b = above[i], c = i >= 2 ? above[i - 2] : 0;
      int predictor = 0;
      switch (in[0]) {
        case 0: predictor = 0; break;
        case 1: predictor = a; break;
        case 2: predictor = b; break;
        // The sum is formed in int and does not wrap at 256: 200 and 100 average to 150.
        case 3: predictor = (a + b) / 2; break;
        case 4: {
          // Picks the neighbour closest to a + b - c, ties going to a, then b. With a = 10, b =
          // 20, c = 15, p is 15 and the distances are 5, 5 and 0, so c is chosen.
          const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default: result.error = "filter type " + std::to_string(in[0]); return result;
      }
      // The cast gives the addition modulo 256 that the filters are defined with: 255 plus a
      // predictor of 3 is 2.
      row[i] = static_cast<std::uint8_t>(in[1 + i] + predictor);
    }
    for (std::size_t i = 0; i < rowBytes; i += 2) {
      result.samples.push_back(static_cast<std::uint16_t>(row[i] << 8 | row[i + 1]));
    }
    // The finished row becomes the row above. What lands in row is stale, but each byte is
    // overwritten before it is read.
    above.swap(row);
  }
  return result;
}
