// Fuzzes the whole conversion: any bytes as the raw file, both row orders. The first byte picks
// the layout. In the classic layout (first byte below 128) a conversion must fail exactly when
// the file holds no whole sample, and every PNG it writes must decode to the file's samples (zero
// where the last row is short); when the file is a complete square, the way back must give the
// file's bytes again. In the others (byte order, each kind of sample, ranges up to the limits of a
// float, no-data values that make random void masks, a width, a resize or tiles, all from the
// bytes after) a conversion must fail only with its own failure, tiles must stitch back, and a
// 16-bit layout must come back through the way back byte for byte. --fast must give the same
// samples. Four more modes (first byte 64 to 127) must fail only with the programs' own
// failures: a header file beside the raw (the inspection, then --auto's conversion), offsets and
// sizes at the limits of their types, a set of tiles, any bytes as its PNGs, stitched, and an
// ESRI ASCII grid or TIFF file.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "Exception.h"
#include "HeaderFile.h"
#include "Input.h"
#include "Inspection.h"
#include "Options.h"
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

namespace {

void WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  Check(file != nullptr && std::fwrite(data, 1, size, file) == size && std::fclose(file) == 0,
        "cannot write the input");
}

std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  Check(file != nullptr, "cannot read a result");
  std::vector<std::uint8_t> bytes;
  for (int c; (c = std::fgetc(file)) != EOF;) bytes.push_back(static_cast<std::uint8_t>(c));
  std::fclose(file);
  return bytes;
}

// Ranges at and near the limits of a float, and ordinary ones.
const HeightRange kRanges[] = {{-3.5, 1e6},
                               {-3.4028234663852886e38, 3.4028234663852886e38},
                               {-1e-38, 1e-38},
                               {1.401298464324817e-45, 2.802596928649634e-45},
                               {4000, 4010},
                               {-32768, 32767}};

// Any layout: the conversion fails only with its own failure, its PNG has the size it says,
// and 16-bit layouts without voids come back. The first byte picks the byte order, the kind
// (16-bit, signed, 8-bit, float), a width from the next byte, the row order, a range and a
// no-data value from the bytes after; a last control byte asks for a resize or tiles.
void FuzzLayout(std::uint8_t choice, const std::uint8_t* data, std::size_t size) {
  if (size < 3) return;
  const std::uint8_t widthByte = data[0], rangeByte = data[1], extra = data[2];
  data += 3;
  size -= 3;
  Layout layout;
  if (choice & 1) layout.order = ByteOrder::BigEndian;
  layout.kind = std::array{SampleKind::UInt16, SampleKind::Int16, SampleKind::UInt8,
                           SampleKind::Float32}[choice >> 1 & 3];
  if (layout.kind == SampleKind::UInt8) layout.order = ByteOrder::LittleEndian;
  if (choice & 8) {
    const std::uint32_t width = 1u + widthByte % 64u;
    layout.size = GridSize{width, static_cast<std::uint32_t>(
                                      std::max<std::size_t>(1, size / layout.SampleBytes() / width))};
  }
  if (choice & 32 && layout.Ranged()) layout.range = kRanges[rangeByte % std::size(kRanges)];
  if (choice & 64) {
    // A no-data value the kind can hold: a void mask wherever the samples take it.
    layout.nodata = layout.kind == SampleKind::Int16 ? rangeByte - 128.0 : rangeByte;
  }
  Reshaping reshaping;
  if (extra & 1) reshaping.resize = GridSize{2u + (extra >> 1) % 16u, 2u + (extra >> 4) % 8u};
  if (extra & 2 && !(extra & 1)) reshaping.tiles = GridSize{1u + (extra >> 2) % 3u, 1u + (extra >> 4) % 3u};
  const std::string input = Directory + "/layout.raw", output = Directory + "/layout.png";
  WriteFile(input, data, size);
  const bool invert = (choice & 16) != 0;
  try {
    ConvertHeightmap(input, output, invert, layout, reshaping);
  } catch (const Exception&) {
    return;
  }
  if (reshaping.tiles) {
    // The tiles stitch back into one map, which the tiles' own sizes give.
    const DecodedPNG first = DecodePNG(Directory + "/layout_x0_y0.png");
    Check(first.error.empty(), "a tile does not decode");
    Layout back;
    back.size = GridSize{reshaping.tiles->width * (first.width - 1) + 1,
                         reshaping.tiles->height * (first.height - 1) + 1};
    ConvertPNGToHeightmap(Directory + "/layout_x0_y0.png", Directory + "/stitched.raw", invert,
                          back, Reshaping{.tiles = GridSize{}});
    for (std::uint32_t r = 0; r < reshaping.tiles->height; ++r) {
      for (std::uint32_t c = 0; c < reshaping.tiles->width; ++c) {
        std::remove((Directory + "/layout_x" + std::to_string(c) + "_y" + std::to_string(r) + ".png").c_str());
      }
    }
    return;
  }
  const DecodedPNG png = DecodePNG(output);
  Check(png.error.empty(), "a layout's PNG does not decode");
  if (reshaping.resize) {
    Check(png.width == reshaping.resize->width && png.height == reshaping.resize->height,
          "a resized PNG has another size");
    return;
  }
  if (layout.kind != SampleKind::UInt16 || layout.nodata) return;
  const std::string back = Directory + "/layout-back.raw";
  Layout backLayout = layout;
  backLayout.size = GridSize{png.width, png.height};
  ConvertPNGToHeightmap(output, back, invert, backLayout);
  const std::vector<std::uint8_t> bytes = ReadFile(back);
  // A square from the side rule may end in a short row, which comes back padded with zeros.
  const std::size_t whole = std::min(size / 2 * 2, bytes.size());
  Check(bytes.size() == std::size_t{2} * png.width * png.height &&
            std::equal(data, data + whole, bytes.begin()) &&
            std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(whole), bytes.end(),
                        [](std::uint8_t b) { return b == 0; }),
        "a 16-bit layout does not come back");
}

// Offsets and sizes at and near the limits of their types.
const std::uint64_t kOffsets[] = {0, 1, 4095, (std::uint64_t{1} << 31) - 1, std::uint64_t{1} << 63,
                                  18446741874686296064ull, ~std::uint64_t{0}};
const GridSize kSizes[] = {{1, 1}, {4294967295u, 4294967295u}, {2147483648u, 2147483648u},
                           {65536, 65536}, {1048576, 1048576}, {4294967295u, 1}, {1, 4294967295u}};

// The first byte (64 to 127) picks the mode; the rest is the mode's.
void FuzzOtherInputs(std::uint8_t choice, const std::uint8_t* data, std::size_t size) {
  if (size < 2) return;
  const std::string raw = Directory + "/map.bil", png = Directory + "/map.png";
  if (choice < 96) {
    // A header file of the first data[0] * 4 bytes beside a raw of the rest.
    const std::size_t header = std::min<std::size_t>(size - 1, std::size_t{data[0]} * 4);
    WriteFile(Directory + "/map.hdr", data + 1, header);
    WriteFile(raw, data + 1 + header, size - 1 - header);
    try {
      InspectHeightmap(raw, Layout{});
      const Layout found = FoundLayout(raw, Layout{}, LayoutGiven{});
      if (!LayoutRefusal(found)) ConvertHeightmap(raw, png, (choice & 1) != 0, found);
    } catch (const Exception&) {
    }
    std::remove((Directory + "/map.hdr").c_str());
    return;
  }
  if (choice < 112) {
    // An offset and a size from the tables, for the inspection, the conversion and the way back.
    Layout layout;
    layout.offset = kOffsets[data[0] % std::size(kOffsets)];
    if (data[0] & 0x80) layout.size = kSizes[data[1] % std::size(kSizes)];
    layout.kind = std::array{SampleKind::UInt16, SampleKind::Int16, SampleKind::UInt8,
                             SampleKind::Float32}[data[1] >> 6];
    WriteFile(raw, data + 2, size - 2);
    for (const auto& step : {0, 1, 2}) {
      try {
        if (step == 0) InspectHeightmap(raw, layout);
        if (step == 1) ConvertHeightmap(raw, png, false, layout);
        if (step == 2) ConvertPNGToHeightmap(png, Directory + "/back.raw", false, layout);
      } catch (const Exception&) {
      }
    }
    return;
  }
  if (choice >= 120) {
    // An ESRI ASCII grid: the bytes after a header of a small size, or (data[0] from 128) the
    // bytes alone, header and all, which may be a TIFF file too. A file read in its own format
    // must convert to an image of the size it gives.
    const std::string grid = Directory + "/map.asc";
    std::string text;
    if (data[0] < 128) {
      text = "ncols " + std::to_string(data[0] % 40 + 1) + "\nnrows " +
             std::to_string(data[1] % 40 + 1) + "\nxllcorner 0\nyllcorner 0\ncellsize 1\n";
    }
    text.append(reinterpret_cast<const char*>(data + 2), size - 2);
    WriteFile(grid, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    try {
      const Layout layout = FormatLayout(grid, Layout{}, LayoutGiven{});
      if (!layout.size || GridBytes(*layout.size, 8).value_or(~0ull) <= (32u << 20)) {
        InspectHeightmap(grid, Layout{});
      }
    } catch (const Exception&) {
    }
    try {
      const Layout layout = FormatLayout(grid, Layout{}, LayoutGiven{});
      // A TIFF header may declare any size: within the fuzzer's limit on one allocation only.
      const bool held = layout.size && GridBytes(*layout.size, 8).value_or(~0ull) <= (32u << 20);
      if (layout.format != InputFormat::Raw && held && !LayoutRefusal(layout)) {
        ConvertHeightmap(grid, png, false, layout);
        const DecodedPNG image = DecodePNG(png);
        Check(image.error.empty() && image.width == layout.size->width &&
                  image.height == layout.size->height,
              "a grid converted to an image of another size");
      }
    } catch (const Exception&) {
    }
    std::remove(png.c_str());
    return;
  }
  // A set of tiles: the bytes cut at data[0] * 16 into two tiles' PNGs, and a third tile whose
  // index is picked from the limits of a set.
  const std::size_t cut = std::min<std::size_t>(size - 1, std::size_t{data[0]} * 16);
  static const char* const kThird[] = {"t_x0_y1.png", "t_x2_y0.png", "t_x4294967295_y0.png",
                                       "t_x1073741824_y0.png", "t_x1_y1.png"};
  const std::string third = Directory + "/" + kThird[data[1] % std::size(kThird)];
  WriteFile(Directory + "/t_x0_y0.png", data + 2, cut > 1 ? cut - 1 : 0);
  WriteFile(Directory + "/t_x1_y0.png", data + 1 + cut, size - 1 - cut);
  if (data[1] & 0x80) WriteFile(third, data + 2, cut > 1 ? cut - 1 : 0);
  try {
    ConvertPNGToHeightmap(Directory + "/t_x0_y0.png", Directory + "/t.raw", (choice & 1) != 0, Layout{},
                          Reshaping{.tiles = GridSize{}});
  } catch (const Exception&) {
  }
  std::remove(third.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 0 && data[0] >= 128) {
    FuzzLayout(data[0], data + 1, size - 1);
    return 0;
  }
  if (size > 0 && data[0] >= 64) {
    FuzzOtherInputs(data[0], data + 1, size - 1);
    return 0;
  }
  if (size > 0) {
    ++data;
    --size;
  }
  const std::string input = Directory + "/map.raw", output = Directory + "/map.png";
  WriteFile(input, data, size);

  const std::uint32_t side = SideForLength(static_cast<std::int64_t>(size));
  const std::size_t samples = size / 2;
  // A file that begins as a PNG does is refused, whatever follows, and so is a short text that
  // reads as a header file (an ENVI first line, or NROWS and NCOLS keys).
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  const bool refused = (size >= 8 && std::equal(kSignature, kSignature + 8, data)) ||
                       (size < 4096 &&
                        IsHeaderText(std::string_view(reinterpret_cast<const char*>(data), size)));
  for (const bool invert : {false, true}) {
    try {
      ConvertHeightmap(input, output, invert);
      // --fast: other bytes, the same samples as the PNG checked below.
      const std::string fast = Directory + "/fast.png";
      ConvertHeightmapFast(input, fast, invert);
      Check(DecodePNG(fast).samples == DecodePNG(output).samples, "--fast gives other samples");
    } catch (const Exception&) {
      Check(samples == 0 || refused, "a conversion of whole samples failed");
      continue;
    }
    Check(samples > 0 && !refused, "a file without samples, a PNG or a header was converted");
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
