// Maps read where they lie in the file, a few rows at a time, against the same maps read whole:
// the program reads a file whole only when it writes its image over that file, so the two
// readings of one map are compared file for file.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <filesystem>

#include <fcntl.h>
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
       {std::vector<std::string>{"--fast"}, {"--fast", "--tiles", "4x4"}}) {
    std::vector<std::string> args = options;
    args.insert(args.end(), {"--float", "-o", "big.png", "big.r32"});
    const RunResult r = RunProgram({.args = args, .dir = dir.path()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_LT(r.peakKiB, kLimitKiB) << options.size();
  }
  // The same map written over its own file is read whole first.
  const RunResult whole =
      RunProgram({.args = {"--fast", "--float", "-o", "big.r32", "big.r32"}, .dir = dir.path()});
  ASSERT_EQ(whole.status, 0) << whole.out << whole.err;
  EXPECT_GT(whole.peakKiB, std::uint64_t{4} * kSide * kSide / 1024);
}

// A file of 2 GiB or more lies outside the classic conversion, but a layout that names its
// samples reads it where it lies: here 100 x 100 floats after a 2 GiB offset of a sparse file.
TEST(Streamed, AFileOfTwoGiBOrMoreConvertsGivenALayout) {
  SKIP_UNDER_WINE("the 32-bit program refuses it; the file is sparse on Linux only");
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
