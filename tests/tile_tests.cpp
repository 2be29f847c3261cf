// Maps for engines through the programs: resized, split into tiles that share their edges, and
// stitched back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "Terrain.h"
#include "TestSupport.h"

namespace {

// Samples of a width x height map, all different.
std::vector<std::uint16_t> Numbered(std::uint32_t width, std::uint32_t height) {
  // Sample i is i * 13 + 5 cut to 16 bits; 13 is odd, so values repeat only past 65536 samples.
  // Neighbours in a row differ by 13, which makes a shift of one column or row show up as a wrong
  // value.
  std::vector<std::uint16_t> samples;
  for (std::uint32_t i = 0; i < width * height; ++i) samples.push_back(static_cast<std::uint16_t>(i * 13 + 5));
  return samples;
}

// 257 is 2 * 128 + 1, so doubling the 128 steps of a 129 side puts each even row and column of the
// result exactly on an input sample. Those samples must come through unblended; the odd ones
// between them are not checked.
TEST(Resize, ThroughTheProgramItsOwnSizeIsTheMapAndEveryOtherSampleOfTwiceIsTheInputs) {
  TempDir dir;
  const std::vector<std::uint8_t> raw = GenerateTerrain(129, 3);
  WriteBytes(dir / "m.raw", raw);
  ASSERT_EQ(RunProgram({.args = {"m.raw"}, .dir = dir.path()}).status, 0);
  const DecodedPNG plain = DecodePNG(dir / "m.png");
  RunResult r = RunProgram({.args = {"--resize", "129x129", "-o", "same.png", "m.raw"}, .dir = dir.path()});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, Banner() + "Reading: m.raw\nWriting: same.png\nHeightmap size: 129 x 129\n"
                              "Resized to: 129 x 129\n");
  EXPECT_EQ(DecodePNG(dir / "same.png").samples, plain.samples);
  r = RunProgram({.args = {"--resize=257x257", "--fast", "-o", "twice.png", "m.raw", "I"}, .dir = dir.path()});
  ASSERT_EQ(r.status, 0) << r.out;
  const DecodedPNG twice = DecodePNG(dir / "twice.png");
  // The loop below indexes with a stride of 257, so a wrong width has to stop the test first.
  ASSERT_EQ(twice.width, 257u);
  for (std::uint32_t y = 0; y < 257; y += 2) {
    for (std::uint32_t x = 0; x < 257; x += 2) {
      // Flipped: image row y is file row 256 - y.
      ASSERT_EQ(twice.samples[std::size_t{y} * 257 + x], SampleAt(raw, 129, x / 2, (256 - y) / 2))
          << x << "," << y;
    }
  }
}

// A map and how it is split. The grid is given as text for the program and again as numbers for
// the test's own arithmetic, so the two must agree, and width - 1 and height - 1 must divide
// evenly by columns and rows.
struct TileCase {
  const char* name;
  std::uint32_t width, height;
  std::string grid;
  std::uint32_t columns, rows;
  // These go to the split alone; the way back gets its own arguments, which repeat the byte order
  // and the flip.
  std::vector<std::string> options;
};

// Each case checks the split against the source samples and then the stitched file against the
// source bytes, so an error that both programs share cannot cancel itself out.
TEST(Tiles, SplitTilesShareTheirEdgesAndStitchBackByteForByte) {
  const TileCase cases[] = {
      {"1 x 1", 5, 5, "1x1", 1, 1, {}},
      {"2 x 2", 9, 9, "2x2", 2, 2, {}},
      {"4 x 2 of a wide map, fast", 17, 5, "4x2", 4, 2, {"--fast"}},
      {"3 x 1 of a tall map, inverted", 7, 13, "3x1", 3, 1, {}},
      {"2 x 3, big-endian, named by --output", 5, 7, "2x3", 2, 3, {"--big-endian", "-o", "set/w.png"}},
  };
  for (const TileCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::filesystem::create_directory(dir / "set");
    const std::vector<std::uint16_t> samples = Numbered(c.width, c.height);
    std::vector<std::uint8_t> raw = RawOf(samples);
    const bool bigEndian = std::find(c.options.begin(), c.options.end(), "--big-endian") != c.options.end();
    // Swapping each byte pair changes the file's byte order only; samples keeps its values and
    // stays the reference for the tiles.
    if (bigEndian) {
      for (std::size_t i = 0; i < raw.size(); i += 2) std::swap(raw[i], raw[i + 1]);
    }
    // The word "inverted" in a case's name is what turns the flip on, so renaming such a case
    // changes what it tests.
    const bool invert = std::string(c.name).find("inverted") != std::string::npos;
    WriteBytes(dir / "m.raw", raw);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--size", std::to_string(c.width) + "x" + std::to_string(c.height),
                             "--tiles", c.grid, "m.raw"});
    if (invert) args.push_back("I");
    const RunResult r = RunProgram({.args = args, .dir = dir.path()});
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string stem = std::find(args.begin(), args.end(), "-o") != args.end() ? "set/w" : "m";
    // Neighbours share a column or row, so the tiles divide the steps between samples, not the
    // samples. A width of 17 in 4 columns gives 16 / 4 + 1 = 5, and a height of 5 in 2 rows gives
    // 4 / 2 + 1 = 3.
    const std::uint32_t tw = (c.width - 1) / c.columns + 1, th = (c.height - 1) / c.rows + 1;
    std::string lines = Banner() + "Reading: m.raw\nHeightmap size: " + std::to_string(c.width) +
                        " x " + std::to_string(c.height) + "\n";
    // Rows on the outside and columns on the inside is also the order in which the program must
    // report its tiles, since lines is compared as a whole.
    for (std::uint32_t row = 0; row < c.rows; ++row) {
      for (std::uint32_t column = 0; column < c.columns; ++column) {
        const std::string name = stem + "_x" + std::to_string(column) + "_y" + std::to_string(row) + ".png";
        lines += "Writing: " + name + "\n";
        // Every tile holds its part of the image as written (after I), edges included.
        const DecodedPNG tile = DecodePNG(dir / name);
        ASSERT_EQ(tile.error, "") << name;
        // Both sizes are asserted before the samples are read, because tw and th set the stride
        // and the bounds of the loops below.
        ASSERT_EQ(tile.width, tw);
        ASSERT_EQ(tile.height, th);
        for (std::uint32_t y = 0; y < th; ++y) {
          for (std::uint32_t x = 0; x < tw; ++x) {
            // A tile begins th - 1 rows after the one above it. With th = 3, tile row 0 covers
            // image rows 0 to 2 and tile row 1 covers 2 to 4, so row 2 is checked in both.
            const std::uint32_t imageRow = row * (th - 1) + y;
            // For the map 13 high, image row 0 is file row 12.
            const std::uint32_t fileRow = invert ? c.height - 1 - imageRow : imageRow;
            ASSERT_EQ(tile.samples[std::size_t{y} * tw + x],
                      samples[std::size_t{fileRow} * c.width + column * (tw - 1) + x])
                << name << " " << x << "," << y;
          }
        }
      }
    }
    EXPECT_EQ(r.out, lines);
    // Any tile of the set brings the whole map back, with the same options.
    std::filesystem::remove(dir / "m.raw");
    // The last tile of the top row, such as m_x3_y0.png for 4 x 2, shows that the set need not be
    // named by its first tile.
    const std::string any = stem + "_x" + std::to_string(c.columns - 1) + "_y0.png";
    std::vector<std::string> back{"--tiles", any, "-o", "back.raw"};
    if (bigEndian) back.insert(back.begin(), "--big-endian");
    if (invert) back.push_back("I");
    const RunResult b = RunProgram({.args = back, .dir = dir.path(), .program = QuillmereRawExe()});
    ASSERT_EQ(b.status, 0) << b.out << b.err;
    EXPECT_EQ(LastLine(b.out), "Heightmap size: " + std::to_string(c.width) + " x " + std::to_string(c.height));
    // raw already holds the swapped bytes in the big-endian case, so this covers the byte order as
    // well as the samples.
    EXPECT_TRUE(ReadBytes(dir / "back.raw") == raw) << "the stitched map differs";
  }
}

// Without -o the stitched map takes the tiles' common stem, m.raw, and so replaces the 16-bit
// source of the split.
TEST(Tiles, AStitchedSetIsNamedAfterItAndTheWayBacksOptionsApplyToTheWhole) {
  TempDir dir;
  WriteBytes(dir / "m.raw", RawOf(Numbered(9, 5)));
  ASSERT_EQ(RunProgram({.args = {"--size", "9x5", "--tiles", "2x2", "m.raw"}, .dir = dir.path()}).status, 0);
  const RunResult r = RunProgram({.args = {"--tiles", "--float", "--range", "0:100", "m_x0_y1.png"},
                                  .dir = dir.path(), .program = QuillmereRawExe()});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, RawBanner() + "Reading: m_x0_y1.png\nWriting: m.raw\n"
                                 "Layout: 32-bit float, little-endian, heights 0 to 100 (from the "
                                 "PNG and the options)\nTiles: 2 x 2 of 5 x 3\n"
                                 "Heightmap size: 9 x 5\nHeight range: 0 to 100\n");
  // Asking for another layout than the recorded one is a warning on standard error, not a failure:
  // the status above is still 0.
  EXPECT_EQ(r.err, "Warning: m_x0_y1.png records 16-bit, little-endian; written as 32-bit float "
                   "as asked\n");
  // Four bytes a sample make 180; the 16-bit source of the same name had 90, so a file left
  // unwritten would be noticed.
  EXPECT_EQ(ReadBytes(dir / "m.raw").size(), 9u * 5 * 4);
}

TEST(Tiles, UnevenTilesMissingTilesAndDisagreeingEdgesAreRefused) {
  {
    SCOPED_TRACE("uneven");
    TempDir dir;
    WriteBytes(dir / "m.raw", RawOf(Numbered(11, 8)));
    const RunResult r = RunProgram({.args = {"--size", "11x8", "--tiles", "3x4", "m.raw"}, .dir = dir.path()});
    EXPECT_EQ(r.status, 1);
    // Neither 10 / 3 nor 7 / 4 is whole. The sizes offered are the nearest that fit on either
    // side: 3 * 3 + 1 = 10 and 4 * 3 + 1 = 13, 1 * 4 + 1 = 5 and 2 * 4 + 1 = 9.
    EXPECT_EQ(LastLine(r.out), "Tiles do not fit 11 x 8: width 10 or 13 would take 3 columns, "
                               "height 5 or 9 would take 4 rows (see --resize)");
    // The refusal comes before a tile is written, so the input is still alone in the directory.
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"m.raw"});
  }
  TempDir dir;
  WriteBytes(dir / "m.raw", RawOf(Numbered(9, 9)));
  {
    const RunResult split = RunProgram({.args = {"--tiles", "2x2", "m.raw"}, .dir = dir.path()});
    ASSERT_EQ(split.status, 0) << split.out << split.err;
  }
  // Tiles as another tool writes them, without a height record: the names alone make the set.
  for (const char* name : {"m_x0_y0.png", "m_x1_y0.png", "m_x0_y1.png", "m_x1_y1.png"}) {
    WriteBytes(dir / name, WithoutChunks(ReadBytes(dir / name), "tEXt"));
  }
  const auto stitch = [&] {
    return RunProgram({.args = {"--tiles", "m_x0_y0.png"}, .dir = dir.path(), .program = QuillmereRawExe()});
  };
  // A tile further out than the grid was: the grid grows and a tile is missing.
  std::filesystem::copy_file(dir / "m_x1_y1.png", dir / "m_x2_y1.png");
  RunResult r = stitch();
  EXPECT_EQ(r.status, 1);
  // The copy at x2_y1 raises the highest column to 2, which makes the grid 3 x 2 and leaves x2_y0
  // without a file.
  EXPECT_EQ(LastLine(r.out), "Tile missing: m_x2_y0.png");
  std::filesystem::remove(dir / "m_x2_y1.png");
  // Names that are not of the set are no tiles of it.
  for (const char* other : {"m_x01_y0.png", "m_x1_y0.png.bak", "m_x1_y0_old.png", "n_x5_y5.png"}) {
    // All four copies are readable tiles, so nothing but the name can keep them out. Were
    // n_x5_y5.png counted, the grid would grow to 6 x 6 and the stitch would fail.
    std::filesystem::copy_file(dir / "m_x1_y0.png", dir / other);
  }
  r = stitch();
  EXPECT_EQ(r.status, 0) << r.out;
  // A tile of another size, and one whose edge differs from its neighbour's.
  std::filesystem::remove(dir / "m.raw");
  WriteBytes(dir / "small.raw", RawOf(Numbered(4, 4)));
  ASSERT_EQ(RunProgram({.args = {"-o", "m_x1_y1.png", "small.raw"}, .dir = dir.path()}).status, 0);
  r = stitch();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(LastLine(r.out), "Tiles differ in size: m_x0_y0.png is 5 x 5, m_x1_y1.png is 4 x 4");
  // The lower right tile again, but for the sample it shares only with the tile above it.
  const std::vector<std::uint16_t> map = Numbered(9, 9);
  std::vector<std::uint16_t> tile;
  for (std::uint32_t y = 4; y < 9; ++y) {
    // The lower right tile starts at column 4 and row 4 of the 9 x 9 map, the row and column it
    // shares with its neighbours.
    for (std::uint32_t x = 4; x < 9; ++x) tile.push_back(map[y * 9 + x]);
  }
  // Index 4 is the right end of the tile's top row, map column 8 and row 4. It lies on the map's
  // right border, so the left neighbour does not hold it; its value goes from 577 to 578, and a
  // difference of one must be enough.
  tile[4] += 1;
  WriteBytes(dir / "c.raw", RawOf(tile));
  ASSERT_EQ(RunProgram({.args = {"-o", "m_x1_y1.png", "c.raw"}, .dir = dir.path()}).status, 0);
  r = stitch();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(LastLine(r.out), "Tiles disagree at their shared edge: m_x1_y0.png and m_x1_y1.png");
  // The stitch that succeeded had written m.raw, which was removed after it; finding none here
  // shows that the two refused stitches left no output.
  EXPECT_FALSE(Exists(dir / "m.raw"));
}

}  // namespace

namespace {

// Floats of a 129 x 129 terrain in metres, with a void region across the edges of the tiles of
// a 4 x 4 set (columns 28 to 40, rows 60 to 70) when voids is set.
std::vector<std::uint8_t> TerrainFloats(bool voids) {
  const std::vector<std::uint8_t> raw = GenerateTerrain(129, 11);
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t y = 0; y < 129; ++y) {
    for (std::uint32_t x = 0; x < 129; ++x) {
      // Tiles of a 4 x 4 set meet every 128 / 4 = 32 samples, so the hole lies across the edges at
      // column 32 and row 64.
      const bool hole = voids && x >= 28 && x <= 40 && y >= 60 && y <= 70;
      // A 16-bit sample gives -100 to about 1210.7, inside the range -110:1300 that one case
      // passes. NaN marks a void.
      const float f = hole ? NAN : SampleAt(raw, 129, x, y) / 50.0f - 100;
      std::uint8_t b[4];
      std::memcpy(b, &f, 4);
      bytes.insert(bytes.end(), b, b + 4);
    }
  }
  return bytes;
}

// A job makes one tile from the whole map's file. Its tile must equal the one from the full split
// byte for byte, or tiles made by separate runs could not be mixed in a set.
TEST(Tiles, OneTileAJobWritesIsTheSetsOwnAndTheJobsTilesStitchBack) {
  const struct {
    const char* name;
    bool voids;
    std::vector<std::string> options;
    std::string tiles;
  } cases[] = {
      {"floats, the range scanned by every job", false, {"--float"}, "4x4"},
      {"voids across the tiles' edges, a range given", true, {"--float", "--range", "-110:1300"},
       "4x4"},
      {"resized and flipped", true, {"--float", "--resize", "97x73", "I"}, "3x2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteBytes(dir / "m.r32", TerrainFloats(c.voids));
    std::filesystem::create_directory(dir / "set");
    std::filesystem::create_directory(dir / "jobs");
    std::vector<std::string> args = c.options;
    args.insert(args.begin(), {"--tiles", c.tiles, "-o", "set/w.png", "m.r32"});
    RunResult r = RunProgram({.args = args, .dir = dir.path()});
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<std::string> set = Entries(dir / "set");
    // This reads one digit on either side of the x, so the grids in the table must stay below 10
    // each way.
    const std::uint32_t columns = c.tiles[0] - '0', rows = c.tiles[2] - '0';
    ASSERT_EQ(set.size(), std::size_t{columns} * rows);
    for (std::uint32_t column = 0; column < columns; ++column) {
      for (std::uint32_t row = 0; row < rows; ++row) {
        const std::string tile = std::to_string(column) + "," + std::to_string(row);
        args[3] = "jobs/w.png";
        // A copy, so that the --tile of one job does not pile up in the arguments of the next.
        std::vector<std::string> job = args;
        job.insert(job.begin(), {"--tile", tile});
        r = RunProgram({.args = job, .dir = dir.path()});
        ASSERT_EQ(r.status, 0) << r.out;
        const std::string name =
            "w_x" + std::to_string(column) + "_y" + std::to_string(row) + ".png";
        EXPECT_NE(r.out.find("Writing: jobs/" + name + "\n"), std::string::npos) << r.out;
        // Without a range each job says it scanned the whole map for one.
        EXPECT_EQ(r.out.find("\nRange: the whole map's, scanned for this tile; give every job "
                             "--range ") != std::string::npos,
                  std::find(c.options.begin(), c.options.end(), "--range") == c.options.end())
            << r.out;
        // Given the range, a job reads only its tile's rows, and fills voids only when they
        // meet them (the hole's rows 60 to 70 lie in tile rows 1 and 2 of 4 x 4).
        const bool ranged = std::find(c.options.begin(), c.options.end(), "--range") !=
                            c.options.end();
        // The tile's column plays no part: a job for column 3 covers columns 96 to 128, clear of
        // the hole, yet it reads whole rows and still reports the voids.
        EXPECT_EQ(r.out.find("\nVoids filled: ") != std::string::npos,
                  c.voids && (!ranged || row == 1 || row == 2))
            << r.out;
        EXPECT_TRUE(ReadBytes(dir / ("jobs/" + name)) == ReadBytes(dir / ("set/" + name)))
            << name << " differs from the set's";
      }
    }
    EXPECT_EQ(Entries(dir / "jobs"), set);
    // The jobs' tiles stitch back, the same raw as the set's.
    r = RunProgram({.args = {"--tiles", "-o", "jobs.r32", "jobs/w_x0_y0.png"}, .dir = dir.path(),
                    .program = QuillmereRawExe()});
    ASSERT_EQ(r.status, 0) << r.out;
    r = RunProgram({.args = {"--tiles", "-o", "set.r32", "set/w_x0_y0.png"}, .dir = dir.path(),
                    .program = QuillmereRawExe()});
    ASSERT_EQ(r.status, 0) << r.out;
    // The two results are compared with each other, not with m.r32, since filled voids and
    // resizing make the stitched map differ from the source.
    EXPECT_TRUE(ReadBytes(dir / "jobs.r32") == ReadBytes(dir / "set.r32"));
  }
  // A tile outside its set, or without one.
  TempDir dir;
  WriteBytes(dir / "m.r32", TerrainFloats(false));
  // Column 4 is one past the last of 4 columns, the smallest value that has to be refused.
  RunResult r = RunProgram({.args = {"--float", "--tiles", "4x4", "--tile", "4,0", "m.r32"},
                            .dir = dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(LastLine(r.out), "Invalid value for --tile: 4,0 (a set of 4 x 4 tiles has columns 0 "
                             "to 3 and rows 0 to 3)");
  r = RunProgram({.args = {"--float", "--tile", "1,1", "m.r32"}, .dir = dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(LastLine(r.out), "Option --tile needs --tiles CxR: the set 1,1 is a tile of");
  // Both refusals leave nothing behind but the input.
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"m.r32"});
}

}  // namespace
