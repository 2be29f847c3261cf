// How the samples of a raw heightmap are laid out in its file: the grid's size, the kind of
// sample, the byte order, a header to skip, the range of heights mapped onto 0..65535 and the
// value that marks a void. Both conversions and the inspection take one of these; the default is
// the classic layout, a square grid of 16-bit little-endian samples whose side comes from the
// file's length. Reshaping says what becomes of the grid on its way to the image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class SampleKind {
  UInt16,   // unsigned 16-bit: the samples are the image's samples
  Int16,    // signed 16-bit (two's complement), mapped through a range; -32768 is a void
  UInt8,    // unsigned 8-bit: b becomes b * 257
  Float32,  // 32-bit IEEE 754, mapped through a range; NaN is a void
};
enum class ByteOrder { LittleEndian, BigEndian };

// The kind of file the samples come from: a raw file, laid out as the rest of the layout says,
// or a format that carries its layout in itself, whose samples are loaded as the layout says.
enum class InputFormat {
  Raw,
  AsciiGrid,  // an ESRI ASCII grid: its numbers loaded as little-endian floats
  Tiff,       // a GeoTIFF or TIFF file: its samples decoded in the machine's (little-endian) order
  Mosaic,     // files joined by their places: their heights as the machine's floats
};

struct GridSize {
  std::uint32_t width = 0, height = 0;
  bool operator==(const GridSize&) const = default;
};

// Heights from low to high; for the kinds mapped through a range, low maps to 0 and high to
// 65535. Both ends are floats (the nearest float to what was asked for), so that every height a
// float can hold compares with them exactly.
struct HeightRange {
  double low = 0, high = 0;
};

struct Layout {
  std::optional<GridSize> size;  // none: a square whose side comes from the length
  SampleKind kind = SampleKind::UInt16;
  ByteOrder order = ByteOrder::LittleEndian;
  std::uint64_t offset = 0;          // bytes before the first sample, skipped
  std::optional<HeightRange> range;  // signed and floats: none, the file's own lowest and highest
  std::optional<double> nodata;      // every sample equal to it is a void
  InputFormat format = InputFormat::Raw;
  std::vector<std::string> sources;  // a mosaic's files
  // Read while other programs read it too (the jobs that write the tiles of one set): held for
  // reading only, not for sole use.
  bool sharedRead = false;

  std::size_t SampleBytes() const { return SampleBytesOf(kind); }
  bool BigEndian() const { return order == ByteOrder::BigEndian; }
  // The classic kind and shape, which keep the side rule for lengths that are not an exact square.
  bool Classic() const { return !size && kind == SampleKind::UInt16; }
  // Heights that reach the image through a range.
  bool Ranged() const { return kind == SampleKind::Int16 || kind == SampleKind::Float32; }

  static std::size_t SampleBytesOf(SampleKind kind) {
    switch (kind) {
      case SampleKind::UInt8: return 1;
      case SampleKind::Float32: return 4;
      default: return 2;
    }
  }
};

// Which parts of a layout the user gave on the command line, so that they win over what the
// inspection finds for --auto. A range and a no-data value are given when they are set.
struct LayoutGiven {
  bool size = false, kind = false, order = false, offset = false;
};

// A window of whole samples: the first column and row, and the size.
struct SampleWindow {
  std::uint32_t column = 0, row = 0;
  GridSize size;
  bool operator==(const SampleWindow&) const = default;
};

// A rectangle in a grid's coordinates.
struct Rectangle {
  double west = 0, south = 0, east = 0, north = 0;
};

// What becomes of the grid between the file and the image, beside its layout.
struct Reshaping {
  std::optional<SampleWindow> crop;  // cut to this window of samples first
  std::optional<Rectangle> window;   // cut to the samples that cover this area of the file's place
  std::optional<GridSize> resize;  // resampled onto this grid
  // quillmere: split into this many columns and rows of tiles. quillmere-raw: stitched from the
  // set of tiles the input belongs to (its grid comes from the tiles' names; the value is 0 x 0).
  std::optional<GridSize> tiles;
  // quillmere: of the tiles, write only this one (column, row), the same file the whole split
  // writes for it.
  struct TileIndex {
    std::uint32_t column = 0, row = 0;
  };
  std::optional<TileIndex> tile;
};

// The bytes of a grid of size of samples sampleBytes long, after offset bytes; none when the
// count does not fit in 64 bits. Every size that comes from a header, an option or a set of
// tiles is measured through this, so that no product or sum of sizes can wrap.
std::optional<std::uint64_t> GridBytes(GridSize size, std::uint64_t sampleBytes,
                                       std::uint64_t offset = 0);

// Why value cannot mark the voids of samples of kind, as " (...)"; none when it can: a value the
// kind holds exactly (for floats a finite one, compared as the nearest float).
std::optional<std::string> NodataReason(SampleKind kind, double value);

// A number as few digits as make it read back as the same double, as a value was given.
std::string NumberText(double value);

// "W x H", as the size line and the messages print a grid's size.
std::string SizeText(GridSize size);
// An area as --window takes it: "WEST,SOUTH,EAST,NORTH".
std::string AreaText(const Rectangle& area);

// "WxH", as --size takes it.
std::string SizeArgument(GridSize size);

// A height as few digits as make it read back as the same float.
std::string HeightText(double height);

// "16-bit", "16-bit signed", "8-bit", "32-bit float".
std::string KindText(SampleKind kind);

// "little-endian", "big-endian".
std::string OrderText(ByteOrder order);

// The options that give layout on the command line, as " --size 403x344 --signed ...": the size
// when it is not square or square is false, the kind, the byte order where the kind has one, the
// offset and the no-data value.
std::string LayoutOptions(const Layout& layout, bool square);
