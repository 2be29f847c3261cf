// The check every conversion makes of the reading it is about to write: a warning that names
// the better layout, a refusal under --strict and --auto, and silence for a right reading.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "Terrain.h"
#include "TestSupport.h"

namespace {

// Terrain heights (0..65535) of a width x height window of a generated square.
std::vector<std::uint16_t> Heights(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  const std::uint32_t side = std::max(width, height);
  const std::vector<std::uint8_t> raw = GenerateTerrain(side, seed);
  std::vector<std::uint16_t> heights;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) heights.push_back(SampleAt(raw, side, x, y));
  }
  return heights;
}

std::vector<std::uint8_t> Bytes16(const std::vector<std::uint16_t>& values, bool bigEndian) {
  std::vector<std::uint8_t> bytes;
  for (const std::uint16_t v : values) {
    bytes.push_back(static_cast<std::uint8_t>(bigEndian ? v >> 8 : v & 0xff));
    bytes.push_back(static_cast<std::uint8_t>(bigEndian ? v & 0xff : v >> 8));
  }
  return bytes;
}

// Signed heights from -3000 to about 3000, stored as their two's complement.
std::vector<std::uint16_t> Signed(const std::vector<std::uint16_t>& heights) {
  std::vector<std::uint16_t> values;
  for (const std::uint16_t h : heights) {
    values.push_back(static_cast<std::uint16_t>(static_cast<std::int16_t>(h / 11 - 3000)));
  }
  return values;
}

// A lowland float DEM: whole metres from -6 to 163 with a metre or so of roughness, little-
// endian. Read big-endian, every height is a denormal below 1e-40.
std::vector<std::uint8_t> Lowland(std::uint32_t side) {
  const std::vector<std::uint16_t> heights = Heights(side, side, 7);
  std::vector<std::uint8_t> bytes;
  std::uint32_t seed = 12345;
  for (const std::uint16_t h : heights) {
    seed = seed * 1103515245u + 12345u;
    const int jitter = static_cast<int>(seed >> 16) % 13 - 6;
    const float f = static_cast<float>(std::clamp(h * 169 / 65535 - 6 + jitter, -6, 163));
    std::uint8_t b[4];
    std::memcpy(b, &f, 4);
    bytes.insert(bytes.end(), b, b + 4);
  }
  return bytes;
}

std::vector<std::uint8_t> Noise(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  std::uint32_t seed = 99;
  for (auto& b : bytes) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(seed >> 24);
  }
  return bytes;
}

TEST(Check, AReadingAnotherLayoutContradictsIsWarnedOfAndRefusedWhenStrict) {
  const std::vector<std::uint16_t> square = Heights(129, 129, 3);
  const std::vector<std::uint16_t> wide = Heights(203, 101, 5);
  std::vector<std::uint8_t> headed(512, 'H');
  const std::vector<std::uint8_t> squareBytes = Bytes16(square, false);
  headed.insert(headed.end(), squareBytes.begin(), squareBytes.end());
  const struct {
    const char* name;
    std::string file;
    std::vector<std::uint8_t> bytes;
    std::vector<std::string> options;  // the wrong ones
    std::string warning;
    std::vector<std::string> right;  // options under which the same file is silent
  } cases[] = {
      {"an SRTM tile's name", "N57E011.hgt", Bytes16(Signed(Heights(1201, 1201, 9)), true), {},
       "N57E011.hgt reads as an SRTM tile (1201 x 1201, 16-bit signed, big-endian): convert "
       "with --auto or --signed --big-endian",
       {"--signed", "--big-endian"}},
      {"a length that is no square", "land.r16", Bytes16(wide, false), {},
       "land.r16 holds 20503 16-bit samples, no square: the 143 x 143 grid leaves the last 54 "
       "out; --info finds 203 x 101, 16-bit, little-endian: convert with --size 203x101",
       {"--size", "203x101"}},
      {"a header read as heights", "headed.raw", headed, {},
       "headed.raw holds 16897 16-bit samples, no square: the 130 x 130 grid takes 3 missing "
       "samples as 0; after 512 bytes the rest reads as a 129 x 129 map: convert with --offset "
       "512",
       {"--offset", "512"}},
      {"a swapped size", "wide.raw", Bytes16(wide, false), {"--size", "101x203"},
       "wide.raw reads better as 203 x 101, 16-bit, little-endian: convert with --size 203x101",
       {"--size", "203x101"}},
      {"the wrong byte order", "be.raw", Bytes16(square, true), {},
       "be.raw reads better as 129 x 129, 16-bit, big-endian: convert with --big-endian",
       {"--big-endian"}},
      {"the wrong sign", "signed.raw", Bytes16(Signed(square), false), {},
       "signed.raw reads better as 129 x 129, 16-bit signed, little-endian: convert with "
       "--signed",
       {"--signed"}},
      {"floats in the wrong order", "low.r32", Lowland(129), {"--float", "--big-endian"},
       "low.r32 reads better as 129 x 129, 32-bit float, little-endian: convert with --float",
       {"--float"}},
      {"noise", "noise.raw", Noise(2 * 129 * 129), {},
       "noise.raw does not read as a map of 129 x 129, 16-bit, little-endian: neighbouring "
       "heights vary with a roughness of 1.34, above the 0.5 of a surface (see --info)",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteBytes(dir / c.file, c.bytes);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-o", "m.png", c.file});
    // The classic conversion keeps its output and status, with the warning.
    RunResult r = RunProgram({.args = args, .dir = dir.path()});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.err, "Warning: " + c.warning + "\n");
    EXPECT_TRUE(Exists(dir / "m.png"));
    std::filesystem::remove(dir / "m.png");
    // --strict refuses before any output is opened.
    args.insert(args.begin(), "--strict");
    r = RunProgram({.args = args, .dir = dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(LastLine(r.out), c.warning);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(Exists(dir / "m.png"));
    // Read as it was meant, the same file is silent, strict or not.
    if (c.file == "noise.raw") continue;
    args = c.right;
    args.insert(args.end(), {"--strict", "-o", "m.png", c.file});
    r = RunProgram({.args = args, .dir = dir.path()});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.err, "");
  }
}

// Voids between every two valid samples leave no neighbours to compare: the check cannot tell,
// and says nothing, rather than taking the map for stripes.
TEST(Check, VoidsBetweenEveryTwoSamplesAreNoStripes) {
  const std::vector<std::uint16_t> heights = Heights(129, 129, 4);
  const struct {
    const char* name;
    bool (*isVoid)(std::uint32_t x, std::uint32_t y);
  } cases[] = {
      {"a checkerboard", [](std::uint32_t x, std::uint32_t y) { return (x + y) % 2 == 1; }},
      {"one valid sample in 64", [](std::uint32_t x, std::uint32_t y) { return x % 8 || y % 8; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t i = 0; i < heights.size(); ++i) {
      const float f = c.isVoid(i % 129, i / 129) ? NAN : heights[i] / 100.0f;
      std::uint8_t b[4];
      std::memcpy(b, &f, 4);
      bytes.insert(bytes.end(), b, b + 4);
    }
    WriteBytes(dir / "v.r32", bytes);
    const RunResult r =
        RunProgram({.args = {"--float", "--strict", "-o", "m.png", "v.r32"}, .dir = dir.path()});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("Voids filled: "), std::string::npos) << r.out;
  }
}

TEST(Check, AutoTrustsNoNameTheHeightsContradictAndReadsLowlandFloats) {
  TempDir dir;
  // Random bytes under an SRTM tile's name: refused, nothing written.
  WriteBytes(dir / "N47E008.hgt", Noise(2 * 1201 * 1201));
  RunResult r = RunProgram({.args = {"--auto", "N47E008.hgt"}, .dir = dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(LastLine(r.out), "N47E008.hgt does not read as a map of 1201 x 1201, 16-bit signed, "
                             "big-endian: neighbouring heights vary with a roughness of 1.34, "
                             "above the 0.5 of a surface (see --info)");
  EXPECT_FALSE(Exists(dir / "N47E008.png"));
  // A float DEM of lowland heights: the big-endian reading is no reading at all.
  WriteBytes(dir / "low.r32", Lowland(129));
  r = RunProgram({.args = {"--info", "low.r32"}, .dir = dir.path()});
  EXPECT_EQ(LastLine(r.out), "Looks like: 129 x 129, 32-bit float, little-endian: convert with "
                             "--float");
  r = RunProgram({.args = {"--auto", "low.r32"}, .dir = dir.path()});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("\nLayout: 129 x 129, 32-bit float, little-endian (from the heights)\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.err, "");
}

TEST(Check, ARangeThatSqueezesTheHeightsIntoFewLevelsIsWarnedOf) {
  TempDir dir;
  WriteBytes(dir / "low.r32", Lowland(129));
  RunResult r = RunProgram({.args = {"--float", "--range", "-1e30:1e30", "low.r32"}, .dir = dir.path()});
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string warning =
      "the heights -6 to 163 take 1 of the 65536 levels in the range -1e+30 to 1e+30: give a "
      "range closer to them";
  EXPECT_EQ(r.err, "Warning: " + warning + "\n");
  std::filesystem::remove(dir / "low.png");
  r = RunProgram({.args = {"--strict", "--float", "--range", "-1e30:1e30", "low.r32"}, .dir = dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(LastLine(r.out), warning);
  EXPECT_FALSE(Exists(dir / "low.png"));
  // 256 levels and more are enough.
  r = RunProgram({.args = {"--strict", "--float", "--range", "-6:20000", "low.r32"}, .dir = dir.path()});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.err, "");
}

}  // namespace
