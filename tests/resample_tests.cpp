// The resampler in process: corners on corners, an interpolating kernel, a linear edge and no
// aliasing when shrinking.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Resample.h"

namespace {

struct Map {
  GridSize size;
  std::vector<float> heights;
};

std::vector<std::uint16_t> Resampled(const Map& map, GridSize to, SampleMapping mapping = {0, 1}) {
  const HeightLoader load = [&](std::uint32_t row, std::uint32_t column, std::uint32_t count,
                                float* out) {
    std::memcpy(out, map.heights.data() + std::size_t{row} * map.size.width + column, 4 * count);
  };
  const Buffer out = Resample(map.size, to, load, mapping);
  std::vector<std::uint16_t> samples(std::size_t{to.width} * to.height);
  std::memcpy(samples.data(), out.get(), 2 * samples.size());
  return samples;
}

Map Terrainish(GridSize size) {
  Map map{size, {}};
  for (std::uint32_t y = 0; y < size.height; ++y) {
    for (std::uint32_t x = 0; x < size.width; ++x) {
      map.heights.push_back(std::round(30000 + 20000 * std::sin(x * 0.09) * std::cos(y * 0.07) +
                                       7000 * std::sin((x + 2 * y) * 0.31)));
    }
  }
  return map;
}

TEST(Resample, ItsOwnSizeChangesNothingAndSamplesOnInputSamplesKeepTheirValue) {
  const Map map = Terrainish({513, 257});
  std::vector<std::uint16_t> same = Resampled(map, map.size);
  for (std::size_t i = 0; i < same.size(); ++i) ASSERT_EQ(same[i], map.heights[i]) << i;
  // 513 -> 1025 (and 257 -> 513): every other output sample lies on an input sample. A grid
  // shifted by half a cell, as image resizers place samples, would miss all of them.
  const std::vector<std::uint16_t> grown = Resampled(map, {1025, 513});
  for (std::uint32_t y = 0; y < 513; y += 2) {
    for (std::uint32_t x = 0; x < 1025; x += 2) {
      ASSERT_EQ(grown[std::size_t{y} * 1025 + x], map.heights[std::size_t{y / 2} * 513 + x / 2])
          << x << "," << y;
    }
  }
  // The corners stay on the corners whatever the sizes.
  for (const GridSize to : {GridSize{2, 2}, GridSize{4033, 3}, GridSize{100, 77}}) {
    const std::vector<std::uint16_t> out = Resampled(map, to);
    EXPECT_EQ(out.front(), map.heights.front());
    EXPECT_EQ(out[to.width - 1], map.heights[512]);
    EXPECT_EQ(out[std::size_t{to.height - 1} * to.width], map.heights[std::size_t{256} * 513]);
    EXPECT_EQ(out.back(), map.heights.back());
  }
}

TEST(Resample, ARampStaysARampUpToTheEdges) {
  // 100 levels a sample across, 37 down.
  Map ramp{{201, 151}, {}};
  for (std::uint32_t y = 0; y < 151; ++y) {
    for (std::uint32_t x = 0; x < 201; ++x) ramp.heights.push_back(1000 + 100.0f * x + 37.0f * y);
  }
  const struct {
    GridSize to;
    double tolerance;  // levels
  } cases[] = {
      {{801, 601}, 1.0},   // grown: within one level
      {{347, 203}, 1.0},
      {{51, 38}, 0.03 * 400},  // shrunk by 4: within a few percent of one output sample's rise
      {{21, 16}, 0.03 * 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.to.width) + " x " + std::to_string(c.to.height));
    const std::vector<std::uint16_t> out = Resampled(ramp, c.to);
    for (std::uint32_t y = 0; y < c.to.height; ++y) {
      for (std::uint32_t x = 0; x < c.to.width; ++x) {
        const double u = static_cast<double>(x) * 200 / (c.to.width - 1);
        const double v = static_cast<double>(y) * 150 / (c.to.height - 1);
        ASSERT_NEAR(out[std::size_t{y} * c.to.width + x], 1000 + 100 * u + 37 * v, c.tolerance)
            << x << "," << y;
      }
    }
  }
}

TEST(Resample, ShrinkingACheckerboardGivesNoPattern) {
  Map board{{1025, 1025}, {}};
  for (std::uint32_t y = 0; y < 1025; ++y) {
    for (std::uint32_t x = 0; x < 1025; ++x) board.heights.push_back((x + y) % 2 ? 60000 : 5000);
  }
  // Sampled at points, the board would come out as all 5000, all 60000 or a new pattern; the
  // widened kernel averages it to the middle everywhere (the edges keep a little of the board,
  // which the linear extension reflects).
  for (const GridSize to : {GridSize{100, 100}, GridSize{257, 257}, GridSize{333, 400}}) {
    const std::vector<std::uint16_t> out = Resampled(board, to);
    for (std::uint32_t y = 2; y + 2 < to.height; ++y) {
      for (std::uint32_t x = 2; x + 2 < to.width; ++x) {
        ASSERT_NEAR(out[std::size_t{y} * to.width + x], 32500, 0.01 * 55000) << x << "," << y;
      }
    }
  }
}

TEST(Resample, TheOvershootOfTheCubicIsHeldWithinTheRange) {
  // A step from the lowest to the highest height: the cubic rings past both, and the samples stop
  // at 0 and 65535.
  Map step{{64, 2}, {}};
  for (std::uint32_t y = 0; y < 2; ++y) {
    for (std::uint32_t x = 0; x < 64; ++x) step.heights.push_back(x < 32 ? -5 : 20);
  }
  const std::vector<std::uint16_t> out = Resampled(step, {255, 2}, {-5, 65535.0 / 25});
  // Held, not wrapped: the low side stays low and the high side high, at the very ends too.
  for (std::uint32_t x = 0; x < 255; ++x) {
    const std::uint16_t v = out[x];
    if (x < 125) EXPECT_LT(v, 2000) << x;
    if (x > 129) EXPECT_GT(v, 63535) << x;
  }
  EXPECT_EQ(out.front(), 0);
  EXPECT_EQ(out[254], 65535);
}

}  // namespace
