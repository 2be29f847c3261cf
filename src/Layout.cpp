#include "Layout.h"

#include <charconv>

std::string SizeText(GridSize size) {
  return std::to_string(size.width) + " x " + std::to_string(size.height);
}

std::string HeightText(double height) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, static_cast<float>(height));
  return std::string(text, result.ptr);
}
