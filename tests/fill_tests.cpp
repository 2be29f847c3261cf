// The void fill in process: every filled height is the mean of its neighbours, whatever the
// shape of its region and whichever way it is solved, and a plane comes back as the plane.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "VoidFill.h"

namespace {

struct Map {
  GridSize size;
  std::vector<float> heights;  // voids as NaN
  float& At(std::uint32_t x, std::uint32_t y) {
    return heights[std::size_t{y} * size.width + x];
  }
};

Map Surface(GridSize size, const std::function<double(int, int)>& height) {
  Map map{size, {}};
  for (std::uint32_t y = 0; y < size.height; ++y) {
    for (std::uint32_t x = 0; x < size.width; ++x) {
      map.heights.push_back(static_cast<float>(height(static_cast<int>(x), static_cast<int>(y))));
    }
  }
  return map;
}

// The map with its voids filled by workers threads.
Map Filled(const Map& map, unsigned workers) {
  const HeightLoader load = [&](std::uint32_t row, std::uint32_t column, std::uint32_t count,
                                float* out) {
    std::memcpy(out, map.heights.data() + std::size_t{row} * map.size.width + column, 4 * count);
  };
  const auto voids = static_cast<std::uint64_t>(
      std::count_if(map.heights.begin(), map.heights.end(), [](float h) { return std::isnan(h); }));
  const VoidFill fill = VoidFill::Fill(map.size, voids, load, workers);
  EXPECT_EQ(fill.Count(), voids);
  Map filled = map;
  for (std::uint32_t y = 0; y < map.size.height; ++y) {
    fill.Patch(y, filled.heights.data() + std::size_t{y} * map.size.width);
  }
  return filled;
}

TEST(VoidFill, EveryFilledHeightIsTheMeanOfItsNeighboursWhateverItsRegion) {
  // Voids at random, three in ten (thousands of small regions of every shape, some at the
  // edges), and a map with regions of each size the solvers take: a domino, an L, a band as
  // wide as the smallest box solved by multigrid and one narrower, a long column, a lake with
  // islands and a void along the whole left edge.
  const auto bumps = [](int x, int y) {
    return 800 + 300 * std::sin(x * 0.07) * std::cos(y * 0.05) + 40 * std::sin(x * 0.9 + y * 0.4);
  };
  Map scattered = Surface({301, 207}, bumps);
  std::uint32_t state = 7;
  for (float& h : scattered.heights) {
    state = state * 1664525u + 1013904223u;
    if ((state >> 8) % 10 < 3) h = NAN;
  }
  Map shapes = Surface({260, 240}, bumps);
  const auto clear = [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h) {
    for (std::uint32_t y = y0; y < y0 + h; ++y) {
      for (std::uint32_t x = x0; x < x0 + w; ++x) shapes.At(x, y) = NAN;
    }
  };
  clear(10, 10, 2, 1);
  clear(20, 10, 1, 4), clear(20, 13, 5, 1);
  clear(40, 5, 32, 20);
  clear(40, 40, 33, 20);
  clear(120, 2, 1, 200);
  clear(150, 100, 90, 80);
  for (std::uint32_t y = 105; y < 175; y += 9) {
    for (std::uint32_t x = 155; x < 235; x += 11) shapes.At(x, y) = 500;
  }
  clear(0, 80, 3, 150);
  for (const auto& [name, map] : {std::pair{"scattered", &scattered}, std::pair{"shapes", &shapes}}) {
    float low = INFINITY, high = -INFINITY;
    for (const float h : map->heights) {
      if (!std::isnan(h)) low = std::min(low, h), high = std::max(high, h);
    }
    for (const unsigned workers : {1u, 2u}) {
      SCOPED_TRACE(std::string(name) + ", " + std::to_string(workers) + " workers");
      const Map filled = Filled(*map, workers);
      const int width = static_cast<int>(map->size.width), height = static_cast<int>(map->size.height);
      double worst = 0;
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          if (!std::isnan(map->heights[std::size_t(y) * width + x])) continue;
          const float h = filled.heights[std::size_t(y) * width + x];
          ASSERT_GE(h, low) << x << "," << y;
          ASSERT_LE(h, high) << x << "," << y;
          double sum = 0;
          int n = 0;
          for (const auto& [dx, dy] : {std::pair{-1, 0}, {1, 0}, {0, -1}, {0, 1}}) {
            if (x + dx < 0 || y + dy < 0 || x + dx >= width || y + dy >= height) continue;
            sum += filled.heights[std::size_t(y + dy) * width + (x + dx)];
            ++n;
          }
          worst = std::max(worst, std::fabs(sum / n - h));
        }
      }
      EXPECT_LT(worst, 1e-5 * (high - low));
    }
  }
}

TEST(VoidFill, APlaneComesBackAsThePlaneInRegionsOfEveryShape) {
  const auto plane = [](int x, int y) { return 1000 + 0.37 * x - 0.21 * y; };
  Map map = Surface({200, 150}, plane);
  // Inside the map, where the plane is the harmonic surface: small, narrow and wide regions.
  const struct {
    std::uint32_t x0, y0, w, h;
  } voids[] = {{5, 5, 2, 1}, {10, 5, 1, 30}, {20, 20, 34, 40}, {60, 10, 50, 60}, {120, 3, 1, 140},
               {130, 100, 60, 3}};
  for (const auto& v : voids) {
    for (std::uint32_t y = v.y0; y < v.y0 + v.h; ++y) {
      for (std::uint32_t x = v.x0; x < v.x0 + v.w; ++x) map.At(x, y) = NAN;
    }
  }
  const Map filled = Filled(map, 1);
  const double span = plane(199, 0) - plane(0, 149);
  for (std::uint32_t y = 0; y < 150; ++y) {
    for (std::uint32_t x = 0; x < 200; ++x) {
      EXPECT_NEAR(filled.heights[std::size_t(y) * 200 + x],
                  plane(static_cast<int>(x), static_cast<int>(y)), 1e-4 * span)
          << x << "," << y;
    }
  }
}

}  // namespace
