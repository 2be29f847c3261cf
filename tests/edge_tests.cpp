// The edges: ranges at the limits of a float, round trips through floats, the way back's old
// output under shortages, running short of memory, and rows wider than a million samples.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "Terrain.h"
#include "TestSupport.h"

namespace {

std::vector<std::uint8_t> FloatBytes(const std::vector<float>& heights) {
  std::vector<std::uint8_t> bytes(4 * heights.size());
  std::memcpy(bytes.data(), heights.data(), bytes.size());
  return bytes;
}

std::vector<float> Floats(const std::vector<std::uint8_t>& bytes) {
  std::vector<float> heights(bytes.size() / 4);
  std::memcpy(heights.data(), bytes.data(), bytes.size());
  return heights;
}

// The last line a run printed.
std::string LastLine(const RunResult& r) {
  const std::size_t end = r.out.size() - 1;
  return r.out.substr(r.out.rfind('\n', end - 1) + 1, end - r.out.rfind('\n', end - 1) - 1);
}

TEST(Range, EndsBeyondAFloatAreRefusedByBothProgramsAndValidEndsNeverOverflow) {
  TempDir dir;
  WriteBytes(dir / "f.r32", FloatBytes({-3, 0, 1, 19.5}));
  WriteBytes(dir / "g.png", EncodeTestPNG({.width = 2, .height = 2, .values = {0, 20000, 40000, 65535}}));
  const struct {
    const char* name;
    bool wayBack;
    std::string range;
    const char* kind;
  } refused[] = {
      {"a span beyond a double", false, "-9e307:9e307", "--float"},
      {"beyond a float", false, "-3.5e38:1", "--float"},
      {"beyond a float, signed", false, "0:1e39", "--signed"},
      {"ends that are the same float", false, "1:1.00000001", "--float"},
      {"the way back beyond a float", true, "0:1e39", "--float"},
      {"the way back, huge", true, "-1e300:1e300", "--float"},
      {"the way back, signed", true, "-1e39:0", "--signed"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    const RunResult r = RunProgram({.args = {c.kind, "--range", c.range, c.wayBack ? "g.png" : "f.r32"},
                                    .dir = dir.path(),
                                    .program = c.wayBack ? QuillmereRawExe() : QuillmereExe()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(LastLine(r).substr(0, 27 + c.range.size() + 2), "Invalid value for --range: " + c.range + " (");
    EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"f.r32", "g.png"}));
  }

  // The widest range there is: every height maps near the middle, none to 0.
  const std::string widest = "-3.4028235e38:3.4028235e38";
  RunResult r = RunProgram({.args = {"--float", "--range", widest, "-o", "f.png", "f.r32"},
                            .dir = dir.path()});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Height range: -3.4028235e+38 to 3.4028235e+38\n"), std::string::npos);
  EXPECT_EQ(DecodePNG(dir / "f.png").samples, (std::vector<std::uint16_t>{32768, 32768, 32768, 32768}));
  // The way back with it writes finite floats that come back as the same samples.
  r = RunProgram({.args = {"--float", "--range", widest, "-o", "w.r32", "g.png"}, .dir = dir.path(),
                  .program = QuillmereRawExe()});
  ASSERT_EQ(r.status, 0) << r.out;
  for (const float h : Floats(ReadBytes(dir / "w.r32"))) EXPECT_TRUE(std::isfinite(h)) << h;
  r = RunProgram({.args = {"--float", "--range", widest, "-o", "w.png", "w.r32"}, .dir = dir.path()});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(DecodePNG(dir / "w.png").samples, (std::vector<std::uint16_t>{0, 20000, 40000, 65535}));
}

// Every 16-bit value once, as a 256 x 256 PNG.
std::vector<std::uint16_t> EveryValue() {
  std::vector<std::uint16_t> values(65536);
  for (std::size_t v = 0; v < values.size(); ++v) values[v] = static_cast<std::uint16_t>(v);
  return values;
}

TEST(Range, PNGToFloatsAndBackGivesEverySampleWhereFloatsAreFineEnoughAndSaysSoWhereNot) {
  TempDir dir;
  WriteBytes(dir / "all.png", EncodeTestPNG({.width = 256, .height = 256, .values = EveryValue()}));
  const struct {
    std::string range;
    bool exact;  // floats near the ends lie at most half a step apart
  } cases[] = {
      {"-200.1:1800.3", true},  // ends that are no floats
      {"0:1", true},
      {"-8848:8848", true},
      {"4000:4010", false},     // floats near 4000 lie 0.00024 apart, a step is 0.00015
      {"1e6:1.001e6", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    RunResult r = RunProgram({.args = {"--float", "--range", c.range, "-o", "e.r32", "all.png"},
                              .dir = dir.path(), .program = QuillmereRawExe()});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("\nPrecision: ") != std::string::npos, !c.exact) << r.out;
    r = RunProgram({.args = {"--float", "--range", c.range, "-o", "e.png", "e.r32"},
                    .dir = dir.path()});
    ASSERT_EQ(r.status, 0) << r.out;
    const DecodedPNG back = DecodePNG(dir / "e.png");
    if (c.exact) {
      EXPECT_EQ(back.samples, EveryValue());
    } else {
      // The nearest floats: a sample moves by at most half the floats' spacing, in levels.
      const std::size_t colon = c.range.find(':', 1);
      const double low = std::stod(c.range.substr(0, colon)), high = std::stod(c.range.substr(colon + 1));
      const float end = static_cast<float>(std::max(std::fabs(low), std::fabs(high)));
      const double spacing = end - std::nextafter(end, 0.0f), step = (high - low) / 65535;
      ASSERT_EQ(back.samples.size(), 65536u);
      int moved = 0;
      for (std::size_t v = 0; v < 65536; ++v) {
        const int by = std::abs(int{back.samples[v]} - static_cast<int>(v));
        EXPECT_LE(by, std::ceil(spacing / step / 2)) << v;
        moved += by > 0 ? 1 : 0;
      }
      EXPECT_GT(moved, 0) << "the line warned of nothing";
    }
  }
}

// Runs quillmere-raw -o o.raw a2.png in dir with limits set in the child.
RunResult RunWayBack(const std::string& dir, const std::function<void()>& limits) {
  return RunProgram({.args = {"-o", "o.raw", "a2.png"}, .dir = dir, .program = QuillmereRawExe(),
                     .inChild = limits});
}

TEST(Replacement, NoTemporaryForWantOfDescriptorsOrSpaceLeavesTheOldOutputAsItWas) {
  SKIP_UNDER_WINE("descriptor limits and file systems of Linux");
  const std::vector<std::uint8_t> old(5000, 0xab);
  // The sanitizers' own checks open descriptors too, and fail without them.
  if (!Sanitized()) {
    SCOPED_TRACE("no descriptor left");
    TempDir dir;
    WriteBytes(dir / "a2.png", EncodeTestPNG({.width = 2, .height = 2, .values = {1, 2, 3, 4}}));
    WriteBytes(dir / "o.raw", old);
    const RunResult r = RunWayBack(dir.path(), [] {
      // Descriptors the test runner left open would count too.
      for (int fd = 3; fd < 1024; ++fd) close(fd);
      struct rlimit limit = {4, 4};  // standard streams, the output, and no temporary
      setrlimit(RLIMIT_NOFILE, &limit);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(LastLine(r), "Raw write error: " + std::string(std::strerror(EMFILE)));
    EXPECT_TRUE(ReadBytes(dir / "o.raw") == old) << "the old output was changed";
    EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"a2.png", "o.raw"}));
  }
  {
    SCOPED_TRACE("no space for a new file");
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
    TempDir dir;
    // Room for the folder, the image and the output, and no more files.
    if (mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=1m,nr_inodes=3") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    WriteBytes(dir / "a2.png", EncodeTestPNG({.width = 2, .height = 2, .values = {1, 2, 3, 4}}));
    WriteBytes(dir / "o.raw", old);
    const RunResult r = RunWayBack(dir.path(), nullptr);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(LastLine(r), "Raw write error: " + std::string(std::strerror(ENOSPC)));
    EXPECT_TRUE(ReadBytes(dir / "o.raw") == old) << "the old output was changed";
    EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"a2.png", "o.raw"}));
    umount(dir.path().c_str());
  }
}

TEST(Memory, AShortageIsOutOfMemoryInEveryModeAndFastModeLeavesTheOldImage) {
  SKIP_UNDER_WINE("Wine reserves more address space than the limits");
  if (Sanitized()) GTEST_SKIP() << "the sanitizers reserve more address space than the limits";
  TempDir dir;
  WriteBytes(dir / "m.raw", GenerateTerrain(1025, 5));
  const std::vector<std::uint8_t> old(3000, 0x5a);
  for (const bool fast : {true, false}) {
    // From limits where the program barely starts, up past the first that converts: the map
    // is 2 MiB, libpng and zlib want a few hundred KiB more, --fast a few MiB and its threads.
    int outOfMemory = 0, converted = 0;
    const rlim_t step = fast ? 512 : 128;
    for (rlim_t kib = 4096; converted < 3 && kib < 256 * 1024; kib += step) {
      SCOPED_TRACE(std::string(fast ? "--fast, " : "default, ") + std::to_string(kib) + " KiB");
      WriteBytes(dir / "m.png", old);
      std::vector<std::string> args{"m.raw"};
      if (fast) args.insert(args.begin(), "--fast");
      const RunResult r = RunProgram({.args = args, .dir = dir.path(), .inChild = [=] {
                                        struct rlimit limit = {kib << 10, kib << 10};
                                        setrlimit(RLIMIT_AS, &limit);
                                      }});
      // Below the first size line the process itself can hardly start (the loader, the C++
      // runtime): those limits say nothing of the program.
      if (r.out.find("Heightmap size") == std::string::npos) continue;
      ASSERT_NE(r.status, -1) << "ended by signal " << r.signal << "\n" << r.err;
      if (r.status == 0) {
        ++converted;
        continue;
      }
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(LastLine(r), "Out of memory");
      ++outOfMemory;
      // --fast reserves its threads and buffers before the image is opened.
      if (fast) EXPECT_TRUE(ReadBytes(dir / "m.png") == old) << "the old image was changed";
    }
    EXPECT_GT(outOfMemory, 0);
    EXPECT_EQ(converted, 3);
  }
}

TEST(Wide, RowsOfMoreThanAMillionSamplesGoBothWays) {
  TempDir dir;
  std::vector<std::uint16_t> samples(1000001);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint16_t>(i * 7);
  const std::vector<std::uint8_t> raw = RawOf(samples);
  WriteBytes(dir / "w.raw", raw);
  for (const bool fast : {false, true}) {
    SCOPED_TRACE(fast ? "--fast" : "default");
    std::vector<std::string> args{"--size", "1000001x1", "w.raw"};
    if (fast) args.insert(args.begin(), "--fast");
    const RunResult r = RunProgram({.args = args, .dir = dir.path()});
    ASSERT_EQ(r.status, 0) << r.out;
    const DecodedPNG png = DecodePNG(dir / "w.png");
    ASSERT_EQ(png.error, "");
    EXPECT_EQ(png.samples, samples);
    std::filesystem::remove(dir / "w.raw");
    const RunResult back = RunProgram({.args = {"--size", "1000001x1", "w.png"}, .dir = dir.path(),
                                       .program = QuillmereRawExe()});
    ASSERT_EQ(back.status, 0) << back.out;
    EXPECT_TRUE(ReadBytes(dir / "w.raw") == raw);
  }
}

}  // namespace
