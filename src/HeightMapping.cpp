#include "HeightMapping.h"

#include <algorithm>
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

namespace {

// Floats are worked on in blocks, loaded into a local array first, so that the loops over them
// need no byte handling or library call and the compiler can vectorize them.
constexpr std::size_t kBlock = 4096;

void LoadFloats(const std::uint8_t* data, std::size_t count, ByteOrder order, float* out) {
  std::memcpy(out, data, 4 * count);
  if (order == ByteOrder::LittleEndian) return;
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = std::bit_cast<float>(__builtin_bswap32(std::bit_cast<std::uint32_t>(out[i])));
  }
}

}  // namespace

// A float's bits turned into a number that orders as the float does: negative floats below
// positive ones, each in its order. NaNs land beyond the infinities, so the lowest and highest
// keys of a map with a NaN are not finite heights.
std::uint32_t OrderKey(std::uint32_t bits) {
  return bits ^ (static_cast<std::uint32_t>(static_cast<std::int32_t>(bits) >> 31) | 0x80000000u);
}

float FromOrderKey(std::uint32_t key) {
  return std::bit_cast<float>((key & 0x80000000u) != 0 ? key ^ 0x80000000u : ~key);
}

FloatScan::FloatScan(ByteOrder order) : order_(order) {}

void FloatScan::Add(const std::uint8_t* data, std::size_t count) {
  // The lowest and highest keys, in integer loops the compiler vectorizes.
  std::uint32_t lowKey = lowKey_, highKey = highKey_;
  float block[kBlock];
  std::uint32_t keys[kBlock];
  for (std::size_t start = 0; start < count; start += kBlock) {
    const std::size_t n = std::min(kBlock, count - start);
    LoadFloats(data + 4 * start, n, order_, block);
    std::memcpy(keys, block, 4 * n);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t key = OrderKey(keys[i]);
      lowKey = std::min(lowKey, key);
      highKey = std::max(highKey, key);
    }
  }
  lowKey_ = lowKey;
  highKey_ = highKey;
}

HeightRange FloatHeightRange(const FloatScan& scan, const std::uint8_t* data, std::size_t count,
                             std::uint32_t width, const std::optional<HeightRange>& given,
                             const std::string& path) {
  const ByteOrder order = scan.Order();
  const float low = FromOrderKey(scan.LowKey()), high = FromOrderKey(scan.HighKey());
  // The place of the first height that is amiss takes one more look.
  const bool finite = std::isfinite(low) && std::isfinite(high);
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

namespace {

// Maps n floats onto samples: v = (h - low) * scale, rounded to the nearest. Heights lie within
// the range, so the value is never negative: adding a half and truncating rounds it.
[[gnu::always_inline]] inline void MapLoop(const float* heights, std::size_t n, double low,
                                           double scale, std::uint16_t* samples) {
  for (std::size_t i = 0; i < n; ++i) {
    samples[i] = static_cast<std::uint16_t>(static_cast<std::int32_t>((heights[i] - low) * scale + 0.5));
  }
}

void MapBlock(const float* heights, std::size_t n, double low, double scale,
              std::uint16_t* samples) {
  MapLoop(heights, n, low, scale, samples);
}

#if defined(__x86_64__) || defined(__i386__)
// The same loop compiled for AVX2, four doubles at a time, for the processors that have it.
__attribute__((target("avx2"))) void MapBlockAVX2(const float* heights, std::size_t n, double low,
                                                  double scale, std::uint16_t* samples) {
  MapLoop(heights, n, low, scale, samples);
}
#endif

}  // namespace

void FloatsToSamples(std::uint8_t* data, std::size_t count, ByteOrder order, HeightRange range) {
  // The scale is taken once: (h - low) * (65535 / span) differs from (h - low) / span * 65535 in
  // the last bit of a double at most, which moves no sample unless it lies a hair from a half.
  const double span = range.high - range.low;
  const double scale = span > 0 ? 65535 / span : 0.0;
  auto map = MapBlock;
#if defined(__x86_64__) || defined(__i386__)
  if (__builtin_cpu_supports("avx2")) map = MapBlockAVX2;
#endif
  float block[kBlock];
  // Stored as the machine's own 16-bit numbers, which are the file's little-endian samples.
  static_assert(std::endian::native == std::endian::little);
  std::uint16_t samples[kBlock];
  // The samples of a block are written at 2 * start, before the floats of every later block;
  // the block's own floats have been loaded by then.
  for (std::size_t start = 0; start < count; start += kBlock) {
    const std::size_t n = std::min(kBlock, count - start);
    LoadFloats(data + 4 * start, n, order, block);
    map(block, n, range.low, scale, samples);
    std::memcpy(data + 2 * start, samples, 2 * n);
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
