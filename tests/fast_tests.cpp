// The parallel compression of --fast, in process: the same bytes whatever the number of threads,
// a valid zlib stream, and the exact samples for libpng and for a decoder that does not use it.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>

#include "PNGStream.h"
#include "ParallelDeflate.h"
#include "PngReader.h"
#include "Terrain.h"

namespace {

void Append(png_structp png, png_bytep data, size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

std::vector<std::uint8_t> FastPNG(std::vector<std::uint8_t>& raw, std::uint32_t side,
                                  unsigned threads, bool invert = false) {
  std::vector<png_bytep> rows(side);
  for (std::uint32_t y = 0; y < side; ++y) {
    rows[invert ? side - 1 - y : y] = raw.data() + std::size_t{2} * side * y;
  }
  std::vector<std::uint8_t> png;
  PNGEncoder(true, side, threads).Encode(&png, Append, {rows.data(), side, side, false});
  return png;
}

DecodedPNG DecodeWithLibpng(const std::vector<std::uint8_t>& png) {
  char path[] = "/tmp/quillmere-fast-XXXXXX";
  const int fd = mkstemp(path);
  std::FILE* file = fdopen(fd, "wb");
  std::fwrite(png.data(), 1, png.size(), file);
  std::fclose(file);
  DecodedPNG decoded = DecodePNG(path);
  std::remove(path);
  return decoded;
}

std::vector<std::uint16_t> Samples(const std::vector<std::uint8_t>& raw, std::uint32_t side,
                                   bool invert) {
  std::vector<std::uint16_t> samples;
  for (std::uint32_t y = 0; y < side; ++y) {
    const std::size_t row = invert ? side - 1 - y : y;
    for (std::uint32_t x = 0; x < side; ++x) {
      const std::size_t i = 2 * (row * side + x);
      samples.push_back(static_cast<std::uint16_t>(raw[i] | raw[i + 1] << 8));
    }
  }
  return samples;
}

// A side whose last piece is full: the pieces end exactly where the image does.
std::uint32_t SideEndingOnAPiece() {
  for (std::uint32_t side = 1000;; ++side) {
    if (side % ParallelDeflate::RowsPerPiece(side) == 0) return side;
  }
}

TEST(Fast, EverySampleSurvivesWhateverTheThreadsAndTheBytesNeverChange) {
  const std::uint32_t ending = SideEndingOnAPiece();
  for (const std::uint32_t side : {1u, 2u, 3u, 100u, 1025u, ending, 2049u}) {
    std::vector<std::uint8_t> raw = GenerateTerrain(side, side + 1);
    for (const bool invert : {false, true}) {
      SCOPED_TRACE("side " + std::to_string(side) + (invert ? " inverted" : ""));
      const std::vector<std::uint8_t> png = FastPNG(raw, side, 2, invert);
      EXPECT_TRUE(FastPNG(raw, side, 1, invert) == png) << "1 thread gives other bytes";
      EXPECT_TRUE(FastPNG(raw, side, 7, invert) == png) << "7 threads give other bytes";
      const std::vector<std::uint16_t> expected = Samples(raw, side, invert);
      const DecodedPNG libpng = DecodeWithLibpng(png);
      ASSERT_EQ(libpng.error, "");
      EXPECT_EQ(libpng.width, side);
      EXPECT_TRUE(libpng.samples == expected) << "libpng decodes other samples";
      const DecodedPNG own = DecodeWithoutLibpng(png);
      ASSERT_EQ(own.error, "");
      EXPECT_TRUE(own.samples == expected) << "the independent decoder finds other samples";
    }
  }
}

TEST(Fast, ACorruptedStreamIsCaughtByTheIndependentDecoder) {
  // The decoder used above must notice a wrong adler32, or its verdict means little.
  std::vector<std::uint8_t> raw = GenerateTerrain(33, 1);
  std::vector<std::uint8_t> png = FastPNG(raw, 33, 2);
  ASSERT_EQ(DecodeWithoutLibpng(png).error, "");
  // The adler32 is the last 4 bytes of the last IDAT, before its CRC and the 12-byte IEND.
  const std::size_t adler = png.size() - 12 - 4 - 4;
  png[adler] ^= 0x40;
  // Recompute that chunk's CRC so that only the zlib check can fail.
  std::size_t at = 8, last = 0;
  while (at + 12 <= png.size()) {
    const std::size_t length =
        std::size_t{png[at]} << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
    if (std::string(png.begin() + static_cast<long>(at) + 4,
                    png.begin() + static_cast<long>(at) + 8) == "IDAT")
      last = at;
    at += 12 + length;
  }
  const std::size_t length =
      std::size_t{png[last]} << 24 | png[last + 1] << 16 | png[last + 2] << 8 | png[last + 3];
  const uLong crc = crc32(0, png.data() + last + 4, static_cast<uInt>(length + 4));
  for (int i = 0; i < 4; ++i)
    png[last + 8 + length + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  EXPECT_NE(DecodeWithoutLibpng(png).error, "");
}

}  // namespace

namespace {

constexpr uLong kPinnedCRC = 2969964900;
constexpr std::size_t kPinnedSize = 113318;

// The stream every x86-64 processor with SSE4.2 writes for one map, whatever the machine, the
// number of threads, or the system (the Windows build must write the same): pinned by its CRC.
TEST(Fast, TheBytesAreTheSameOnEveryX8664ProcessorWithSSE42) {
#if defined(__x86_64__)
  if (!__builtin_cpu_supports("sse4.2")) GTEST_SKIP() << "ISA-L's plain C code runs here";
  std::vector<std::uint8_t> raw = GenerateTerrain(257, 9);
  for (const unsigned threads : {1u, 2u, 7u}) {
    const std::vector<std::uint8_t> png = FastPNG(raw, 257, threads);
    EXPECT_EQ(crc32(0, png.data(), static_cast<uInt>(png.size())), kPinnedCRC) << threads;
    EXPECT_EQ(png.size(), kPinnedSize) << threads;
  }
#else
  GTEST_SKIP() << "ISA-L writes other bytes on other architectures";
#endif
}

}  // namespace
