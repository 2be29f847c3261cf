#include "Resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Progress.h"

namespace {

// The Catmull-Rom cubic: 1 at 0, 0 at every other whole number, zero beyond 2.
double CatmullRom(double t) {
  t = std::fabs(t);
  if (t < 1) return (1.5 * t - 2.5) * t * t + 1;
  if (t < 2) return ((-0.5 * t + 2.5) * t - 4) * t + 2;
  return 0;
}

// The input samples and weights that make each output sample along one direction, all output
// samples' taps one after another.
struct Taps {
  std::vector<std::uint32_t> begin;  // output i's taps are begin[i] .. begin[i + 1] - 1
  std::vector<std::uint32_t> index;
  std::vector<double> weight;
};

// Adds weight to input sample i, where i may lie beyond the edges: there the map is extended
// linearly, h(-k) = 2 h(0) - h(k) and h(n - 1 + k) = 2 h(n - 1) - h(n - 1 - k), reflected again as
// long as it still lies beyond.
void AddTap(std::int64_t i, double weight, std::int64_t n, std::vector<std::pair<std::uint32_t, double>>* taps) {
  while (i < 0 || i >= n) {
    const std::int64_t edge = i < 0 ? 0 : n - 1;
    taps->emplace_back(static_cast<std::uint32_t>(edge), 2 * weight);
    i = 2 * edge - i;
    weight = -weight;
  }
  taps->emplace_back(static_cast<std::uint32_t>(i), weight);
}

Taps MakeTaps(std::uint32_t in, std::uint32_t out) {
  Taps taps;
  taps.begin.reserve(std::size_t{out} + 1);
  std::vector<std::pair<std::uint32_t, double>> one;
  const double ratio = out > 1 ? static_cast<double>(in - 1) / (out - 1) : 0;
  const double widen = std::max(1.0, ratio);  // the kernel's width, in input samples
  for (std::uint32_t x = 0; x < out; ++x) {
    taps.begin.push_back(static_cast<std::uint32_t>(taps.index.size()));
    one.clear();
    if (in == 1) {
      one.emplace_back(0, 1.0);
    } else {
      // The position is computed from whole numbers, so that a sample that falls on an input
      // sample does so exactly.
      const double position = static_cast<double>(std::uint64_t{x} * (in - 1)) / (out - 1);
      const auto first = static_cast<std::int64_t>(std::ceil(position - 2 * widen));
      const auto last = static_cast<std::int64_t>(std::floor(position + 2 * widen));
      double sum = 0;
      for (std::int64_t i = first; i <= last; ++i) sum += CatmullRom((i - position) / widen);
      for (std::int64_t i = first; i <= last; ++i) {
        const double weight = CatmullRom((i - position) / widen) / sum;
        if (weight != 0) AddTap(i, weight, in, &one);
      }
    }
    // One weight for each input sample.
    std::sort(one.begin(), one.end());
    for (std::size_t k = 0; k < one.size(); ++k) {
      if (k > 0 && one[k].first == one[k - 1].first) {
        taps.weight.back() += one[k].second;
      } else {
        taps.index.push_back(one[k].first);
        taps.weight.push_back(one[k].second);
      }
    }
  }
  taps.begin.push_back(static_cast<std::uint32_t>(taps.index.size()));
  return taps;
}

// The input rows mapped onto sample values, kept while the output rows that need them are made:
// each input row is loaded and mapped once as long as its rows fit the budget.
class RowCache {
 public:
  RowCache(std::uint32_t width, std::size_t rows, const HeightLoader& load,
           const SampleMapping& mapping)
      : width_(width), load_(load), mapping_(mapping), rows_(rows), tags_(rows, kNone),
        values_(rows * width), heights_(width) {}

  const double* Row(std::uint32_t y) {
    const std::size_t slot = y % rows_;
    double* values = values_.data() + slot * width_;
    if (tags_[slot] != y) {
      load_(y, 0, width_, heights_.data());
      MapHeights(heights_.data(), width_, mapping_, values);
      tags_[slot] = y;
    }
    return values;
  }

 private:
  static constexpr std::uint32_t kNone = 0xffffffffu;
  std::uint32_t width_;
  const HeightLoader& load_;
  SampleMapping mapping_;
  std::size_t rows_;
  std::vector<std::uint32_t> tags_;
  std::vector<double> values_;
  std::vector<float> heights_;
};

// The memory the cache of input rows may take; beyond it rows are loaded again as needed.
constexpr std::size_t kCacheBytes = 8u << 20;

}  // namespace

Buffer Resample(GridSize from, GridSize to, const HeightLoader& load, const SampleMapping& mapping) {
  const Taps across = MakeTaps(from.width, to.width), down = MakeTaps(from.height, to.height);
  std::uint32_t mostTaps = 1;
  for (std::uint32_t y = 0; y < to.height; ++y) {
    mostTaps = std::max(mostTaps, down.begin[y + 1] - down.begin[y]);
  }
  const std::size_t rowBytes = sizeof(double) * from.width;
  const std::size_t cacheRows =
      std::clamp<std::size_t>(kCacheBytes / rowBytes, 1, std::size_t{mostTaps} + 1);
  RowCache cache(from.width, cacheRows, load, mapping);
  std::vector<double> sum(from.width);
  Buffer out = AllocateBuffer(std::size_t{2} * to.width * to.height);
  for (std::uint32_t y = 0; y < to.height; ++y) {
    // Down the columns: the weighted sum of the input rows this output row needs.
    std::fill(sum.begin(), sum.end(), 0.0);
    for (std::uint32_t t = down.begin[y]; t < down.begin[y + 1]; ++t) {
      const double* row = cache.Row(down.index[t]);
      const double w = down.weight[t];
      for (std::uint32_t x = 0; x < from.width; ++x) sum[x] += w * row[x];
    }
    // Along the row.
    std::uint8_t* samples = out.get() + std::size_t{2} * to.width * y;
    for (std::uint32_t x = 0; x < to.width; ++x) {
      double value = 0;
      for (std::uint32_t t = across.begin[x]; t < across.begin[x + 1]; ++t) {
        value += across.weight[t] * sum[across.index[t]];
      }
      const std::uint16_t sample = ToSample(value);
      std::memcpy(samples + 2 * std::size_t{x}, &sample, 2);
    }
    AdvanceProgress();
  }
  return out;
}
