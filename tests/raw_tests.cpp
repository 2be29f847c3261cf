// quillmere-raw, the way back: a greyscale PNG into a raw heightmap. Fixtures are written with
// libpng's write side in the layouts other encoders use; raw files are compared byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>

#include "Terrain.h"
#include "TestSupport.h"

namespace {

// Runs the PNG-to-raw program in dir. inChild, empty unless given, is for set-up that must affect
// only the child, such as a file size limit.
RunResult RunRaw(const std::vector<std::string>& args, const TempDir& dir,
                 std::function<void()> inChild = {}) {
  return RunProgram({.args = args,
                     .dir = dir.path(),
                     .program = QuillmereRawExe(),
                     .inChild = std::move(inChild)});
}

// The output up to the point where the input is opened. The size line is left to the callers,
// since some failures come before it.
std::string Lines(const std::string& in, const std::string& out) {
  return RawBanner() + "Reading: " + in + "\nWriting: " + out + "\n";
}

// n pseudo-random values below limit, the same on every run.
std::vector<std::uint16_t> Values(std::size_t n, unsigned limit, unsigned seed = 1) {
  std::vector<std::uint16_t> values(n);
  for (auto& v : values) {
    // Unsigned arithmetic wraps modulo 2^32, which the generator relies on and which gives the
    // same sequence on every platform.
    seed = seed * 1103515245u + 12345u;
    // The shift drops the lowest bits, which repeat after short periods in a generator of this
    // kind. limit must be from 1 to 65536: zero would divide by zero, and more would not fit the
    // sample.
    v = static_cast<std::uint16_t>((seed >> 8) % limit);
  }
  return values;
}

TEST(Raw, RoundTripThroughBothProgramsGivesBackTheOriginalBytes) {
  for (const std::uint32_t side : {1u, 2u, 3u, 8u, 255u, 256u, 257u, 1000u, 2049u}) {
    // Small sides get noise over the full 16-bit range, larger ones generated terrain. The side
    // doubles as the seed, so the sizes do not share their data.
    const std::vector<std::uint8_t> raw =
        side < 256 ? RawOf(Values(side * side, 65536, side)) : GenerateTerrain(side, side);
    for (const bool invert : {false, true}) {
      SCOPED_TRACE(std::to_string(side) + (invert ? " inverted" : ""));
      TempDir dir;
      WriteBytes(dir / "map.raw", raw);
      std::vector<std::string> args{"map.raw"};
      if (invert) args.push_back("I");
      ASSERT_EQ(RunProgram({.args = args, .dir = dir.path()}).status, 0);
      // Without the original in the way, the map.raw compared below can only be the one converted
      // back.
      std::filesystem::remove(dir / "map.raw");
      // Only the file name changes; an "I" stays in args, so the second program turns the rows
      // back and the two inversions cancel out.
      args[0] = "map.png";
      const RunResult r = RunRaw(args, dir);
      ASSERT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(r.out, Lines("map.png", "map.raw") + "Heightmap size: " + std::to_string(side) +
                           " x " + std::to_string(side) + "\n");
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(ReadBytes(dir / "map.raw") == raw) << "the raw file differs";
      // The listing also catches a temporary file left beside the output.
      EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"map.png", "map.raw"}));
    }
  }
}

TEST(Raw, PNGsFromOtherEncoderSettingsGiveTheirExactSamples) {
  // 67 is 8 x 8 + 3, so the interlaced case has passes that end in the middle of an 8 x 8 block.
  const std::uint32_t side = 67;
  const std::vector<std::uint16_t> samples = Values(side * side, 65536, 7);
  const struct {
    const char* name;
    TestImage image;
  } cases[] = {
      {"no filter, level 0", {.filters = PNG_FILTER_NONE, .compressionLevel = 0}},
      {"sub, level 1", {.filters = PNG_FILTER_SUB, .compressionLevel = 1}},
      {"up", {.filters = PNG_FILTER_UP}},
      {"average, level 9", {.filters = PNG_FILTER_AVG, .compressionLevel = 9}},
      {"paeth", {.filters = PNG_FILTER_PAETH}},
      {"IDAT chunks of 100 bytes", {.idatSize = 100}},
      {"interlaced", {.interlaced = true}},
      {"ancillary chunks, tRNS key included", {.ancillary = true}},
  };
  for (const auto& c : cases) {
    for (const bool invert : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (invert ? " inverted" : ""));
      // The table holds only the settings under test; size, type and samples are filled in on a
      // copy and are the same for all cases.
      TestImage image = c.image;
      image.width = image.height = side;
      image.colorType = PNG_COLOR_TYPE_GRAY;
      image.bitDepth = 16;
      image.values = samples;
      TempDir dir;
      WriteBytes(dir / "m.png", EncodeTestPNG(image));
      const RunResult r = RunRaw(
          invert ? std::vector<std::string>{"m.png", "i"} : std::vector<std::string>{"m.png"}, dir);
      ASSERT_EQ(r.status, 0) << r.out;
      // No warning about height levels is due, as the samples have all 16 bits, and the ancillary
      // chunks must not cause one either.
      EXPECT_EQ(r.err, "");
      std::vector<std::uint16_t> expected = samples;
      if (invert) {
        // Swaps row y with row 66 - y for y from 0 to 32; the middle row, 33, keeps its place.
        for (std::uint32_t y = 0; y < side / 2; ++y) {
          std::swap_ranges(expected.begin() + y * side, expected.begin() + (y + 1) * side,
                           expected.begin() + (side - 1 - y) * side);
        }
      }
      EXPECT_TRUE(ReadBytes(dir / "m.raw") == RawOf(expected)) << "the raw file differs";
    }
  }
}

// Grey values of a 3 x 3 image in every layout: which levels it holds, and what they become.
struct Kind {
  const char* name;
  TestImage image;
  std::vector<std::uint16_t> expected;  // empty: refused
  // Holds the complete text expected on standard error, newline included; empty when the image has
  // full 16-bit samples.
  std::string message;                  // the warning when accepted, the failure when refused
};

// Spreads grey values over interleaved channels: {5, 6} with 3 channels gives 5, 5, 5, 6, 6, 6,
// and with 1 channel and alpha 255 gives 5, 255, 6, 255. An alpha of 0 means no alpha channel, so
// fully transparent pixels cannot be made this way.
std::vector<std::uint16_t> Repeat(const std::vector<std::uint16_t>& grey, int channels,
                                  std::uint16_t alpha = 0) {
  std::vector<std::uint16_t> values;
  for (std::uint16_t g : grey) {
    for (int c = 0; c < channels; ++c) values.push_back(g);
    if (alpha != 0) values.push_back(alpha);
  }
  return values;
}

// Samples of fewer bits are scaled so that their highest level becomes 65535: the factor is 65535
// / (2^bits - 1), which is 65535 for 1 bit, 21845 for 2, 4369 for 4 and 257 for 8. A 16-bit sample
// passes unchanged. Colour types are accepted as long as the pixels are grey and opaque.
TEST(Raw, AcceptedKindsBecomeFullRange16BitSamples) {
  const std::vector<std::uint16_t> levels{0, 1, 2, 3, 0, 1, 2, 3, 3};
  const std::vector<std::uint16_t> bytes{0, 1, 127, 128, 254, 255, 17, 200, 9};
  // The product is cut to 16 bits, so v's largest value times k must not pass 65535; 255 x 257 and
  // 3 x 21845 just reach it.
  const auto times = [](const std::vector<std::uint16_t>& v, unsigned k) {
    std::vector<std::uint16_t> r;
    for (auto x : v) r.push_back(static_cast<std::uint16_t>(x * k));
    return r;
  };
  // Palette entries are 8-bit whatever the width of the index, so they scale by 257: 10 becomes
  // 2570 and 200 becomes 51400. That is also why the 2-bit palette case expects the warning about
  // 256 levels. The unused last entry shows that only entries some pixel refers to are judged.
  const std::vector<std::vector<std::uint8_t>> greyPalette{
      {0, 0, 0, 255},
      {10, 10, 10, 255},
      {200, 200, 200, 255},
      {255, 255, 255, 255},
      {255, 0, 0, 0}};  // the last entry, red and transparent, is never used
  const std::string levels256 =
      "Warning: 8-bit samples: the heightmap has only 256 height levels\n";
  std::vector<Kind> kinds = {
      {"grey 1-bit",
       {.bitDepth = 1, .values = {0, 1, 1, 0, 1, 0, 0, 0, 1}},
       {0, 65535, 65535, 0, 65535, 0, 0, 0, 65535},
       "Warning: 1-bit samples: the heightmap has only 2 height levels\n"},
      {"grey 2-bit",
       {.bitDepth = 2, .values = levels},
       times(levels, 21845),
       "Warning: 2-bit samples: the heightmap has only 4 height levels\n"},
      {"grey 4-bit interlaced",
       {.bitDepth = 4, .interlaced = true, .values = times(levels, 5)},
       times(levels, 5 * 4369),
       "Warning: 4-bit samples: the heightmap has only 16 height levels\n"},
      {"grey 8-bit", {.bitDepth = 8, .values = bytes}, times(bytes, 257), levels256},
      {"grey and opaque alpha, 8-bit",
       {.colorType = PNG_COLOR_TYPE_GRAY_ALPHA, .bitDepth = 8, .values = Repeat(bytes, 1, 255)},
       times(bytes, 257),
       levels256},
      {"grey and opaque alpha, 16-bit",
       {.colorType = PNG_COLOR_TYPE_GRAY_ALPHA, .values = Repeat(times(bytes, 250), 1, 65535)},
       times(bytes, 250),
       ""},
      {"RGB of grey pixels, 8-bit",
       {.colorType = PNG_COLOR_TYPE_RGB, .bitDepth = 8, .values = Repeat(bytes, 3)},
       times(bytes, 257),
       levels256},
      {"RGB of grey pixels, 16-bit, interlaced",
       {.colorType = PNG_COLOR_TYPE_RGB,
        .interlaced = true,
        .values = Repeat(times(bytes, 251), 3)},
       times(bytes, 251),
       ""},
      {"RGBA of opaque grey pixels, 16-bit",
       {.colorType = PNG_COLOR_TYPE_RGB_ALPHA, .values = Repeat(times(bytes, 3), 3, 65535)},
       times(bytes, 3),
       ""},
      {"palette of grey entries, 8-bit",
       {.colorType = PNG_COLOR_TYPE_PALETTE,
        .bitDepth = 8,
        .values = levels,
        .palette = greyPalette},
       {0, 2570, 51400, 65535, 0, 2570, 51400, 65535, 65535},
       levels256},
      {"palette of grey entries, 2-bit, interlaced",
       {.colorType = PNG_COLOR_TYPE_PALETTE,
        .bitDepth = 2,
        .interlaced = true,
        .values = levels,
        .palette = greyPalette},
       {0, 2570, 51400, 65535, 0, 2570, 51400, 65535, 65535},
       levels256},
  };
  // This relies on the 2-bit palette case being the last in the list; a new case has to go before
  // it.
  kinds.back().image.palette.pop_back();  // a 2-bit palette has four entries at most
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.name);
    TestImage image = k.image;
    image.width = image.height = 3;
    TempDir dir;
    WriteBytes(dir / "in.png", EncodeTestPNG(image));
    const RunResult r = RunRaw({"in.png"}, dir);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, Lines("in.png", "in.raw") + "Heightmap size: 3 x 3\n");
    EXPECT_EQ(r.err, k.message);
    // RawOf gives the least significant byte first, the order of the raw file.
    EXPECT_EQ(ReadBytes(dir / "in.raw"), RawOf(k.expected));
  }
}

// Builds one PNG chunk: the length of the data with the high byte first, four letters of type, the
// data, and the CRC. Without data, as for IEND, that makes 12 bytes.
std::vector<std::uint8_t> Chunk(const char* type, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> chunk;
  const std::uint32_t length = static_cast<std::uint32_t>(data.size());
  for (int shift = 24; shift >= 0; shift -= 8)
    chunk.push_back(static_cast<std::uint8_t>(length >> shift));
  chunk.insert(chunk.end(), type, type + 4);
  chunk.insert(chunk.end(), data.begin(), data.end());
  // The CRC covers type and data but not the length, hence the 4 bytes skipped at the front.
  const uLong crc = crc32(0, chunk.data() + 4, static_cast<uInt>(chunk.size() - 4));
  for (int shift = 24; shift >= 0; shift -= 8)
    chunk.push_back(static_cast<std::uint8_t>(crc >> shift));
  return chunk;
}

// The header of a side x side 16-bit grey image, with a few bytes of image data after it.
std::vector<std::uint8_t> HeaderOnly(std::uint32_t side) {
  std::vector<std::uint8_t> png{137, 80, 78, 71, 13, 10, 26, 10};
  std::vector<std::uint8_t> ihdr;
  // The same four bytes go in twice, as width and then as height.
  for (int i = 0; i < 2; ++i) {
    for (int shift = 24; shift >= 0; shift -= 8)
      ihdr.push_back(static_cast<std::uint8_t>(side >> shift));
  }
  // Bit depth 16 and colour type 0, grey; then the compression, filter and interlace methods, all
  // 0.
  ihdr.insert(ihdr.end(), {16, 0, 0, 0, 0});
  // The image data is only a stub. A whole image of side 32768 would be 2 GiB of samples, and the
  // refusal has to come from the header alone, before any row is read.
  for (const auto& c :
       {Chunk("IHDR", ihdr), Chunk("IDAT", {0x78, 0x9c, 0x03, 0x00}), Chunk("IEND", {})}) {
    png.insert(png.end(), c.begin(), c.end());
  }
  return png;
}

TEST(Raw, RefusedInputsSayWhyAndLeaveNoFileBehind) {
  const std::vector<std::uint16_t> grey{5, 5, 5, 5, 5, 5, 5, 5, 5};
  // Colour in a single pixel, and by a single step, must be enough for a refusal.
  auto colour = Repeat(grey, 3);
  colour[13] = 6;  // the green of the fifth pixel
  auto translucent = Repeat(grey, 1, 255);
  // Index 17 is the alpha of the ninth and last pixel, 2 x 8 + 1. At 254 it is one short of
  // opaque, so a check that stops early or rounds would miss it.
  translucent[17] = 254;
  const auto encoded = [](TestImage image) {
    // A case that gives no width gets 3 x 3; the one that is not square brings its own size.
    if (image.width == 0) image.width = image.height = 3;
    return EncodeTestPNG(image);
  };
  auto good = encoded({.values = grey});
  // IEND takes 12 of these bytes and the CRC of the IDAT before it 4, so the cut reaches into the
  // compressed data itself.
  auto truncated = std::vector<std::uint8_t>(good.begin(), good.end() - 20);
  auto badCrc = good;
  badCrc[29] ^= 1;  // the last byte of IHDR's CRC
  const struct {
    const char* name;
    std::vector<std::uint8_t> png;
    // Empty where the file is refused before the size line is printed, which covers bad headers,
    // shapes and sizes. Faults found in the pixels come after that line.
    std::string sizeLine;
    std::string failure;
  } cases[] = {
      {"a colour pixel",
       encoded({.colorType = PNG_COLOR_TYPE_RGB, .bitDepth = 8, .values = colour}), "3 x 3",
       "Not a greyscale image: in.png"},
      {"a colour palette entry in use",
       encoded({.colorType = PNG_COLOR_TYPE_PALETTE,
                .bitDepth = 8,
                .values = {0, 0, 0, 0, 1, 0, 0, 0, 0},
                .palette = {{9, 9, 9, 255}, {9, 9, 8, 255}}}),
       "3 x 3", "Not a greyscale image: in.png"},
      {"a translucent pixel",
       encoded({.colorType = PNG_COLOR_TYPE_GRAY_ALPHA, .bitDepth = 8, .values = translucent}),
       "3 x 3", "Image has transparent pixels: in.png"},
      {"a transparent palette entry in use",
       encoded({.colorType = PNG_COLOR_TYPE_PALETTE,
                .bitDepth = 8,
                .values = {1, 0, 0, 0, 0, 0, 0, 0, 0},
                .palette = {{9, 9, 9, 255}, {9, 9, 9, 0}}}),
       "3 x 3", "Image has transparent pixels: in.png"},
      {"not square", encoded({.width = 3, .height = 2, .values = Values(6, 9)}), "",
       "Image is not square: 3 x 2 (give --size 3x2 to accept it)"},
      {"side 32768", HeaderOnly(32768), "", "Image too large (side 32768 or more): in.png"},
      {"not a PNG", RawOf({1, 2, 3, 4, 5, 6, 7, 8}), "", "Not a PNG file"},
      {"empty", {}, "", "Read Error"},
      {"truncated", truncated, "3 x 3", "Read Error"},
      {"bad CRC in IHDR", badCrc, "", "IHDR: CRC error"},
  };
  for (const auto& c : cases) {
    // The second pass puts a file at the output path: a refusal must neither touch it nor, in the
    // first pass, create one.
    for (const bool existing : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (existing ? ", over an existing raw" : ""));
      TempDir dir;
      WriteBytes(dir / "in.png", c.png);
      const std::vector<std::uint8_t> old(777, 0x5a);
      if (existing) WriteBytes(dir / "in.raw", old);
      const RunResult r = RunRaw({"in.png"}, dir);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, Lines("in.png", "in.raw") +
                           (c.sizeLine.empty() ? "" : "Heightmap size: " + c.sizeLine + "\n") +
                           c.failure + "\n");
      if (existing) {
        // The old bytes survive even for faults found late, such as the truncated image, so the
        // output must not be emptied before the input has been read to its end.
        EXPECT_EQ(ReadBytes(dir / "in.raw"), old);
        // Exactly these two names: a temporary file must be gone after a refusal too.
        EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"in.png", "in.raw"}));
      } else {
        EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"in.png"});
      }
    }
  }
}

TEST(Raw, InputThatCannotBeOpenedIsReportedWithItsPath) {
  // Linux lets a directory be opened for reading, so that case needs more than a failed open to
  // end with the same message as a missing file.
  for (const bool directory : {false, true}) {
    TempDir dir;
    if (directory) std::filesystem::create_directory(dir / "in.png");
    const RunResult r = RunRaw({"in.png"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, Lines("in.png", "in.raw") + "Error opening file: in.png\n");
    EXPECT_FALSE(Exists(dir / "in.raw"));
  }
}

// A 257 x 257 PNG: its raw is 132098 bytes.
std::vector<std::uint8_t> TerrainPNG(const TempDir& dir) {
  // Makes the PNG with the first program and removes both files again, so that the callers'
  // directory listings hold only their own. The result is empty if the conversion fails.
  WriteBytes(dir / "t.raw", GenerateTerrain(257, 5));
  if (RunProgram({.args = {"t.raw"}, .dir = dir.path()}).status != 0) return {};
  std::filesystem::remove(dir / "t.raw");
  auto png = ReadBytes(dir / "t.png");
  std::filesystem::remove(dir / "t.png");
  return png;
}

TEST(Raw, AWriteThatFailsLeavesNoNewFileAndTheOldOneAsItWas) {
  {
    SCOPED_TRACE("a full device");
    TempDir dir;
    WriteBytes(dir / "m.png", TerrainPNG(dir));
    // The link leads to a device that opens but refuses writes, so the failure comes at the write,
    // after the size line.
    ASSERT_EQ(symlink("/dev/full", (dir / "m.raw").c_str()), 0);
    const RunResult r = RunRaw({"m.png"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, Lines("m.png", "m.raw") + "Heightmap size: 257 x 257\nRaw write error\n");
  }
  // Only the file size cases below are left out under Wine; the full device has been tested by
  // now.
  if (UnderWine()) return;  // the limit's signal ends Wine itself
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "a file size limit, over an existing raw" : "a file size limit");
    TempDir dir;
    WriteBytes(dir / "m.png", TerrainPNG(dir));
    const std::vector<std::uint8_t> old(100, 0x11);
    if (existing) WriteBytes(dir / "m.raw", old);
    const RunResult r = RunRaw({"m.png"}, dir, [] {
      // About half of the 132098 bytes to be written, so the failure comes with part of the data
      // already on disk.
      struct rlimit limit = {65536, 65536};
      setrlimit(RLIMIT_FSIZE, &limit);
    });
    // SIGXFSZ would end the program by default, so it has to be ignored for the failed write to be
    // reported.
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, Lines("m.png", "m.raw") + "Heightmap size: 257 x 257\nRaw write error\n");
    // The old 100 bytes are intact although more than that had been written, so the new data must
    // not go straight into the old file.
    if (existing) EXPECT_EQ(ReadBytes(dir / "m.raw"), old);
    // The partly written file must be removed in both cases.
    EXPECT_EQ(Entries(dir.path()), existing ? (std::vector<std::string>{"m.png", "m.raw"})
                                            : std::vector<std::string>{"m.png"});
  }
}

TEST(Raw, OutputHeldByAnotherProcessIsLeftAsItWas) {
  SKIP_UNDER_WINE("Windows holds files by share mode, tested on its own");
  TempDir dir;
  WriteBytes(dir / "m.png", EncodeTestPNG({.width = 1, .height = 1, .values = {7}}));
  const std::vector<std::uint8_t> old(5000, 0xab);
  WriteBytes(dir / "m.raw", old);
  const int held = open((dir / "m.raw").c_str(), O_RDONLY);
  // The lock binds only those who ask for it, and renaming a new file over m.raw would succeed in
  // spite of it. The program therefore has to test the lock on the existing output before
  // replacing it.
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  const RunResult r = RunRaw({"m.png"}, dir);
  close(held);
  EXPECT_EQ(r.status, 1);
  // The size line comes first: the PNG's header is read before the output is tried.
  EXPECT_EQ(r.out, Lines("m.png", "m.raw") + "Heightmap size: 1 x 1\nError opening file: m.raw\n");
  EXPECT_EQ(ReadBytes(dir / "m.raw"), old);
  EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"m.png", "m.raw"}));
}

TEST(Raw, ASymbolicLinkAtTheOutputStaysALinkToTheNewFile) {
  SKIP_UNDER_WINE("Windows programs see no symbolic links here");
  TempDir dir;
  std::filesystem::create_directory(dir / "store");
  WriteBytes(dir / "store/real.raw", {1, 2, 3});
  // The target is relative and so resolved from the link's own directory, not from where the test
  // runs.
  ASSERT_EQ(symlink("store/real.raw", (dir / "m.raw").c_str()), 0);
  WriteBytes(dir / "m.png", EncodeTestPNG({.width = 1, .height = 1, .values = {0x0102}}));
  ASSERT_EQ(RunRaw({"m.png"}, dir).status, 0);
  // Renaming a finished file onto m.raw would replace the link itself, so the program has to
  // follow it and replace the file it leads to.
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "m.raw"));
  // The sample 0x0102 is stored as 2, 1, and nothing of the old three bytes remains.
  EXPECT_EQ(ReadBytes(dir / "store/real.raw"), (std::vector<std::uint8_t>{2, 1}));
}

TEST(Raw, UsageHelpAndVersionAreTheFirstProgramsOwn) {
  TempDir dir;
  const std::string usage = Usage(QuillmereRawExe());
  // Without arguments the usage follows the banner; with --help the output starts with the usage
  // directly. Both end with status 0.
  const RunResult none = RunRaw({}, dir);
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, RawBanner() + usage);
  const RunResult help = RunRaw({"--help"}, dir);
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.substr(0, usage.size()), usage);
  const RunResult version = RunRaw({"--version"}, dir);
  EXPECT_EQ(version.status, 0);
  // The 14 characters are the name and the space after it, which tells this program from plain
  // quillmere.
  EXPECT_EQ(version.out.substr(0, 14), "quillmere-raw ");
}

}  // namespace
