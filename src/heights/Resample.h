// Resampling a map onto a grid of another size whose corners coincide with the original's: the
// first and last samples of each row and column are the terrain's edges, so output column x reads
// the input at position x * (W_in - 1) / (W_out - 1), and likewise for rows.
//
// The kernel is the Catmull-Rom cubic, which interpolates: a map resampled onto its own size is
// unchanged, and so is every sample that falls on an input sample. When shrinking, the kernel
// widens by the ratio, so that every input sample counts and nothing aliases. Beyond the map's
// edges the kernel sees the edge extended linearly (the sample outside is twice the edge less its
// inner neighbour), so that a ramp stays a ramp up to the edge. The two directions are separable:
// each output row sums the input rows it needs, mapped onto sample values, and the sum is then
// resampled along the row; only that row and a few input rows are held at once.
#pragma once

#include <cstdint>
#include <memory>

#include "HeightMapping.h"
#include "Layout.h"
#include "Platform.h"

// Resamples the heights of a grid of size from (at least one sample), read through load (voids
// filled), onto a grid of size to, and maps them onto 16-bit samples through mapping, rounded once
// at the end and held within 0..65535: any part of the output, in any order, each sample the same
// whichever part it is made in. load is asked for the columns a part needs.
class Resampler {
 public:
  // Throws std::bad_alloc.
  Resampler(GridSize from, GridSize to, const HeightLoader& load, const SampleMapping& mapping);
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  // Makes count output rows from row first on, of columns left to left + width - 1, at out: 2 *
  // width bytes a row, least significant byte first.
  void Rows(std::uint32_t first, std::uint32_t count, std::uint32_t left, std::uint32_t width,
            std::uint8_t* out);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The input rows [begin, end) that output rows first to first + count - 1 of a resampling from
// in rows to out rows read (count at least 1).
struct RowSpan {
  std::uint32_t begin = 0, end = 0;
};
RowSpan SourceRows(std::uint32_t in, std::uint32_t out, std::uint32_t first, std::uint32_t count);

// The whole output at once: to.width * to.height samples, row by row, least significant byte
// first. Each output row counts on the progress meter. Throws std::bad_alloc.
Buffer Resample(GridSize from, GridSize to, const HeightLoader& load, const SampleMapping& mapping);
