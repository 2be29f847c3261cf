// Inputs made to break the programs: sizes that would wrap, files that would be lost, and the
// messages that must name what went wrong.
#include <gtest/gtest.h>
#include <zlib.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "HeightMapping.h"
#include "TestSupport.h"

namespace {

// Adds one PNG chunk: the length of the data, the four letters of the type, the data and a
// checksum. The type must have at least four characters, as four are read from it.
void AppendChunk(std::vector<std::uint8_t>* png, const char* type,
                 const std::vector<std::uint8_t>& data) {
  const auto put32 = [&](std::uint32_t v) {
    // PNG stores its numbers with the high byte first, whatever the order of the machine.
    for (int shift = 24; shift >= 0; shift -= 8) png->push_back(static_cast<std::uint8_t>(v >> shift));
  };
  put32(static_cast<std::uint32_t>(data.size()));
  // An index and not a pointer, because the inserts below may move the buffer. It points at the
  // type, since the checksum covers type and data but not the length.
  const std::size_t start = png->size();
  png->insert(png->end(), type, type + 4);
  png->insert(png->end(), data.begin(), data.end());
  put32(static_cast<std::uint32_t>(
      crc32(0, png->data() + start, static_cast<uInt>(png->size() - start))));
}

// A 16-bit greyscale PNG whose header gives any size: its image data is a token, since only
// its header is read before such a size is refused.
std::vector<std::uint8_t> HeaderOnlyPNG(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<std::uint8_t> ihdr;
  for (const std::uint32_t v : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) ihdr.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  // Bit depth 16, colour type 0 (greyscale), then the standard compression and filter methods and
  // no interlacing. The real checksum added by AppendChunk lets the header pass, so the size is
  // what gets judged.
  ihdr.insert(ihdr.end(), {16, 0, 0, 0, 0});
  AppendChunk(&png, "IHDR", ihdr);
  AppendChunk(&png, "IDAT", {0x78, 0x9c, 0x03, 0x00});
  AppendChunk(&png, "IEND", {});
  return png;
}

// Copies the floats in the machine's own byte order. The tests read them without --big-endian, so
// they count on a little-endian machine. A NaN keeps its bits, which is how a void gets into a
// file.
std::vector<std::uint8_t> FloatsOf(const std::vector<float>& heights) {
  std::vector<std::uint8_t> bytes(4 * heights.size());
  std::memcpy(bytes.data(), heights.data(), bytes.size());
  return bytes;
}

// One call that must end in a given last line. The tables of three tests share it; most rows start
// the first program, so an empty name stands for that one and is replaced when the case is run.
struct Refusal {
  const char* name;
  std::string program;                            // empty: the first program
  std::vector<std::string> args;                  // run in a folder holding t.raw and t.png
  std::string last;                               // the last line of standard output
};

// Each size is chosen so that 32-bit or 64-bit arithmetic would turn it into a small,
// harmless-looking one. Conversions must refuse it; --info must finish and call the layout
// unclear.
TEST(Hardening, SizesThatWouldWrapOrOverflowAreRefusedBeforeAnythingIsAllocated) {
  TempDir dir;
  WriteBytes(dir / "t.raw", RawOf({1, 2, 3, 4}));
  // Makes t.png, the input for the case of the way back, and proves that the small file itself
  // converts.
  ASSERT_EQ(RunProgram({.args = {"t.raw"}, .dir = dir.path()}).status, 0);
  WriteBytes(dir / "empty.raw", {});
  // Sixteen tiles of 2^28 + 1 samples a side (as wide as a 32-bit libpng takes): their stitched
  // width is 2^32 + 1, which wraps to 1 in 32 bits.
  for (int c = 0; c < 16; ++c) {
    WriteBytes(dir / ("w_x" + std::to_string(c) + "_y0.png"), HeaderOnlyPNG((1u << 28) + 1, 1));
  }
  // The offset is 2^64 - 1, so adding the 8 bytes of t.png's samples would wrap to 7. 65535 x
  // 65535 is 4294836225 samples, about four times the limit of 2^30 - 1. 2^31 x 2^31 floats take
  // 2^64 bytes, which wraps to 0, the length of empty.raw.
  const Refusal cases[] = {
      {"a stitched width beyond 32 bits", QuillmereRawExe(), {"--tiles", "w_x0_y0.png"},
       "Image too large (side 32768 or more): w_x0_y0.png"},
      {"an offset that wraps the way back's size", QuillmereRawExe(),
       {"--offset", "18446744073709551615", "-o", "keep.raw", "t.png"},
       "Image too large (a raw file of 2 GiB or more): t.png"},
      {"a resize beyond the size a map can have", "",
       {"--fast", "--resize", "65535x65535", "-o", "big.png", "t.raw"},
       "Invalid value for --resize: 65535x65535 (at most 1073741823 samples, a 16-bit map below "
       "2 GiB)"},
      {"the largest --size on a small file", "", {"--info", "--size", "4294967295x4294967295", "t.raw"},
       "Looks like: unclear"},
      {"a --size whose bytes wrap to an empty file's", "",
       {"--info", "--float", "--size", "2147483648x2147483648", "empty.raw"}, "Looks like: unclear"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = RunProgram({.args = c.args, .dir = dir.path(),
                                    .program = c.program.empty() ? QuillmereExe() : c.program});
    EXPECT_EQ(LastLine(r.out), c.last) << r.out << r.err;
    // The expected status follows from the text: a "Looks like" line comes from --info, which
    // succeeds even without an answer, and every other row is a refusal.
    EXPECT_EQ(r.status, c.last.starts_with("Looks like") ? 0 : 1);
    EXPECT_FALSE(Exists(dir / "keep.raw"));
    EXPECT_FALSE(Exists(dir / "big.png"));
  }
}

// Each case would destroy something if an output were opened too early: an image of an earlier
// run, or the very file being read.
TEST(Hardening, NoFileIsLostToAnEmptyGridOrToTheWayBackWritingOverItsInput) {
  TempDir dir;
  // 65 x 65 samples take 8450 bytes, the offset used below, which leaves nothing to read. The
  // largest sample is 4224 x 7 = 29568, so none wraps.
  std::vector<std::uint16_t> samples(65 * 65);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint16_t>(i * 7);
  WriteBytes(dir / "t.raw", RawOf(samples));
  ASSERT_EQ(RunProgram({.args = {"t.raw"}, .dir = dir.path()}).status, 0);
  WriteBytes(dir / "m_x0_y0.png", ReadBytes(dir / "t.png"));
  // A second name for the same file. Comparing paths would not notice that writing link.raw
  // overwrites t.png; the program has to compare the files themselves.
  std::filesystem::create_hard_link(dir / "t.png", dir / "link.raw");
  // Three bytes are less than one 4-byte float. The image placed beside it under the name
  // three.png is what this conversion would replace, so it must survive the refusal.
  WriteBytes(dir / "three.r32", {0, 0, 0x80});
  WriteBytes(dir / "three.png", ReadBytes(dir / "t.png"));
  // Taken before any case runs. All three images are copies of it, so one comparison value serves
  // for each of them after every case.
  const std::vector<std::uint8_t> png = ReadBytes(dir / "t.png");
  const Refusal cases[] = {
      {"an offset at the file's end", "", {"--offset", "8450", "t.raw"},
       "No sample: t.raw holds no 16-bit sample after an offset of 8450"},
      {"an offset at the file's end, --fast", "", {"--fast", "--offset", "8450", "t.raw"},
       "No sample: t.raw holds no 16-bit sample after an offset of 8450"},
      {"floats shorter than a sample", "", {"--float", "three.r32"},
       "No sample: three.r32 holds no 32-bit float sample"},
      {"the way back onto its input", QuillmereRawExe(), {"-o", "t.png", "t.png"},
       "Output is an input: t.png (give another --output)"},
      {"the way back onto its input through another name", QuillmereRawExe(),
       {"-o", "link.raw", "t.png"}, "Output is an input: link.raw (give another --output)"},
      {"a stitch onto one of its tiles", QuillmereRawExe(),
       {"--tiles", "-o", "m_x0_y0.png", "m_x0_y0.png"},
       "Output is an input: m_x0_y0.png (give another --output)"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = RunProgram({.args = c.args, .dir = dir.path(),
                                    .program = c.program.empty() ? QuillmereExe() : c.program});
    EXPECT_EQ(LastLine(r.out), c.last) << r.out << r.err;
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(ReadBytes(dir / "t.png") == png) << "t.png was changed";
    EXPECT_TRUE(ReadBytes(dir / "m_x0_y0.png") == png) << "the tile was changed";
    EXPECT_TRUE(ReadBytes(dir / "three.png") == png) << "three.png was changed";
  }
}

// Checks the wording of failures found late, after some work was done, as well as of values
// refused at the start.
TEST(Hardening, MessagesNameTheFileTheValueAndWhatWasWritten) {
  TempDir dir;
  std::vector<std::uint16_t> samples(9 * 9);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint16_t>(i * 100);
  WriteBytes(dir / "t.raw", RawOf(samples));
  ASSERT_EQ(RunProgram({.args = {"--tiles", "2x2", "-o", "m.png", "t.raw"}, .dir = dir.path()}).status, 0);
  // A truncated tile, and a tile whose index is beyond any set's.
  std::vector<std::uint8_t> tile = ReadBytes(dir / "m_x1_y1.png");
  WriteBytes(dir / "cut_x0_y0.png", ReadBytes(dir / "m_x0_y0.png"));
  WriteBytes(dir / "cut_x1_y0.png", ReadBytes(dir / "m_x1_y0.png"));
  WriteBytes(dir / "cut_x0_y1.png", ReadBytes(dir / "m_x0_y1.png"));
  // The closing IEND chunk of a PNG is 12 bytes long, so taking off 30 also cuts into the chunk
  // before it. The other three tiles stay whole, so the message must pick out this one.
  tile.resize(tile.size() - 30);
  WriteBytes(dir / "cut_x1_y1.png", tile);
  // Tiles without a height record, whose set the names alone make.
  WriteBytes(dir / "far_x0_y0.png", WithoutChunks(ReadBytes(dir / "m_x0_y0.png"), "tEXt"));
  // The index is 2^32 - 1, so counting columns as index + 1 in 32 bits would give 0.
  WriteBytes(dir / "far_x4294967295_y0.png", WithoutChunks(ReadBytes(dir / "m_x1_y0.png"), "tEXt"));
  // A folder where the second tile of a split must go.
  std::filesystem::create_directory(dir / "f_x1_y0.png");
  // The no-data values are chosen to look valid once narrowed to float: 65535.001 rounds to 65535,
  // as floats there lie 1/256 apart, and 1e-46 rounds to 0. 1e39 is above the largest float. They
  // must therefore be checked before narrowing.
  const Refusal cases[] = {
      {"a no-data value between two 16-bit samples", "", {"--nodata", "65535.001", "t.raw"},
       "Invalid value for --nodata: 65535.001 (16-bit samples hold whole numbers from 0 to "
       "65535)"},
      {"a no-data value a float rounds to 0", "", {"--nodata", "1e-46", "t.raw"},
       "Invalid value for --nodata: 1e-46 (16-bit samples hold whole numbers from 0 to 65535)"},
      {"a no-data value no float holds", "", {"--float", "--nodata", "1e39", "t.raw"},
       "Invalid value for --nodata: 1e+39 (32-bit floats hold finite numbers up to "
       "3.4028235e38; NaN is always a void)"},
      {"a truncated tile", QuillmereRawExe(), {"--tiles", "cut_x0_y0.png"}, "cut_x1_y1.png"},
      {"a tile index beyond any set", QuillmereRawExe(), {"--tiles", "far_x0_y0.png"},
       "Not a tile of this set: far_x4294967295_y0.png (a set has fewer than 1073741824 columns "
       "and rows)"},
      {"a split that fails half way", "", {"--tiles", "2x2", "-o", "f.png", "t.raw"},
       "Error opening file: f_x1_y0.png; written before it: 1 of 4 tiles (f_x0_y0.png)"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = RunProgram({.args = c.args, .dir = dir.path(),
                                    .program = c.program.empty() ? QuillmereExe() : c.program});
    EXPECT_EQ(r.status, 1);
    // A row whose expected text has no space holds just a file name. The rest of that message is
    // the library's and may differ between its versions, so only its ending is compared.
    if (c.last.find(' ') == std::string::npos) {
      // The library's own message, with the tile it came from.
      EXPECT_TRUE(LastLine(r.out).ends_with(": " + c.last)) << r.out;
    } else {
      EXPECT_EQ(LastLine(r.out), c.last) << r.out;
    }
    // t.png and cut.raw are the default outputs for t.raw and the cut tiles, so neither may appear
    // after a failure.
    EXPECT_FALSE(Exists(dir / "t.png"));
    EXPECT_FALSE(Exists(dir / "cut.raw"));
  }
}

// Unlike the same value given by --nodata, which is refused, one from a header is dropped with a
// notice and the rest of the header still counts.
TEST(Hardening, AHeadersNoDataValueTheKindCannotHoldIsLeftOutAndSaidSo) {
  const struct {
    const char* name;
    std::string raw, header;
    std::vector<std::uint8_t> samples;
    std::string line;  // of --info and --auto
  } cases[] = {
      {"-9999 beside 16-bit samples", "m.bil", "NROWS 2\nNCOLS 2\nNBITS 16\nNODATA -9999\n",
       RawOf({100, 200, 300, 400}),
       "Header: m.hdr: its NODATA -9999 is left out (16-bit samples hold whole numbers from 0 "
       "to 65535)"},
      {"nan beside floats", "m.flt", "NROWS 2\nNCOLS 2\nNODATA nan\n",
       FloatsOf({1.5f, 2.5f, 3.5f, 4.5f}),
       "Header: m.hdr: its NODATA nan is left out (32-bit floats hold finite numbers up to "
       "3.4028235e38; NaN is always a void)"},
      {"1e39 beside floats", "m.flt", "NROWS 2\nNCOLS 2\nNODATA 1e39\n",
       FloatsOf({1.5f, 2.5f, 3.5f, 4.5f}),
       "Header: m.hdr: its NODATA 1e39 is left out (32-bit floats hold finite numbers up to "
       "3.4028235e38; NaN is always a void)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteBytes(dir / c.raw, c.samples);
    WriteText(dir / "m.hdr", c.header);
    const RunResult info = RunProgram({.args = {"--info", c.raw}, .dir = dir.path()});
    EXPECT_EQ(info.status, 0);
    // The newlines on both sides make this match a whole line, so added or missing words at either
    // end would fail.
    EXPECT_NE(info.out.find("\n" + c.line + "\n"), std::string::npos) << info.out;
    // The command that --info suggests must not contain the value, since the program would refuse
    // it there.
    EXPECT_EQ(info.out.find("--nodata"), std::string::npos) << info.out;
    const RunResult converted = RunProgram({.args = {"--auto", c.raw}, .dir = dir.path()});
    EXPECT_EQ(converted.status, 0) << converted.out;
    EXPECT_NE(converted.out.find("\n" + c.line + "\n"), std::string::npos) << converted.out;
    // Four samples show that the header's 2 x 2 layout was used although its no-data value was
    // not.
    EXPECT_EQ(DecodePNG(dir / "m.png").samples.size(), 4u);
  }
}

// The notice goes to standard error and the split still succeeds; the older tiles are left in
// place.
TEST(Hardening, ASplitNamesTheTilesOfAnEarlierLargerSetThatItLeaves) {
  TempDir dir;
  std::vector<std::uint16_t> samples(9 * 9, 500);
  WriteBytes(dir / "big.raw", RawOf(samples));
  WriteBytes(dir / "crop.raw", RawOf(std::vector<std::uint16_t>(5 * 5, 700)));
  ASSERT_EQ(RunProgram({.args = {"--tiles", "4x4", "-o", "w.png", "big.raw"}, .dir = dir.path()}).status, 0);
  const RunResult r =
      RunProgram({.args = {"--tiles", "2x2", "-o", "w.png", "crop.raw"}, .dir = dir.path()});
  EXPECT_EQ(r.status, 0) << r.out;
  // The first split wrote 4 x 4 = 16 tiles. The second overwrites the four whose column and row
  // are 0 or 1, which leaves 12.
  EXPECT_EQ(r.err, "Warning: 12 other tiles of w outside this 2 x 2 set are left in the folder\n");
  // A split into the same grid leaves nothing to say.
  const RunResult again =
      RunProgram({.args = {"--tiles", "4x4", "-o", "w.png", "big.raw"}, .dir = dir.path()});
  EXPECT_EQ(again.err, "");
}

// A float ends near 3.4e38, so a sum of just four heights of 1e38 would already overflow to
// infinity. A fill that averages its neighbours must not do so in floats.
TEST(Hardening, AFillBetweenHeightsNearTheFloatsLimitsStaysWithinItsBorder) {
  // The left half at -1e38, the right half at 1e38, a 16 x 16 void across the step.
  const std::uint32_t side = 32;
  std::vector<float> heights(side * side);
  for (std::uint32_t y = 0; y < side; ++y) {
    for (std::uint32_t x = 0; x < side; ++x) {
      const bool hole = x >= 8 && x < 24 && y >= 8 && y < 24;
      // NaN marks the void. It covers columns and rows 8 to 23, so the step between columns 15 and
      // 16 runs through its middle and the fill has to bridge both heights.
      heights[y * side + x] = hole ? NAN : x < 16 ? -1e38f : 1e38f;
    }
  }
  TempDir dir;
  WriteBytes(dir / "e.r32", FloatsOf(heights));
  const RunResult r = RunProgram({.args = {"--float", "e.r32"}, .dir = dir.path()});
  ASSERT_EQ(r.status, 0) << r.out;
  const DecodedPNG image = DecodePNG(dir / "e.png");
  ASSERT_EQ(image.error, "");
  for (std::uint32_t y = 8; y < 24; ++y) {
    SCOPED_TRACE("row " + std::to_string(y));
    // A ramp from the low side up to the high side, rising along the row.
    for (std::uint32_t x = 9; x < 24; ++x) {
      // Equal neighbours are allowed; the fill may have flat parts but must not fall. The loop
      // starts at 9 to compare with column 8, the first of the void.
      EXPECT_GE(image.samples[y * side + x], image.samples[y * side + x - 1]);
    }
    // The range -1e38..1e38 puts height 0 at the middle level, so the first filled column must
    // stay in the lower half and the last in the upper half.
    EXPECT_LT(image.samples[y * side + 8], 32768);
    EXPECT_GT(image.samples[y * side + 23], 32768);
  }
}

}  // namespace

namespace {

// Heights that lie exactly halfway between two levels map as the library on this machine maps
// them, whatever the processor's floating-point unit: the Windows programs included.
TEST(Hardening, HeightsHalfwayBetweenLevelsMapAsOnEveryOtherBuild) {
  // 1250 lies halfway between levels 32767 and 32768 of -500:3000.
  EXPECT_EQ(ToSample(MappingFor(SampleKind::Int16, {-500, 3000}).Mapped(1250)), 32768);
  // All four spans (3500, 1170, 300 and 1750) are even, which the search below needs: with an odd
  // span no remainder could be exactly half of it.
  for (const auto& [low, high] : {std::pair{-500, 3000}, {0, 1170}, {-300, 0}, {100, 1850}}) {
    const HeightRange range{static_cast<double>(low), static_cast<double>(high)};
    const std::int64_t span = high - low;
    // The two ends come first, so the file's own lowest and highest heights equal the given range
    // and the cases with and without --range expect the same samples.
    std::vector<std::int16_t> heights = {static_cast<std::int16_t>(low),
                                         static_cast<std::int16_t>(high)};
    for (std::int64_t h = low; h <= high; ++h) {
      // Whole-number arithmetic finds the ties without rounding. For 1250 in -500:3000, 1750 x
      // 65535 leaves the remainder 1750 when divided by 3500, exactly half. The middle of each
      // range qualifies, as 65535 is odd.
      if ((h - low) * 65535 % span == span / 2) heights.push_back(static_cast<std::int16_t>(h));
    }
    std::vector<std::uint8_t> signedBytes(2 * heights.size());
    std::memcpy(signedBytes.data(), heights.data(), signedBytes.size());
    TempDir dir;
    WriteBytes(dir / "s.raw", signedBytes);
    // Every 16-bit whole number is exact as a float, so both files hold the same heights and the
    // ties stay ties.
    WriteBytes(dir / "f.r32", FloatsOf(std::vector<float>(heights.begin(), heights.end())));
    const std::string given = std::to_string(low) + ":" + std::to_string(high);
    const struct {
      const char* name;
      SampleKind kind;
      std::vector<std::string> args;
    } cases[] = {
        {"signed, the file's range", SampleKind::Int16, {"--signed", "s.raw"}},
        {"signed, a given range", SampleKind::Int16, {"--signed", "--range", given, "s.raw"}},
        {"signed, --fast", SampleKind::Int16, {"--fast", "--signed", "s.raw"}},
        {"floats, a given range", SampleKind::Float32, {"--float", "--range", given, "f.r32"}},
        {"floats, --fast", SampleKind::Float32, {"--fast", "--float", "--range", given, "f.r32"}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(given + ", " + c.name);
      // One row as wide as the list, because the number of ties found is not a square in general.
      // The input's name comes last, from the case's own arguments.
      std::vector<std::string> args = {"--size", std::to_string(heights.size()) + "x1", "-o",
                                       "m.png"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      const RunResult r = RunProgram({.args = args, .dir = dir.path()});
      ASSERT_EQ(r.status, 0) << r.out;
      const DecodedPNG image = DecodePNG(dir / "m.png");
      ASSERT_EQ(image.samples.size(), heights.size());
      for (std::size_t i = 0; i < heights.size(); ++i) {
        // The expected value comes from the mapping linked into this test, the image from the
        // program run as its own process. This way a difference in how the two builds round a tie
        // shows up as a difference of one level.
        EXPECT_EQ(image.samples[i], ToSample(MappingFor(c.kind, range).Mapped(heights[i])))
            << "height " << heights[i];
      }
    }
  }
}

}  // namespace
