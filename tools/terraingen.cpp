// Writes raw heightmaps for the tests and the benchmark:
//   terraingen SIDE OUTPUT [SEED]                     synthetic terrain of SIDE x SIDE samples
//   terraingen --upsample SOURCE SOURCE_SIDE SIDE OUTPUT   a square raw grid upsampled smoothly
//   terraingen --tile SOURCE SOURCE_SIDE SIDE OUTPUT       a square raw grid repeated
//   terraingen --ramp SIDE OUTPUT     a ramp rising from the first row to the last, with a letter
//                                     F raised on it: its flip shows at a glance
//   terraingen --voids PATTERN SIDE OUTPUT   synthetic terrain as 32-bit floats (metres) with NaN
//                                     voids laid out as PATTERN says: none, checkerboard, sparse
//                                     (one valid sample in 64), frame (the edge samples),
//                                     all-but-one (one valid sample in the middle) or scattered
//                                     (three samples in ten void at random)
//   terraingen --float SOURCE OUTPUT  a raw grid of 16-bit samples as 32-bit floats (metres,
//                                     v / 16 - 120.5), read and written a piece at a time
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "Terrain.h"

namespace {

bool WriteFile(const char* path, const std::vector<std::uint8_t>& raw) {
  std::FILE* out = std::fopen(path, "wb");
  if (out == nullptr) {
    std::perror(path);
    return false;
  }
  const bool written = std::fwrite(raw.data(), 1, raw.size(), out) == raw.size();
  if (std::fclose(out) != 0 || !written) {
    std::perror(path);
    return false;
  }
  return true;
}

std::uint32_t Side(const char* text) {
  const unsigned long side = std::strtoul(text, nullptr, 10);
  if (side == 0 || side > 65537) {
    std::fprintf(stderr, "terraingen: a side must be 1 to 65537\n");
    std::exit(2);
  }
  return static_cast<std::uint32_t>(side);
}

// A ramp from 0 at the first row to about half the range at the last, with an F raised in its
// middle: a letter that reads wrong when the map is flipped either way.
std::vector<std::uint8_t> RampWithLetter(std::uint32_t side) {
  static const char* const kLetter[] = {"#####", "#....", "####.", "#....", "#....", "#...."};
  std::vector<std::uint8_t> raw(std::size_t{2} * side * side);
  for (std::uint32_t y = 0; y < side; ++y) {
    for (std::uint32_t x = 0; x < side; ++x) {
      unsigned height = 30000u * y / side;
      // The letter covers the middle half: 5 cells wide, 6 high.
      const std::uint32_t cx = (x - side / 4) * 5 / (side / 2), cy = (y - side / 4) * 6 / (side / 2);
      if (x >= side / 4 && y >= side / 4 && cx < 5 && cy < 6 && kLetter[cy][cx] == '#') {
        height += 35000;
      }
      raw[2 * (std::size_t{y} * side + x)] = static_cast<std::uint8_t>(height & 0xff);
      raw[2 * (std::size_t{y} * side + x) + 1] = static_cast<std::uint8_t>(height >> 8);
    }
  }
  return raw;
}

// Synthetic terrain in metres as little-endian floats, with voids in a pattern that stresses the
// fill: many one-sample regions, one region threaded through the whole map, a thin one along
// the edge, one region of everything, or millions of small regions of every shape.
bool WriteVoids(const char* pattern, std::uint32_t side, const char* path) {
  const std::vector<std::uint8_t> terrain = GenerateTerrain(side, 1);
  const std::string p = pattern;
  const auto isVoid = [&](std::uint32_t x, std::uint32_t y) {
    if (p == "checkerboard") return (x + y) % 2 == 1;
    if (p == "sparse") return x % 8 != 0 || y % 8 != 0;
    if (p == "frame") return x == 0 || y == 0 || x == side - 1 || y == side - 1;
    if (p == "all-but-one") return x != side / 2 || y != side / 2;
    if (p == "scattered") {
      // A hash of the place, so that the pattern does not depend on the order of the loop.
      std::uint64_t h = (std::uint64_t{y} << 32 | x) * 0x9E3779B97F4A7C15ull;
      h ^= h >> 29;
      h *= 0xBF58476D1CE4E5B9ull;
      h ^= h >> 32;
      return h % 10 < 3;
    }
    return false;
  };
  if (p != "none" && p != "checkerboard" && p != "sparse" && p != "frame" && p != "all-but-one" &&
      p != "scattered") {
    std::fprintf(stderr, "terraingen: unknown void pattern %s\n", pattern);
    return false;
  }
  std::vector<std::uint8_t> raw(std::size_t{4} * side * side);
  for (std::uint32_t y = 0; y < side; ++y) {
    for (std::uint32_t x = 0; x < side; ++x) {
      const float height = isVoid(x, y) ? NAN : SampleAt(terrain, side, x, y) * 0.0625f - 120.5f;
      std::memcpy(&raw[4 * (std::size_t{y} * side + x)], &height, 4);
    }
  }
  return WriteFile(path, raw);
}

// The samples of source as floats, written to output a piece at a time, so that a map of any
// size converts in little memory.
bool WriteFloats(const char* source, const char* output) {
  std::FILE* in = std::fopen(source, "rb");
  std::FILE* out = std::fopen(output, "wb");
  if (in == nullptr || out == nullptr) {
    std::perror(in == nullptr ? source : output);
    return false;
  }
  std::vector<std::uint8_t> piece(std::size_t{1} << 22);
  std::vector<float> heights(piece.size() / 2);
  bool ok = true;
  for (std::size_t got; ok && (got = std::fread(piece.data(), 1, piece.size(), in)) > 0;) {
    const std::size_t n = got / 2;
    for (std::size_t i = 0; i < n; ++i) {
      heights[i] = static_cast<float>(piece[2 * i] | piece[2 * i + 1] << 8) * 0.0625f - 120.5f;
    }
    ok = std::fwrite(heights.data(), 4, n, out) == n;
  }
  ok = !std::ferror(in) && ok;
  std::fclose(in);
  if (std::fclose(out) != 0 || !ok) {
    std::perror(output);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--ramp") == 0) {
    return WriteFile(argv[3], RampWithLetter(Side(argv[2]))) ? 0 : 1;
  }
  if (argc == 4 && std::strcmp(argv[1], "--float") == 0) {
    return WriteFloats(argv[2], argv[3]) ? 0 : 1;
  }
  if (argc == 5 && std::strcmp(argv[1], "--voids") == 0) {
    return WriteVoids(argv[2], Side(argv[3]), argv[4]) ? 0 : 1;
  }
  if (argc == 6 &&
      (std::strcmp(argv[1], "--upsample") == 0 || std::strcmp(argv[1], "--tile") == 0)) {
    std::ifstream in(argv[2], std::ios::binary);
    const std::vector<std::uint8_t> source{std::istreambuf_iterator<char>(in),
                                           std::istreambuf_iterator<char>()};
    const std::uint32_t sourceSide = Side(argv[3]), side = Side(argv[4]);
    if (source.size() != std::size_t{2} * sourceSide * sourceSide) {
      std::fprintf(stderr, "terraingen: %s is not a %u x %u raw grid\n", argv[2], sourceSide,
                   sourceSide);
      return 1;
    }
    const bool upsample = std::strcmp(argv[1], "--upsample") == 0;
    return WriteFile(argv[5], upsample ? UpsampleGrid(source, sourceSide, side)
                                       : TileGrid(source, sourceSide, side))
               ? 0
               : 1;
  }
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr,
                 "usage: terraingen SIDE OUTPUT [SEED]\n"
                 "       terraingen --upsample|--tile SOURCE SOURCE_SIDE SIDE OUTPUT\n"
                 "       terraingen --ramp SIDE OUTPUT\n"
                 "       terraingen --voids PATTERN SIDE OUTPUT\n"
                 "       terraingen --float SOURCE OUTPUT\n");
    return 2;
  }
  const unsigned long seed = argc == 4 ? std::strtoul(argv[3], nullptr, 10) : 1;
  return WriteFile(argv[2], GenerateTerrain(Side(argv[1]), static_cast<std::uint32_t>(seed))) ? 0
                                                                                              : 1;
}
