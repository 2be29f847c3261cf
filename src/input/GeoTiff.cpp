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

namespace {

// Decodes a TIFF's image into made samples a part at a time: a strip, or a row of tiles. 64-bit
// floats become the nearest floats, and the largest change and the heights' span are noted.
class TiffDecoder {
 public:
  // Throws Exception when the file's strips or tiles do not make its image.
  TiffDecoder(std::unique_ptr<OpenTiff> open, const std::string& path, const Layout& layout)
      : open_(std::move(open)),
        path_(path),
        size_(*layout.size),
        nodata_(layout.nodata),
        bytes_(layout.SampleBytes()),
        rowBytes_(std::uint64_t{size_.width} * bytes_) {
    TIFF* tif = open_->tif.get();
    doubles_ = Field<std::uint16_t>(tif, TIFFTAG_BITSPERSAMPLE, 1) == 64;
    fileBytes_ = doubles_ ? 8 : bytes_;
    tiled_ = TIFFIsTiled(tif) != 0;
    if (!tiled_) {
      partRows_ = std::min(Field<std::uint32_t>(tif, TIFFTAG_ROWSPERSTRIP, size_.height),
                           size_.height);
      if (partRows_ == 0) throw Failure();
      if (TIFFNumberOfStrips(tif) < Parts()) throw Failure();
    } else {
      tile_ = {Field<std::uint32_t>(tif, TIFFTAG_TILEWIDTH, 0),
               Field<std::uint32_t>(tif, TIFFTAG_TILELENGTH, 0)};
      if (tile_.width == 0 || tile_.height == 0) throw Failure();
      const std::size_t tileBytes = std::size_t{tile_.width} * tile_.height * fileBytes_;
      if (static_cast<std::uint64_t>(TIFFTileSize64(tif)) != tileBytes) throw Failure();
      partRows_ = tile_.height;
      tileSamples_.resize(tileBytes);
      narrowed_.resize(doubles_ ? tileBytes / 2 : 0);
    }
  }

  bool Doubles() const { return doubles_; }
  std::uint32_t Parts() const {
    return static_cast<std::uint32_t>((std::uint64_t{size_.height} + partRows_ - 1) / partRows_);
  }
  // The bytes of the samples one part makes, but the last.
  std::uint64_t PartBytes() const { return rowBytes_ * partRows_; }

  // Decodes part into decoded. Throws Exception.
  void Decode(std::uint32_t part, MadeSamples* decoded) {
    TIFF* tif = open_->tif.get();
    const std::uint32_t first = part * partRows_;
    const std::uint32_t rows = std::min(partRows_, size_.height - first);
    if (!tiled_) {
      const std::size_t count = std::size_t{rows} * size_.width;
      std::uint8_t* to = decoded->Room(rowBytes_ * first, count * bytes_);
      const std::size_t want = count * fileBytes_;
      std::uint8_t* into = to;
      if (doubles_) {
        wide_.resize(want);
        into = wide_.data();
      }
      if (TIFFReadEncodedStrip(tif, part, into, static_cast<tmsize_t>(want)) !=
          static_cast<tmsize_t>(want)) {
        throw Failure();
      }
      if (doubles_) Narrow(wide_.data(), to, count);
      decoded->Put(rowBytes_ * first, to, count * bytes_);
      return;
    }
    const auto tileBytes = static_cast<tmsize_t>(tileSamples_.size());
    for (std::uint32_t x = 0; x < size_.width; x += tile_.width) {
      if (TIFFReadEncodedTile(tif, TIFFComputeTile(tif, x, first, 0, 0), tileSamples_.data(),
                              tileBytes) != tileBytes) {
        throw Failure();
      }
      const std::uint8_t* from = tileSamples_.data();
      if (doubles_) {
        Narrow(tileSamples_.data(), narrowed_.data(), std::size_t{tile_.width} * tile_.height);
        from = narrowed_.data();
      }
      // Each of the tile's rows goes to its place in the map's row.
      const std::uint32_t columns = std::min(tile_.width, size_.width - x);
      for (std::uint32_t r = 0; r < rows; ++r) {
        decoded->Put(rowBytes_ * (first + r) + std::uint64_t{bytes_} * x,
                     from + std::size_t{r} * tile_.width * bytes_, std::size_t{columns} * bytes_);
      }
    }
  }

  // Once every part is decoded: when 64-bit floats read as the nearest floats moved a height by
  // more than half a level of the range (the given one, or the heights' own), says so.
  void WarnOfPrecision(const std::optional<HeightRange>& given) const {
    if (!doubles_ || low_ > high_) return;
    const HeightRange range = given.value_or(HeightRange{low_, high_});
    const double level = (range.high - range.low) / 65535;
    if (moved_ > level / 2) {
      char text[160];
      std::snprintf(text, sizeof text,
                    "Precision: 64-bit floats read as the nearest 32-bit floats move heights by "
                    "up to %.3g, more than half of a level's %.3g",
                    moved_, level);
      WriteConsoleLine(text);
    }
  }

 private:
  Exception Failure() const {
    return Exception("GeoTIFF cannot be read: " + path_ +
                     (open_->client.error.empty() ? "" : " (" + open_->client.error + ")"));
  }

  void Narrow(const std::uint8_t* from, std::uint8_t* to, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      double d;
      std::memcpy(&d, from + 8 * i, 8);
      const auto f = static_cast<float>(d);
      std::memcpy(to + 4 * i, &f, 4);
      if (std::isfinite(d) && !(nodata_ && d == *nodata_)) {
        moved_ = std::max(moved_, std::fabs(static_cast<double>(f) - d));
        low_ = std::min(low_, d);
        high_ = std::max(high_, d);
      }
    }
  }

  std::unique_ptr<OpenTiff> open_;
  std::string path_;
  GridSize size_;
  std::optional<double> nodata_;
  std::size_t bytes_, fileBytes_ = 0;
  std::uint64_t rowBytes_;
  bool doubles_ = false, tiled_ = false;
  GridSize tile_;
  std::uint32_t partRows_ = 0;
  double moved_ = 0, low_ = INFINITY, high_ = -INFINITY;
  std::vector<std::uint8_t> wide_, tileSamples_, narrowed_;
};

// A TIFF's samples decoded a part at a time as they are first read, into a scratch file.
class TiffOnDemand final : public SamplesOnDemand {
 public:
  TiffOnDemand(MadeSamples samples, TiffDecoder decoder, std::uint64_t length)
      : samples_(std::move(samples)),
        decoder_(std::move(decoder)),
        length_(length),
        made_(decoder_.Parts(), false) {}

  std::pair<std::size_t, std::size_t> Make(std::size_t at, std::size_t n) override {
    if (n == 0) return {at, at};
    const std::uint64_t part = decoder_.PartBytes();
    const auto first = static_cast<std::uint32_t>(at / part);
    const auto last = static_cast<std::uint32_t>(
        std::min<std::uint64_t>((std::uint64_t{at} + n - 1) / part, made_.size() - 1));
    for (std::uint32_t p = first; p <= last; ++p) {
      if (made_[p]) continue;
      decoder_.Decode(p, &samples_);
      made_[p] = true;
    }
    return {static_cast<std::size_t>(part * first),
            static_cast<std::size_t>(std::min(length_, part * (last + 1)))};
  }

  void Read(std::size_t at, std::size_t n, std::uint8_t* out) override {
    samples_.Get(at, n, out);
  }

 private:
  MadeSamples samples_;
  TiffDecoder decoder_;
  std::uint64_t length_;
  std::vector<bool> made_;
};

}  // namespace

RawFile LoadTiff(const std::string& path, const Layout& layout, const PieceRead& pieceRead,
                 const Keeping& keeping) {
  bool big = false, bigEndian = false;
  std::unique_ptr<OpenTiff> open = Open(path, &big, &bigEndian);
  if (!open || !open->tif) throw Exception("Not a TIFF file any more: " + path);
  const GridSize size = *layout.size;
  MadeSamples decoded(size, layout.kind, path, "decoding " + path, keeping, pieceRead,
                      "File too large (2 GiB or more of samples): " + path);
  TiffDecoder decoder(std::move(open), path, layout);
  // A job that reads a part of a large map decodes the parts it reads, each once, into a scratch
  // file. That pays where the parts are many: the rows every job reads here and there over the
  // map (the set's identity, the reading check, about a hundred) leave most of them undecoded;
  // a map of a few dozen large tiles would be decoded nearly whole, through windows, for
  // nothing. Every part is decoded where its pieces are handed on, and 64-bit floats, whose loss
  // of precision is judged over the whole map.
  constexpr std::uint32_t kLeastParts = 256;
  if (keeping.place == Keeping::Place::OnDemand && decoded.InScratchFile() && !pieceRead &&
      !decoder.Doubles() && decoder.Parts() >= kLeastParts) {
    RawFile raw;
    raw.size = size;
    raw.length = static_cast<std::size_t>(std::uint64_t{size.width} * size.height *
                                          layout.SampleBytes());
    raw.onDemand =
        std::make_unique<TiffOnDemand>(std::move(decoded), std::move(decoder), raw.length);
    return raw;
  }
  for (std::uint32_t part = 0; part < decoder.Parts(); ++part) decoder.Decode(part, &decoded);
  decoder.WarnOfPrecision(layout.range);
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
