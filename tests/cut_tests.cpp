// Cutting a window out of a map, by samples (--crop) or by the area of a georeferenced input
// (--window): the same samples as the whole map's conversion, and the place kept in a world file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "Terrain.h"
#include "TestSupport.h"

namespace {

std::string Text(const std::string& path) {
  const std::vector<std::uint8_t> bytes = ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// The samples of the window column, row, width x height of a decoded image width samples wide.
std::vector<std::uint16_t> Block(const std::vector<std::uint16_t>& samples, std::uint32_t width,
                                 std::uint32_t column, std::uint32_t row, std::uint32_t w,
                                 std::uint32_t h) {
  std::vector<std::uint16_t> block;
  for (std::uint32_t y = row; y < row + h; ++y) {
    for (std::uint32_t x = column; x < column + w; ++x) block.push_back(samples[y * width + x]);
  }
  return block;
}

// A GeoTIFF of 64 x 48 floats in UTM zone 32N, cells of 30 m, its corner at 500000, 4200000.
const std::string kTiff = std::string(QUILLMERE_TEST_DATA) + "/tiff/f32.tif";

TEST(Cut, AWindowHoldsTheWholeMapsSamplesAndItsWorldFileTheSourcesPlace) {
  TempDir dir;
  // A raw map, cut by samples: no place, so no world file.
  const std::vector<std::uint8_t> raw = GenerateTerrain(40, 5);
  WriteBytes(dir / "m.raw", raw);
  ASSERT_EQ(RunProgram({.args = {"-o", "whole.png", "m.raw"}, .dir = dir.path()}).status, 0);
  RunResult r = RunProgram({.args = {"--crop", "5,7,20x10", "-o", "cut.png", "m.raw"}, .dir = dir.path()});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(LastLine(r.out), "Cut to: 20 x 10 from column 5, row 7");
  EXPECT_EQ(DecodePNG(dir / "cut.png").samples,
            Block(DecodePNG(dir / "whole.png").samples, 40, 5, 7, 20, 10));
  EXPECT_FALSE(Exists(dir / "cut.pgw"));

  // The GeoTIFF, cut by an area whose edges lie on cell edges: columns 10 to 29, rows 10 to 33.
  // One range for both, so that their samples compare.
  r = RunProgram({.args = {"--range", "-51:199", "-o", "whole.png", kTiff}, .dir = dir.path()});
  ASSERT_EQ(r.status, 0) << r.out;
  r = RunProgram({.args = {"--range", "-51:199", "--window", "500300,4199000,500900,4199700", "-o",
                           "w.png", kTiff},
                  .dir = dir.path()});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Cut to: 20 x 24 from column 10, row 10\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Spacing: 30.0 x 30.0 m\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Unreal: X scale 3000.00, Y scale 3000.00, Z scale 48.8281, Z location "
                       "7400.0\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Unity: width 570.0 m, length 690.0 m, height 250.00 m, placed at -51.00 m\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(DecodePNG(dir / "w.png").samples,
            Block(DecodePNG(dir / "whole.png").samples, 64, 10, 10, 20, 24));
  // The world file names the centre of the top left sample: half a cell inside the window.
  EXPECT_EQ(Text(dir / "w.pgw"), "30\n0\n0\n-30\n500315\n4199685\n");
  // Where GDAL is at hand, it places the image where the window lay.
  if (std::system("gdalinfo --version > /dev/null 2>&1") == 0) {
    const std::string info = (dir / "info.txt");
    ASSERT_EQ(std::system(("gdalinfo '" + (dir / "w.png") + "' > '" + info + "'").c_str()), 0);
    const std::string text = Text(info);
    EXPECT_NE(text.find("Upper Left  (  500300.000, 4199700.000)"), std::string::npos) << text;
    EXPECT_NE(text.find("Lower Right (  500900.000, 4198980.000)"), std::string::npos) << text;
  }

  // A projected grid in US survey feet: its spacing in metres, and its extent for Unity.
  r = RunProgram({.args = {"-o", "feet.png", std::string(QUILLMERE_TEST_DATA) + "/mosaic/feet.tif"},
                  .dir = dir.path()});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("\nSpacing: 30.5 x 30.5 m\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nUnity: width 1188.7 m, length 883.9 m, "), std::string::npos) << r.out;

  // Tiles of a window, flipped or not: each tile's world file names its own top left sample.
  for (const bool flipped : {false, true}) {
    SCOPED_TRACE(flipped ? "flipped" : "in file order");
    std::vector<std::string> args = {"--window", "500300,4198950,500930,4199700", "--tiles",
                                     "2x2", "-o", "t.png", kTiff};
    if (flipped) args.push_back("I");
    r = RunProgram({.args = args, .dir = dir.path()});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Cut to: 21 x 25 from column 10, row 10\n"), std::string::npos) << r.out;
    // Tiles of 11 x 13: tile (1, 1) starts 10 columns and 12 rows into the image. Flipped, the
    // image's row 12 is the window's row 12 from the bottom, which is row 12 from the top of 25,
    // and the tile's rows run northwards. Tile (1, 0) shows the flip: its top is the window's
    // last row, 24, flipped, and its first, 0, not.
    EXPECT_EQ(Text(dir / "t_x1_y1.pgw"), flipped ? "30\n0\n0\n30\n500615\n4199325\n"
                                                   : "30\n0\n0\n-30\n500615\n4199325\n");
    EXPECT_EQ(Text(dir / "t_x1_y0.pgw"), flipped ? "30\n0\n0\n30\n500615\n4198965\n"
                                                   : "30\n0\n0\n-30\n500615\n4199685\n");
  }
}

TEST(Cut, WindowsThatCannotBeCutAreRefusedBeforeAnyOutput) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {"a crop beyond the map", {"--crop", "30,0,20x10", "m.raw"},
       "Crop outside the map: 30,0,20 x 10 reaches beyond the 40 x 40 map"},
      {"a window on a file without a place", {"--window", "0,0,1,1", "m.raw"},
       "No place to cut a window from: m.raw has no georeference (cut with --crop)"},
      {"a window outside the map", {"--window", "0,0,1,1", "f.tif"},
       "Window outside the map: 0,0,1,1 does not meet f.tif (500000,4198560,501920,4200000)"},
      {"both", {"--window", "0,0,1,1", "--crop", "0,0,1x1", "m.raw"},
       "Options --crop and --window exclude each other: give one window"},
      {"a malformed crop", {"--crop", "5,5", "m.raw"},
       "Invalid value for --crop: 5,5 (expected X,Y,WxH: the first column and row, and the size)"},
      {"a window turned round", {"--window", "3,0,1,1", "m.raw"},
       "Invalid value for --window: 3,0,1,1 (WEST must be below EAST and SOUTH below NORTH)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteBytes(dir / "m.raw", GenerateTerrain(40, 5));
    WriteBytes(dir / "f.tif", ReadBytes(kTiff));
    const RunResult r = RunProgram({.args = c.args, .dir = dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(LastLine(r.out), c.line);
    EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"f.tif", "m.raw"}));
  }
}

}  // namespace
