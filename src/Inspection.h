// The report quillmere --info writes on a raw file: which layouts fit its length, and which of
// them the data looks like.
#pragma once

#include <string>

#include "Layout.h"

// Writes the report on the raw file at InputPath: its length, the layouts that fit it exactly
// (a 16-bit square, a float square, and layout's size when given), their heights in both byte
// orders, the byte order under which neighbouring heights vary least, and a verdict line that
// starts with "Looks like:". Throws an Exception when the file cannot be read.
void InspectHeightmap(const std::string& InputPath, const Layout& layout);
