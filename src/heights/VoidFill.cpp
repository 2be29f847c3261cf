#include "VoidFill.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <functional>
#include <exception>
#include <numeric>
#include <thread>

namespace {

// A grid of one level of the multigrid: the unknowns (voids of the region being filled) and the
// fixed cells (valid heights, or cells that stand for them), with the values u and the
// right-hand side f of the equation sum over neighbours (u_j - u_i) = f_i at each unknown. The
// unknowns of each row lie within its span, so that the work follows the voids and not the box.
//
// On the finest level every two neighbouring cells are coupled with weight 1. A coarser level's
// equations are those of its finer level summed over each 2 x 2 block (the Galerkin operator of
// constant blocks): two coarse cells are coupled by the couplings between the unknown cells of
// their blocks, halved, since blocks of one value make a slope cost twice what it does; and the
// fixed cells beside a block's unknown cells pull its correction towards zero with the sum of
// their couplings, a leak the coarse cell keeps. So a coarse cell is unknown when any cell of its
// block is, and a valid height that stands alone among voids still holds the corrections near it.
struct Level {
  std::uint32_t width = 0, height = 0;
  LargeVector<float> u, f;            // f is empty where it is all zero (the finest level)
  LargeVector<std::uint8_t> unknown;  // 1 for an unknown cell
  std::vector<std::uint32_t> first, last;  // each row's unknowns lie in first..last - 1
  // The coarser levels' equations: the coupling of each cell to its right and to its lower
  // neighbour, in 128ths (zero unless both are unknown), and each cell's leak.
  LargeVector<std::uint8_t> east, south;
  LargeVector<float> leak;
  std::size_t Index(std::uint32_t x, std::uint32_t y) const { return std::size_t{y} * width + x; }
  bool Weighted() const { return !leak.empty(); }
};

// A coupling of weight 1, in 128ths.
constexpr unsigned kUnitCoupling = 128;

// The least weight an unknown cell of a coarser level has: one coupling of the least size, or a
// leak of at least 1.
constexpr float kLeastWeight = 1.0f / kUnitCoupling;

// The weighted sum of the neighbours of the cell at (x, y) of a coarser level, and in *weight
// the sum of its couplings and its leak.
template <typename Sum>
inline Sum WeightedSum(const Level& level, std::uint32_t x, std::uint32_t y, Sum* weight) {
  const std::size_t i = level.Index(x, y);
  const float* u = level.u.data();
  Sum sum = 0, couplings = 0;
  const auto add = [&](unsigned coupling, std::size_t j) {
    if (coupling == 0) return;
    const Sum c = static_cast<Sum>(coupling);
    sum += c * u[j];
    couplings += c;
  };
  if (x > 0) add(level.east[i - 1], i - 1);
  if (x + 1 < level.width) add(level.east[i], i + 1);
  if (y > 0) add(level.south[i - level.width], i - level.width);
  if (y + 1 < level.height) add(level.south[i], i + level.width);
  *weight = couplings / kUnitCoupling + level.leak[i];
  return sum / kUnitCoupling;
}

// The sum of the existing neighbours of the cell at (x, y) and their number. A neighbour exists
// when it lies in the grid: the grid is the region's bounding box widened by the fixed cells
// around it, so a missing neighbour lies beyond the map's edge.
template <typename Sum>
inline Sum NeighbourSum(const Level& level, std::uint32_t x, std::uint32_t y, int* count) {
  const float* cell = level.u.data() + level.Index(x, y);
  Sum sum = 0;
  int n = 0;
  if (x > 0) sum += cell[-1], ++n;
  if (x + 1 < level.width) sum += cell[1], ++n;
  if (y > 0) sum += *(cell - level.width), ++n;
  if (y + 1 < level.height) sum += cell[level.width], ++n;
  *count = n;
  return sum;
}

// a where mask is all ones, b where it is zero: a select the compiler vectorizes.
inline float Choose(std::int32_t mask, float a, float b) {
  return std::bit_cast<float>((std::bit_cast<std::int32_t>(a) & mask) |
                              (std::bit_cast<std::int32_t>(b) & ~mask));
}

// Runs work(part) for every part from 0 to parts - 1, the first on this thread and the others on
// threads of their own; a part that gets no thread runs on this one after those before it. A
// part may wait for those before it, never for those after.
void RunParts(unsigned parts, const std::function<void(unsigned)>& work) {
  std::vector<std::thread> threads;
  unsigned started = 1;
  try {
    for (; started < parts; ++started) threads.emplace_back(work, started);
  } catch (const std::exception&) {
    // No thread to be had (no memory for it, no more threads allowed): the rest run here.
  }
  work(0);
  for (unsigned part = started; part < parts; ++part) work(part);
  for (std::thread& thread : threads) thread.join();
}

// Levels of fewer cells than this are worked on by one thread: more would cost more to start
// than they save.
constexpr std::size_t kPartCells = std::size_t{1} << 20;

// The number of parts to work on level with, of at most workers.
unsigned PartsFor(const Level& level, unsigned workers) {
  return std::size_t{level.width} * level.height >= kPartCells ? std::max(1u, workers) : 1u;
}

// The values of the cells lo to hi - 1 of row (the index of its first cell) of a coarser level,
// inside the grid, each made from its neighbours as its equation says, into made. A fixed
// cell's weight may be zero; its value is not taken.
void MakeWeightedRow(const Level& level, std::size_t row, std::uint32_t lo, std::uint32_t hi,
                     float* made) {
  constexpr float kInverse = 1.0f / kUnitCoupling;
  const std::size_t width = level.width;
  const float* u = level.u.data() + row;
  const float* up = u - width;
  const float* down = u + width;
  const float* f = level.f.data() + row;
  const float* leak = level.leak.data() + row;
  const std::uint8_t* east = level.east.data() + row;
  const std::uint8_t* south = level.south.data() + row;
  const std::uint8_t* southAbove = south - width;
  for (std::uint32_t x = lo; x < hi; ++x) {
    const float west = east[x - 1], right = east[x], above = southAbove[x], below = south[x];
    const float weight = (west + right + above + below) * kInverse + leak[x];
    const float sum = (west * u[x - 1] + right * u[x + 1] + above * up[x] + below * down[x]) *
                      kInverse;
    made[x] = (sum - f[x]) / std::max(weight, kLeastWeight);
  }
}

// One pass of red-black Gauss-Seidel over row y: each unknown of the colour becomes the value
// that satisfies its equation. With change, the largest change is kept there. made holds a
// row's values.
void SmoothRow(Level& level, std::uint32_t y, std::uint32_t colour, float* change, float* made) {
  const std::uint32_t width = level.width;
  const std::size_t row = level.Index(0, y);
  float* u = level.u.data() + row;
  const std::uint8_t* unknown = level.unknown.data() + row;
  const float* f = level.f.empty() ? nullptr : level.f.data() + row;
  const float* up = u - std::size_t{width};
  const float* down = u + std::size_t{width};
  const bool weighted = level.Weighted();
  // The cells of this colour are those whose x + y + colour is even.
  const auto scalar = [&](std::uint32_t x) {
    if (!unknown[x] || ((x + y + colour) & 1) != 0) return;
    float value;
    if (weighted) {
      float weight;
      const float sum = WeightedSum<float>(level, x, y, &weight);
      value = (sum - f[x]) / std::max(weight, kLeastWeight);
    } else {
      int n;
      const float sum = NeighbourSum<float>(level, x, y, &n);
      value = (sum - (f ? f[x] : 0.0f)) / static_cast<float>(n);
    }
    if (change) *change = std::max(*change, std::fabs(value - u[x]));
    u[x] = value;
  };
  const std::uint32_t first = level.first[y], end = level.last[y];
  if (first >= end) return;
  if (y == 0 || y + 1 == level.height) {
    for (std::uint32_t x = first; x < end; ++x) scalar(x);
    return;
  }
  // Inside the grid every cell has all its neighbours: each cell's value is made from the
  // other colour's, which this pass leaves alone, then those of this colour are taken.
  const std::uint32_t lo = std::max(first, 1u), hi = std::min(end, width - 1);
  if (first < lo) scalar(0);
  if (lo < hi) {
    if (weighted) {
      MakeWeightedRow(level, row, lo, hi, made);
    } else if (f) {
      for (std::uint32_t x = lo; x < hi; ++x) {
        made[x] = (u[x - 1] + u[x + 1] + up[x] + down[x] - f[x]) * 0.25f;
      }
    } else {
      for (std::uint32_t x = lo; x < hi; ++x) {
        made[x] = (u[x - 1] + u[x + 1] + up[x] + down[x] - 0.0f) * 0.25f;
      }
    }
    const std::uint32_t parity = (y + colour) & 1;
    if (change) {
      // The largest change, kept as the bits of a float: those of a height's absolute change
      // order as the changes do, so that the loop vectorizes.
      std::int32_t largest = std::bit_cast<std::int32_t>(*change);
      for (std::uint32_t x = lo; x < hi; ++x) {
        const std::int32_t mask = -static_cast<std::int32_t>(unknown[x] & ~(x ^ parity) & 1u);
        largest = std::max(largest, std::bit_cast<std::int32_t>(std::fabs(made[x] - u[x])) & mask);
        u[x] = Choose(mask, made[x], u[x]);
      }
      *change = std::bit_cast<float>(largest);
    } else {
      for (std::uint32_t x = lo; x < hi; ++x) {
        u[x] = Choose(-static_cast<std::int32_t>(unknown[x] & ~(x ^ parity) & 1u), made[x], u[x]);
      }
    }
  }
  if (hi < end && hi >= lo) scalar(width - 1);
}

// Red-black Gauss-Seidel, sweeps times. The passes (one colour each) go over the rows as a
// wave, each a row above the pass before it, so that the few rows they work on stay in the
// cache; the values are those of the passes made one after the other over the whole level, since
// a pass reads only the other colour, which the pass before it has already made on the rows
// around. With several workers, each takes a run of the passes and follows the one before it row
// by row. With change, the largest change the last sweep made is kept there.
void Smooth(Level& level, int sweeps, float* change = nullptr, unsigned workers = 1) {
  const std::uint32_t passes = 2 * static_cast<std::uint32_t>(sweeps);
  const std::uint32_t height = level.height;
  const unsigned parts = std::min(PartsFor(level, workers), passes);
  // done[part]: the rows, from the first, that the part's last pass has made.
  std::vector<std::atomic<std::uint32_t>> done(parts);
  std::vector<float> changes(parts, 0.0f);
  std::vector<std::vector<float>> rows(parts, std::vector<float>(level.width));
  RunParts(parts, [&](unsigned part) {
    std::vector<float>& made = rows[part];
    const std::uint32_t from = passes * part / parts, to = passes * (part + 1) / parts;
    float* largest = change ? &changes[part] : nullptr;
    for (std::uint32_t t = 0; t < height + (to - from) - 1; ++t) {
      for (std::uint32_t p = from; p < to; ++p) {
        const std::uint32_t q = p - from;
        if (t < q || t - q >= height) continue;
        const std::uint32_t y = t - q;
        if (part > 0 && p == from) {
          // The rows around this one as the part before leaves them.
          const std::uint32_t needed = std::min(y + 2, height);
          while (done[part - 1].load(std::memory_order_acquire) < needed) std::this_thread::yield();
        }
        SmoothRow(level, y, p & 1, p + 2 >= passes ? largest : nullptr, made.data());
        if (p + 1 == to) done[part].store(y + 1, std::memory_order_release);
      }
    }
  });
  if (change) *change = std::max(*change, *std::max_element(changes.begin(), changes.end()));
}

// The unknowns' spans of rows rowsFrom to rowsTo - 1, from the unknown cells; first and last
// hold a span for every row.
void FindSpans(Level* level, std::uint32_t rowsFrom, std::uint32_t rowsTo) {
  const auto unknown = [](std::uint8_t cell) { return cell != 0; };
  for (std::uint32_t y = rowsFrom; y < rowsTo; ++y) {
    level->first[y] = level->width;
    level->last[y] = 0;
    const std::uint8_t* row = level->unknown.data() + level->Index(0, y);
    const std::uint8_t* end = row + level->width;
    const std::uint8_t* first = std::find_if(row, end, unknown);
    if (first == end) continue;
    const auto last = std::find_if(std::make_reverse_iterator(end),
                                   std::make_reverse_iterator(first), unknown);
    level->first[y] = static_cast<std::uint32_t>(first - row);
    level->last[y] = static_cast<std::uint32_t>(last.base() - row);
  }
}

// The coarse rows rowsFrom to rowsTo - 1 of Shape, and their unknowns' spans.
void ShapeRows(const Level& fine, Level* coarse, std::uint32_t rowsFrom, std::uint32_t rowsTo) {
  const bool weighted = fine.Weighted();
  const std::uint32_t width = fine.width, height = fine.height;
  // Each fine cell's leak, and on the finest level a row of unknown cells that stands for the
  // rows beyond the grid's edge, where no neighbour is fixed.
  std::vector<float> leaks(width);
  const std::vector<std::uint8_t> beyond(weighted ? 0 : width, 1);
  std::vector<unsigned> east(coarse->width), south(coarse->width);
  for (std::uint32_t cy = rowsFrom; cy < rowsTo; ++cy) {
    const std::uint32_t y0 = 2 * cy, y1 = std::min(2 * cy + 1, height - 1);
    const std::uint32_t from = std::min(fine.first[y0], fine.first[y1]) / 2;
    const std::uint32_t to = (std::max(fine.last[y0], fine.last[y1]) + 1) / 2;
    if (from >= to) continue;
    const std::uint32_t xFrom = 2 * from, xTo = std::min(2 * to, width);
    const std::size_t c0 = coarse->Index(0, cy);
    std::fill(east.begin() + from, east.begin() + to, 0u);
    std::fill(south.begin() + from, south.begin() + to, 0u);
    for (std::uint32_t y = y0; y <= y1; ++y) {
      const std::size_t row = fine.Index(0, y);
      const std::uint8_t* known = fine.unknown.data() + row;
      // The block's lower row, with a row below it.
      const bool lower = y == 2 * cy + 1 && y + 1 < height;
      if (weighted) {
        std::copy_n(fine.leak.data() + row + xFrom, xTo - xFrom, leaks.data() + xFrom);
      } else {
        // An unknown cell's leak is its number of fixed neighbours; beyond the edge is none.
        const std::uint8_t* up = y > 0 ? known - std::size_t{width} : beyond.data();
        const std::uint8_t* down = y + 1 < height ? known + std::size_t{width} : beyond.data();
        const auto fixedAround = [&](std::uint32_t x) {
          return static_cast<float>(known[x] * ((x > 0 ? 1 - known[x - 1] : 0) +
                                                (x + 1 < width ? 1 - known[x + 1] : 0) +
                                                (1 - up[x]) + (1 - down[x])));
        };
        const std::uint32_t lo = std::max(xFrom, 1u), hi = std::min(xTo, width - 1);
        for (std::uint32_t x = xFrom; x < std::min(lo, xTo); ++x) leaks[x] = fixedAround(x);
        for (std::uint32_t x = lo; x < hi; ++x) {
          leaks[x] = static_cast<float>(
              known[x] * (4 - known[x - 1] - known[x + 1] - up[x] - down[x]));
        }
        for (std::uint32_t x = std::max(hi, lo); x < xTo; ++x) leaks[x] = fixedAround(x);
      }
      for (std::uint32_t cx = from; cx < to; ++cx) {
        const std::uint32_t x0 = 2 * cx, x1 = std::min(x0 + 1, width - 1);
        const std::size_t c = c0 + cx;
        coarse->unknown[c] |= known[x0] | known[x1];
        coarse->leak[c] += x1 != x0 ? leaks[x0] + leaks[x1] : leaks[x0];
        // The couplings out of the block, to the right and (from its lower row) downwards.
        if (weighted) {
          if (x1 != x0) east[cx] += fine.east[row + x1];
          if (lower) south[cx] += fine.south[row + x0] + (x1 != x0 ? fine.south[row + x1] : 0u);
        } else {
          if (x1 != x0 && x1 + 1 < width) east[cx] += (known[x1] & known[x1 + 1]) * kUnitCoupling;
          if (lower) {
            const std::uint8_t* down = known + std::size_t{width};
            south[cx] += ((known[x0] & down[x0]) + (x1 != x0 ? known[x1] & down[x1] : 0u)) *
                         kUnitCoupling;
          }
        }
      }
    }
    // Halved, rounded up so that no coupling vanishes on the way down.
    for (std::uint32_t cx = from; cx < to; ++cx) {
      coarse->east[c0 + cx] = static_cast<std::uint8_t>((east[cx] + 1) / 2);
      coarse->south[c0 + cx] = static_cast<std::uint8_t>((south[cx] + 1) / 2);
    }
  }
  FindSpans(coarse, rowsFrom, rowsTo);
}

// Makes the next coarser level's cells and equations: each cell stands for a 2 x 2 block of the
// finer level and is unknown when any cell of its block is. Each part makes whole coarse rows.
void Shape(const Level& fine, Level* coarse, unsigned workers) {
  coarse->width = (fine.width + 1) / 2;
  coarse->height = (fine.height + 1) / 2;
  const std::size_t cells = std::size_t{coarse->width} * coarse->height;
  // Sized without a value, and cleared by the parts, each its own rows.
  coarse->u.resize(cells);
  coarse->f.resize(cells);
  coarse->unknown.resize(cells);
  coarse->east.resize(cells);
  coarse->south.resize(cells);
  coarse->leak.resize(cells);
  coarse->first.resize(coarse->height);
  coarse->last.resize(coarse->height);
  const unsigned parts = PartsFor(fine, workers);
  RunParts(parts, [&](unsigned part) {
    const auto rowAt = [&](unsigned k) {
      return static_cast<std::uint32_t>(std::uint64_t{coarse->height} * k / parts);
    };
    const std::size_t from = coarse->Index(0, rowAt(part)), to = coarse->Index(0, rowAt(part + 1));
    const auto clear = [&](auto& grid) { std::fill(grid.begin() + from, grid.begin() + to, 0); };
    clear(coarse->u), clear(coarse->f), clear(coarse->unknown), clear(coarse->east);
    clear(coarse->south), clear(coarse->leak);
    ShapeRows(fine, coarse, rowAt(part), rowAt(part + 1));
  });
}

// Fine rows rowsFrom to rowsTo - 1 of Restrict. Each row's residuals are made in r (width + 1 of them, the last -0), -0 (which adds nothing,
// not even a sign) where there is no unknown, then added to the coarse cells in pairs, in the
// order of the cells.
void RestrictRows(const Level& fine, Level* coarse, std::uint32_t rowsFrom, std::uint32_t rowsTo,
                  float* r) {
  const std::uint32_t width = fine.width;
  for (std::uint32_t y = rowsFrom; y < rowsTo; ++y) {
    const std::uint32_t first = fine.first[y], end = fine.last[y];
    if (first >= end) continue;
    const std::size_t row = fine.Index(0, y);
    const float* u = fine.u.data() + row;
    const float* up = u - std::size_t{width};
    const float* down = u + std::size_t{width};
    const std::uint8_t* unknown = fine.unknown.data() + row;
    const float* f = fine.f.empty() ? nullptr : fine.f.data() + row;
    float* into = coarse->f.data() + coarse->Index(0, y / 2);
    // In double: the residual is a small difference of large sums.
    const auto scalar = [&](std::uint32_t x) {
      if (!unknown[x]) return;
      int n;
      const double sum = NeighbourSum<double>(fine, x, y, &n);
      const double own = f ? f[x] : 0.0;
      r[x] = static_cast<float>(own - (sum - n * double{u[x]}));
    };
    const std::uint32_t from = first & ~1u, to = std::min(end + (end & 1), width);
    std::fill(r + from, r + to, -0.0f);
    const auto weighted = [&](std::uint32_t x) {
      if (!unknown[x]) return;
      double weight;
      const double sum = WeightedSum<double>(fine, x, y, &weight);
      r[x] = static_cast<float>(f[x] - (sum - weight * u[x]));
    };
    if (fine.Weighted() && (y == 0 || y + 1 == fine.height)) {
      for (std::uint32_t x = first; x < end; ++x) weighted(x);
    } else if (fine.Weighted()) {
      // Inside the grid the same sums in the same order, a coupling of zero adding a zero that
      // changes none of them, without the checks.
      const std::uint32_t lo = std::max(first, 1u), hi = std::min(end, width - 1);
      if (first < lo) weighted(0);
      const std::uint8_t* east = fine.east.data() + row;
      const std::uint8_t* south = fine.south.data() + row;
      const std::uint8_t* southAbove = south - std::size_t{width};
      const float* leak = fine.leak.data() + row;
      for (std::uint32_t x = lo; x < hi; ++x) {
        const double west = east[x - 1], right = east[x], above = southAbove[x], below = south[x];
        const double sum = west * u[x - 1] + right * u[x + 1] + above * up[x] + below * down[x];
        const double weight = (west + right + above + below) / kUnitCoupling + leak[x];
        const float value = static_cast<float>(f[x] - (sum / kUnitCoupling - weight * u[x]));
        r[x] = Choose(-static_cast<std::int32_t>(unknown[x] & 1u), value, -0.0f);
      }
      if (hi < end && hi >= lo) weighted(width - 1);
    } else if (y == 0 || y + 1 == fine.height) {
      for (std::uint32_t x = first; x < end; ++x) scalar(x);
    } else {
      // Inside the grid the same sum, in the same order, without the checks.
      const std::uint32_t lo = std::max(first, 1u), hi = std::min(end, width - 1);
      if (first < lo) scalar(0);
      for (std::uint32_t x = lo; x < hi; ++x) {
        const double sum = double{u[x - 1]} + double{u[x + 1]} + double{up[x]} + double{down[x]};
        const double own = f ? f[x] : 0.0;
        const float value = static_cast<float>(own - (sum - 4 * double{u[x]}));
        r[x] = Choose(-static_cast<std::int32_t>(unknown[x] & 1u), value, -0.0f);
      }
      if (hi < end && hi >= lo) scalar(width - 1);
    }
    for (std::uint32_t c = from / 2; c < (to + 1) / 2; ++c) {
      into[c] = into[c] + r[2 * c] + r[2 * c + 1];
    }
  }
}

// The coarser level's right-hand side: the sum of its block's residuals; its values start at
// zero, as the correction it solves for.
void Restrict(const Level& fine, Level* coarse, unsigned workers) {
  std::fill(coarse->u.begin(), coarse->u.end(), 0.0f);
  std::fill(coarse->f.begin(), coarse->f.end(), 0.0f);
  // Each part makes whole coarse rows, from the pairs of fine rows they stand for.
  const unsigned parts = PartsFor(fine, workers);
  std::vector<std::vector<float>> residuals(parts,
                                            std::vector<float>(std::size_t{fine.width} + 1, -0.0f));
  RunParts(parts, [&](unsigned part) {
    const auto rowAt = [&](unsigned k) {
      return std::min(fine.height,
                      2 * static_cast<std::uint32_t>(std::uint64_t{coarse->height} * k / parts));
    };
    RestrictRows(fine, coarse, rowAt(part), rowAt(part + 1), residuals[part].data());
  });
}

// Fine rows rowsFrom to rowsTo - 1 of Correct; scratch holds 4 * (coarse.width + 1) values.
void CorrectRows(const Level& coarse, Level* fine, std::uint32_t rowsFrom, std::uint32_t rowsTo,
                 float* scratch) {
  const auto at = [&](std::int64_t x, std::int64_t y, float own) {
    if (x < 0 || y < 0 || x >= coarse.width || y >= coarse.height) return own;
    const std::size_t c = coarse.Index(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
    return coarse.unknown[c] ? coarse.u[c] : 0.0f;
  };
  const std::uint32_t cw = coarse.width;
  // The corrections of two coarse rows (0 at fixed cells), and those they make at the even and
  // the odd columns of a fine row between them.
  float* a = scratch;
  float* b = a + cw + 1;
  float* even = b + cw + 1;
  float* odd = even + cw + 1;
  for (std::uint32_t y = rowsFrom; y < rowsTo; ++y) {
    const std::uint32_t first = fine->first[y], end = fine->last[y];
    if (first >= end) continue;
    const std::size_t row = fine->Index(0, y);
    float* u = fine->u.data() + row;
    const std::uint8_t* unknown = fine->unknown.data() + row;
    const std::int64_t cy = y / 2, ny = cy + ((y & 1) ? 1 : -1);
    const auto scalar = [&](std::uint32_t x) {
      if (!unknown[x]) return;
      const std::int64_t cx = x / 2, nx = cx + ((x & 1) ? 1 : -1);
      const float here = at(cx, cy, 0.0f);
      u[x] += 0.5625f * here + 0.1875f * (at(nx, cy, here) + at(cx, ny, here)) +
              0.0625f * at(nx, ny, here);
    };
    // The columns whose coarse neighbours all lie in the grid; beyond the grid's edge the
    // nearest cell's correction continues.
    const std::uint32_t lo = std::max(first, 1u), hi = std::min(end, 2 * cw - 1);
    if (ny < 0 || ny >= coarse.height || lo >= hi) {
      for (std::uint32_t x = first; x < end; ++x) scalar(x);
      continue;
    }
    for (std::uint32_t x = first; x < lo; ++x) scalar(x);
    const std::size_t own = coarse.Index(0, static_cast<std::uint32_t>(cy));
    const std::size_t next = coarse.Index(0, static_cast<std::uint32_t>(ny));
    // Column x reads the coarse cells x / 2 and the one beside it on its side: x / 2 - 1 for
    // an even x, x / 2 + 1 for an odd one.
    const std::uint32_t from = lo / 2;
    for (std::uint32_t c = from > 0 ? from - 1 : 0; c <= hi / 2; ++c) {
      a[c] = coarse.unknown[own + c] ? coarse.u[own + c] : 0.0f;
      b[c] = coarse.unknown[next + c] ? coarse.u[next + c] : 0.0f;
    }
    for (std::uint32_t c = std::max(from, 1u); c < (hi + 1) / 2; ++c) {
      even[c] = 0.5625f * a[c] + 0.1875f * (a[c - 1] + b[c]) + 0.0625f * b[c - 1];
    }
    for (std::uint32_t c = from; c < hi / 2; ++c) {
      odd[c] = 0.5625f * a[c] + 0.1875f * (a[c + 1] + b[c]) + 0.0625f * b[c + 1];
    }
    // Fixed cells add -0, which changes nothing.
    for (std::uint32_t x = lo; x < hi; ++x) {
      const float k = (x & 1) ? odd[x / 2] : even[x / 2];
      u[x] += Choose(-static_cast<std::int32_t>(unknown[x] & 1u), k, -0.0f);
    }
    for (std::uint32_t x = hi; x < end; ++x) scalar(x);
  }
}

// Adds the coarse level's correction to the finer level's unknowns, interpolated bilinearly
// between the centres of the coarse cells: fixed coarse cells carry no correction, and beyond the
// map's edge the nearest cell's correction continues.
void Correct(const Level& coarse, Level* fine, unsigned workers) {
  const unsigned parts = PartsFor(*fine, workers);
  std::vector<std::vector<float>> scratch(parts,
                                          std::vector<float>(4 * (std::size_t{coarse.width} + 1)));
  RunParts(parts, [&](unsigned part) {
    const auto rowAt = [&](unsigned k) {
      return static_cast<std::uint32_t>(std::uint64_t{fine->height} * k / parts);
    };
    CorrectRows(coarse, fine, rowAt(part), rowAt(part + 1), scratch[part].data());
  });
}

// One V-cycle from level k down: smoothing, the correction solved on the coarser level by a
// cycle there, then smoothing again. It costs about one and a third of the finest level's
// smoothing; the coarser levels' equations keep the pull of the fixed cells, so that a cycle
// gains about a factor of ten even near a region's ragged border or its lone valid heights.
void Cycle(std::vector<Level>& levels, std::size_t k, std::size_t count, unsigned workers,
           float* change = nullptr) {
  Level& level = levels[k];
  if (k + 1 == count) {
    Smooth(level, 40, change, workers);
    return;
  }
  Smooth(level, 2, nullptr, workers);
  Restrict(level, &levels[k + 1], workers);
  Cycle(levels, k + 1, count, workers);
  Correct(levels[k + 1], &level, workers);
  Smooth(level, 2, k == 0 ? change : nullptr, workers);
}

// A first solution of level k, whose right-hand side is set, made from the coarser levels up:
// the next level's solution, interpolated, then improved by one cycle (nested iteration). On the
// finest level it leaves a cycle or two's work fewer than starting from zero.
void Nested(std::vector<Level>& levels, std::size_t k, std::size_t count, unsigned workers) {
  if (k + 1 == count) {
    Smooth(levels[k], 40, nullptr, workers);
    return;
  }
  Restrict(levels[k], &levels[k + 1], workers);
  Nested(levels, k + 1, count, workers);
  Correct(levels[k + 1], &levels[k], workers);
  Cycle(levels, k, count, workers);
}

// Solves the finest level, whose fixed cells hold their heights, from a first solution made on
// the coarser levels, until the last sweep of a cycle changes no unknown by more than tolerance.
void Solve(std::vector<Level>& levels, float tolerance, unsigned workers) {
  levels[0].first.resize(levels[0].height);
  levels[0].last.resize(levels[0].height);
  FindSpans(&levels[0], 0, levels[0].height);
  // Levels down to a few cells a side; below that a coarse level would solve nothing that a few
  // sweeps do not.
  std::size_t count = 1;
  while (levels[count - 1].width > 4 && levels[count - 1].height > 4) {
    if (levels.size() == count) levels.emplace_back();
    Shape(levels[count - 1], &levels[count], workers);
    ++count;
  }
  if (count > 1) {
    // The residual of the unknowns at zero is the pull of the fixed heights around them.
    Restrict(levels[0], &levels[1], workers);
    Nested(levels, 1, count, workers);
    Correct(levels[1], &levels[0], workers);
  }
  for (int cycle = 0; cycle < 100; ++cycle) {
    float change = 0;
    Cycle(levels, 0, count, workers, &change);
    if (change <= tolerance) break;
  }
}

// A region of voids: its runs (in row order) and their bounding box, widened by one cell where
// the map goes on.
struct Region {
  std::vector<VoidFill::Run> runs;
  std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::uint64_t voids = 0;
  std::uint64_t BoxCells() const { return std::uint64_t{x1 - x0 + 1} * (y1 - y0 + 1); }
};

// Heights relative to the middle of the region's border and in units of half its span, so that
// no sum of neighbours can overflow a float whatever the heights, and the float's precision
// serves the span alone.
struct Scale {
  double middle = 0, half = 1;
  float To(float height) const { return static_cast<float>((height - middle) / half); }
  double From(double value) const { return middle + value * half; }
};

// A region is solved over its voids alone when its box has more than this many cells for each
// of its voids: the box's levels take about 10 bytes a cell, the voids' equations about 76 a void.
constexpr std::uint64_t kBoxPerVoid = 10;

// The relative change at which a solve stops. The last sweep of a cycle changes the heights by
// less than the error the cycle leaves, the more so the better the cycle corrects smooth error,
// so the bound lies well below the accuracy wanted: the filled heights within a thousandth of the
// border's span, and within a fraction of a level of the image.
constexpr float kTolerance = 5e-7f;

// Solves a region whose voids fill much of its box on the multigrid levels over the box, and
// puts the solved values of each of its runs (from several threads at once when there are
// workers: put must take them so).
void SolveOnBox(const Region& region, const HeightLoader& load, const Scale& scale,
                std::vector<Level>& levels, unsigned workers,
                const std::function<void(const VoidFill::Run&, const float*)>& put) {
  if (levels.empty()) levels.emplace_back();
  Level& box = levels.front();
  box.width = region.x1 - region.x0 + 1;
  box.height = region.y1 - region.y0 + 1;
  const std::size_t cells = std::size_t{box.width} * box.height;
  box.u.resize(cells);
  box.f.clear();
  box.unknown.resize(cells);
  // Row by row, the region's voids marked (its runs are in row order) and the heights loaded.
  // The unknowns start halfway; cells that are no border (voids of other regions among them)
  // hold zero, never read.
  auto next = region.runs.begin();
  for (std::uint32_t y = 0; y < box.height; ++y) {
    float* u = box.u.data() + box.Index(0, y);
    std::uint8_t* unknown = box.unknown.data() + box.Index(0, y);
    std::fill_n(unknown, box.width, 0);
    for (; next != region.runs.end() && next->row == region.y0 + y; ++next) {
      std::fill_n(unknown + (next->column - region.x0), next->length, 1);
    }
    load(region.y0 + y, region.x0, box.width, u);
    for (std::uint32_t x = 0; x < box.width; ++x) {
      const float scaled = scale.To(u[x]);
      u[x] = unknown[x] != 0 || std::isnan(u[x]) ? 0.0f : scaled;
    }
  }
  Solve(levels, kTolerance, workers);
  const Level& solution = levels.front();  // Solve may have added coarser levels
  // Each run's heights go to a place of their own: the parts put runs of their own.
  const unsigned parts = PartsFor(solution, workers);
  RunParts(parts, [&](unsigned part) {
    const std::size_t runs = region.runs.size();
    for (std::size_t r = runs * part / parts; r < runs * (part + 1) / parts; ++r) {
      const VoidFill::Run& run = region.runs[r];
      put(run, solution.u.data() + solution.Index(run.column - region.x0, run.row - region.y0));
    }
  });
}

// A region is solved directly (see SolveDirectly) when its equations' band is at most
// kDirectBand and it has at most kDirectVoids voids: the work is at most about kDirectBand^2 / 2
// products a void, the memory (kDirectBand + 1) * 8 bytes a void. A region whose box, border
// included, is at most kDirectBand + 2 cells wide has such a band unless it meets the map's edge.
constexpr std::uint32_t kDirectBand = 32;
constexpr std::uint64_t kDirectVoids = std::uint64_t{1} << 16;

// The equations of a region over its voids alone, and the buffers its solve works in: kept from
// one region to the next, so that millions of small regions cost no allocation each.
struct VoidEquations {
  std::uint32_t count = 0;             // unknowns, one a void, in the runs' order
  std::uint32_t band = 0;              // the farthest a neighbour of an unknown lies after it
  std::vector<std::uint32_t> firstOf;  // the first unknown of each run
  // Each unknown's equation: diagonal u - (its unknown neighbours) = b (its fixed neighbours).
  // Its neighbours, left, right, upper and lower: an unknown's index, or -1.
  std::vector<std::int32_t> neighbours;
  std::vector<double> b, diagonal, u;
  std::vector<double> work;  // the solver's own
  std::vector<float> line, values;
  // A small region's box: its heights, and the index of the unknown at each cell or -1.
  std::vector<float> box;
  std::vector<std::int32_t> index;
};

// Makes the equations of region's voids, in heights of scale.
void MakeEquations(const Region& region, const HeightLoader& load, const Scale& scale,
                   VoidEquations* e) {
  const std::vector<VoidFill::Run>& runs = region.runs;
  e->firstOf.resize(runs.size());
  std::uint32_t count = 0;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    e->firstOf[r] = count;
    count += runs[r].length;
  }
  e->count = count;
  e->band = 0;
  // The unknown at (x, y), or none: the region's runs are in row order, each row's left to right.
  const auto find = [&](std::uint32_t x, std::uint32_t y) -> std::int64_t {
    const auto after = std::upper_bound(runs.begin(), runs.end(), std::make_pair(y, x),
                                        [](const std::pair<std::uint32_t, std::uint32_t>& at,
                                           const VoidFill::Run& run) {
                                          return at.first < run.row ||
                                                 (at.first == run.row && at.second < run.column);
                                        });
    if (after == runs.begin()) return -1;
    const VoidFill::Run& run = *(after - 1);
    if (run.row != y || x >= run.column + run.length) return -1;
    return e->firstOf[static_cast<std::size_t>(after - 1 - runs.begin())] + (x - run.column);
  };
  e->neighbours.assign(std::size_t{4} * count, -1);
  e->b.assign(count, 0.0);
  e->diagonal.assign(count, 0.0);
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const VoidFill::Run& run = runs[r];
    for (int dy = -1; dy <= 1; ++dy) {
      if ((dy < 0 && run.row == 0) || (dy > 0 && run.row == region.y1)) continue;
      const std::uint32_t y = run.row + static_cast<std::uint32_t>(dy);
      const std::uint32_t from = run.column - (run.column > region.x0 ? 1 : 0);
      const std::uint32_t to = run.column + run.length + (run.column + run.length <= region.x1 ? 1 : 0);
      e->line.resize(to - from);
      load(y, from, to - from, e->line.data());
      for (std::uint32_t k = 0; k < run.length; ++k) {
        const std::uint32_t x = run.column + k, i = e->firstOf[r] + k;
        const auto add = [&](std::uint32_t nx, int slot) {
          const float h = e->line[nx - from];
          e->diagonal[i] += 1;
          if (!std::isnan(h)) {
            e->b[i] += scale.To(h);
            return;
          }
          const std::int64_t j = find(nx, y);
          e->neighbours[std::size_t{4} * i + static_cast<std::size_t>(slot)] =
              static_cast<std::int32_t>(j);
          // A right or lower neighbour lies after the unknown, at most band away.
          if (slot & 1) e->band = std::max(e->band, static_cast<std::uint32_t>(j - i));
        };
        if (dy != 0) {
          add(x, dy < 0 ? 2 : 3);
        } else {
          if (x > from) add(x - 1, 0);
          if (x + 1 < to) add(x + 1, 1);
        }
      }
    }
  }
}

// Makes the equations of a small, narrow region (SmallAndNarrow) from its box, whose rows are read once
// each: its voids are numbered in the runs' order on a grid of the box, so that each void finds
// its neighbours there.
void MakeEquationsOnBox(const Region& region, const HeightLoader& load, const Scale& scale,
                        GridSize map, VoidEquations* e) {
  const std::uint32_t width = region.x1 - region.x0 + 1, height = region.y1 - region.y0 + 1;
  const std::size_t cells = std::size_t{width} * height;
  e->box.resize(cells);
  e->index.assign(cells, -1);
  for (std::uint32_t y = 0; y < height; ++y) {
    load(region.y0 + y, region.x0, width, e->box.data() + std::size_t{y} * width);
  }
  const auto cellOf = [&](std::uint32_t x, std::uint32_t y) {
    return std::size_t{y - region.y0} * width + (x - region.x0);
  };
  std::int32_t count = 0;
  e->firstOf.resize(region.runs.size());
  for (std::size_t r = 0; r < region.runs.size(); ++r) {
    const VoidFill::Run& run = region.runs[r];
    e->firstOf[r] = static_cast<std::uint32_t>(count);
    std::int32_t* at = e->index.data() + cellOf(run.column, run.row);
    for (std::uint32_t k = 0; k < run.length; ++k) at[k] = count++;
  }
  e->count = static_cast<std::uint32_t>(count);
  e->band = 0;
  e->neighbours.assign(std::size_t{4} * e->count, -1);
  e->b.assign(e->count, 0.0);
  e->diagonal.assign(e->count, 0.0);
  for (const VoidFill::Run& run : region.runs) {
    const std::uint32_t y = run.row;
    for (std::uint32_t x = run.column; x < run.column + run.length; ++x) {
      const std::size_t cell = cellOf(x, y);
      const std::size_t i = static_cast<std::size_t>(e->index[cell]);
      // In the order of the equations made from the runs: upper, left, right, lower.
      const auto add = [&](std::size_t neighbour, int slot) {
        e->diagonal[i] += 1;
        const std::int32_t j = e->index[neighbour];
        if (j < 0) {
          e->b[i] += scale.To(e->box[neighbour]);
          return;
        }
        e->neighbours[4 * i + static_cast<std::size_t>(slot)] = j;
        if (slot & 1) {
          e->band = std::max(e->band, static_cast<std::uint32_t>(j) - static_cast<std::uint32_t>(i));
        }
      };
      if (y > 0) add(cell - width, 2);
      if (x > 0) add(cell - 1, 0);
      if (x + 1 < map.width) add(cell + 1, 1);
      if (y + 1 < map.height) add(cell + width, 3);
    }
  }
}

// Solves the equations exactly by the Cholesky factorization of their banded matrix, in
// doubles: no unknown is more than band away from a neighbour in the runs' order, so the
// factor keeps that band and costs about count * band^2 / 2 products.
void SolveDirectly(VoidEquations* e) {
  const std::size_t n = e->count, w = e->band, stride = w + 1;
  // Row i of the factor L holds L(i, i - w) to L(i, i) at i * stride; the matrix's own lower
  // triangle is put there first: its diagonal and -1 for an unknown left or upper neighbour.
  std::vector<double>& band = e->work;
  band.assign(n * stride, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    double* row = band.data() + i * stride;
    row[w] = e->diagonal[i];
    for (int slot : {0, 2}) {
      const std::int32_t j = e->neighbours[4 * i + static_cast<std::size_t>(slot)];
      if (j >= 0) row[w - (i - static_cast<std::size_t>(j))] = -1;
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    double* li = band.data() + i * stride;
    const std::size_t lo = i > w ? i - w : 0;
    for (std::size_t j = lo; j <= i; ++j) {
      const double* lj = band.data() + j * stride;
      // L(i, k) * L(j, k) over the columns k both rows hold, lo to j - 1.
      double sum = li[w - (i - j)];
      for (std::size_t k = lo; k < j; ++k) sum -= li[w - (i - k)] * lj[w - (j - k)];
      li[w - (i - j)] = j == i ? std::sqrt(sum) : sum / lj[w];
    }
  }
  // L y = b, then L^T u = y.
  std::vector<double>& u = e->u;
  u.assign(e->b.begin(), e->b.end());
  for (std::size_t i = 0; i < n; ++i) {
    const double* li = band.data() + i * stride;
    double sum = u[i];
    for (std::size_t k = i > w ? i - w : 0; k < i; ++k) sum -= li[w - (i - k)] * u[k];
    u[i] = sum / li[w];
  }
  for (std::size_t i = n; i-- > 0;) {
    const double* li = band.data() + i * stride;
    u[i] /= li[w];
    for (std::size_t k = i > w ? i - w : 0; k < i; ++k) u[k] -= li[w - (i - k)] * u[i];
  }
}

// Solves the equations by conjugate gradients with the diagonal as preconditioner, from zero,
// in doubles, until no unknown's scaled residual passes a quarter of the solve's tolerance.
void SolveByConjugateGradients(VoidEquations* e) {
  const std::uint32_t count = e->count;
  const std::vector<double>& diagonal = e->diagonal;
  const std::vector<std::int32_t>& neighbours = e->neighbours;
  std::vector<double>& u = e->u;
  u.assign(count, 0.0);
  std::vector<double>& work = e->work;
  work.assign(std::size_t{4} * count, 0.0);
  double* residual = work.data();
  double* z = residual + count;
  double* p = z + count;
  double* q = p + count;
  std::copy(e->b.begin(), e->b.end(), residual);
  const auto apply = [&](const double* v, double* out) {
    for (std::uint32_t i = 0; i < count; ++i) {
      double sum = diagonal[i] * v[i];
      for (int s = 0; s < 4; ++s) {
        const std::int32_t j = neighbours[std::size_t{4} * i + static_cast<std::size_t>(s)];
        if (j >= 0) sum -= v[static_cast<std::size_t>(j)];
      }
      out[i] = sum;
    }
  };
  double rz = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    z[i] = residual[i] / diagonal[i];
    p[i] = z[i];
    rz += residual[i] * z[i];
  }
  for (std::uint32_t iteration = 0; iteration < 4 * count + 100; ++iteration) {
    double largest = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
      largest = std::max(largest, std::fabs(residual[i] / diagonal[i]));
    }
    if (largest <= kTolerance / 4) break;
    apply(p, q);
    double pq = 0;
    for (std::uint32_t i = 0; i < count; ++i) pq += p[i] * q[i];
    const double alpha = rz / pq;
    double next = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
      u[i] += alpha * p[i];
      residual[i] -= alpha * q[i];
      z[i] = residual[i] / diagonal[i];
      next += residual[i] * z[i];
    }
    const double beta = next / rz;
    rz = next;
    for (std::uint32_t i = 0; i < count; ++i) p[i] = z[i] + beta * p[i];
  }
}

// True when region is solved over its voids from its box, most likely directly: small, and
// narrow enough for a narrow band (its box holds a column of border on each side where the map
// goes on).
bool SmallAndNarrow(const Region& region) {
  return region.voids <= kDirectVoids && region.x1 - region.x0 + 1 <= kDirectBand + 2;
}

// Solves a region over its voids alone: directly when its band is narrow (a small region, or a
// narrow one), else by conjugate gradients (a thin frame, a winding channel that fills little of
// its box), so that its memory follows its voids, not its box.
void SolveOnVoids(const Region& region, const HeightLoader& load, const Scale& scale,
                  GridSize map, VoidEquations* e,
                  const std::function<void(const VoidFill::Run&, const float*)>& put) {
  if (SmallAndNarrow(region)) {
    MakeEquationsOnBox(region, load, scale, map, e);
  } else {
    MakeEquations(region, load, scale, e);
  }
  if (e->band <= kDirectBand && std::uint64_t{e->count} <= kDirectVoids) {
    SolveDirectly(e);
  } else {
    SolveByConjugateGradients(e);
  }
  const std::vector<VoidFill::Run>& runs = region.runs;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const auto from = e->u.begin() + e->firstOf[r];
    e->values.assign(from, from + runs[r].length);
    put(runs[r], e->values.data());
  }
}

}  // namespace

VoidFill VoidFill::Fill(GridSize size, std::uint64_t voids, const HeightLoader& load,
                        unsigned workers) {
  VoidFill fill;
  const std::uint32_t width = size.width, height = size.height;
  fill.values_.reserve(voids);
  fill.rowFirst_.assign(std::size_t{height} + 1, 0);
  // The voids row by row, each row seen with its neighbours above and below: a void whose four
  // neighbours are all valid (or beyond the edge) is a region of its own, filled at once with
  // their mean; the others are kept as runs along the rows.
  LargeVector<Run> runs;
  // The lowest and highest valid height beside each run (+inf and -inf when none is).
  LargeVector<std::pair<float, float>> bounds;
  std::vector<float> above(width), row(width), below(width);
  if (height > 0) load(0, 0, width, row.data());
  for (std::uint32_t y = 0; y < height; ++y) {
    if (y + 1 < height) load(y + 1, 0, width, below.data());
    fill.rowFirst_[y] = fill.values_.size();
    for (std::uint32_t x = 0; x < width;) {
      if (!std::isnan(row[x])) {
        ++x;
        continue;
      }
      const std::uint32_t start = x;
      while (x < width && std::isnan(row[x])) ++x;
      const bool alone = x - start == 1 && (y == 0 || !std::isnan(above[start])) &&
                         (y + 1 == height || !std::isnan(below[start]));
      if (alone) {
        double sum = 0;
        int n = 0;
        if (start > 0) sum += row[start - 1], ++n;
        if (start + 1 < width) sum += row[start + 1], ++n;
        if (y > 0) sum += above[start], ++n;
        if (y + 1 < height) sum += below[start], ++n;
        fill.values_.push_back(static_cast<float>(sum / n));
      } else {
        runs.push_back({y, start, x - start,
                        static_cast<std::uint32_t>(fill.values_.size() - fill.rowFirst_[y])});
        fill.values_.resize(fill.values_.size() + (x - start));
        float low = INFINITY, high = -INFINITY;
        const auto see = [&](float h) {
          if (std::isnan(h)) return;
          low = std::min(low, h);
          high = std::max(high, h);
        };
        if (start > 0) see(row[start - 1]);
        if (x < width) see(row[x]);
        for (std::uint32_t k = start; k < x; ++k) {
          if (y > 0) see(above[k]);
          if (y + 1 < height) see(below[k]);
        }
        bounds.emplace_back(low, high);
      }
    }
    std::swap(above, row);
    std::swap(row, below);
  }
  fill.rowFirst_[height] = fill.values_.size();
  above = row = below = {};
  runs.shrink_to_fit();
  bounds.shrink_to_fit();

  // The regions: runs joined where they overlap in neighbouring rows (union-find).
  LargeVector<std::uint32_t> parent(runs.size());
  std::iota(parent.begin(), parent.end(), 0u);
  const auto root = [&](std::uint32_t r) {
    while (parent[r] != r) r = parent[r] = parent[parent[r]];
    return r;
  };
  // Each row's runs against those of the row above, both left to right.
  std::size_t aboveBegin = 0, aboveEnd = 0;
  for (std::size_t begin = 0; begin < runs.size();) {
    std::size_t end = begin;
    while (end < runs.size() && runs[end].row == runs[begin].row) ++end;
    if (aboveEnd > aboveBegin && runs[aboveBegin].row + 1 == runs[begin].row) {
      for (std::size_t a = aboveBegin, b = begin; a < aboveEnd && b < end;) {
        const std::uint32_t aEnd = runs[a].column + runs[a].length;
        const std::uint32_t bEnd = runs[b].column + runs[b].length;
        if (runs[a].column < bEnd && runs[b].column < aEnd) {
          parent[root(static_cast<std::uint32_t>(a))] = root(static_cast<std::uint32_t>(b));
        }
        if (aEnd < bEnd) {
          ++a;
        } else {
          ++b;
        }
      }
    }
    aboveBegin = begin;
    aboveEnd = end;
    begin = end;
  }
  // The runs of each region together, in their row order: a counting sort by the region's root,
  // each region's runs starting where those of the roots before it end.
  for (std::uint32_t& p : parent) p = root(p);
  LargeVector<std::uint32_t> order(runs.size());
  {
    std::vector<std::uint32_t> start(runs.size() + 1, 0);
    for (const std::uint32_t p : parent) ++start[p + 1];
    std::partial_sum(start.begin(), start.end(), start.begin());
    for (std::uint32_t r = 0; r < runs.size(); ++r) order[start[parent[r]]++] = r;
  }

  std::vector<Level> levels;  // kept from one region to the next
  VoidEquations equations;    // the same
  Region region;
  // The bounds and scale of the region being solved, and where its runs' heights go, made once
  // for every region.
  float low = 0, high = 0;
  Scale scale;
  const std::function<void(const Run&, const float*)> put = [&](const Run& run,
                                                                const float* solved) {
    float* out = fill.values_.data() + fill.rowFirst_[run.row] + run.offset;
    if (low == high) {
      std::fill_n(out, run.length, low);
      return;
    }
    for (std::uint32_t i = 0; i < run.length; ++i) {
      out[i] = std::clamp(static_cast<float>(scale.From(solved[i])), low, high);
    }
  };
  for (std::size_t begin = 0; begin < order.size();) {
    std::size_t end = begin;
    while (end < order.size() && parent[order[end]] == parent[order[begin]]) ++end;
    region.runs.clear();
    region.voids = 0;
    std::uint32_t x0 = width, x1 = 0, y0 = height, y1 = 0;
    for (std::size_t k = begin; k < end; ++k) {
      const Run& run = runs[order[k]];
      region.runs.push_back(run);
      region.voids += run.length;
      x0 = std::min(x0, run.column);
      x1 = std::max(x1, run.column + run.length - 1);
      y0 = std::min(y0, run.row);
      y1 = std::max(y1, run.row);
    }
    region.x0 = x0 - (x0 > 0 ? 1 : 0);
    region.y0 = y0 - (y0 > 0 ? 1 : 0);
    region.x1 = x1 + (x1 + 1 < width ? 1 : 0);
    region.y1 = y1 + (y1 + 1 < height ? 1 : 0);

    // The heights on the region's border bound the filled ones; the others take no part.
    low = INFINITY, high = -INFINITY;
    for (std::size_t k = begin; k < end; ++k) {
      low = std::min(low, bounds[order[k]].first);
      high = std::max(high, bounds[order[k]].second);
    }
    scale = Scale{(double{low} + high) / 2, (double{high} - low) / 2};
    if (low == high) {
      for (const Run& run : region.runs) put(run, nullptr);
    } else if (SmallAndNarrow(region) || region.BoxCells() > kBoxPerVoid * region.voids) {
      SolveOnVoids(region, load, scale, size, &equations, put);
    } else {
      SolveOnBox(region, load, scale, levels, workers, put);
    }
    begin = end;
  }
  return fill;
}

void VoidFill::Patch(std::uint32_t row, float* out) const {
  if (values_.empty()) return;
  const float* value = values_.data() + rowFirst_[row];
  const float* last = values_.data() + rowFirst_[row + 1];
  for (float* at = out; value != last; ++at) {
    if (std::isnan(*at)) *at = *value++;
  }
}
