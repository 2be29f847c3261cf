// Rules of the driver and the loader that need no files: output path, file name, switch, side.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "GridPlace.h"
#include "HeightRecord.h"
#include "LibPNG.h"
#include "PNGUtils.h"
#include "Platform.h"
#include "PathRules.h"
#include "Quillmere.h"
#include "RawFile.h"
#include "Exception.h"

namespace {

struct PathCase {
  const char* input;
  const char* output;
};

TEST(DeriveOutputFileName, ReplacesTheExtensionOrAppendsPng) {
  const PathCase cases[] = {
      {"map.raw", "map.png"},
      {"heights", "heights.png"},
      {"terrain.tar.raw", "terrain.tar.png"},
      {"C:\\data.v2\\map", "C:\\data.v2\\map.png"},
      {"dir.v2/map", "dir.v2/map.png"},
      {"C:\\maps\\", "C:\\maps\\.png"},
      {"maps/", "maps/.png"},
      {"C:map", "C:map.png"},
      {"C:", "C:.png"},
      {".raw", ".png"},
      {"map.png", "map.png"},
      {"map.", "map.png"},
      {"", ".png"},
      {"a.b/c.d\\e.f:g.raw", "a.b/c.d\\e.f:g.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(DeriveOutputFileName(c.input, ".png"), c.output) << c.input;
  EXPECT_EQ(DeriveOutputFileName("maps.v2/north.png", ".raw"), "maps.v2/north.raw");
  EXPECT_EQ(DeriveOutputFileName("north", ".raw"), "north.raw");
}

TEST(FileNamePart, TakesTheTextAfterTheLastDelimiter) {
  const PathCase cases[] = {
      {"/usr/local/bin/quillmere", "quillmere"},
      {"C:\\Tools\\Quillmere.exe", "Quillmere.exe"},
      {"Z:quillmere.exe", "quillmere.exe"},
      {"quillmere", "quillmere"},
      {"dir/", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FileNamePart(c.input), c.output) << c.input;
}

// A double-byte code page in the manner of Shift-JIS: bytes 0x81-0x9F and 0xE0-0xFC lead a
// two-byte character whose trail byte may be '\' (0x5C), ':' or '.'.
std::size_t DoubleByteLength(const char* text, std::size_t remaining, std::mbstate_t*) {
  const auto lead = static_cast<unsigned char>(*text);
  const bool isLead = (lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC);
  return isLead && remaining >= 2 ? 2 : 1;
}

TEST(FindLastOf, IgnoresTrailBytesOfDoubleByteCharacters) {
  // "\x95\x5c" is one character whose second byte has the value of '\'.
  EXPECT_EQ(FindLastOf("dir\\\x95\x5c", "\\", DoubleByteLength), 3u);
  EXPECT_EQ(FindLastOf("\x95\x5c.raw", ".\\", DoubleByteLength), 2u);
  EXPECT_EQ(FindLastOf("\x95\x2e", ".", DoubleByteLength), std::string_view::npos);
  // A lead byte at the very end has no trail byte and counts on its own.
  EXPECT_EQ(FindLastOf("a.b\x95", ".", DoubleByteLength), 1u);
  // Byte by byte, the trail byte would have been taken for the delimiter.
  EXPECT_EQ(FindLastOf("dir\\\x95\x5c",
                       "\\", [](const char*, std::size_t, std::mbstate_t*) -> std::size_t { return 1; }),
            5u);
}

TEST(IsInvertSwitch, OnlyTheSingleLetterIInEitherCase) {
  EXPECT_TRUE(IsInvertSwitch("I"));
  EXPECT_TRUE(IsInvertSwitch("i"));
  for (const char* other : {"X", "II", "ii", "", "I ", " I", "\xc4\xb1" /* dotless i */, "1", "l"}) {
    EXPECT_FALSE(IsInvertSwitch(other)) << other;
  }
}

TEST(SideForLength, NearestIntegerToTheRootOfTheSampleCount) {
  const struct {
    std::int64_t length;
    std::uint32_t side;
  } cases[] = {
      {0, 0},          {1, 0},          {2, 1},          {3, 1},         {8, 2},
      {12, 2},         {14, 3},         {524288, 512},   {525312, 512},  {2097152, 1024},
      // Just inside each side's range: k = side^2 - side + 1 and k = side^2 + side.
      {2 * (1024 * 1024 - 1024 + 1), 1024}, {2 * (1024 * 1024 + 1024), 1024},
      {2 * (1024 * 1024 + 1025), 1025},
      {2 * (16385LL * 16385), 16385},  {2147483647, 32768},
  };
  for (const auto& c : cases) EXPECT_EQ(SideForLength(c.length), c.side) << c.length;
}

TEST(LibPNGLoaded, TrueWithTheLibraryBuiltAgainst) {
  EXPECT_TRUE(LibPNGLoaded());
  EXPECT_TRUE(LibPNGCompatible(10640, 10639));
  EXPECT_FALSE(LibPNGCompatible(10205, 10639));
  EXPECT_FALSE(LibPNGCompatible(20639, 10639));
}

TEST(ApplicationTitle, FileNameUpToTheFirstDotWithLaterLettersInLowerCase) {
  const PathCase cases[] = {
      {"C:\\Tools\\QUILLMERE.EXE", "Quillmere"},
      {"Z:\\build\\quillmere.exe", "quillmere"},
      {"/usr/bin/quillmere", "quillmere"},
      {"C:\\x\\Hm2Png.v2.exe", "Hm2png"},
  };
  for (const auto& c : cases) EXPECT_EQ(ApplicationTitle(c.input), c.output) << c.input;
}

TEST(PNGWarningHandler, WritesTheLibraryTextAsOneLineOnStandardError) {
  testing::internal::CaptureStderr();
  PNGWarningHandler(nullptr, "Something odd in IHDR");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Something odd in IHDR\n");
}

}  // namespace

namespace {

// A pipe delivers what was written in pieces, as a large file does past one read's limit.
TEST(ReadFully, GathersPiecesAndFailsOnAnEarlyEnd) {
  for (const bool complete : {true, false}) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::thread writer([&] {
      for (const char* piece : {"abc", "defg", complete ? "hij" : ""}) {
        ASSERT_EQ(write(fds[1], piece, std::strlen(piece)), static_cast<ssize_t>(std::strlen(piece)));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      close(fds[1]);
    });
    FileHandle input(fds[0]);
    char buffer[10] = {};
    EXPECT_EQ(ReadFully(input, buffer, sizeof buffer), complete);
    writer.join();
    if (complete) EXPECT_EQ(std::string(buffer, sizeof buffer), "abcdefghij");
  }
}

// A raw file read a window at a time gives the file's bytes whichever way the reads go: on from
// the window forward and backward, apart, larger than a window, at the end; and a window the file
// no longer holds is its read error.
TEST(RawFileWindows, GiveTheFileBytesWhereverTheReadsGo) {
  char path[] = "/tmp/windowsXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  constexpr std::size_t kStart = 77, kLength = (std::size_t{40} << 20) + 123;
  std::vector<std::uint8_t> bytes(kStart + kLength);
  std::uint32_t state = 12345;
  for (std::uint8_t& b : bytes) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(state >> 24);
  }
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
  RawFile raw;
  raw.file = OpenInputFile(path, InputUse::SharedRead);
  ASSERT_TRUE(raw.file);
  raw.start = kStart;
  raw.length = kLength;
  raw.readError = "Error reading file: map";
  ASSERT_TRUE(raw.Windowed());
  const auto check = [&](std::size_t at, std::size_t n) {
    SCOPED_TRACE(std::to_string(at) + " " + std::to_string(n));
    const std::uint8_t* got = raw.Bytes(at, n);
    ASSERT_EQ(std::memcmp(got, bytes.data() + kStart + at, n), 0);
  };
  constexpr std::size_t kRow = 300007;
  for (std::size_t at = 0; at + kRow <= kLength; at += kRow) check(at, kRow);  // forward
  for (std::size_t at = kLength - kRow; at >= kRow; at -= kRow) check(at, kRow);  // backward
  for (std::size_t at = 5; at < kLength - 9000; at += 7777777) check(at, 9000);  // apart
  check(kLength / 2, 0);
  check(kLength - (std::size_t{20} << 20), std::size_t{20} << 20);  // more than a window
  check(kLength - 1, 1);
  // The file cut short under the reader.
  ASSERT_EQ(truncate(path, static_cast<off_t>(kStart + 1000)), 0);
  try {
    raw.Bytes(2000, 10);
    ADD_FAILURE() << "no read error";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Error reading file: map");
  }
  unlink(path);
}

}  // namespace

TEST(HeightRecord, ReadsWhatItWritesAndSaysWhyATextIsNoRecord) {
  HeightRecord tile{SampleKind::Float32, ByteOrder::BigEndian, HeightRange{-6.5, 163.1f},
                    TilePlace{1, 0, {4, 2}, {129, 65}, "0123abcd"}, std::nullopt};
  // A tile of a geographic map, and a flipped image of a projected one.
  HeightRecord placed = tile;
  placed.place = GridPlace{11.0005, 57.9995, 0.001, 0.001, true, 1, 4326};
  HeightRecord flipped{SampleKind::UInt16, ByteOrder::LittleEndian, std::nullopt, std::nullopt,
                       GridPlace{500015, 4198545, 30, -30, false, 1, std::nullopt}};
  for (const HeightRecord& record :
       {tile, placed, flipped,
        HeightRecord{SampleKind::UInt8, ByteOrder::LittleEndian, std::nullopt, std::nullopt,
                     std::nullopt},
        HeightRecord{SampleKind::UInt16, ByteOrder::BigEndian, std::nullopt, std::nullopt,
                     std::nullopt}}) {
    std::string problem;
    const std::optional<HeightRecord> again = ParseRecord(RecordText(record), &problem);
    ASSERT_TRUE(again.has_value()) << problem;
    EXPECT_EQ(RecordText(*again), RecordText(record));
  }
  EXPECT_EQ(RecordText(tile), "kind=float32 order=big-endian low=-6.5 high=163.1 tile=1,0 "
                              "tiles=4x2 map=129x65 set=0123abcd");
  EXPECT_EQ(RecordText(placed), RecordText(tile) +
                                    " origin=11.0005,57.9995 spacing=0.001,-0.001 units=degrees "
                                    "epsg=4326");
  EXPECT_EQ(RecordText(flipped),
            "kind=uint16 order=little-endian origin=500015,4198545 spacing=30,30");
  const struct {
    const char* text;
    const char* problem;
  } refused[] = {
      {"", "it names no kind"},
      {"kind=int32 order=little-endian", "the value of kind is not valid: int32"},
      {"kind=int16 order=little-endian", "it names no range (low and high)"},
      {"kind=int16 order=little-endian low=5 high=5", "its low is not below its high"},
      {"kind=int16 order=little-endian low=1 high=nan", "the value of high is not valid: nan"},
      {"kind=uint16 order=little-endian low=0 high=1", "its kind has no range"},
      {"kind=uint8 order=big-endian", "8-bit samples have no byte order"},
      {"kind=uint8 origin=1,2 epsg=4326", "its origin and spacing come apart"},
      {"kind=uint8 origin=1,2 spacing=0,1", "the value of spacing is not valid: 0,1"},
      {"kind=uint16  order=little-endian", "\"\" is no key=value word"},
      {"kind=uint16 kind=uint8", "the key kind is given twice"},
      {"kind=uint16 order=little-endian tile=0,0 tiles=2x2", "its tile, tiles, map and set come apart"},
      {"kind=uint16 order=little-endian tile=2,0 tiles=2x2 map=3x3 set=ab",
       "its tile lies outside its tiles"},
      {"kind=uint16 order=little-endian tile=0,0 tiles=2x2 map=3x3 set=AB",
       "the value of set is not valid: AB"},
  };
  for (const auto& c : refused) {
    std::string problem;
    EXPECT_FALSE(ParseRecord(c.text, &problem).has_value()) << c.text;
    EXPECT_EQ(problem, c.problem) << c.text;
  }
  // Keys a later writer may add are passed over.
  std::string problem;
  EXPECT_TRUE(ParseRecord("kind=uint16 order=little-endian unit=metre", &problem).has_value());
  // A set's identity follows the samples and the split: the same for the same however they are
  // cut into pieces, another when a sample or a word differs.
  std::vector<std::uint8_t> samples(30);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint8_t>(i * 37);
  const auto identity = [&](std::initializer_list<std::size_t> pieces, std::string_view split) {
    SetIdentity set;
    std::size_t at = 0;
    for (const std::size_t piece : pieces) {
      set.Add(samples.data() + at, piece);
      at += piece;
    }
    return set.Finish(split);
  };
  const std::string same = identity({30}, "tiles=2x1");
  EXPECT_EQ(same.size(), 16u);
  EXPECT_EQ(identity({3, 5, 0, 9, 13}, "tiles=2x1"), same);
  EXPECT_EQ(identity({8, 22}, "tiles=2x1"), same);
  EXPECT_NE(identity({30}, "tiles=1x2"), same);
  EXPECT_NE(identity({29}, "tiles=2x1"), same);
  samples[29] = static_cast<std::uint8_t>(samples[29] + 1);  // the last byte: the tail
  EXPECT_NE(identity({30}, "tiles=2x1"), same);
}
