#include "RawFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>

#include "Exception.h"
#include "HeaderFile.h"

namespace {

// The bytes every PNG file begins with.
constexpr std::uint8_t kPNGSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// a * b as decimal digits, without overflow for any 64-bit a and small b.
std::string Product(std::uint64_t a, unsigned b) {
  std::string digits = std::to_string(a), result;
  unsigned carry = 0;
  for (auto d = digits.rbegin(); d != digits.rend(); ++d) {
    const unsigned value = static_cast<unsigned>(*d - '0') * b + carry;
    result.insert(result.begin(), static_cast<char>('0' + value % 10));
    carry = value / 10;
  }
  for (; carry > 0; carry /= 10) result.insert(result.begin(), static_cast<char>('0' + carry % 10));
  return result;
}

// A header file is text of a few hundred bytes; its start tells it from samples.
constexpr std::size_t kHeaderLook = 4096;

// Opens the file (for sole use unless shared), learns its length and refuses a PNG image or a
// header file; the file is left at its start.
FileHandle OpenRaw(const std::string& path, std::size_t* length, bool shared = false,
                   bool large = false) {
  FileHandle input = OpenInputFile(path, shared ? InputUse::SharedRead : InputUse::Sole);
  if (!input) throw Exception("Error opening file: " + path);
  const std::int64_t size = FileLength(input);
  if (size < 0) throw Exception("Error reading file: " + path);
  if (size >= kRawLengthLimit && (!large || static_cast<std::uint64_t>(size) > SIZE_MAX)) {
    throw Exception("File too large (2 GiB or more): " + path);
  }
  *length = static_cast<std::size_t>(size);
  std::uint8_t start[kHeaderLook];
  const std::size_t look = std::min(*length, sizeof start);
  if (!ReadFully(input, start, look) || !SeekTo(input, 0)) {
    throw Exception("Error reading file: " + path);
  }
  if (look >= sizeof kPNGSignature && std::memcmp(start, kPNGSignature, sizeof kPNGSignature) == 0) {
    throw Exception("Input is a PNG image, not a raw heightmap: " + path +
                    " (quillmere-raw converts it back)");
  }
  if (look < kHeaderLook &&
      IsHeaderText(std::string_view(reinterpret_cast<const char*>(start), look))) {
    throw Exception("Input is a header file, not a raw heightmap: " + path +
                    " (the samples are in the file beside it)");
  }
  return input;
}

// Reads raw->length bytes from the file's position to raw->samples, handing each piece on as it
// arrives.
void ReadAll(const std::string& path, FileHandle input, RawFile* raw,
             const PieceRead& pieceRead = {}) {
  bool read = true;
  for (std::size_t at = 0; read && at < raw->length; at += RawFile::kPieceBytes) {
    const std::size_t bytes = std::min(RawFile::kPieceBytes, raw->length - at);
    read = ReadFully(input, raw->samples + at, bytes);
    if (read && pieceRead) pieceRead(raw->samples + at, bytes);
  }
  input.Close();
  if (!read) throw Exception("Error reading file: " + path);
}

}  // namespace

void RawFile::Window(std::size_t at, std::size_t n) {
  // Reads that go on from the window (within 1 MiB of it), forward through the map or, for an
  // image whose top row is the map's last, backward, take a window of 16 MiB: it reaches forward
  // from a read after the window and back from a read before it. A read that lies apart (a row
  // here and there over the map) takes 1 MiB. Either takes more when more bytes are asked for.
  // Samples made on demand are made first, and the window stays within the parts made with
  // them, so that nothing unmade is read.
  constexpr std::size_t kApart = std::size_t{1} << 20;
  const std::size_t end = windowAt_ + windowBytes_;
  const bool near = windowBytes_ > 0 && ((at >= windowAt_ && at <= end + kApart) ||
                                         (at < windowAt_ && at + n + kApart >= windowAt_));
  std::size_t low = 0, high = length;
  if (onDemand) std::tie(low, high) = onDemand->Make(at, n);
  const std::size_t bytes = std::min(high - low, std::max(n, near ? kTouchedBytes : kApart));
  std::size_t from = at;
  if (at < windowAt_) from = at + n >= low + bytes ? at + n - bytes : low;
  from = std::min(from, high - bytes);
  if (window_.size() < bytes) window_.resize(bytes);
  windowAt_ = windowBytes_ = 0;
  if (onDemand) {
    onDemand->Read(from, bytes, window_.data());
  } else if (!ReadFullyAt(file, start + static_cast<std::int64_t>(from), window_.data(), bytes)) {
    throw Exception(readError);
  }
  windowAt_ = from;
  windowBytes_ = bytes;
}

std::uint32_t SideForLength(std::int64_t length) {
  return static_cast<std::uint32_t>(std::llround(std::sqrt(static_cast<long double>(length / 2))));
}

GridSize GridForLength(const Layout& layout, std::int64_t length, const std::string& path) {
  const auto bytes = static_cast<unsigned>(layout.SampleBytes());
  // Only the classic conversion, with no option, takes a file of no sample on to the image
  // library, which refuses it; any other layout refuses it here, before an output is opened.
  if (static_cast<std::uint64_t>(length) < bytes && !layout.size &&
      !(layout.Classic() && layout.offset == 0 && !layout.nodata)) {
    throw Exception("No sample: " + path + " holds no " + KindText(layout.kind) + " sample" +
                    (layout.offset > 0 ? " after an offset of " + std::to_string(layout.offset)
                                       : std::string()));
  }
  GridSize size;
  if (layout.size) {
    size = *layout.size;
  } else if (layout.kind == SampleKind::UInt16) {
    const std::uint32_t side = SideForLength(length);
    return {side, side};
  } else {
    const auto side = static_cast<std::uint32_t>(
        std::llround(std::sqrt(static_cast<long double>(length / bytes))));
    size = {side, side};
  }
  const std::uint64_t samples = std::uint64_t{size.width} * size.height;
  if (samples > static_cast<std::uint64_t>(length) / bytes ||
      samples * bytes != static_cast<std::uint64_t>(length)) {
    const std::string after =
        layout.offset > 0 ? " after an offset of " + std::to_string(layout.offset) : "";
    // What would make it fit: extra bytes before a given grid may be a header; any other
    // length may hold another grid, which the inspection looks for.
    std::string hint = "; see --info for the layouts that fit";
    if (layout.size && samples <= static_cast<std::uint64_t>(length) / bytes) {
      hint = "; --offset " + std::to_string(static_cast<std::uint64_t>(length) - samples * bytes +
                                            layout.offset) +
             " would skip the extra bytes at the start";
    }
    throw Exception("Size mismatch: " + path + " has " + std::to_string(length) + " bytes" +
                    after + ", " + SizeText(size) + " samples need " + Product(samples, bytes) +
                    hint);
  }
  return size;
}

RawFile LoadRawFile(const std::string& path, const Layout& layout, const PieceRead& pieceRead,
                    SampleHolding holding) {
  RawFile raw;
  std::size_t fileLength = 0;
  // Beyond 2 GiB the file is only read where it lies: mapped, or a window at a time.
  const bool mapped = holding == SampleHolding::Mapped;
  FileHandle input = OpenRaw(path, &fileLength, layout.sharedRead, mapped && !layout.Classic());
  if (layout.offset > fileLength) {
    throw Exception("Size mismatch: " + path + " has " + std::to_string(fileLength) +
                    " bytes, fewer than the offset of " + std::to_string(layout.offset));
  }
  raw.length = fileLength - static_cast<std::size_t>(layout.offset);
  raw.size = GridForLength(layout, static_cast<std::int64_t>(raw.length), path);
  WriteConsoleLine("Heightmap size: " + SizeText(raw.size));
  if (mapped && raw.length > 0) {
    raw.start = static_cast<std::int64_t>(layout.offset);
    raw.mapping = MapInputFile(input, fileLength, path);
    if (raw.Mapped()) raw.samples = const_cast<std::uint8_t*>(raw.mapping.data()) + layout.offset;
    // Where the system cannot map it (no address space for it), it is read a window at a time.
    raw.file = std::move(input);
    raw.readError = "Error reading file: " + path;
    if (pieceRead) raw.Scan(0, raw.length, pieceRead);
    raw.Release();
    return raw;
  }
  // 8-bit samples are widened in place to the image's 16 bits: they are read into the second
  // half of a buffer of twice their length.
  const std::size_t room = layout.kind == SampleKind::UInt8 ? raw.length : 0;
  raw.data = AllocateBuffer(room + raw.length);
  raw.samples = raw.data.get() + room;
  if (!SeekTo(input, static_cast<std::int64_t>(layout.offset))) {
    throw Exception("Error reading file: " + path);
  }
  ReadAll(path, std::move(input), &raw, pieceRead);
  return raw;
}

RawFile MapRawBytes(const std::string& path) {
  RawFile raw;
  FileHandle input = OpenRaw(path, &raw.length);
  if (raw.length > 0) {
    raw.mapping = MapInputFile(input, raw.length, path);
    if (raw.Mapped()) {
      raw.samples = const_cast<std::uint8_t*>(raw.mapping.data());
      raw.file = std::move(input);
      return raw;
    }
  }
  raw.data = AllocateBuffer(raw.length);
  raw.samples = raw.data.get();
  ReadAll(path, std::move(input), &raw);
  return raw;
}

MadeSamples::MadeSamples(GridSize size, SampleKind kind, const std::string& path,
                         const std::string& doing, const Keeping& keeping,
                         const PieceRead& pieceRead, const std::string& tooLarge)
    : kind_(kind),
      kept_(keeping.place != Keeping::Place::Nowhere),
      path_(path),
      doing_(doing),
      tooLarge_(tooLarge),
      pieceRead_(pieceRead) {
  const std::optional<std::uint64_t> length = GridBytes(size, Layout::SampleBytesOf(kind));
  if (!length) throw Exception(tooLarge);
  length_ = *length;
  raw_.size = size;
  if (!kept_) return;
  if ((keeping.place == Keeping::Place::Scratch || keeping.place == Keeping::Place::OnDemand) &&
      length_ > kHeldBytes && length_ <= SIZE_MAX) {
    folder_ = keeping.folder.empty() ? "." : keeping.folder;
    scratch_ = OpenScratchFile(keeping.folder);
  }
  if (scratch_) return;
  // Where no scratch file can be made, the samples are held, as a smaller map's are.
  Hold();
}

void MadeSamples::Hold() {
  if (length_ >= static_cast<std::uint64_t>(kRawLengthLimit)) throw Exception(tooLarge_);
  raw_.length = static_cast<std::size_t>(length_);
  // 8-bit samples lie in the second half of a buffer twice their length, as a raw file's do.
  const std::size_t room = kind_ == SampleKind::UInt8 ? raw_.length : 0;
  raw_.data = AllocateBuffer(room + raw_.length);
  raw_.samples = raw_.data.get() + room;
}

std::uint8_t* MadeSamples::Room(std::uint64_t at, std::size_t n) {
  if (kept_ && !scratch_) return raw_.samples + at;
  if (band_.size() < n) band_.resize(n);
  return band_.data();
}

void MadeSamples::Put(std::uint64_t at, const std::uint8_t* bytes, std::size_t n) {
  if (!kept_) {
    // Only handed on.
  } else if (scratch_) {
    if (!WriteFullyAt(scratch_, static_cast<std::int64_t>(at), bytes, n)) {
      throw Exception("Error writing scratch file in " + folder_ + " (" + doing_ + ")");
    }
  } else if (bytes != raw_.samples + at) {
    std::memcpy(raw_.samples + at, bytes, n);
  }
  if (pieceRead_ && n > 0) pieceRead_(bytes, n);
}

void MadeSamples::Get(std::uint64_t at, std::size_t n, std::uint8_t* out) {
  if (!scratch_) {
    if (out != raw_.samples + at) std::memcpy(out, raw_.samples + at, n);
  } else if (!ReadFullyAt(scratch_, static_cast<std::int64_t>(at), out, n)) {
    throw Exception("Error reading scratch file in " + folder_ + " (" + doing_ + ")");
  }
}

RawFile MadeSamples::Finish() {
  if (!scratch_) return std::move(raw_);  // held, or kept nowhere
  raw_.length = static_cast<std::size_t>(length_);
  raw_.mapping = MapInputFile(scratch_, length_, path_);
  if (raw_.Mapped()) raw_.samples = const_cast<std::uint8_t*>(raw_.mapping.data());
  // Where the system cannot map it (no address space left for it), it is read a window at a time.
  raw_.file = std::move(scratch_);
  raw_.readError = "Error reading scratch file in " + folder_ + " (" + doing_ + ")";
  return std::move(raw_);
}
