#include "PNGStream.h"

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <new>
#include <string>

#include "HeightRecord.h"
#include "PNGUtils.h"
#include "ParallelDeflate.h"
#include "Progress.h"

namespace {

// Drives the library from the header to the end of the stream. PNGErrorHandler long-jumps back
// here, so nothing in this frame may need a destructor; the caller raises the error.
bool WriteStream(png_structp png, png_infop info, void* ioContext, png_rw_ptr writeData,
                 const SampleRows* image, png_textp record) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, ioContext, writeData, PNGFlushData);
  png_set_write_status_fn(png, PNGRowDone);
  png_set_IHDR(png, info, image->width, image->height, 16, PNG_COLOR_TYPE_GRAY,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (record != nullptr) png_set_text(png, info, record, 1);
  png_write_info(png, info);
  // PNG stores samples most significant byte first; a little-endian file holds them the other
  // way round.
  if (!image->bigEndian) png_set_swap(png);
  png_write_image(png, image->rows);
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

// Owns the library's write and info structures. The library's allocations go through
// PNGAllocate, so that a failed one is told from the library's other errors.
class PNGEncoder::Structures {
 public:
  Structures() {
    ResetPNGAllocation();
    png_ = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, nullptr, PNGErrorHandler,
                                     PNGWarningHandler, nullptr, PNGAllocate, PNGRelease);
    if (png_ == nullptr) {
      if (PNGAllocationFailed()) throw std::bad_alloc();
      throw Exception("Could not create PNG write structure");
    }
    info_ = png_create_info_struct(png_);
    if (info_ == nullptr) {
      png_destroy_write_struct(&png_, nullptr);
      if (PNGAllocationFailed()) throw std::bad_alloc();
      throw Exception("Could not create PNG info structure");
    }
    // PNG allows rows of up to 2^31 - 1 samples; the library's own default stops at a million.
    png_set_user_limits(png_, kPNGDimensionLimit, kPNGDimensionLimit);
  }
  ~Structures() { png_destroy_write_struct(&png_, &info_); }
  Structures(const Structures&) = delete;
  Structures& operator=(const Structures&) = delete;

  png_structp png() const { return png_; }
  png_infop info() const { return info_; }

 private:
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

namespace {

// The failure the library reported: a shortage of memory, or its own message.
[[noreturn]] void ThrowLibraryError() {
  if (PNGAllocationFailed()) throw std::bad_alloc();
  throw EPNGError(PNGErrorMessage());
}

// The signature and the header. Nothing in this frame may need a destructor (see WriteStream).
bool WriteHeaderFrame(png_structp png, png_infop info, void* ioContext, png_rw_ptr writeData,
                      png_uint_32 width, png_uint_32 height, png_textp record) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, ioContext, writeData, PNGFlushData);
  png_set_IHDR(png, info, width, height, 16, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (record != nullptr) png_set_text(png, info, record, 1);
  png_write_info(png, info);
  return true;
}

// Rows of the image data. Nothing in this frame may need a destructor (see WriteStream).
bool WriteRowsFrame(png_structp png, png_bytepp rows, png_uint_32 count) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_write_rows(png, rows, count);
  return true;
}

// The end of the stream. Nothing in this frame may need a destructor (see WriteStream).
bool WriteEndFrame(png_structp png) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_write_end(png, nullptr);
  return true;
}

// A band of fed rows holds about this much, and at least one row.
constexpr std::size_t kBandBytes = 1024 * 1024;

// One chunk. Nothing in this frame may need a destructor (see WriteStream).
bool WriteChunkFrame(png_structp png, const char* type, const png_byte* data, size_t length) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_write_chunk(png, reinterpret_cast<png_const_bytep>(type), data, length);
  return true;
}

}  // namespace

PNGEncoder::PNGEncoder(bool fast, std::uint32_t maxWidth, unsigned threads, bool fed)
    : fast_(fast) {
  if (fast) {
    deflate_ = std::make_unique<ParallelDeflate>(maxWidth, threads, fed);
  } else if (fed) {
    const std::size_t rowBytes = std::size_t{2} * maxWidth;
    band_.resize(std::max(kBandBytes, rowBytes));
    bandRows_.resize(std::max<std::size_t>(1, kBandBytes / std::max<std::size_t>(1, rowBytes)));
  }
}

PNGEncoder::~PNGEncoder() = default;

void PNGEncoder::Prepare() {
  if (!structures_) structures_ = std::make_unique<Structures>();
}

void PNGEncoder::Encode(void* ioContext, png_rw_ptr writeData, const SampleRows& image) {
  Prepare();
  // The structures serve one stream: the next image makes its own.
  const std::unique_ptr<Structures> structures = std::move(structures_);
  // The height record goes before the image data, as one uncompressed tEXt chunk; the library
  // copies what it is given.
  std::string keyword(kRecordKeyword), text(image.record);
  png_text record{};
  record.compression = PNG_TEXT_COMPRESSION_NONE;
  record.key = keyword.data();
  record.text = text.data();
  record.text_length = text.size();
  png_textp recordChunk = image.record.empty() ? nullptr : &record;
  if (!fast_ && image.rows == nullptr) {
    // Fed rows are made a band at a time and handed to the library, which compresses as it goes.
    png_structp png = structures->png();
    if (!WriteHeaderFrame(png, structures->info(), ioContext, writeData, image.width,
                          image.height, recordChunk)) {
      ThrowLibraryError();
    }
    png_set_write_status_fn(png, PNGRowDone);
    if (!image.bigEndian) png_set_swap(png);
    const std::size_t rowBytes = std::size_t{2} * image.width;
    const auto perBand = static_cast<png_uint_32>(
        std::min(bandRows_.size(), band_.size() / std::max<std::size_t>(1, rowBytes)));
    for (png_uint_32 first = 0; first < image.height; first += perBand) {
      const png_uint_32 count = std::min(perBand, image.height - first);
      (*image.feed)(first, count, band_.data());
      for (png_uint_32 i = 0; i < count; ++i) bandRows_[i] = band_.data() + rowBytes * i;
      if (!WriteRowsFrame(png, bandRows_.data(), count)) ThrowLibraryError();
    }
    if (!WriteEndFrame(png)) ThrowLibraryError();
    return;
  }
  if (!fast_) {
    if (!WriteStream(structures->png(), structures->info(), ioContext, writeData, &image,
                     recordChunk)) {
      ThrowLibraryError();
    }
    return;
  }
  if (!WriteHeaderFrame(structures->png(), structures->info(), ioContext, writeData, image.width,
                        image.height, recordChunk)) {
    ThrowLibraryError();
  }
  ParallelDeflate& deflate = *deflate_;
  if (image.rows != nullptr) {
    deflate.Start(image.rows, image.width, image.height, image.bigEndian);
  } else {
    deflate.Start(*image.feed, image.width, image.height, image.bigEndian);
  }
  for (std::size_t piece = 0; piece < deflate.PieceCount(); ++piece) {
    const std::span<const std::uint8_t> bytes = deflate.Next();
    if (!WriteChunkFrame(structures->png(), "IDAT", bytes.data(), bytes.size())) {
      ThrowLibraryError();
    }
    AdvanceProgress(deflate.PieceRows(piece));
  }
  if (!WriteChunkFrame(structures->png(), "IEND", nullptr, 0)) ThrowLibraryError();
}

namespace {

// The grey sample and the kind of each palette entry; entries past the palette's end read as
// black, as the library itself decodes them.
struct PaletteTable {
  std::uint16_t sample[256] = {};
  PNGPixels kind[256] = {};
};

void StoreSample(std::uint8_t* out, unsigned value) {
  out[0] = static_cast<std::uint8_t>(value & 0xff);
  out[1] = static_cast<std::uint8_t>(value >> 8);
}

// Turns count pixels of one decoded row (in the PNG's own layout) into samples at out, out +
// 2 * step, and so on. Returns Grey, or the kind of the first pixel that is no grey height.
PNGPixels ConvertRow(const png_byte* in, png_uint_32 count, std::uint8_t* out, std::size_t step,
                     const PNGHeader& header, const PaletteTable& palette) {
  const int depth = header.bitDepth;
  const std::size_t stride = 2 * step;
  switch (header.colorType) {
    case PNG_COLOR_TYPE_GRAY:
      if (depth == 16 && step == 1) {  // the common case, in a loop the compiler vectorizes
        for (png_uint_32 i = 0; i < count; ++i) {
          std::uint16_t sample;
          std::memcpy(&sample, in + 2 * std::size_t{i}, 2);
          sample = static_cast<std::uint16_t>(sample << 8 | sample >> 8);
          std::memcpy(out + 2 * std::size_t{i}, &sample, 2);
        }
      } else if (depth == 16) {
        for (png_uint_32 i = 0; i < count; ++i, out += stride) {
          out[0] = in[2 * i + 1];
          out[1] = in[2 * i];
        }
      } else {
        const unsigned mask = (1u << depth) - 1, scale = 65535 / mask;
        for (png_uint_32 i = 0; i < count; ++i, out += stride) {
          const std::size_t bit = std::size_t{i} * static_cast<unsigned>(depth);
          const unsigned level = in[bit / 8] >> (8 - depth - bit % 8) & mask;
          StoreSample(out, level * scale);
        }
      }
      return PNGPixels::Grey;
    case PNG_COLOR_TYPE_PALETTE: {
      const unsigned mask = (1u << depth) - 1;
      for (png_uint_32 i = 0; i < count; ++i, out += stride) {
        const std::size_t bit = std::size_t{i} * static_cast<unsigned>(depth);
        const unsigned index = in[bit / 8] >> (8 - depth - bit % 8) & mask;
        if (palette.kind[index] != PNGPixels::Grey) return palette.kind[index];
        StoreSample(out, palette.sample[index]);
      }
      return PNGPixels::Grey;
    }
    default: {  // grey with alpha, RGB, RGBA: 8 or 16 bits a channel
      const bool alpha = (header.colorType & PNG_COLOR_MASK_ALPHA) != 0;
      const bool colour = (header.colorType & PNG_COLOR_MASK_COLOR) != 0;
      const int channels = (colour ? 3 : 1) + (alpha ? 1 : 0);
      const int bytes = depth / 8;
      const unsigned opaque = depth == 16 ? 65535 : 255;
      for (png_uint_32 i = 0; i < count; ++i, out += stride) {
        const png_byte* pixel = in + std::size_t{i} * channels * bytes;
        unsigned value[4];
        for (int c = 0; c < channels; ++c) {
          value[c] = bytes == 2 ? unsigned{pixel[2 * c]} << 8 | pixel[2 * c + 1] : pixel[c];
        }
        if (alpha && value[channels - 1] != opaque) return PNGPixels::Transparent;
        if (colour && (value[0] != value[1] || value[1] != value[2])) return PNGPixels::NotGrey;
        StoreSample(out, bytes == 2 ? value[0] : value[0] * 257);
      }
      return PNGPixels::Grey;
    }
  }
}

// Reads the stream up to the image data. PNGErrorHandler long-jumps back here, so nothing in this
// frame may need a destructor.
bool ReadHeaderFrame(png_structp png, png_infop info, PNGHeader* header) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  header->width = png_get_image_width(png, info);
  header->height = png_get_image_height(png, info);
  header->bitDepth = png_get_bit_depth(png, info);
  header->colorType = png_get_color_type(png, info);
  header->interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
  header->transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  return true;
}

// One pass of an image (or the whole of a plain one): where its rows and pixels stand.
struct Pass {
  png_uint_32 rows, columns, firstRow, firstColumn, rowStep, columnStep;
};

Pass PassOf(const PNGHeader& header, int pass) {
  if (!header.interlaced) return {header.height, header.width, 0, 0, 1, 1};
  return {PNG_PASS_ROWS(header.height, pass),
          PNG_PASS_COLS(header.width, pass),
          static_cast<png_uint_32>(PNG_PASS_START_ROW(pass)),
          static_cast<png_uint_32>(PNG_PASS_START_COL(pass)),
          png_uint_32{1} << PNG_PASS_ROW_SHIFT(pass),
          png_uint_32{1} << PNG_PASS_COL_SHIFT(pass)};
}

int PassCount(const PNGHeader& header) { return header.interlaced ? 7 : 1; }

// Reads every row, pass by pass, and converts it. The library decodes each row into rowBuffer;
// the pixels of an interlaced image's passes are put in their places here. Nothing in this frame
// may need a destructor (see ReadHeaderFrame). Returns false on a library error.
bool ReadImageFrame(png_structp png, png_infop info, const PNGHeader* header, const PaletteTable* palette,
                    std::uint8_t* const* rows, png_byte* rowBuffer, PNGPixels* pixels) {
  if (setjmp(png_jmpbuf(png))) return false;
  *pixels = PNGPixels::Grey;
  for (int p = 0; p < PassCount(*header); ++p) {
    const Pass pass = PassOf(*header, p);
    if (pass.rows == 0 || pass.columns == 0) continue;  // the library skips empty passes
    for (png_uint_32 r = 0; r < pass.rows; ++r) {
      png_read_row(png, rowBuffer, nullptr);
      std::uint8_t* out =
          rows[pass.firstRow + r * pass.rowStep] + 2 * std::size_t{pass.firstColumn};
      *pixels = ConvertRow(rowBuffer, pass.columns, out, pass.columnStep, *header, *palette);
      if (*pixels != PNGPixels::Grey) return true;
    }
  }
  // The chunks after the image go through the same handling as those before it.
  png_read_end(png, info);
  return true;
}

bool PaletteFrame(png_structp png, png_infop info, PaletteTable* table) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_colorp colours = nullptr;
  int count = 0;
  png_get_PLTE(png, info, &colours, &count);
  png_bytep alpha = nullptr;
  int alphaCount = 0;
  if (png_get_valid(png, info, PNG_INFO_tRNS) != 0) {
    png_get_tRNS(png, info, &alpha, &alphaCount, nullptr);
  }
  for (int i = 0; i < count && i < 256; ++i) {
    const png_color& c = colours[i];
    table->sample[i] = static_cast<std::uint16_t>(c.red * 257);
    if (i < alphaCount && alpha[i] != 255) {
      table->kind[i] = PNGPixels::Transparent;
    } else if (c.red != c.green || c.green != c.blue) {
      table->kind[i] = PNGPixels::NotGrey;
    }
  }
  return true;
}

}  // namespace

namespace {

// Keeps what the reader asked for of a chunk: its name when names are kept, and the text of the
// first height record. Tells the library that the chunk has been dealt with, so that it keeps
// nothing of it itself.
int KeepChunk(png_structp png, png_unknown_chunkp chunk) {
  auto* kept = static_cast<PNGReader::Kept*>(png_get_user_chunk_ptr(png));
  try {
    const std::string_view name(reinterpret_cast<const char*>(chunk->name), 4);
    if (kept->names) kept->list.emplace_back(name);
    // keyword, a NUL, then the text
    const std::string_view keyword(kRecordKeyword, sizeof kRecordKeyword);
    const std::string_view data(reinterpret_cast<const char*>(chunk->data), chunk->size);
    if (name == "tEXt" && !kept->record && data.substr(0, keyword.size()) == keyword) {
      kept->record = data.substr(keyword.size(), kRecordTextLimit + 1);
    }
  } catch (...) {  // nothing may be thrown through the library; the chunk is left out
  }
  return 1;
}

}  // namespace

PNGReader::PNGReader(void* ioContext, png_rw_ptr readData) {
  ResetPNGAllocation();
  png_ = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, PNGErrorHandler,
                                  PNGWarningHandler, nullptr, PNGAllocate, PNGRelease);
  if (png_ == nullptr) {
    if (PNGAllocationFailed()) throw std::bad_alloc();
    throw Exception("Could not create PNG read structure");
  }
  info_ = png_create_info_struct(png_);
  if (info_ == nullptr) {
    png_destroy_read_struct(&png_, nullptr, nullptr);
    if (PNGAllocationFailed()) throw std::bad_alloc();
    throw Exception("Could not create PNG info structure");
  }
  png_set_user_limits(png_, kPNGDimensionLimit, kPNGDimensionLimit);
  png_set_read_fn(png_, ioContext, readData);
  png_set_read_status_fn(png_, PNGRowDone);
  // Heights are data: gamma, colour spaces, text and every other ancillary chunk are skipped
  // unread, which also keeps what a file can make the library allocate to the image itself.
  png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  // Every ancillary chunk passes through KeepChunk, which keeps the height record's text.
  png_set_read_user_chunk_fn(png_, &kept_, KeepChunk);
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
  // Mutated streams should reach the decoder, not stop at a checksum.
  png_set_crc_action(png_, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
#ifdef PNG_IGNORE_ADLER32
  png_set_option(png_, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif
#endif
}

PNGReader::~PNGReader() { png_destroy_read_struct(&png_, &info_, nullptr); }

PNGHeader PNGReader::ReadHeader() {
  if (!ReadHeaderFrame(png_, info_, &header_)) ThrowLibraryError();
  return header_;
}

std::uint64_t PNGReader::RowsToRead() const {
  std::uint64_t rows = 0;
  for (int p = 0; p < PassCount(header_); ++p) {
    const Pass pass = PassOf(header_, p);
    if (pass.columns != 0) rows += pass.rows;
  }
  return rows;
}

PNGPixels PNGReader::ReadImage(std::uint8_t* const* rows) {
  PaletteTable palette;
  if (header_.colorType == PNG_COLOR_TYPE_PALETTE && !PaletteFrame(png_, info_, &palette)) {
    ThrowLibraryError();
  }
  row_.resize(png_get_rowbytes(png_, info_));
  PNGPixels pixels = PNGPixels::Grey;
  if (!ReadImageFrame(png_, info_, &header_, &palette, rows, row_.data(), &pixels)) {
    ThrowLibraryError();
  }
  return pixels;
}

void PNGReader::RecordChunks() { kept_.names = true; }
