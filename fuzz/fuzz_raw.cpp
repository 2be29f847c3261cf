// Fuzzes the way back: any bytes as a PNG stream, decoded from memory, in both row orders and in
// a layout the first byte chooses (byte order, each kind of sample, ranges up to the limits of a
// float, an offset, and the image's own size when it is not square). A decode may fail, but only with its own failure; it must never crash, read out of
// bounds or run away with memory (the fuzzer's limits), and what it gives must hold exactly one
// sample of the layout per pixel.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "Exception.h"
#include "HeightRecord.h"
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

std::uint32_t Word(const std::uint8_t* data, std::size_t size, std::size_t at) {
  if (size < at + 4) return 0;
  return std::uint32_t{data[at]} << 24 | data[at + 1] << 16 | data[at + 2] << 8 | data[at + 3];
}

struct HeaderSize {
  std::uint32_t width = 0, height = 0;
};

// The size the PNG's header gives, read from its bytes. The header is the first IHDR chunk, not
// the first chunk: the decoder passes over an ancillary chunk ahead of it (a bad checksum on one
// is only a warning), so the chunks are walked as the decoder walks them.
HeaderSize ReadHeaderSize(const std::uint8_t* data, std::size_t size) {
  for (std::size_t at = 8; at <= size && size - at >= 8;) {
    const std::uint32_t length = Word(data, size, at);
    if (std::memcmp(data + at + 4, "IHDR", 4) == 0) {
      return {Word(data, size, at + 8), Word(data, size, at + 12)};
    }
    if (length > size) break;
    at += std::size_t{length} + 12;
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The decoder writes its size line to standard output; keep the fuzzer's console readable.
  dup2(open("/dev/null", O_WRONLY), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Every input is also a height record's text: one that is read must read back the same once
  // written again.
  {
    std::string problem;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const std::optional<HeightRecord> record = ParseRecord(text, &problem)) {
      const std::optional<HeightRecord> again = ParseRecord(RecordText(*record), &problem);
      Check(again.has_value() && RecordText(*again) == RecordText(*record),
            "a record read does not read back as itself");
    } else {
      Check(!problem.empty(), "a record refused without a reason");
    }
  }
  if (size == 0) return 0;
  const std::uint8_t choice = data[0];
  ++data;
  --size;
  const auto [width, height] = ReadHeaderSize(data, size);
  // A row (of up to 8 bytes a pixel, 16-bit RGBA), and the table of rows, are single
  // allocations: images wider or taller than the fuzzer lets one allocation be are legal PNG,
  // and not what is fuzzed here.
  if (width > (8u << 20) || height > (4u << 20)) return 0;
  Layout layout;
  if (choice & 1) layout.order = ByteOrder::BigEndian;
  layout.kind = std::array{SampleKind::UInt16, SampleKind::Int16, SampleKind::UInt8,
                           SampleKind::Float32}[choice >> 1 & 3];
  if (layout.kind == SampleKind::UInt8) layout.order = ByteOrder::LittleEndian;
  if (choice & 8) layout.size = GridSize{width, height};
  // Ranges up to the limits of a float, and one whose floats are coarser than its steps.
  if (choice & 16 && layout.Ranged()) {
    layout.range = choice & 64 ? HeightRange{-3.4028234663852886e38, 3.4028234663852886e38}
                               : HeightRange{4000, 4010};
  }
  if (choice & 32) layout.offset = 1 + choice % 7;
  // Offsets that no raw file can have, with or without a size: refused, never wrapped.
  if ((choice & 0x60) == 0x60 && size > 0) {
    static const std::uint64_t kLarge[] = {(std::uint64_t{1} << 31) - 1, std::uint64_t{1} << 63,
                                           ~std::uint64_t{0}};
    layout.offset = kLarge[data[size - 1] % 3];
  }
  for (const bool invert : {false, true}) {
    Memory memory{data, size};
    try {
      const DecodedHeightmap decoded =
          DecodeHeightmapPNG(&memory, ReadMemory, "map.png", layout, invert);
      Check(decoded.size.width == width && decoded.size.height == height,
            "the size differs from the header's");
      Check(decoded.length == std::size_t{width} * height * layout.SampleBytes() + layout.offset,
            "the raw is not its offset and one sample per pixel");
      // A range's heights are finite floats, whatever the range.
      if (layout.kind == SampleKind::Float32) {
        for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
          float h;
          std::memcpy(&h, decoded.data.get() + layout.offset + 4 * i, 4);
          if (layout.BigEndian()) {
            h = std::bit_cast<float>(__builtin_bswap32(std::bit_cast<std::uint32_t>(h)));
          }
          Check(std::isfinite(h), "a height is not finite");
        }
      }
    } catch (const Exception&) {
    }
  }
  return 0;
}
