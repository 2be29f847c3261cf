/*
 * Turns the text of an ESRI or ENVI header, or a file name in the SRTM pattern, into the layout
 * and place of a raw grid. FindHeader tries two header paths and turns to the name only when
 * neither gives a file that opens; ReadHeaderText picks the parser by the first line. Both parsers
 * gather their keys into a map before looking at them, so the order of lines does not matter, and
 * finish in Check, which holds the layout against the raw file's length. The result travels by
 * value as a HeaderReading, which loses its layout when a problem is recorded.
 */
#include "HeaderFile.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

#include "PathRules.h"
#include "Platform.h"

namespace {

// The largest header file read; a larger file at a header's place is no header.
constexpr std::int64_t kHeaderLimit = 1 << 20;

// Changes ASCII letters only, whatever the locale, and leaves other bytes as they are. Keys and
// keywords go through here so that they can be compared in one case.
std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

// Returns a view into text, not a copy, so it lives no longer than text does. Carriage returns
// count as blanks, which is how files with CR LF line ends are handled after Lines has split at
// the line feed.
std::string_view Trim(std::string_view text) {
  const std::size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return {};
  const std::size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

// Succeeds only when the whole trimmed text is one number that fits T: "12x" fails, as does "12.0"
// or "-1" for an unsigned integer. A failed call may still have changed *value ("12x" stores 12),
// so callers must not use it then. The plus sign is taken off first because from_chars does not
// accept one.
template <typename T>
bool ParseNumber(std::string_view text, T* value) {
  text = Trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const auto result = std::from_chars(text.data(), text.data() + text.size(), *value);
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// The views point into text, which must outlive them. A line feed at the very end adds no empty
// last line: "a\nb\n" and "a\nb" both give two lines.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The text after a UTF-8 byte-order mark, if it starts with one.
std::string_view WithoutByteOrderMark(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return text;
}

// Why text is no header's text, if it is not: its first byte that is no printable ASCII, tab or
// line break.
std::optional<std::string> NotText(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // The byte is compared as unsigned because a plain char may be signed, and bytes from 0x80 up
    // would then look negative. UTF-8 letters beyond ASCII are refused here too.
    if (byte >= 0x7f || (byte < 0x20 && byte != '\n' && byte != '\r' && byte != '\t')) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02X", byte);
      return "the byte at offset " + std::to_string(i) + " (" + hex + ") is no text";
    }
  }
  return std::nullopt;
}

// The whole first line must be ENVI in capitals, apart from blanks around it, so an ESRI header
// whose first key merely begins with those letters is not mistaken for one.
bool StartsWithENVI(std::string_view text) {
  const std::string_view first = Trim(text.substr(0, text.find('\n')));
  return first == "ENVI";
}

// The reading of a header whose keys have been gathered, checked against the raw file's length.
// A no-data value the kind cannot hold is left out, with a note that says so.
HeaderReading Check(HeaderReading reading, GridSize size, std::int64_t rawLength) {
  // The reading must arrive with a layout whose kind and offset are already set. This reference
  // points into reading.layout, so it must not be used after the reset below.
  Layout& layout = *reading.layout;
  layout.size = size;
  const std::string samples = SizeText(size) + " " + KindText(layout.kind) + " samples" +
                              (layout.offset > 0 ? " after " + std::to_string(layout.offset) +
                                                       " bytes"
                                                 : "");
  const std::optional<std::uint64_t> needed = GridBytes(size, layout.SampleBytes(), layout.offset);
  if (size.width == 0 || size.height == 0) {
    reading.problem = "it gives no rows or no columns";
  } else if (!needed) {
    // GridBytes gives no value when the total cannot be represented, so this case has to be
    // settled before *needed is read.
    reading.problem = samples + " are more bytes than a file can hold";
  } else if (*needed != static_cast<std::uint64_t>(rawLength)) {
    // The length must match exactly, neither shorter nor longer. A grid of 100 x 50 16-bit samples
    // after 128 bytes needs 128 + 100 * 50 * 2 = 10128 bytes, and a file of 10000 is refused.
    reading.problem = samples + " need " + std::to_string(*needed) + " bytes, the file has " +
                      std::to_string(rawLength);
  }
  if (!reading.problem.empty()) {
    reading.layout.reset();
    return reading;
  }
  if (layout.nodata) {
    // An unusable no-data value does not spoil the header: the layout stays, without that value,
    // and the note tells the user. Both parsers set nodataText whenever they set nodata, so the
    // note has its wording.
    if (const auto reason = NodataReason(layout.kind, *layout.nodata)) {
      reading.note = "its " + reading.nodataText + " is left out" + *reason;
      layout.nodata.reset();
    }
  }
  return reading;
}

// Works on a copy of the reading and drops the layout, so that a reading with a problem never
// offers one to its caller. Other fields gathered so far are kept.
HeaderReading Problem(HeaderReading reading, std::string problem) {
  reading.layout.reset();
  reading.problem = std::move(problem);
  return reading;
}

// ESRI's header: one "KEY VALUE" a line, keys in any case. A .flt file's header gives no bit
// depth: its samples are floats.
HeaderReading ReadESRI(std::string_view text, std::int64_t rawLength, std::string_view rawPath,
                       HeaderReading reading) {
  std::map<std::string, std::string> keys;
  for (const std::string_view raw : Lines(text)) {
    const std::string_view line = Trim(raw);
    if (line.empty()) continue;
    const std::size_t space = line.find_first_of(" \t");
    if (space == std::string_view::npos) {
      return Problem(reading, "cannot read the line \"" + std::string(line) + "\"");
    }
    // A key given twice keeps its last value. The value is all the rest of the line, so it may
    // hold blanks of its own. A key with no value has been refused above, since its trimmed line
    // has no blank.
    keys[Upper(line.substr(0, space))] = std::string(Trim(line.substr(space)));
  }
  const auto get = [&](const char* key) -> const std::string* {
    const auto found = keys.find(key);
    return found == keys.end() ? nullptr : &found->second;
  };
  std::uint32_t rows = 0, columns = 0, bands = 1, bits = 0;
  std::uint64_t skip = 0;
  if (!get("NROWS") || !get("NCOLS")) return Problem(reading, "it gives no NROWS or NCOLS");
  if (!ParseNumber(*get("NROWS"), &rows) || !ParseNumber(*get("NCOLS"), &columns)) {
    return Problem(reading, "cannot read NROWS or NCOLS");
  }
  if (get("NBANDS") && (!ParseNumber(*get("NBANDS"), &bands) || bands != 1)) {
    return Problem(reading, "it has " + *get("NBANDS") + " bands, the programs read one");
  }
  if (get("SKIPBYTES") && !ParseNumber(*get("SKIPBYTES"), &skip)) {
    return Problem(reading, "cannot read SKIPBYTES " + *get("SKIPBYTES"));
  }
  // The raw file's extension only supplies defaults: 32-bit floats for .flt, unsigned 8-bit
  // integers otherwise. NBITS and PIXELTYPE override them when present, so a .bil file of floats
  // needs both keys.
  const bool floatGrid = Upper(std::string(rawPath)).ends_with(".FLT");
  bits = floatGrid ? 32 : 8;
  if (get("NBITS") && !ParseNumber(*get("NBITS"), &bits)) {
    return Problem(reading, "cannot read NBITS " + *get("NBITS"));
  }
  std::string type = get("PIXELTYPE") ? Upper(*get("PIXELTYPE"))
                                      : (floatGrid ? "FLOAT" : "UNSIGNEDINT");
  Layout layout;
  if (bits == 8 && type != "FLOAT") {
    layout.kind = SampleKind::UInt8;  // ESRI's signed bytes are not read
    if (type == "SIGNEDINT") return Problem(reading, "its samples are signed 8-bit integers");
  } else if (bits == 16 && type == "SIGNEDINT") {
    layout.kind = SampleKind::Int16;
  } else if (bits == 16 && type == "UNSIGNEDINT") {
    layout.kind = SampleKind::UInt16;
  } else if (bits == 32 && type == "FLOAT") {
    layout.kind = SampleKind::Float32;
  } else {
    return Problem(reading, "its samples are " + std::to_string(bits) + "-bit " +
                                (type == "FLOAT" ? "floats" : "integers") +
                                ", which the programs do not read");
  }
  if (const std::string* order = get("BYTEORDER")) {
    const std::string o = Upper(*order);
    if (o == "M" || o == "MSBFIRST") {
      layout.order = ByteOrder::BigEndian;
    } else if (o != "I" && o != "LSBFIRST") {
      return Problem(reading, "cannot read BYTEORDER " + *order);
    }
  }
  // Computed in 64 bits so that a wide grid cannot wrap around, and only after the kind is known,
  // since SampleBytes depends on it. A row of 1201 16-bit samples must be given as 2402 bytes; a
  // larger figure means padding, which a Layout filled in here has no field for.
  const std::uint64_t rowBytes = std::uint64_t{columns} * layout.SampleBytes();
  for (const char* key : {"BANDROWBYTES", "TOTALROWBYTES"}) {
    std::uint64_t bytes = 0;
    if (get(key) && (!ParseNumber(*get(key), &bytes) || bytes != rowBytes)) {
      return Problem(reading, std::string(key) + " " + *get(key) + " leaves gaps between rows");
    }
  }
  // NODATA wins when both spellings are present, and NODATA_VALUE is then not even parsed.
  const std::string* nodata = get("NODATA") ? get("NODATA") : get("NODATA_VALUE");
  if (nodata) {
    double value;
    if (!ParseNumber(*nodata, &value)) return Problem(reading, "cannot read NODATA " + *nodata);
    layout.nodata = value;
    reading.nodataText = "NODATA " + *nodata;
  }
  layout.offset = skip;
  reading.layout = layout;
  // ULXMAP and ULYMAP are the centre of the upper left cell.
  GridPlace place;
  // The place is optional: it is set only when all four keys are there, parse, and give positive
  // cell sizes. Otherwise the header still serves for its layout, and no half-filled place gets
  // out.
  if (get("ULXMAP") && get("ULYMAP") && get("XDIM") && get("YDIM") &&
      ParseNumber(*get("ULXMAP"), &place.x) && ParseNumber(*get("ULYMAP"), &place.y) &&
      ParseNumber(*get("XDIM"), &place.across) && ParseNumber(*get("YDIM"), &place.down) &&
      place.across > 0 && place.down > 0) {
    reading.place = place;
  }
  return Check(reading, {columns, rows}, rawLength);
}

// ENVI's map info: {name, reference column, reference row, x, y, cell across, cell down, ...}, the
// reference counted from 1 at the upper left corner of the upper left cell. UTM on WGS-84 adds
// its zone and hemisphere; geographic grids are named "Geographic Lat/Lon".
std::optional<GridPlace> ENVIPlace(std::string_view info) {
  info = Trim(info);
  if (info.size() < 2 || info.front() != '{' || info.back() != '}') return std::nullopt;
  // Drops the braces, which the length check above guarantees are two separate characters. The
  // loop below then cuts at each comma, and what follows the last comma becomes the final field.
  info = info.substr(1, info.size() - 2);
  std::vector<std::string_view> fields;
  for (std::size_t comma; (comma = info.find(',')) != std::string_view::npos;) {
    fields.push_back(Trim(info.substr(0, comma)));
    info.remove_prefix(comma + 1);
  }
  fields.push_back(Trim(info));
  // Seven fields reach as far as the cell sizes. The zone and hemisphere are fields 7 and 8
  // counted from 0, so they are looked for only when there are more than eight.
  if (fields.size() < 7) return std::nullopt;
  double column = 0, row = 0;
  GridPlace place;
  if (!ParseNumber(fields[1], &column) || !ParseNumber(fields[2], &row) ||
      !ParseNumber(fields[3], &place.x) || !ParseNumber(fields[4], &place.y) ||
      !ParseNumber(fields[5], &place.across) || !ParseNumber(fields[6], &place.down) ||
      !(place.across > 0) || !(place.down > 0)) {
    return std::nullopt;
  }
  // From the reference to the centre of the first cell, half a cell in from its corner.
  place.x += (0.5 - (column - 1)) * place.across;
  // Rows run downwards while y grows upwards, hence the minus. With the reference at column 1, row
  // 1 and cells of 10, x gains 5 and y loses 5; a reference of 1.5, 1.5 is already the centre and
  // moves neither.
  place.y -= (0.5 - (row - 1)) * place.down;
  const std::string name = Upper(fields[0]);
  bool wgs84 = false;
  for (const std::string_view field : fields) wgs84 = wgs84 || Upper(field) == "WGS-84";
  if (name.starts_with("GEOGRAPHIC")) {
    place.geographic = true;
    if (wgs84) place.epsg = 4326;
  } else if (name == "UTM" && fields.size() > 8 && wgs84) {
    std::uint32_t zone = 0;
    if (ParseNumber(fields[7], &zone) && zone >= 1 && zone <= 60) {
      // Zone 33 gives 32633, or 32733 when the hemisphere is South; any other word there counts as
      // north. With a zone outside 1 to 60 the place is still returned, without a code.
      place.epsg = (Upper(fields[8]) == "SOUTH" ? 32700 : 32600) + zone;
    }
  }
  return place;
}

// ENVI's header: "ENVI", then "key = value" lines, values in braces may span lines.
HeaderReading ReadENVI(std::string_view text, std::int64_t rawLength, HeaderReading reading) {
  std::map<std::string, std::string> keys;
  const std::vector<std::string_view> lines = Lines(text);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = Trim(lines[i]);
    if (line.empty() || line.front() == ';') continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      return Problem(reading, "cannot read the line \"" + std::string(line) + "\"");
    }
    std::string value(Trim(line.substr(equals + 1)));
    if (!value.empty() && value.front() == '{') {
      // Moves i on as it joins lines, so the outer loop does not read the continuation lines as
      // keys. A brace that is never closed takes in the rest of the file, and the bound on i stops
      // it there.
      while (value.find('}') == std::string::npos && i + 1 < lines.size()) {
        value.append(" ").append(Trim(lines[++i]));
      }
    }
    std::string key = Upper(Trim(line.substr(0, equals)));
    keys[key] = value;
  }
  const auto get = [&](const char* key) -> const std::string* {
    const auto found = keys.find(key);
    return found == keys.end() ? nullptr : &found->second;
  };
  std::uint32_t samples = 0, lineCount = 0, bands = 1, type = 0, order = 0;
  std::uint64_t offset = 0;
  if (!get("SAMPLES") || !get("LINES") || !ParseNumber(*get("SAMPLES"), &samples) ||
      !ParseNumber(*get("LINES"), &lineCount)) {
    return Problem(reading, "it gives no samples or lines");
  }
  // BANDS may be absent and then counts as one. With a single band the interleave makes no
  // difference to the order of samples, so that key is not consulted.
  if (get("BANDS") && (!ParseNumber(*get("BANDS"), &bands) || bands != 1)) {
    return Problem(reading, "it has " + *get("BANDS") + " bands, the programs read one");
  }
  if (!get("DATA TYPE") || !ParseNumber(*get("DATA TYPE"), &type)) {
    return Problem(reading, "it gives no data type");
  }
  Layout layout;
  switch (type) {
    case 1: layout.kind = SampleKind::UInt8; break;
    case 2: layout.kind = SampleKind::Int16; break;
    case 4: layout.kind = SampleKind::Float32; break;
    case 12: layout.kind = SampleKind::UInt16; break;
    default:
      return Problem(reading, "its data type " + std::to_string(type) + " (" +
                                  (type == 3 || type == 13 ? "32-bit integers"
                                   : type == 5          ? "64-bit floats"
                                   : type == 14 || type == 15 ? "64-bit integers"
                                                               : "complex numbers") +
                                  ") is not one the programs read");
  }
  // Only 0 and 1 are accepted; 0, like a missing key, leaves the layout's default order.
  if (get("BYTE ORDER") && (!ParseNumber(*get("BYTE ORDER"), &order) || order > 1)) {
    return Problem(reading, "cannot read byte order " + *get("BYTE ORDER"));
  }
  if (order == 1) layout.order = ByteOrder::BigEndian;
  if (get("HEADER OFFSET") && !ParseNumber(*get("HEADER OFFSET"), &offset)) {
    return Problem(reading, "cannot read header offset " + *get("HEADER OFFSET"));
  }
  layout.offset = offset;
  if (const std::string* ignore = get("DATA IGNORE VALUE")) {
    double value;
    if (!ParseNumber(*ignore, &value)) {
      return Problem(reading, "cannot read data ignore value " + *ignore);
    }
    layout.nodata = value;
    reading.nodataText = "data ignore value " + *ignore;
  }
  reading.layout = layout;
  // Map info that cannot be read leaves the place empty and is no reason to refuse the header.
  if (const std::string* info = get("MAP INFO")) reading.place = ENVIPlace(*info);
  return Check(reading, {samples, lineCount}, rawLength);
}

}  // namespace

// The ENVI line alone settles the answer, before any later byte is looked at. For the rest, one
// byte that is not text is enough to say no, and both NROWS and NCOLS must appear as the first
// word of a line; their values are not checked here.
bool IsHeaderText(std::string_view start) {
  start = WithoutByteOrderMark(start);
  if (StartsWithENVI(start)) return true;
  for (const char c : start) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x7f || (byte < 0x20 && c != '\n' && c != '\r' && c != '\t')) return false;
  }
  bool rows = false, columns = false;
  for (const std::string_view line : Lines(start)) {
    const std::string key = Upper(Trim(line).substr(0, Trim(line).find_first_of(" \t")));
    rows = rows || key == "NROWS";
    columns = columns || key == "NCOLS";
  }
  return rows && columns;
}

// The byte-order mark has to go first: NotText would refuse its bytes, and the ENVI line would not
// match behind it. Text that is not ENVI's is taken as ESRI's, so an unrelated or empty text ends
// with that parser's problem.
HeaderReading ReadHeaderText(std::string_view text, std::int64_t rawLength,
                             std::string_view rawPath) {
  HeaderReading reading;
  text = WithoutByteOrderMark(text);
  if (const auto problem = NotText(text)) return Problem(reading, *problem);
  if (StartsWithENVI(text)) return ReadENVI(text, rawLength, reading);
  return ReadESRI(text, rawLength, rawPath, reading);
}

std::string HeaderPathInPlace(const std::string& path) {
  return DeriveOutputFileName(path, ".hdr");
}

std::string HeaderPathAdded(const std::string& path) { return path + ".hdr"; }

std::optional<HeaderReading> ReadSRTMName(std::string_view path, std::int64_t rawLength) {
  const std::string name = Upper(FileNamePart(path));
  const auto digits = [&](std::size_t from, std::size_t count) {
    for (std::size_t i = from; i < from + count; ++i) {
      if (name[i] < '0' || name[i] > '9') return false;
    }
    return true;
  };
  // The length test must stay first, since the indexing after it and in digits relies on eleven
  // characters. The name is in capitals by now, so s12w077.hgt matches as well.
  if (name.size() != 11 || (name[0] != 'N' && name[0] != 'S') || !digits(1, 2) ||
      (name[3] != 'E' && name[3] != 'W') || !digits(4, 3) || name.substr(7) != ".HGT") {
    return std::nullopt;
  }
  HeaderReading reading;
  reading.source = "the SRTM name";
  // The length alone decides the side: 1201 x 1201 x 2 is 2884802 bytes and 3601 x 3601 x 2 is
  // 25934402.
  for (const std::uint32_t side : {1201u, 3601u}) {
    if (std::int64_t{2} * side * side == rawLength) {
      Layout layout;
      layout.size = GridSize{side, side};
      layout.kind = SampleKind::Int16;
      layout.order = ByteOrder::BigEndian;
      reading.layout = layout;
      // The tile's south west corner in whole degrees; its samples lie on the degree lines at
      // its edges, shared with its neighbours.
      const int latitude = (name[1] - '0') * 10 + (name[2] - '0');
      const int longitude = (name[4] - '0') * 100 + (name[5] - '0') * 10 + (name[6] - '0');
      GridPlace place;
      place.x = name[3] == 'W' ? -longitude : longitude;
      // The place is that of the first sample, in the north west, while the name gives the south
      // west corner, hence the 1 degree added. N57E011 gives x 11, y 58; S12W077 gives x -77, y
      // -11.
      place.y = (name[0] == 'S' ? -latitude : latitude) + 1;
      // 1201 samples with one on each edge span 1200 steps, so the cell is 1/1200 degree, not
      // 1/1201.
      place.across = place.down = 1.0 / (side - 1);
      place.geographic = true;
      place.epsg = 4326;
      reading.place = place;
      return reading;
    }
  }
  // A name that fits with a length that does not still gives a reading, so the caller can say why;
  // only a name of another form gives none.
  reading.problem = "an SRTM tile is 1201 x 1201 or 3601 x 3601 16-bit samples, the file has " +
                    std::to_string(rawLength) + " bytes";
  return reading;
}

// A header file beside the raw file, or the raw file's name, when either says something. A file
// at a header's place that cannot be used as one gives a reading with the problem.
std::optional<HeaderReading> FindHeader(const std::string& path, std::int64_t length) {
  // The first of the two that opens decides, even if it turns out unusable; the second is then not
  // tried, nor is the name.
  for (const std::string& header : {HeaderPathInPlace(path), HeaderPathAdded(path)}) {
    // A raw file whose own extension is .hdr would otherwise be taken for its own header.
    if (header == path) continue;
    FileHandle file = OpenInputFile(header, InputUse::SharedRead);
    if (!file) continue;
    HeaderReading reading;
    const std::int64_t size = FileLength(file);
    if (size > kHeaderLimit) {
      reading.problem = "it is larger than 1 MiB";
    } else {
      // A negative length stands for a failure and is raised to 0 here, as it would otherwise
      // become an enormous size. The test below then reports it.
      std::string text(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)), '\0');
      if (size < 0 || !ReadFully(file, text.data(), text.size())) {
        reading.problem = "it cannot be read";
      } else {
        reading = ReadHeaderText(text, length, path);
      }
    }
    // Set after the parsing because ReadHeaderText's result replaces the whole reading. This way
    // the readings with a problem name their file too.
    reading.source = FileNamePart(header);
    reading.path = header;
    return reading;
  }
  return ReadSRTMName(path, length);
}
