// Synthetic terrain: a deterministic heightmap with smooth slopes, ridges and valleys over the
// full 16-bit range, as terrain tools export it.
#pragma once

#include <cstdint>
#include <vector>

// The samples of a side x side grid, row by row, each 16-bit value least significant byte first.
// The same side and seed always give the same bytes.
std::vector<std::uint8_t> GenerateTerrain(std::uint32_t side, std::uint32_t seed);

// The sample at (x, y) of a grid made by GenerateTerrain.
inline std::uint16_t SampleAt(const std::vector<std::uint8_t>& raw, std::uint32_t side,
                              std::uint32_t x, std::uint32_t y) {
  const std::size_t i = (std::size_t{y} * side + x) * 2;
  return static_cast<std::uint16_t>(raw[i] | raw[i + 1] << 8);
}

// A side x side grid made from a smaller square grid (raw bytes as above, of sourceSide): smoothly
// upsampled with Catmull-Rom (bicubic) interpolation, values clamped to the 16-bit range.
std::vector<std::uint8_t> UpsampleGrid(const std::vector<std::uint8_t>& source,
                                       std::uint32_t sourceSide, std::uint32_t side);

// A side x side grid that repeats a smaller square grid, as tiled maps do.
std::vector<std::uint8_t> TileGrid(const std::vector<std::uint8_t>& source,
                                   std::uint32_t sourceSide, std::uint32_t side);
