#include "HeightMapping.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "Exception.h"

void SwapSampleBytes(std::uint8_t* data, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {  // a loop the compiler vectorizes
    std::uint16_t sample;
    std::memcpy(&sample, data + 2 * i, 2);
    sample = static_cast<std::uint16_t>(sample << 8 | sample >> 8);
    std::memcpy(data + 2 * i, &sample, 2);
  }
}

float LoadFloat(const std::uint8_t* data, ByteOrder order) {
  const std::uint32_t bits =
      order == ByteOrder::LittleEndian
          ? std::uint32_t{data[0]} | std::uint32_t{data[1]} << 8 | std::uint32_t{data[2]} << 16 |
                std::uint32_t{data[3]} << 24
          : std::uint32_t{data[3]} | std::uint32_t{data[2]} << 8 | std::uint32_t{data[1]} << 16 |
                std::uint32_t{data[0]} << 24;
  return std::bit_cast<float>(bits);
}

namespace {

void StoreFloat(std::uint8_t* out, float value, ByteOrder order) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) {
    const int shift = order == ByteOrder::LittleEndian ? 8 * i : 24 - 8 * i;
    out[i] = static_cast<std::uint8_t>(bits >> shift);
  }
}

std::string Place(std::size_t index, std::uint32_t width, const std::string& path) {
  return "row " + std::to_string(index / width) + ", column " + std::to_string(index % width) +
         ": " + path;
}

}  // namespace

HeightRange FloatHeightRange(const std::uint8_t* data, std::size_t count, std::uint32_t width,
                             ByteOrder order, const std::optional<HeightRange>& given,
                             const std::string& path) {
  float low = INFINITY, high = -INFINITY;
  bool number = true;
  for (std::size_t i = 0; i < count; ++i) {
    const float h = LoadFloat(data + 4 * i, order);
    low = std::fmin(low, h);
    high = std::fmax(high, h);
    number = number && h == h;
  }
  // fmin and fmax pass over NaN, which the last test catches; the place of the first height
  // that is amiss takes one more look.
  const bool finite = number && std::isfinite(low) && std::isfinite(high);
  const bool inside = !given || (low >= given->low && high <= given->high);
  if (count > 0 && (!finite || !inside)) {
    for (std::size_t i = 0; i < count; ++i) {
      const float h = LoadFloat(data + 4 * i, order);
      if (!std::isfinite(h)) throw Exception("Not a finite height at " + Place(i, width, path));
      if (given && (h < given->low || h > given->high)) {
        throw Exception("Height outside the range at " + Place(i, width, path));
      }
    }
  }
  if (given) return *given;
  if (count == 0) return {};
  return {low, high};
}

void FloatsToSamples(std::uint8_t* data, std::size_t count, ByteOrder order, HeightRange range) {
  const double span = range.high - range.low;
  // Sample i is written at byte 2i, at or before float i's bytes, which are read first.
  for (std::size_t i = 0; i < count; ++i) {
    const double h = LoadFloat(data + 4 * i, order);
    const auto v =
        span > 0 ? static_cast<std::uint16_t>(std::lround((h - range.low) / span * 65535)) : 0;
    data[2 * i] = static_cast<std::uint8_t>(v & 0xff);
    data[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
  }
}

void SamplesToFloats(const std::uint8_t* samples, std::size_t count, std::uint8_t* out,
                     ByteOrder order, HeightRange range) {
  const double span = range.high - range.low;
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned v = samples[2 * i] | unsigned{samples[2 * i + 1]} << 8;
    StoreFloat(out + 4 * i, static_cast<float>(range.low + v * span / 65535), order);
  }
}
