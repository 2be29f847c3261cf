#include "VoidFill.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

// A grid of one level of the multigrid: the unknowns (voids of the region being filled) and the
// fixed cells (valid heights, or cells that stand for them), with the values u and the
// right-hand side f of the equation sum over neighbours (u_j - u_i) = f_i at each unknown. The
// unknowns of each row lie within its span, so that the work follows the voids and not the box.
struct Level {
  std::uint32_t width = 0, height = 0;
  std::vector<float> u, f;            // f is empty where it is all zero (the finest level)
  std::vector<std::uint8_t> unknown;  // 1 for an unknown cell
  std::vector<std::uint32_t> first, last;  // each row's unknowns lie in first..last - 1
  std::size_t Index(std::uint32_t x, std::uint32_t y) const { return std::size_t{y} * width + x; }
};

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

// Red-black Gauss-Seidel: each unknown becomes the value that satisfies its equation.
void Smooth(Level& level, int sweeps) {
  for (int s = 0; s < sweeps; ++s) {
    for (std::uint32_t colour = 0; colour < 2; ++colour) {
      for (std::uint32_t y = 0; y < level.height; ++y) {
        const std::size_t row = level.Index(0, y);
        std::uint32_t x = level.first[y];
        x += (x + y + colour) & 1;
        for (; x < level.last[y]; x += 2) {
          if (!level.unknown[row + x]) continue;
          int n;
          const float sum = NeighbourSum<float>(level, x, y, &n);
          const float f = level.f.empty() ? 0.0f : level.f[row + x];
          level.u[row + x] = (sum - f) / static_cast<float>(n);
        }
      }
    }
  }
}

// The unknowns' spans of each row, from the unknown cells.
void FindSpans(Level* level) {
  level->first.assign(level->height, level->width);
  level->last.assign(level->height, 0);
  for (std::uint32_t y = 0; y < level->height; ++y) {
    const std::uint8_t* row = level->unknown.data() + level->Index(0, y);
    for (std::uint32_t x = 0; x < level->width; ++x) {
      if (!row[x]) continue;
      level->first[y] = std::min(level->first[y], x);
      level->last[y] = x + 1;
    }
  }
}

// Makes the next coarser level's cells: each stands for a 2 x 2 block of the finer one, and is
// unknown only when every cell of its block is, so that every level keeps fixed cells and its
// equations a unique solution.
void Shape(const Level& fine, Level* coarse) {
  coarse->width = (fine.width + 1) / 2;
  coarse->height = (fine.height + 1) / 2;
  const std::size_t cells = std::size_t{coarse->width} * coarse->height;
  coarse->u.assign(cells, 0.0f);
  coarse->f.assign(cells, 0.0f);
  coarse->unknown.assign(cells, 0);
  for (std::uint32_t y = 0; y < coarse->height; ++y) {
    const std::uint32_t y0 = 2 * y, y1 = std::min(2 * y + 1, fine.height - 1);
    const std::uint32_t from = std::max(fine.first[y0], fine.first[y1]) / 2;
    const std::uint32_t to = (std::min(fine.last[y0], fine.last[y1]) + 1) / 2;
    for (std::uint32_t x = from; x < to; ++x) {
      const std::uint32_t x0 = 2 * x, x1 = std::min(2 * x + 1, fine.width - 1);
      coarse->unknown[coarse->Index(x, y)] =
          fine.unknown[fine.Index(x0, y0)] & fine.unknown[fine.Index(x1, y0)] &
          fine.unknown[fine.Index(x0, y1)] & fine.unknown[fine.Index(x1, y1)];
    }
  }
  FindSpans(coarse);
}

// The coarser level's right-hand side: the sum of its block's residuals; its values start at
// zero, as the correction it solves for.
void Restrict(const Level& fine, Level* coarse) {
  std::fill(coarse->u.begin(), coarse->u.end(), 0.0f);
  std::fill(coarse->f.begin(), coarse->f.end(), 0.0f);
  for (std::uint32_t y = 0; y < fine.height; ++y) {
    for (std::uint32_t x = fine.first[y]; x < fine.last[y]; ++x) {
      const std::size_t i = fine.Index(x, y);
      if (!fine.unknown[i]) continue;
      // In double: the residual is a small difference of large sums.
      int n;
      const double sum = NeighbourSum<double>(fine, x, y, &n);
      const double f = fine.f.empty() ? 0.0 : fine.f[i];
      coarse->f[coarse->Index(x / 2, y / 2)] += static_cast<float>(f - (sum - n * double{fine.u[i]}));
    }
  }
}

// Adds the coarse level's correction to the finer level's unknowns, interpolated bilinearly
// between the centres of the coarse cells: fixed coarse cells carry no correction, and beyond the
// map's edge the nearest cell's correction continues.
void Correct(const Level& coarse, Level* fine) {
  const auto at = [&](std::int64_t x, std::int64_t y, float own) {
    if (x < 0 || y < 0 || x >= coarse.width || y >= coarse.height) return own;
    const std::size_t c = coarse.Index(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
    return coarse.unknown[c] ? coarse.u[c] : 0.0f;
  };
  for (std::uint32_t y = 0; y < fine->height; ++y) {
    for (std::uint32_t x = fine->first[y]; x < fine->last[y]; ++x) {
      const std::size_t i = fine->Index(x, y);
      if (!fine->unknown[i]) continue;
      const std::int64_t cx = x / 2, cy = y / 2;
      const std::int64_t nx = cx + ((x & 1) ? 1 : -1), ny = cy + ((y & 1) ? 1 : -1);
      const float own = at(cx, cy, 0.0f);
      fine->u[i] += 0.5625f * own + 0.1875f * (at(nx, cy, own) + at(cx, ny, own)) +
                    0.0625f * at(nx, ny, own);
    }
  }
}

// One W-cycle from level k down: smoothing, the correction solved on the coarser level by two
// cycles there, then smoothing again. In two dimensions it costs about twice the finest level's
// smoothing, and near a region's ragged border it converges much faster than a V-cycle.
void Cycle(std::vector<Level>& levels, std::size_t k, std::size_t count) {
  Level& level = levels[k];
  if (k + 1 == count) {
    Smooth(level, 40);
    return;
  }
  Smooth(level, 2);
  Restrict(level, &levels[k + 1]);
  Cycle(levels, k + 1, count);
  Cycle(levels, k + 1, count);
  Correct(levels[k + 1], &level);
  Smooth(level, 2);
}

// Solves the finest level, whose fixed cells hold their heights, until a cycle changes no
// unknown by more than tolerance.
void Solve(std::vector<Level>& levels, float tolerance) {
  FindSpans(&levels[0]);
  // Levels down to a few cells a side, or to none unknown; below that a coarse level would
  // solve nothing that a few sweeps do not.
  std::size_t count = 1;
  while (levels[count - 1].width > 4 && levels[count - 1].height > 4) {
    if (levels.size() == count) levels.emplace_back();
    Shape(levels[count - 1], &levels[count]);
    ++count;
    const Level& added = levels[count - 1];
    if (std::find(added.unknown.begin(), added.unknown.end(), 1) == added.unknown.end()) break;
  }
  Level& finest = levels[0];
  std::vector<float> before;
  for (int cycle = 0; cycle < 100; ++cycle) {
    before.clear();
    for (std::uint32_t y = 0; y < finest.height; ++y) {
      for (std::uint32_t x = finest.first[y]; x < finest.last[y]; ++x) {
        before.push_back(finest.u[finest.Index(x, y)]);
      }
    }
    Cycle(levels, 0, count);
    float change = 0;
    std::size_t b = 0;
    for (std::uint32_t y = 0; y < finest.height; ++y) {
      for (std::uint32_t x = finest.first[y]; x < finest.last[y]; ++x) {
        change = std::max(change, std::fabs(finest.u[finest.Index(x, y)] - before[b++]));
      }
    }
    if (change <= tolerance) break;
  }
}

}  // namespace

VoidFill VoidFill::Fill(GridSize size, const HeightLoader& load) {
  VoidFill fill;
  // The runs of voids, row by row.
  std::vector<float> row(size.width);
  std::uint64_t count = 0;
  for (std::uint32_t y = 0; y < size.height; ++y) {
    load(y, 0, size.width, row.data());
    for (std::uint32_t x = 0; x < size.width;) {
      if (!std::isnan(row[x])) {
        ++x;
        continue;
      }
      const std::uint32_t start = x;
      while (x < size.width && std::isnan(row[x])) ++x;
      fill.runs_.push_back({y, start, x - start, static_cast<std::uint32_t>(count)});
      count += x - start;
    }
  }
  row = {};
  fill.values_.resize(count);

  // The regions: runs joined where they overlap in neighbouring rows (union-find).
  const std::vector<Run>& runs = fill.runs_;
  std::vector<std::uint32_t> parent(runs.size());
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
  // The runs of each region together, in their row order.
  std::vector<std::uint32_t> order(runs.size());
  std::iota(order.begin(), order.end(), 0u);
  for (std::uint32_t& p : parent) p = root(p);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return parent[a] < parent[b]; });

  std::vector<Level> levels;
  for (std::size_t begin = 0; begin < order.size();) {
    std::size_t end = begin;
    while (end < order.size() && parent[order[end]] == parent[order[begin]]) ++end;
    // The region's bounding box, widened by one cell where the map goes on.
    std::uint32_t x0 = size.width, x1 = 0, y0 = size.height, y1 = 0;
    for (std::size_t k = begin; k < end; ++k) {
      const Run& run = runs[order[k]];
      x0 = std::min(x0, run.column);
      x1 = std::max(x1, run.column + run.length - 1);
      y0 = std::min(y0, run.row);
      y1 = std::max(y1, run.row);
    }
    x0 -= x0 > 0 ? 1 : 0;
    y0 -= y0 > 0 ? 1 : 0;
    x1 += x1 + 1 < size.width ? 1 : 0;
    y1 += y1 + 1 < size.height ? 1 : 0;

    // The levels' buffers are kept from one region to the next.
    if (levels.empty()) levels.emplace_back();
    Level& box = levels.front();
    box.width = x1 - x0 + 1;
    box.height = y1 - y0 + 1;
    const std::size_t cells = std::size_t{box.width} * box.height;
    box.u.resize(cells);
    box.f.clear();
    box.unknown.assign(cells, 0);
    for (std::uint32_t y = 0; y < box.height; ++y) {
      load(y0 + y, x0, box.width, box.u.data() + box.Index(0, y));
    }
    for (std::size_t k = begin; k < end; ++k) {
      const Run& run = runs[order[k]];
      std::fill_n(box.unknown.begin() + static_cast<std::ptrdiff_t>(box.Index(run.column - x0, run.row - y0)),
                  run.length, 1);
    }
    // The heights on the region's border bound the filled ones; the others take no part.
    float low = INFINITY, high = -INFINITY;
    for (std::uint32_t y = 0; y < box.height; ++y) {
      for (std::uint32_t x = 0; x < box.width; ++x) {
        const std::size_t i = box.Index(x, y);
        if (!box.unknown[i]) continue;
        const auto border = [&](std::size_t j) {
          if (box.unknown[j]) return;
          low = std::min(low, box.u[j]);
          high = std::max(high, box.u[j]);
        };
        if (x > 0) border(i - 1);
        if (x + 1 < box.width) border(i + 1);
        if (y > 0) border(i - box.width);
        if (y + 1 < box.height) border(i + box.width);
      }
    }
    // Heights are solved less the lowest, so that the float's precision serves the span alone;
    // the unknowns start halfway, and cells that are no border (voids of other regions among
    // them) hold zero, never read.
    const float base = low, start = (high - low) / 2;
    for (std::size_t i = 0; i < cells; ++i) {
      box.u[i] = box.unknown[i] ? start : std::isnan(box.u[i]) ? 0.0f : box.u[i] - base;
    }
    Solve(levels, (high - low) * 1e-6f);
    const Level& solution = levels.front();  // Solve may have added coarser levels
    for (std::size_t k = begin; k < end; ++k) {
      const Run& run = runs[order[k]];
      const float* solved =
          solution.u.data() + solution.Index(run.column - x0, run.row - y0);
      for (std::uint32_t i = 0; i < run.length; ++i) {
        fill.values_[run.first + i] = std::clamp(solved[i] + base, low, high);
      }
    }
    begin = end;
  }
  return fill;
}

void VoidFill::Patch(std::uint32_t row, std::uint32_t column, std::uint32_t count,
                     float* out) const {
  auto run = std::lower_bound(runs_.begin(), runs_.end(), row,
                              [](const Run& r, std::uint32_t y) { return r.row < y; });
  for (; run != runs_.end() && run->row == row; ++run) {
    const std::uint32_t from = std::max(run->column, column);
    const std::uint32_t to = std::min(run->column + run->length, column + count);
    for (std::uint32_t x = from; x < to; ++x) out[x - column] = values_[run->first + x - run->column];
  }
}
