#include "Layout.h"

#include <charconv>

std::string SizeText(GridSize size) {
  return std::to_string(size.width) + " x " + std::to_string(size.height);
}

std::string SizeArgument(GridSize size) {
  return std::to_string(size.width) + "x" + std::to_string(size.height);
}

std::string HeightText(double height) {
  char text[32];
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
  if (layout.kind != SampleKind::UInt8 && layout.BigEndian()) options += " --big-endian";
  if (layout.nodata) options += " --nodata " + HeightText(*layout.nodata);
  return options;
}
