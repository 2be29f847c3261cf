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

}  // namespace

RowSpan SourceRows(std::uint32_t in, std::uint32_t out, std::uint32_t first, std::uint32_t count) {
  const Taps taps = MakeTaps(in, out);
  RowSpan span{in, 0};
  for (std::size_t k = taps.begin[first]; k < taps.begin[std::size_t{first} + count]; ++k) {
    span.begin = std::min(span.begin, taps.index[k]);
    span.end = std::max(span.end, taps.index[k] + 1);
  }
  return span;
}

namespace {

// The input rows mapped onto sample values, kept while the output rows that need them are made:
// each input row is loaded and mapped once as long as its rows fit the budget. Rows are held for
// one span of columns at a time; another span loads them again.
class RowCache {
 public:
  RowCache(std::uint32_t width, std::size_t rows, const HeightLoader& load,
           const SampleMapping& mapping)
      : width_(width), load_(load), mapping_(mapping), rows_(rows), tags_(rows, kNone),
        values_(rows * width), heights_(width) {}

  // Input row y's values for columns lo to hi - 1, at their columns' places.
  const double* Row(std::uint32_t y, std::uint32_t lo, std::uint32_t hi) {
    if (lo != lo_ || hi != hi_) {
      std::fill(tags_.begin(), tags_.end(), kNone);
      lo_ = lo;
      hi_ = hi;
    }
    const std::size_t slot = y % rows_;
    double* values = values_.data() + slot * width_;
    if (tags_[slot] != y) {
      load_(y, lo, hi - lo, heights_.data() + lo);
      MapHeights(heights_.data() + lo, hi - lo, mapping_, values + lo);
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
  std::uint32_t lo_ = 0, hi_ = 0;
};

// The memory the cache of input rows may take; beyond it rows are loaded again as needed.
constexpr std::size_t kCacheBytes = 8u << 20;

}  // namespace

struct Resampler::State {
  State(GridSize in, GridSize out, const HeightLoader& load, const SampleMapping& mapping)
      : from(in), to(out), across(MakeTaps(in.width, out.width)),
        down(MakeTaps(in.height, out.height)),
        cache(in.width, CacheRows(in, out, down), load, mapping), sum(in.width) {}

  static std::size_t CacheRows(GridSize from, GridSize to, const Taps& down) {
    std::uint32_t mostTaps = 1;
    for (std::uint32_t y = 0; y < to.height; ++y) {
      mostTaps = std::max(mostTaps, down.begin[y + 1] - down.begin[y]);
    }
    const std::size_t rowBytes = sizeof(double) * from.width;
    return std::clamp<std::size_t>(kCacheBytes / rowBytes, 1, std::size_t{mostTaps} + 1);
  }

  GridSize from, to;
  Taps across, down;
  RowCache cache;
  std::vector<double> sum;
};

Resampler::Resampler(GridSize from, GridSize to, const HeightLoader& load,
                     const SampleMapping& mapping)
    : state_(std::make_unique<State>(from, to, load, mapping)) {}

Resampler::~Resampler() = default;

void Resampler::Rows(std::uint32_t first, std::uint32_t count, std::uint32_t left,
                     std::uint32_t width, std::uint8_t* out) {
  State& s = *state_;
  // The input columns the output columns need.
  std::uint32_t lo = s.from.width, hi = 0;
  for (std::uint32_t t = s.across.begin[left]; t < s.across.begin[left + width]; ++t) {
    lo = std::min(lo, s.across.index[t]);
    hi = std::max(hi, s.across.index[t] + 1);
  }
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::uint32_t y = first + k;
    // Down the columns: the weighted sum of the input rows this output row needs.
    std::fill(s.sum.begin() + lo, s.sum.begin() + hi, 0.0);
    for (std::uint32_t t = s.down.begin[y]; t < s.down.begin[y + 1]; ++t) {
      const double* row = s.cache.Row(s.down.index[t], lo, hi);
      const double w = s.down.weight[t];
      for (std::uint32_t x = lo; x < hi; ++x) s.sum[x] += w * row[x];
    }
    // Along the row.
    std::uint8_t* samples = out + std::size_t{2} * width * k;
    for (std::uint32_t x = 0; x < width; ++x) {
      double value = 0;
      for (std::uint32_t t = s.across.begin[left + x]; t < s.across.begin[left + x + 1]; ++t) {
        value += s.across.weight[t] * s.sum[s.across.index[t]];
      }
      const std::uint16_t sample = ToSample(value);
      std::memcpy(samples + 2 * std::size_t{x}, &sample, 2);
    }
  }
}

Buffer Resample(GridSize from, GridSize to, const HeightLoader& load, const SampleMapping& mapping) {
  Resampler resampler(from, to, load, mapping);
  Buffer out = AllocateBuffer(std::size_t{2} * to.width * to.height);
  for (std::uint32_t y = 0; y < to.height; ++y) {
    resampler.Rows(y, 1, 0, to.width, out.get() + std::size_t{2} * to.width * y);
    AdvanceProgress();
  }
  return out;
}
