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

// The range of the count floats at data (rows of width samples): given, every height is checked
// to lie within it; otherwise it is the lowest and highest height. Throws Exception naming the
// first height that is not finite, or outside the given range, by its row and column.
HeightRange FloatHeightRange(const std::uint8_t* data, std::size_t count, std::uint32_t width,
                             ByteOrder order, const std::optional<HeightRange>& given,
                             const std::string& path);

// Maps count floats at data onto 16-bit samples, least significant byte first, written over the
// first half of the same bytes: v = round((h - low) / (high - low) * 65535); all 0 when low
// equals high.
void FloatsToSamples(std::uint8_t* data, std::size_t count, ByteOrder order, HeightRange range);

// Maps count 16-bit samples (least significant byte first) onto floats stored in order at out:
// h = low + v * (high - low) / 65535, computed in double and stored as the nearest float.
void SamplesToFloats(const std::uint8_t* samples, std::size_t count, std::uint8_t* out,
                     ByteOrder order, HeightRange range);
