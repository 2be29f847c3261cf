// Reading a raw heightmap file: held for sole use while it is read, refused when it is too
// large, is a PNG image or a header file, and measured against its layout.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "Layout.h"
#include "Platform.h"

// Raw files of this length or more are beyond the format's signed 32-bit length.
constexpr std::int64_t kRawLengthLimit = std::int64_t{1} << 31;

struct RawFile {
  Buffer data;
  std::uint8_t* samples = nullptr;  // the file's bytes after the layout's offset, within data
  std::size_t length = 0;           // of the bytes at samples
  GridSize size;                    // the grid the layout gives; none for ReadRawBytes
};

// Called with each piece of the samples as soon as it is read: its bytes and their number, a
// whole number of samples except at the end.
using PieceRead = std::function<void(const std::uint8_t* piece, std::size_t bytes)>;

// Reads the samples of the file at path after writing the size line of the grid that layout gives
// it, handing every piece to pieceRead when given. 8-bit samples are read into the second half of
// a buffer twice their length, so that they can be widened to 16 bits where they lie. Throws
// Exception: the file cannot be opened or read, is too large, is a PNG image or a header file,
// or its length does not fit the layout.
RawFile LoadRawFile(const std::string& path, const Layout& layout,
                    const PieceRead& pieceRead = {});

// Reads the whole file at path with the same refusals, whatever its length.
RawFile ReadRawBytes(const std::string& path);

// The side of the square 16-bit grid a file of length bytes holds: the integer nearest to the
// square root of the number of whole samples.
std::uint32_t SideForLength(std::int64_t length);

// The grid length bytes of samples hold in layout (after its offset): a given size must match
// the length exactly, and so must a square of any kind but the classic one, which follows the
// side rule. Throws the size mismatch, naming path.
GridSize GridForLength(const Layout& layout, std::int64_t length, const std::string& path);
