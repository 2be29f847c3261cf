/*
 * Measures a grid's bytes, tells whether a no-data value suits a sample kind, and turns numbers,
 * sizes, kinds and byte orders into the text of messages and options. LayoutOptions builds on
 * SizeArgument and HeightText, so its options follow their formats. No state is kept between
 * calls; GridBytes and NodataReason report through optional results.
 */
#include "Layout.h"

#include <charconv>
#include <cmath>
#include <cstdio>

std::optional<std::uint64_t> GridBytes(GridSize size, std::uint64_t sampleBytes,
                                       std::uint64_t offset) {
  std::uint64_t bytes = 0;
  // Width times height fits in 64 bits even at 4294967295 x 4294967295, so only the two steps
  // after it need an overflow check. A 9 x 9 grid of 2-byte samples after 10 bytes gives 172.
  if (__builtin_mul_overflow(std::uint64_t{size.width} * size.height, sampleBytes, &bytes) ||
      __builtin_add_overflow(bytes, offset, &bytes)) {
    return std::nullopt;
  }
  return bytes;
}

std::optional<std::string> NodataReason(SampleKind kind, double value) {
  // NaN fails the first comparison and an infinity fails the bounds, so neither passes as whole.
  const auto whole = [&](double low, double high) {
    return value == std::floor(value) && value >= low && value <= high;
  };
  switch (kind) {
    case SampleKind::UInt16:
      if (whole(0, 65535)) return std::nullopt;
      return " (16-bit samples hold whole numbers from 0 to 65535)";
    case SampleKind::Int16:
      if (whole(-32768, 32767)) return std::nullopt;
      return " (signed samples hold whole numbers from -32768 to 32767)";
    case SampleKind::UInt8:
      if (whole(0, 255)) return std::nullopt;
      return " (8-bit samples hold whole numbers from 0 to 255)";
    case SampleKind::Float32:
      // The largest magnitude a float holds, as the shortest decimal that reads back as it.
      if (std::fabs(value) <= 3.4028235e38) return std::nullopt;
      return " (32-bit floats hold finite numbers up to 3.4028235e38; NaN is always a void)";
  }
  return std::nullopt;
}

std::string NumberText(double value) {
  char text[32];
  // to_chars writes no terminating zero, so the string must end at result.ptr. A double needs at
  // most 24 characters, as -2.2250738585072014e-308 does.
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

std::string SizeText(GridSize size) {
  return std::to_string(size.width) + " x " + std::to_string(size.height);
}

std::string AreaText(const Rectangle& area) {
  char text[128];
  std::snprintf(text, sizeof text, "%.10g,%.10g,%.10g,%.10g", area.west, area.south, area.east,
                area.north);
  return text;
}

std::string SizeArgument(GridSize size) {
  return std::to_string(size.width) + "x" + std::to_string(size.height);
}

std::string HeightText(double height) {
  char text[32];
  // Without the cast, a float 0.1 widened to double would print as 0.10000000149011612.
  const auto result = std::to_chars(text, text + sizeof text, static_cast<float>(height));
  return std::string(text, result.ptr);
}

std::string KindText(SampleKind kind) {
  switch (kind) {
    case SampleKind::UInt16: return "16-bit";
    case SampleKind::Int16: return "16-bit signed";
    case SampleKind::UInt8: return "8-bit";
    case SampleKind::Float32: return "32-bit float";
  }
  return "";
}

std::string OrderText(ByteOrder order) {
  return order == ByteOrder::LittleEndian ? "little-endian" : "big-endian";
}

std::string LayoutOptions(const Layout& layout, bool square) {
  std::string options;
  // 403 x 344 is written either way, 512 x 512 only when square is false.
  if (layout.size && (!square || layout.size->width != layout.size->height)) {
    options += " --size " + SizeArgument(*layout.size);
  }
  if (layout.offset > 0) options += " --offset " + std::to_string(layout.offset);
  switch (layout.kind) {
    case SampleKind::Int16: options += " --signed"; break;
    case SampleKind::UInt8: options += " --8-bit"; break;
    case SampleKind::Float32: options += " --float"; break;
    default: break;
  }
  // LayoutRefusal rejects big-endian 8-bit samples, so the option is left out for them.
  if (layout.kind != SampleKind::UInt8 && layout.BigEndian()) options += " --big-endian";
  if (layout.nodata) options += " --nodata " + HeightText(*layout.nodata);
  return options;
}
