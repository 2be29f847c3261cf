// Fuzzes the way back: any bytes as a PNG file, both row orders. The conversion may fail, but
// only with its own failure; it must never crash, read out of bounds or run away with memory
// (the fuzzer's limits). A raw it writes must hold exactly one 16-bit sample per pixel of a
// square image.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "Exception.h"
#include "QuillmereRaw.h"

namespace {

std::string Directory;

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "fuzz_raw: %s\n", what);
    std::abort();
  }
}

// The side that the PNG's header gives, read from its bytes.
std::uint64_t HeaderWidth(const std::uint8_t* data, std::size_t size) {
  if (size < 24) return 0;
  return std::uint64_t{data[16]} << 24 | data[17] << 16 | data[18] << 8 | data[19];
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/quillmere-fuzz-raw-XXXXXX";
  Check(mkdtemp(pattern) != nullptr, "cannot make a working directory");
  Directory = pattern;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input = Directory + "/map.png", output = Directory + "/map.raw";
  std::FILE* file = std::fopen(input.c_str(), "wb");
  Check(file != nullptr && std::fwrite(data, 1, size, file) == size && std::fclose(file) == 0,
        "cannot write the input");
  for (const bool invert : {false, true}) {
    unlink(output.c_str());
    try {
      ConvertPNGToHeightmap(input, output, invert);
    } catch (const Exception&) {
      struct stat info;
      Check(stat(output.c_str(), &info) != 0, "a failed conversion left a raw file");
      continue;
    }
    struct stat info;
    const std::uint64_t side = HeaderWidth(data, size);
    Check(stat(output.c_str(), &info) == 0 &&
              static_cast<std::uint64_t>(info.st_size) == 2 * side * side,
          "the raw file is not one sample per pixel");
  }
  return 0;
}
