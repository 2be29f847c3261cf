// Helpers for the tests: temporary directories, files, and running the built program.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "PngReader.h"

// A fresh directory under /tmp, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::vector<std::uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
// Writes text as the whole file at path.
void WriteText(const std::string& path, const std::string& text);
bool Exists(const std::string& path);  // also true for a dangling symlink
// The names in a folder, sorted.
std::vector<std::string> Entries(const std::string& dir);

// Little-endian bytes of the given samples.
std::vector<std::uint8_t> RawOf(const std::vector<std::uint16_t>& samples);

struct RunResult {
  int status = -1;  // exit status, or -1 when the program was ended by a signal
  int signal = 0;
  std::string out;
  std::string err;
  std::string rawOut;  // stdout as written, line breaks included
  std::uint64_t peakKiB = 0;  // the program's peak resident set (under Wine, Wine's)
};

struct RunOptions {
  std::vector<std::string> args;       // the arguments after the program's own path
  std::string dir;                     // working directory of the program
  std::string program;                 // defaults to the built quillmere
  std::vector<std::string> env;        // extra NAME=VALUE entries
  std::function<void()> inChild;       // runs in the child after stdout and stderr are redirected
  bool stderrTerminal = false;         // stderr on a pseudo-terminal instead of a pipe
};

// The paths of the built programs.
std::string QuillmereExe();
std::string QuillmereRawExe();

// A program's file name as it names itself ("quillmere", or "quillmere.exe" on Windows); by
// default the first program's.
std::string ProgramName(const std::string& exe = QuillmereExe());

// True when the program under test is the Windows build, run under Wine.
bool UnderWine();

// Keeps the calling process (a child in RunOptions::inChild) to the first count of the
// processors it may use, so that what a run reserves for its workers does not depend on the
// machine.
void UseProcessors(int count);

// True in a build with the sanitizers, which reserve far more address space than a program uses.
inline bool Sanitized() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#else
  return false;
#endif
}

// Skips a test of a behaviour that only the Linux build has.
#define SKIP_UNDER_WINE(why) \
  if (UnderWine()) GTEST_SKIP() << (why)

// Runs the program with stdin from /dev/null and stdout and stderr captured, and waits for it.
// With stderrTerminal, stderr is a pseudo-terminal and err holds what reached it, as written.
// Under Wine every line of both must end with CR LF (a test failure otherwise); the result holds
// them with plain LF, so that the same expectations serve both builds.
RunResult RunProgram(const RunOptions& options);

// The last line of a program's output, without its line break.
std::string LastLine(const std::string& out);

// The lines the program writes before it looks at its arguments: the first program's, or the
// second's.
std::string Banner();
std::string RawBanner();

// The usage lines of the program at exe: the first program's by default.
std::string Usage(const std::string& exe = QuillmereExe());
