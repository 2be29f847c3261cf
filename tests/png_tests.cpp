// The PNG the program writes, decoded by libpng's read side, and the ways writing it can fail.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "TestSupport.h"
#include "PNGStream.h"

#ifndef QUILLMERE_WINEARCH
// The --fast test compares this macro with "win32" through std::string, so the name must expand to
// a string literal even when the build does not define it.
#define QUILLMERE_WINEARCH ""
#endif
#include "Terrain.h"

namespace {

// The chunk types expected once runs of the same type are collapsed to one, so an image split over
// several IDAT chunks still matches while an ancillary chunk does not.
const std::vector<std::string> kPlainChunks{"IHDR", "IDAT", "IEND"};

// The image rows the program must produce from a raw grid: file rows, or the same upside down.
std::vector<std::uint16_t> ExpectedImage(const std::vector<std::uint16_t>& fileRows,
                                         std::uint32_t side, bool invert) {
  if (!invert) return fileRows;
  std::vector<std::uint16_t> image;
  // The test reads y before the decrement, so the body sees side - 1 down to 0 and the unsigned
  // counter ends the loop without an extra pass: for side 2 it copies row 1, then row 0.
  for (std::uint32_t y = side; y-- > 0;) {
    // Widening to size_t before the multiplication keeps the sample offset from wrapping in 32
    // bits.
    image.insert(image.end(), fileRows.begin() + std::size_t{y} * side,
                 fileRows.begin() + std::size_t{y + 1} * side);
  }
  return image;
}

std::vector<std::uint16_t> SamplesOf(const std::vector<std::uint8_t>& raw) {
  // The integer division drops an odd last byte, which is half a sample.
  std::vector<std::uint16_t> samples(raw.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // Raw files hold the least significant byte first: bytes 1, 2 give 1 | 2 << 8 = 513. The shift
    // binds tighter than the or.
    samples[i] = static_cast<std::uint16_t>(raw[2 * i] | raw[2 * i + 1] << 8);
  }
  return samples;
}

// The side is written out for every case rather than computed from the byte count, so that the
// side the program derives is checked against an independent number.
struct RoundTrip {
  const char* name;
  std::vector<std::uint8_t> raw;
  std::uint32_t side;
};

TEST(PNG, EverySampleSurvivesInFileOrderAndInverted) {
  const std::vector<RoundTrip> cases = {
      {"one sample", {1, 2}, 1},
      {"two by two", RawOf({1, 2, 3, 4}), 2},
      {"distinct bytes", RawOf({0x0102, 0xfffe, 0x8000, 0x00ff}), 2},
      {"terrain", GenerateTerrain(2049, 7), 2049},
  };
  for (const auto& c : cases) {
    for (bool invert : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (invert ? " inverted" : ""));
      // A fresh directory for every pass, so that map.png can only come from this run.
      TempDir dir;
      WriteBytes(dir / "map.raw", c.raw);
      std::vector<std::string> args{"map.raw"};
      if (invert) args.push_back("i");
      const RunResult r = RunProgram({.args = args, .dir = dir.path()});
      ASSERT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(r.err, "");
      const DecodedPNG png = DecodePNG(dir / "map.png");
      ASSERT_EQ(png.error, "");
      EXPECT_EQ(png.width, c.side);
      EXPECT_EQ(png.height, c.side);
      EXPECT_EQ(png.bitDepth, 16);
      EXPECT_EQ(png.colorType, 0);
      EXPECT_EQ(png.interlace, 0);
      const auto expected = ExpectedImage(SamplesOf(c.raw), c.side, invert);
      // Compared inside EXPECT_TRUE, because a failing EXPECT_EQ would try to print vectors of up
      // to 2049 x 2049 samples.
      EXPECT_TRUE(png.samples == expected) << "samples differ";
      EXPECT_EQ(ChunkTypes(dir / "map.png").front(), "IHDR");
      auto chunks = ChunkTypes(dir / "map.png");
      // std::unique removes only neighbouring repeats: IHDR, IDAT, IDAT, IEND becomes the plain
      // list, but a second IDAT run after some other chunk would stay and fail the comparison.
      chunks.erase(std::unique(chunks.begin(), chunks.end()), chunks.end());
      EXPECT_EQ(chunks, kPlainChunks);
      // Stricter than equal samples: a different filter or compression choice changes the bytes
      // and fails here, even though the image decodes the same.
      EXPECT_EQ(ReadBytes(dir / "map.png"), ReferencePNG(expected, c.side));
    }
  }
}

TEST(PNG, TheSpecimenSamplesStandMostSignificantByteFirst) {
  TempDir dir;
  WriteBytes(dir / "one.raw", {1, 2});
  ASSERT_EQ(RunProgram({.args = {"one.raw"}, .dir = dir.path()}).status, 0);
  // The raw bytes 1, 2 are the sample 0x0201 = 513. Had the program copied them unswapped into the
  // PNG, which stores the high byte first, the decoder would give 0x0102 = 258.
  EXPECT_EQ(DecodePNG(dir / "one.png").samples, std::vector<std::uint16_t>{513});
  // Inverted rows (3, 4) then (1, 2).
  WriteBytes(dir / "four.raw", RawOf({1, 2, 3, 4}));
  // The capital letter asks for the same inversion as the small one in the round trip above.
  ASSERT_EQ(RunProgram({.args = {"four.raw", "I"}, .dir = dir.path()}).status, 0);
  EXPECT_EQ(DecodePNG(dir / "four.png").samples, (std::vector<std::uint16_t>{3, 4, 1, 2}));
}

// The side follows from the number of whole samples, and these cases fit a square root rounded to
// the nearest integer: 6 samples give 2.45 and so side 2 with two left over, 7 give 2.65 and so
// side 3 with two missing. The missing samples belong to the end of the file, so inversion brings
// their zeros up into the first row, as in 7, 0, 0.
TEST(PNG, SamplesBeyondTheSquareAreIgnoredAndMissingOnesAreZero) {
  const struct {
    const char* name;
    std::vector<std::uint8_t> raw;
    std::vector<std::uint16_t> image;
    std::vector<std::uint16_t> inverted;
  } cases[] = {
      {"odd byte", {1, 2, 9}, {513}, {513}},
      {"two extra samples", RawOf({1, 2, 3, 4, 5, 6}), {1, 2, 3, 4}, {3, 4, 1, 2}},
      {"two samples short", RawOf({1, 2, 3, 4, 5, 6, 7}), {1, 2, 3, 4, 5, 6, 7, 0, 0},
       {7, 0, 0, 4, 5, 6, 1, 2, 3}},
      {"short, odd byte is no sample", [] {
         auto raw = RawOf({1, 2, 3, 4, 5, 6, 7});
         // If this half sample were counted, the eighth value would be 0xff = 255 instead of 0.
         raw.push_back(0xff);
         return raw;
       }(),
       {1, 2, 3, 4, 5, 6, 7, 0, 0}, {7, 0, 0, 4, 5, 6, 1, 2, 3}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteBytes(dir / "m.raw", c.raw);
    ASSERT_EQ(RunProgram({.args = {"m.raw"}, .dir = dir.path()}).status, 0) << c.name;
    EXPECT_EQ(DecodePNG(dir / "m.png").samples, c.image) << c.name;
    // The second run reads the same raw and overwrites the first run's m.png, so the order of run
    // and decode matters here.
    ASSERT_EQ(RunProgram({.args = {"m.raw", "I"}, .dir = dir.path()}).status, 0) << c.name;
    EXPECT_EQ(DecodePNG(dir / "m.png").samples, c.inverted) << c.name;
  }
}

// Neither input holds a whole sample, so the side is 0 and libpng refuses the header. Its error
// text goes to standard output with the program's own lines, its warnings to standard error.
TEST(PNG, EmptyAndOneByteInputsEndWithTheLibrarysOwnError) {
  for (const std::vector<std::uint8_t>& raw : {std::vector<std::uint8_t>{},
                                                std::vector<std::uint8_t>{5}}) {
    TempDir dir;
    WriteBytes(dir / "e.raw", raw);
    const RunResult r = RunProgram({.args = {"e.raw"}, .dir = dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, Banner() + "Reading: e.raw\nWriting: e.png\nHeightmap size: 0 x 0\n"
                                "Invalid IHDR data\n");
    // The library warns about each zero dimension before it gives up; on Windows the warnings
    // go to a message box.
    EXPECT_EQ(r.err, UnderWine() ? "" : "Image width is zero in IHDR\nImage height is zero in IHDR\n");
    // The failure comes before even the 8-byte PNG signature reaches the file.
    EXPECT_EQ(ReadBytes(dir / "e.png").size(), 0u);
  }
}

TEST(PNG, OutputThatCannotBeOpenedIsReportedWithItsPath) {
  TempDir dir;
  WriteBytes(dir / "m.raw", RawOf({1, 2, 3, 4}));
  // A directory at the output path cannot be opened for writing, whatever the user's rights, so
  // the test also works as root.
  std::filesystem::create_directory(dir / "m.png");
  const RunResult r = RunProgram({.args = {"m.raw"}, .dir = dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, Banner() + "Reading: m.raw\nWriting: m.png\nHeightmap size: 2 x 2\n"
                              "Error opening file: m.png\n");
  EXPECT_EQ(r.err, "");
}

TEST(PNG, OutputHeldByAnotherProcessIsLeftAsItWas) {
  SKIP_UNDER_WINE("Windows holds files by share mode, tested on its own");
  TempDir dir;
  WriteBytes(dir / "m.raw", RawOf({1, 2, 3, 4}));
  // Longer than the new PNG and of one repeated byte, so that truncating the file before finding
  // the lock would show as well as writing to it.
  const std::vector<std::uint8_t> old(5000, 0xab);
  WriteBytes(dir / "m.png", old);
  const int held = open((dir / "m.png").c_str(), O_RDONLY);
  // flock is advisory and does not stop an ordinary open, so the run fails only if the program
  // asks for the lock itself. LOCK_NB makes the test fail at once instead of waiting. The lock
  // lasts until held is closed, which must come after the run.
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  const RunResult r = RunProgram({.args = {"m.raw"}, .dir = dir.path()});
  close(held);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, Banner() + "Reading: m.raw\nWriting: m.png\nHeightmap size: 2 x 2\n"
                              "Error opening file: m.png\n");
  EXPECT_EQ(ReadBytes(dir / "m.png"), old);
}

// Standard output after the banner for a 257 x 257 map whose PNG cannot be written; the tests put
// Banner() in front.
const std::string kWriteError =
    "Reading: m.raw\nWriting: m.png\nHeightmap size: 257 x 257\nPNG write error\n";

TEST(PNG, OutputOnAFullDeviceIsAWriteError) {
  TempDir dir;
  WriteBytes(dir / "m.raw", GenerateTerrain(257, 3));
  // /dev/full can be opened, but writes to it fail for lack of space, so this reaches the write
  // error and not the open error.
  ASSERT_EQ(symlink("/dev/full", (dir / "m.png").c_str()), 0);
  const RunResult r = RunProgram({.args = {"m.raw"}, .dir = dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, Banner() + kWriteError);
}

TEST(PNG, OutputCutByAFileSizeLimitIsAWriteError) {
  SKIP_UNDER_WINE("the limit's signal ends Wine itself; only a Linux program can ignore it");
  // A limit inside a write cuts it short; a limit where a write starts fails it outright (the
  // signature is the first write, 8 bytes).
  for (const rlim_t limit : {rlim_t{20000}, rlim_t{8}}) {
    SCOPED_TRACE("file size limit " + std::to_string(limit));
    TempDir dir;
    WriteBytes(dir / "m.raw", GenerateTerrain(257, 3));
    // The limit is set in the child, so the test's own process can go on writing its files.
    const RunResult r = RunProgram({.args = {"m.raw"}, .dir = dir.path(), .inChild = [limit] {
                                      struct rlimit rl = {limit, limit};
                                      setrlimit(RLIMIT_FSIZE, &rl);
                                    }});
    // Passing the limit raises SIGXFSZ, which ends a process by default. No signal and status 1
    // show that the program ignores it and handles the failed write.
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, Banner() + kWriteError);
    // What was written before the failure stays, up to the limit and no further.
    EXPECT_EQ(ReadBytes(dir / "m.png").size(), limit);
  }
}

TEST(PNG, AnExistingOutputIsReplacedExactly) {
  TempDir dir;
  WriteBytes(dir / "m.raw", RawOf({1, 2, 3, 4}));
  // The old file is far longer than the new image, so leftovers past the new end would break the
  // comparison.
  WriteBytes(dir / "m.png", std::vector<std::uint8_t>(100000, 0xee));
  ASSERT_EQ(RunProgram({.args = {"m.raw"}, .dir = dir.path()}).status, 0);
  EXPECT_EQ(ReadBytes(dir / "m.png"), ReferencePNG({1, 2, 3, 4}, 2));
}

// Input and output are one path here, so the samples must be in memory before the output is opened
// and emptied.
TEST(PNG, AnInputAtTheOutputPathIsReplacedByTheImage) {
  TempDir dir;
  WriteBytes(dir / "m.png", RawOf({1, 2, 3, 4}));
  const RunResult r = RunProgram({.args = {"m.png"}, .dir = dir.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, Banner() + "Reading: m.png\nWriting: m.png\nHeightmap size: 2 x 2\n");
  EXPECT_EQ(DecodePNG(dir / "m.png").samples, (std::vector<std::uint16_t>{1, 2, 3, 4}));
}

}  // namespace

namespace {

// A libpng write callback: the io pointer must be a vector of bytes, and the data is appended in
// the order libpng hands it over.
void AppendTo(png_structp png, png_bytep data, size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// What --fast must write for these image rows (least significant byte first), encoded here in
// the test's own process on Linux.
std::vector<std::uint8_t> FastReference(std::vector<std::uint8_t> imageRows, std::uint32_t side) {
  // The row pointers lead into imageRows, which must stay unchanged until Encode returns; taking
  // it by value gives this function its own copy.
  std::vector<png_bytep> rows(side);
  for (std::uint32_t y = 0; y < side; ++y) rows[y] = imageRows.data() + std::size_t{2} * side * y;
  std::vector<std::uint8_t> png;
  PNGEncoder(true, side, 3).Encode(&png, AppendTo, {rows.data(), side, side, false});
  return png;
}

TEST(PNG, FastModeKeepsEverySampleAndEveryLineAndItsBytesAreTheSameEverywhere) {
  for (const std::uint32_t side : {1u, 2u, 257u, 1025u}) {
    const std::vector<std::uint8_t> raw = GenerateTerrain(side, 9);
    for (const bool invert : {false, true}) {
      SCOPED_TRACE(std::to_string(side) + (invert ? " inverted" : ""));
      TempDir dir;
      WriteBytes(dir / "map.raw", raw);
      std::vector<std::string> args{"--fast", "map.raw"};
      if (invert) args.push_back("I");
      const RunResult r = RunProgram({.args = args, .dir = dir.path()});
      ASSERT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(r.out, Banner() + "Reading: map.raw\nWriting: map.png\nHeightmap size: " +
                           std::to_string(side) + " x " + std::to_string(side) + "\n");
      EXPECT_EQ(r.err, "");
      // Inversion is done here on the samples, so FastReference below gets rows already in image
      // order.
      const auto expected = ExpectedImage(SamplesOf(raw), side, invert);
      const DecodedPNG png = DecodePNG(dir / "map.png");
      ASSERT_EQ(png.error, "");
      EXPECT_TRUE(png.samples == expected) << "samples differ";
      // The same bytes on every platform and processor count as encoded here, where the same
      // compression code runs: a 64-bit Windows build included. A 32-bit build runs ISA-L's
      // plain C code, whose other bytes must still decode, with zlib's checks, to the samples.
      const std::vector<std::uint8_t> bytes = ReadBytes(dir / "map.png");
      if (std::string(QUILLMERE_WINEARCH) != "win32") {
        EXPECT_TRUE(bytes == FastReference(RawOf(expected), side));
      }
      // A second decoder besides libpng, so that a stream libpng merely tolerates does not pass.
      const DecodedPNG inflated = DecodeWithoutLibpng(bytes);
      ASSERT_EQ(inflated.error, "");
      EXPECT_TRUE(inflated.samples == expected) << "zlib's inflate finds other samples";
    }
  }
}

TEST(PNG, FastModeTakesTheUsualArgumentsAfterIt) {
  TempDir dir;
  WriteBytes(dir / "m.raw", RawOf({1, 2, 3, 4}));
  const std::string usage = Usage();
  // No file name, or one argument too many after --fast, gives the usage text and status 0, as a
  // request for help and not an error.
  for (const auto& args : std::vector<std::vector<std::string>>{{"--fast"},
                                                                 {"--fast", "m.raw", "I", "x"}}) {
    const RunResult r = RunProgram({.args = args, .dir = dir.path()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, Banner() + usage);
  }
  // symlink fails if m.png exists, so this also shows that the two usage runs wrote no output.
  ASSERT_EQ(symlink("/dev/full", (dir / "m.png").c_str()), 0);
  const RunResult full = RunProgram({.args = {"--fast", "m.raw"}, .dir = dir.path()});
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.out, Banner() + "Reading: m.raw\nWriting: m.png\nHeightmap size: 2 x 2\nPNG write error\n");
  // A file called --fast is still reached through its path.
  WriteBytes(dir / "--fast", RawOf({5}));
  const RunResult file = RunProgram({.args = {"./--fast"}, .dir = dir.path()});
  EXPECT_EQ(file.status, 0);
  // The name has no extension to replace, so .png is added to it.
  EXPECT_EQ(DecodePNG(dir / "--fast.png").samples, std::vector<std::uint16_t>{5});
}

}  // namespace
