// Where the time of one quillmere --fast run goes, phase by phase, beside the I/O floor.
//   bench_breakdown MAP.raw QUILLMERE
// Each phase is timed on its own, best of 3: reading the raw into fresh memory as the program
// does; filtering every row (on one thread, shared by the threads in the real run); compressing
// (the whole encode into a discarding sink, less the filter's share); writing a file of the
// PNG's size; and the whole process. What is left is process start, allocation and waiting. The
// I/O floor is reading the raw and writing the PNG's bytes with nothing in between.
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "PNGStream.h"
#include "ParallelDeflate.h"
#include "Platform.h"
#include "RawFile.h"

namespace {

double Best(const std::function<void()>& phase) {
  double best = 1e30;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    phase();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

void Collect(png_structp png, png_bytep, size_t length) {
  *static_cast<std::size_t*>(png_get_io_ptr(png)) += length;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_breakdown MAP.raw QUILLMERE\n");
    return 2;
  }
  const std::string path = argv[1], exe = argv[2];
  RawFile raw;
  const double read = Best([&] { raw = ReadRawBytes(path); });
  const std::uint32_t side = SideForLength(static_cast<std::int64_t>(raw.length));
  std::vector<png_bytep> rows(side);
  for (std::uint32_t y = 0; y < side; ++y) rows[y] = raw.data.get() + std::size_t{2} * side * y;
  const unsigned threads = UsableProcessorCount();

  std::vector<std::uint8_t> filtered(1 + std::size_t{2} * side);
  const double filter = Best([&] {
    for (std::uint32_t y = 0; y < side; ++y) FilterUp(rows[y], y == 0 ? nullptr : rows[y - 1], side, false, filtered.data());
  }) / threads;
  std::size_t pngBytes = 0;
  const double encode = Best([&] {
    pngBytes = 0;
    PNGEncoder(true, side, threads).Encode(&pngBytes, Collect, {rows.data(), side, side, false});
  });
  std::vector<std::uint8_t> bytes(pngBytes, 0x5a);
  const std::string out = path + ".breakdown.png";
  const double write = Best([&] {
    std::remove(out.c_str());
    FILE* f = std::fopen(out.c_str(), "wb");
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
      std::perror("bench_breakdown");
      std::exit(1);
    }
  });
  const double whole = Best([&] {
    std::remove(out.c_str());
    const pid_t pid = fork();
    if (pid == 0) {
      freopen("/dev/null", "w", stdout);
      execl(exe.c_str(), exe.c_str(), "--fast", "-o", out.c_str(), path.c_str(), nullptr);
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
  });
  std::remove(out.c_str());
  const double compress = encode - filter;
  std::printf("| %u | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %.2f |\n", side, read, filter,
              compress, write, whole - read - encode - write, whole, read + write,
              whole / (read + write));
  return 0;
}
