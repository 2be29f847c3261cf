// Times the reading of an ESRI ASCII grid on its own: the file parsed into floats ROUNDS times;
// prints the median in seconds and the text parsed a second.
//   bench_asc FILE [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "Input.h"
#include "Platform.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_asc FILE [ROUNDS]\n");
    return 2;
  }
  const std::string path = argv[1];
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::optional<AsciiGridHeader> header = AsciiGridAt(path);
  if (!header) {
    std::fprintf(stderr, "bench_asc: %s is no ESRI ASCII grid\n", path.c_str());
    return 1;
  }
  FileHandle file = OpenInputFile(path, InputUse::SharedRead);
  const double megabytes = static_cast<double>(FileLength(file)) / 1e6;
  file.Close();
  std::vector<double> seconds;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const RawFile raw = LoadAsciiGrid(path, *header);
    seconds.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(seconds.begin(), seconds.end());
  const double median = seconds[seconds.size() / 2];
  std::printf("%.3f %.1f\n", median, megabytes / median);
  return 0;
}
