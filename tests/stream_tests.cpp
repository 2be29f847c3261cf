// Maps read where they lie in the file, a few rows at a time, against the same maps read whole:
// the program reads a file whole only when it writes its image over that file, so the two
// readings of one map are compared file for file.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <filesystem>

#include <csignal>

#include <fcntl.h>
#include <sys/resource.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "PngReader.h"
#include "Terrain.h"
#include "TestSupport.h"

namespace {

enum class Kind { UInt16, BigEndian16, UInt8, Signed, Float, FloatWithVoids };

// A width x height map of terrain in the kind's bytes. Floats with voids have NaN blocks that
// cross the middle row and column, where tile edges lie.
std::vector<std::uint8_t> MapOf(Kind kind, std::uint32_t width, std::uint32_t height) {
  const std::uint32_t side = std::max(width, height);
  const std::vector<std::uint8_t> terrain = GenerateTerrain(side, 11);
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint16_t v = SampleAt(terrain, side, x, y);
      switch (kind) {
        case Kind::UInt16:
          bytes.insert(bytes.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
          break;
        case Kind::BigEndian16:
          bytes.insert(bytes.end(), {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
          break;
        case Kind::UInt8:
          bytes.push_back(static_cast<std::uint8_t>(v >> 8));
          break;
        case Kind::Signed: {
          const auto s = static_cast<std::uint16_t>(static_cast<std::int16_t>(v / 2 - 12000));
          bytes.insert(bytes.end(), {static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(s >> 8)});
          break;
        }
        case Kind::Float:
        case Kind::FloatWithVoids: {
          const bool hole = kind == Kind::FloatWithVoids &&
                            ((x + 3 >= width / 2 && x <= width / 2 + 2 && y % 5 != 0) ||
                             (y >= height / 2 - 1 && y <= height / 2 + 4 && x % 7 < 4));
          const float h = hole ? NAN : static_cast<float>(v) * 0.125f - 900.0f;
          const auto bits = std::bit_cast<std::uint32_t>(h);
          for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
          break;
        }
      }
    }
  }
  return bytes;
}

// The start of an uncompressed little-endian TIFF of width x height floats, whose samples follow
// it: in rows, one strip each, or in tiles of tile x tile (0 for strips), a row of tiles after
// another, each tile's rows whole, padded beyond the map's edges. Two blocks or more.
std::vector<std::uint8_t> TiffHeader(std::uint32_t width, std::uint32_t height, std::uint32_t tile) {
  const bool tiled = tile > 0;
  const std::uint32_t blocks =
      tiled ? ((width + tile - 1) / tile) * ((height + tile - 1) / tile) : height;
  const std::uint32_t blockBytes = tiled ? 4 * tile * tile : 4 * width;
  const std::uint32_t entries = tiled ? 11 : 10;
  const std::uint32_t offsets = 8 + 2 + 12 * entries + 4, counts = offsets + 4 * blocks,
                      data = counts + 4 * blocks;
  std::vector<std::uint8_t> bytes;
  const auto put = [&](std::uint32_t value, int n) {
    for (int i = 0; i < n; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  };
  const auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                         std::uint32_t value) {
    put(tag, 2);
    put(type, 2);
    put(count, 4);
    put(value, 4);
  };
  constexpr std::uint16_t kShort = 3, kLong = 4;
  put(0x002A4949, 4);  // "II", 42
  put(8, 4);
  put(entries, 2);
  entry(256, kLong, 1, width);
  entry(257, kLong, 1, height);
  entry(258, kShort, 1, 32);
  entry(259, kShort, 1, 1);   // no compression
  entry(262, kShort, 1, 1);   // black is zero
  if (tiled) {
    entry(277, kShort, 1, 1);
    entry(322, kLong, 1, tile);
    entry(323, kLong, 1, tile);
    entry(324, kLong, blocks, offsets);
    entry(325, kLong, blocks, counts);
  } else {
    entry(273, kLong, blocks, offsets);
    entry(277, kShort, 1, 1);
    entry(278, kLong, 1, 1);
    entry(279, kLong, blocks, counts);
  }
  entry(339, kShort, 1, 3);  // floats
  put(0, 4);
  for (std::uint32_t b = 0; b < blocks; ++b) put(data + b * blockBytes, 4);
  for (std::uint32_t b = 0; b < blocks; ++b) put(blockBytes, 4);
  return bytes;
}

// The floats of a width x height map as an uncompressed TIFF (see TiffHeader).
std::vector<std::uint8_t> TiffOf(const std::vector<std::uint8_t>& floats, std::uint32_t width,
                                 std::uint32_t height, std::uint32_t tile) {
  std::vector<std::uint8_t> file = TiffHeader(width, height, tile);
  if (tile == 0) {
    file.insert(file.end(), floats.begin(), floats.end());
    return file;
  }
  for (std::uint32_t top = 0; top < height; top += tile) {
    for (std::uint32_t left = 0; left < width; left += tile) {
      for (std::uint32_t y = top; y < top + tile; ++y) {
        const std::size_t at = file.size();
        file.resize(at + std::size_t{4} * tile, 0);
        if (y >= height) continue;
        std::copy_n(floats.begin() + static_cast<std::ptrdiff_t>(4 * (std::size_t{y} * width + left)),
                    4 * std::min(tile, width - left), file.begin() + static_cast<std::ptrdiff_t>(at));
      }
    }
  }
  return file;
}

// The floats of a width x height map as an ESRI ASCII grid, NaN written as the no-data value.
std::string AsciiOf(const std::vector<std::uint8_t>& floats, std::uint32_t width,
                    std::uint32_t height) {
  std::string text = "ncols " + std::to_string(width) + "\nnrows " + std::to_string(height) +
                     "\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n";
  char number[32];
  for (std::size_t i = 0; i < floats.size() / 4; ++i) {
    float h;
    std::memcpy(&h, floats.data() + 4 * i, 4);
    // Nine significant digits give every float back.
    std::snprintf(number, sizeof number, "%.9g%c", std::isnan(h) ? -9999.0 : h,
                  (i + 1) % width == 0 ? '\n' : ' ');
    text += number;
  }
  return text;
}

struct StreamCase {
  const char* name;
  Kind kind;
  std::uint32_t width, height;
  std::vector<std::string> options;  // besides the file, -o and the flip
  bool flip;
  std::vector<std::string> outputs;  // the files written, after the output's stem
  std::size_t cutBytes = 0;          // taken off the end of the file
};

TEST(Streamed, EveryPathWritesTheFilesThatReadingTheMapWholeWrites) {
  const StreamCase cases[] = {
      {"classic", Kind::UInt16, 181, 181, {}, false, {".png"}},
      {"classic, fast, flipped", Kind::UInt16, 181, 181, {"--fast"}, true, {".png"}},
      {"classic, a few samples short of the square", Kind::UInt16, 181, 181, {}, false, {".png"}, 7},
      {"big-endian, not square", Kind::BigEndian16, 200, 150, {"--big-endian", "--size", "200x150"},
       true, {".png"}},
      {"8-bit, fast", Kind::UInt8, 130, 97, {"--8-bit", "--size", "130x97", "--fast"}, false,
       {".png"}},
      {"signed with a range", Kind::Signed, 160, 160, {"--signed", "--range", "-13000:21000"}, false,
       {".png"}},
      {"floats with voids, fast, flipped", Kind::FloatWithVoids, 161, 121,
       {"--float", "--size", "161x121", "--fast"}, true, {".png"}},
      {"floats with voids, resized", Kind::FloatWithVoids, 161, 121,
       {"--float", "--size", "161x121", "--resize", "97x61"}, true, {".png"}},
      {"floats with voids across tile edges, fast, flipped", Kind::FloatWithVoids, 161, 121,
       {"--float", "--size", "161x121", "--fast", "--tiles", "4x3"}, true,
       {"_x0_y0.png", "_x1_y0.png", "_x3_y0.png", "_x1_y1.png", "_x2_y1.png", "_x3_y2.png"}},
      {"16-bit resized and split", Kind::UInt16, 150, 150, {"--resize", "201x201", "--tiles", "2x2"},
       false, {"_x0_y0.png", "_x1_y0.png", "_x0_y1.png", "_x1_y1.png"}},
      // A band of tiles that spans more of the file than stays mapped (16 MiB) has its rows
      // read from the file itself.
      {"tiles of a band read from the file, fast, flipped", Kind::FloatWithVoids, 2049, 2049,
       {"--float", "--size", "2049x2049", "--fast", "--tiles", "2x1"}, true,
       {"_x0_y0.png", "_x1_y0.png"}},
      {"tiles of a band read from the file, resized", Kind::FloatWithVoids, 2049, 2049,
       {"--float", "--size", "2049x2049", "--fast", "--resize", "2001x1001", "--tiles", "2x1"},
       false, {"_x0_y0.png", "_x1_y0.png"}},
      {"8-bit cut", Kind::UInt8, 130, 97, {"--8-bit", "--size", "130x97", "--crop", "3,5,100x80"},
       true, {".png"}},
      // A cut of more than 16 MiB goes to a scratch file beside the output.
      {"floats with voids cut, fast, flipped", Kind::FloatWithVoids, 2049, 2049,
       {"--float", "--size", "2049x2049", "--fast", "--crop", "0,1,2049x2048"}, true, {".png"}},
      {"one tile of floats, resized", Kind::FloatWithVoids, 161, 121,
       {"--float", "--size", "161x121", "--resize", "241x181", "--tiles", "3x3", "--tile", "1,1"},
       false, {"_x1_y1.png"}},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<std::uint8_t> map = MapOf(c.kind, c.width, c.height);
    map.resize(map.size() - c.cutBytes);
    WriteBytes(dir / "streamed.raw", map);
    WriteBytes(dir / "held.raw", map);
    const auto run = [&](const std::string& output, const std::string& input) {
      std::vector<std::string> args = c.options;
      args.insert(args.end(), {"-o", output, input});
      if (c.flip) args.push_back("I");
      return RunProgram({.args = args, .dir = dir.path()});
    };
    const RunResult streamed = run("streamed.png", "streamed.raw");
    ASSERT_EQ(streamed.status, 0) << streamed.out << streamed.err;
    const RunResult held = run("held.raw", "held.raw");
    ASSERT_EQ(held.status, 0) << held.out << held.err;
    // The image over its own input keeps the input's name.
    const auto heldFile = [&](const std::string& suffix) {
      return suffix == ".png" ? dir / "held.raw" : dir / ("held" + suffix);
    };
    for (const std::string& suffix : c.outputs) {
      SCOPED_TRACE(suffix);
      const std::vector<std::uint8_t> image = ReadBytes(dir / ("streamed" + suffix));
      ASSERT_GT(image.size(), 8u);
      EXPECT_EQ(image, ReadBytes(heldFile(suffix)));
    }
    std::string warnings = streamed.err;
    for (std::size_t at; (at = warnings.find("streamed.raw")) != std::string::npos;) {
      warnings.replace(at, 12, "held.raw");
    }
    EXPECT_EQ(warnings, held.err);
  }
}

// A map the system has no address space to map (a 32-bit program's of 2 GiB or more; here a
// 96 MB one under a limit on the address space) is read a window at a time: every path writes
// what the mapped map gives, forward and flipped.
TEST(Streamed, AMapThatCannotBeMappedIsReadAWindowAtATime) {
  SKIP_UNDER_WINE("the limit on the address space is Linux's");
  if (Sanitized()) GTEST_SKIP() << "the sanitizers reserve far more address space than the limit";
  constexpr std::uint32_t kWidth = 5002, kHeight = 4801;
  TempDir dir;
  WriteBytes(dir / "map.r32", MapOf(Kind::FloatWithVoids, kWidth, kHeight));
  const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
  // One processor, so that the workers' stacks and buffers do not depend on the machine.
  const auto limited = [] {
    UseProcessors(1);
    const struct rlimit limit = {std::uint64_t{80} << 20, std::uint64_t{80} << 20};
    setrlimit(RLIMIT_AS, &limit);
  };
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> outputs;  // after the output's stem
  };
  const Case cases[] = {
      {{"--fast"}, {".png"}},
      {{"--fast", "I"}, {".png"}},
      {{"--fast", "--tiles", "3x2", "I"}, {"_x0_y0.png", "_x2_y0.png", "_x1_y1.png"}},
      {{"--fast", "--resize", "3001x2001"}, {".png"}},
      {{"--fast", "--crop", "1000,700,3000x3100", "I"}, {".png"}},
      {{"--fast", "--tiles", "3x3", "--tile", "1,1", "--range", "-900:7300"}, {"_x1_y1.png"}},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& option : c.options) trace += option + " ";
    SCOPED_TRACE(trace);
    const auto run = [&](const std::string& stem, const std::function<void()>& inChild) {
      std::vector<std::string> args{"--float", "--size", size, "-o", stem + ".png", "map.r32"};
      const bool flip = c.options.back() == "I";
      args.insert(args.begin(), c.options.begin(), c.options.end() - (flip ? 1 : 0));
      if (flip) args.push_back("I");
      return RunProgram({.args = args, .dir = dir.path(), .inChild = inChild});
    };
    const RunResult mapped = run("mapped", {});
    ASSERT_EQ(mapped.status, 0) << mapped.out << mapped.err;
    const RunResult windowed = run("windowed", limited);
    ASSERT_EQ(windowed.status, 0) << windowed.out << windowed.err;
    EXPECT_EQ(windowed.err, mapped.err);
    for (const std::string& suffix : c.outputs) {
      SCOPED_TRACE(suffix);
      const std::vector<std::uint8_t> image = ReadBytes(dir / ("windowed" + suffix));
      ASSERT_GT(image.size(), 8u);
      EXPECT_EQ(image, ReadBytes(dir / ("mapped" + suffix)));
    }
  }
}

// A GeoTIFF or an ESRI ASCII grid too large to hold is decoded once beside the output and read
// from there as a raw file's samples are (a GeoTIFF of many strips, for a job that writes one
// tile or cuts a window, only the strips it reads): every path writes what the same floats
// written raw give, and nothing of the decoding is left in the folder.
TEST(Streamed, DecodedFormatsWriteWhatTheirSamplesWrittenRawGive) {
  constexpr std::uint32_t kWidth = 2600, kHeight = 2100;  // 21.8 MB of floats
  TempDir dir;
  const std::vector<std::uint8_t> floats = MapOf(Kind::FloatWithVoids, kWidth, kHeight);
  WriteBytes(dir / "map.r32", floats);
  WriteBytes(dir / "strips.tif", TiffOf(floats, kWidth, kHeight, 0));
  WriteBytes(dir / "tiles.tif", TiffOf(floats, kWidth, kHeight, 256));
  {
    WriteText(dir / "grid.asc", AsciiOf(floats, kWidth, kHeight));
  }
  const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
  const std::vector<std::vector<std::string>> paths = {
      {"--fast"},
      {"--fast", "--resize", "1025x1025", "--tiles", "2x2"},
      {"--resize", "1025x1025", "--tiles", "2x2", "--tile", "1,1", "--range", "-900:7300"},
      {"--fast", "--resize", "2401x2101", "--tiles", "3x4", "--tile", "0,2", "--range",
       "-900:7300"},
      {"--fast", "--crop", "300,1700,1500x400"},
  };
  for (const std::vector<std::string>& options : paths) {
    SCOPED_TRACE(options.front() + " ... " + options.back());
    std::vector<std::string> args = options;
    args.insert(args.end(), {"--float", "--size", size, "--nodata", "-9999", "-o", "raw.png",
                             "map.r32", "I"});
    RunResult r = RunProgram({.args = args, .dir = dir.path()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto has = [&](const char* option) {
      return std::find(options.begin(), options.end(), option) != options.end();
    };
    const bool tiles = has("--tiles");
    // The tile compared: a job's own, or the second of the second row.
    const auto job = std::find(options.begin(), options.end(), "--tile");
    const std::string tile = job != options.end() ? "_x" + job[1].substr(0, 1) + "_y" +
                                                         job[1].substr(2) + ".png"
                                                   : "_x1_y1.png";
    const std::string first = tiles ? "raw" + tile : "raw.png";
    // A job that reads a part of the map decodes the strips it reads; the tiled file (9 rows of
    // tiles) and the text grid are decoded whole for it as for the others.
    const bool part = has("--tile") || has("--crop");
    for (const char* input : {"strips.tif", "tiles.tif", "grid.asc"}) {
      if (part && std::string(input) != "strips.tif") continue;
      SCOPED_TRACE(input);
      args = options;
      args.insert(args.end(), {"-o", "decoded.png", input, "I"});
      r = RunProgram({.args = args, .dir = dir.path()});
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const std::string written = tiles ? "decoded" + tile : "decoded.png";
      const std::vector<std::uint8_t> image = ReadBytes(dir / written);
      ASSERT_GT(image.size(), 8u);
      EXPECT_EQ(DecodePNG(dir / written).samples, DecodePNG(dir / first).samples);
    }
  }
  // Without voids a job that writes one tile reads its rows and a few here and there; it writes
  // the tile the same floats written raw give.
  {
    const std::vector<std::uint8_t> clean = MapOf(Kind::Float, kWidth, kHeight);
    WriteBytes(dir / "clean.r32", clean);
    WriteBytes(dir / "clean.tif", TiffOf(clean, kWidth, kHeight, 0));
    for (const std::string input : {"clean.r32", "clean.tif"}) {
      std::vector<std::string> args{"--fast", "--resize",  "2401x2101", "--tiles",    "3x4",
                                    "--tile", "2,1",       "--range",   "-900:7300", "-o",
                                    input + ".png", input};
      if (input == "clean.r32") args.insert(args.begin(), {"--float", "--size", size});
      const RunResult r = RunProgram({.args = args, .dir = dir.path()});
      ASSERT_EQ(r.status, 0) << r.out << r.err;
    }
    const DecodedPNG tile = DecodePNG(dir / "clean.tif_x2_y1.png");
    ASSERT_EQ(tile.samples.size(), std::size_t{801} * 526);
    EXPECT_EQ(tile.samples, DecodePNG(dir / "clean.r32_x2_y1.png").samples);
    for (const char* name : {"clean.r32", "clean.tif", "clean.r32_x2_y1.png",
                             "clean.tif_x2_y1.png"}) {
      std::filesystem::remove(dir / name);
    }
  }
  // A scratch file the system will not let grow is a failure before the image is touched.
  if (!UnderWine()) {
    const std::vector<std::uint8_t> image = ReadBytes(dir / "decoded.png");
    const RunResult r = RunProgram({.args = {"-o", "decoded.png", "strips.tif"},
                                    .dir = dir.path(),
                                    .inChild = [] {
                                      std::signal(SIGXFSZ, SIG_IGN);
                                      struct rlimit limit = {4 << 20, 4 << 20};
                                      setrlimit(RLIMIT_FSIZE, &limit);
                                    }});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(LastLine(r.out), "Error writing scratch file in . (decoding strips.tif)");
    EXPECT_EQ(ReadBytes(dir / "decoded.png"), image);
  }
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("raw", 0) != 0 && name.rfind("decoded", 0) != 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"grid.asc", "map.r32", "strips.tif", "tiles.tif"}));
}

// A map read where it lies does not take its size in memory: a 268 MB map of floats converts
// within a few dozen MiB, where reading it whole takes all of it.
TEST(Streamed, PeakMemoryDoesNotGrowWithTheMap) {
  SKIP_UNDER_WINE("the peak resident set is Wine's");
  if (Sanitized()) GTEST_SKIP() << "the sanitizers' shadow memory grows with what is touched";
  TempDir dir;
  constexpr std::uint32_t kSide = 8193;
  const std::vector<std::uint8_t> terrain = GenerateTerrain(1025, 5);
  {
    // Floats made of the smaller terrain repeated, one row at a time.
    std::vector<std::uint8_t> row(std::size_t{4} * kSide);
    std::FILE* file = std::fopen((dir / "big.r32").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    for (std::uint32_t y = 0; y < kSide; ++y) {
      for (std::uint32_t x = 0; x < kSide; ++x) {
        const float h = SampleAt(terrain, 1025, x % 1025, y % 1025) * 0.1f + static_cast<float>(y);
        std::memcpy(row.data() + std::size_t{4} * x, &h, 4);
      }
      ASSERT_EQ(std::fwrite(row.data(), 1, row.size(), file), row.size());
    }
    ASSERT_EQ(std::fclose(file), 0);
  }
  constexpr std::uint64_t kLimitKiB = 64 * 1024;
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"--fast"}, {"--fast", "--tiles", "4x4"},
        {"--fast", "--crop", "100,50,8000x8100"}}) {
    std::vector<std::string> args = options;
    args.insert(args.end(), {"--float", "-o", options.size() > 1 && options[1] == "--crop" ? "cut.png" : "big.png",
                             "big.r32"});
    const RunResult r = RunProgram({.args = args, .dir = dir.path()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_LT(r.peakKiB, kLimitKiB) << options.size();
  }
  // The layout found from the heights, and the report that finds it, read a few rows here and
  // there over the map and hand their pages back: smooth hills as 16-bit samples (134 MB).
  {
    std::vector<std::uint8_t> row(std::size_t{2} * kSide);
    std::FILE* file = std::fopen((dir / "auto.raw").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    for (std::uint32_t y = 0; y < kSide; ++y) {
      for (std::uint32_t x = 0; x < kSide; ++x) {
        const auto h = static_cast<std::uint16_t>(30000 + 20000 * std::sin(x / 300.0) *
                                                              std::cos(y / 400.0));
        std::memcpy(row.data() + std::size_t{2} * x, &h, 2);
      }
      ASSERT_EQ(std::fwrite(row.data(), 1, row.size(), file), row.size());
    }
    ASSERT_EQ(std::fclose(file), 0);
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--auto", "--fast", "-o", "auto.png", "auto.raw"},
        {"--info", "auto.raw"}}) {
    const RunResult r = RunProgram({.args = args, .dir = dir.path()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("8193 x 8193, 16-bit, little-endian"), std::string::npos) << r.out;
    EXPECT_LT(r.peakKiB, kLimitKiB) << args.front();
  }
  const RunResult plain =
      RunProgram({.args = {"--fast", "-o", "plain.png", "auto.raw"}, .dir = dir.path()});
  ASSERT_EQ(plain.status, 0) << plain.out << plain.err;
  EXPECT_EQ(DecodePNG(dir / "auto.png").samples, DecodePNG(dir / "plain.png").samples);
  {
    const std::vector<std::uint8_t> header = TiffHeader(kSide, kSide, 0);
    std::FILE* file = std::fopen((dir / "big.tif").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(header.data(), 1, header.size(), file), header.size());
    const std::vector<std::uint8_t> floats = ReadBytes(dir / "big.r32");
    ASSERT_EQ(std::fwrite(floats.data(), 1, floats.size(), file), floats.size());
    ASSERT_EQ(std::fclose(file), 0);
  }
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"--fast"}, {"--fast", "--tiles", "4x4"}}) {
    std::vector<std::string> args = options;
    args.insert(args.end(), {"-o", "tif.png", "big.tif"});
    const RunResult r = RunProgram({.args = args, .dir = dir.path()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_LT(r.peakKiB, kLimitKiB) << options.size();
  }
  EXPECT_EQ(DecodePNG(dir / "tif_x2_y3.png").samples, DecodePNG(dir / "big_x2_y3.png").samples);
  // Its report reads every sample as it is decoded and keeps none.
  {
    const RunResult r = RunProgram({.args = {"--info", "big.tif"}, .dir = dir.path()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Looks like: 8193 x 8193, GeoTIFF of 32-bit float heights: convert with "
                         "no options\n"),
              std::string::npos)
        << r.out;
    EXPECT_LT(r.peakKiB, kLimitKiB);
  }
  // A mosaic of it, placed by a header, is joined in a scratch file and read from there.
  WriteText(dir / "big.hdr", "NROWS 8193\nNCOLS 8193\nNBITS 32\nPIXELTYPE FLOAT\nBYTEORDER I\n"
                             "ULXMAP 500000\nULYMAP 4200000\nXDIM 10\nYDIM 10\n");
  {
    const RunResult r =
        RunProgram({.args = {"--fast", "--mosaic", "-o", "mosaic.png", "big.r32"}, .dir = dir.path()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_LT(r.peakKiB, kLimitKiB);
  }
  std::filesystem::remove(dir / "big.hdr");
  // The same map written over its own file is read whole first.
  const RunResult whole =
      RunProgram({.args = {"--fast", "--float", "-o", "big.r32", "big.r32"}, .dir = dir.path()});
  ASSERT_EQ(whole.status, 0) << whole.out << whole.err;
  EXPECT_GT(whole.peakKiB, std::uint64_t{4} * kSide * kSide / 1024);
}

// A file of 2 GiB or more lies outside the classic conversion, but a layout that names its
// samples reads it where it lies: here 100 x 100 floats after a 2 GiB offset of a sparse file,
// which a 32-bit program reads a window at a time.
TEST(Streamed, AFileOfTwoGiBOrMoreConvertsGivenALayout) {
  TempDir dir;
  constexpr std::uint64_t kOffset = std::uint64_t{1} << 31;
  std::vector<std::uint8_t> heights(4 * 100 * 100);
  for (std::size_t i = 0; i < 100 * 100; ++i) {
    const float h = static_cast<float>(i % 100) + 0.5f * static_cast<float>(i / 100);
    std::memcpy(heights.data() + 4 * i, &h, 4);
  }
  {
    std::FILE* file = std::fopen((dir / "big.r32").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(fseeko(file, static_cast<off_t>(kOffset), SEEK_SET), 0);
    ASSERT_EQ(std::fwrite(heights.data(), 1, heights.size(), file), heights.size());
    ASSERT_EQ(std::fclose(file), 0);
  }
  RunResult r = RunProgram({.args = {"--float", "--size", "100x100", "--offset",
                                     std::to_string(kOffset), "--fast", "-o", "big.png", "big.r32"},
                            .dir = dir.path()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Height range: 0 to 148.5\n"), std::string::npos) << r.out;
  const DecodedPNG image = DecodePNG(dir / "big.png");
  ASSERT_EQ(image.samples.size(), 100u * 100u) << image.error;
  EXPECT_EQ(image.samples.front(), 0);
  EXPECT_EQ(image.samples.back(), 65535);
  // The classic conversion of it stays refused, and so does the same file written over.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"big.r32"},
        {"--float", "--size", "100x100", "--offset", std::to_string(kOffset), "-o", "big.r32",
         "big.r32"}}) {
    r = RunProgram({.args = args, .dir = dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(LastLine(r.out), "File too large (2 GiB or more): big.r32");
  }
  EXPECT_EQ(std::filesystem::file_size(dir / "big.r32"), kOffset + heights.size());
}

// A map another process cuts short while it is read ends in the failure line of a read, status
// 1, not in a crash.
TEST(Streamed, AMapCutShortWhileItIsReadIsAReadError) {
  SKIP_UNDER_WINE("the system's signal for bytes cut from a mapped file is Linux's");
  TempDir dir;
  std::vector<std::uint8_t> map = MapOf(Kind::Float, 2049, 2049);
  WriteBytes(dir / "m.r32", map);
  // The program runs in the directory with its standard output on a pipe, read line by line;
  // once the heights are scanned (the range line), the file loses all but its first rows.
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const std::string exe = QuillmereExe(), input = dir / "m.r32", output = dir / "m.png";
  std::vector<char*> argv = {const_cast<char*>(exe.c_str()), const_cast<char*>("--float"),
                             const_cast<char*>("-o"), const_cast<char*>(output.c_str()),
                             const_cast<char*>(input.c_str()), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  bool cut = false;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(n));
    if (!cut && text.find("Height range: ") != std::string::npos) {
      ASSERT_EQ(truncate(input.c_str(), 4 * 2049 * 10), 0);
      cut = true;
    }
  }
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(cut) << text;
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(LastLine(text), "Error reading file: " + input);
}

}  // namespace
