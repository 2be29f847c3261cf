#include "QuillmereRaw.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "Exception.h"
#include "HeightMapping.h"
#include "PNGStream.h"
#include "PNGUtils.h"
#include "Progress.h"
#include "RawFile.h"

namespace {

// The refusal of an image whose size the layout does not accept, if any.
std::optional<std::string> SizeRefusal(const PNGHeader& header, const Layout& layout,
                                       const std::string& path) {
  const GridSize size{header.width, header.height};
  if (layout.size && size != *layout.size) {
    return "Image is " + SizeText(size) + ", not " + SizeText(*layout.size) + ": " + path;
  }
  if (!layout.size && size.width != size.height) {
    return "Image is not square: " + SizeText(size) + " (give --size " +
           std::to_string(size.width) + "x" + std::to_string(size.height) + " to accept it)";
  }
  const std::uint64_t bytes = std::uint64_t{size.width} * size.height * layout.SampleBytes();
  if (bytes >= static_cast<std::uint64_t>(kRawLengthLimit)) {
    if (layout.Classic()) {
      return "Image too large (side " + std::to_string(kRawSideLimit) + " or more): " + path;
    }
    return "Image too large (a raw file of 2 GiB or more): " + path;
  }
  return std::nullopt;
}

std::optional<std::string> PixelRefusal(PNGPixels pixels, const std::string& path) {
  switch (pixels) {
    case PNGPixels::Grey:
      return std::nullopt;
    case PNGPixels::NotGrey:
      return "Not a greyscale image: " + path;
    case PNGPixels::Transparent:
      return "Image has transparent pixels: " + path;
  }
  return std::nullopt;
}

// The heights of floats written without --range: 0 to 1.
HeightRange FloatRange(const Layout& layout) { return layout.range.value_or(HeightRange{0, 1}); }

// Decodes the image into 16-bit little-endian samples at samples, rows of width; image row y
// goes to file row y, or to file row height - 1 - y when inverted.
PNGPixels DecodeSamples(PNGReader* reader, const PNGHeader& header, std::uint8_t* samples,
                        bool Invert) {
  const std::size_t RowBytes = std::size_t{2} * header.width;
  std::vector<std::uint8_t*> RowPointers(header.height);
  for (std::uint32_t y = 0; y < header.height; ++y) {
    RowPointers[y] = samples + RowBytes * (Invert ? header.height - 1 - y : y);
  }
  SetProgressTotal(reader->RowsToRead());
  return reader->ReadImage(RowPointers.data());
}

}  // namespace

DecodedHeightmap DecodeHeightmapPNG(void* ioContext, png_rw_ptr readData, const std::string& path,
                                    const Layout& layout, bool Invert) {
  PNGReader reader(ioContext, readData);
  const PNGHeader header = reader.ReadHeader();
  if (const auto refusal = SizeRefusal(header, layout, path)) throw Exception(*refusal);
  DecodedHeightmap decoded;
  decoded.size = {header.width, header.height};
  WriteConsoleLine("Heightmap size: " + SizeText(decoded.size));
  const bool floats = layout.kind == SampleKind::Float32;
  if (floats) {
    const HeightRange range = FloatRange(layout);
    WriteConsoleLine("Height range: " + HeightText(range.low) + " to " + HeightText(range.high));
  }

  // Floats are made in place: the samples are decoded into the second half of the buffer and
  // spread forward over it, each float written at or before the samples still to be read.
  const std::size_t count = std::size_t{header.width} * header.height;
  decoded.length = count * layout.SampleBytes();
  decoded.data = AllocateBuffer(decoded.length);
  std::uint8_t* samples = decoded.data.get() + (floats ? 2 * count : 0);
  if (const auto refusal = PixelRefusal(DecodeSamples(&reader, header, samples, Invert), path)) {
    throw Exception(*refusal);
  }
  if (floats) {
    SamplesToFloats(samples, count, decoded.data.get(), layout.order, FloatRange(layout));
  } else if (layout.BigEndian()) {
    SwapSampleBytes(samples, count);
  }
  decoded.sampleBits = header.SampleBits();
  return decoded;
}

void ConvertPNGToHeightmap(const std::string& InputPath, const std::string& OutputPath,
                           bool Invert, const Layout& layout) {
  DecodedHeightmap decoded;
  {
    // Other readers may read the image at the same time; a writer may not.
    FileHandle input = OpenInputFile(InputPath, InputUse::SharedRead);
    if (!input) throw Exception("Error opening file: " + InputPath);
    PNGInput source(input);
    decoded = DecodeHeightmapPNG(&source, PNGReadData, InputPath, layout, Invert);
  }

  if (decoded.sampleBits < 16) {
    ClearProgressLine();
    WriteErrorLine("Warning: " + std::to_string(decoded.sampleBits) +
                   "-bit samples: the heightmap has only " +
                   std::to_string(1u << decoded.sampleBits) + " height levels");
  }
  switch (WriteReplacing(OutputPath, decoded.data.get(), decoded.length)) {
    case WriteOutcome::Written:
      return;
    case WriteOutcome::NotOpened:
      throw Exception("Error opening file: " + OutputPath);
    case WriteOutcome::NotWritten:
      throw Exception("Raw write error");
    case WriteOutcome::LeftIncomplete:
      throw Exception("Raw write error: " + OutputPath + " is incomplete");
  }
}

void InspectPNG(const std::string& InputPath, const Layout& layout) {
  FileHandle input = OpenInputFile(InputPath, InputUse::SharedRead);
  if (!input) throw Exception("Error opening file: " + InputPath);
  PNGInput source(input);
  PNGReader reader(&source, PNGReadData);
  reader.RecordChunks();
  const PNGHeader header = reader.ReadHeader();
  static const char* const kColourTypes[] = {"greyscale", "?", "RGB", "palette",
                                             "greyscale with alpha", "?", "RGBA"};
  WriteConsoleLine("Size: " + SizeText({header.width, header.height}));
  WriteConsoleLine("Bit depth: " + std::to_string(header.bitDepth));
  WriteConsoleLine(std::string("Colour type: ") + kColourTypes[header.colorType]);
  WriteConsoleLine(std::string("Interlacing: ") + (header.interlaced ? "Adam7" : "none"));

  std::optional<std::string> refusal = SizeRefusal(header, layout, InputPath);
  // The heights are read whatever the size, as long as they fit in memory as a raw would.
  const std::uint64_t count = std::uint64_t{header.width} * header.height;
  std::optional<HeightRange> heights;
  if (count * 2 < static_cast<std::uint64_t>(kRawLengthLimit)) {
    Buffer samples = AllocateBuffer(static_cast<std::size_t>(count * 2));
    const auto pixels = PixelRefusal(DecodeSamples(&reader, header, samples.get(), false),
                                     InputPath);
    if (pixels) {
      refusal = refusal.value_or(*pixels);
    } else if (count > 0) {
      unsigned low = 65535, high = 0;
      for (std::size_t i = 0; i < count; ++i) {
        const unsigned v = samples[2 * i] | unsigned{samples[2 * i + 1]} << 8;
        low = std::min(low, v);
        high = std::max(high, v);
      }
      heights = HeightRange{static_cast<double>(low), static_cast<double>(high)};
    }
  }
  std::vector<std::string> chunks = reader.Chunks();
  if (header.transparency) chunks.insert(chunks.begin(), "tRNS");
  std::string list;
  for (const std::string& name : chunks) list += (list.empty() ? "" : ", ") + name;
  WriteConsoleLine("Ancillary chunks: " + (list.empty() ? std::string("none") : list));
  if (heights) {
    WriteConsoleLine("Height range: " + std::to_string(static_cast<unsigned>(heights->low)) +
                     " to " + std::to_string(static_cast<unsigned>(heights->high)));
  }
  WriteConsoleLine(refusal ? "Accepted: no: " + *refusal : std::string("Accepted: yes"));
}
