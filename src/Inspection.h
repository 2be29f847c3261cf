// The inspection of a raw file: which layout its bytes most likely have, from a header file
// beside it, its name, or its heights. quillmere --info writes the report; --auto converts with
// its verdict.
#pragma once

#include <optional>
#include <string>

#include "Layout.h"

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
