#include "GridPlace.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// A window edge that lies this close to a cell's edge (in cells) is taken to lie on it: the
// coordinates of a window typed by hand or computed in another program rarely meet it exactly.
constexpr double kOnEdge = 1e-6;

constexpr double kPi = 3.14159265358979323846;

// The WGS84 ellipsoid: its semi-major axis in metres and its first eccentricity squared.
constexpr double kSemiMajor = 6378137.0;
constexpr double kEccentricity2 = 0.00669437999014;

// The first and one past the last cell of a row of count cells, each step long with the first's
// centre at first, that the span low..high covers; none when they do not meet.
std::optional<std::pair<std::int64_t, std::int64_t>> Cells(double first, double step,
                                                           std::uint32_t count, double low,
                                                           double high) {
  const double from = (low - first) / step + 0.5, to = (high - first) / step + 0.5;
  const double begin = std::floor(from + kOnEdge), end = std::ceil(to - kOnEdge);
  const auto b = static_cast<std::int64_t>(std::max(begin, 0.0));
  const auto e = static_cast<std::int64_t>(std::min(end, static_cast<double>(count)));
  if (!(begin < static_cast<double>(count)) || !(end > 0) || b >= e) return std::nullopt;
  return std::make_pair(b, e);
}

std::string Line(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.17g\n", value);
  return text;
}

}  // namespace

GridPlace GridPlace::Cropped(const SampleWindow& window) const {
  GridPlace place = *this;
  place.x = X(window.column);
  place.y = Y(window.row);
  return place;
}

GridPlace GridPlace::Resized(GridSize from, GridSize to) const {
  GridPlace place = *this;
  if (to.width > 1) place.across = across * (from.width - 1) / (to.width - 1);
  if (to.height > 1) place.down = down * (from.height - 1) / (to.height - 1);
  return place;
}

std::optional<SampleWindow> GridPlace::Covering(const Rectangle& area, GridSize size) const {
  const auto columns = Cells(x, across, size.width, area.west, area.east);
  // Rows count southwards: from the north edge down.
  const auto rows = Cells(-y, down, size.height, -area.north, -area.south);
  if (!columns || !rows) return std::nullopt;
  return SampleWindow{static_cast<std::uint32_t>(columns->first),
                      static_cast<std::uint32_t>(rows->first),
                      {static_cast<std::uint32_t>(columns->second - columns->first),
                       static_cast<std::uint32_t>(rows->second - rows->first)}};
}

GridPlace::Metres GridPlace::Spacing(GridSize size) const {
  if (!geographic) return {across * unitMetres, down * unitMetres};
  const double latitude = Y((size.height - 1) / 2.0) * kPi / 180;
  const double s = std::sin(latitude);
  const double w = std::sqrt(1 - kEccentricity2 * s * s);
  const double meridian = kSemiMajor * (1 - kEccentricity2) / (w * w * w);
  const double normal = kSemiMajor / w;
  const double radian = kPi / 180;
  return {across * normal * std::cos(latitude) * radian, down * meridian * radian};
}

std::string GridPlace::WorldFile() const {
  return Line(across) + Line(0) + Line(0) + Line(-down) + Line(x) + Line(y);
}
