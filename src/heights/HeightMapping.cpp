#include "HeightMapping.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "Exception.h"

// Samples are handed to the image as the machine's own 16-bit numbers, which are little-endian.
static_assert(std::endian::native == std::endian::little);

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

// Heights are worked on in blocks, loaded into a local array first, so that the loops over them
// need no byte handling or library call and the compiler can vectorize them.
constexpr std::size_t kBlock = 4096;

constexpr float kVoid = std::numeric_limits<float>::quiet_NaN();

// The samples of one kind as numbers, in loops the compiler vectorizes.
template <typename T>
void LoadIntegers(const std::uint8_t* samples, std::size_t count, bool swap, float* out) {
  for (std::size_t i = 0; i < count; ++i) {
    T value;
    std::memcpy(&value, samples + sizeof(T) * i, sizeof(T));
    if constexpr (sizeof(T) == 2) {
      if (swap) value = static_cast<T>(__builtin_bswap16(static_cast<std::uint16_t>(value)));
    }
    out[i] = static_cast<float>(value);
  }
}

void LoadFloats(const std::uint8_t* samples, std::size_t count, bool swap, float* out) {
  std::memcpy(out, samples, 4 * count);
  if (!swap) return;
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = std::bit_cast<float>(__builtin_bswap32(std::bit_cast<std::uint32_t>(out[i])));
  }
}

}  // namespace

void LoadHeights(const std::uint8_t* samples, std::size_t count, const VoidRule& rule, float* out) {
  const bool swap = rule.order == ByteOrder::BigEndian;
  float marker = kVoid;  // a value that no height equals: NaN compares unequal to everything
  switch (rule.kind) {
    case SampleKind::UInt16:
      LoadIntegers<std::uint16_t>(samples, count, swap, out);
      break;
    case SampleKind::Int16:
      LoadIntegers<std::int16_t>(samples, count, swap, out);
      marker = -32768;
      break;
    case SampleKind::UInt8:
      LoadIntegers<std::uint8_t>(samples, count, false, out);
      break;
    case SampleKind::Float32:
      LoadFloats(samples, count, swap, out);  // a NaN is already a void
      break;
  }
  const float nodata = rule.nodata ? static_cast<float>(*rule.nodata) : kVoid;
  if (marker != marker && nodata != nodata) return;
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = out[i] == marker || out[i] == nodata ? kVoid : out[i];
  }
}

namespace {

// The signed samples' scan without a no-data value of their own, in 16-bit lanes the compiler
// vectorizes. Each height h is taken as the key h + 32768, so that the void marker -32768 is key
// 0: it takes part in the highest key as the least there is, and, less one, wraps around to
// take part in the lowest as the most there is.
template <bool Swap>
std::uint32_t ScanSignedBlock(const std::uint8_t* data, std::size_t n, std::uint16_t* lowKey,
                              std::uint16_t* highKey) {
  std::uint16_t low = *lowKey, high = *highKey;
  std::uint32_t voids = 0;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint16_t bits;
    std::memcpy(&bits, data + 2 * i, 2);
    if constexpr (Swap) bits = __builtin_bswap16(bits);
    const auto key = static_cast<std::uint16_t>(bits ^ 0x8000u);
    low = std::min<std::uint16_t>(low, static_cast<std::uint16_t>(key - 1));
    high = std::max<std::uint16_t>(high, key);
    voids += key == 0 ? 1u : 0u;
  }
  *lowKey = low;
  *highKey = high;
  return voids;
}

}  // namespace

void HeightScan::Add(const std::uint8_t* data, std::size_t count) {
  const std::size_t bytes = Layout::SampleBytesOf(rule_.kind);
  std::uint64_t voids = 0;
  if (rule_.kind == SampleKind::Int16 && (!rule_.nodata || *rule_.nodata == -32768)) {
    std::uint16_t lowKey = 0xffff, highKey = 0;  // lowKey holds key - 1
    for (std::size_t start = 0; start < count; start += kBlock) {
      const std::size_t n = std::min(kBlock, count - start);
      voids += rule_.order == ByteOrder::BigEndian
                   ? ScanSignedBlock<true>(data + 2 * start, n, &lowKey, &highKey)
                   : ScanSignedBlock<false>(data + 2 * start, n, &lowKey, &highKey);
    }
    voids_ += voids;
    if (highKey != 0) {  // a valid height was seen
      low_ = std::min(low_, lowKey + 1 - 32768.0);
      high_ = std::max(high_, highKey - 32768.0);
    }
    return;
  }
  float block[kBlock];
  // Lowest and highest in float, with NaN (a void) taking no part: the comparisons below are
  // false for it. Infinities are kept, and found again by ResolveRange.
  float low = static_cast<float>(low_), high = static_cast<float>(high_);
  for (std::size_t start = 0; start < count; start += kBlock) {
    const std::size_t n = std::min(kBlock, count - start);
    LoadHeights(data + bytes * start, n, rule_, block);
    std::uint32_t blockVoids = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const float h = block[i];
      low = h < low ? h : low;
      high = h > high ? h : high;
      blockVoids += h != h ? 1 : 0;
    }
    voids += blockVoids;
  }
  low_ = low;
  high_ = high;
  voids_ += voids;
  infinite_ = infinite_ || std::isinf(low) || std::isinf(high);
}

namespace {

std::string Place(std::size_t index, std::uint32_t width, const std::string& path) {
  return "row " + std::to_string(index / width) + ", column " + std::to_string(index % width) +
         ": " + path;
}

}  // namespace

HeightRange ResolveRange(
    const HeightScan& scan,
    const std::function<const std::uint8_t*(std::size_t at, std::size_t n)>& read,
    std::size_t count, std::uint32_t width, const VoidRule& rule,
    const std::optional<HeightRange>& given, const std::string& path) {
  const bool inside = !given || !scan.Any() ||
                      (scan.Low() >= given->low && scan.High() <= given->high);
  if (scan.Infinite() || !inside) {
    // The place of the first height that is amiss takes one more look.
    const std::size_t bytes = Layout::SampleBytesOf(rule.kind);
    float block[kBlock];
    for (std::size_t start = 0; start < count; start += kBlock) {
      const std::size_t n = std::min(kBlock, count - start);
      LoadHeights(read(bytes * start, bytes * n), n, rule, block);
      for (std::size_t i = 0; i < n; ++i) {
        const float h = block[i];
        if (std::isinf(h)) {
          throw Exception("Not a finite height at " + Place(start + i, width, path));
        }
        if (given && (h < given->low || h > given->high)) {
          throw Exception("Height outside the range at " + Place(start + i, width, path) +
                          " (height " + HeightText(h) + "; the file's heights lie from " +
                          HeightText(scan.Low()) + " to " + HeightText(scan.High()) + ")");
        }
      }
    }
  }
  if (given) return *given;
  if (!scan.Any()) return {};
  return {scan.Low(), scan.High()};
}

SampleMapping MappingFor(SampleKind kind, const HeightRange& range) {
  switch (kind) {
    case SampleKind::UInt16:
      return {0, 1};
    case SampleKind::UInt8:
      return {0, 257};
    default: {
      // Both ends are floats, so the span is at most twice the largest float and 65535 over it
      // is finite for any span above zero: nothing here overflows a double.
      const double span = range.high - range.low;
      return {range.low, span > 0 ? 65535 / span : 0.0};
    }
  }
}

namespace {

// Maps n heights onto samples, each held within 0..65535 and rounded to the nearest; a NaN
// becomes 0.
[[gnu::always_inline]] inline void MapLoop(const float* heights, std::size_t n, double low,
                                           double scale, std::uint16_t* samples) {
  for (std::size_t i = 0; i < n; ++i) {
    const double mapped = (heights[i] - low) * scale;
    const double held = mapped > 0 ? (mapped < 65535 ? mapped : 65535) : 0;
    samples[i] = static_cast<std::uint16_t>(static_cast<std::int32_t>(held + 0.5));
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

namespace {

// Maps count samples of the rule's kind through loaded heights, block by block: the samples of a
// block are written at 2 * start, at or before the heights of every later block; the block's own
// heights have been loaded by then.
void MapBlocks(const std::uint8_t* source, std::uint8_t* out, std::size_t count,
               const VoidRule& rule, const SampleMapping& mapping) {
  auto map = MapBlock;
#if defined(__x86_64__) || defined(__i386__)
  if (__builtin_cpu_supports("avx2")) map = MapBlockAVX2;
#endif
  const std::size_t bytes = Layout::SampleBytesOf(rule.kind);
  float block[kBlock];
  std::uint16_t samples[kBlock];
  for (std::size_t start = 0; start < count; start += kBlock) {
    const std::size_t n = std::min(kBlock, count - start);
    LoadHeights(source + bytes * start, n, rule, block);
    map(block, n, mapping.low, mapping.scale, samples);
    std::memcpy(out + 2 * start, samples, 2 * n);
  }
}

}  // namespace

SampleMapper::SampleMapper(const VoidRule& rule, const SampleMapping& mapping)
    : rule_(rule), mapping_(mapping) {
  if (rule.kind != SampleKind::Int16) return;
  // Signed samples take one of 65536 values: each sample's stored bits index a table of the
  // samples that the same mapping gives them.
  table_.resize(65536);
  std::vector<std::uint8_t> stored(2 * table_.size());
  for (std::size_t bits = 0; bits < table_.size(); ++bits) std::memcpy(&stored[2 * bits], &bits, 2);
  MapBlocks(stored.data(), reinterpret_cast<std::uint8_t*>(table_.data()), table_.size(), rule,
            mapping);
}

void SampleMapper::Map(const std::uint8_t* source, std::uint8_t* out, std::size_t count) const {
  switch (rule_.kind) {
    case SampleKind::UInt16:
      return;
    case SampleKind::UInt8:
      // b * 257 is exact; each sample is written at 2i, at or before byte count + i still to read.
      for (std::size_t i = 0; i < count; ++i) {
        const std::uint16_t sample = static_cast<std::uint16_t>(source[i] * 257u);
        std::memcpy(out + 2 * i, &sample, 2);
      }
      return;
    case SampleKind::Int16:
      for (std::size_t i = 0; i < count; ++i) {
        std::uint16_t bits;
        std::memcpy(&bits, source + 2 * i, 2);
        std::memcpy(out + 2 * i, &table_[bits], 2);
      }
      return;
    case SampleKind::Float32:
      MapBlocks(source, out, count, rule_, mapping_);
      return;
  }
}

void MapHeights(const float* heights, std::size_t count, const SampleMapping& mapping,
                double* out) {
  for (std::size_t i = 0; i < count; ++i) out[i] = mapping.Mapped(heights[i]);
}

double HeightOfSample(unsigned v, const HeightRange& range) {
  // v * span stays far from a double's limit, since the span is at most twice the largest float.
  const double height = range.low + v * (range.high - range.low) / 65535;
  return std::clamp(height, range.low, range.high);
}

namespace {

void StoreFloat(std::uint8_t* out, float value, ByteOrder order) {
  std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  if (order == ByteOrder::BigEndian) bits = __builtin_bswap32(bits);
  std::memcpy(out, &bits, 4);
}

}  // namespace

void SamplesToHeights(const std::uint8_t* samples, std::size_t count, std::uint8_t* out,
                      SampleKind kind, ByteOrder order, const HeightRange& range) {
  // Each height is written at or before the samples still to be read.
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned v = samples[2 * i] | unsigned{samples[2 * i + 1]} << 8;
    switch (kind) {
      case SampleKind::UInt16: {
        const std::uint16_t sample = static_cast<std::uint16_t>(
            order == ByteOrder::BigEndian ? v >> 8 | (v & 0xff) << 8 : v);
        std::memcpy(out + 2 * i, &sample, 2);
        break;
      }
      case SampleKind::UInt8:
        out[i] = static_cast<std::uint8_t>((v + 128) / 257);
        break;
      case SampleKind::Int16: {
        const double height = std::clamp(std::round(HeightOfSample(v, range)), -32767.0, 32767.0);
        std::uint16_t sample = static_cast<std::uint16_t>(static_cast<std::int16_t>(height));
        if (order == ByteOrder::BigEndian) sample = __builtin_bswap16(sample);
        std::memcpy(out + 2 * i, &sample, 2);
        break;
      }
      case SampleKind::Float32:
        StoreFloat(out + 4 * i, static_cast<float>(HeightOfSample(v, range)), order);
        break;
    }
  }
}
