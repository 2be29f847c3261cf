// Fuzzes the whole conversion: any bytes as the raw file, both row orders. A conversion must
// fail exactly when the file holds no whole sample, and every PNG it writes must decode to the
// file's samples (zero where the last row is short). When the file is a complete square, the
// way back must give the file's bytes again. --fast must give the same samples.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Exception.h"
#include "PngReader.h"
#include "Quillmere.h"
#include "RawFile.h"
#include "QuillmereRaw.h"

namespace {

std::string Directory;

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "fuzz_convert: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/quillmere-fuzz-XXXXXX";
  Check(mkdtemp(pattern) != nullptr, "cannot make a working directory");
  Directory = pattern;
  // The conversion writes its size line to standard output; keep the fuzzer's console readable.
  dup2(open("/dev/null", O_WRONLY), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input = Directory + "/map.raw", output = Directory + "/map.png";
  std::FILE* file = std::fopen(input.c_str(), "wb");
  Check(file != nullptr && std::fwrite(data, 1, size, file) == size && std::fclose(file) == 0,
        "cannot write the input");

  const std::uint32_t side = SideForLength(static_cast<std::int64_t>(size));
  const std::size_t samples = size / 2;
  for (const bool invert : {false, true}) {
    try {
      ConvertHeightmap(input, output, invert);
      // --fast: other bytes, the same samples as the PNG checked below.
      const std::string fast = Directory + "/fast.png";
      ConvertHeightmapFast(input, fast, invert);
      Check(DecodePNG(fast).samples == DecodePNG(output).samples, "--fast gives other samples");
    } catch (const Exception&) {
      Check(samples == 0, "a conversion of whole samples failed");
      continue;
    }
    Check(samples > 0, "a file without samples was converted");
    const DecodedPNG png = DecodePNG(output);
    Check(png.error.empty(), "the PNG does not decode");
    Check(png.width == side && png.height == side && png.bitDepth == 16 && png.colorType == 0 &&
              png.interlace == 0,
          "wrong PNG header");
    for (std::uint32_t y = 0; y < side; ++y) {
      const std::size_t fileRow = invert ? side - 1 - y : y;
      for (std::uint32_t x = 0; x < side; ++x) {
        const std::size_t i = fileRow * side + x;
        const std::uint16_t expected =
            i < samples ? static_cast<std::uint16_t>(data[2 * i] | data[2 * i + 1] << 8) : 0;
        Check(png.samples[std::size_t{y} * side + x] == expected, "a sample differs");
      }
    }
    if (size != std::size_t{2} * side * side) continue;
    const std::string back = Directory + "/back.raw";
    ConvertPNGToHeightmap(output, back, invert);
    std::FILE* raw = std::fopen(back.c_str(), "rb");
    std::vector<std::uint8_t> bytes(size + 1);
    Check(raw != nullptr && std::fread(bytes.data(), 1, bytes.size(), raw) == size &&
              std::fclose(raw) == 0 && std::equal(data, data + size, bytes.begin()),
          "the way back does not give the raw file again");
  }
  return 0;
}
