// The compression of a 16-bit greyscale image's rows into one zlib stream, as a PNG's image data,
// by several threads at once. It knows nothing of files, of the console or of libpng.
//
// Every row is filtered with PNG's Up filter and deflated by ISA-L's igzip at its level 2. The
// filtered rows are cut into pieces of a fixed
// number of rows, which depends only on the width, and each piece is deflated on its own: primed
// with the 32 KiB of filtered data before it as the dictionary, and ended on a byte boundary (a
// sync flush; the last piece ends the stream). The pieces, in order, between the zlib header and
// the adler32 of all the data, form one valid zlib stream. The bytes therefore never depend on
// the number of threads. ISA-L's bytes depend on its code: every x86-64 processor with SSE4.2
// gets the same bytes, while its plain C code (older processors, 32-bit builds, other
// architectures) writes other, equally valid ones.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

// Filters an image row (width 16-bit samples, little-endian unless bigEndian) with PNG's Up
// filter into out (1 + 2 * width bytes): the filter type, then each byte of the row in PNG order
// (most significant first) less the byte of the row above (none for the top row).
void FilterUp(const std::uint8_t* row, const std::uint8_t* above, std::uint32_t width,
              bool bigEndian, std::uint8_t* out);

// Makes count rows of an image, from row first on (first 0 is the top row), one after another
// at out, 2 * width bytes each. May throw; the image is then abandoned.
using RowFeed = std::function<void(std::uint32_t first, std::uint32_t count, std::uint8_t* out)>;

class ParallelDeflate {
 public:
  // Starts threads workers (at least 1) and reserves every buffer they and the pieces need for
  // images up to maxWidth samples wide, so that nothing is allocated once an image is under way.
  // With fed, it also reserves the ring of rows that images started from a feed are made in.
  // Throws std::bad_alloc when a worker cannot be started or memory runs short.
  ParallelDeflate(std::uint32_t maxWidth, unsigned threads, bool fed = false);
  // Stops the workers and waits for them: none outlives the object.
  ~ParallelDeflate();
  ParallelDeflate(const ParallelDeflate&) = delete;
  ParallelDeflate& operator=(const ParallelDeflate&) = delete;

  // Starts on an image: height rows of width (at most maxWidth) 16-bit samples, least
  // significant byte first (most significant first when bigEndian), rows[0] the image's top row.
  // The rows must stay valid and unchanged until every piece has been handed out, or the object
  // goes. The previous image, if any, must have been handed out whole.
  void Start(const std::uint8_t* const* rows, std::uint32_t width, std::uint32_t height,
             bool bigEndian);
  // The same for an image whose rows feed makes, a few pieces at a time, in the ring reserved
  // for them (the object must have been made fed): Next calls it before it waits, so that only
  // the pieces in flight are ever held. feed must stay valid until every piece is handed out.
  void Start(const RowFeed& feed, std::uint32_t width, std::uint32_t height, bool bigEndian);

  std::size_t PieceCount() const { return pieces_; }
  // The number of image rows in piece.
  std::uint32_t PieceRows(std::size_t piece) const;

  // The bytes of the next piece of the stream, in order, waiting until a worker has them: the
  // zlib header before the first piece, the adler32 after the last. Valid until the next call.
  // Throws Exception when the compressor fails.
  std::span<const std::uint8_t> Next();

  // The rows per piece for an image of the given width.
  static std::uint32_t RowsPerPiece(std::uint32_t width);

 private:
  struct Slot {
    std::vector<std::uint8_t> bytes;  // the piece's compressed bytes
    std::uint32_t adler = 1;          // of the piece's filtered data
    std::size_t length = 0;           // of the piece's filtered data
    bool done = false;
  };
  struct Compressor;
  struct Worker {
    std::unique_ptr<Compressor> compressor;
    std::vector<std::uint8_t> filtered;  // a piece's rows and the rows of its dictionary
  };

  void Begin(const std::uint8_t* const* rows, const RowFeed* feed, std::uint32_t width,
             std::uint32_t height, bool bigEndian);
  // Image row y, where it is held.
  const std::uint8_t* Row(std::uint32_t y) const;
  // Where a fed piece's rows are made in the ring.
  std::uint8_t* RingPiece(std::size_t piece) const;
  void Work(Worker* worker);
  // Ends the workers that have started and waits for them.
  void StopWorkers() noexcept;
  // Filters and deflates piece into slot; false when the compressor fails.
  bool Compress(std::size_t piece, Worker* worker, Slot* slot);

  // The image under way: its rows, or the feed that makes them.
  const std::uint8_t* const* rows_ = nullptr;
  const RowFeed* feed_ = nullptr;
  std::vector<std::uint8_t> ring_;  // fed rows, ringPieceBytes_ for each piece
  std::size_t ringPieceBytes_ = 0;
  std::size_t loaded_ = 0;  // pieces whose rows are in place
  std::uint32_t width_ = 0, height_ = 0;
  bool bigEndian_ = false;
  std::uint32_t rowsPerPiece_ = 1;
  std::size_t pieces_ = 0;

  const std::size_t window_;  // pieces in flight at most: compressed and not yet handed out
  std::vector<Worker> state_;  // one for each worker
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Slot> slots_;
  std::size_t claimed_ = 0;   // pieces taken by workers
  std::size_t next_ = 0;      // the piece Next hands out
  std::size_t released_ = 0;  // pieces handed out and done with: their slots are free
  bool stop_ = false;
  const char* error_ = nullptr;  // set once, never allocated
  std::uint32_t adler_ = 1;      // of the data handed out so far
  std::vector<std::thread> workers_;
};
