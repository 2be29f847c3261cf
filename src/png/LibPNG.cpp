#include "LibPNG.h"

#include <isa-l.h>
#include <zlib.h>

bool LibPNGCompatible(png_uint_32 runtime, png_uint_32 built) {
  // Version numbers read MMmmrr: the release may differ, the major and minor may not.
  return runtime / 100 == built / 100;
}

bool LibPNGLoaded() { return LibPNGCompatible(png_access_version_number(), PNG_LIBPNG_VER); }

std::string LibraryVersions() {
  return std::string("libpng ") + png_get_libpng_ver(nullptr) + ", zlib " + zlibVersion() +
         ", ISA-L " + std::to_string(ISAL_MAJOR_VERSION) + "." + std::to_string(ISAL_MINOR_VERSION) +
         "." + std::to_string(ISAL_PATCH_VERSION);
}
