#include "Quillmere.h"

#include <cstring>
#include <vector>

#include "Exception.h"
#include "HeightMapping.h"
#include "PNGStream.h"
#include "PNGUtils.h"
#include "Platform.h"
#include "Progress.h"
#include "RawFile.h"

namespace {

void Convert(const std::string& InputPath, const std::string& OutputPath, bool Invert,
             const Layout& layout, bool Fast) {
  // Floats are scanned for their range piece by piece as the file is read.
  const bool floats = layout.kind == SampleKind::Float32;
  FloatScan scan(layout.order);
  const PieceRead scanPiece = [&](const std::uint8_t* piece, std::size_t bytes) {
    scan.Add(piece, bytes / 4);
  };
  RawFile raw = LoadRawFile(InputPath, layout, floats ? scanPiece : PieceRead());
  const GridSize size = raw.size;
  bool bigEndian = layout.BigEndian();
  if (floats) {
    const std::size_t count = std::size_t{size.width} * size.height;
    const HeightRange range =
        FloatHeightRange(scan, raw.data.get(), count, size.width, layout.range, InputPath);
    WriteConsoleLine("Height range: " + HeightText(range.low) + " to " + HeightText(range.high));
    FloatsToSamples(raw.data.get(), count, layout.order, range);
    bigEndian = false;
  }

  FileHandle output = OpenOutputFile(OutputPath);
  if (!output) throw Exception("Error opening file: " + OutputPath);

  // The rows stay where they were read; entry 0 is the image's top row.
  const std::size_t RowBytes = std::size_t{2} * size.width;
  std::vector<png_bytep> RowPointers(size.height);
  for (std::uint32_t row = 0; row < size.height; ++row) {
    RowPointers[Invert ? size.height - 1 - row : row] = raw.data.get() + RowBytes * row;
  }
  // A file a few samples short of the square ends in an incomplete row: its missing samples are
  // taken as 0 (a final odd byte is no sample), so the library never reads past the data.
  std::vector<png_byte> LastRow;
  if (RowBytes * size.height > raw.length) {
    const std::size_t start = RowBytes * (size.height - 1);
    LastRow.assign(RowBytes, 0);
    std::memcpy(LastRow.data(), raw.data.get() + start, raw.length / 2 * 2 - start);
    RowPointers[Invert ? 0 : size.height - 1] = LastRow.data();
  }

  const SampleRows rows{RowPointers.data(), size.width, size.height, bigEndian};
  SetProgressTotal(size.height);
  if (Fast) {
    WriteFastPNG(&output, PNGWriteData, rows, UsableProcessorCount());
  } else {
    WritePNG(&output, PNGWriteData, rows);
  }
  // A write the system reports only when the file is closed is lost data all the same.
  if (!output.Close()) throw Exception("PNG write error");
}

}  // namespace

void ConvertHeightmap(const std::string& InputPath, const std::string& OutputPath, bool Invert,
                      const Layout& layout) {
  Convert(InputPath, OutputPath, Invert, layout, false);
}

void ConvertHeightmapFast(const std::string& InputPath, const std::string& OutputPath,
                          bool Invert, const Layout& layout) {
  Convert(InputPath, OutputPath, Invert, layout, true);
}
