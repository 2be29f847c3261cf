// The voids of a map (samples with no height: an SRTM void, a float NaN, a no-data value) and the
// heights that fill them.
//
// Every region of voids (voids joined through their left, right, upper and lower neighbours) is
// filled with the harmonic surface over it: each filled height is the mean of its four
// neighbours, the valid heights around the region held fixed. Where the region meets the map's
// edge, a height has only the neighbours the map gives it, so the surface meets the edge level
// (no slope across it) and follows the valid side. A harmonic surface reproduces a plane exactly,
// lies between the lowest and highest valid heights on the region's border and has no step at
// the border. It is solved with a multigrid method over the region's bounding box, one region at
// a time, to well within a thousandth of the border's span.
//
// Only the voids and the samples around them are read again once they are found, and the filled
// heights are kept as runs along the rows: 4 bytes a void and 16 a run, plus while a region is
// solved about 8 bytes for each sample of its bounding box.
#pragma once

#include <cstdint>
#include <vector>

#include "HeightMapping.h"
#include "Layout.h"

class VoidFill {
 public:
  // The voids of one row from column to column + length - 1; their heights are Values() from
  // first on.
  struct Run {
    std::uint32_t row, column, length, first;
  };

  VoidFill() = default;

  // Finds the voids of a grid of size, read through load (voids as NaN), and fills them; there
  // must be at least one valid height.
  // Throws std::bad_alloc when memory runs short.
  static VoidFill Fill(GridSize size, const HeightLoader& load);

  // The number of voids filled.
  std::uint64_t Count() const { return values_.size(); }
  // Row by row, each row's runs left to right.
  const std::vector<Run>& Runs() const { return runs_; }
  const float* Values(const Run& run) const { return values_.data() + run.first; }

  // Puts the filled heights of row, from column on, into the count heights at out.
  void Patch(std::uint32_t row, std::uint32_t column, std::uint32_t count, float* out) const;

 private:
  std::vector<Run> runs_;
  std::vector<float> values_;
};
