// Elevation files that carry their own layout, read directly: ESRI ASCII grids and TIFF files
// written by GDAL (tests/data/asc/make.sh, tests/data/tiff/make.sh), each converted to the same
// PNG as the same samples written raw.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "TestSupport.h"

namespace {

// The PNG at placed is the PNG at plain with where the map lies added to its height record:
// the same stream apart from the record, whose keys begin with plain's own.
void ExpectSameImageWithPlace(const std::string& placed, const std::string& plain) {
  // Dropping the tEXt chunks from both files leaves everything else to match byte for byte:
  // header, compressed samples and any other chunks. Equal samples that were compressed
  // differently would still fail here.
  EXPECT_TRUE(WithoutChunks(ReadBytes(placed), "tEXt") == WithoutChunks(ReadBytes(plain), "tEXt"))
      << placed << " and " << plain << " differ beyond their height records";
  // The count is asserted before record[0] is read. A failed ASSERT returns from this helper
  // alone, so the calling test goes on with its next statement or case.
  const auto record = TextChunks(placed), own = TextChunks(plain);
  ASSERT_EQ(record.size(), 1u);
  // rfind with position 0 is a test for "starts with". The added space makes the match end at a
  // whole value: without it, a record ending in 20 would also match one going on with 200. A plain
  // PNG may have no record at all, and then there is no beginning to compare.
  if (!own.empty()) EXPECT_EQ(record[0].second.rfind(own[0].second + " ", 0), 0u) << record[0].second;
  // The space before origin means the place has to follow something else in the record, even when
  // the plain PNG gave no record to compare with.
  EXPECT_NE(record[0].second.find(" origin="), std::string::npos) << record[0].second;
}

std::string Fixture(const std::string& name) {
  return std::string(QUILLMERE_TEST_DATA) + "/asc/" + name;
}

// The heights make.sh writes: 64 x 48 quarters, with a block of -9999 when voids is set.
std::vector<std::uint8_t> GridHeights(bool voids) {
  // All heights are multiples of a quarter, which a float holds exactly, so text, float and raw
  // forms can agree to the last bit. The lowest is 0 / 4 - 50.25 = -50.25 at x = 0, y = 0. The
  // highest is 996 / 4 - 50.25 = 198.75, at x = 55, y = 47, where 7 * 55 + 13 * 47 = 996.
  std::vector<float> heights;
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 64; ++x) {
      // The hole is 5 rows of 6 columns, the 30 voids that --info is expected to count. It covers
      // neither the lowest nor the highest height, so the range is the same with and without it.
      const bool hole = voids && y >= 20 && y < 25 && x >= 10 && x < 16;
      heights.push_back(hole ? -9999.0f : static_cast<float>((7 * x + 13 * y) % 997) / 4 - 50.25f);
    }
  }
  std::vector<std::uint8_t> bytes(4 * heights.size());
  // The floats are copied in the host's byte order. The raw runs pass --float without
  // --big-endian, so this relies on a little-endian host.
  std::memcpy(bytes.data(), heights.data(), bytes.size());
  return bytes;
}

// The raw file acts as the reference: its run is told by options what the grid's header says by
// itself. Both outputs are then compared, first as samples and then as whole streams, so a failure
// shows whether the heights or only the encoding differ.
TEST(AsciiGrid, EachGridConvertsToThePNGOfTheSameHeightsWrittenRaw) {
  const struct {
    const char* file;
    bool voids;
    std::vector<std::string> options;  // for the raw heights
    std::string layout;                // the line the grid gives
  } cases[] = {
      {"corner.asc", false, {"--float"}, "Layout: 64 x 48, 32-bit float (from the ESRI ASCII grid)"},
      {"centre.asc", false, {"--float"}, "Layout: 64 x 48, 32-bit float (from the ESRI ASCII grid)"},
      {"cells.asc", false, {"--float"}, "Layout: 64 x 48, 32-bit float (from the ESRI ASCII grid)"},
      {"nodata.asc", true, {"--float", "--nodata", "-9999"},
       "Layout: 64 x 48, 32-bit float, no-data -9999 (from the ESRI ASCII grid)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    std::filesystem::copy_file(Fixture(c.file), dir / c.file);
    WriteBytes(dir / "m.r32", GridHeights(c.voids));
    const RunResult grid = RunProgram({.args = {"--strict", "-o", "grid.png", c.file}, .dir = dir.path()});
    ASSERT_EQ(grid.status, 0) << grid.out;
    // The newlines on both sides make the layout match as a whole line, so a no-data value the
    // grid should not have, or one left out, fails the case.
    EXPECT_NE(grid.out.find("\n" + c.layout + "\n"), std::string::npos) << grid.out;
    std::vector<std::string> args = c.options;
    // The size has to be given here: raw bytes carry no dimensions, and 64 x 48 is not square.
    args.insert(args.end(), {"--size", "64x48", "-o", "raw.png", "m.r32"});
    const RunResult raw = RunProgram({.args = args, .dir = dir.path()});
    ASSERT_EQ(raw.status, 0) << raw.out;
    EXPECT_EQ(DecodePNG(dir / "grid.png").samples, DecodePNG(dir / "raw.png").samples);
    ExpectSameImageWithPlace(dir / "grid.png", dir / "raw.png");
    // --auto takes the grid's own layout.
    const RunResult found = RunProgram({.args = {"--auto", "-o", "auto.png", c.file}, .dir = dir.path()});
    ASSERT_EQ(found.status, 0) << found.out;
    ExpectSameImageWithPlace(dir / "auto.png", dir / "raw.png");
  }
}

TEST(AsciiGrid, ABadTokenOrAWrongCountIsRefusedWithItsPlace) {
  const struct {
    const char* file;
    std::string refusal;
  } cases[] = {
      {"bad.asc", "Not a number at line 9, column 8: bad.asc (\"1.2.3\")"},
      {"short.asc", "Fewer numbers than 64 x 48: 3071 of 3072 before the end at line 54, column "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    std::filesystem::copy_file(Fixture(c.file), dir / c.file);
    const RunResult r = RunProgram({.args = {c.file}, .dir = dir.path()});
    EXPECT_EQ(r.status, 1);
    // Only the beginning of the last line is compared, because the expected text for short.asc
    // stops before the column number.
    EXPECT_EQ(LastLine(r.out).substr(0, c.refusal.size()), c.refusal) << r.out;
    // The input must be the sole entry left, so a refusal in the middle of the numbers may not
    // leave a partial PNG behind.
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{c.file});
  }
  TempDir dir;
  WriteBytes(dir / "long.asc", [] {
    const std::string text = "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\n1 2\n3 4 5\n";
    return std::vector<std::uint8_t>(text.begin(), text.end());
  }());
  const RunResult r = RunProgram({.args = {"long.asc"}, .dir = dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(LastLine(r.out), "More numbers than 2 x 2 at line 7, column 5: long.asc");
}

// The places agree with each other. The centre form is the corner plus half a cell, 500000 + 15
// and 4198560 + 15. With cells 20 high the lower edge rises to 4199040, since 4199040 + 48 * 20
// and 4198560 + 48 * 30 both give an upper edge of 4200000.
TEST(AsciiGrid, InfoReportsTheGridItsPlaceAndItsHeights) {
  const struct {
    const char* file;
    std::string grid, heights;
  } cases[] = {
      {"corner.asc", "Grid: 64 x 48, cells 30 x 30, lower left corner 500000, 4198560",
       "Heights: -50.25 to 198.75"},
      {"centre.asc", "Grid: 64 x 48, cells 30 x 30, lower left cell's centre 500015, 4198575",
       "Heights: -50.25 to 198.75"},
      {"cells.asc", "Grid: 64 x 48, cells 30 x 20, lower left corner 500000, 4199040",
       "Heights: -50.25 to 198.75"},
      {"nodata.asc", "Grid: 64 x 48, cells 30 x 30, lower left corner 500000, 4198560",
       "Heights: -50.25 to 198.75, 30 voids"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    std::filesystem::copy_file(Fixture(c.file), dir / c.file);
    const RunResult r = RunProgram({.args = {"--info", c.file}, .dir = dir.path()});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\nFormat: ESRI ASCII grid\n" + c.grid + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n" + c.heights + "\n"), std::string::npos) << r.out;
    EXPECT_NE(LastLine(r.out).find(": convert with no options"), std::string::npos) << r.out;
  }
}

// The samples tests/data/tiff/make.sh writes, as a raw file of the kind, little-endian.
enum class TiffSamples { U8, U16, S16, F32, Nodata, NaN };
// The values of each kind are computed afresh from the same x and y, not read from the TIFF, so a
// decoding mistake cannot slip into the reference.
std::vector<std::uint8_t> TiffRaw(TiffSamples samples) {
  std::vector<std::uint8_t> bytes;
  // Appends the object's own bytes, so the order is the host's and n has to equal the size of the
  // value passed.
  const auto put = [&](const void* value, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(value);
    bytes.insert(bytes.end(), b, b + n);
  };
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 64; ++x) {
      // t runs from 0 to 7 * 63 + 13 * 47 = 1052. It therefore wraps at 256 for the 8-bit samples
      // and at 997 for the signed and float ones, while 11 * t reaches only 11572 and stays below
      // 65536.
      const int t = 7 * x + 13 * y;
      const bool hole = y >= 20 && y < 25 && x >= 10 && x < 16;
      if (samples == TiffSamples::U8) {
        bytes.push_back(static_cast<std::uint8_t>(t % 256));
      } else if (samples == TiffSamples::U16) {
        const auto v = static_cast<std::uint16_t>(11 * t % 65536);
        put(&v, 2);
      } else if (samples == TiffSamples::S16) {
        // Gives -300 to 696, so negative heights are covered and the range -300:700 used in a
        // later test contains every sample.
        const auto v = static_cast<std::int16_t>(t % 997 - 300);
        put(&v, 2);
      } else {
        // The same formula as in GridHeights. The hole changes it only for Nodata and NaN; F32
        // keeps ordinary heights there.
        float v = static_cast<float>(t % 997) / 4 - 50.25f;
        if (hole && samples == TiffSamples::Nodata) v = -9999;
        if (hole && samples == TiffSamples::NaN) v = std::nanf("");
        put(&v, 4);
      }
    }
  }
  return bytes;
}

std::string TiffFixture(const std::string& name) {
  return std::string(QUILLMERE_TEST_DATA) + "/tiff/" + name;
}

// The float files differ in compression, tiling, byte order or container but are held to the same
// raw samples. The 64-bit file can share the 32-bit reference because quarters are exact in both
// widths. The NaN file needs no --nodata, as a NaN is a void by itself.
TEST(GeoTiff, EachLayoutConvertsToThePNGOfTheSameSamplesWrittenRaw) {
  const std::vector<std::string> f32 = {"--float"};
  const struct {
    const char* file;
    TiffSamples samples;
    std::vector<std::string> options;  // for the raw samples
    std::string layout;                // the line the file gives
    bool debianCodec = false;          // a codec only Debian's libtiff has
  } cases[] = {
      {"u8.tif", TiffSamples::U8, {"--8-bit"}, "64 x 48, 8-bit"},
      {"u16.tif", TiffSamples::U16, {}, "64 x 48, 16-bit"},
      {"u16-packbits.tif", TiffSamples::U16, {}, "64 x 48, 16-bit"},
      {"u16-deflate-h.tif", TiffSamples::U16, {}, "64 x 48, 16-bit"},
      {"s16.tif", TiffSamples::S16, {"--signed"}, "64 x 48, 16-bit signed"},
      {"f32.tif", TiffSamples::F32, f32, "64 x 48, 32-bit float"},
      {"f32-deflate-fp.tif", TiffSamples::F32, f32, "64 x 48, 32-bit float"},
      {"f32-lzw-tiled.tif", TiffSamples::F32, f32, "64 x 48, 32-bit float"},
      {"f32-big.tif", TiffSamples::F32, f32, "64 x 48, 32-bit float"},
      {"f32-be.tif", TiffSamples::F32, f32, "64 x 48, 32-bit float"},
      {"f32-overviews.tif", TiffSamples::F32, f32, "64 x 48, 32-bit float"},
      {"f64.tif", TiffSamples::F32, f32, "64 x 48, 64-bit float"},
      {"f32-nodata.tif", TiffSamples::Nodata, {"--float", "--nodata", "-9999"},
       "64 x 48, 32-bit float, no-data -9999"},
      {"f32-nan.tif", TiffSamples::NaN, f32, "64 x 48, 32-bit float"},
      {"f32-zstd.tif", TiffSamples::F32, f32, "64 x 48, 32-bit float", true},
      {"f32-lzma.tif", TiffSamples::F32, f32, "64 x 48, 32-bit float", true},
      {"f32-lerc.tif", TiffSamples::F32, f32, "64 x 48, 32-bit float", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    std::filesystem::copy_file(TiffFixture(c.file), dir / c.file);
    WriteBytes(dir / "m.raw", TiffRaw(c.samples));
    const RunResult tiff = RunProgram({.args = {"--strict", "-o", "tiff.png", c.file}, .dir = dir.path()});
    // This comes before the status assertion because under Wine the refusal is the expected result
    // for these codecs. The case ends there, since no tiff.png exists to compare.
    if (c.debianCodec && UnderWine()) {
      // The Windows programs' libtiff has Deflate, LZW and PackBits only.
      EXPECT_EQ(tiff.status, 1);
      EXPECT_NE(LastLine(tiff.out).find(", which this build of the programs cannot decode ("),
                std::string::npos)
          << tiff.out;
      continue;
    }
    ASSERT_EQ(tiff.status, 0) << tiff.out;
    EXPECT_NE(tiff.out.find("\nLayout: " + c.layout + " (from the GeoTIFF)\n"), std::string::npos)
        << tiff.out;
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--size", "64x48", "-o", "raw.png", "m.raw"});
    const RunResult raw = RunProgram({.args = args, .dir = dir.path()});
    ASSERT_EQ(raw.status, 0) << raw.out;
    ExpectSameImageWithPlace(dir / "tiff.png", dir / "raw.png");
    // A layout option reads the file as raw samples, as before.
    const RunResult asRaw = RunProgram({.args = {"--size", "64x48", "-o", "x.png", c.file}, .dir = dir.path()});
    // Only the missing layout line is tested, not the status: a TIFF with headers or compression
    // need not have the 64 * 48 * 2 = 6144 bytes that a raw 16-bit map needs.
    EXPECT_EQ(asRaw.out.find("(from the GeoTIFF)"), std::string::npos) << asRaw.out;
  }
}

// In the second case the TIFF's own tag supplies -9999, which the raw run must be told. In the
// third, --nodata 198.75 replaces the tag: the raw run gets no -9999 either, so those samples
// count as heights, and the range starts at -10000 to hold them.
TEST(GeoTiff, TheOptionsWorkOnATiffAsOnRawSamples) {
  const struct {
    const char* file;
    TiffSamples samples;
    std::vector<std::string> options, kind;  // for both, and for the raw samples alone
  } cases[] = {
      {"s16.tif", TiffSamples::S16, {"--range", "-300:700", "--resize", "33x25"}, {"--signed"}},
      {"f32-nodata.tif", TiffSamples::Nodata, {"--fast", "--range", "-60:200"},
       {"--float", "--nodata", "-9999"}},
      {"f32-nodata.tif", TiffSamples::Nodata, {"--nodata", "198.75", "--range", "-10000:200"},
       {"--float"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    std::filesystem::copy_file(TiffFixture(c.file), dir / c.file);
    WriteBytes(dir / "m.raw", TiffRaw(c.samples));
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-o", "tiff.png", c.file, "I"});
    const RunResult tiff = RunProgram({.args = args, .dir = dir.path()});
    ASSERT_EQ(tiff.status, 0) << tiff.out;
    args = c.options;
    // The kind options go to the raw run alone, because the TIFF states its sample kind itself.
    args.insert(args.end(), c.kind.begin(), c.kind.end());
    args.insert(args.end(), {"--size", "64x48", "-o", "raw.png", "m.raw", "I"});
    const RunResult raw = RunProgram({.args = args, .dir = dir.path()});
    ASSERT_EQ(raw.status, 0) << raw.out;
    ExpectSameImageWithPlace(dir / "tiff.png", dir / "raw.png");
  }
}

TEST(GeoTiff, OtherLayoutsAreRefusedAndInfoReportsThePlace) {
  const struct {
    const char* file;
    std::string refusal;
  } refused[] = {
      {"rgb.tif", "GeoTIFF with 3 bands: the programs read one band of 8- or 16-bit integers or "
                  "32- or 64-bit floats (rgb.tif)"},
      {"i32.tif", "GeoTIFF with 32-bit signed integer samples: the programs read one band of 8- "
                  "or 16-bit integers or 32- or 64-bit floats (i32.tif)"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    std::filesystem::copy_file(TiffFixture(c.file), dir / c.file);
    // Converting and inspecting must refuse with the same words. Both runs share one directory, so
    // the check after the loop covers what either might have left.
    for (const char* option : {"--fast", "--info"}) {
      const RunResult r = RunProgram({.args = {option, c.file}, .dir = dir.path()});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(LastLine(r.out), c.refusal);
    }
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{c.file});
  }
  TempDir dir;
  std::filesystem::copy_file(TiffFixture("f32-nodata.tif"), dir / "f.tif");
  const RunResult r = RunProgram({.args = {"--info", "f.tif"}, .dir = dir.path()});
  EXPECT_EQ(r.status, 0);
  // The adjacent literals form one string, so these lines must appear together and in this order.
  EXPECT_NE(r.out.find("\nFormat: GeoTIFF, little-endian, strips, None\n"
                       "Samples: 64 x 48, 32-bit float\n"
                       "Georeference: cells 30 x 30, upper left corner 500000, 4200000 (samples "
                       "are areas)\n"
                       "Coordinate system: EPSG 32632 (projected)\n"
                       "No-data: -9999 (from the GDAL tag)\n"),
            std::string::npos)
      << r.out;
  // The 30 voids are the 5 x 6 hole, recognised through the no-data tag. No options are suggested
  // although the raw form of the same samples needs --float and --nodata.
  EXPECT_EQ(LastLine(r.out), "Looks like: 64 x 48, GeoTIFF of 32-bit float heights, 30 voids: "
                             "convert with no options");
}

}  // namespace
