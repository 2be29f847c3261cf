// The layout found for the user: header files beside a raw file, the grid's size, a header to
// skip, --auto, and the option mistakes that must not pass in silence.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Terrain.h"
#include "TestSupport.h"

namespace {

// A header file written by GDAL (tests/data/gdal), with edits: each pair replaces its first text
// by its second.
std::string GdalHeader(const std::string& name,
                       const std::vector<std::pair<std::string, std::string>>& edits = {}) {
  // A file that cannot be opened gives an empty text, so a case with edits then fails at its first
  // search; a case without edits would go on with an empty header.
  std::ifstream in(std::string(QUILLMERE_TEST_DATA) + "/gdal/" + name);
  std::stringstream text;
  text << in.rdbuf();
  std::string header = text.str();
  // The edits run in order, each on the text the earlier ones left, and each changes just the
  // first match. An empty second text takes a line out, which is how the BANDROWBYTES and
  // TOTALROWBYTES lines are dropped.
  for (const auto& [from, to] : edits) {
    const std::size_t at = header.find(from);
    if (at == std::string::npos) ADD_FAILURE() << from << " is not in " << name;
    // ADD_FAILURE records the failure but does not return, so the position is tested again:
    // replace with npos would throw.
    if (at != std::string::npos) header.replace(at, from.size(), to);
  }
  return header;
}

// Smooth heights of a width x height grid, cut from synthetic terrain: 0..65535.
std::vector<double> Terrain(std::uint32_t width, std::uint32_t height, std::uint32_t seed = 2) {
  // The generator makes squares, so the grid is cut from the top left of a square as wide as the
  // longer side. For 64 x 48 that is a 64 x 64 terrain with its last 16 rows left out. The heights
  // are listed row by row, the order in which Encode writes them.
  const std::uint32_t side = std::max(width, height);
  const std::vector<std::uint8_t> terrain = GenerateTerrain(side, seed);
  std::vector<double> heights;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) heights.push_back(SampleAt(terrain, side, x, y));
  }
  return heights;
}

// Says how Encode stores a height: Unsigned and Signed take two bytes, Float four, Byte one.
// Unsigned and Signed give the same code path there; the tests differ in the heights they pass.
enum class Kind { Unsigned, Signed, Float, Byte };

// Turns heights into the bytes of a raw file, without a header. Whole-number kinds are truncated
// towards zero, not rounded, so callers round first when they scale heights. A height outside the
// kind's range loses its high bits.
std::vector<std::uint8_t> Encode(const std::vector<double>& heights, Kind kind, bool bigEndian) {
  std::vector<std::uint8_t> bytes;
  const int n = kind == Kind::Float ? 4 : kind == Kind::Byte ? 1 : 2;
  for (const double h : heights) {
    // Negative heights go through int32_t because converting a negative double straight to an
    // unsigned type is undefined. -1 becomes 0xffffffff, whose low two bytes, ff ff, are -1 in 16
    // bits.
    const std::uint32_t bits = kind == Kind::Float
                                   ? std::bit_cast<std::uint32_t>(static_cast<float>(h))
                                   : static_cast<std::uint32_t>(static_cast<std::int32_t>(h));
    for (int b = 0; b < n; ++b) {
      // Takes the bytes from the top for big-endian and from the bottom otherwise. With n = 2 the
      // height 258 (0x0102) gives 01 02 in big-endian order and 02 01 in little-endian order.
      bytes.push_back(static_cast<std::uint8_t>(bits >> (8 * (bigEndian ? n - 1 - b : b))));
    }
  }
  return bytes;
}

// The line of out that starts with prefix, or "".
std::string LineStarting(const std::string& out, const std::string& prefix) {
  // The newline in the search ties the prefix to a line's start, so the same words in the middle
  // of a line do not match. It also means that the very first line of the output is not found.
  const std::size_t at = out.find("\n" + prefix);
  if (at == std::string::npos) return "";
  // When the line has no newline after it, find gives npos and the count becomes huge; substr then
  // stops at the end of the text.
  return out.substr(at + 1, out.find('\n', at + 1) - at - 1);
}

// The samples the image of heights must hold, mapped from low..high onto 0..65535.
std::vector<std::uint16_t> Mapped(const std::vector<double>& heights, double low, double high) {
  // Works out the expected image independently of the program. Halves round away from zero: 50 in
  // the range 0..100 is 32767.5 and becomes 32768. The caller must pass a high above low, since
  // their difference is the divisor.
  std::vector<std::uint16_t> samples;
  for (const double h : heights) {
    samples.push_back(static_cast<std::uint16_t>(std::lround((h - low) / (high - low) * 65535)));
  }
  return samples;
}

// One header and the raw file beside it. The kind, byte order and offset say how the test writes
// the samples, not what the header claims. An empty layout marks a header that must be refused,
// and verdict then holds the refusal without its closing "(for ...)" part.
struct HeaderCase {
  const char* name;
  std::string raw, header;      // file names
  std::string text;             // the header's text
  Kind kind;
  bool bigEndian;
  std::size_t offset;           // bytes before the samples
  std::string verdict;          // --info's last line
  std::string layout;           // --auto's layout line, when the header is used
};

// Runs each case twice, with --info and with --auto. A usable header must give the same layout in
// both and the right image; an unusable one must be named by --info, which still succeeds, and
// must stop --auto.
TEST(Headers, AHeaderBesideTheFileGivesTheLayoutAndABrokenOneIsNamedWithItsReason) {
  // The size must agree with the GDAL headers, whose edits look for 48 rows and 64 columns. It
  // makes 3072 samples: 6144 bytes in 16 bits and 12288 as floats, the lengths the cases below
  // count on.
  const std::uint32_t width = 64, height = 48;
  // The two wrapping cases are built to meet the real file length modulo 2^64. For the floats 2^31
  // x 2^31 x 4 is 2^64, which wraps to 0, and the 12288 skipped bytes make up the length. For the
  // 16-bit file 2^20 x 2^20 x 2 is 2^41, and the offset is 2^64 - 2^41 + 6144, so the sum wraps to
  // 6144. A plain 64-bit check would accept both.
  const HeaderCase cases[] = {
      {"ESRI unsigned, little-endian", "m.bil", "m.hdr", GdalHeader("u16.hdr"), Kind::Unsigned,
       false, 0, "Looks like: 64 x 48, 16-bit, little-endian (from m.hdr): convert with --size 64x48",
       "Layout: 64 x 48, 16-bit, little-endian (from m.hdr)"},
      {"ESRI unsigned, big-endian", "m.bil", "m.hdr",
       GdalHeader("u16.hdr", {{"BYTEORDER      I", "BYTEORDER      M"}}), Kind::Unsigned, true, 0,
       "Looks like: 64 x 48, 16-bit, big-endian (from m.hdr): convert with --size 64x48 --big-endian",
       "Layout: 64 x 48, 16-bit, big-endian (from m.hdr)"},
      {"ESRI signed with no-data, little-endian", "m.bil", "m.hdr", GdalHeader("s16.hdr"),
       Kind::Signed, false, 0,
       "Looks like: 64 x 48, 16-bit signed, little-endian (from m.hdr): convert with --size 64x48 "
       "--signed --nodata -9999",
       "Layout: 64 x 48, 16-bit signed, little-endian, no-data -9999 (from m.hdr)"},
      {"ESRI signed, big-endian, lower-case keys", "dem.bil", "dem.hdr",
       GdalHeader("s16.hdr", {{"BYTEORDER      I", "byteorder M"}, {"NROWS", "nrows"}}),
       Kind::Signed, true, 0,
       "Looks like: 64 x 48, 16-bit signed, big-endian (from dem.hdr): convert with --size 64x48 "
       "--signed --big-endian --nodata -9999",
       "Layout: 64 x 48, 16-bit signed, big-endian, no-data -9999 (from dem.hdr)"},
      {"ESRI float grid with no-data", "m.flt", "m.hdr", GdalHeader("f32.hdr"), Kind::Float, false, 0,
       "Looks like: 64 x 48, 32-bit float, little-endian (from m.hdr): convert with --size 64x48 "
       "--float --nodata -9999",
       "Layout: 64 x 48, 32-bit float, little-endian, no-data -9999 (from m.hdr)"},
      {"ENVI with a header offset, the header's name added", "m.img", "m.img.hdr",
       GdalHeader("e16.hdr", {{"header offset = 0", "header offset = 100"}}), Kind::Signed, false,
       100,
       "Looks like: 64 x 48, 16-bit signed, little-endian, after 100 bytes (from m.img.hdr): "
       "convert with --size 64x48 --offset 100 --signed --nodata -32767",
       "Layout: 64 x 48, 16-bit signed, little-endian, after 100 bytes, no-data -32767 (from "
       "m.img.hdr)"},
      {"three bands", "m.bil", "m.hdr", GdalHeader("multi.hdr"), Kind::Signed, false, 0,
       "Header file m.hdr cannot be used: it has 3 bands, the programs read one", ""},
      {"32-bit integers", "m.bil", "m.hdr", GdalHeader("i32.hdr"), Kind::Signed, false, 0,
       "Header file m.hdr cannot be used: its samples are 32-bit integers, which the programs do not "
       "read",
       ""},
      {"64-bit floats", "m.img", "m.hdr", GdalHeader("f64.hdr"), Kind::Float, false, 0,
       "Header file m.hdr cannot be used: its data type 5 (64-bit floats) is not one the programs "
       "read",
       ""},
      {"a length that does not match", "m.bil", "m.hdr",
       GdalHeader("u16.hdr", {{"NROWS          48", "NROWS          49"}}), Kind::Unsigned, false, 0,
       "Header file m.hdr cannot be used: 64 x 49 16-bit samples need 6272 bytes, the file has 6144",
       ""},
      {"a line that cannot be read", "m.bil", "m.hdr",
       GdalHeader("u16.hdr", {{"NBANDS         1", "NBANDS"}}), Kind::Unsigned, false, 0,
       "Header file m.hdr cannot be used: cannot read the line \"NBANDS\"", ""},
      // Text editors' habits and text that is no header's.
      {"a byte-order mark", "m.bil", "m.hdr", "\xEF\xBB\xBF" + GdalHeader("u16.hdr"),
       Kind::Unsigned, false, 0,
       "Looks like: 64 x 48, 16-bit, little-endian (from m.hdr): convert with --size 64x48",
       "Layout: 64 x 48, 16-bit, little-endian (from m.hdr)"},
      {"keys after the first 4 KiB", "m.bil", "m.hdr",
       std::string(5000, '\n') + GdalHeader("u16.hdr"), Kind::Unsigned, false, 0,
       "Looks like: 64 x 48, 16-bit, little-endian (from m.hdr): convert with --size 64x48",
       "Layout: 64 x 48, 16-bit, little-endian (from m.hdr)"},
      {"a byte above ASCII", "m.bil", "m.hdr",
       GdalHeader("u16.hdr", {{"NBANDS", "NBAND\xC9"}}), Kind::Unsigned, false, 0,
       "Header file m.hdr cannot be used: the byte at offset 77 (0xC9) is no text", ""},
      {"a NUL", "m.bil", "m.hdr", GdalHeader("u16.hdr") + std::string(1, '\0'), Kind::Unsigned,
       false, 0, "Header file m.hdr cannot be used: the byte at offset 172 (0x00) is no text", ""},
      {"over 1 MiB", "m.bil", "m.hdr", GdalHeader("u16.hdr") + std::string(1 << 20, '\n'),
       Kind::Unsigned, false, 0, "Header file m.hdr cannot be used: it is larger than 1 MiB", ""},
      // Sizes whose product or sum wraps in 64 bits to the file's length.
      {"sizes whose product wraps", "m.flt", "m.hdr",
       GdalHeader("f32.hdr", {{"NROWS          48", "NROWS          2147483648"},
                              {"NCOLS          64", "NCOLS          2147483648\nSKIPBYTES 12288"},
                              {"BANDROWBYTES   256\n", ""},
                              {"TOTALROWBYTES  256\n", ""}}),
       Kind::Float, false, 0,
       "Header file m.hdr cannot be used: 2147483648 x 2147483648 32-bit float samples after "
       "12288 bytes are more bytes than a file can hold",
       ""},
      {"an offset whose sum wraps", "m.bil", "m.hdr",
       GdalHeader("u16.hdr", {{"NROWS          48", "NROWS          1048576"},
                              {"NCOLS          64",
                               "NCOLS          1048576\nSKIPBYTES 18446741874686302208"},
                              {"BANDROWBYTES   128\n", ""},
                              {"TOTALROWBYTES  128\n", ""}}),
       Kind::Unsigned, false, 0,
       "Header file m.hdr cannot be used: 1048576 x 1048576 16-bit samples after "
       "18446741874686302208 bytes are more bytes than a file can hold",
       ""},
  };
  // Generated once, then copied for each case, because the scaling below changes the heights in
  // place.
  const std::vector<double> terrain = Terrain(width, height);
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case: the names m.bil and m.hdr come back in many of them, and the
    // check that m.png is absent needs a folder no earlier case wrote to.
    TempDir dir;
    std::vector<double> heights = terrain;
    if (c.kind == Kind::Signed) {
      // Maps 0..65535 onto whole heights from -700 to 2300. The rounding is needed because Encode
      // truncates, and no height can equal the no-data values -9999 and -32767, so no sample turns
      // into a void.
      for (double& h : heights) h = std::round(h / 65535 * 3000 - 700);
    }
    if (c.kind == Kind::Float) {
      // Maps onto -3.25..809.25 and keeps the fractions, so a reader that took the floats for
      // integers could not reproduce the image.
      for (double& h : heights) h = h / 65535 * 812.5 - 3.25;
    }
    // The filler is not zero, so that reading it as heights would show: 0xeeee is -4370 as a
    // signed sample, below the lowest height of -700, and would shift the whole mapping.
    std::vector<std::uint8_t> bytes(c.offset, 0xee);
    const std::vector<std::uint8_t> samples = Encode(heights, c.kind, c.bigEndian);
    bytes.insert(bytes.end(), samples.begin(), samples.end());
    WriteBytes(dir / c.raw, bytes);
    WriteText(dir / c.header, c.text);
    // The program runs inside the folder and gets bare names, which is why the expected messages
    // hold no path.
    const RunResult info = RunProgram({.args = {"--info", c.raw}, .dir = dir.path()});
    EXPECT_EQ(info.status, 0);
    if (c.layout.empty()) {
      // Named with its reason, then left aside: the verdict comes from the heights. A
      // conversion refuses the file rather than read a header's bytes as heights.
      const std::string refusal = c.verdict + " (for " + c.raw + ")";
      // --info goes on after the refusal, so its line is looked for anywhere in the output. For
      // --auto the same text must be the last line, as the program stops there.
      EXPECT_EQ(LineStarting(info.out, "Header file "), refusal) << info.out;
      const RunResult converted = RunProgram({.args = {"--auto", c.raw}, .dir = dir.path()});
      EXPECT_EQ(converted.status, 1);
      EXPECT_EQ(LastLine(converted.out), refusal) << converted.out;
      // Every refused case has a raw file named m with some extension, so m.png is the name a
      // conversion would have written.
      EXPECT_FALSE(Exists(dir / "m.png"));
      continue;
    }
    EXPECT_EQ(LastLine(info.out), c.verdict) << info.out;
    // These heights were written just as the header describes them, so a contradiction here would
    // be a false alarm.
    EXPECT_EQ(info.out.find("Contradiction"), std::string::npos) << info.out;
    // --auto converts with it, and says so.
    const RunResult converted = RunProgram({.args = {"--auto", c.raw}, .dir = dir.path()});
    // A failed ASSERT leaves the whole test, so the cases after this one do not run; the image
    // checks below make no sense without a conversion.
    ASSERT_EQ(converted.status, 0) << converted.out;
    EXPECT_EQ(LineStarting(converted.out, "Layout: "), c.layout);
    // The output takes the input's name up to its dot: m.bil gives m.png and dem.bil gives
    // dem.png.
    const std::string png = dir / (c.raw.substr(0, c.raw.find('.')) + ".png");
    const DecodedPNG image = DecodePNG(png);
    ASSERT_EQ(image.error, "");
    EXPECT_EQ(image.width, width);
    EXPECT_EQ(image.height, height);
    if (c.kind == Kind::Unsigned) {
      // Unsigned samples keep their values: with the range 0..65535 the mapping changes nothing,
      // whatever the lowest and highest heights in the file are.
      EXPECT_EQ(image.samples, Mapped(heights, 0, 65535));
    } else {
      // Signed and float heights are stretched from the lowest and highest in the file, so the
      // lowest must become 0 and the highest 65535.
      const auto [low, high] = std::minmax_element(heights.begin(), heights.end());
      // The file holds floats while the test computes in doubles. The ends of the range, and the
      // heights below, are narrowed to float first, since the digits lost could otherwise move a
      // sample across a rounding border.
      const double l = c.kind == Kind::Float ? static_cast<float>(*low) : *low;
      const double h = c.kind == Kind::Float ? static_cast<float>(*high) : *high;
      std::vector<double> stored = heights;
      if (c.kind == Kind::Float) {
        for (double& v : stored) v = static_cast<float>(v);
      }
      EXPECT_EQ(image.samples, Mapped(stored, l, h));
    }
  }
}

// The header wins over what the heights look like: the verdict follows it, and a separate line
// reports the disagreement.
TEST(Headers, AHeaderThatContradictsTheHeightsIsFollowedAndTheReportSaysSo) {
  TempDir dir;
  WriteBytes(dir / "m.bil", Encode(Terrain(64, 48), Kind::Unsigned, false));
  // Just the header is changed; the samples above are written little-endian, so the two disagree
  // about nothing but the byte order.
  WriteText(dir / "m.hdr", GdalHeader("u16.hdr", {{"BYTEORDER      I", "BYTEORDER      M"}}));
  const RunResult r = RunProgram({.args = {"--info", "m.bil"}, .dir = dir.path()});
  EXPECT_EQ(LineStarting(r.out, "Contradiction: "),
            "Contradiction: the heights read as 16-bit, little-endian, m.hdr says 16-bit, big-endian");
  EXPECT_EQ(LastLine(r.out), "Looks like: 64 x 48, 16-bit, big-endian (from m.hdr): convert with "
                             "--size 64x48 --big-endian");
}

// Both a conversion and --info must refuse the header file with status 1, even though it stands
// alone here with no samples beside it.
TEST(Headers, AHeaderFileGivenAsTheInputIsRefused) {
  TempDir dir;
  const std::string text = GdalHeader("s16.hdr");
  WriteText(dir / "m.hdr", text);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"m.hdr"},
                                               std::vector<std::string>{"--info", "m.hdr"}}) {
    const RunResult r = RunProgram({.args = args, .dir = dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(LastLine(r.out),
              "Input is a header file, not a raw heightmap: m.hdr (the samples are in the file "
              "beside it)");
    // No image may have been made from the header's text.
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"m.hdr"});
  }
}

// One grid the program has to find from the samples alone. The options text starts with a space
// because it is compared with what follows "convert with" in the verdict.
struct SizeCase {
  std::uint32_t width, height;
  Kind kind;
  bool bigEndian;
  std::string options;
};

// No header, size or kind is given, so kind, byte order and width must all come from the bytes.
// The first part checks the command --info suggests, the second that --auto reaches the same grid.
TEST(SizeFinder, TheGridWhoseRowsLineUpIsFoundForAnyCountOfSamples) {
  // 2017 x 1009 leaves few other widths to try, while 403 x 344 is 13 x 31 x 8 x 43 samples and so
  // has many rectangles that fit its length.
  const SizeCase cases[] = {
      {2017, 1009, Kind::Unsigned, false, " --size 2017x1009"},  // two primes
      {403, 344, Kind::Signed, true, " --size 403x344 --signed --big-endian"},  // many divisors
      {4096, 2048, Kind::Unsigned, true, " --size 4096x2048 --big-endian"},     // all powers of 2
      {640, 360, Kind::Float, false, " --size 640x360 --float"},
      {300, 200, Kind::Byte, false, " --size 300x200 --8-bit"},
      // A square fits (1024 x 1024) and reads as a smooth surface: each of its rows holds two
      // of the map's; another width lines up clearly better.
      {512, 2048, Kind::Unsigned, false, " --size 512x2048"},
  };
  for (const SizeCase& c : cases) {
    const std::string size = std::to_string(c.width) + " x " + std::to_string(c.height);
    SCOPED_TRACE(size);
    TempDir dir;
    std::vector<double> heights = Terrain(c.width, c.height, 5);
    if (c.kind == Kind::Signed) {
      // Whole heights from -300 to 1700, so the samples cross zero. In 16 bits a small step below
      // zero wraps to near 65535, which makes a surface read as unsigned look broken.
      for (double& h : heights) h = std::round(h / 65535 * 2000 - 300);
    }
    if (c.kind == Kind::Float) {
      // All heights lie between 0 and 1.5, where rounding to whole numbers would destroy the
      // surface.
      for (double& h : heights) h = h / 65535 * 1.5;
    }
    if (c.kind == Kind::Byte) {
      // 65535 / 257 is exactly 255, so the whole range fits into one byte and nothing is cut off
      // by Encode.
      for (double& h : heights) h = std::round(h / 257);
    }
    WriteBytes(dir / "m.raw", Encode(heights, c.kind, c.bigEndian));
    const RunResult info = RunProgram({.args = {"--info", "m.raw"}, .dir = dir.path()});
    EXPECT_EQ(info.status, 0);
    EXPECT_NE(info.out.find(": " + size + " lines up best"), std::string::npos) << info.out;
    // Compares the end of the verdict, from the suggested command on. If that text is missing,
    // find gives npos and substr throws, which also fails the test.
    EXPECT_EQ(LastLine(info.out).substr(LastLine(info.out).find(": convert with")),
              ": convert with" + c.options);
    // --auto converts with what was found.
    const RunResult converted =
        RunProgram({.args = {"--auto", "--fast", "m.raw"}, .dir = dir.path()});
    ASSERT_EQ(converted.status, 0) << converted.out;
    const DecodedPNG image = DecodePNG(dir / "m.png");
    // Comparing width and height apart catches a grid found with its sides swapped, which would
    // hold the same number of samples.
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
  }
}

TEST(SizeFinder, NoiseAndCountsWithoutAPlausibleRectangleAreUnclearAndSayWhy) {
  TempDir dir;
  // With 10007 samples the only rectangles are one row or one column, so the length offers no grid
  // worth trying.
  std::vector<std::uint8_t> noise(2 * 10007);  // a prime count of 16-bit samples
  unsigned seed = 9;
  for (std::uint8_t& b : noise) {
    // A fixed seed and unsigned arithmetic, which wraps by definition, give the same noise in
    // every run. The bytes come from bits 16 to 23, since the low bits of such a generator repeat
    // after short periods.
    seed = seed * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(seed >> 16);
  }
  WriteBytes(dir / "m.raw", noise);
  RunResult r = RunProgram({.args = {"--info", "m.raw"}, .dir = dir.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(LastLine(r.out), "Looks like: unclear");
  // LineStarting gives an empty text when there is no such line, so this asks just that a reason
  // is given, not which one.
  EXPECT_EQ(LineStarting(r.out, "Why: ").substr(0, 5), "Why: ") << r.out;
  // --auto refuses to guess, before any output is opened.
  r = RunProgram({.args = {"--auto", "m.raw"}, .dir = dir.path()});
  EXPECT_EQ(r.status, 1);
  // The whole output is compared. The name of the output is announced before the refusal, but the
  // folder check below shows that no such file was made.
  EXPECT_EQ(r.out, Banner() + "Reading: m.raw\nWriting: m.png\nLayout unclear: m.raw (see --info)\n");
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"m.raw"});
  // Noise on a square says which criterion fell short.
  noise.resize(2 * 64 * 64);
  WriteBytes(dir / "n.raw", noise);
  r = RunProgram({.args = {"--info", "n.raw"}, .dir = dir.path()});
  EXPECT_NE(LineStarting(r.out, "Why: ").find("roughness"), std::string::npos) << r.out;
}

// Goes from raw to PNG and back with the same offset. The image does not keep the skipped bytes,
// so the way back fills their place with zeros and only the samples return unchanged.
TEST(Offset, AHeaderOfTheFilesOwnIsSkippedAndWrittenBackAsZeros) {
  TempDir dir;
  // 512 header bytes and six samples of two bytes make 524 in all, the figure the messages below
  // give.
  std::vector<std::uint8_t> file(512, 'H');
  const std::vector<std::uint8_t> samples = RawOf({1, 2, 3, 4, 5, 6});
  file.insert(file.end(), samples.begin(), samples.end());
  WriteBytes(dir / "m.ter", file);
  RunResult r = RunProgram({.args = {"--offset", "512", "--size", "3x2", "m.ter"}, .dir = dir.path()});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(DecodePNG(dir / "m.png").samples, (std::vector<std::uint16_t>{1, 2, 3, 4, 5, 6}));
  // Uses the form with an equals sign, where the first run gave the value as a separate argument;
  // both must be understood.
  r = RunProgram({.args = {"--offset=512", "--size", "3x2", "-o", "back.ter", "m.png"},
                  .dir = dir.path(), .program = QuillmereRawExe()});
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<std::uint8_t> expected(512, 0);
  expected.insert(expected.end(), samples.begin(), samples.end());
  EXPECT_TRUE(ReadBytes(dir / "back.ter") == expected);
  // An offset beyond the file, or that leaves a length the layout does not fit.
  r = RunProgram({.args = {"--offset", "600", "m.ter"}, .dir = dir.path()});
  EXPECT_EQ(LastLine(r.out), "Size mismatch: m.ter has 524 bytes, fewer than the offset of 600");
  // One byte short of the real header: 524 - 511 leaves 13 bytes where 3 x 2 samples need 12. The
  // message suggests 524 - 12 = 512.
  r = RunProgram({.args = {"--offset", "511", "--size", "3x2", "m.ter"}, .dir = dir.path()});
  EXPECT_EQ(LastLine(r.out),
            "Size mismatch: m.ter has 13 bytes after an offset of 511, 3 x 2 samples need 12; "
            "--offset 512 would skip the extra bytes at the start");
}

// The table holds mistakes of both programs and, as its last row, a call that is no mistake: three
// plain arguments, which end with status 0 and a notice.
TEST(Options, MistakesAreRefusedBeforeAnyFileIsOpenedAndOptionsAfterTheFileCount) {
  const struct {
    const char* name;
    std::string program;
    std::vector<std::string> args;
    int status;
    std::string last;  // the last line
  } cases[] = {
      {"a typo before the file", QuillmereExe(), {"--sise", "2x2", "m.raw"}, 1,
       "Unknown option: --sise (see --help)"},
      {"a typo of a flag", QuillmereExe(), {"--bigendian", "m.raw"}, 1,
       "Unknown option: --bigendian (see --help)"},
      {"after the file", QuillmereExe(), {"m.raw", "--bigendian"}, 1,
       "Unknown option: --bigendian (see --help)"},
      {"a flag given a value", QuillmereExe(), {"--fast=yes", "m.raw"}, 1,
       "Unknown option: --fast=yes (see --help)"},
      {"an option of the other program", QuillmereRawExe(), {"--fast", "m.png"}, 1,
       "Unknown option: --fast (see --help)"},
      {"--auto on the way back", QuillmereRawExe(), {"--auto", "m.png"}, 1,
       "Unknown option: --auto (see --help)"},
      {"a single-dash --size", QuillmereExe(), {"-size", "2x2", "m.raw"}, 1,
       "Unknown option: -size (see --help)"},
      {"a single-dash letter", QuillmereExe(), {"m.raw", "-s"}, 1,
       "Unknown option: -s (see --help)"},
      {"-f on the way back", QuillmereRawExe(), {"-f", "m.png"}, 1,
       "Unknown option: -f (see --help)"},
      {"-h beside a file", QuillmereExe(), {"-h", "m.raw"}, 1,
       "Unknown option: -h (see --help)"},
      {"three arguments", QuillmereExe(), {"m.raw", "I", "extra"}, 0,
       "will be inverted (flipped vertically)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // A good 2 x 2 file, so a refusal can come from the options alone. The cases for the way back
    // name an m.png that does not exist, and must still complain about the option first.
    WriteBytes(dir / "m.raw", RawOf({1, 2, 3, 4}));
    const RunResult r = RunProgram({.args = c.args, .dir = dir.path(), .program = c.program});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(LastLine(r.out), c.last);
    // The line "Reading:" appears once an input is taken up, so its absence shows that the program
    // stopped before that.
    EXPECT_EQ(r.out.find("Reading:"), std::string::npos);
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"m.raw"});
  }
  // Options after the file are honoured; other text there is still ignored, and I still flips.
  TempDir dir;
  // Eight different bytes, so that both a wrong byte order and a wrong row order change the
  // samples.
  WriteBytes(dir / "m.raw", {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08});
  RunResult r = RunProgram({.args = {"m.raw", "--big-endian"}, .dir = dir.path()});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(DecodePNG(dir / "m.png").samples, (std::vector<std::uint16_t>{0x0102, 0x0304, 0x0506, 0x0708}));
  r = RunProgram({.args = {"m.raw", "i", "--output", "f.png"}, .dir = dir.path()});
  ASSERT_EQ(r.status, 0) << r.out;
  // Read little-endian, the rows are 0201 0403 and 0605 0807, and the flip swaps them. The
  // lower-case i must work like I, and --output after it must still be taken as an option.
  EXPECT_EQ(DecodePNG(dir / "f.png").samples, (std::vector<std::uint16_t>{0x0605, 0x0807, 0x0201, 0x0403}));
}

TEST(Options, AFileNamedLikeAnOptionIsReachedByPathOrAfterTheEndOfOptions) {
  TempDir dir;
  WriteBytes(dir / "-size", RawOf({1, 2, 3, 4}));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"./-size"}, std::vector<std::string>{"--", "-size"}}) {
    const RunResult r = RunProgram({.args = args, .dir = dir.path()});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(DecodePNG(dir / "-size.png").samples, (std::vector<std::uint16_t>{1, 2, 3, 4}));
    // Both spellings write the same file. Without removing it, the second run could pass on the
    // image left by the first.
    std::filesystem::remove(dir / "-size.png");
  }
}

TEST(Options, TheWayBackGivenARawHeightmapNamesTheProgramThatConvertsIt) {
  TempDir dir;
  std::vector<std::uint16_t> samples;
  for (std::uint32_t y = 0; y < 32; ++y) {
    // A tilted plane whose highest value is 31 x 97 + 31 x 211 = 9548, so nothing wraps and the
    // surface is smooth enough to be recognised.
    for (std::uint32_t x = 0; x < 32; ++x) samples.push_back(static_cast<std::uint16_t>(x * 97 + y * 211));
  }
  WriteBytes(dir / "m.raw", RawOf(samples));
  // Nine bytes are no whole number of 16-bit samples, so this file must get the short message
  // without a hint about heights.
  WriteBytes(dir / "noise.raw", std::vector<std::uint8_t>{0x12, 0xff, 0x00, 0x7e, 0x31, 0x44, 0x9a, 0x02, 0x60});
  for (const char* option : {"", "--info"}) {
    SCOPED_TRACE(option);
    std::vector<std::string> args{"m.raw"};
    // The empty text stands for a plain conversion. It is not passed on, as an empty argument
    // would be one more argument to the program.
    if (*option != 0) args.push_back(option);
    RunResult r = RunProgram({.args = args, .dir = dir.path(), .program = QuillmereRawExe()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(LastLine(r.out), "Not a PNG file: m.raw reads as a raw heightmap (32 x 32, 16-bit, "
                               "little-endian): convert it with quillmere");
    args[0] = "noise.raw";
    r = RunProgram({.args = args, .dir = dir.path(), .program = QuillmereRawExe()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(LastLine(r.out), "Not a PNG file");
  }
  EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"m.raw", "noise.raw"}));
}

}  // namespace
