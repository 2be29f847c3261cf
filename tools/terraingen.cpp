// terraingen SIDE OUTPUT [SEED]: writes a synthetic raw heightmap of SIDE x SIDE samples.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Terrain.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: terraingen SIDE OUTPUT [SEED]\n");
    return 2;
  }
  const unsigned long side = std::strtoul(argv[1], nullptr, 10);
  const unsigned long seed = argc == 4 ? std::strtoul(argv[3], nullptr, 10) : 1;
  if (side == 0 || side > 32768) {
    std::fprintf(stderr, "terraingen: SIDE must be 1 to 32768\n");
    return 2;
  }
  const auto raw = GenerateTerrain(static_cast<std::uint32_t>(side), static_cast<std::uint32_t>(seed));
  std::FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr) {
    std::perror(argv[2]);
    return 1;
  }
  const bool written = std::fwrite(raw.data(), 1, raw.size(), out) == raw.size();
  if (std::fclose(out) != 0 || !written) {
    std::perror(argv[2]);
    return 1;
  }
  return 0;
}
