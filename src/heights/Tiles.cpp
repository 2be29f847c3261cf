/*
 * Works out how a map is cut into tiles that share edge samples, names the tiles, and hands them
 * one by one to a callback. TileRefusal has to accept a size and grid before TileSize and
 * SplitIntoTiles give tiles that cover the map exactly, since the division drops any remainder.
 * ParseTilePath undoes TilePath, which lets CountTilesOutside recognise tiles of the same stem in
 * a folder listing.
 */
#include "Tiles.h"

#include <charconv>

#include "PathRules.h"
#include "Platform.h"

// Counts steps between samples, not samples: 4097 samples in 4 columns are 4096 / 4 + 1 = 1025 a
// tile.
GridSize TileSize(GridSize size, GridSize grid) {
  return {(size.width - 1) / grid.width + 1, (size.height - 1) / grid.height + 1};
}

std::optional<std::string> TileRefusal(GridSize size, GridSize grid) {
  std::string sides;
  const auto check = [&](const char* side, std::uint32_t length, std::uint32_t parts,
                         const char* part) {
    // The last test refuses a one-sample side, whose 0 steps divide evenly by any number of parts.
    if (length >= 1 && (length - 1) % parts == 0 && length - 1 >= parts) return;
    // The sizes that divide are 1 + k * parts; a tile needs at least two samples a side.
    const std::uint64_t below = std::uint64_t{length - 1} / parts * parts + 1;
    // For 4096 samples in 4 parts, below is 4095 / 4 * 4 + 1 = 4093 and above is 4097; 64 bits
    // keep the sum from wrapping.
    const std::uint64_t above = below + parts;
    if (!sides.empty()) sides += ", ";
    sides += std::string(side) + " ";
    // With 3 samples in 4 parts below is 1, too small for tiles, so only 5 is offered.
    if (below >= std::uint64_t{parts} + 1) sides += std::to_string(below) + " or ";
    sides += std::to_string(above) + " would take " + std::to_string(parts) + " " + part;
  };
  check("width", size.width, grid.width, grid.width == 1 ? "column" : "columns");
  check("height", size.height, grid.height, grid.height == 1 ? "row" : "rows");
  if (sides.empty()) return std::nullopt;
  return "Tiles do not fit " + SizeText(size) + ": " + sides + " (see --resize)";
}

std::string TileStem(const std::string& outputPath) { return DeriveOutputFileName(outputPath, ""); }

std::string TilePath(const std::string& stem, std::uint32_t column, std::uint32_t row) {
  return stem + "_x" + std::to_string(column) + "_y" + std::to_string(row) + ".png";
}

namespace {

// A decimal number without leading zeros, all of text.
bool ParseIndex(std::string_view text, std::uint32_t* value) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), *value);
  // Refuses overflowing numbers and trailing characters.
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

}  // namespace

std::optional<TileName> ParseTilePath(const std::string& path) {
  constexpr std::string_view kExtension = ".png";
  if (path.size() < kExtension.size() || path.compare(path.size() - 4, 4, kExtension) != 0) {
    return std::nullopt;
  }
  const std::string_view name(path.data(), path.size() - kExtension.size());
  // Searching from the end lets the stem itself hold such marks: a_x1_y2_x3_y4.png has the stem
  // a_x1_y2.
  const std::size_t y = name.rfind("_y");
  if (y == std::string_view::npos) return std::nullopt;
  const std::size_t x = name.rfind("_x", y);
  if (x == std::string_view::npos) return std::nullopt;
  TileName tile;
  if (!ParseIndex(name.substr(x + 2, y - x - 2), &tile.column) ||
      !ParseIndex(name.substr(y + 2), &tile.row)) {
    return std::nullopt;
  }
  tile.stem = std::string(name.substr(0, x));
  // The suffix must lie in the file's own name, not in a folder's.
  if (FileNamePart(path).size() < path.size() - x) return std::nullopt;
  return tile;
}

std::uint64_t CountTilesOutside(const std::string& stem, GridSize grid) {
  const std::string folder = FolderPart(stem);
  std::uint64_t count = 0;
  for (const std::string& name : ListFolder(folder)) {
    const std::optional<TileName> tile = ParseTilePath(folder + name);
    if (tile && tile->stem == stem && (tile->column >= grid.width || tile->row >= grid.height)) {
      ++count;
    }
  }
  return count;
}

void SplitIntoTiles(std::uint8_t* const* rows, GridSize size, GridSize grid,
                    const std::string& stem, const std::function<void(const Tile&)>& write) {
  const GridSize tileSize = TileSize(size, grid);
  Tile tile;
  tile.size = tileSize;
  // Without map rows this stays empty, so the loop below never touches the null pointer.
  if (rows != nullptr) tile.rows.resize(tileSize.height);
  for (std::uint32_t r = 0; r < grid.height; ++r) {
    for (std::uint32_t c = 0; c < grid.width; ++c) {
      tile.column = c;
      tile.row = r;
      // Stepping one sample less than the tile's width repeats the edge: with 1025 wide tiles,
      // column 1 starts at 1024, column 0's last sample.
      tile.left = c * (tileSize.width - 1);
      tile.top = r * (tileSize.height - 1);
      tile.path = TilePath(stem, c, r);
      for (std::uint32_t y = 0; y < tile.rows.size(); ++y) {
        // Points into the map's own row without copying, at two bytes a sample.
        tile.rows[y] = rows[std::size_t{tile.top} + y] + std::size_t{2} * tile.left;
      }
      // The same Tile is overwritten for the next call, so write must copy whatever it keeps.
      write(tile);
    }
  }
}
