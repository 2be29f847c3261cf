// Joining files that know where they lie: tiles cut from one terrain join back into it sample
// for sample, whatever their format and kind; files that do not fit together are refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "TestSupport.h"

namespace {

// Checks --mosaic by cutting tiles from a terrain given by a formula and comparing the joined PNG
// with one converted from the whole terrain in a single piece. Height gives the terrain, and
// Floats and Signed write rectangles of it as raw samples, so overlapping tiles agree exactly
// whatever their format. Tiles stored with the test data are joined with ones written on the spot.
// The world file beside the PNG is checked for place and spacing. The remaining tests cover gaps,
// overlaps that disagree, and sets of files that must be refused.
std::string Mosaics() { return std::string(QUILLMERE_TEST_DATA) + "/mosaic/"; }

// The terrain the tiles in tests/data/mosaic were cut from (make.sh), at column x and row y.
int Height(int x, int y) { return (7 * x + 13 * y) % 997 - 300; }

std::vector<std::uint8_t> Floats(int x0, int y0, int width, int height) {
  std::vector<std::uint8_t> bytes;
  for (int y = y0; y < y0 + height; ++y) {
    for (int x = x0; x < x0 + width; ++x) {
      // Heights are whole numbers from -300 to 696, which float and 16-bit signed samples both
      // hold exactly. That is why tiles of the two kinds can overlap without a difference.
      const float f = static_cast<float>(Height(x, y));
      std::uint8_t b[4];
      std::memcpy(b, &f, 4);
      bytes.insert(bytes.end(), b, b + 4);
    }
  }
  return bytes;
}

std::vector<std::uint8_t> Signed(int x0, int y0, int width, int height, bool bigEndian) {
  std::vector<std::uint8_t> bytes;
  for (int y = y0; y < y0 + height; ++y) {
    for (int x = x0; x < x0 + width; ++x) {
      // The step through int16 and uint16 gives the two's complement bits without shifting a
      // negative number. Height -300 becomes 0xFED4, written FE D4 in big-endian and D4 FE in
      // little-endian.
      const auto v = static_cast<std::uint16_t>(static_cast<std::int16_t>(Height(x, y)));
      bytes.push_back(static_cast<std::uint8_t>(bigEndian ? v >> 8 : v & 0xff));
      bytes.push_back(static_cast<std::uint8_t>(bigEndian ? v & 0xff : v >> 8));
    }
  }
  return bytes;
}

std::vector<double> WorldFile(const std::string& path) {
  const std::vector<std::uint8_t> bytes = ReadBytes(path);
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  std::vector<double> values;
  // Reading stops at the end or at the first text that is no number, so a malformed file shows up
  // as a wrong count. A world file has six values: index 0 is the column spacing, 3 the row
  // spacing, 4 and 5 the centre of the top left sample.
  for (double v; in >> v;) values.push_back(v);
  return values;
}

// Written as the .prj beside raw and ASCII tiles. Their own headers give a position but no
// coordinate system, and tiles with differing systems are refused.
constexpr const char* kGeographic = "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\"]]";

TEST(Mosaic, TilesJoinBackIntoTheTerrainTheyWereCutFrom) {
  TempDir dir;
  // The whole terrain of the GeoTIFF tiles, 74 x 54 floats, and of the SRTM tiles, 2401 x 2401
  // signed big-endian samples.
  WriteBytes(dir / "terrain.r32", Floats(0, 0, 74, 54));
  // The reference is scaled with the same fixed range as the mosaics below. The terrain spans 996
  // whole heights, so neighbouring ones lie about 66 PNG samples apart and a misplaced height
  // can't hide in rounding.
  RunResult r = RunProgram({.args = {"--float", "--size", "74x54", "--range", "-300:696", "-o",
                                     "terrain.png", "terrain.r32"},
                            .dir = dir.path()});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<std::uint16_t> terrain = DecodePNG(dir / "terrain.png").samples;
  WriteBytes(dir / "srtm.raw", Signed(0, 0, 2401, 2401, true));
  r = RunProgram({.args = {"--signed", "--big-endian", "--size", "2401x2401", "--range",
                           "-300:696", "-o", "srtm.png", "srtm.raw"},
                  .dir = dir.path()});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<std::uint16_t> srtm = DecodePNG(dir / "srtm.png").samples;

  // SRTM tiles of one degree, 1201 samples a side, sharing their edge samples.
  std::filesystem::create_directory(dir / "srtm");
  for (int lat : {57, 58}) {
    for (int lon : {11, 12}) {
      WriteBytes(dir / ("srtm/N" + std::to_string(lat) + "E0" + std::to_string(lon) + ".hgt"),
                 Signed((lon - 11) * 1200, (58 - lat) * 1200, 1201, 1201, true));
    }
  }
  // Tile b as a raw file with an ESRI header and a .prj, tile c with an ENVI header.
  std::filesystem::create_directory(dir / "headers");
  WriteBytes(dir / "headers/b.bil", Signed(34, 0, 40, 30, false));
  // ULXMAP and ULYMAP give the centre of the top left sample. Column 34 has its centre at 11.0005
  // + 34 * 0.001 = 11.0345, and row 0 at 57.9995.
  WriteText(dir / "headers/b.hdr",
            "NROWS 30\nNCOLS 40\nNBITS 16\nPIXELTYPE SIGNEDINT\nBYTEORDER I\n"
            "ULXMAP 11.0345\nULYMAP 57.9995\nXDIM 0.001\nYDIM 0.001\n");
  WriteText(dir / "headers/b.prj", kGeographic);
  WriteBytes(dir / "headers/c.img", Floats(0, 24, 40, 30));
  // Here the position is the outer corner of the first sample, not its centre: row 24 begins at 58
  // - 0.024 = 57.976. Mixing up the two conventions would shift the tile by half a sample.
  WriteText(dir / "headers/c.hdr",
            "ENVI\nsamples = 40\nlines = 30\nbands = 1\ndata type = 4\nbyte order = 0\n"
            "map info = {Geographic Lat/Lon, 1, 1, 11.0, 57.976, 0.001, 0.001, WGS-84}\n");
  // A folder of the four GeoTIFF tiles, with a file that is no map beside them.
  std::filesystem::create_directory(dir / "four");
  for (const char* name : {"a.tif", "b.tif", "c.tif", "d.tif"}) {
    std::filesystem::copy_file(Mosaics() + name, dir / ("four/" + std::string(name)));
  }
  // A folder given to --mosaic must skip files that are no map rather than fail on them.
  WriteText(dir / "four/notes.txt", "not a map\n");
  // Tile d as an ESRI ASCII grid beside a .prj: its lower left corner, 54 rows down.
  std::string grid = "ncols 40\nnrows 30\nxllcorner 11.034\nyllcorner 57.946\ncellsize 0.001\n";
  for (int y = 24; y < 54; ++y) {
    for (int x = 34; x < 74; ++x) grid += std::to_string(Height(x, y)) + (x == 73 ? "\n" : " ");
  }
  WriteText(dir / "headers/d.asc", grid);
  WriteText(dir / "headers/d.prj", kGeographic);
  const std::string a = Mosaics() + "a.tif", d = Mosaics() + "d.tif";

  const struct {
    const char* name;
    std::vector<std::string> files;
    std::size_t width;
    const std::vector<std::uint16_t>& expected;
    // GeoTIFF samples are areas, so the first centre lies half a cell inside the corner at 11, 58.
    // SRTM samples lie on the degree lines themselves, so there the centre is exactly 11, 59.
    double west, north, cell;  // the world file's top left centre and spacing
  } cases[] = {
      {"GeoTIFF tiles overlapping by 6 samples, one of them signed",
       {a, Mosaics() + "b.tif", Mosaics() + "c.tif", d}, 74, terrain, 11.0005, 57.9995, 0.001},
      {"a folder of them", {dir / "four"}, 74, terrain, 11.0005, 57.9995, 0.001},
      {"a GeoTIFF, an ESRI header, an ENVI header, an ASCII grid",
       {a, dir / "headers/b.bil", dir / "headers/c.img", dir / "headers/d.asc"}, 74, terrain,
       11.0005, 57.9995, 0.001},
      {"SRTM tiles", {dir / "srtm"}, 2401, srtm, 11, 59, 1.0 / 1200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--mosaic", "--range", "-300:696", "-o", "m.png"};
    args.insert(args.end(), c.files.begin(), c.files.end());
    r = RunProgram({.args = args, .dir = dir.path()});
    ASSERT_EQ(r.status, 0) << r.out;
    // Overlapping samples are equal in these sets, so a warning about differing ones would be
    // wrong.
    EXPECT_EQ(r.err, "");
    const DecodedPNG png = DecodePNG(dir / "m.png");
    EXPECT_EQ(png.width, c.width);
    EXPECT_TRUE(png.samples == c.expected) << "the joined samples differ from the terrain's";
    const std::vector<double> world = WorldFile(dir / "m.pgw");
    ASSERT_EQ(world.size(), 6u);
    EXPECT_NEAR(world[0], c.cell, 1e-12);
    // Negative because rows run from north to south.
    EXPECT_NEAR(world[3], -c.cell, 1e-12);
    EXPECT_NEAR(world[4], c.west, 1e-9);
    EXPECT_NEAR(world[5], c.north, 1e-9);
  }

  // Cut by a window inside a.tif, only a.tif is read; the samples are the terrain's.
  r = RunProgram({.args = {"--mosaic", "--range", "-300:696", "--window",
                           "11.002,57.985,11.010,57.995", "-o", "w.png", a, Mosaics() + "b.tif",
                           Mosaics() + "c.tif", d},
                  .dir = dir.path()});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Reading: " + a + "\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Reading: " + d), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Mosaic: 8 x 10 from 4 files\n"), std::string::npos) << r.out;
  const std::vector<std::uint16_t> cut = DecodePNG(dir / "w.png").samples;
  ASSERT_EQ(cut.size(), 80u);
  for (int y = 0; y < 10; ++y) {
    // The window starts 0.002 degrees east of 11 and 0.005 south of 58, so its first sample is
    // column 2, row 5 of the terrain, which is 74 wide. It ends at column 10 and row 15, both
    // excluded, giving 8 x 10.
    for (int x = 0; x < 8; ++x) EXPECT_EQ(cut[y * 8 + x], terrain[(5 + y) * 74 + 2 + x]);
  }
}

TEST(Mosaic, GapsAreFilledAndDifferingOverlapsWarnedOf) {
  TempDir dir;
  const std::string a = Mosaics() + "a.tif";
  // Ten columns between a.tif and gap.tif: voids, filled.
  RunResult r = RunProgram({.args = {"--mosaic", "-o", "g.png", a, Mosaics() + "gap.tif"},
                            .dir = dir.path()});
  ASSERT_EQ(r.status, 0) << r.out;
  // The span is 90 columns, 10 of them uncovered over 30 rows, hence 300 samples. Filling them
  // must be reported with the same count.
  EXPECT_NE(r.out.find("Mosaic: 90 x 30 from 2 files, 300 samples covered by none\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Voids filled: 300\n"), std::string::npos) << r.out;
  // other.tif's 100 samples inside a.tif are each 1 higher: a.tif's are kept.
  r = RunProgram({.args = {"--mosaic", "--range", "-300:696", "-o", "o.png", a,
                           Mosaics() + "other.tif"},
                  .dir = dir.path()});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.err, "Warning: 100 samples that files share differ, by up to 1: the first file's "
                   "are kept\n");
  // Converts a.tif by itself with the same range, so equal heights give equal samples and the two
  // PNGs can be compared directly.
  r = RunProgram({.args = {"--range", "-300:696", "-o", "a.png", a}, .dir = dir.path()});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<std::uint16_t> joined = DecodePNG(dir / "o.png").samples;
  const std::vector<std::uint16_t> alone = DecodePNG(dir / "a.png").samples;
  // other.tif reaches 2 columns beyond a.tif's 40: within a.tif, a.tif's samples.
  ASSERT_EQ(joined.size(), 42u * 30);
  for (int y = 0; y < 30; ++y) {
    // The two images differ in width, so each needs its own row stride: 42 for the joined one, 40
    // for a.tif alone.
    for (int x = 0; x < 40; ++x) ASSERT_EQ(joined[y * 42 + x], alone[y * 40 + x]) << x << "," << y;
  }
}

// The refusal must come as the last printed line, with status 1, and before the PNG or its world
// file is created.
TEST(Mosaic, FilesThatDoNotFitTogetherAreRefusedBeforeAnyOutput) {
  const std::string a = Mosaics() + "a.tif";
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {"two spacings", {a, Mosaics() + "fine.tif"},
       "Tiles differ in spacing: " + a + " (0.001 deg) and " + Mosaics() + "fine.tif (0.0005 deg)"},
      {"two coordinate systems", {a, Mosaics() + "utm.tif"},
       "Tiles differ in coordinate system: " + a + " (EPSG 4326) and " + Mosaics() +
           "utm.tif (EPSG 32632)"},
      {"half a sample apart", {a, "half.bil"},
       "Tiles differ in sample alignment: half.bil lies 34.5 x 0 samples from " + a +
           ", not a whole number"},
      {"a file without a place", {a, "plain.raw"},
       "No place known for plain.raw: a mosaic joins files that know where they lie (a GeoTIFF, "
       "an ESRI ASCII grid, an SRTM tile, a raw file whose header gives its place)"},
      {"more than half uncovered", {Mosaics() + "c.tif", Mosaics() + "gap.tif"},
       "The files cover 49% of the 90 x 54 samples they span: give --window to join them"},
      {"a window beside them", {"--window", "12,50,13,51", a},
       "Window outside the map: 12,50,13,51 meets none of the 1 files"},
      {"a layout option", {"--signed", a},
       "Option --signed has no meaning with --mosaic: each file gives its own layout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteBytes(dir / "half.bil", Signed(34, 0, 40, 30, false));
    // The centre 11.035 lies 0.0345 degrees from a.tif's first centre at 11.0005, which is 34.5
    // cells. The row offset is 0, so the columns alone cause the refusal.
    WriteText(dir / "half.hdr", "NROWS 30\nNCOLS 40\nNBITS 16\nPIXELTYPE SIGNEDINT\n"
                                "ULXMAP 11.035\nULYMAP 57.9995\nXDIM 0.001\nYDIM 0.001\n");
    WriteText(dir / "half.prj", kGeographic);
    // A raw file with no header beside it, so nothing tells where it lies.
    WriteBytes(dir / "plain.raw", Signed(0, 0, 10, 10, false));
    std::vector<std::string> args = {"--mosaic", "-o", "m.png"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = RunProgram({.args = args, .dir = dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(LastLine(r.out), c.line);
    EXPECT_FALSE(Exists(dir / "m.png"));
    EXPECT_FALSE(Exists(dir / "m.pgw"));
  }
}

}  // namespace
