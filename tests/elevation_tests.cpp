// Elevation data as it is shipped: signed heights, 8-bit samples, voids and no-data values, both
// ways, and what --info tells of them. PNGs are checked by decoding them with libpng's read side.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "Terrain.h"
#include "TestSupport.h"

namespace {

enum class Kind { Signed, Byte, Float };

// Heights in a layout's bytes: signed 16-bit, 8-bit or 32-bit floats, NaN as a float NaN.
std::vector<std::uint8_t> Encode(const std::vector<double>& heights, Kind kind, bool bigEndian) {
  std::vector<std::uint8_t> bytes;
  for (const double h : heights) {
    const int n = kind == Kind::Byte ? 1 : kind == Kind::Signed ? 2 : 4;
    const std::uint32_t bits =
        kind == Kind::Float ? std::bit_cast<std::uint32_t>(static_cast<float>(h))
                            : static_cast<std::uint32_t>(static_cast<std::int32_t>(h));
    for (int b = 0; b < n; ++b) {
      bytes.push_back(static_cast<std::uint8_t>(bits >> (8 * (bigEndian ? n - 1 - b : b))));
    }
  }
  return bytes;
}

std::vector<double> Decode(const std::vector<std::uint8_t>& bytes, Kind kind, bool bigEndian) {
  std::vector<double> heights;
  const int n = kind == Kind::Byte ? 1 : kind == Kind::Signed ? 2 : 4;
  for (std::size_t i = 0; i + n <= bytes.size(); i += n) {
    std::uint32_t bits = 0;
    for (int b = 0; b < n; ++b) bits |= std::uint32_t{bytes[i + b]} << (8 * (bigEndian ? n - 1 - b : b));
    heights.push_back(kind == Kind::Float    ? std::bit_cast<float>(bits)
                      : kind == Kind::Signed ? static_cast<std::int16_t>(bits)
                                             : bits);
  }
  return heights;
}

// The last line a run printed.
struct KindCase {
  const char* name;
  Kind kind;
  bool bigEndian, invert, fast;
  std::vector<std::string> options;
  std::vector<double> heights;  // 3 x 2
  std::string lines;            // after the size line
  std::vector<std::uint16_t> samples;  // top row first, as the image holds them
};

TEST(Elevation, EveryKindInEveryOrderAndFlipGivesTheSamplesItDescribes) {
  const std::vector<double> signedHeights{-6, 0, 163, -32767, 32767, 5};
  const std::vector<double> bytes{0, 1, 128, 255, 7, 200};
  const KindCase cases[] = {
      {"signed, its own range", Kind::Signed, false, false, false, {"--signed"}, {-6, 0, 163, 30, 100, 5},
       "Height range: -6 to 163\n", {0, 2327, 65535, 13960, 41105, 4266}},
      {"signed big-endian, the plain offset, inverted", Kind::Signed, true, true, false,
       {"--signed", "--big-endian", "--range", "-32768:32767"}, signedHeights,
       "Height range: -32768 to 32767\n", {1, 65535, 32773, 32762, 32768, 32931}},
      {"signed, a range, fast", Kind::Signed, false, false, true,
       {"--signed", "--range=-100:400", "--fast"}, {-6, 0, 163, 30, 100, 5},
       "Height range: -100 to 400\n", {12321, 13107, 34471, 17039, 26214, 13762}},
      {"8-bit", Kind::Byte, false, false, false, {"--8-bit"}, bytes, "",
       {0, 257, 32896, 65535, 1799, 51400}},
      {"8-bit inverted, fast", Kind::Byte, false, true, true, {"--8-bit", "--fast"}, bytes, "",
       {65535, 1799, 51400, 0, 257, 32896}},
      {"floats big-endian, a NaN void", Kind::Float, true, false, false, {"--float", "--big-endian"},
       {0, NAN, 2, 1, 1, 1}, "Height range: 0 to 2\nVoids filled: 1\n",
       {0, 32768, 65535, 32768, 32768, 32768}},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteBytes(dir / "m.raw", Encode(c.heights, c.kind, c.bigEndian));
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--size", "3x2", "m.raw"});
    if (c.invert) args.push_back("I");
    const RunResult r = RunProgram({.args = args, .dir = dir.path()});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, Banner() + "Reading: m.raw\nWriting: m.png\nHeightmap size: 3 x 2\n" + c.lines);
    const DecodedPNG png = DecodePNG(dir / "m.png");
    ASSERT_EQ(png.error, "");
    EXPECT_EQ(png.samples, c.samples);
  }
}

TEST(Elevation, SignedAnd8BitHeightsComeBackExactly) {
  TempDir dir;
  // Signed heights spanning less than 65536: with the range the first run printed, the way back
  // gives every height again; with the plain offset (no range either way), too.
  std::vector<double> heights;
  for (int i = 0; i < 64; ++i) heights.push_back(-500 + i * i * 7 % 3511);
  const std::vector<std::uint8_t> original = Encode(heights, Kind::Signed, true);
  for (const std::vector<std::string>& range :
       {std::vector<std::string>{}, std::vector<std::string>{"--range", "-32768:32767"}}) {
    SCOPED_TRACE(range.empty() ? "its own range" : "the plain offset");
    WriteBytes(dir / "m.raw", original);
    std::vector<std::string> args{"--signed", "--big-endian"};
    args.insert(args.end(), range.begin(), range.end());
    args.push_back("m.raw");
    RunResult r = RunProgram({.args = args, .dir = dir.path()});
    ASSERT_EQ(r.status, 0) << r.out;
    const std::size_t at = r.out.find("Height range: ");
    ASSERT_NE(at, std::string::npos);
    std::string printed = r.out.substr(at + 14, r.out.find('\n', at) - at - 14);
    printed.replace(printed.find(" to "), 4, ":");
    std::filesystem::remove(dir / "m.raw");
    args.back() = "m.png";
    if (range.empty()) args.insert(args.end() - 1, {"--range", printed});
    r = RunProgram({.args = args, .dir = dir.path(), .program = QuillmereRawExe()});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(ReadBytes(dir / "m.raw") == original) << "the signed raw differs";
  }
  // 8-bit raw -> PNG -> 8-bit raw, and a PNG of 8-bit levels -> 8-bit raw -> PNG.
  std::vector<std::uint8_t> levels(256);
  for (int i = 0; i < 256; ++i) levels[i] = static_cast<std::uint8_t>(i * 37);
  WriteBytes(dir / "b.raw", levels);
  ASSERT_EQ(RunProgram({.args = {"--8-bit", "b.raw"}, .dir = dir.path()}).status, 0);
  const std::vector<std::uint16_t> wide = DecodePNG(dir / "b.png").samples;
  std::filesystem::remove(dir / "b.raw");
  ASSERT_EQ(RunProgram({.args = {"--8-bit", "b.png"}, .dir = dir.path(), .program = QuillmereRawExe()}).status, 0);
  EXPECT_TRUE(ReadBytes(dir / "b.raw") == levels);
  std::filesystem::remove(dir / "b.png");
  ASSERT_EQ(RunProgram({.args = {"--8-bit", "b.raw"}, .dir = dir.path()}).status, 0);
  EXPECT_EQ(DecodePNG(dir / "b.png").samples, wide);
}

// A tilted plane, 0.37 per column and -0.21 per row, 120 x 90 samples.
double Plane(int x, int y) { return 1000 + 0.37 * x - 0.21 * y; }

TEST(Voids, AVoidInsideAPlaneComesBackAsThePlaneAndOneAtTheEdgeStaysWithinItsBorder) {
  constexpr int kWidth = 120, kHeight = 90;
  TempDir dir;
  // A void inside the map, NaN, and one at its left edge, a no-data value.
  const auto inside = [](int x, int y) {
    return x >= 30 && x < 80 && y >= 20 && y < 70 && !(x > 70 && y > 60);
  };
  const auto edge = [](int x, int y) { return x < 12 && y >= 15 && y < 75; };
  std::vector<double> heights;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      heights.push_back(inside(x, y) ? NAN : edge(x, y) ? -99999 : Plane(x, y));
    }
  }
  WriteBytes(dir / "m.r32", Encode(heights, Kind::Float, false));
  const RunResult r = RunProgram(
      {.args = {"--float", "--nodata", "-99999", "--size", "120x90", "m.r32"}, .dir = dir.path()});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Voids filled: " + std::to_string(50 * 50 - 9 * 9 + 12 * 60) + "\n"),
            std::string::npos)
      << r.out;
  const DecodedPNG png = DecodePNG(dir / "m.png");
  ASSERT_EQ(png.samples.size(), heights.size());
  const double low = Plane(0, kHeight - 1), high = Plane(kWidth - 1, 0);
  const auto level = [&](int x, int y) {
    return (static_cast<float>(Plane(x, y)) - low) / (high - low) * 65535;
  };
  const auto at = [&](int x, int y) {
    return static_cast<double>(png.samples[std::size_t(y) * kWidth + x]);
  };
  // The edge void's border: the valid neighbours of its samples.
  double borderLow = INFINITY, borderHigh = -INFINITY;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      if (edge(x, y) || !(edge(x - 1, y) || edge(x + 1, y) || edge(x, y - 1) || edge(x, y + 1))) {
        continue;
      }
      borderLow = std::min(borderLow, level(x, y));
      borderHigh = std::max(borderHigh, level(x, y));
    }
  }
  // A filled height steps to its neighbours by no more than a few of the plane's steps; a fill
  // with one height for the whole edge void would step by up to half its border's span.
  const double step = 3 * (level(1, 0) - level(0, 0));
  ASSERT_LT(step, (borderHigh - borderLow) / 4);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      if (!edge(x, y)) {
        // Inside the map, the plane itself, within one level.
        EXPECT_NEAR(at(x, y), level(x, y), 1.0) << x << "," << y;
        continue;
      }
      EXPECT_GE(at(x, y), std::floor(borderLow)) << x << "," << y;
      EXPECT_LE(at(x, y), std::ceil(borderHigh)) << x << "," << y;
      EXPECT_LE(std::fabs(at(x, y) - at(x + 1, y)), step) << x << "," << y;
      EXPECT_LE(std::fabs(at(x, y) - at(x, y + 1)), step) << x << "," << y;
      EXPECT_LE(std::fabs(at(x, y) - at(x, y - 1)), step) << x << "," << y;
    }
  }
}

TEST(Voids, ARegionLargeEnoughForSeveralThreadsFillsAsOneThreadDoes) {
  // One region over the whole map, with a valid height on every fourth row and column: its box
  // is large enough for --fast to solve it with several threads.
  constexpr int kWidth = 1100, kHeight = 1000;
  TempDir dir;
  std::vector<double> heights;
  double low = INFINITY, high = -INFINITY;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const double h = 500 + 200 * std::sin(x / 37.0) * std::cos(y / 23.0) + 0.1 * x;
      const bool valid = x % 4 == 1 && y % 4 == 2;
      heights.push_back(valid ? h : NAN);
      if (valid) low = std::min(low, h), high = std::max(high, h);
    }
  }
  WriteBytes(dir / "m.r32", Encode(heights, Kind::Float, false));
  const auto filled = [&](const std::vector<std::string>& options, const std::string& output) {
    std::vector<std::string> args = options;
    args.insert(args.end(), {"--float", "--size", "1100x1000", "-o", output, "m.r32"});
    const RunResult r = RunProgram({.args = args, .dir = dir.path()});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Voids filled: " + std::to_string(kWidth * kHeight - 275 * 250) + "\n"),
              std::string::npos)
        << r.out;
    return DecodePNG(dir / output).samples;
  };
  const std::vector<std::uint16_t> one = filled({}, "one.png");
  const std::vector<std::uint16_t> several = filled({"--fast"}, "several.png");
  ASSERT_EQ(one.size(), heights.size());
  std::size_t differ = 0;
  for (std::size_t i = 0; i < one.size() && i < several.size(); ++i) differ += one[i] != several[i];
  EXPECT_EQ(several.size(), one.size());
  EXPECT_EQ(differ, 0u);
  // The filled heights lie between the lowest and highest valid ones, which map to 0 and 65535,
  // and the map's valid heights keep their levels.
  for (std::size_t i = 0; i < heights.size(); i += 4099) {
    if (std::isnan(heights[i])) continue;
    EXPECT_NEAR(one[i], (static_cast<float>(heights[i]) - low) / (high - low) * 65535, 1.0) << i;
  }
  EXPECT_EQ(*std::min_element(one.begin(), one.end()), 0);
  EXPECT_EQ(*std::max_element(one.begin(), one.end()), 65535);
}

TEST(Voids, NoDataValuesOfEachKindAndAMapOfNothingButVoids) {
  TempDir dir;
  // Signed: -32768 is always a void, and --nodata names another.
  WriteBytes(dir / "s.raw", Encode({10, -32768, 30, -9999, 50, 60, 70, 80, 90}, Kind::Signed, false));
  RunResult r = RunProgram({.args = {"--signed", "--nodata", "-9999", "s.raw"}, .dir = dir.path()});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(LastLine(r.out), "Voids filled: 2");
  EXPECT_NE(r.out.find("Height range: 10 to 90\n"), std::string::npos);
  // Floats: the most negative float, given as the nearest float to what was typed.
  WriteBytes(dir / "f.r32", Encode({1, -3.4028234663852886e38, 3, 4}, Kind::Float, false));
  r = RunProgram({.args = {"--float", "--nodata", "-3.4028235e38", "f.r32"}, .dir = dir.path()});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(LastLine(r.out), "Voids filled: 1");
  EXPECT_NE(r.out.find("Height range: 1 to 4\n"), std::string::npos);
  // 16-bit samples have voids only when told, and keep their values otherwise.
  WriteBytes(dir / "u.raw", RawOf({100, 0, 300, 400}));
  r = RunProgram({.args = {"--nodata", "0", "u.raw"}, .dir = dir.path()});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(DecodePNG(dir / "u.png").samples, (std::vector<std::uint16_t>{100, 250, 300, 400}));
  // Nothing but voids: refused before any output.
  WriteBytes(dir / "v.raw", Encode({-32768, -32768, -32768, -32768}, Kind::Signed, false));
  r = RunProgram({.args = {"--signed", "v.raw"}, .dir = dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, Banner() + "Reading: v.raw\nWriting: v.png\nHeightmap size: 2 x 2\n"
                              "No valid height in v.raw\n");
  EXPECT_FALSE(Exists(dir / "v.png"));
}

TEST(Elevation, MistakesOfKindAreRefusedAndTouchNoFile) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {"two kinds", {"--float", "--signed", "m.raw"},
       "Options --float and --signed exclude each other: give one sample kind"},
      {"three kinds", {"--8-bit", "m.raw", "--float"},
       "Options --8-bit and --float exclude each other: give one sample kind"},
      {"a range for 8-bit", {"--8-bit", "--range", "0:1", "m.raw"},
       "Invalid value for --range: 0:1 (it needs --float or --signed)"},
      {"a byte order for 8-bit", {"--8-bit", "--big-endian", "m.raw"},
       "Option --big-endian has no meaning with --8-bit"},
      {"a no-data value 8-bit cannot hold", {"--8-bit", "--nodata", "-9999", "m.raw"},
       "Invalid value for --nodata: -9999 (8-bit samples hold whole numbers from 0 to 255)"},
      {"a fractional signed no-data value", {"--signed", "--nodata=1.5", "m.raw"},
       "Invalid value for --nodata: 1.5 (signed samples hold whole numbers from -32768 to 32767)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::vector<std::uint8_t> input(18, 7);
    WriteBytes(dir / "m.raw", input);
    const RunResult r = RunProgram({.args = c.args, .dir = dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, Banner() + c.line + "\n");
    EXPECT_TRUE(ReadBytes(dir / "m.raw") == input);
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"m.raw"});
  }
  TempDir dir;
  WriteBytes(dir / "m.raw", std::vector<std::uint8_t>(10, 7));
  const RunResult r = RunProgram({.args = {"--8-bit", "m.raw"}, .dir = dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(LastLine(r.out), "Size mismatch: m.raw has 10 bytes, 3 x 3 samples need 9; see --info for the "
                             "layouts that fit");
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"m.raw"});
}

// The verdict --info gives a file.
std::string Verdict(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  TempDir dir;
  WriteBytes(dir / name, bytes);
  const RunResult r = RunProgram({.args = {"--info", name}, .dir = dir.path()});
  EXPECT_EQ(r.status, 0);
  return LastLine(r.out);
}

TEST(Info, SignedHeightsEightBitSamplesVoidsAndNoDataAreToldApart) {
  const std::uint32_t side = 257;
  const std::vector<std::uint8_t> terrain = GenerateTerrain(side, 4);
  std::vector<double> metres, bytes, withNodata;
  for (std::size_t i = 0; i < std::size_t{side} * side; ++i) {
    const double v = terrain[2 * i] | terrain[2 * i + 1] << 8;
    metres.push_back(std::round(v / 65535 * 3500 - 1500));  // a coast: heights below zero
    bytes.push_back(std::round(v / 257));
    const std::uint32_t x = i % side, y = i / side;
    withNodata.push_back((x > 40 && x < 60 && y > 100 && y < 130) ? -9999 : v / 65535 * 163 - 6);
  }
  for (const bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    EXPECT_EQ(Verdict("m.raw", Encode(metres, Kind::Signed, big)),
              std::string("Looks like: 257 x 257, 16-bit signed, ") +
                  (big ? "big-endian: convert with --signed --big-endian"
                       : "little-endian: convert with --signed"));
  }
  EXPECT_EQ(Verdict("m.raw", Encode(bytes, Kind::Byte, false)),
            "Looks like: 257 x 257, 8-bit: convert with --8-bit");
  EXPECT_EQ(Verdict("m.r32", Encode(withNodata, Kind::Float, false)),
            "Looks like: 257 x 257, 32-bit float, little-endian, 551 voids: convert with --float "
            "--nodata -9999");

  // An SRTM-like tile: 1201 a side, big-endian signed, a sea at 0 with a few heights below it,
  // and voids; the same verdict under any name, and from the SRTM name too.
  const std::uint32_t srtm = 1201;
  const std::vector<std::uint8_t> land = GenerateTerrain(srtm, 7);
  std::vector<double> tile;
  int voids = 0;
  for (std::uint32_t y = 0; y < srtm; ++y) {
    for (std::uint32_t x = 0; x < srtm; ++x) {
      const double v = SampleAt(land, srtm, x, y) / 65535.0 * 900 - 300;
      const bool hole = (x - 600) * (x - 600) + (y - 300) * (y - 300) < 400;
      voids += hole ? 1 : 0;
      tile.push_back(hole ? -32768 : v < -3 ? 0 : std::round(v));
    }
  }
  const std::string srtmVerdict = "Looks like: 1201 x 1201, 16-bit signed, big-endian, " +
                                  std::to_string(voids) + " voids";
  EXPECT_EQ(Verdict("tile.raw", Encode(tile, Kind::Signed, true)),
            srtmVerdict + ": convert with --signed --big-endian");
  EXPECT_EQ(Verdict("N57E011.hgt", Encode(tile, Kind::Signed, true)),
            srtmVerdict + " (from the SRTM name): convert with --signed --big-endian");
}

}  // namespace
