// The voids of a map (samples with no height: an SRTM void, a float NaN, a no-data value) and the
// heights that fill them.
//
// Every region of voids (voids joined through their left, right, upper and lower neighbours) is
// filled with the harmonic surface over it: each filled height is the mean of its four
// neighbours, the valid heights around the region held fixed. Where the region meets the map's
// edge, a height has only the neighbours the map gives it, so the surface meets the edge level
// (no slope across it) and follows the valid side. A harmonic surface reproduces a plane exactly,
// lies between the lowest and highest valid heights on the region's border and has no step at
// the border. It is solved to well within a thousandth of the border's span, in heights relative
// to the border's middle and half its span, so that heights near a float's limits cannot overflow.
//
// The cost follows the map and its voids, whatever their pattern: a void whose neighbours are all
// valid is filled with their mean as the voids are found; a small region (a box at most 34
// samples wide) is solved exactly over its voids, its box read once; a region that fills much of
// its bounding box is solved with a multigrid method over the box (about 10 bytes a cell), one
// that fills little of it (a thin frame, a winding channel) by conjugate gradients over its voids
// alone. The filled heights are kept row by row in the order of the voids: 4 bytes a void and 8
// a row, plus 24 bytes a run of voids that is not alone while the regions are found and 36 while
// they are gathered.
#pragma once

#include <cstdint>
#include <vector>

#include "HeightMapping.h"
#include "Layout.h"
#include "Platform.h"

class VoidFill {
 public:
  // The voids of one row from column to column + length - 1 that belong to a region of more than
  // one void; their heights are kept from the offset-th of the row's on.
  struct Run {
    std::uint32_t row, column, length, offset;
  };

  VoidFill() = default;

  // Finds the voids of a grid of size (voids of them), read through load (voids as NaN), and
  // fills them; there must be at least one valid height. A large region is solved by up to
  // workers threads, with the same heights as by one.
  // Throws std::bad_alloc when memory runs short.
  static VoidFill Fill(GridSize size, std::uint64_t voids, const HeightLoader& load,
                       unsigned workers = 1);

  // The number of voids filled.
  std::uint64_t Count() const { return values_.size(); }
  // True when row has voids.
  bool HasVoids(std::uint32_t row) const {
    return !values_.empty() && rowFirst_[row + 1] > rowFirst_[row];
  }

  // Puts the filled heights of row into the voids (NaN) of out, the whole row as load gives it.
  void Patch(std::uint32_t row, float* out) const;

 private:
  LargeVector<float> values_;            // the filled heights, row by row, left to right
  std::vector<std::uint64_t> rowFirst_;  // where each row's heights start, and one past the last
};
