#include "AsciiGrid.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "Exception.h"
#include "Platform.h"

// The floats are stored in the machine's order, which their layout names as little-endian.
static_assert(std::endian::native == std::endian::little);

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// The next white-space separated word of text from *at, moving *at past it; empty at the end.
std::string_view NextWord(std::string_view text, std::size_t* at) {
  while (*at < text.size() && IsSpace(text[*at])) ++*at;
  const std::size_t start = *at;
  while (*at < text.size() && !IsSpace(text[*at])) ++*at;
  return text.substr(start, *at - start);
}

bool ParseDouble(std::string_view text, double* value) {
  // A leading plus sign, which from_chars does not take, is a number's all the same.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  const auto result = std::from_chars(text.data(), text.data() + text.size(), *value);
  return !text.empty() && result.ec == std::errc() && result.ptr == text.data() + text.size();
}

}  // namespace

std::optional<AsciiGridHeader> ReadAsciiGridHeader(std::string_view start) {
  AsciiGridHeader header;
  bool columns = false, rows = false, x = false, y = false, cell = false, dx = false, dy = false;
  std::size_t at = 0;
  for (;;) {
    const std::size_t wordStart = at;
    const std::string_view key = NextWord(start, &at);
    if (key.empty()) return std::nullopt;
    double number;
    if (ParseDouble(key, &number)) {
      // The first number: the header has ended.
      if (!columns || !rows || !x || !y || !(cell || (dx && dy))) return std::nullopt;
      header.dataStart = wordStart;
      while (header.dataStart < start.size() && IsSpace(start[header.dataStart])) {
        ++header.dataStart;
      }
      return header;
    }
    const std::string name = Lower(key);
    const std::string_view word = NextWord(start, &at);
    double value;
    if (word.empty() || !ParseDouble(word, &value)) return std::nullopt;
    const auto count = [&](std::uint32_t* side, bool* seen) {
      if (!(value >= 1 && value <= 0xffffffff && value == std::floor(value))) return false;
      *side = static_cast<std::uint32_t>(value);
      *seen = true;
      return true;
    };
    bool known = true;
    if (name == "ncols") {
      known = count(&header.size.width, &columns);
    } else if (name == "nrows") {
      known = count(&header.size.height, &rows);
    } else if (name == "xllcorner" || name == "xllcenter") {
      header.x = value;
      header.centre = name == "xllcenter";
      x = true;
    } else if (name == "yllcorner" || name == "yllcenter") {
      header.y = value;
      y = true;
    } else if (name == "cellsize") {
      header.dx = header.dy = value;
      cell = true;
    } else if (name == "dx") {
      header.dx = value;
      dx = true;
    } else if (name == "dy") {
      header.dy = value;
      dy = true;
    } else if (name == "nodata_value") {
      header.nodata = value;
    } else {
      known = false;
    }
    if (!known) return std::nullopt;
  }
}

RawFile LoadAsciiGrid(const std::string& path, const AsciiGridHeader& header,
                      const PieceRead& pieceRead, bool shared,
                      const Keeping& keeping) {
  FileHandle input = OpenInputFile(path, shared ? InputUse::SharedRead : InputUse::Sole);
  if (!input) throw Exception("Error opening file: " + path);
  const std::int64_t fileLength = FileLength(input);
  if (fileLength < 0 || !SeekTo(input, 0)) throw Exception("Error reading file: " + path);
  MadeSamples decoded(header.size, SampleKind::Float32, path, "decoding " + path, keeping,
                      pieceRead, "Grid too large (2 GiB or more of floats): " + path);
  const std::uint64_t count = std::uint64_t{header.size.width} * header.size.height;

  // The text is read in pieces; a number cut by a piece's end is carried into the next one.
  constexpr std::size_t kPiece = 1 << 20;
  std::vector<char> text(kPiece + 64);
  std::size_t carried = 0;       // bytes of a cut number at the start of text
  std::uint64_t consumed = 0;    // bytes of the file before text[0]
  std::uint64_t line = 1, lineStart = 0;  // the line of the position parsed, and where it began
  std::uint64_t toSkip = header.dataStart;
  // The heights are made a stretch at a time where the decoded samples give room for them.
  constexpr std::uint64_t kStretch = std::uint64_t{1} << 18;
  std::uint64_t filled = 0, handed = 0, stretchEnd = 0;
  std::uint8_t* out = nullptr;
  const auto place = [&](std::uint64_t offset) {
    return "line " + std::to_string(line) + ", column " + std::to_string(offset - lineStart + 1) +
           ": " + path;
  };
  // Puts the heights made since the last time, and gives room for the next stretch.
  const auto hand = [&] {
    if (filled > handed) decoded.Put(4 * handed, out, static_cast<std::size_t>(4 * (filled - handed)));
    handed = filled;
    stretchEnd = std::min(count, filled + kStretch);
    out = decoded.Room(4 * filled, static_cast<std::size_t>(4 * (stretchEnd - filled)));
  };
  hand();
  bool end = false;
  while (!end) {
    const std::size_t want = std::min<std::uint64_t>(
        kPiece, static_cast<std::uint64_t>(fileLength) - consumed - carried);
    if (want > 0 && !ReadFully(input, text.data() + carried, want)) {
      throw Exception("Error reading file: " + path);
    }
    std::size_t size = carried + want;
    end = consumed + size == static_cast<std::uint64_t>(fileLength);
    std::size_t at = 0;
    // The header's bytes, counted for the lines.
    while (toSkip > 0 && at < size) {
      if (text[at] == '\n') {
        ++line;
        lineStart = consumed + at + 1;
      }
      ++at;
      --toSkip;
    }
    for (;;) {
      while (at < size && IsSpace(text[at])) {
        if (text[at] == '\n') {
          ++line;
          lineStart = consumed + at + 1;
        }
        ++at;
      }
      std::size_t stop = at;
      while (stop < size && !IsSpace(text[stop])) ++stop;
      if (at == size) break;
      if (stop == size && !end) break;  // cut by the piece's end
      const char* first = text.data() + at;
      if (*first == '+') ++first;
      float value;
      const auto result = std::from_chars(first, text.data() + stop, value);
      if (result.ptr != text.data() + stop || result.ec == std::errc::invalid_argument) {
        throw Exception("Not a number at " + place(consumed + at) + " (\"" +
                        std::string(text.data() + at, std::min<std::size_t>(stop - at, 40)) +
                        "\")");
      }
      if (result.ec == std::errc::result_out_of_range) {
        // Beyond a float, or so small that it is none: the no-data value may be either.
        double wide;
        if (header.nodata && ParseDouble(std::string_view(first, text.data() + stop - first), &wide) &&
            wide == *header.nodata) {
          value = static_cast<float>(wide);
        } else {
          throw Exception("Not a height a float holds at " + place(consumed + at) + " (\"" +
                          std::string(text.data() + at, std::min<std::size_t>(stop - at, 40)) +
                          "\")");
        }
      }
      if (filled == count) {
        throw Exception("More numbers than " + SizeText(header.size) + " at " +
                        place(consumed + at));
      }
      if (filled == stretchEnd) hand();
      std::memcpy(out + 4 * (filled++ - handed), &value, 4);
      at = stop;
    }
    hand();
    // What is left (a cut number) moves to the front.
    carried = size - at;
    if (carried > 64) {
      throw Exception("Not a number at " + place(consumed + at) + " (a word of over 64 characters)");
    }
    std::memmove(text.data(), text.data() + at, carried);
    consumed += at;
  }
  input.Close();
  if (filled < count) {
    throw Exception("Fewer numbers than " + SizeText(header.size) + ": " +
                    std::to_string(filled) + " of " + std::to_string(count) +
                    " before the end at " + place(consumed));
  }
  return decoded.Finish();
}
