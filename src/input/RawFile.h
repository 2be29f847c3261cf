// Reading a raw heightmap file: held for sole use while it is read, refused when it is too
// large, is a PNG image or a header file, and measured against its layout.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Layout.h"
#include "Platform.h"

// Raw files of this length or more are beyond the format's signed 32-bit length.
constexpr std::int64_t kRawLengthLimit = std::int64_t{1} << 31;

// How a raw file's samples are held: read whole into memory, or read where they lie in the file
// (the file held open as it was opened): mapped read-only, or, where the system has no address
// space for a mapping (a 32-bit program and a map of 2 GiB or more), read a window at a time,
// so that memory does not grow with it.
enum class SampleHolding { Whole, Mapped };

// Called with each piece of the samples as soon as it is read: its bytes and their number, a
// whole number of samples except at the end.
using PieceRead = std::function<void(const std::uint8_t* piece, std::size_t bytes)>;

// Samples made only as they are first read, for a job that needs a part of a large map (a tile
// of a set, a window cut out): each stretch is made once, and read back from where it was put.
class SamplesOnDemand {
 public:
  virtual ~SamplesOnDemand() = default;
  // Makes the samples the n bytes from byte at on hold, those not made yet, and gives the
  // stretch of bytes made with them, [first, last): the parts they are made in. Throws Exception.
  virtual std::pair<std::size_t, std::size_t> Make(std::size_t at, std::size_t n) = 0;
  // Reads n bytes of made samples from byte at on into out. Throws Exception.
  virtual void Read(std::size_t at, std::size_t n, std::uint8_t* out) = 0;
};

struct RawFile {
  Buffer data;
  FileHandle file;      // the file read where it lies, held while its samples are read
  FileMapping mapping;  // a mapped file's bytes
  // The file's bytes after the layout's offset, within data or the mapping; none for a file read
  // a window at a time. A mapping's bytes are read-only: nothing may write them.
  std::uint8_t* samples = nullptr;
  std::size_t length = 0;  // of the samples' bytes
  GridSize size;           // the grid the layout gives; none for MapRawBytes
  std::int64_t start = 0;  // where the samples begin in the file read where it lies
  std::string readError;   // the line a window that cannot be read throws
  // Samples made as they are read, read a window at a time; none for a file's own samples.
  std::unique_ptr<SamplesOnDemand> onDemand;

  bool Mapped() const { return mapping.data() != nullptr; }
  // Read where it lies a window at a time, through Bytes.
  bool Windowed() const { return samples == nullptr && (file || onDemand); }
  // The n bytes of the samples from byte at on: where they lie in memory, or, for a file read a
  // window at a time, in the window, read from the file when they lie outside it. A window's bytes
  // are valid until the next call. Throws Exception when the file cannot be read.
  const std::uint8_t* Bytes(std::size_t at, std::size_t n) {
    if (samples != nullptr) return samples + at;
    if (at < windowAt_ || at + n > windowAt_ + windowBytes_) Window(at, n);
    return window_.data() + (at - windowAt_);
  }
  // Says that bytes more of a mapped file's samples have been read: each time they add up to a
  // few dozen MiB, the pages taken in are handed back, so that no pass over the file holds it.
  void Touched(std::size_t bytes) {
    touched_ += bytes;
    if (touched_ >= kTouchedBytes) Release();
  }
  // The samples are read and handed on in pieces of this many bytes: a multiple of every
  // sample's size.
  static constexpr std::size_t kPieceBytes = std::size_t{4} << 20;
  // Hands n bytes of the samples from byte at on to piece, a piece at a time, handing back a
  // mapping's pages as they add up. Throws Exception when a window cannot be read.
  void Scan(std::size_t at, std::size_t n, const PieceRead& piece) {
    for (const std::size_t end = at + n; at < end;) {
      const std::size_t bytes = std::min(kPieceBytes, end - at);
      piece(Bytes(at, bytes), bytes);
      Touched(bytes);
      at += bytes;
    }
  }
  // Says that a read lying far from the others (a row here and there over the map) is done: the
  // system maps the whole cached folio around a fault, megabytes where the file's cache holds
  // large folios, so such reads' pages would add up to the file's size; they are handed back at
  // once.
  void ReadApartDone() { Release(); }
  // Says that n bytes of the samples from byte at on are about to be read, by reads that may
  // come back to a stretch of the file already read (the rows of each tile across a band): the
  // pages taken in lie within the stretch that the reads since the last hand-back span, with the
  // pages the system maps around them, so that stretch is what counts. When it would reach a few
  // dozen MiB, the pages are handed back first.
  void Read(std::size_t at, std::size_t n) {
    const std::size_t low = std::min(low_, at), high = std::max(high_, at + n);
    if (!Keeps(high - low)) {
      Release();
      low_ = at;
      high_ = at + n;
    } else {
      low_ = low;
      high_ = high;
    }
  }
  // True when a stretch of the file of this many bytes stays mapped while it is read again.
  bool Keeps(std::uint64_t stretch) const {
    return touched_ + stretch + 2 * kReadSlack < kTouchedBytes;
  }
  // Copies n bytes of the samples of a file read where it lies from byte at on to out, read from
  // the file itself rather than through a mapping or a window; false when it cannot be read.
  // Throws Exception when samples made on demand cannot be made.
  bool CopyOut(std::size_t at, std::size_t n, std::uint8_t* out) const {
    if (onDemand) {
      onDemand->Make(at, n);
      onDemand->Read(at, n, out);
      return true;
    }
    return ReadFullyAt(file, start + static_cast<std::int64_t>(at), out, n);
  }
  // Makes the samples of the n bytes from byte at on now, when they are made on demand, so that
  // a part that cannot be made fails before anything is written. Throws Exception.
  void Make(std::size_t at, std::size_t n) {
    if (onDemand && n > 0) onDemand->Make(at, n);
  }
  // Hands back every page of a mapped file taken in so far.
  void Release() {
    mapping.Release();
    touched_ = 0;
    low_ = SIZE_MAX;
    high_ = 0;
  }

 private:
  static constexpr std::size_t kTouchedBytes = std::size_t{16} << 20;
  // Reads the window of the file that holds the n bytes from byte at on. Throws Exception.
  void Window(std::size_t at, std::size_t n);
  std::vector<std::uint8_t> window_;
  std::size_t windowAt_ = 0, windowBytes_ = 0;
  // A read of a part of a row takes in more than its bytes: the system maps the pages around a
  // fault as well, and the cached folio they lie in. A read counts as this much more.
  static constexpr std::size_t kReadSlack = std::size_t{256} << 10;
  std::size_t touched_ = 0;
  std::size_t low_ = SIZE_MAX, high_ = 0;  // the stretch Read since the last hand-back
};

// Where made samples are kept: held in memory; in a scratch file in folder ("" for the current
// one) when they take more than MadeSamples::kHeldBytes, made whole, or, for a job that reads a
// part of the map, each part as it is first read where the format can (OnDemand); or nowhere,
// only handed to the piece reader, for a report that reads them once.
struct Keeping {
  enum class Place { Memory, Scratch, OnDemand, Nowhere };
  Place place = Place::Memory;
  std::string folder;
};

// Samples made rather than read where they lie in a file: a format that is decoded (a GeoTIFF, an
// ESRI ASCII grid), or a window cut out of a map; made as a raw file's samples, a row after
// another in the file's order. They are held in memory, or, when the conversion reads them where
// they lie and they take more than kHeldBytes, written to a scratch file in a folder it names and
// mapped from there, so that memory does not grow with the map: the scratch file goes when the
// raw file does. A report that reads them once keeps none.
class MadeSamples {
 public:
  static constexpr std::uint64_t kHeldBytes = std::uint64_t{16} << 20;
  // The samples of kind for a grid of size, made from the file at path by doing ("decoding
  // PATH"), handed to pieceRead as they are put, and kept as keeping says. Throws Exception:
  // tooLarge, when they are to be kept and are 2 GiB or more and cannot go to a scratch file (or
  // are more than the system's address space counts); std::bad_alloc.
  MadeSamples(GridSize size, SampleKind kind, const std::string& path, const std::string& doing,
              const Keeping& keeping, const PieceRead& pieceRead, const std::string& tooLarge);
  // Where the maker makes the n bytes of samples that go at byte at, up to the next Room: the
  // held samples themselves, or a buffer of n bytes.
  std::uint8_t* Room(std::uint64_t at, std::size_t n);
  // The n bytes at bytes are the samples from byte at on: put in place and handed on. Throws
  // Exception when the scratch file cannot take them.
  void Put(std::uint64_t at, const std::uint8_t* bytes, std::size_t n);
  // Reads the n bytes put from byte at on back into out, for a maker that changes them (samples
  // that are kept). Throws Exception when the scratch file cannot give them.
  void Get(std::uint64_t at, std::size_t n, std::uint8_t* out);
  // The samples, once every one is put: held, or read from the scratch file where they lie
  // (mapped, or a window at a time where it cannot be mapped); none, with the grid's size, when
  // they are kept nowhere.
  RawFile Finish();
  // True when the samples go to a scratch file rather than memory.
  bool InScratchFile() const { return static_cast<bool>(scratch_); }

 private:
  // Makes the buffer that holds the samples. Throws Exception (tooLarge) and std::bad_alloc.
  void Hold();

  RawFile raw_;
  SampleKind kind_;
  bool kept_;
  std::uint64_t length_ = 0;
  std::string path_, doing_, folder_, tooLarge_;
  PieceRead pieceRead_;
  FileHandle scratch_;
  std::vector<std::uint8_t> band_;
};

// Samples to read from a byte on, n bytes at a time, wherever they are: in memory, or through a
// reader that gives the n bytes from any byte on (a raw file read a window at a time), valid until
// the next read.
class SampleBytes {
 public:
  using Reader = std::function<const std::uint8_t*(std::size_t at, std::size_t n)>;
  // Samples in memory: a pointer stands for them, as it would for the reads.
  SampleBytes(const std::uint8_t* data) : data_(data) {}  // NOLINT(google-explicit-constructor)
  explicit SampleBytes(Reader read) : read_(std::move(read)) {}
  // The samples read as a raw file's are, through Bytes.
  static SampleBytes Of(RawFile& raw) {
    if (!raw.Windowed()) return {raw.samples};
    return SampleBytes([&raw](std::size_t at, std::size_t n) { return raw.Bytes(at, n); });
  }

  const std::uint8_t* At(std::size_t at, std::size_t n) const {
    return read_ ? read_(base_ + at, n) : data_ + base_ + at;
  }
  // The samples from byte k on.
  SampleBytes operator+(std::size_t k) const {
    SampleBytes from = *this;
    from.base_ += k;
    return from;
  }

 private:
  const std::uint8_t* data_ = nullptr;
  Reader read_;
  std::size_t base_ = 0;
};

// Reads the samples of the file at path after writing the size line of the grid that layout gives
// it, handing every piece to pieceRead when given. Held whole, 8-bit samples are read into the
// second half of a buffer twice their length, so that they can be widened to 16 bits where they
// lie. Mapped, the pieces are read through the mapping, handed back as they go, and a file of
// 2 GiB or more is taken in any layout but the classic one (where there is address space for
// it); where the system cannot map it, it is held whole. Throws Exception: the file cannot be
// opened or read, is too large, is a PNG image or a header file, or its length does not fit the
// layout.
RawFile LoadRawFile(const std::string& path, const Layout& layout,
                    const PieceRead& pieceRead = {}, SampleHolding holding = SampleHolding::Whole);

// The whole file at path with the same refusals, whatever its length: mapped where it lies, so
// that a reader of a few of its rows takes in only those (the reader hands the pages back), or
// read whole where the system cannot map it.
RawFile MapRawBytes(const std::string& path);

// The side of the square 16-bit grid a file of length bytes holds: the integer nearest to the
// square root of the number of whole samples.
std::uint32_t SideForLength(std::int64_t length);

// The grid length bytes of samples hold in layout (after its offset): a given size must match
// the length exactly, and so must a square of any kind but the classic one, which follows the
// side rule. Throws the size mismatch, naming path.
GridSize GridForLength(const Layout& layout, std::int64_t length, const std::string& path);
