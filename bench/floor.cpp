// The floor of a conversion: libpng's own encoding time. Each raw map named on the command line
// is loaded into memory once and encoded through exactly the program's own libpng calls, with
// the output discarded, so only the library's work is timed.
//   bench_floor [benchmark flags] MAP.raw...      (benchmarks are named Floor/<side>)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Quillmere.h"

namespace {

void DiscardData(png_structp, png_bytep, size_t) {}

struct Map {
  std::vector<png_byte> bytes;
  std::uint32_t side;
  std::vector<png_bytep> rows;
};

void EncodeMap(benchmark::State& state, Map* map) {
  for (auto _ : state) WritePNG(nullptr, DiscardData, map->rows.data(), map->side);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * map->bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::vector<Map> maps(static_cast<std::size_t>(argc - 1));
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "bench_floor: cannot read %s\n", argv[i]);
      return 1;
    }
    Map& map = maps[static_cast<std::size_t>(i - 1)];
    map.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    map.side = SideForLength(static_cast<std::int64_t>(map.bytes.size()));
    if (std::size_t{2} * map.side * map.side > map.bytes.size()) {
      std::fprintf(stderr, "bench_floor: %s is not a whole square map\n", argv[i]);
      return 1;
    }
    for (std::uint32_t row = 0; row < map.side; ++row) {
      map.rows.push_back(map.bytes.data() + std::size_t{2} * map.side * row);
    }
    benchmark::RegisterBenchmark(("Floor/" + std::to_string(map.side)).c_str(), EncodeMap, &map)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
