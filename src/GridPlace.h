// Where a grid of samples lies on the Earth, and the arithmetic of it: the coordinates of a
// sample, the samples a window of coordinates covers, the place of a cut or resized grid, the
// spacing in metres and the world file that GIS tools read beside an image.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Layout.h"

struct GridPlace {
  double x = 0, y = 0;                // the centre of the first (upper left) sample
  double across = 1, down = 1;        // the spacing; rows run southwards, down is positive
  bool geographic = false;            // degrees of longitude and latitude
  double unitMetres = 1;              // a projected grid's unit in metres
  std::optional<std::uint32_t> epsg;  // the coordinate system, when known

  double X(double column) const { return x + column * across; }
  double Y(double row) const { return y - row * down; }

  // The place of the window's grid, and of a grid resized from from to to with its corners kept.
  GridPlace Cropped(const SampleWindow& window) const;
  GridPlace Resized(GridSize from, GridSize to) const;

  // The place of the image a grid of size becomes when flipped: its top row is the grid's last,
  // and its rows run north (down is negative).
  GridPlace Flipped(GridSize size) const {
    GridPlace place = *this;
    place.y = Y(size.height - 1.0);
    place.down = -down;
    return place;
  }

  // The smallest window of whole samples (each standing for the cell around its centre) of a
  // grid of size that covers area, clipped to the grid; none when the two do not meet.
  std::optional<SampleWindow> Covering(const Rectangle& area, GridSize size) const;

  // The spacing across and down in metres at the middle row of a grid of size: on the WGS84
  // ellipsoid for geographic grids, the unit's metres for projected ones.
  struct Metres {
    double across = 0, down = 0;
  };
  Metres Spacing(GridSize size) const;

  // The six lines of a world file for an image whose top row is the grid's first (the place of a
  // flipped image is Flipped's).
  std::string WorldFile() const;
};
