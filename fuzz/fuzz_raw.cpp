// Fuzzes the way back: any bytes as a PNG stream, decoded from memory, in both row orders and in
// a layout the first byte chooses (byte order, floats, and the image's own size when it is not
// square). A decode may fail, but only with its own failure; it must never crash, read out of
// bounds or run away with memory (the fuzzer's limits), and what it gives must hold exactly one
// sample of the layout per pixel.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Exception.h"
#include "PNGUtils.h"
#include "QuillmereRaw.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "fuzz_raw: %s\n", what);
    std::abort();
  }
}

struct Memory {
  const std::uint8_t* next;
  std::size_t left;
};

void ReadMemory(png_structp png, png_bytep out, size_t length) {
  auto* memory = static_cast<Memory*>(png_get_io_ptr(png));
  if (length > memory->left) png_error(png, "Read Error");
  std::memcpy(out, memory->next, length);
  memory->next += length;
  memory->left -= length;
}

// The size the PNG's header gives, read from its bytes.
std::uint32_t HeaderWord(const std::uint8_t* data, std::size_t size, std::size_t at) {
  if (size < at + 4) return 0;
  return std::uint32_t{data[at]} << 24 | data[at + 1] << 16 | data[at + 2] << 8 | data[at + 3];
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The decoder writes its size line to standard output; keep the fuzzer's console readable.
  dup2(open("/dev/null", O_WRONLY), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t choice = data[0];
  ++data;
  --size;
  const std::uint32_t width = HeaderWord(data, size, 16), height = HeaderWord(data, size, 20);
  Layout layout;
  if (choice & 1) layout.order = ByteOrder::BigEndian;
  if (choice & 2) layout.kind = SampleKind::Float32;
  if (choice & 4) layout.range = HeightRange{-1000, 9000.5};
  if (choice & 8) layout.size = GridSize{width, height};
  if (!(choice & 2)) layout.range.reset();
  for (const bool invert : {false, true}) {
    Memory memory{data, size};
    try {
      const DecodedHeightmap decoded =
          DecodeHeightmapPNG(&memory, ReadMemory, "map.png", layout, invert);
      Check(decoded.size.width == width && decoded.size.height == height,
            "the size differs from the header's");
      Check(decoded.length == std::size_t{width} * height * layout.SampleBytes(),
            "the raw is not one sample per pixel");
    } catch (const Exception&) {
    }
  }
  return 0;
}
