// What the programs leave when things go wrong: a PNG given as a raw, a replaced raw and what
// it had, interruptions, shared readers, and --fast short of memory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "Terrain.h"
#include "TestSupport.h"

namespace {

// The PNG under test is a real one, made by running the program on a 2 x 2 raw. Its bytes then go
// into a fresh folder for each case under a name that does not mark them as a raw, so the refusal
// has to come from what the file contains.
TEST(Safety, APNGGivenAsARawIsRefusedAndLeftAsItWas) {
  TempDir source;
  WriteBytes(source / "m.raw", RawOf({1, 2, 3, 4}));
  ASSERT_EQ(RunProgram({.args = {"m.raw"}, .dir = source.path()}).status, 0);
  const std::vector<std::uint8_t> png = ReadBytes(source / "m.png");
  const struct {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"its own output path", {"map.png"}},
      {"its own output path, --fast", {"--fast", "map.png"}},
      {"another name", {"edited.dat"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string input = c.args.back();
    WriteBytes(dir / input, png);
    const RunResult r = RunProgram({.args = c.args, .dir = dir.path()});
    // The output path is the input's name up to its first dot plus ".png". "map.png" gives
    // "map.png", so output and input are one file, while "edited.dat" gives "edited.png", a file
    // that must not appear.
    const std::string output = input.substr(0, input.find('.')) + ".png";
    EXPECT_EQ(r.out, Banner() + "Reading: " + input + "\nWriting: " + output +
                         "\nInput is a PNG image, not a raw heightmap: " + input +
                         " (quillmere-raw converts it back)\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(ReadBytes(dir / input) == png) << "the PNG was changed";
    // The input must be the folder's only entry, which rules out both an output image and a
    // temporary file left after the refusal.
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{input});
  }
}

// A copy of quillmere-raw in a folder everyone can enter, for runs as another user.
std::string RawCopy() {
  // Static, so that the folder and the copy outlive this call: the returned path stays usable and
  // later calls find the copy already made.
  static TempDir bin;
  const std::string copy = bin / "quillmere-raw";
  if (!Exists(copy)) {
    std::filesystem::copy_file(QuillmereRawExe(), copy);
    // Another user needs search permission on the folder as well as read and execute permission on
    // the program.
    chmod(bin.path().c_str(), 0755);
    chmod(copy.c_str(), 0755);
  }
  return copy;
}

// Used as both the user id and the group id.
constexpr uid_t kNobody = 65534;

// Runs quillmere-raw on m.png in dir, as nobody when unprivileged is set.
RunResult RunRawIn(const std::string& dir, bool unprivileged, const std::string& output = "") {
  std::vector<std::string> args{"m.png"};
  // With an output the arguments become "-o", output, "m.png"; without one the program picks the
  // name itself, which the tests expect to be m.raw.
  if (!output.empty()) args.insert(args.begin(), {"-o", output});
  return RunProgram({.args = args, .dir = dir, .program = RawCopy(), .inChild = [=] {
                       // The group is changed first, because after setuid the process no longer
                       // has the privilege to change it. A failure leaves through _exit, so that
                       // the child runs none of the exit handlers it shares with the test process.
                       if (unprivileged && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
                         _exit(125);
                       }
                     }});
}

// Each case gets its own folder with m.png and an old m.raw, lets prepare change modes, owners or
// links, runs the program and then checks the contents and whatever the case is about.
TEST(Safety, AReplacedRawKeepsWhatTheUserSetOnIt) {
  SKIP_UNDER_WINE("users, modes, links and attributes of Linux");
  if (geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
  const std::vector<std::uint8_t> fresh = RawOf({1, 2, 3, 4});
  // Ten bytes, longer than the eight of the new 2 x 2 map, so writing over the file without
  // shortening it would leave a tail that the comparison finds.
  const std::vector<std::uint8_t> old{'o', 'l', 'd', ' ', 'm', 'a', 'p', '!', '!', '!'};
  // Linux file systems commonly allow 255 bytes in a name, so a temporary name formed by adding
  // more than five characters to this one would be too long.
  const std::string longName = std::string(246, 'a');  // 250 characters with ".raw"
  const struct {
    const char* name;
    bool unprivileged;
    std::string output;                        // when not m.raw
    std::function<void(const TempDir&)> prepare;
    std::function<void(const TempDir&)> check;  // after a successful run
    // Empty means that the run must succeed.
    std::string failure;                        // the last line when refused
  } cases[] = {
      {"a private file keeps its mode", false, "",
       [](const TempDir& d) { chmod((d / "m.raw").c_str(), 0600); },
       [](const TempDir& d) {
         struct stat info;
         stat((d / "m.raw").c_str(), &info);
         EXPECT_EQ(info.st_mode & 07777, 0600u);
       }},
      {"another user's file keeps its owner", false, "",
       [](const TempDir& d) { ASSERT_EQ(chown((d / "m.raw").c_str(), kNobody, kNobody), 0); },
       [](const TempDir& d) {
         // The program runs as root here, so a newly created file put in the old one's place would
         // belong to root unless its owner were set back.
         struct stat info;
         stat((d / "m.raw").c_str(), &info);
         EXPECT_EQ(info.st_uid, kNobody);
         EXPECT_EQ(info.st_gid, kNobody);
       }},
      {"a hard link sees the new data", false, "",
       [](const TempDir& d) { ASSERT_EQ(link((d / "m.raw").c_str(), (d / "other.raw").c_str()), 0); },
       [&](const TempDir& d) { EXPECT_TRUE(ReadBytes(d / "other.raw") == fresh); }},
      {"extended attributes stay", false, "",
       [](const TempDir& d) {
         // GTEST_SKIP returns only from this lambda; the loop asks IsSkipped after prepare to
         // leave the test itself.
         if (setxattr((d / "m.raw").c_str(), "user.tag", "x", 1, 0) != 0) {
           GTEST_SKIP() << "no extended attributes here";
         }
       },
       [](const TempDir& d) {
         char value[8];
         // getxattr returns the length of the value, one byte for "x".
         EXPECT_EQ(getxattr((d / "m.raw").c_str(), "user.tag", value, sizeof value), 1);
       }},
      {"a read-only file is refused", true, "",
       [](const TempDir& d) { chmod((d / "m.raw").c_str(), 0444); }, nullptr,
       "Error opening file: m.raw"},
      {"a writable file in a folder that is not", true, "",
       [](const TempDir& d) {
         // The file can be written but nothing can be created or renamed in its folder, so success
         // requires writing into the existing file.
         chmod((d / "m.raw").c_str(), 0666);
         chmod(d.path().c_str(), 0555);
       },
       nullptr},
      {"another user's writable file in a sticky folder", true, "",
       [](const TempDir& d) {
         // In a sticky folder nobody may create files but may not rename over or remove a file of
         // root's.
         chmod((d / "m.raw").c_str(), 0666);
         chmod(d.path().c_str(), 01777);
       },
       [](const TempDir& d) {
         struct stat info;
         stat((d / "m.raw").c_str(), &info);
         // Still root's, so the data went into the old file and not into a new one of nobody's.
         EXPECT_EQ(info.st_uid, 0u);
       }},
      {"a name of 250 characters", false, longName + ".raw",
       [&](const TempDir& d) {
         std::filesystem::rename(d / "m.raw", d / (longName + ".raw"));
         chmod(d.path().c_str(), 0777);
       },
       [&](const TempDir& d) { EXPECT_TRUE(ReadBytes(d / (longName + ".raw")) == fresh); }},
      {"a dangling link stays a link", false, "",
       [](const TempDir& d) {
         // The link's folder exists but its target does not, so the program has to create
         // maps/real.raw through the link. Renaming a finished file onto m.raw would replace the
         // link itself.
         std::filesystem::remove(d / "m.raw");
         std::filesystem::create_directory(d / "maps");
         std::filesystem::create_symlink("maps/real.raw", d / "m.raw");
       },
       [&](const TempDir& d) {
         EXPECT_TRUE(std::filesystem::is_symlink(d / "m.raw"));
         EXPECT_TRUE(ReadBytes(d / "maps/real.raw") == fresh);
       }},
  };
  TempDir source;
  WriteBytes(source / "m.raw", fresh);
  ASSERT_EQ(RunProgram({.args = {"m.raw"}, .dir = source.path()}).status, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::filesystem::copy_file(source / "m.png", dir / "m.png");
    // These two modes let nobody read the PNG and create files in the folder; prepare runs later
    // and may tighten them.
    chmod((dir / "m.png").c_str(), 0644);
    chmod(dir.path().c_str(), 0777);
    WriteBytes(dir / "m.raw", old);
    c.prepare(dir);
    if (testing::Test::IsSkipped()) return;
    const std::string output = c.output.empty() ? "m.raw" : c.output;
    const RunResult r = RunRawIn(dir.path(), c.unprivileged, c.output);
    chmod(dir.path().c_str(), 0777);
    const std::string lines = RawBanner() + "Reading: m.png\nWriting: " + output + "\n";
    if (c.failure.empty()) {
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(r.out, lines + "Heightmap size: 2 x 2\n");
      EXPECT_TRUE(ReadBytes(dir / output) == fresh) << "the raw file differs";
      // A case may have neither a failure nor a check, and calling an empty std::function would
      // throw.
      if (c.check) c.check(dir);
    } else {
      EXPECT_EQ(r.status, 1);
      // The size line comes before the error, so the PNG has been opened and its size read by the
      // time the output is refused.
      EXPECT_EQ(r.out, lines + "Heightmap size: 2 x 2\n" + c.failure + "\n");
      EXPECT_TRUE(ReadBytes(dir / output) == old) << "the old raw file was changed";
    }
    for (const std::string& name : Entries(dir.path())) {
      EXPECT_EQ(name.find(".quillmere-raw"), std::string::npos) << name << " was left behind";
    }
  }
}

TEST(Safety, AnInterruptedWayBackLeavesNothingAndTheOldRawIntact) {
  SKIP_UNDER_WINE("Wine does not turn a signal into a console event for a program on a pipe");
  TempDir dir;
  // 4097 x 4097 samples of two bytes make about 33.6 MB, which keeps the temporary file in the
  // folder long enough to be noticed.
  WriteBytes(dir / "m.raw", GenerateTerrain(4097, 11));
  ASSERT_EQ(RunProgram({.args = {"--fast", "m.raw"}, .dir = dir.path()}).status, 0);
  const std::vector<std::uint8_t> old{'o', 'l', 'd'};
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    bool caught = false;
    // The signal must come while the temporary file is being written; a run that ends before
    // the test sees it is tried again.
    for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
      // Written anew for each attempt, since a run that finished before it was seen has replaced
      // the old raw with the whole map.
      WriteBytes(dir / "m.raw", old);
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        if (chdir(dir.path().c_str()) != 0) _exit(125);
        execl(QuillmereRawExe().c_str(), "quillmere-raw", "m.png", nullptr);
        _exit(127);
      }
      int status = 0;
      for (;;) {
        bool seen = false;
        for (const std::string& name : Entries(dir.path())) {
          seen = seen || name.rfind(".quillmere-raw.", 0) == 0;
        }
        // The signal is sent before waitpid has collected the child, so pid cannot have passed to
        // another process.
        if (seen) {
          kill(pid, signal);
          caught = true;
          break;
        }
        if (waitpid(pid, &status, WNOHANG) == pid) break;
      }
      // Here the loop ended because waitpid already collected the child, so there is nothing left
      // to wait for.
      if (!caught) continue;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      // The program must die of the signal itself, not exit with a code of its own, so that its
      // parent can tell it was interrupted.
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
      EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"m.png", "m.raw"}));
      EXPECT_TRUE(ReadBytes(dir / "m.raw") == old) << "the old raw file was changed";
    }
    EXPECT_TRUE(caught) << "the temporary file was never seen";
  }
}

// A shared flock goes with other shared ones and an exclusive one with none. The expected results
// therefore have quillmere-raw sharing its PNG with readers, and quillmere refusing a raw that
// even a reader has locked.
TEST(Safety, ReadersShareAPNGButNotAFileBeingWritten) {
  SKIP_UNDER_WINE("flock is Linux's");
  TempDir dir;
  WriteBytes(dir / "m.raw", RawOf({1, 2, 3, 4}));
  ASSERT_EQ(RunProgram({.args = {"m.raw"}, .dir = dir.path()}).status, 0);
  const struct {
    const char* name;
    std::string program, input;
    int lock;
    int status;
  } cases[] = {
      {"another reader of the PNG", QuillmereRawExe(), "m.png", LOCK_SH, 0},
      {"a writer of the PNG", QuillmereRawExe(), "m.png", LOCK_EX, 1},
      {"the first program keeps its raw to itself", QuillmereExe(), "m.raw", LOCK_SH, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int held = open((dir / c.input).c_str(), O_RDONLY);
    // LOCK_NB makes a lock that cannot be had fail at once instead of hanging the test.
    ASSERT_EQ(flock(held, c.lock | LOCK_NB), 0);
    const RunResult r = RunProgram({.args = {c.input}, .dir = dir.path(), .program = c.program});
    close(held);
    EXPECT_EQ(r.status, c.status) << r.out;
    if (c.status == 1) {
      EXPECT_EQ(r.out.substr(r.out.rfind("Error")), "Error opening file: " + c.input + "\n");
    }
  }
}

TEST(Safety, FastModeShortOfMemoryOrThreadsSaysSoAndNeverAborts) {
  SKIP_UNDER_WINE("Wine reserves more address space than the limits");
  if (Sanitized()) GTEST_SKIP() << "the sanitizers reserve more address space than the limits";
  TempDir dir;
  WriteBytes(dir / "m.raw", GenerateTerrain(1025, 5));
  // From limits where the map fits but no worker's stack does, through limits where workers
  // start and their pieces' buffers fail, up to limits where everything fits: on two
  // processors, since each worker's stack and buffers take address space.
  int outOfMemory = 0, converted = 0;
  for (rlim_t megabytes = 20; megabytes <= 120; megabytes += 1) {
    SCOPED_TRACE(std::to_string(megabytes) + " MiB");
    const RunResult r = RunProgram({.args = {"--fast", "m.raw"}, .dir = dir.path(), .inChild = [=] {
                                      UseProcessors(2);
                                      // Shifting by 20 turns MiB into bytes, so 20 becomes
                                      // 20971520. The limit is set in the child and leaves the
                                      // test process alone.
                                      struct rlimit limit = {megabytes << 20, megabytes << 20};
                                      setrlimit(RLIMIT_AS, &limit);
                                    }});
    // A status of -1 stands for an end by signal, which is how an uncaught std::bad_alloc would
    // show, through std::terminate and abort.
    ASSERT_NE(r.status, -1) << "ended by signal " << r.signal << "\n" << r.err;
    if (r.status == 1) {
      // Takes the last line: the search starts one before the final newline and so finds the one
      // that ends the line above. If there is none, npos + 1 is 0 and the whole output is
      // compared.
      EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1), "Out of memory\n");
      EXPECT_EQ(r.err, "");
      ++outOfMemory;
    } else {
      EXPECT_EQ(r.status, 0);
      ++converted;
    }
  }
  // Both outcomes must occur, or the range of limits no longer spans the point where memory starts
  // to suffice and the loop proves little.
  EXPECT_GT(outOfMemory, 0);
  EXPECT_GT(converted, 0);
}

}  // namespace
