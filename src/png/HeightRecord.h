// The height record a PNG carries in one tEXt chunk: what its samples stood for before they
// were mapped onto 0..65535 (the sample kind, the byte order and the range), and for a tile its
// place in the set it was written with. The way back reads it, so that a map comes back as it
// was without the user remembering how it was made.
//
// The chunk's keyword is "Heights"; its text is one line of key=value words, separated by single
// spaces, e.g.
//   kind=float32 order=little-endian low=-6 high=163 tile=1,0 tiles=4x4 map=129x129 set=5f0e...
// kind is uint16, int16, uint8 or float32; order is left out for uint8; low and high (the
// heights of samples 0 and 65535, each the shortest decimal that reads back as the same float)
// only for int16 and float32; tile (column,row), tiles (columns x rows), map (the whole map's
// size) and set (an identity of the split and its image, shared by its tiles) only for a tile. A map that
// knows where it lies adds origin=X,Y (the centre of the image's top left sample), spacing=A,D
// (from one sample to the next along a row and down a column, in coordinates: D is negative when
// the rows run south), units=degrees for geographic coordinates and epsg=N where the coordinate
// system is known. Keys the reader does not know are skipped, so that later writers may add some.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "GridPlace.h"
#include "Layout.h"

// The keyword of the record's tEXt chunk.
constexpr char kRecordKeyword[] = "Heights";

// The longest record text read; a longer one is no record.
constexpr std::size_t kRecordTextLimit = 1024;

// A tile's place in its set.
struct TilePlace {
  std::uint32_t column = 0, row = 0;
  GridSize tiles;  // the set's columns and rows
  GridSize map;    // the size of the whole map the set was cut from
  std::string set;  // 1 to 32 lower-case hexadecimal digits
  bool operator==(const TilePlace&) const = default;
};

struct HeightRecord {
  SampleKind kind = SampleKind::UInt16;
  ByteOrder order = ByteOrder::LittleEndian;
  std::optional<HeightRange> range;  // int16 and float32 only
  std::optional<TilePlace> tile;
  // Where the image lies: the place of its grid as written, rows top first (down is negative
  // for an image whose rows run north).
  std::optional<GridPlace> place;
};

// The record's text.
std::string RecordText(const HeightRecord& record);

// The record a text holds, or none with why in *problem.
std::optional<HeightRecord> ParseRecord(std::string_view text, std::string* problem);

// The record in words for a line: "32-bit float, little-endian, heights -6 to 163".
std::string RecordDescription(const HeightRecord& record);

// A set's identity: 16 hexadecimal digits of a hash of samples of the map the tiles are made
// from, as read (given in pieces of any length), and of the words that describe the split. The same split
// of the same samples always gets the same identity, whichever job writes which tile and however
// it reads them.
class SetIdentity {
 public:
  void Add(const std::uint8_t* bytes, std::size_t length);
  std::string Finish(std::string_view split) const;

 private:
  std::uint64_t hash_ = 0xcbf29ce484222325;
  std::uint8_t pending_[8] = {};  // the start of a word that the next piece ends
  std::size_t pendingBytes_ = 0;
};
