// The program's use of the PNG library: encoding rows of 16-bit samples as a PNG stream, and
// decoding a PNG stream into 16-bit grey samples. Nothing else in the program drives the library.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "LibPNG.h"
#include "ParallelDeflate.h"

// The rows of 16-bit samples an image is encoded from, rows[0] the image's top row; or, when
// rows is null, the feed that makes them a few at a time as they are encoded.
struct SampleRows {
  png_bytepp rows;
  png_uint_32 width, height;
  bool bigEndian;  // samples most significant byte first, as PNG stores them; else the other way
  std::string_view record = {};  // the height record's text, written when not empty
  const RowFeed* feed = nullptr;
};

class ParallelDeflate;

// Encodes images as 16-bit greyscale PNG streams through the library: with its default settings,
// or (fast) with every row Up-filtered and deflated by several threads at once (ParallelDeflate),
// handed to the library as IDAT chunks, one for each piece. The samples are the same either way,
// and the fast bytes do not depend on the number of threads. Rows count on the progress meter as
// they are written. One encoder serves any number of images in turn.
class PNGEncoder {
 public:
  // For fast encoding, starts threads workers and reserves every buffer they need for images up
  // to maxWidth wide; with fed, also the rows that fed images are made in (a few pieces for the
  // fast encoding, a band of about a MiB otherwise). Throws std::bad_alloc when memory or
  // threads run short.
  PNGEncoder(bool fast, std::uint32_t maxWidth, unsigned threads, bool fed = false);
  ~PNGEncoder();
  PNGEncoder(const PNGEncoder&) = delete;
  PNGEncoder& operator=(const PNGEncoder&) = delete;

  // Makes the library's structures for the next image, so that a shortage is found before its
  // output is opened. Throws std::bad_alloc, or Exception when the library cannot start.
  void Prepare();

  // Encodes the image (after Prepare, which it calls if need be), handing every piece of output
  // to writeData with ioContext as the library's I/O context. Throws EPNGError with the library's
  // message, std::bad_alloc when memory runs short (only possible without fast: the library's
  // compressor is made as it starts), or Exception when compression fails.
  void Encode(void* ioContext, png_rw_ptr writeData, const SampleRows& image);

  class Structures;

 private:
  bool fast_;
  std::unique_ptr<ParallelDeflate> deflate_;
  std::vector<std::uint8_t> band_;   // the rows of a fed image being made, without fast
  std::vector<png_bytep> bandRows_;  // and the library's table of them
  std::unique_ptr<Structures> structures_;
};

// What the header of a PNG stream says.
struct PNGHeader {
  png_uint_32 width = 0, height = 0;
  int bitDepth = 0, colorType = 0;
  bool interlaced = false;
  bool transparency = false;  // a tRNS chunk
  // The bits of one grey level: the bit depth, or 8 for a palette image.
  int SampleBits() const { return colorType == PNG_COLOR_TYPE_PALETTE ? 8 : bitDepth; }
};

// How the pixels of a decoded image stand as heights.
enum class PNGPixels {
  Grey,         // every pixel grey and opaque: the image is a heightmap
  NotGrey,      // a colour pixel whose channels differ
  Transparent,  // a pixel that is not fully opaque
};

// Reads a PNG stream through the library, with readData and ioContext as its input, and turns
// every pixel into a 16-bit grey sample. No gamma or colour transformation is applied, and every
// ancillary chunk but a palette's transparency is skipped unread. Each row read counts on the
// progress meter.
class PNGReader {
 public:
  // Throws Exception when the library's structures cannot be made.
  PNGReader(void* ioContext, png_rw_ptr readData);
  ~PNGReader();
  PNGReader(const PNGReader&) = delete;
  PNGReader& operator=(const PNGReader&) = delete;

  // Reads the stream up to the image data. Throws EPNGError.
  PNGHeader ReadHeader();

  // The number of rows ReadImage reads, the passes of an interlaced image counted separately.
  std::uint64_t RowsToRead() const;

  // Decodes the image after ReadHeader: image row y goes to rows[y] as width 16-bit samples,
  // least significant byte first, grey levels of fewer bits spread over the full range (level v
  // of depth d becomes v * 65535 / (2^d - 1)). Then reads the end of the stream. Stops at the
  // first pixel that is not a grey height and says which kind it was. Throws EPNGError.
  PNGPixels ReadImage(std::uint8_t* const* rows);

  // Has the names of the ancillary chunks kept as they are read, for a report; call before
  // ReadHeader. Their contents are still not kept.
  void RecordChunks();
  // The ancillary chunks read so far, in file order, when recorded.
  const std::vector<std::string>& Chunks() const { return kept_.list; }

  // The text of the first height record read so far (a tEXt chunk of the record's keyword, of
  // at most kRecordTextLimit + 1 characters kept); none when there was none.
  const std::optional<std::string>& Record() const { return kept_.record; }

  // What the library's chunk callback keeps: names when asked, and the height record.
  struct Kept {
    bool names = false;
    std::vector<std::string> list;
    std::optional<std::string> record;
  };

 private:
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  PNGHeader header_;
  std::vector<png_byte> row_;
  Kept kept_;
};
