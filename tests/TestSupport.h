// Helpers for the tests: temporary directories, files, running the built program, and reading
// PNG files back through libpng's read side and a chunk walk of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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
bool Exists(const std::string& path);  // also true for a dangling symlink

// Little-endian bytes of the given samples.
std::vector<std::uint8_t> RawOf(const std::vector<std::uint16_t>& samples);

struct RunResult {
  int status = -1;  // exit status, or -1 when the program was ended by a signal
  int signal = 0;
  std::string out;
  std::string err;
};

struct RunOptions {
  std::vector<std::string> args;       // the arguments after the program's own path
  std::string dir;                     // working directory of the program
  std::string program;                 // defaults to the built quillmere
  std::vector<std::string> env;        // extra NAME=VALUE entries
  std::function<void()> inChild;       // runs in the child after stdout and stderr are redirected
};

// The path of the built program.
std::string QuillmereExe();

// Runs the program with stdin from /dev/null and stdout and stderr captured, and waits for it.
RunResult RunProgram(const RunOptions& options);

// The lines the program writes before it looks at its arguments.
std::string Banner();

struct DecodedPNG {
  std::string error;  // libpng's error message when the file could not be decoded
  std::uint32_t width = 0, height = 0;
  int bitDepth = 0, colorType = -1, interlace = -1;
  std::vector<std::uint16_t> samples;  // row by row, top row first
};

// Decodes a greyscale PNG with libpng's read API, samples taken as stored (no transformation).
DecodedPNG DecodePNG(const std::string& path);

// The chunk types of a PNG file in stream order, walked without libpng; empty if the signature
// or a chunk length is wrong.
std::vector<std::string> ChunkTypes(const std::string& path);

// The PNG stream libpng makes for the same image through its stdio output and rows that the
// caller has already put into PNG byte order: the reference the program's output must equal.
std::vector<std::uint8_t> ReferencePNG(const std::vector<std::uint16_t>& imageRows,
                                       std::uint32_t side);
