// Behaviour of the Windows build only, run under Wine: line breaks, files held for sole use by
// share mode, and paths in a double-byte code page.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "TestSupport.h"

namespace {

// Another Windows process holding a file open, until the object goes: with share mode 0, or
// shared with everyone. Either way the program cannot have the file for its sole use.
class HeldFile {
 public:
  HeldFile(const std::string& path, bool shared) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      setenv("WINEPREFIX", QUILLMERE_WINEPREFIX, 1);
      setenv("WINEARCH", QUILLMERE_WINEARCH, 1);
      setenv("WINEDEBUG", "-all", 1);
      execl(QUILLMERE_EMULATOR, QUILLMERE_EMULATOR, QUILLMERE_HOLDFILE, path.c_str(),
            shared ? "shared" : nullptr, nullptr);
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    std::string said;
    char c;
    while (said.find("held") == std::string::npos && read(out[0], &c, 1) == 1) said += c;
    close(out[0]);
    held_ = said.find("held") != std::string::npos;
  }
  ~HeldFile() {
    close(stdin_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  bool held_ = false;
};

TEST(Windows, EveryConsoleLineEndsWithCrLf) {
  TempDir dir;
  WriteBytes(dir / "m.raw", RawOf({1, 2, 3, 4}));
  const RunResult r = RunProgram({.args = {"m.raw"}, .dir = dir.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.rawOut,
            "\r\nQuillmere 1.0 by Olvenhart\r\nTurn a heightmap file into a 16-bit PNG image\r\n\r\n"
            "Reading: m.raw\r\nWriting: m.png\r\nHeightmap size: 2 x 2\r\n");
}

TEST(Windows, AFileOpenInAnotherProgramIsNotOpened) {
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "held shared" : "held for sole use");
    SCOPED_TRACE("input");
    TempDir dir;
    WriteBytes(dir / "m.raw", RawOf({1, 2, 3, 4}));
    HeldFile holder(dir / "m.raw", shared);
    ASSERT_TRUE(holder.held());
    const RunResult r = RunProgram({.args = {"m.raw"}, .dir = dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, Banner() + "Reading: m.raw\nWriting: m.png\nError opening file: m.raw\n");
    EXPECT_FALSE(Exists(dir / "m.png"));
  }
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "held shared" : "held for sole use");
    SCOPED_TRACE("output");
    TempDir dir;
    WriteBytes(dir / "m.raw", RawOf({1, 2, 3, 4}));
    const std::vector<std::uint8_t> old(5000, 0xab);
    WriteBytes(dir / "m.png", old);
    HeldFile holder(dir / "m.png", shared);
    ASSERT_TRUE(holder.held());
    const RunResult r = RunProgram({.args = {"m.raw"}, .dir = dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, Banner() + "Reading: m.raw\nWriting: m.png\nHeightmap size: 2 x 2\n"
                                "Error opening file: m.png\n");
    EXPECT_EQ(ReadBytes(dir / "m.png"), old);
  }
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "held shared" : "held for sole use");
    SCOPED_TRACE("the raw output of quillmere-raw");
    TempDir dir;
    WriteBytes(dir / "m.png", EncodeTestPNG({.width = 1, .height = 1, .values = {9}}));
    const std::vector<std::uint8_t> old(5000, 0xab);
    WriteBytes(dir / "m.raw", old);
    HeldFile holder(dir / "m.raw", shared);
    ASSERT_TRUE(holder.held());
    const RunResult r =
        RunProgram({.args = {"m.png"}, .dir = dir.path(), .program = QuillmereRawExe()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, RawBanner() + "Reading: m.png\nWriting: m.raw\nHeightmap size: 1 x 1\n"
                                   "Error opening file: m.raw\n");
    EXPECT_EQ(ReadBytes(dir / "m.raw"), old);
    EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"m.png", "m.raw"}));
  }
}

// In code page 932 the character 表 is the bytes 0x95 0x5C, whose second byte has the value of
// '\\'. In "map.表" the last delimiter is therefore the dot, and the output is map.png; a byte
// scan would take the trail byte for a directory delimiter and append ".png" instead. Windows
// before 10 version 1903 run the programs in the system's code page; the first program built
// without its manifest runs so under Wine.
TEST(Windows, ATrailByteOfADoubleByteCharacterIsNoDelimiter) {
  TempDir locales;
  const std::string make = "localedef -i ja_JP -f UTF-8 " + (locales / "ja_JP.UTF-8") +
                           " >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0) << "cannot make the ja_JP.UTF-8 locale";
  TempDir dir;
  const std::string input = "map.\xe8\xa1\xa8";  // map.表 in UTF-8, as Linux names the file
  WriteBytes(dir / input, RawOf({1, 2, 3, 4}));
  const RunResult r = RunProgram({.args = {input},
                                  .dir = dir.path(),
                                  .program = QUILLMERE_ANSI_EXE,
                                  .env = {"LOCPATH=" + locales.path(), "LC_ALL=ja_JP.UTF-8"}});
  EXPECT_EQ(r.status, 0) << r.out;
  // The program writes the argument as it received it: in code page 932.
  EXPECT_EQ(r.out.substr(r.out.find("Reading:")),
            "Reading: map.\x95\x5c\nWriting: map.png\nHeightmap size: 2 x 2\n");
  EXPECT_TRUE(Exists(dir / "map.png"));
}

// File names in any language, under the UTF-8 code page the programs' manifest asks for: in
// folders of such names, both ways, on a Western system and on a Japanese one alike.
TEST(Windows, EveryFileNameWorksInBothProgramsUnderTheUTF8CodePage) {
  TempDir locales;
  const std::string make = "localedef -i ja_JP -f UTF-8 " + (locales / "ja_JP.UTF-8") +
                           " >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0) << "cannot make the ja_JP.UTF-8 locale";
  const struct {
    const char* name;
    std::string folder, stem;
  } names[] = {
      {"Cyrillic", "папка", "карта"},
      {"CJK", "地図フォルダ", "地図"},
      {"emoji", "📁dir", "map🙂"},
      // 表 is 0x95 0x5C in code page 932: a trail byte of the value of '\\'.
      {"CJK with a trail byte of '\\' in code page 932", "予表", "表示"},
  };
  const std::vector<std::string> locale[] = {
      {"LC_ALL=C.UTF-8"}, {"LOCPATH=" + locales.path(), "LC_ALL=ja_JP.UTF-8"}};
  const std::vector<std::uint8_t> raw = RawOf({1, 2, 3, 4, 5, 6, 7, 8, 9});
  for (const auto& env : locale) {
    SCOPED_TRACE(env.back());
    for (const auto& n : names) {
      SCOPED_TRACE(n.name);
      TempDir dir;
      std::filesystem::create_directory(dir / n.folder);
      const std::string input = n.folder + "/" + n.stem + ".raw";
      const std::string output = n.folder + "/" + n.stem + ".png";
      WriteBytes(dir / input, raw);
      RunResult r = RunProgram({.args = {input}, .dir = dir.path(), .env = env});
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      // Redirected, the lines are the UTF-8 bytes of the names.
      EXPECT_EQ(r.out, Banner() + "Reading: " + input + "\nWriting: " + output +
                           "\nHeightmap size: 3 x 3\n");
      EXPECT_EQ(DecodePNG(dir / output).samples,
                (std::vector<std::uint16_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
      std::filesystem::remove(dir / input);
      r = RunProgram({.args = {output, "I"}, .dir = dir.path(), .program = QuillmereRawExe(), .env = env});
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_EQ(r.out, RawBanner() + "Reading: " + output + "\nWriting: " + input +
                           "\nHeightmap size: 3 x 3\n");
      EXPECT_TRUE(ReadBytes(dir / input) == RawOf({7, 8, 9, 4, 5, 6, 1, 2, 3}));
      EXPECT_EQ(Entries(dir / n.folder), (std::vector<std::string>{n.stem + ".png", n.stem + ".raw"}));
    }
  }
}

TEST(Windows, PathsOfMoreThan260CharactersWorkPlainAndWithTheLongPathPrefix) {
  TempDir dir;
  const std::string folders = std::string(90, 'a') + "/" + std::string(90, 'b') + "/" +
                              std::string(90, 'c');
  std::filesystem::create_directories(dir / folders);
  // The same file by a relative path, and by the absolute path Wine maps to drive Z:, behind
  // the prefix that lifts the system's limit.
  std::string absolute = "\\\\?\\Z:" + dir.path() + "/" + folders;
  for (char& c : absolute) c = c == '/' ? '\\' : c;
  for (const std::string& folder : {folders, absolute}) {
    const std::string separator = folder == folders ? "/" : "\\";
    const std::string input = folder + separator + "m.raw", output = folder + separator + "m.png";
    SCOPED_TRACE(input);
    ASSERT_GT((dir.path() + "/" + folders + "/m.raw").size(), 300u);
    WriteBytes(dir / (folders + "/m.raw"), RawOf({1, 2, 3, 4}));
    RunResult r = RunProgram({.args = {input}, .dir = dir.path()});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(DecodePNG(dir / (folders + "/m.png")).samples,
              (std::vector<std::uint16_t>{1, 2, 3, 4}));
    std::filesystem::remove(dir / (folders + "/m.raw"));
    r = RunProgram({.args = {output, "I"}, .dir = dir.path(), .program = QuillmereRawExe()});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(ReadBytes(dir / (folders + "/m.raw")) == RawOf({3, 4, 1, 2}));
    std::filesystem::remove(dir / (folders + "/m.png"));
  }
}

}  // namespace
