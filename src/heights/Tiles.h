// Tiles of a map that share their edge samples, as large worlds are imported: a map of W x H
// samples splits into C columns and R rows of tiles of (W - 1) / C + 1 by (H - 1) / R + 1
// samples, each tile's last column and row being its right and lower neighbour's first. Tiles
// are named STEM_x{c}_y{r}.png, c counting columns from the left and r rows from the top.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Layout.h"

// The size of each tile of a map of size split into grid, or the refusal: a side that does not
// divide, with the nearest sizes below and above that do, for --resize.
GridSize TileSize(GridSize size, GridSize grid);
std::optional<std::string> TileRefusal(GridSize size, GridSize grid);

// The set's stem: the output path without its extension.
std::string TileStem(const std::string& outputPath);

// The name of tile (column, row) of the set with the stem.
std::string TilePath(const std::string& stem, std::uint32_t column, std::uint32_t row);

// The stem, column and row of a tile's path, when its name ends in exactly _x{c}_y{r}.png, with c
// and r decimal numbers written without leading zeros.
struct TileName {
  std::string stem;
  std::uint32_t column = 0, row = 0;
};
std::optional<TileName> ParseTilePath(const std::string& path);

// The number of tiles named after stem in its folder that lie outside grid: what an earlier,
// larger split left there.
std::uint64_t CountTilesOutside(const std::string& stem, GridSize grid);

// One tile of the map: where it lies (its first column and row in the map), and when the map's
// rows are held, its rows within them: rows[i] points to the tile's row i, its first sample.
struct Tile {
  std::string path;
  std::uint32_t column = 0, row = 0;
  std::uint32_t left = 0, top = 0;
  GridSize size;
  std::vector<std::uint8_t*> rows;
};

// Calls write for each tile of the map in turn, left to right and top to bottom: the map (of
// 16-bit samples, image row 0 first; rows null when they are made for each tile instead) cut
// into grid, named after stem. A failure while a tile is written ends the split; the tiles
// written before it are complete.
void SplitIntoTiles(std::uint8_t* const* rows, GridSize size, GridSize grid,
                    const std::string& stem, const std::function<void(const Tile&)>& write);
