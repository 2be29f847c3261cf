// The program's one contact with the PNG library: its operations are used under their own
// names from <png.h>, and this module answers whether the library found at run time can be used.
#pragma once

#include <png.h>

#include <string>

// True when the PNG library in use at run time is compatible with the headers the program was
// built against (same major and minor version).
bool LibPNGLoaded();

// True when a library of version number runtime (as png_access_version_number gives it, such as
// 10639 for 1.6.39) can serve a program built against headers of version number built.
bool LibPNGCompatible(png_uint_32 runtime, png_uint_32 built);

// The versions of the PNG library and of zlib in use, and of the ISA-L built in, as
// "libpng 1.6.39, zlib 1.2.13, ISA-L 2.30.0".
std::string LibraryVersions();
