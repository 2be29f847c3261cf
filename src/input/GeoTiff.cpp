#include "GeoTiff.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "Exception.h"
#include "Platform.h"

namespace {

// The GeoTIFF tags and GDAL's no-data tag, which libtiff does not know by itself.
constexpr ttag_t kPixelScaleTag = 33550, kTiepointTag = 33922, kGeoKeysTag = 34735,
                 kNoDataTag = 42113;
const TIFFFieldInfo kGeoFields[] = {
    {kPixelScaleTag, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1,
     const_cast<char*>("ModelPixelScaleTag")},
    {kTiepointTag, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1,
     const_cast<char*>("ModelTiepointTag")},
    {kGeoKeysTag, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_SHORT, FIELD_CUSTOM, 1, 1,
     const_cast<char*>("GeoKeyDirectoryTag")},
    {kNoDataTag, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0,
     const_cast<char*>("GDALNoDataValue")},
};

TIFFExtendProc ParentExtender = nullptr;

void ExtendTags(TIFF* tif) {
  TIFFMergeFieldInfo(tif, kGeoFields, sizeof kGeoFields / sizeof kGeoFields[0]);
  if (ParentExtender != nullptr) ParentExtender(tif);
}

void RegisterTags() {
  static std::once_flag once;
  std::call_once(once, [] {
    ParentExtender = TIFFSetTagExtender(ExtendTags);
    // Messages go to the handle's own handlers; the library prints nothing of its own.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
  });
}

// The file libtiff reads through, and the first error it reported.
struct Client {
  const FileHandle* file = nullptr;
  std::uint64_t position = 0, length = 0;
  std::string error;
};

tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t size) {
  auto* client = static_cast<Client*>(handle);
  if (size <= 0) return 0;
  const std::uint64_t left = client->length - std::min(client->position, client->length);
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(size), left));
  if (n > 0 && (!SeekTo(*client->file, static_cast<std::int64_t>(client->position)) ||
                !ReadFully(*client->file, buffer, n))) {
    return -1;
  }
  client->position += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t WriteProc(thandle_t, void*, tmsize_t) { return -1; }

toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
  auto* client = static_cast<Client*>(handle);
  std::uint64_t base = 0;
  if (whence == SEEK_CUR) base = client->position;
  if (whence == SEEK_END) base = client->length;
  client->position = base + offset;
  return client->position;
}

int CloseProc(thandle_t) { return 0; }

toff_t SizeProc(thandle_t handle) { return static_cast<Client*>(handle)->length; }

int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}

int ErrorProc(TIFF*, void* user, const char*, const char* format, va_list args) {
  auto* client = static_cast<Client*>(user);
  if (client->error.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    client->error = text;
  }
  return 1;
}

int WarningProc(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct CloseTiff {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffHandle = std::unique_ptr<TIFF, CloseTiff>;

struct CloseOptions {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

// A TIFF file opened for reading: its handle and what libtiff said.
struct OpenTiff {
  FileHandle file;
  Client client;
  TiffHandle tif;
};

// The TIFF header: byte order, then 42 (classic) or 43 (BigTIFF).
bool StartsTiff(const std::uint8_t* start, std::size_t size, bool* big, bool* bigEndian) {
  if (size < 4) return false;
  const bool little = start[0] == 'I' && start[1] == 'I';
  if (!little && !(start[0] == 'M' && start[1] == 'M')) return false;
  const unsigned version = little ? start[2] | start[3] << 8 : start[2] << 8 | start[3];
  *big = version == 43;
  *bigEndian = !little;
  return version == 42 || version == 43;
}

// Opens the file at path through libtiff when it starts with a TIFF header; the handle is
// empty when libtiff cannot open its first directory.
std::unique_ptr<OpenTiff> Open(const std::string& path, bool* big, bool* bigEndian) {
  auto open = std::make_unique<OpenTiff>();
  open->file = OpenInputFile(path, InputUse::SharedRead);
  if (!open->file) return nullptr;
  const std::int64_t length = FileLength(open->file);
  std::uint8_t start[4];
  if (length < 8 || !ReadFully(open->file, start, sizeof start) ||
      !StartsTiff(start, sizeof start, big, bigEndian)) {
    return nullptr;
  }
  RegisterTags();
  open->client.file = &open->file;
  open->client.length = static_cast<std::uint64_t>(length);
  const std::unique_ptr<TIFFOpenOptions, CloseOptions> options(TIFFOpenOptionsAlloc());
  if (!options) throw std::bad_alloc();
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
  // Within the fuzzer's own limit on one allocation.
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), tmsize_t{48} << 20);
#else
  // No strip or tile of a file the programs can hold is larger than the largest raw file.
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(kRawLengthLimit));
#endif
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), ErrorProc, &open->client);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), WarningProc, &open->client);
  // "m": read, never map the file into memory.
  open->tif.reset(TIFFClientOpenExt(path.c_str(), "rm", &open->client, ReadProc, WriteProc,
                                    SeekProc, CloseProc, SizeProc, MapProc, UnmapProc,
                                    options.get()));
  return open;
}

template <typename T>
T Field(TIFF* tif, ttag_t tag, T fallback) {
  T value = fallback;
  if (TIFFGetFieldDefaulted(tif, tag, &value) != 1) return fallback;
  return value;
}

// The doubles of a variable-length double tag.
std::vector<double> Doubles(TIFF* tif, ttag_t tag) {
  std::uint16_t count = 0;
  double* values = nullptr;
  if (TIFFGetField(tif, tag, &count, &values) != 1 || values == nullptr) return {};
  return std::vector<double>(values, values + count);
}

Georeference ReadPlace(TIFF* tif) {
  Georeference place;
  const std::vector<double> scale = Doubles(tif, kPixelScaleTag);
  if (scale.size() >= 2) {
    place.scaleX = scale[0];
    place.scaleY = scale[1];
  }
  const std::vector<double> tie = Doubles(tif, kTiepointTag);
  if (tie.size() >= 6) {
    place.tieI = tie[0];
    place.tieJ = tie[1];
    place.tieX = tie[3];
    place.tieY = tie[4];
  }
  std::uint16_t count = 0;
  std::uint16_t* keys = nullptr;
  if (TIFFGetField(tif, kGeoKeysTag, &count, &keys) == 1 && keys != nullptr && count >= 4) {
    // A header of four shorts, then four a key: id, location (0: the value itself), count, value.
    const std::size_t number = std::min<std::size_t>(keys[3], (count - 4) / 4);
    for (std::size_t k = 0; k < number; ++k) {
      const std::uint16_t* key = keys + 4 + 4 * k;
      if (key[1] != 0) continue;
      if (key[0] == 1025) place.point = key[3] == 2;  // GTRasterTypeGeoKey
      // ProjectedCSTypeGeoKey, then GeographicTypeGeoKey; 32767 is "user-defined".
      if (key[0] == 3072 && key[3] != 32767) {
        place.epsg = key[3];
        place.geographic = false;
      }
      // ProjLinearUnitsGeoKey: the metre, the foot, the US survey foot.
      if (key[0] == 3076) {
        if (key[3] == 9001) place.unitMetres = 1.0;
        if (key[3] == 9002) place.unitMetres = 0.3048;
        if (key[3] == 9003) place.unitMetres = 1200.0 / 3937.0;
      }
      if (key[0] == 2048 && key[3] != 32767 && !place.epsg) {
        place.epsg = key[3];
        place.geographic = true;
      }
    }
  }
  return place;
}

std::string CodecName(std::uint16_t compression) {
  if (compression == COMPRESSION_NONE) return "None";
  if (const TIFFCodec* codec = TIFFFindCODEC(compression)) return codec->name;
  return "compression " + std::to_string(compression);
}

}  // namespace

std::optional<TiffFacts> ReadTiffFacts(const std::string& path) {
  TiffFacts facts;
  const std::unique_ptr<OpenTiff> open = Open(path, &facts.bigTiff, &facts.bigEndian);
  if (!open || !open->tif) return std::nullopt;
  TIFF* tif = open->tif.get();
  facts.size = {Field<std::uint32_t>(tif, TIFFTAG_IMAGEWIDTH, 0),
                Field<std::uint32_t>(tif, TIFFTAG_IMAGELENGTH, 0)};
  const auto bits = Field<std::uint16_t>(tif, TIFFTAG_BITSPERSAMPLE, 1);
  const auto bands = Field<std::uint16_t>(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  const auto format = Field<std::uint16_t>(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
  const auto photometric = Field<std::uint16_t>(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  const auto compression = Field<std::uint16_t>(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  facts.predictor = Field<std::uint16_t>(tif, TIFFTAG_PREDICTOR, 1);
  facts.compression = CodecName(compression);
  facts.tiled = TIFFIsTiled(tif) != 0;
  if (facts.tiled) {
    facts.tile = {Field<std::uint32_t>(tif, TIFFTAG_TILEWIDTH, 0),
                  Field<std::uint32_t>(tif, TIFFTAG_TILELENGTH, 0)};
  }
  const auto refuse = [&](const std::string& what) {
    throw Exception("GeoTIFF with " + what + ": the programs read one band of 8- or 16-bit "
                    "integers or 32- or 64-bit floats (" + path + ")");
  };
  if (bands != 1) refuse(std::to_string(bands) + " bands");
  if (photometric == PHOTOMETRIC_PALETTE) refuse("a palette");
  if (format == SAMPLEFORMAT_COMPLEXINT || format == SAMPLEFORMAT_COMPLEXIEEEFP) {
    refuse("complex samples");
  }
  if (format == SAMPLEFORMAT_IEEEFP && (bits == 32 || bits == 64)) {
    facts.kind = SampleKind::Float32;
    facts.doubles = bits == 64;
  } else if (format == SAMPLEFORMAT_IEEEFP) {
    refuse(std::to_string(bits) + "-bit float samples");
  } else if (bits == 8 && format == SAMPLEFORMAT_UINT) {
    facts.kind = SampleKind::UInt8;
  } else if (bits == 16 && format == SAMPLEFORMAT_UINT) {
    facts.kind = SampleKind::UInt16;
  } else if (bits == 16 && format == SAMPLEFORMAT_INT) {
    facts.kind = SampleKind::Int16;
  } else {
    refuse(std::to_string(bits) + "-bit " +
           (format == SAMPLEFORMAT_INT ? "signed integer" : "integer") + " samples");
  }
  if (facts.size.width == 0 || facts.size.height == 0) {
    throw Exception("GeoTIFF with no sample: " + path);
  }
  if (compression != COMPRESSION_NONE && TIFFIsCODECConfigured(compression) == 0) {
    throw Exception("GeoTIFF compressed with " + facts.compression +
                    ", which this build of the programs cannot decode (" + path + ")");
  }
  char* nodata = nullptr;
  if (TIFFGetField(tif, kNoDataTag, &nodata) == 1 && nodata != nullptr) {
    double value;
    const char* end = nodata + std::strlen(nodata);
    while (end > nodata && (end[-1] == ' ' || end[-1] == '\0')) --end;
    char* parsed = nullptr;
    value = std::strtod(nodata, &parsed);
    if (parsed == end && end > nodata) facts.nodata = value;
  }
  facts.place = ReadPlace(tif);
  return facts;
}

RawFile LoadTiff(const std::string& path, const Layout& layout, const PieceRead& pieceRead,
                 const Keeping& keeping) {
  bool big = false, bigEndian = false;
  const std::unique_ptr<OpenTiff> open = Open(path, &big, &bigEndian);
  if (!open || !open->tif) throw Exception("Not a TIFF file any more: " + path);
  TIFF* tif = open->tif.get();
  const auto fail = [&]() -> Exception {
    return Exception("GeoTIFF cannot be read: " + path +
                     (open->client.error.empty() ? "" : " (" + open->client.error + ")"));
  };
  const GridSize size = *layout.size;
  const bool doubles = Field<std::uint16_t>(tif, TIFFTAG_BITSPERSAMPLE, 1) == 64;
  const std::size_t bytes = layout.SampleBytes();
  const std::size_t fileBytes = doubles ? 8 : bytes;
  MadeSamples decoded(size, layout.kind, path, "decoding " + path, keeping, pieceRead,
                      "File too large (2 GiB or more of samples): " + path);
  const std::uint64_t rowBytes = std::uint64_t{size.width} * bytes;

  // 64-bit floats as the nearest floats: the largest change, and the heights' own span.
  double moved = 0, low = INFINITY, high = -INFINITY;
  std::vector<std::uint8_t> wide;
  const auto narrow = [&](const std::uint8_t* from, std::uint8_t* to, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      double d;
      std::memcpy(&d, from + 8 * i, 8);
      const auto f = static_cast<float>(d);
      std::memcpy(to + 4 * i, &f, 4);
      if (std::isfinite(d) && !(layout.nodata && d == *layout.nodata)) {
        moved = std::max(moved, std::fabs(static_cast<double>(f) - d));
        low = std::min(low, d);
        high = std::max(high, d);
      }
    }
  };

  if (TIFFIsTiled(tif) == 0) {
    const std::uint32_t perStrip =
        std::min(Field<std::uint32_t>(tif, TIFFTAG_ROWSPERSTRIP, size.height), size.height);
    if (perStrip == 0) throw fail();
    const std::uint32_t strips = TIFFNumberOfStrips(tif);
    if (strips < (size.height + perStrip - 1) / perStrip) throw fail();
    for (std::uint32_t first = 0, strip = 0; first < size.height; first += perStrip, ++strip) {
      const std::uint32_t rows = std::min(perStrip, size.height - first);
      const std::size_t count = std::size_t{rows} * size.width;
      std::uint8_t* to = decoded.Room(rowBytes * first, count * bytes);
      const std::size_t want = count * fileBytes;
      std::uint8_t* into = to;
      if (doubles) {
        wide.resize(want);
        into = wide.data();
      }
      if (TIFFReadEncodedStrip(tif, strip, into, static_cast<tmsize_t>(want)) !=
          static_cast<tmsize_t>(want)) {
        throw fail();
      }
      if (doubles) narrow(wide.data(), to, count);
      decoded.Put(rowBytes * first, to, count * bytes);
    }
  } else {
    const GridSize tile{Field<std::uint32_t>(tif, TIFFTAG_TILEWIDTH, 0),
                        Field<std::uint32_t>(tif, TIFFTAG_TILELENGTH, 0)};
    if (tile.width == 0 || tile.height == 0) throw fail();
    const std::size_t tileBytes = std::size_t{tile.width} * tile.height * fileBytes;
    if (static_cast<std::uint64_t>(TIFFTileSize64(tif)) != tileBytes) throw fail();
    std::vector<std::uint8_t> tileSamples(tileBytes), narrowed(doubles ? tileBytes / 2 : 0);
    for (std::uint32_t y = 0; y < size.height; y += tile.height) {
      const std::uint32_t rows = std::min(tile.height, size.height - y);
      for (std::uint32_t x = 0; x < size.width; x += tile.width) {
        if (TIFFReadEncodedTile(tif, TIFFComputeTile(tif, x, y, 0, 0), tileSamples.data(),
                                static_cast<tmsize_t>(tileBytes)) !=
            static_cast<tmsize_t>(tileBytes)) {
          throw fail();
        }
        const std::uint8_t* from = tileSamples.data();
        if (doubles) {
          narrow(tileSamples.data(), narrowed.data(), std::size_t{tile.width} * tile.height);
          from = narrowed.data();
        }
        // Each of the tile's rows goes to its place in the map's row.
        const std::uint32_t columns = std::min(tile.width, size.width - x);
        for (std::uint32_t r = 0; r < rows; ++r) {
          decoded.Put(rowBytes * (y + r) + std::uint64_t{bytes} * x,
                      from + std::size_t{r} * tile.width * bytes, std::size_t{columns} * bytes);
        }
      }
    }
  }
  if (doubles && low <= high) {
    const HeightRange range = layout.range.value_or(HeightRange{low, high});
    const double level = (range.high - range.low) / 65535;
    if (moved > level / 2) {
      char text[160];
      std::snprintf(text, sizeof text,
                    "Precision: 64-bit floats read as the nearest 32-bit floats move heights by "
                    "up to %.3g, more than half of a level's %.3g",
                    moved, level);
      WriteConsoleLine(text);
    }
  }
  return decoded.Finish();
}

std::string TiffLibraryVersion() {
  // "LIBTIFF, Version 4.5.0\nCopyright ...": the number after "Version ".
  const std::string text = TIFFGetVersion();
  const std::size_t at = text.find("Version ");
  if (at == std::string::npos) return "unknown";
  const std::size_t from = at + 8;
  return text.substr(from, text.find_first_not_of("0123456789.", from) - from);
}
