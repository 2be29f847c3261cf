#include "QuillmereRaw.h"

#include <vector>

#include "Exception.h"
#include "PNGStream.h"
#include "PNGUtils.h"
#include "Platform.h"
#include "Progress.h"

void ConvertPNGToHeightmap(const std::string& InputPath, const std::string& OutputPath,
                           bool Invert) {
  Buffer HeightData;
  std::size_t Length;
  int SampleBits;
  {
    FileHandle input = OpenInputFile(InputPath);
    if (!input) throw Exception("Error opening file: " + InputPath);
    PNGInput source(input);
    PNGReader reader(&source, PNGReadData);
    const PNGHeader header = reader.ReadHeader();
    if (header.width != header.height) {
      throw Exception("Image is not square: " + std::to_string(header.width) + " x " +
                      std::to_string(header.height));
    }
    const std::uint32_t Side = header.width;
    if (Side >= kRawSideLimit) {
      throw Exception("Image too large (side " + std::to_string(kRawSideLimit) +
                      " or more): " + InputPath);
    }
    WriteConsoleLine("Heightmap size: " + std::to_string(Side) + " x " + std::to_string(Side));

    // Image row y is file row y, or file row Side - 1 - y when inverted.
    const std::size_t RowBytes = std::size_t{2} * Side;
    Length = RowBytes * Side;
    HeightData = AllocateBuffer(Length);
    std::vector<std::uint8_t*> RowPointers(Side);
    for (std::uint32_t y = 0; y < Side; ++y) {
      RowPointers[y] = HeightData.get() + RowBytes * (Invert ? Side - 1 - y : y);
    }
    SetProgressTotal(reader.RowsToRead());
    switch (reader.ReadImage(RowPointers.data())) {
      case PNGPixels::Grey:
        break;
      case PNGPixels::NotGrey:
        throw Exception("Not a greyscale image: " + InputPath);
      case PNGPixels::Transparent:
        throw Exception("Image has transparent pixels: " + InputPath);
    }
    SampleBits = header.SampleBits();
  }

  if (SampleBits < 16) {
    ClearProgressLine();
    WriteErrorLine("Warning: " + std::to_string(SampleBits) +
                   "-bit samples: the heightmap has only " + std::to_string(1u << SampleBits) +
                   " height levels");
  }
  ReplacementFile output;
  if (!output.Open(OutputPath)) throw Exception("Error opening file: " + OutputPath);
  if (!WriteFully(output.File(), HeightData.get(), Length) || !output.Commit()) {
    throw Exception("Raw write error");
  }
}
