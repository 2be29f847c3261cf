#include "Inspection.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "HeightMapping.h"
#include "Platform.h"
#include "RawFile.h"

namespace {

// How far a map may be from smooth and still look like a surface: the mean difference between
// neighbouring heights over the mean distance of a height from the mean height. Measured at 513
// and 1025: synthetic terrain 0.042, the real DEM 0.036, terrain with a flat sea 0.040 (16-bit
// and float alike), against 1.33 for white noise in either order. 0.5 lies far from both.
constexpr double kSurfaceRoughness = 0.5;
// How many times less neighbours must vary in one byte order than in the other for the order
// to be told: the same maps gave 42 to 348 (16-bit), and a wrong order of floats gave heights
// that are not finite; noise gives 1.0.
constexpr double kOrderRatio = 4;

struct Shape {
  GridSize size;
  SampleKind kind;
};

// How the heights of one layout vary, read in one byte order.
struct Reading {
  bool finite = true;
  double low = 0, high = 0;
  double neighbour = 0;  // mean |difference| between horizontal and vertical neighbours
  double spread = 0;     // mean |height - mean height|
  double Roughness() const { return spread > 0 ? neighbour / spread : 0; }
};

// Reads the heights straight from the file's bytes, twice over (range and mean, then spread
// and neighbours), so that a map of any size needs no copy.
Reading Read(const RawFile& raw, const Shape& shape, ByteOrder order) {
  const std::uint32_t width = shape.size.width, height = shape.size.height;
  const std::size_t count = std::size_t{width} * height;
  const bool floats = shape.kind == SampleKind::Float32;
  const auto at = [&](std::size_t i) -> double {
    const std::uint8_t* p = raw.data.get() + i * (floats ? 4 : 2);
    return floats ? LoadFloat(p, order)
           : order == ByteOrder::LittleEndian ? p[0] | p[1] << 8
                                              : p[1] | p[0] << 8;
  };
  Reading reading;
  double sum = 0;
  reading.low = INFINITY;
  reading.high = -INFINITY;
  for (std::size_t i = 0; i < count; ++i) {
    const double h = at(i);
    if (!std::isfinite(h)) {
      reading.finite = false;
      return reading;
    }
    reading.low = std::fmin(reading.low, h);
    reading.high = std::fmax(reading.high, h);
    sum += h;
  }
  const double mean = sum / static_cast<double>(count);
  double spread = 0, neighbour = 0, pairs = 0;
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::size_t row = std::size_t{y} * width;
    for (std::uint32_t x = 0; x < width; ++x) {
      const double h = at(row + x);
      spread += std::fabs(h - mean);
      if (x > 0) neighbour += std::fabs(h - at(row + x - 1)), ++pairs;
      if (y > 0) neighbour += std::fabs(h - at(row + x - width)), ++pairs;
    }
  }
  reading.spread = spread / static_cast<double>(count);
  reading.neighbour = pairs > 0 ? neighbour / pairs : 0;
  return reading;
}

std::string ShapeText(const Shape& shape) {
  return SizeText(shape.size) + (shape.kind == SampleKind::Float32 ? ", 32-bit float" : ", 16-bit");
}

const char* OrderText(ByteOrder order) {
  return order == ByteOrder::LittleEndian ? "little-endian" : "big-endian";
}

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", value);
  return text;
}

// The options that convert a file of the shape in the byte order.
std::string Options(const Shape& shape, ByteOrder order) {
  std::string options;
  if (shape.size.width != shape.size.height) {
    options += " --size " + std::to_string(shape.size.width) + "x" +
               std::to_string(shape.size.height);
  }
  if (shape.kind == SampleKind::Float32) options += " --float";
  if (order == ByteOrder::BigEndian) options += " --big-endian";
  return options.empty() ? "convert with no options" : "convert with" + options;
}

}  // namespace

void InspectHeightmap(const std::string& InputPath, const Layout& layout) {
  const RawFile raw = ReadRawBytes(InputPath);
  const auto length = static_cast<std::int64_t>(raw.length);
  WriteConsoleLine("Length: " + std::to_string(length) + " bytes");

  std::vector<Shape> shapes;
  const auto fits = [&](GridSize size, SampleKind kind) {
    const std::uint64_t bytes = std::uint64_t{size.width} * size.height * (kind == SampleKind::Float32 ? 4 : 2);
    if (size.width == 0 || bytes != static_cast<std::uint64_t>(length)) return;
    for (const Shape& s : shapes) {
      if (s.size == size && s.kind == kind) return;
    }
    shapes.push_back({size, kind});
  };
  for (const SampleKind kind : {SampleKind::UInt16, SampleKind::Float32}) {
    const auto side = static_cast<std::uint32_t>(
        std::llround(std::sqrt(static_cast<double>(length / (kind == SampleKind::Float32 ? 4 : 2)))));
    fits({side, side}, kind);
    if (layout.size) fits(*layout.size, kind);
  }
  if (shapes.empty()) {
    WriteConsoleLine("Fits: no square layout" +
                     std::string(layout.size ? " and not the given size" : " (give --size WxH)"));
    WriteConsoleLine("Looks like: unclear");
    return;
  }

  const Shape* best = nullptr;
  ByteOrder bestOrder = ByteOrder::LittleEndian;
  double bestRoughness = INFINITY;
  bool bestFlat = false;
  for (const Shape& shape : shapes) {
    const std::string name = ShapeText(shape);
    WriteConsoleLine("Fits: " + name);
    Reading readings[2];
    for (const ByteOrder order : {ByteOrder::LittleEndian, ByteOrder::BigEndian}) {
      const Reading& r = readings[static_cast<int>(order)] = Read(raw, shape, order);
      WriteConsoleLine("Heights, " + name + ", " + OrderText(order) + ": " +
                       (r.finite ? HeightText(r.low) + " to " + HeightText(r.high)
                                 : std::string("not all finite")));
    }
    const Reading &little = readings[0], &big = readings[1];
    const bool flat = (little.finite && little.spread == 0) || (big.finite && big.spread == 0);
    ByteOrder order = ByteOrder::LittleEndian;
    bool told = true;
    if (flat) {
      WriteConsoleLine("Byte order, " + name + ": cannot be told, the map is flat");
    } else if (!little.finite || !big.finite) {
      told = little.finite || big.finite;
      order = little.finite ? ByteOrder::LittleEndian : ByteOrder::BigEndian;
      WriteConsoleLine("Byte order, " + name + ": " +
                       (told ? std::string(OrderText(order)) + ", the other gives heights that are not finite"
                             : std::string("neither gives finite heights")));
    } else {
      // 16-bit heights share one scale in both orders, so their neighbours compare directly.
      // Floats are compared relative to each order's own spread, since a wrong order can shrink
      // every height (mantissa bytes read as the exponent) as well as scatter them.
      const bool floats = shape.kind == SampleKind::Float32;
      const double a = floats ? little.Roughness() : little.neighbour;
      const double b = floats ? big.Roughness() : big.neighbour;
      order = a <= b ? ByteOrder::LittleEndian : ByteOrder::BigEndian;
      const double ratio = std::fmin(a, b) > 0 ? std::fmax(a, b) / std::fmin(a, b) : INFINITY;
      told = ratio >= kOrderRatio;
      WriteConsoleLine("Byte order, " + name + ": " + OrderText(order) + ", neighbours vary " +
                       Number(ratio) + " times less than " +
                       OrderText(order == ByteOrder::LittleEndian ? ByteOrder::BigEndian
                                                                  : ByteOrder::LittleEndian));
    }
    const double roughness = readings[static_cast<int>(order)].Roughness();
    if (!flat && readings[static_cast<int>(order)].finite) {
      WriteConsoleLine("Roughness, " + name + ", " + OrderText(order) + ": " + Number(roughness) +
                       " (a surface lies below " + Number(kSurfaceRoughness) +
                       ", noise near 1.3)");
    }
    if (!told || (!flat && roughness > kSurfaceRoughness) || roughness >= bestRoughness) continue;
    best = &shape;
    bestOrder = order;
    bestRoughness = roughness;
    bestFlat = flat;
  }
  if (best == nullptr) {
    WriteConsoleLine("Looks like: unclear");
  } else if (bestFlat) {
    WriteConsoleLine("Looks like: " + ShapeText(*best) + ", flat, either byte order: " +
                     Options(*best, ByteOrder::LittleEndian));
  } else {
    WriteConsoleLine("Looks like: " + ShapeText(*best) + ", " + OrderText(bestOrder) + ": " +
                     Options(*best, bestOrder));
  }
}
