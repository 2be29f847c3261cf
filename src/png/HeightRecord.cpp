/*
 * Turns a height record into one line of key=value words and reads such a line back, and hashes
 * samples into the identity that the tiles of a set share. RecordText and ParseRecord mirror each
 * other, so a change to a key, a separator or a sign in one has to be matched in the other.
 * ParseRecord takes the words in any order, notes which it has seen, and judges their combinations
 * after the last one. The hash runs apart from this: the samples go through Add in stream order,
 * then Finish adds the split and gives the digits.
 */
#include "HeightRecord.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Read both ways: KindName looks up the word for a kind, ParseRecord the kind for a word.
constexpr struct {
  SampleKind kind;
  std::string_view name;
} kKindNames[] = {{SampleKind::UInt16, "uint16"},
                  {SampleKind::Int16, "int16"},
                  {SampleKind::UInt8, "uint8"},
                  {SampleKind::Float32, "float32"}};

// A kind missing from the table gives an empty word, and ParseRecord refuses the resulting
// "kind=".
std::string_view KindName(SampleKind kind) {
  for (const auto& k : kKindNames) {
    if (k.kind == kind) return k.name;
  }
  return "";
}

// The end pointer must reach the end of the text, so "12a" fails although 12 may already be stored
// in *value. Signs, spaces and numbers beyond 32 bits fail too.
bool ParseWhole(std::string_view text, std::uint32_t* value) {
  const auto result = std::from_chars(text.data(), text.data() + text.size(), *value);
  return !text.empty() && result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// Splits at the first separator; a second one stays in the right half and fails there, as in
// "1,2,3". *a may be set even when the result is false.
bool ParsePair(std::string_view text, char separator, std::uint32_t* a, std::uint32_t* b) {
  const std::size_t at = text.find(separator);
  return at != std::string_view::npos && ParseWhole(text.substr(0, at), a) &&
         ParseWhole(text.substr(at + 1), b);
}

// A height a float holds, taken as the nearest float, as the writer gave it.
bool ParseHeight(std::string_view text, double* value) {
  const auto result = std::from_chars(text.data(), text.data() + text.size(), *value);
  // from_chars also accepts "inf" and "nan"; the negated comparison refuses both, since any
  // comparison with NaN is false. The limit is the largest float's shortest decimal, which lies
  // slightly above that float, and the cast rounds it back down.
  if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size() ||
      !(std::fabs(*value) <= 3.4028235e38)) {
    return false;
  }
  *value = static_cast<float>(*value);
  return true;
}

bool IsIdentity(std::string_view text) {
  if (text.empty() || text.size() > 32) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

namespace {

// A coordinate as the shortest decimal that reads back as the same double.
std::string Coordinate(double value) {
  char text[32];
  // Seventeen significant digits are enough for any double, so the loop ends with a text that
  // reads back. 1234567.5 fails with 6 and 7 digits and is kept with 8.
  for (int digits = 6; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    if (std::strtod(text, nullptr) == value) break;
  }
  return text;
}

// Empty text already fails in from_chars; isfinite refuses the infinities and NaN that it accepts.
bool ParseCoordinate(std::string_view text, double* value) {
  const auto result = std::from_chars(text.data(), text.data() + text.size(), *value);
  return result.ec == std::errc() && result.ptr == text.data() + text.size() &&
         std::isfinite(*value);
}

}  // namespace

std::string RecordText(const HeightRecord& record) {
  std::string text = "kind=" + std::string(KindName(record.kind));
  if (record.kind != SampleKind::UInt8) text += " order=" + OrderText(record.order);
  // The range is written whenever it is present, but ParseRecord refuses one for uint16 and uint8,
  // so the caller must leave it empty for those kinds.
  if (record.range) {
    text += " low=" + HeightText(record.range->low) + " high=" + HeightText(record.range->high);
  }
  if (const auto& tile = record.tile) {
    text += " tile=" + std::to_string(tile->column) + "," + std::to_string(tile->row) +
            " tiles=" + SizeArgument(tile->tiles) + " map=" + SizeArgument(tile->map) +
            " set=" + tile->set;
  }
  // The text counts the step between rows upwards and the record counts it downwards, so the sign
  // flips here and again in ParseRecord: a down of 30 is written as -30.
  if (const auto& place = record.place) {
    text += " origin=" + Coordinate(place->x) + "," + Coordinate(place->y) + " spacing=" +
            Coordinate(place->across) + "," + Coordinate(-place->down);
    if (place->geographic) text += " units=degrees";
    if (place->epsg) text += " epsg=" + std::to_string(*place->epsg);
  }
  return text;
}

// On failure *problem holds the first reason found; on success it is left untouched.
std::optional<HeightRecord> ParseRecord(std::string_view text, std::string* problem) {
  const auto fail = [&](std::string why) -> std::optional<HeightRecord> {
    *problem = std::move(why);
    return std::nullopt;
  };
  // PNGReader keeps one character more than the limit, so an overlong text arrives with 1025
  // characters and is refused here instead of being read cut short.
  if (text.size() > kRecordTextLimit) return fail("it is longer than 1024 characters");
  HeightRecord record;
  bool kind = false, order = false, low = false, high = false;
  unsigned tileKeys = 0;  // one bit for each of tile, tiles, map and set
  unsigned placeKeys = 0;  // origin, spacing, and either of units and epsg
  TilePlace tile;
  std::vector<std::string_view> seen;
  while (!text.empty()) {
    // A doubled or leading space yields an empty word, which is refused below for want of "="; a
    // single space at the end leaves nothing to read and passes.
    const std::size_t space = text.find(' ');
    const std::string_view word = text.substr(0, space);
    text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
    const std::size_t equals = word.find('=');
    if (equals == std::string_view::npos || equals == 0) {
      std::string why(1, '"');
      why.append(word).append("\" is no key=value word");
      return fail(why);
    }
    const std::string_view key = word.substr(0, equals), value = word.substr(equals + 1);
    // Unknown keys count here too, so repeating one is an error although its value is ignored. The
    // length limit keeps this list short.
    for (const std::string_view s : seen) {
      if (s == key) return fail("the key " + std::string(key) + " is given twice");
    }
    seen.push_back(key);
    const auto invalid = [&] {
      return fail("the value of " + std::string(key) + " is not valid: " + std::string(value));
    };
    if (key == "kind") {
      for (const auto& k : kKindNames) {
        if (value == k.name) {
          record.kind = k.kind;
          kind = true;
        }
      }
      if (!kind) return invalid();
    } else if (key == "order") {
      if (value != "little-endian" && value != "big-endian") return invalid();
      record.order = value == "big-endian" ? ByteOrder::BigEndian : ByteOrder::LittleEndian;
      order = true;
    } else if (key == "low" || key == "high") {
      // low and high may come in either order: the second starts from a copy of the range the
      // first made, so the end already read survives the emplace.
      HeightRange& range = record.range.emplace(record.range.value_or(HeightRange{}));
      if (!ParseHeight(value, key == "low" ? &range.low : &range.high)) return invalid();
      (key == "low" ? low : high) = true;
    } else if (key == "tile") {
      if (!ParsePair(value, ',', &tile.column, &tile.row)) return invalid();
      tileKeys |= 1;
    } else if (key == "tiles" || key == "map") {
      GridSize& size = key == "tiles" ? tile.tiles : tile.map;
      if (!ParsePair(value, 'x', &size.width, &size.height) || size.width == 0 ||
          size.height == 0) {
        return invalid();
      }
      tileKeys |= key == "tiles" ? 2 : 4;
    } else if (key == "origin" || key == "spacing") {
      GridPlace& place = record.place.emplace(record.place.value_or(GridPlace{}));
      const std::size_t comma = value.find(',');
      double a = 0, b = 0;
      if (comma == std::string_view::npos || !ParseCoordinate(value.substr(0, comma), &a) ||
          !ParseCoordinate(value.substr(comma + 1), &b)) {
        return invalid();
      }
      if (key == "origin") {
        place.x = a;
        place.y = b;
      } else {
        // Columns must run in the positive direction, while rows may run either way but not stand
        // still.
        if (!(a > 0) || b == 0) return invalid();
        place.across = a;
        place.down = -b;
      }
      placeKeys |= key == "origin" ? 1 : 2;
    } else if (key == "units") {
      if (value != "degrees") return invalid();
      record.place.emplace(record.place.value_or(GridPlace{})).geographic = true;
      placeKeys |= 4;
    } else if (key == "epsg") {
      std::uint32_t code = 0;
      const auto result = std::from_chars(value.data(), value.data() + value.size(), code);
      if (result.ec != std::errc() || result.ptr != value.data() + value.size() || code == 0) {
        return invalid();
      }
      record.place.emplace(record.place.value_or(GridPlace{})).epsg = code;
      placeKeys |= 4;
    } else if (key == "set") {
      if (!IsIdentity(value)) return invalid();
      tile.set = value;
      tileKeys |= 8;
    }
  }
  if (!kind) return fail("it names no kind");
  const bool ranged = record.kind == SampleKind::Int16 || record.kind == SampleKind::Float32;
  if (order && record.kind == SampleKind::UInt8) return fail("8-bit samples have no byte order");
  if (!order && record.kind != SampleKind::UInt8) return fail("it names no byte order");
  // The second test catches a lone low or high on a kind without a range, where the first sees
  // false on both sides.
  if (ranged != (low && high) || low != high) {
    return fail(ranged ? "it names no range (low and high)" : "its kind has no range");
  }
  // Both ends are already rounded to floats, so low=1 high=1.00000001 is refused as equal.
  if (record.range && !(record.range->low < record.range->high)) {
    return fail("its low is not below its high");
  }
  if (tileKeys != 0 && tileKeys != 15) return fail("its tile, tiles, map and set come apart");
  // units and epsg share bit 4, so either one alone gives 4 & 3 = 0 and is refused; origin with
  // spacing gives 3 and passes with or without them.
  if (placeKeys != 0 && (placeKeys & 3) != 3) return fail("its origin and spacing come apart");
  if (tileKeys == 15) {
    // Columns and rows count from 0: with tiles=4x4 the last tile is 3,3.
    if (tile.column >= tile.tiles.width || tile.row >= tile.tiles.height) {
      return fail("its tile lies outside its tiles");
    }
    record.tile = tile;
  }
  return record;
}

std::string RecordDescription(const HeightRecord& record) {
  std::string text = KindText(record.kind);
  if (record.kind != SampleKind::UInt8) text += ", " + OrderText(record.order);
  if (record.range) {
    text += ", heights " + HeightText(record.range->low) + " to " + HeightText(record.range->high);
  }
  return text;
}

namespace {

// FNV-1a over 64-bit words, then the tail byte by byte.
constexpr std::uint64_t kPrime = 0x100000001b3;

}  // namespace

// Words are counted from the start of the whole stream, not of each piece, so the cuts do not
// affect the hash. With pieces of 5 and 11 bytes, the first waits in pending_, the second
// completes that word with 3 bytes and its other 8 are hashed directly.
void SetIdentity::Add(const std::uint8_t* bytes, std::size_t length) {
  std::size_t i = 0;
  while (pendingBytes_ > 0 && pendingBytes_ < 8 && i < length) pending_[pendingBytes_++] = bytes[i++];
  if (pendingBytes_ == 8) {
    std::uint64_t word;
    std::memcpy(&word, pending_, 8);
    hash_ = (hash_ ^ word) * kPrime;
    pendingBytes_ = 0;
  }
  for (; i + 8 <= length; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    hash_ = (hash_ ^ word) * kPrime;
  }
  // If bytes remain here, pending_ is empty and they number at most 7, so they fit.
  for (; i < length; ++i) pending_[pendingBytes_++] = bytes[i];
}

// Works on a copy of the hash and leaves the pending bytes in place, so it can be called for
// several splits, or before further calls of Add.
std::string SetIdentity::Finish(std::string_view split) const {
  std::uint64_t hash = hash_;
  for (std::size_t i = 0; i < pendingBytes_; ++i) hash = (hash ^ pending_[i]) * kPrime;
  for (const char c : split) hash = (hash ^ static_cast<unsigned char>(c)) * kPrime;
  // A final mix spreads every bit over the digits.
  hash ^= hash >> 33;
  // The multiplier is odd and the shifts can be undone, so different hashes stay different through
  // the mix.
  hash *= 0xff51afd7ed558ccd;
  hash ^= hash >> 33;
  static const char kDigits[] = "0123456789abcdef";
  std::string text(16, '0');
  // Fills from the lowest four bits at the right end, so leading zeros remain and the text has 16
  // digits.
  for (int i = 15; i >= 0; --i, hash >>= 4) text[static_cast<std::size_t>(i)] = kDigits[hash & 15];
  return text;
}
