// How the samples of a raw heightmap are laid out in its file: the grid's size, the kind of
// sample, the byte order, and for floating-point heights the range mapped onto 0..65535. Both
// conversions and the inspection take one of these; the default is the classic layout, a square
// grid of 16-bit little-endian samples whose side comes from the file's length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

enum class SampleKind { UInt16, Float32 };
enum class ByteOrder { LittleEndian, BigEndian };

struct GridSize {
  std::uint32_t width = 0, height = 0;
  bool operator==(const GridSize&) const = default;
};

// Heights from low to high; for floats, low maps to 0 and high to 65535.
struct HeightRange {
  double low = 0, high = 0;
};

struct Layout {
  std::optional<GridSize> size;  // none: a square whose side comes from the length
  SampleKind kind = SampleKind::UInt16;
  ByteOrder order = ByteOrder::LittleEndian;
  std::optional<HeightRange> range;  // floats only; none: the file's own lowest and highest

  std::size_t SampleBytes() const { return kind == SampleKind::Float32 ? 4 : 2; }
  bool BigEndian() const { return order == ByteOrder::BigEndian; }
  // The classic layout, which keeps the side rule for lengths that are not an exact square.
  bool Classic() const { return !size && kind == SampleKind::UInt16; }
};

// "W x H", as the size line and the messages print a grid's size.
std::string SizeText(GridSize size);

// A height as few digits as make it read back as the same float.
std::string HeightText(double height);
