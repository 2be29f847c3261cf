// The arithmetic of a grid's place: windows of coordinates to samples, cut and resized grids,
// spacing in metres and world files.
#include <gtest/gtest.h>

#include <cmath>

#include "GridPlace.h"

namespace {

// An SRTM tile of 3 arc-seconds, N57E011: its first sample's centre on 11 E, 58 N.
GridPlace Tile() {
  GridPlace place;
  place.x = 11;
  place.y = 58;
  place.across = place.down = 1.0 / 1200;
  place.geographic = true;
  place.epsg = 4326;
  return place;
}

constexpr GridSize kTile{1201, 1201};

TEST(GridPlace, AWindowCoversTheSmallestGridOfWholeSamples) {
  const double cell = 1.0 / 1200;
  const struct {
    const char* name;
    Rectangle area;
    std::optional<SampleWindow> window;
  } cases[] = {
      {"edges on sample centres", {11.25, 57.25, 11.5, 57.5}, SampleWindow{300, 600, {301, 301}}},
      {"edges on cell edges", {11 + 299.5 * cell, 57.25, 11 + 310.5 * cell, 57.5},
       SampleWindow{300, 600, {11, 301}}},
      {"edges a little inside cell edges", {11 + 299.6 * cell, 57.25, 11 + 310.4 * cell, 57.5},
       SampleWindow{300, 600, {11, 301}}},
      {"the whole tile and more", {10, 56, 13, 59}, SampleWindow{0, 0, kTile}},
      {"reaching beyond the tile's east edge", {11.9, 57.9, 12.5, 58}, SampleWindow{1080, 0, {121, 121}}},
      {"east of the tile", {12.01, 57.5, 12.5, 57.6}, std::nullopt},
      {"south of the tile", {11.2, 56.5, 11.5, 56.99}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Tile().Covering(c.area, kTile), c.window);
  }
}

TEST(GridPlace, CuttingAndResizingKeepTheCorners) {
  const SampleWindow window{300, 600, {301, 301}};
  const GridPlace cut = Tile().Cropped(window);
  EXPECT_DOUBLE_EQ(cut.X(0), 11.25);
  EXPECT_DOUBLE_EQ(cut.Y(0), 57.5);
  const GridPlace resized = cut.Resized(window.size, {151, 76});
  EXPECT_DOUBLE_EQ(resized.X(150), cut.X(300));
  EXPECT_DOUBLE_EQ(resized.Y(75), cut.Y(300));
  EXPECT_DOUBLE_EQ(resized.across, 2.0 / 1200);
  EXPECT_DOUBLE_EQ(resized.down, 4.0 / 1200);
}

TEST(GridPlace, SpacingInMetres) {
  // 3 arc-seconds at 57.5 N: about 50 m across and 92.8 m down; at the equator 92.8 across and 92.1 down.
  GridPlace north = Tile();
  north.y = 57.5 + 600.0 / 1200;  // the middle row on 57.5 N
  const GridPlace::Metres there = north.Spacing(kTile);
  EXPECT_NEAR(there.across, 49.96, 0.01);
  EXPECT_NEAR(there.down, 92.81, 0.01);
  GridPlace equator = north;
  equator.y = 0.5;
  const GridPlace::Metres level = equator.Spacing(kTile);
  EXPECT_NEAR(level.across, 92.77, 0.01);
  EXPECT_NEAR(level.down, 92.15, 0.01);  // a degree of latitude there is 110.574 km
  // A projected grid in feet.
  GridPlace feet;
  feet.across = 10;
  feet.down = 20;
  feet.unitMetres = 0.3048;
  EXPECT_DOUBLE_EQ(feet.Spacing({5, 5}).across, 3.048);
  EXPECT_DOUBLE_EQ(feet.Spacing({5, 5}).down, 6.096);
}

TEST(GridPlace, TheWorldFileNamesTheTopLeftSampleCentre) {
  GridPlace utm;
  utm.x = 500015;
  utm.y = 6400015;
  utm.across = 30;
  utm.down = 30;
  EXPECT_EQ(utm.WorldFile(), "30\n0\n0\n-30\n500015\n6400015\n");
  // Flipped, the image's top row is the grid's last: its rows run northwards.
  EXPECT_EQ(utm.Flipped({100, 50}).WorldFile(), "30\n0\n0\n30\n500015\n6398545\n");
}

}  // namespace
