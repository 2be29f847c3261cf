#include "Quillmere.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "Exception.h"
#include "PNGStream.h"
#include "PNGUtils.h"
#include "Platform.h"
#include "Progress.h"

namespace {

// Inputs of this length or more are beyond the signed 32-bit length of the raw format.
constexpr std::int64_t kInputLengthLimit = std::int64_t{1} << 31;

}  // namespace

std::uint32_t SideForLength(std::int64_t length) {
  return static_cast<std::uint32_t>(std::llround(std::sqrt(static_cast<long double>(length / 2))));
}

namespace {

void Convert(const std::string& InputPath, const std::string& OutputPath, bool Invert, bool Fast) {
  Buffer HeightData;
  std::size_t Length;
  std::uint32_t Side;
  {
    FileHandle input = OpenInputFile(InputPath);
    if (!input) throw Exception("Error opening file: " + InputPath);
    const std::int64_t length = FileLength(input);
    if (length < 0) throw Exception("Error reading file: " + InputPath);
    if (length >= kInputLengthLimit) {
      throw Exception("File too large (2 GiB or more): " + InputPath);
    }
    Length = static_cast<std::size_t>(length);
    Side = SideForLength(length);
    WriteConsoleLine("Heightmap size: " + std::to_string(Side) + " x " + std::to_string(Side));
    HeightData = AllocateBuffer(Length);
    const bool read = ReadFully(input, HeightData.get(), Length);
    input.Close();
    if (!read) throw Exception("Error reading file: " + InputPath);
  }

  FileHandle output = OpenOutputFile(OutputPath);
  if (!output) throw Exception("Error opening file: " + OutputPath);

  // The rows stay where they were read; entry 0 is the image's top row.
  const std::size_t RowBytes = std::size_t{2} * Side;
  std::vector<png_bytep> RowPointers(Side);
  for (std::uint32_t row = 0; row < Side; ++row) {
    RowPointers[Invert ? Side - 1 - row : row] = HeightData.get() + RowBytes * row;
  }
  // A file a few samples short of the square ends in an incomplete row: its missing samples are
  // taken as 0 (a final odd byte is no sample), so the library never reads past the data.
  std::vector<png_byte> LastRow;
  if (RowBytes * Side > Length) {
    const std::size_t start = RowBytes * (Side - 1);
    LastRow.assign(RowBytes, 0);
    std::memcpy(LastRow.data(), HeightData.get() + start, Length / 2 * 2 - start);
    RowPointers[Invert ? 0 : Side - 1] = LastRow.data();
  }

  SetProgressTotal(Side);
  if (Fast) {
    WriteFastPNG(&output, PNGWriteData, RowPointers.data(), Side, UsableProcessorCount());
  } else {
    WritePNG(&output, PNGWriteData, RowPointers.data(), Side);
  }
  // A write the system reports only when the file is closed is lost data all the same.
  if (!output.Close()) throw Exception("PNG write error");
}

}  // namespace

void ConvertHeightmap(const std::string& InputPath, const std::string& OutputPath, bool Invert) {
  Convert(InputPath, OutputPath, Invert, false);
}

void ConvertHeightmapFast(const std::string& InputPath, const std::string& OutputPath,
                          bool Invert) {
  Convert(InputPath, OutputPath, Invert, true);
}
