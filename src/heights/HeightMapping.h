// Heights between the layouts of a raw file and the 16-bit samples of a PNG: loading every kind
// of sample as a height (voids as NaN), the scan for the lowest and highest heights, and the
// one linear mapping of heights onto 0..65535 and back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "Layout.h"

// Swaps the two bytes of each of count 16-bit samples in place.
void SwapSampleBytes(std::uint8_t* data, std::size_t count);

// The float at data, stored in order.
float LoadFloat(const std::uint8_t* data, ByteOrder order);

// What makes a sample a void: -32768 for signed samples, NaN for floats, and for any kind the
// no-data value when one is given (for floats compared as the nearest float).
struct VoidRule {
  SampleKind kind = SampleKind::UInt16;
  ByteOrder order = ByteOrder::LittleEndian;
  std::optional<double> nodata;
  explicit VoidRule(const Layout& layout)
      : kind(layout.kind), order(layout.order), nodata(layout.nodata) {}
  // True when no sample of the kind can be a void.
  bool None() const { return !nodata && (kind == SampleKind::UInt16 || kind == SampleKind::UInt8); }
};

// Loads count samples of the rule's kind and order from samples as heights: every kind is held
// exactly by a float. A void becomes NaN.
void LoadHeights(const std::uint8_t* samples, std::size_t count, const VoidRule& rule, float* out);

// Loads count heights of row, from column on, into out: a void as NaN unless it has been filled.
// The stages between the file and the image read the map through one of these.
using HeightLoader =
    std::function<void(std::uint32_t row, std::uint32_t column, std::uint32_t count, float* out)>;

// The lowest and highest valid heights seen piece by piece, and the voids among them, so that a
// file can be scanned as it is read, while each piece is still in the processor's cache.
class HeightScan {
 public:
  explicit HeightScan(const VoidRule& rule) : rule_(rule) {}
  // Takes in count samples at data.
  void Add(const std::uint8_t* data, std::size_t count);
  std::uint64_t Voids() const { return voids_; }
  // True when a valid height has been seen.
  bool Any() const { return low_ <= high_; }
  // An infinity was seen (floats).
  bool Infinite() const { return infinite_; }
  double Low() const { return low_; }
  double High() const { return high_; }

 private:
  VoidRule rule_;
  std::uint64_t voids_ = 0;
  bool infinite_ = false;
  double low_ = std::numeric_limits<double>::infinity();
  double high_ = -std::numeric_limits<double>::infinity();
};

// The range of the kinds mapped through one (signed and floats) from a scan that has seen every
// one of count samples (rows of width): the given range, after every valid height is
// checked to lie within it, or the lowest and highest valid heights. Throws Exception naming the
// first height that is infinite, or outside the given range, by its row and column. The look for
// it reads the samples a block at a time through read, which gives the n bytes from byte
// at on.
HeightRange ResolveRange(
    const HeightScan& scan,
    const std::function<const std::uint8_t*(std::size_t at, std::size_t n)>& read,
    std::size_t count, std::uint32_t width, const VoidRule& rule,
    const std::optional<HeightRange>& given, const std::string& path);

// How heights become samples: v = (h - low) * scale, rounded to the nearest and held within
// 0..65535. 16-bit samples stay as they are, 8-bit ones are multiplied by 257, and signed and
// float heights map their range onto 0..65535 (a range of no height gives 0).
struct SampleMapping {
  double low = 0, scale = 1;
  double Mapped(double height) const { return (height - low) * scale; }
};
SampleMapping MappingFor(SampleKind kind, const HeightRange& range);

// The nearest sample to a mapped value, held within 0..65535 (NaN gives 0).
inline std::uint16_t ToSample(double mapped) {
  // Written so that NaN fails both comparisons and becomes 0.
  const double held = mapped > 0 ? (mapped < 65535 ? mapped : 65535) : 0;
  return static_cast<std::uint16_t>(static_cast<std::int32_t>(held + 0.5));
}

// Maps samples of the rule's kind and order onto 16-bit samples, least significant byte first.
class SampleMapper {
 public:
  SampleMapper(const VoidRule& rule, const SampleMapping& mapping);
  // Maps count samples at source to out: out may be source itself, or for 8-bit samples lie
  // count bytes before it, since each sample is written at or before the bytes still to be read.
  // 16-bit samples are left where they are, in their own byte order. Voids are mapped as 0, to
  // be filled.
  void Map(const std::uint8_t* source, std::uint8_t* out, std::size_t count) const;

 private:
  VoidRule rule_;
  SampleMapping mapping_;
  std::vector<std::uint16_t> table_;  // signed samples: the sample of each stored value
};

// Maps count heights onto mapped values, unrounded, for stages that work between heights and
// samples; ToSample of a value gives the sample SampleMapper gives.
void MapHeights(const float* heights, std::size_t count, const SampleMapping& mapping,
                double* out);

// The height of 16-bit sample v in the way back's range: low + v * (high - low) / 65535, held
// within the range, so that the ends come back exactly.
double HeightOfSample(unsigned v, const HeightRange& range);

// Maps count 16-bit samples (least significant byte first) onto heights of the kind, stored in
// order at out: floats as the nearest float to HeightOfSample, signed samples rounded to the
// nearest whole height within -32767..32767 (so that no height becomes the void marker), 8-bit
// samples as round(v / 257). The range serves floats and signed samples.
void SamplesToHeights(const std::uint8_t* samples, std::size_t count, std::uint8_t* out,
                      SampleKind kind, ByteOrder order, const HeightRange& range);
