#include "Terrain.h"

#include <algorithm>
#include <cmath>

namespace {

std::uint32_t Hash(std::uint32_t x, std::uint32_t y, std::uint32_t seed) {
  std::uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u ^ seed * 0xcb1ab31fu;
  h ^= h >> 16;
  h *= 0x7feb352du;
  h ^= h >> 15;
  h *= 0x846ca68bu;
  h ^= h >> 16;
  return h;
}

float Lattice(std::uint32_t x, std::uint32_t y, std::uint32_t seed) {
  return static_cast<float>(Hash(x, y, seed) >> 8) * (1.0f / 16777216.0f);
}

float Smooth(float t) { return t * t * (3.0f - 2.0f * t); }

// Value noise in [0, 1): lattice values blended with a smooth step.
float ValueNoise(float x, float y, std::uint32_t seed) {
  const float fx = std::floor(x), fy = std::floor(y);
  const auto ix = static_cast<std::uint32_t>(fx), iy = static_cast<std::uint32_t>(fy);
  const float tx = Smooth(x - fx), ty = Smooth(y - fy);
  const float top = Lattice(ix, iy, seed) + (Lattice(ix + 1, iy, seed) - Lattice(ix, iy, seed)) * tx;
  const float bottom =
      Lattice(ix, iy + 1, seed) + (Lattice(ix + 1, iy + 1, seed) - Lattice(ix, iy + 1, seed)) * tx;
  return top + (bottom - top) * ty;
}

}  // namespace

std::vector<std::uint8_t> GenerateTerrain(std::uint32_t side, std::uint32_t seed) {
  std::vector<float> heights(std::size_t{side} * side);
  // Octaves down to features of about four samples.
  int octaves = 1;
  while (octaves < 12 && (side >> (octaves + 2)) > 4) ++octaves;
  const float scale = 4.0f / static_cast<float>(std::max<std::uint32_t>(side, 1));

  for (std::uint32_t y = 0; y < side; ++y) {
    for (std::uint32_t x = 0; x < side; ++x) {
      float frequency = scale, amplitude = 1.0f, height = 0.0f;
      for (int o = 0; o < octaves; ++o) {
        const float n = ValueNoise(static_cast<float>(x) * frequency,
                                   static_cast<float>(y) * frequency, seed * 131u + o);
        // Ridged noise makes sharp crests and valleys; plain noise keeps the slopes smooth.
        const float ridge = 1.0f - std::fabs(2.0f * n - 1.0f);
        height += amplitude * (0.4f * n + 0.6f * ridge * ridge);
        frequency *= 2.0f;
        amplitude *= 0.5f;
      }
      heights[std::size_t{y} * side + x] = height;
    }
  }

  std::vector<std::uint8_t> raw(heights.size() * 2);
  if (heights.empty()) return raw;
  const auto [low, high] = std::minmax_element(heights.begin(), heights.end());
  const float lowest = *low, range = std::max(*high - *low, 1e-9f);
  for (std::size_t i = 0; i < heights.size(); ++i) {
    const auto value =
        static_cast<std::uint16_t>(std::lround((heights[i] - lowest) / range * 65535.0f));
    raw[2 * i] = static_cast<std::uint8_t>(value & 0xff);
    raw[2 * i + 1] = static_cast<std::uint8_t>(value >> 8);
  }
  return raw;
}
