// The inspection of a raw file: which layout its bytes most likely have, from a header file
// beside it, its name, or its heights. quillmere --info writes the report; --auto converts with
// its verdict.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "Layout.h"
#include "RawFile.h"

// Writes the report on the raw file at InputPath: its length, what a header file or its name
// says, the layouts that fit it (squares of each kind, layout's size when given, or the grid
// whose rows line up best), their heights in each byte order and sign, the order and sign under
// which neighbouring heights vary least, a likely no-data value, and a verdict line that starts
// with "Looks like:", preceded when unclear by a line that says why. layout's offset, size and
// no-data value are taken as given. Throws an Exception when the file cannot be read.
void InspectHeightmap(const std::string& InputPath, const Layout& layout);

// The layout the report on the file at InputPath names, with what the user gave (user, given)
// in place of what was found; writes it as the line "Layout: ..." with where it came from.
// Throws "Layout unclear: PATH (see --info)" when the report names none.
Layout FoundLayout(const std::string& InputPath, const Layout& user, const LayoutGiven& given);

// What the file at InputPath reads as when taken as a raw heightmap ("9 x 9, 16-bit,
// little-endian"), for a program given one by mistake; none when no layout reads as a map or
// the file cannot be read.
std::optional<std::string> RawReading(const std::string& InputPath);

// The warning, if any, about the heights a conversion is about to write from the file at
// InputPath, read in layout as a grid of size: count samples at data (after the offset), which
// is length bytes long. It names the better reading when the file's name or a header beside it
// gives another layout (unless compareSource is false, as for a layout the inspection found),
// when the classic side rule squares a length that is no square, or when another layout reads
// clearly better than this one (byte order, sign, width, kind), and says so when this one is
// no map at all. The common case reads a small sample of rows, in the tests --info uses; every
// read is told to read (its bytes), as a mapped file's pages are counted.
std::optional<std::string> ReadingWarning(const std::string& InputPath, const Layout& layout,
                                          GridSize size, const SampleBytes& data,
                                          std::uint64_t length, bool compareSource,
                                          const std::function<void(std::size_t)>& read = {});
