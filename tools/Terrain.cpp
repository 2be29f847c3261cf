/*
 * Builds square grids of 16-bit samples as byte vectors, low byte first, either from a seed or by
 * enlarging a smaller grid. For synthetic terrain, hashed lattice values are blended into noise,
 * octaves of that noise are summed as floats, and a second pass stretches the sums over the 16-bit
 * range once their extremes are known. Enlarging either interpolates between source samples or
 * repeats them. Nothing is kept between calls, so equal arguments give equal results.
 */
#include "Terrain.h"

#include <algorithm>
#include <cmath>

namespace {

// Unsigned arithmetic is essential: the products are meant to wrap, which signed integers may not
// do.
std::uint32_t Hash(std::uint32_t x, std::uint32_t y, std::uint32_t seed) {
  std::uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u ^ seed * 0xcb1ab31fu;
  h ^= h >> 16;
  h *= 0x7feb352du;
  h ^= h >> 15;
  h *= 0x846ca68bu;
  h ^= h >> 16;
  return h;
}

// Dropping 8 bits leaves 24, which a float holds exactly, so the largest result is
// 16777215/16777216 and never rounds up to 1.
float Lattice(std::uint32_t x, std::uint32_t y, std::uint32_t seed) {
  return static_cast<float>(Hash(x, y, seed) >> 8) * (1.0f / 16777216.0f);
}

// The slope is zero at t = 0 and t = 1, so neighbouring cells meet without a crease.
float Smooth(float t) { return t * t * (3.0f - 2.0f * t); }

// Value noise in [0, 1): lattice values blended with a smooth step.
float ValueNoise(float x, float y, std::uint32_t seed) {
  const float fx = std::floor(x), fy = std::floor(y);
  // The casts need coordinates of zero or more.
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
  // The first octave spans four lattice cells whatever the side; the max avoids dividing by zero
  // for an empty grid.
  const float scale = 4.0f / static_cast<float>(std::max<std::uint32_t>(side, 1));

  for (std::uint32_t y = 0; y < side; ++y) {
    for (std::uint32_t x = 0; x < side; ++x) {
      float frequency = scale, amplitude = 1.0f, height = 0.0f;
      for (int o = 0; o < octaves; ++o) {
        // Each octave gets its own lattice. With at most 12 octaves, seed 1 uses 131 to 142 and
        // seed 2 starts at 262.
        const float n = ValueNoise(static_cast<float>(x) * frequency,
                                   static_cast<float>(y) * frequency, seed * 131u + o);
        // Ridged noise makes sharp crests and valleys; plain noise keeps the slopes smooth.
        const float ridge = 1.0f - std::fabs(2.0f * n - 1.0f);
        // The ridge peaks at n = 0.5, giving 0.2 + 0.6 = 0.8, while n = 1 gives only 0.4.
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
  // The floor keeps a flat grid, such as a single sample, from dividing zero by zero; its samples
  // become 0.
  const float lowest = *low, range = std::max(*high - *low, 1e-9f);
  for (std::size_t i = 0; i < heights.size(); ++i) {
    const auto value =
        static_cast<std::uint16_t>(std::lround((heights[i] - lowest) / range * 65535.0f));
    raw[2 * i] = static_cast<std::uint8_t>(value & 0xff);
    raw[2 * i + 1] = static_cast<std::uint8_t>(value >> 8);
  }
  return raw;
}

std::vector<std::uint8_t> UpsampleGrid(const std::vector<std::uint8_t>& source,
                                       std::uint32_t sourceSide, std::uint32_t side) {
  // Coordinates are signed because the 4 x 4 neighbourhood reaches past the borders, where the
  // edge sample is repeated.
  const auto at = [&](long x, long y) {
    const long last = static_cast<long>(sourceSide) - 1;
    x = x < 0 ? 0 : x > last ? last : x;
    y = y < 0 ? 0 : y > last ? last : y;
    return static_cast<double>(SampleAt(source, sourceSide, static_cast<std::uint32_t>(x),
                                        static_cast<std::uint32_t>(y)));
  };
  const auto cubic = [](double p0, double p1, double p2, double p3, double t) {
    return p1 + 0.5 * t * (p2 - p0 + t * (2 * p0 - 5 * p1 + 4 * p2 - p3 + t * (3 * (p1 - p2) + p3 - p0)));
  };
  std::vector<std::uint8_t> raw(std::size_t{2} * side * side);
  // Corner samples coincide: from side 3 to 5 the step is 2/4 = 0.5.
  const double scale = side > 1 ? static_cast<double>(sourceSide - 1) / (side - 1) : 0;
  for (std::uint32_t y = 0; y < side; ++y) {
    const double fy = y * scale;
    const long iy = static_cast<long>(fy);
    const double ty = fy - iy;
    for (std::uint32_t x = 0; x < side; ++x) {
      const double fx = x * scale;
      const long ix = static_cast<long>(fx);
      const double tx = fx - ix;
      double column[4];
      for (int j = 0; j < 4; ++j) {
        const long sy = iy - 1 + j;
        column[j] = cubic(at(ix - 1, sy), at(ix, sy), at(ix + 1, sy), at(ix + 2, sy), tx);
      }
      double v = std::round(cubic(column[0], column[1], column[2], column[3], ty));
      // The cubic can overshoot: 0, 65535, 65535, 0 at t = 0.5 gives about 73727, which must be
      // clamped before the narrowing cast.
      v = v < 0 ? 0 : v > 65535 ? 65535 : v;
      const auto sample = static_cast<std::uint16_t>(v);
      const std::size_t i = (std::size_t{y} * side + x) * 2;
      raw[i] = static_cast<std::uint8_t>(sample & 0xff);
      raw[i + 1] = static_cast<std::uint8_t>(sample >> 8);
    }
  }
  return raw;
}

std::vector<std::uint8_t> TileGrid(const std::vector<std::uint8_t>& source,
                                   std::uint32_t sourceSide, std::uint32_t side) {
  std::vector<std::uint8_t> raw(std::size_t{2} * side * side);
  for (std::uint32_t y = 0; y < side; ++y) {
    for (std::uint32_t x = 0; x < side; ++x) {
      // With sourceSide 2, the sample at x = 3, y = 2 comes from column 1, row 0, at byte 2.
      const std::size_t from = (std::size_t{y % sourceSide} * sourceSide + x % sourceSide) * 2;
      const std::size_t to = (std::size_t{y} * side + x) * 2;
      raw[to] = source[from];
      raw[to + 1] = source[from + 1];
    }
  }
  return raw;
}
