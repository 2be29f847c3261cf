#include "Mosaic.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Exception.h"
#include "HeightMapping.h"
#include "Input.h"
#include "PathRules.h"
#include "Platform.h"

namespace {

// Spacings that differ by less than this part of one are the same.
constexpr double kSameSpacing = 1e-6;
// Samples whose grids are offset by less than this part of a sample are aligned.
constexpr double kAligned = 1e-3;

// A joined sample that no file covers: a NaN of its own, which no file's void is.
constexpr std::uint32_t kUncovered = 0x7fc00001;
// The samples of the joined grid are made uncovered this many at a time.
constexpr std::size_t kStretch = std::size_t{1} << 18;

std::string Number(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

std::string SystemText(const GridPlace& place) {
  if (place.epsg) return "EPSG " + std::to_string(*place.epsg);
  return place.geographic ? "degrees, no EPSG code" : "no EPSG code";
}

std::string SpacingText(const GridPlace& place) {
  const std::string unit = place.geographic ? " deg" : "";
  return place.across == place.down ? Number(place.across) + unit
                                    : Number(place.across) + " x " + Number(place.down) + unit;
}

bool Same(double a, double b) { return std::fabs(a - b) <= kSameSpacing * std::fabs(a); }

// How many of a's samples b's first lies from a's first, across and down, when they align.
struct Offset {
  std::int64_t columns = 0, rows = 0;
};

Offset Check(const PlacedInput& a, const PlacedInput& b) {
  // A file that names no coordinate system (a header, an ASCII grid) is taken to share the
  // others' when its coordinates are of the same kind.
  if ((a.place.epsg && b.place.epsg && *a.place.epsg != *b.place.epsg) ||
      a.place.geographic != b.place.geographic) {
    throw Exception("Tiles differ in coordinate system: " + a.path + " (" + SystemText(a.place) +
                    ") and " + b.path + " (" + SystemText(b.place) + ")");
  }
  if (!Same(a.place.across, b.place.across) || !Same(a.place.down, b.place.down)) {
    throw Exception("Tiles differ in spacing: " + a.path + " (" + SpacingText(a.place) + ") and " +
                    b.path + " (" + SpacingText(b.place) + ")");
  }
  const double columns = (b.place.x - a.place.x) / a.place.across;
  const double rows = (a.place.y - b.place.y) / a.place.down;
  const double off = std::max(std::fabs(columns - std::round(columns)),
                              std::fabs(rows - std::round(rows)));
  if (!(off <= kAligned) || !(std::fabs(columns) < 1e9) || !(std::fabs(rows) < 1e9)) {
    throw Exception("Tiles differ in sample alignment: " + b.path + " lies " +
                    Number(columns) + " x " + Number(rows) + " samples from " + a.path +
                    ", not a whole number");
  }
  return {static_cast<std::int64_t>(std::round(columns)),
          static_cast<std::int64_t>(std::round(rows))};
}

}  // namespace

std::vector<std::string> MosaicFiles(const std::vector<std::string>& arguments) {
  std::vector<std::string> files;
  for (const std::string& argument : arguments) {
    if (!IsFolder(argument)) {
      files.push_back(argument);
      continue;
    }
    std::string folder = argument;
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
    std::vector<std::string> names = ListFolder(folder);
    std::sort(names.begin(), names.end());
    const std::size_t before = files.size();
    for (const std::string& name : names) {
      const std::string path = folder + name;
      if (PlacedInputAt(path, Layout())) files.push_back(path);
    }
    if (files.size() == before) {
      throw Exception("No file in " + argument + " knows where it lies (a GeoTIFF, an ESRI ASCII "
                      "grid, an SRTM tile, a raw file whose header gives its place)");
    }
  }
  return files;
}

Mosaic LoadMosaic(const std::vector<std::string>& files, const Layout& user,
                  const std::optional<Rectangle>& window,
                  const Keeping& keeping) {
  std::vector<PlacedInput> inputs;
  for (const std::string& path : files) {
    std::optional<PlacedInput> input = PlacedInputAt(path, user);
    if (!input) {
      throw Exception("No place known for " + path + ": a mosaic joins files that know where "
                      "they lie (a GeoTIFF, an ESRI ASCII grid, an SRTM tile, a raw file whose "
                      "header gives its place)");
    }
    input->layout.sharedRead = user.sharedRead;
    inputs.push_back(std::move(*input));
  }
  // Every file's first sample on the first file's grid, and the rectangle that spans them all.
  std::vector<Offset> offsets;
  std::int64_t left = 0, top = 0, right = 0, bottom = 0;
  for (const PlacedInput& input : inputs) {
    const Offset offset = Check(inputs.front(), input);
    offsets.push_back(offset);
    const GridSize size = *input.layout.size;
    if (&input == &inputs.front()) {
      right = size.width;
      bottom = size.height;
    }
    left = std::min(left, offset.columns);
    top = std::min(top, offset.rows);
    right = std::max(right, offset.columns + size.width);
    bottom = std::max(bottom, offset.rows + size.height);
  }
  if (right - left > UINT32_MAX || bottom - top > UINT32_MAX) {
    throw Exception("Mosaic too large: its files span " + std::to_string(right - left) + " x " +
                    std::to_string(bottom - top) + " samples");
  }
  GridPlace place = inputs.front().place;
  for (const PlacedInput& input : inputs) place.epsg = place.epsg ? place.epsg : input.place.epsg;
  place.x = place.X(static_cast<double>(left));
  place.y = place.Y(static_cast<double>(top));
  const GridSize spanned{static_cast<std::uint32_t>(right - left),
                         static_cast<std::uint32_t>(bottom - top)};
  SampleWindow region{0, 0, spanned};
  if (window) {
    const std::optional<SampleWindow> covering = place.Covering(*window, spanned);
    if (!covering) {
      throw Exception("Window outside the map: " + AreaText(*window) + " meets none of the " +
                      std::to_string(inputs.size()) + " files");
    }
    region = *covering;
  }
  const std::string tooLarge =
      "Mosaic too large: " + SizeText(region.size) + " samples of 32-bit floats";
  const std::optional<std::uint64_t> bytes = GridBytes(region.size, 4);
  if (!bytes || *bytes >= static_cast<std::uint64_t>(kRawLengthLimit) * 2) throw Exception(tooLarge);
  Mosaic mosaic;
  mosaic.place = place.Cropped(region);
  // The joined heights, in the machine's order. A sample no file covers holds kUncovered, a NaN
  // that no file's void is: those are stored as the plain NaN.
  MadeSamples joined(region.size, SampleKind::Float32, files.front(), "joining the mosaic",
                     keeping, {}, tooLarge);
  const std::uint64_t count = std::uint64_t{region.size.width} * region.size.height;
  {
    const std::vector<float> uncovered(kStretch, std::bit_cast<float>(kUncovered));
    for (std::uint64_t at = 0; at < count; at += kStretch) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kStretch, count - at));
      joined.Put(4 * at, reinterpret_cast<const std::uint8_t*>(uncovered.data()), 4 * n);
    }
  }

  // The region's first sample on the first file's grid.
  const std::int64_t regionLeft = left + region.column, regionTop = top + region.row;
  std::uint64_t differing = 0;
  double largest = 0;
  std::vector<float> line, heights;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const PlacedInput& input = inputs[i];
    const GridSize size = *input.layout.size;
    // The columns and rows of the file inside the region, in the file's own numbers.
    const std::int64_t x0 = std::max<std::int64_t>(0, regionLeft - offsets[i].columns);
    const std::int64_t y0 = std::max<std::int64_t>(0, regionTop - offsets[i].rows);
    const std::int64_t x1 = std::min<std::int64_t>(
        size.width, regionLeft + region.size.width - offsets[i].columns);
    const std::int64_t y1 = std::min<std::int64_t>(
        size.height, regionTop + region.size.height - offsets[i].rows);
    if (x0 >= x1 || y0 >= y1) continue;
    WriteConsoleLine("Reading: " + input.path);
    // Each file is read where it lies, as a single one would be, when the mosaic is.
    RawFile raw = LoadSamples(input.path, input.layout, {}, keeping);
    const VoidRule rule(input.layout);
    const std::size_t sampleBytes = input.layout.SampleBytes();
    const auto n = static_cast<std::size_t>(x1 - x0);
    line.resize(n);
    heights.resize(n);
    for (std::int64_t y = y0; y < y1; ++y) {
      const std::size_t from = sampleBytes * (static_cast<std::size_t>(y) * size.width +
                                              static_cast<std::size_t>(x0));
      raw.Read(from, sampleBytes * n);
      LoadHeights(raw.Bytes(from, sampleBytes * n), n, rule, line.data());
      const std::uint64_t at =
          4 * (static_cast<std::uint64_t>(y + offsets[i].rows - regionTop) * region.size.width +
               static_cast<std::uint64_t>(x0 + offsets[i].columns - regionLeft));
      auto* into = reinterpret_cast<std::uint8_t*>(heights.data());
      joined.Get(at, 4 * n, into);
      for (std::size_t k = 0; k < n; ++k) {
        const float h = std::isnan(line[k]) ? NAN : line[k];
        float& was = heights[k];
        // A sample not yet covered, or a void, takes this file's height.
        if (std::isnan(was)) {
          was = h;
        } else if (!std::isnan(h) && h != was) {
          ++differing;
          largest = std::max(largest, std::fabs(double{h} - was));
        }
      }
      joined.Put(at, into, 4 * n);
    }
  }
  mosaic.heights = joined.Finish();
  mosaic.heights.Scan(0, mosaic.heights.length, [&](const std::uint8_t* piece, std::size_t n) {
    for (std::size_t k = 0; k < n; k += 4) {
      std::uint32_t bits;
      std::memcpy(&bits, piece + k, 4);
      mosaic.uncovered += bits == kUncovered;
    }
  });
  if (!window && mosaic.uncovered * 2 > count) {
    throw Exception("The files cover " +
                    std::to_string((count - mosaic.uncovered) * 100 / count) + "% of the " +
                    SizeText(region.size) + " samples they span: give --window to join them");
  }
  if (differing > 0) {
    mosaic.differences = std::to_string(differing) + " sample" + (differing == 1 ? "" : "s") +
                         " that files share differ, by up to " + Number(largest) +
                         ": the first file's are kept";
  }
  return mosaic;
}
