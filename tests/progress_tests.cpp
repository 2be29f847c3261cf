// The progress meter: on a terminal only, after half a second, erased at the end; and --help and
// --version.
#include <gtest/gtest.h>
#include <png.h>
#include <isa-l.h>
#include <tiffvers.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>

#include "Terrain.h"
#include "TestSupport.h"

namespace {

// Wine draws a Windows program's console on a terminal with sequences of its own: the cursor
// hidden and shown again around each change, and the rest of a line erased with ESC [ K. The
// text without the cursor's.
std::string WithoutCursorCodes(std::string text) {
  for (const std::string code : {"\x1b[?25l", "\x1b[?25h"}) {
    for (std::size_t at; (at = text.find(code)) != std::string::npos;) text.erase(at, code.size());
  }
  return text;
}

// What a terminal shows of text: carriage returns go back to the start of the line, later
// characters overwrite earlier ones, and ESC [ K erases the rest of the line.
std::string Screen(const std::string& text) {
  std::string screen, line;
  std::size_t column = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (text.compare(i, 3, "\x1b[K") == 0) {
      line.resize(std::min(line.size(), column));
      i += 2;
    } else if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      screen += line.substr(0, line.find_last_not_of(' ') + 1) + "\n";
      line.clear();
      column = 0;
    } else {
      if (column < line.size()) {
        line[column] = c;
      } else {
        line += c;
      }
      ++column;
    }
  }
  return screen + line.substr(0, line.find_last_not_of(' ') + 1);
}

struct Long {
  const char* name;
  std::string program;
  std::vector<std::string> args;
  std::string out;
  bool oneProcessor = false;  // run on one processor, so that it lasts past half a second
};

TEST(Progress, AMeterOnATerminalIsDrawnAndErasedAndChangesNothingElse) {
  TempDir dir;
  WriteBytes(dir / "big.raw", GenerateTerrain(2897, 11));
  // A PNG that takes over a second to decode: 8193 x 8193 samples of a slope with low-entropy
  // noise on it, which deflate codes as literals (slow to inflate), and the Paeth filter (slow
  // to undo). The slope keeps it a surface, which the conversion back reads without a warning.
  TestImage image{
      .width = 8193, .height = 8193, .filters = PNG_FILTER_PAETH, .compressionLevel = 1};
  image.values.resize(std::size_t{8193} * 8193);
  std::uint32_t seed = 1;
  for (std::size_t i = 0; i < image.values.size(); ++i) {
    seed = seed * 1103515245u + 12345u;
    const std::size_t x = i % 8193, y = i / 8193;
    image.values[i] = static_cast<std::uint16_t>(((x + y) * 3 & 0xfff0) | (seed >> 12 & 0x0f));
  }
  WriteBytes(dir / "wide.png", EncodeTestPNG(image));
  image.values.clear();
  const Long runs[] = {
      {"quillmere",
       QuillmereExe(),
       {"big.raw"},
       Banner() + "Reading: big.raw\nWriting: big.png\nHeightmap size: 2897 x 2897\n"},
      {"quillmere-raw",
       QuillmereRawExe(),
       {"wide.png"},
       RawBanner() + "Reading: wide.png\nWriting: wide.raw\nHeightmap size: 8193 x 8193\n"},
      // The raw just written, compressed with --fast: the meter counts pieces' rows. On two idle
      // processors it can end within half a second, before the meter is due.
      {"quillmere --fast",
       QuillmereExe(),
       {"--fast", "wide.raw"},
       Banner() + "Reading: wide.raw\nWriting: wide.png\nHeightmap size: 8193 x 8193\n",
       true},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    const auto start = std::chrono::steady_clock::now();
    const std::function<void()> affinity = [one = run.oneProcessor] {
      if (one) UseProcessors(1);
    };
    RunResult onTerminal = RunProgram({.args = run.args,
                                       .dir = dir.path(),
                                       .program = run.program,
                                       .inChild = affinity,
                                       .stderrTerminal = true});
    onTerminal.err = WithoutCursorCodes(onTerminal.err);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(onTerminal.status, 0);
    EXPECT_EQ(onTerminal.out, run.out);
    // Percentages were drawn, the last one at most 100, and the line was blanked at the end.
    EXPECT_NE(onTerminal.err.find(" %"), std::string::npos) << "no meter: " << onTerminal.err;
    EXPECT_EQ(onTerminal.err.find('\n'), std::string::npos);
    EXPECT_EQ(Screen(onTerminal.err), "");
    // Blanked by spaces, or under Wine by its erase of the line.
    EXPECT_TRUE(onTerminal.err.ends_with(" \r") ||
                (UnderWine() && onTerminal.err.ends_with("\r\x1b[K")))
        << onTerminal.err.substr(onTerminal.err.size() - std::min<std::size_t>(20, onTerminal.err.size()));
    // Not before half a second, then about ten times a second: a draw and an erase start with \r.
    const auto draws = std::count(onTerminal.err.begin(), onTerminal.err.end(), '\r') - 2;
    EXPECT_LE(draws, (seconds - 0.5) * 10 + 2) << "in " << seconds << " s";

    const RunResult onPipe =
        RunProgram({.args = run.args, .dir = dir.path(), .program = run.program});
    EXPECT_EQ(onPipe.status, 0);
    EXPECT_EQ(onPipe.out, run.out);
    EXPECT_EQ(onPipe.err, "");
  }
}

TEST(Progress, AShortConversionDrawsNothing) {
  TempDir dir;
  WriteBytes(dir / "m.raw", RawOf({1, 2, 3, 4}));
  const RunResult r = RunProgram({.args = {"m.raw"}, .dir = dir.path(), .stderrTerminal = true});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

TEST(Options, HelpAndVersionAloneAnswerAndExit) {
  TempDir dir;
  for (const std::string& exe : {QuillmereExe(), QuillmereRawExe()}) {
    const std::string name = ProgramName(exe);
    for (const char* option : {"--help", "-h"}) {
      const RunResult help = RunProgram({.args = {option}, .dir = dir.path(), .program = exe});
      EXPECT_EQ(help.status, 0) << name << " " << option;
      EXPECT_EQ(help.out.rfind(Usage(exe), 0), 0u) << help.out;
      EXPECT_NE(help.out.find("--version"), std::string::npos);
      // Only the first program has --fast.
      EXPECT_EQ(help.out.find("--fast") != std::string::npos, exe == QuillmereExe());
      EXPECT_EQ(help.err, "");
    }
    const RunResult version =
        RunProgram({.args = {"--version"}, .dir = dir.path(), .program = exe});
    EXPECT_EQ(version.status, 0);
    const std::string program = exe == QuillmereExe() ? "quillmere" : "quillmere-raw";
    EXPECT_EQ(version.out, program + " " QUILLMERE_VERSION " (libpng " PNG_LIBPNG_VER_STRING
                                     ", zlib " ZLIB_VERSION ", ISA-L " +
                               std::to_string(ISAL_MAJOR_VERSION) + "." +
                               std::to_string(ISAL_MINOR_VERSION) + "." +
                               std::to_string(ISAL_PATCH_VERSION) + ", libtiff " +
                               std::to_string(TIFFLIB_MAJOR_VERSION) + "." +
                               std::to_string(TIFFLIB_MINOR_VERSION) + "." +
                               std::to_string(TIFFLIB_MICRO_VERSION) + ")\n");
    EXPECT_TRUE(Entries(dir.path()).empty());
  }
}

TEST(Options, AFileNamedLikeAnOptionIsReachedThroughItsPath) {
  TempDir dir;
  WriteBytes(dir / "--help", RawOf({1, 2, 3, 4}));
  const RunResult r = RunProgram({.args = {"./--help"}, .dir = dir.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, Banner() + "Reading: ./--help\nWriting: ./--help.png\nHeightmap size: 2 x 2\n");
  // After "--" an option's name is a file name.
  const RunResult after = RunProgram({.args = {"--", "--help", "I"}, .dir = dir.path()});
  EXPECT_EQ(after.status, 0);
  EXPECT_EQ(after.out, Banner() + "Reading: --help\nWriting: --help.png\nHeightmap size: 2 x 2\n");
  EXPECT_EQ(DecodePNG(dir / "--help.png").samples, (std::vector<std::uint16_t>{3, 4, 1, 2}));
}

}  // namespace
