// The floors of the two conversions: libpng's own encoding and decoding time. Each file named on
// the command line is loaded into memory once. A raw map is encoded through exactly the
// program's own libpng calls, with the output discarded; a PNG is decoded by libpng from memory
// into one buffer of 16-bit little-endian samples, as any libpng user would decode it. Only the
// library's work is timed.
// A raw map is also encoded by --fast's compression with 1 and 2 threads (Fast/<side>/<threads>).
//   bench_floor [benchmark flags] MAP.raw|MAP.png...
//   (named Floor/<side>, Fast/<side>/<threads>, DecodeFloor/<side>)
#include <benchmark/benchmark.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "PNGStream.h"
#include "Quillmere.h"
#include "RawFile.h"

namespace {

void DiscardData(png_structp, png_bytep, size_t) {}

struct Map {
  std::vector<png_byte> bytes;
  std::uint32_t side = 0;
  std::vector<png_bytep> rows;
};

void EncodeMap(benchmark::State& state, Map* map) {
  for (auto _ : state) PNGEncoder(false, map->side, 1).Encode(nullptr, DiscardData, {map->rows.data(), map->side, map->side, false});
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * map->bytes.size()));
}

// The encoding phase of --fast with a given number of threads (state.range(0)).
void EncodeMapFast(benchmark::State& state, Map* map) {
  for (auto _ : state) {
    PNGEncoder(true, map->side, static_cast<unsigned>(state.range(0)))
        .Encode(nullptr, DiscardData, {map->rows.data(), map->side, map->side, false});
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * map->bytes.size()));
}

struct MemoryInput {
  const png_byte* next;
  const png_byte* end;
};

void ReadFromMemory(png_structp png, png_bytep data, size_t length) {
  auto* input = static_cast<MemoryInput*>(png_get_io_ptr(png));
  if (static_cast<size_t>(input->end - input->next) < length) png_error(png, "Read Error");
  std::memcpy(data, input->next, length);
  input->next += length;
}

bool DecodeFrame(png_structp png, png_infop info, std::vector<png_bytep>* rows,
                 std::vector<png_byte>* samples) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  const png_uint_32 side = png_get_image_width(png, info);
  png_set_swap(png);
  samples->resize(std::size_t{2} * side * side);
  rows->resize(side);
  for (png_uint_32 y = 0; y < side; ++y) (*rows)[y] = samples->data() + std::size_t{2} * side * y;
  png_read_image(png, rows->data());
  png_read_end(png, nullptr);
  return true;
}

void DecodeMap(benchmark::State& state, Map* map) {
  std::vector<png_bytep> rows;
  std::vector<png_byte> samples;
  for (auto _ : state) {
    MemoryInput input{map->bytes.data(), map->bytes.data() + map->bytes.size()};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_read_fn(png, &input, ReadFromMemory);
    const bool ok = DecodeFrame(png, info, &rows, &samples);
    png_destroy_read_struct(&png, &info, nullptr);
    if (!ok) {
      state.SkipWithError("the PNG does not decode");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * samples.size()));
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
    const std::string name = argv[i];
    if (name.size() > 4 && name.substr(name.size() - 4) == ".png") {
      if (map.bytes.size() < 24) return 1;
      map.side = static_cast<std::uint32_t>(map.bytes[18] << 8 | map.bytes[19]);
      benchmark::RegisterBenchmark(("DecodeFloor/" + std::to_string(map.side)).c_str(), DecodeMap,
                                   &map)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      continue;
    }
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
    benchmark::RegisterBenchmark(("Fast/" + std::to_string(map.side)).c_str(), EncodeMapFast, &map)
        ->Arg(1)
        ->Arg(2)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
