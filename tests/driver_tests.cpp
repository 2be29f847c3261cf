// The built program run as a user runs it: banner, usage, progress lines, loading failures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "TestSupport.h"

namespace {

// Runs with no argument and with three. The second set begins with a file that exists, so a
// program that used it and ignored the rest would leave an image behind and fail the check of the
// folder's entries. Usage counts as success here: status 0, nothing on standard error.
TEST(Driver, WrongArgumentCountPrintsUsageAndTouchesNothing) {
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"a.raw", "I", "extra"}}) {
    TempDir dir;
    WriteBytes(dir / "a.raw", RawOf({1, 2, 3, 4}));
    const RunResult r = RunProgram({.args = args, .dir = dir.path()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, Banner() + Usage());
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"a.raw"});
  }
}

// The link is called hm2png, yet the expected text is the same as for a direct start, so a name
// taken from the path the program was started by would fail.
TEST(Driver, UsageNamesTheProgramFileEvenThroughASymlinkOfAnotherName) {
  SKIP_UNDER_WINE("Wine names a program by the link it was started through");
  TempDir dir;
  const std::string link = dir / "hm2png";
  ASSERT_EQ(symlink(QuillmereExe().c_str(), link.c_str()), 0);
  const RunResult r = RunProgram({.dir = dir.path(), .program = link});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, Banner() + Usage());
}

// The whole output is compared, so any additional line fails. No size is given: four samples make
// a square of 2 x 2.
TEST(Driver, GoodInputPrintsProgressAndSizeLinesOnly) {
  TempDir dir;
  WriteBytes(dir / "map.raw", RawOf({1, 2, 3, 4}));
  const RunResult r = RunProgram({.args = {"map.raw"}, .dir = dir.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, Banner() + "Reading: map.raw\nWriting: map.png\nHeightmap size: 2 x 2\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(Exists(dir / "map.png"));
}

// The folder's name has a dot and the file's has none. Replacing everything after the last dot of
// the whole path would give ./maps.png, so only the last path component may be searched for an
// extension. The second argument, x, changes none of the expected lines.
TEST(Driver, PathsAreEchoedAsPassedAndTheOutputSitsBesideTheInput) {
  TempDir dir;
  std::filesystem::create_directory(dir / "maps.v2");
  WriteBytes(dir / "maps.v2/north", RawOf({7}));
  const RunResult r = RunProgram({.args = {"./maps.v2/north", "x"}, .dir = dir.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, Banner() + "Reading: ./maps.v2/north\nWriting: ./maps.v2/north.png\n"
                              "Heightmap size: 1 x 1\n");
  EXPECT_TRUE(Exists(dir / "maps.v2/north.png"));
}

// One way in which in.raw can fail to open; setUp prepares it in a fresh folder before the run.
struct InputFailure {
  const char* name;
  std::function<void(const TempDir&)> setUp;
  // Rows that leave this out run under Wine too.
  bool linuxOnly = false;
};

// Both paths are printed before the input is opened, so they precede the error in each case. The
// fifo has no writer: a plain blocking open for reading would wait forever instead of failing.
TEST(Driver, InputThatCannotBeOpenedIsReportedWithItsPath) {
  const InputFailure cases[] = {
      {"missing", [](const TempDir&) {}},
      {"directory", [](const TempDir& d) { std::filesystem::create_directory(d / "in.raw"); }},
      {"fifo", [](const TempDir& d) { ASSERT_EQ(mkfifo((d / "in.raw").c_str(), 0644), 0); }, true},
      {"dangling symlink", [](const TempDir& d) { symlink("nowhere", (d / "in.raw").c_str()); }},
  };
  for (const auto& c : cases) {
    if (c.linuxOnly && UnderWine()) continue;
    TempDir dir;
    c.setUp(dir);
    const RunResult r = RunProgram({.args = {"in.raw"}, .dir = dir.path()});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, Banner() + "Reading: in.raw\nWriting: in.png\nError opening file: in.raw\n")
        << c.name;
    EXPECT_FALSE(Exists(dir / "in.png")) << c.name;
  }
}

TEST(Driver, SymlinkToARegularFileIsReadThrough) {
  TempDir dir;
  WriteBytes(dir / "real.bin", RawOf({1, 2, 3, 4}));
  // The target is relative to the link's own folder, so it resolves wherever the temporary folder
  // lies.
  ASSERT_EQ(symlink("real.bin", (dir / "in.raw").c_str()), 0);
  const RunResult r = RunProgram({.args = {"in.raw"}, .dir = dir.path()});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(DecodePNG(dir / "in.png").samples, (std::vector<std::uint16_t>{1, 2, 3, 4}));
}

TEST(Driver, InputHeldByAnotherProcessIsNotRead) {
  SKIP_UNDER_WINE("Windows holds files by share mode, tested on its own");
  TempDir dir;
  WriteBytes(dir / "in.raw", RawOf({1, 2, 3, 4}));
  const int held = open((dir / "in.raw").c_str(), O_RDONLY);
  // The lock belongs to this open file description. The program opens the file anew and so meets a
  // conflicting lock. LOCK_NB makes a failure show at once instead of blocking the test.
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  const RunResult r = RunProgram({.args = {"in.raw"}, .dir = dir.path()});
  // Closing releases the lock, so it has to wait until the run is over.
  close(held);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, Banner() + "Reading: in.raw\nWriting: in.png\nError opening file: in.raw\n");
  EXPECT_FALSE(Exists(dir / "in.png"));
}

TEST(Driver, InputOf2GiBOrMoreIsRefusedBeforeAnythingIsAllocated) {
  TempDir dir;
  const std::string path = dir / "huge.raw";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
  // 1 << 31 is 2147483648 bytes, exactly 2 GiB and thus the smallest size refused. The shift is
  // done in off_t because the value does not fit a 32-bit int.
  ASSERT_EQ(ftruncate(fd, off_t{1} << 31), 0);  // sparse: takes no disk space
  close(fd);
  const RunResult r = RunProgram({.args = {"huge.raw"}, .dir = dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, Banner() + "Reading: huge.raw\nWriting: huge.png\n"
                              "File too large (2 GiB or more): huge.raw\n");
  EXPECT_FALSE(Exists(dir / "huge.png"));
}

TEST(Driver, IncompatibleLibraryIsAFailureReportedBeforeTheArguments) {
  SKIP_UNDER_WINE("the Windows build links libpng statically");
  TempDir dir;
  // No arguments are passed, which would otherwise print the usage with status 0, so the failure
  // shows that the library is checked first. AddressSanitizer refuses to start when a preloaded
  // library comes before its runtime unless the link order check is off; exit code 86 keeps its
  // reports apart from the expected status 1.
  const RunResult r = RunProgram({.dir = dir.path(),
                           .env = {"LD_PRELOAD=" OLDPNG_LIBRARY,
                                   "ASAN_OPTIONS=verify_asan_link_order=0:exitcode=86"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, Banner() + "Couldn't load LibPNG.dll\n");
}

}  // namespace

namespace {


TEST(Driver, AConsoleThatCannotBeWrittenIsReportedOnStandardError) {
  const struct {
    const char* name;
    std::function<void()> redirect;
  } cases[] = {
      {"full disk", [] { dup2(open("/dev/full", O_WRONLY), 1); }},
      {"closed pipe",
       [] {
         int fds[2];
         // _exit leaves the child without running the test process's exit handlers, and 125 cannot
         // be mistaken for the expected status 1.
         if (pipe(fds) != 0) _exit(125);
         close(fds[0]);
         dup2(fds[1], 1);
       }},
      {"closed", [] { close(1); }},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteBytes(dir / "m.raw", RawOf({1, 2, 3, 4}));
    const RunResult r = RunProgram({.args = {"m.raw"}, .dir = dir.path(), .inChild = c.redirect});
    // Writing to a pipe without a reader raises SIGPIPE, which kills a process by default; the
    // program has to survive it to report the error.
    EXPECT_EQ(r.signal, 0) << c.name;
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, "Exception EConsoleError in " + ProgramName() +
                         ": Error writing to standard output\n")
        << c.name;
    // The banner is the first thing written, so the run ends before the conversion.
    EXPECT_FALSE(Exists(dir / "m.png")) << c.name;
  }
}

// A closed standard descriptor must not become one of the program's files: console text or a
// library warning would then be written into it.
TEST(Driver, ClosedStandardDescriptorsNeverBecomeTheProgramsFiles) {
  SKIP_UNDER_WINE("Wine gives a Windows program its own standard handles");
  {
    SCOPED_TRACE("standard input closed");
    TempDir dir;
    WriteBytes(dir / "m.raw", RawOf({1, 2, 3, 4}));
    // A new file gets the lowest free descriptor, so with 0 closed the first one opened would land
    // there.
    const RunResult r = RunProgram({.args = {"m.raw"}, .dir = dir.path(), .inChild = [] { close(0); }});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(DecodePNG(dir / "m.png").samples, (std::vector<std::uint16_t>{1, 2, 3, 4}));
  }
  {
    SCOPED_TRACE("standard error closed");
    TempDir dir;
    WriteBytes(dir / "e.raw", {});
    // libpng's default warnings go to standard error, so an image opened as descriptor 2 would
    // receive them. The empty map provokes them.
    const RunResult r = RunProgram({.args = {"e.raw"}, .dir = dir.path(), .inChild = [] { close(2); }});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, Banner() + "Reading: e.raw\nWriting: e.png\nHeightmap size: 0 x 0\n"
                                "Invalid IHDR data\n");
    // libpng's two warnings went nowhere, not into the image.
    EXPECT_EQ(ReadBytes(dir / "e.png").size(), 0u);
  }
  // Standard output closed is a console write failure: see the test above.
}

TEST(Driver, ExhaustedMemoryIsReportedAsOutOfMemory) {
  SKIP_UNDER_WINE("Wine reserves more address space than the limit");
  if (Sanitized()) GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
  TempDir dir;
  const int fd = open((dir / "big.raw").c_str(), O_WRONLY | O_CREAT, 0644);
  // 512 MiB of 2-byte samples is 268435456, or 16384 x 16384. That is below the 2 GiB refusal, so
  // the run gets as far as allocating.
  ASSERT_EQ(ftruncate(fd, off_t{512} << 20), 0);
  close(fd);
  // A map written over its own file is read whole first (one read where it lies needs no more
  // memory than a window of it).
  const RunResult r =
      RunProgram({.args = {"-o", "big.raw", "big.raw"}, .dir = dir.path(), .inChild = [] {
                    // Half the file's size, so reading it whole cannot succeed. The limit is set
                    // in the child and leaves the test process alone.
                    struct rlimit limit = {256u << 20, 256u << 20};
                    setrlimit(RLIMIT_AS, &limit);
                  }});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, Banner() + "Reading: big.raw\nWriting: big.raw\n"
                              "Heightmap size: 16384 x 16384\nOut of memory\n");
  // Input and output are the same file, so opening it for writing before the read succeeded would
  // have destroyed the map.
  EXPECT_EQ(std::filesystem::file_size(dir / "big.raw"), std::uintmax_t{512} << 20);
}

}  // namespace

namespace {

// Runs the program without the power to override permissions: as nobody when the tests run as
// root, as the current user otherwise. The program runs from a copy in a folder that everyone
// can enter, since the build may lie under a folder that only its owner can.
RunResult RunUnprivileged(const TempDir& dir, const std::string& input) {
  // Nobody can create files here from now on, so callers write their input first.
  chmod(dir.path().c_str(), 0555);
  // Static, so the program is copied on the first call and reused by later ones.
  static TempDir bin;
  const std::string copy = bin / "quillmere";
  if (!Exists(copy)) {
    std::filesystem::copy_file(QuillmereExe(), copy);
    chmod(bin.path().c_str(), 0755);
    chmod(copy.c_str(), 0755);
  }
  return RunProgram({.args = {input}, .dir = dir.path(), .program = copy, .inChild = [] {
                       // The group goes first: once the user is no longer root, setgid would be
                       // refused.
                       if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(125);
                     }});
}

TEST(Driver, PermissionsAreRespected) {
  SKIP_UNDER_WINE("the Wine prefix belongs to root");
  {
    SCOPED_TRACE("output directory not writable");
    TempDir dir;
    WriteBytes(dir / "m.raw", RawOf({1, 2, 3, 4}));
    const RunResult r = RunUnprivileged(dir, "m.raw");
    EXPECT_EQ(r.status, 1);
    // The size line shows that the input was read before the output failed to open.
    EXPECT_EQ(r.out, Banner() + "Reading: m.raw\nWriting: m.png\nHeightmap size: 2 x 2\n"
                                "Error opening file: m.png\n");
    EXPECT_FALSE(Exists(dir / "m.png"));
  }
  {
    SCOPED_TRACE("input not readable");
    TempDir dir;
    WriteBytes(dir / "m.raw", RawOf({1, 2, 3, 4}));
    // Root ignores permission bits, so mode 0 only has an effect because the helper drops root.
    // The folder is unwritable here too, but the input is opened first and is the file named.
    chmod((dir / "m.raw").c_str(), 0);
    const RunResult r = RunUnprivileged(dir, "m.raw");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, Banner() + "Reading: m.raw\nWriting: m.png\nError opening file: m.raw\n");
  }
}

}  // namespace
