// Heights between the layouts of a raw file and the 16-bit samples of a PNG: byte order, and the
// linear mapping of 32-bit floating-point heights onto 0..65535 and back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "Layout.h"

// Swaps the two bytes of each of count 16-bit samples in place.
void SwapSampleBytes(std::uint8_t* data, std::size_t count);

// The float at data, stored in order.
float LoadFloat(const std::uint8_t* data, ByteOrder order);

// The lowest and highest of floats seen piece by piece, so that a file can be scanned as it is
// read, while each piece is still in the processor's cache.
class FloatScan {
 public:
  explicit FloatScan(ByteOrder order);
  // Takes in count floats at data, stored in the scan's order.
  void Add(const std::uint8_t* data, std::size_t count);
  ByteOrder Order() const { return order_; }
  // Keys that order as the floats do (NaNs beyond the infinities).
  std::uint32_t LowKey() const { return lowKey_; }
  std::uint32_t HighKey() const { return highKey_; }

 private:
  ByteOrder order_;
  std::uint32_t lowKey_ = 0xffffffffu, highKey_ = 0;
};

// The range of the count floats at data (rows of width samples), from a scan that has already
// seen every one of them: given, every height is checked to lie within it; otherwise it is the
// lowest and highest height. Throws Exception naming the first height that is not finite, or
// outside the given range, by its row and column.
HeightRange FloatHeightRange(const FloatScan& scan, const std::uint8_t* data, std::size_t count,
                             std::uint32_t width, const std::optional<HeightRange>& given,
                             const std::string& path);

// Maps count floats at data onto 16-bit samples, least significant byte first, written over the
// first half of the same bytes: v = round((h - low) / (high - low) * 65535); all 0 when low
// equals high.
void FloatsToSamples(std::uint8_t* data, std::size_t count, ByteOrder order, HeightRange range);

// Maps count 16-bit samples (least significant byte first) onto floats stored in order at out:
// h = low + v * (high - low) / 65535, computed in double and stored as the nearest float.
void SamplesToFloats(const std::uint8_t* samples, std::size_t count, std::uint8_t* out,
                     ByteOrder order, HeightRange range);
