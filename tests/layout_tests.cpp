// The raw layouts of both programs (--size, --big-endian, --float, --range), --output and
// --info. PNGs are checked by decoding them with libpng's read side.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "Terrain.h"
#include "TestSupport.h"

namespace {

// Runs both converters on small made-up maps and checks their printed lines, exit status and the
// files left in the directory. Ramp makes the heights, Bytes turns them into the raw input for one
// layout, and Expected works out the PNG samples that input should give. The kLayouts table drives
// the two conversion tests: the first checks one direction, the second goes to PNG and back. The
// later tests cover refused input, --output and --info, where Verdict picks out the last printed
// line. Directories are made afresh for each case or test, so no run depends on files left by
// another.
struct Grid {
  std::uint32_t width, height;
  std::vector<double> heights;  // row by row, as the file holds them
};

// A small grid whose every sample differs, so that a swapped row or byte shows.
Grid Ramp(std::uint32_t width, std::uint32_t height, bool floats) {
  Grid grid{width, height, {}};
  for (std::uint32_t i = 0; i < width * height; ++i) {
    // Both formulas give exact values, so rounding can't blur a comparison. The floats step by
    // 3.75, which a float holds exactly: nine of them run from -12.5 to 17.5, the range the 3x3
    // case expects. The integers start 7, 563, 1119, 907; the i % 3 term stirs the high byte, and
    // the largest grid here, 21 samples, stays below 65536.
    grid.heights.push_back(floats ? -12.5 + i * 3.75 : 300.0 * i + 7 + (i % 3) * 256);
  }
  return grid;
}

// The grid's bytes in a layout.
std::vector<std::uint8_t> Bytes(const Grid& grid, bool floats, bool bigEndian) {
  std::vector<std::uint8_t> bytes;
  for (const double h : grid.heights) {
    // A float is narrowed first and its bit pattern taken, while an integer height is used as it
    // is. Both then share the byte loop below, which emits 4 or 2 bytes from the low end of this
    // word.
    const std::uint32_t bits = floats ? std::bit_cast<std::uint32_t>(static_cast<float>(h))
                                      : static_cast<std::uint32_t>(h);
    const int n = floats ? 4 : 2;
    for (int b = 0; b < n; ++b) {
      // For big-endian the highest byte comes first. Height 563 is 0x0233: little-endian uses
      // shifts 0 and 8 and gives 33 02, big-endian uses 8 and 0 and gives 02 33.
      const int shift = 8 * (bigEndian ? n - 1 - b : b);
      bytes.push_back(static_cast<std::uint8_t>(bits >> shift));
    }
  }
  return bytes;
}

// The samples the PNG must hold, top row first.
std::vector<std::uint16_t> Expected(const Grid& grid, bool floats, double low, double high,
                                    bool invert) {
  std::vector<std::uint16_t> samples;
  for (std::uint32_t r = 0; r < grid.height; ++r) {
    // Inverting reverses the order of the rows but leaves the samples within a row alone. With 3
    // rows, output row 0 takes file row 2.
    const std::uint32_t y = invert ? grid.height - 1 - r : r;
    for (std::uint32_t x = 0; x < grid.width; ++x) {
      const double h = grid.heights[std::size_t{y} * grid.width + x];
      // Floats are scaled so that low becomes 0 and high becomes 65535, rounded to nearest. With
      // the range -20 to 100, the height -12.5 gives 7.5 / 120 * 65535 = 4095.9, so 4096. Integer
      // heights pass through unscaled.
      samples.push_back(static_cast<std::uint16_t>(
          floats ? std::lround((static_cast<float>(h) - low) / (high - low) * 65535) : h));
    }
  }
  return samples;
}

// One layout, described twice: as flags, from which the helpers build the input and the expected
// samples, and as the options that tell the program the same thing. The two must agree, or the
// test fails for a reason that lies in the table.
struct LayoutCase {
  const char* name;
  std::uint32_t width, height;
  bool floats, bigEndian, invert, fast;
  // Given before the file name. The inversion is not among them, since the test adds it as a
  // separate argument after the file.
  std::vector<std::string> options;
  const char* rangeLine;  // for floats
  // The range used for scaling, either given with --range or equal to the lowest and highest
  // height of the grid. The 16-bit cases leave it at 0, as Expected doesn't use it for them.
  double low = 0, high = 0;
};

// Square cases leave out --size, so the program must work out the side from the file's length.
// Options appear in varying order and in both spellings, "--size 5x3" and "--size=5x3". For a
// float case without --range, low and high follow from Ramp: 12 samples end at -12.5 + 11 * 3.75 =
// 28.75.
const LayoutCase kLayouts[] = {
    {"16-bit 5x3", 5, 3, false, false, false, false, {"--size", "5x3"}, ""},
    {"16-bit big-endian square", 4, 4, false, true, false, false, {"--big-endian"}, ""},
    {"16-bit big-endian 5x3 inverted", 5, 3, false, true, true, false,
     {"--big-endian", "--size=5x3"}, ""},
    {"16-bit big-endian 3x7 fast", 3, 7, false, true, false, true,
     {"--fast", "--size", "3x7", "--big-endian"}, ""},
    {"float square, own range, inverted", 3, 3, true, false, true, false, {"--float"},
     "Height range: -12.5 to 17.5", -12.5, 17.5},
    {"float big-endian 5x3 with a range", 5, 3, true, true, false, false,
     {"--range", "-20:100", "--float", "--big-endian", "--size", "5x3"},
     "Height range: -20 to 100", -20, 100},
    {"float 2x6 fast", 2, 6, true, false, false, true, {"--float", "--fast", "-o", "m.png",
     "--size", "2x6"}, "Height range: -12.5 to 28.75", -12.5, 28.75},
};

TEST(Layout, EveryLayoutGivesTheSamplesItDescribes) {
  for (const LayoutCase& c : kLayouts) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const Grid grid = Ramp(c.width, c.height, c.floats);
    WriteBytes(dir / "m.raw", Bytes(grid, c.floats, c.bigEndian));
    std::vector<std::string> args = c.options;
    args.push_back("m.raw");
    if (c.invert) args.push_back("I");
    const RunResult r = RunProgram({.args = args, .dir = dir.path()});
    ASSERT_EQ(r.status, 0) << r.out;
    std::string lines = Banner() + "Reading: m.raw\nWriting: m.png\nHeightmap size: " +
                        std::to_string(c.width) + " x " + std::to_string(c.height) + "\n";
    if (c.floats) lines += std::string(c.rangeLine) + "\n";
    // The whole output is compared, so an extra, missing or reordered line fails here too.
    EXPECT_EQ(r.out, lines);
    const DecodedPNG png = DecodePNG(dir / "m.png");
    ASSERT_EQ(png.error, "");
    EXPECT_EQ(png.width, c.width);
    EXPECT_EQ(png.height, c.height);
    EXPECT_EQ(png.samples, Expected(grid, c.floats, c.low, c.high, c.invert));
  }
}

// The conversion runs without the table's own options: the arguments are rebuilt from the flags,
// so --fast and the inversion play no part and the rows keep their order.
TEST(Layout, RoundTripsThroughBothProgramsKeepTheHeights) {
  for (const LayoutCase& c : kLayouts) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const Grid grid = Ramp(c.width, c.height, c.floats);
    const std::vector<std::uint8_t> original = Bytes(grid, c.floats, c.bigEndian);
    WriteBytes(dir / "m.raw", original);
    // The way back needs the size of a non-square image, and for floats the range, which the
    // first conversion printed.
    std::vector<std::string> args{"--size", std::to_string(c.width) + "x" +
                                                std::to_string(c.height)};
    if (c.bigEndian) args.push_back("--big-endian");
    if (c.floats) {
      // Without the same range on both ways, a PNG sample could not be turned back into its
      // height, since the PNG holds just the position between low and high. std::to_string writes
      // six decimals, enough for the table's values.
      args.insert(args.end(), {"--float", "--range", std::to_string(c.low) + ":" +
                                                         std::to_string(c.high)});
    }
    args.push_back("m.raw");
    ASSERT_EQ(RunProgram({.args = args, .dir = dir.path()}).status, 0);
    const DecodedPNG first = DecodePNG(dir / "m.png");
    // The input is removed so that the m.raw read below can only have come from the way back.
    std::filesystem::remove(dir / "m.raw");
    // The file name has to stay the last argument, as it is swapped here and again below while the
    // options before it are reused.
    args.back() = "m.png";
    const RunResult back =
        RunProgram({.args = args, .dir = dir.path(), .program = QuillmereRawExe()});
    ASSERT_EQ(back.status, 0) << back.out;
    const std::vector<std::uint8_t> raw = ReadBytes(dir / "m.raw");
    // 16-bit samples are stored unscaled, so the round trip has to give back the very same bytes.
    if (!c.floats) {
      EXPECT_TRUE(raw == original) << "the raw file differs";
      continue;
    }
    // r32 -> PNG -> r32: within half a step of the original.
    ASSERT_EQ(raw.size(), original.size());
    // Neighbouring samples lie (high - low) / 65535 apart, and rounding to the nearest loses at
    // most half of that. For the range -12.5 to 17.5 this is 30 / 131070, about 0.00023. The
    // factor 1.0001 below leaves a sliver for floating-point rounding.
    const double halfStep = (c.high - c.low) / 131070;
    for (std::size_t i = 0; i < grid.heights.size(); ++i) {
      std::uint32_t bits = 0;
      for (int b = 0; b < 4; ++b) {
        // Puts the four bytes together with the same shifts that Bytes used to split them, so the
        // test reads the file independently of the programs.
        bits |= std::uint32_t{raw[4 * i + b]} << 8 * (c.bigEndian ? 3 - b : b);
      }
      EXPECT_NEAR(std::bit_cast<float>(bits), grid.heights[i], halfStep * 1.0001) << i;
    }
    // PNG -> r32 -> PNG: the same samples.
    std::filesystem::remove(dir / "m.png");
    args.back() = "m.raw";
    ASSERT_EQ(RunProgram({.args = args, .dir = dir.path()}).status, 0);
    EXPECT_EQ(DecodePNG(dir / "m.png").samples, first.samples);
  }
}

TEST(Layout, RefusalsNameTheProblemAndTouchNoFile) {
  std::vector<std::uint8_t> infinite = Bytes(Ramp(3, 2, true), true, false);
  const float infinity = INFINITY;
  // Overwrites the sixth float, index 5. In a grid 3 wide that is row 1, column 2, counted from
  // zero, as the expected message says.
  std::memcpy(infinite.data() + 4 * 5, &infinity, 4);
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::uint8_t> input;  // written as m.raw
    // How far these lines go shows when a run was refused: a bad option value stops it before
    // "Reading:", a wrong file length after "Writing:", and a bad height after the size was
    // printed. In the 64-bit case the needed byte count exceeds 2^64, so a product that wrapped
    // round would print another number.
    std::string lines;                // after the banner
  } cases[] = {
      {"size mismatch", {"--size", "5x3", "m.raw"}, std::vector<std::uint8_t>(28),
       "Reading: m.raw\nWriting: m.png\nSize mismatch: m.raw has 28 bytes, 5 x 3 samples need 30; "
       "see --info for the layouts that fit\n"},
      {"extra bytes before a given grid", {"--size", "5x3", "m.raw"}, std::vector<std::uint8_t>(34),
       "Reading: m.raw\nWriting: m.png\nSize mismatch: m.raw has 34 bytes, 5 x 3 samples need 30; "
       "--offset 4 would skip the extra bytes at the start\n"},
      {"floats that are no square", {"--float", "m.raw"}, std::vector<std::uint8_t>(12),
       "Reading: m.raw\nWriting: m.png\nSize mismatch: m.raw has 12 bytes, 2 x 2 samples need 16; "
       "see --info for the layouts that fit\n"},
      {"a size past 64 bits of bytes", {"--float", "--size", "4294967295x4294967295", "m.raw"},
       std::vector<std::uint8_t>(4),
       "Reading: m.raw\nWriting: m.png\nSize mismatch: m.raw has 4 bytes, 4294967295 x "
       "4294967295 samples need 73786976260478468100; see --info for the layouts that fit\n"},
      {"an infinity", {"--float", "--size", "3x2", "m.raw"}, infinite,
       "Reading: m.raw\nWriting: m.png\nHeightmap size: 3 x 2\n"
       "Not a finite height at row 1, column 2: m.raw\n"},
      {"outside the range", {"--float", "--range", "-12.5:2", "--size", "3x2", "m.raw"},
       Bytes(Ramp(3, 2, true), true, false),
       "Reading: m.raw\nWriting: m.png\nHeightmap size: 3 x 2\n"
       "Height outside the range at row 1, column 1: m.raw (height 2.5; the file's heights lie "
       "from -12.5 to 6.25)\n"},
      {"no size", {"--size", "0x3", "m.raw"}, {}, "Invalid value for --size: 0x3 (expected WxH, the grid's width and height)\n"},
      {"half a size", {"--size=5", "m.raw"}, {}, "Invalid value for --size: 5 (expected WxH, the grid's width and height)\n"},
      {"a value missing at the end", {"--size"}, {}, "Invalid value for --size:  (expected WxH, the grid's width and height)\n"},
      {"a range upside down", {"--float", "--range", "5:1", "m.raw"}, {},
       "Invalid value for --range: 5:1 (LOW must be below HIGH)\n"},
      {"an infinite range", {"--float", "--range=0:inf", "m.raw"}, {},
       "Invalid value for --range: 0:inf (expected LOW:HIGH, two heights a float holds)\n"},
      // The file might give a kind that takes a range (a TIFF file): refused once it does not.
      {"a range for 16-bit samples", {"--range", "0:1", "m.raw"}, {},
       "Reading: m.raw\nWriting: m.png\nInvalid value for --range: 0:1 (it needs --float or "
       "--signed)\n"},
      {"an empty output", {"--output=", "m.raw"}, {},
       "Invalid value for --output: no path (expected the file to write)\n"},
      {"a resize of one sample a side", {"--resize", "1x9", "m.raw"}, {},
       "Invalid value for --resize: 1x9 (expected WxH, both at least 2)\n"},
      {"tiles without their rows", {"--tiles", "3", "m.raw"}, {},
       "Invalid value for --tiles: 3 (expected CxR, the tiles' columns and rows)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteBytes(dir / "m.raw", c.input);
    const RunResult r = RunProgram({.args = c.args, .dir = dir.path()});
    EXPECT_EQ(r.out, Banner() + c.lines);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(ReadBytes(dir / "m.raw") == c.input);
    // The listing has to hold the input alone, so neither an output nor a leftover temporary file
    // may remain after a refusal.
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"m.raw"});
  }
}

// Both sizes hold 6 samples, so comparing the sample count would not notice the difference; width
// and height have to be compared separately.
TEST(Layout, TheWayBackRefusesAnImageOfAnotherSize) {
  TempDir dir;
  WriteBytes(dir / "m.raw", RawOf({1, 2, 3, 4, 5, 6}));
  ASSERT_EQ(RunProgram({.args = {"--size", "3x2", "m.raw"}, .dir = dir.path()}).status, 0);
  std::filesystem::remove(dir / "m.raw");
  const RunResult r = RunProgram(
      {.args = {"--size", "2x3", "m.png"}, .dir = dir.path(), .program = QuillmereRawExe()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, RawBanner() + "Reading: m.png\nWriting: m.raw\nImage is 3 x 2, not 2 x 3: m.png\n");
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"m.png"});
}

TEST(Layout, OutputGoesWhereItIsToldInBothPrograms) {
  TempDir dir;
  std::filesystem::create_directory(dir / "out");
  WriteBytes(dir / "m.raw", RawOf({1, 2, 3, 4}));
  RunResult r = RunProgram({.args = {"--output", "out/a.png", "m.raw"}, .dir = dir.path()});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out, Banner() + "Reading: m.raw\nWriting: out/a.png\nHeightmap size: 2 x 2\n");
  EXPECT_EQ(DecodePNG(dir / "out/a.png").samples, (std::vector<std::uint16_t>{1, 2, 3, 4}));
  // The short and the long spelling of the option must act alike. The second pass writes over the
  // b.raw of the first.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-o", "out/b.raw", "out/a.png"},
        std::vector<std::string>{"--output=out/b.raw", "out/a.png"}}) {
    r = RunProgram({.args = args, .dir = dir.path(), .program = QuillmereRawExe()});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out, RawBanner() + "Reading: out/a.png\nWriting: out/b.raw\nHeightmap size: 2 x 2\n");
    EXPECT_TRUE(ReadBytes(dir / "out/b.raw") == RawOf({1, 2, 3, 4}));
  }
  // No m.png or a.raw may appear beside the input: with --output, the default name must not be
  // written as well.
  EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"m.raw", "out"}));
}

// The last line of quillmere --info on a file.
std::string Verdict(const std::vector<std::uint8_t>& bytes, std::vector<std::string> args = {}) {
  TempDir dir;
  WriteBytes(dir / "m.raw", bytes);
  args.insert(args.begin(), "--info");
  args.push_back("m.raw");
  const RunResult r = RunProgram({.args = args, .dir = dir.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"m.raw"});
  // The output ends in a newline, so the search starts just before it and finds the end of the
  // line above. For "A\nB\n" it finds index 1, and the substring from 2 of length 1 is "B". If
  // there is one line only, npos + 1 wraps to 0 and the whole line is returned.
  const std::size_t last = r.out.rfind('\n', r.out.size() - 2);
  return r.out.substr(last + 1, r.out.size() - last - 2);
}

TEST(Info, TheVerdictNamesTheLayoutOfEachKindOfMapAndNoiseIsUnclear) {
  const std::uint32_t side = 257;
  const std::vector<std::uint8_t> terrain = GenerateTerrain(side, 3);
  Grid land{side, side, {}}, sea{side, side, {}}, noise{side, side, {}};
  unsigned seed = 1;
  for (std::size_t i = 0; i < std::size_t{side} * side; ++i) {
    // GenerateTerrain's bytes are read as little-endian pairs, low byte first.
    const double h = terrain[2 * i] | terrain[2 * i + 1] << 8;
    land.heights.push_back(h);
    sea.heights.push_back(std::max(h, 30000.0));  // a large flat sea
    // A linear congruential generator with a fixed seed, so the noise is the same on each run. Its
    // low bits repeat after short periods, so the upper 16 are used. Unsigned overflow wraps by
    // definition.
    seed = seed * 1103515245u + 12345u;
    noise.heights.push_back(seed >> 16);
  }
  const Grid flat{side, side, std::vector<double>(std::size_t{side} * side, 1000)};
  for (const auto& [name, grid] : {std::pair{"terrain", land}, {"sea", sea}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Verdict(Bytes(grid, false, false)),
              "Looks like: 257 x 257, 16-bit, little-endian: convert with no options");
    EXPECT_EQ(Verdict(Bytes(grid, false, true)),
              "Looks like: 257 x 257, 16-bit, big-endian: convert with --big-endian");
    Grid metres = grid;
    // Spreads the 16-bit heights over about -42.7 to 2004 with fractions, so the floats look like
    // metres and include values below zero.
    for (double& h : metres.heights) h = h * 0.0312345 - 42.7;
    EXPECT_EQ(Verdict(Bytes(metres, true, false)),
              "Looks like: 257 x 257, 32-bit float, little-endian: convert with --float");
    EXPECT_EQ(Verdict(Bytes(metres, true, true)),
              "Looks like: 257 x 257, 32-bit float, big-endian: convert with --float --big-endian");
  }
  // Height 1000 is 0x03E8, and swapped it is 0xE803, again one constant. Nothing in the file can
  // tell the byte orders apart, so the verdict has to say so.
  EXPECT_EQ(Verdict(Bytes(flat, false, true)),
            "Looks like: 257 x 257, 16-bit, flat, either byte order: convert with no options");
  EXPECT_EQ(Verdict(Bytes(noise, false, false)), "Looks like: unclear");
  EXPECT_EQ(Verdict(Bytes(noise, false, true)), "Looks like: unclear");
  // A non-square map, cut from a larger terrain: with its size, and found without it.
  const std::vector<std::uint8_t> large = GenerateTerrain(2 * side, 3);
  // 514 x 129 makes 66306 samples, which is no square number, so a square guess can't explain the
  // file.
  Grid wide{2 * side, side / 2 + 1, {}};
  for (std::uint32_t y = 0; y < wide.height; ++y) {
    for (std::uint32_t x = 0; x < wide.width; ++x) {
      wide.heights.push_back(SampleAt(large, 2 * side, x, y));
    }
  }
  for (const auto& args : {std::vector<std::string>{"--size", "514x129"}, std::vector<std::string>{}}) {
    EXPECT_EQ(Verdict(Bytes(wide, false, true), args),
              "Looks like: 514 x 129, 16-bit, big-endian: convert with --size 514x129 --big-endian");
  }
}

TEST(Info, TheWayBackTellsWhatThePNGHoldsAndWhetherItIsTaken) {
  TempDir dir;
  // Ancillary chunks are added to give --info something to list. The image is non-square, so that
  // the same file is refused without --size and accepted with it.
  TestImage image{.width = 3, .height = 2, .colorType = 0, .bitDepth = 16,
                  .values = {5, 9, 300, 7, 65000, 12}, .ancillary = true};
  WriteBytes(dir / "m.png", EncodeTestPNG(image));
  RunResult r = RunProgram({.args = {"--info", "m.png"}, .dir = dir.path(),
                            .program = QuillmereRawExe()});
  EXPECT_EQ(r.status, 0);
  // Every chunk but the critical ones, as a walk of the file finds them; tRNS, which the reader
  // keeps, comes first.
  std::string chunks = "tRNS";
  for (const std::string& type : ChunkTypes(dir / "m.png")) {
    // The expected list is built from the file itself, so it follows whatever chunks EncodeTestPNG
    // writes, in their order.
    if (type != "IHDR" && type != "IDAT" && type != "IEND" && type != "tRNS") chunks += ", " + type;
  }
  EXPECT_EQ(r.out, RawBanner() + "Reading: m.png\nSize: 3 x 2\nBit depth: 16\n"
                   "Colour type: greyscale\nInterlacing: none\n"
                   "Ancillary chunks: " + chunks + "\n"
                   "Height range: 5 to 65000\n"
                   "Accepted: no: Image is not square: 3 x 2 (give --size 3x2 to accept it)\n");
  r = RunProgram({.args = {"--info", "--size", "3x2", "m.png"}, .dir = dir.path(),
                  .program = QuillmereRawExe()});
  EXPECT_EQ(r.out.substr(r.out.rfind("Accepted")), "Accepted: yes\n");
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"m.png"});
}

}  // namespace
