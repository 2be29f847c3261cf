// Times the check a conversion makes of its reading, on its own: the file is loaded once as the
// conversion loads it, and ReadingWarning runs on it ROUNDS times; prints the median in
// milliseconds and the warning, if any.
//   bench_check [--float] FILE [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "Inspection.h"
#include "RawFile.h"

int main(int argc, char** argv) {
  int arg = 1;
  Layout layout;
  if (arg < argc && std::strcmp(argv[arg], "--float") == 0) {
    layout.kind = SampleKind::Float32;
    ++arg;
  }
  if (arg >= argc) {
    std::fprintf(stderr, "usage: bench_check [--float] FILE [ROUNDS]\n");
    return 2;
  }
  const std::string path = argv[arg];
  const int rounds = arg + 1 < argc ? std::atoi(argv[arg + 1]) : 5;
  const RawFile raw = LoadRawFile(path, layout);
  std::vector<double> ms;
  std::optional<std::string> warning;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    warning = ReadingWarning(path, layout, raw.size, raw.samples, raw.length, true);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%.3f\n", ms[ms.size() / 2]);
  if (warning) std::fprintf(stderr, "warning: %s\n", warning->c_str());
  return 0;
}
