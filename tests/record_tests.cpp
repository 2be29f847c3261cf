// The height record a PNG carries: written when heights were mapped, read on the way back so
// that a map returns as it was without options, and the tile sets it keeps together.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>

#include "TestSupport.h"

namespace {

// The text of the height record in the PNG at path, read without the programs; "" for none.
std::string RecordIn(const std::string& path) {
  std::string record;
  for (const auto& [keyword, text] : TextChunks(path)) {
    // Texts are appended, not overwritten, so a PNG carrying two Heights chunks yields both run
    // together and fails the exact comparisons below instead of passing on one of them.
    if (keyword == "Heights") record += text;
  }
  return record;
}

// Lays the heights out as a raw file holds them, two bytes a sample. Going through uint16_t keeps
// the two's complement bits for the shift and mask: -6 becomes 0xfffa, written fa ff little-endian
// and ff fa big-endian.
std::vector<std::uint8_t> Int16sOf(const std::vector<std::int16_t>& heights, bool bigEndian) {
  std::vector<std::uint8_t> bytes;
  for (const std::int16_t h : heights) {
    const auto u = static_cast<std::uint16_t>(h);
    bytes.push_back(static_cast<std::uint8_t>(bigEndian ? u >> 8 : u & 0xff));
    bytes.push_back(static_cast<std::uint8_t>(bigEndian ? u & 0xff : u >> 8));
  }
  return bytes;
}

// The bytes are taken in the machine's own order, which has to be little-endian to agree with the
// order the float records name. Their count must be a multiple of 4, since the vector's size is
// rounded down while the copy takes all of them.
std::vector<float> FloatsFrom(const std::vector<std::uint8_t>& bytes) {
  std::vector<float> heights(bytes.size() / 4);
  std::memcpy(heights.data(), bytes.data(), bytes.size());
  return heights;
}

// A 9 x 9 map of heights from -6 to 163, the lowland tile of the examples.
std::vector<std::int16_t> Lowland() {
  std::vector<std::int16_t> heights(81);
  for (std::size_t i = 0; i < heights.size(); ++i) {
    // 37 and 170 share no factor, so no height repeats within the 81 steps, and the remainder 0,
    // hence the low end -6, falls on the first sample alone.
    heights[i] = static_cast<std::int16_t>(-6 + static_cast<int>(i * 37 % 170));
  }
  // The formula gives 64 here and does not reach 163 within 81 steps, so the high end is set by
  // hand. The records expected below name -6 and 163 as the range found in the data.
  heights[80] = 163;
  return heights;
}

// Runs a table of conversions there and back: raw to PNG with the case's options, a look at the
// record, then PNG to raw with no option but the output name. What comes back can therefore depend
// on nothing but the PNG.
TEST(HeightRecord, EveryMappedKindIsRecordedAndComesBackWithoutOptions) {
  const std::vector<std::int16_t> lowland = Lowland();
  std::vector<float> floats;
  // The ends of the float range follow from Lowland's: -6 * 0.37 + 0.01 = -2.21 and 163 * 0.37 +
  // 0.01 = 60.32, the low and high the float case expects in its record.
  for (const std::int16_t h : lowland) floats.push_back(static_cast<float>(h) * 0.37f + 0.01f);
  std::vector<std::uint8_t> floatBytes(4 * floats.size());
  std::memcpy(floatBytes.data(), floats.data(), floatBytes.size());
  std::vector<std::uint8_t> bytes8;
  // The largest value is 80 * 3 = 240, so the cast to a byte loses nothing.
  for (std::size_t i = 0; i < 81; ++i) bytes8.push_back(static_cast<std::uint8_t>(i * 3));
  const struct {
    const char* name;
    std::vector<std::string> options;
    // Serves twice: as the input file and, except for floats, as the exact bytes the way back must
    // produce.
    std::vector<std::uint8_t> raw;
    std::string record;  // "" for none
    std::string layout;  // the way back's layout line
  } cases[] = {
      {"classic", {}, Int16sOf(lowland, false), "", ""},
      {"signed", {"--signed"}, Int16sOf(lowland, false),
       "kind=int16 order=little-endian low=-6 high=163",
       "Layout: 16-bit signed, little-endian, heights -6 to 163 (from the PNG)"},
      {"signed big-endian", {"--signed", "--big-endian"}, Int16sOf(lowland, true),
       "kind=int16 order=big-endian low=-6 high=163",
       "Layout: 16-bit signed, big-endian, heights -6 to 163 (from the PNG)"},
      {"signed with a range", {"--signed", "--range", "-500:3000"}, Int16sOf(lowland, false),
       "kind=int16 order=little-endian low=-500 high=3000",
       "Layout: 16-bit signed, little-endian, heights -500 to 3000 (from the PNG)"},
      {"8-bit", {"--8-bit"}, bytes8, "kind=uint8", "Layout: 8-bit (from the PNG)"},
      {"float", {"--float"}, floatBytes, "kind=float32 order=little-endian low=-2.21 high=60.32",
       "Layout: 32-bit float, little-endian, heights -2.21 to 60.32 (from the PNG)"},
      {"16-bit resized", {"--resize", "9x9"}, Int16sOf(lowland, false),
       "kind=uint16 order=little-endian", "Layout: 16-bit, little-endian (from the PNG)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case, so that a t.png or back.raw of the case before cannot stand
    // in for one that was not written.
    TempDir dir;
    WriteBytes(dir / "t.raw", c.raw);
    std::vector<std::string> args = c.options;
    args.push_back("t.raw");
    const RunResult r = RunProgram({.args = args, .dir = dir.path()});
    // The checks after this need t.png. A failed ASSERT leaves the whole test, so the cases after
    // it do not run either.
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(RecordIn(dir / "t.png"), c.record);
    if (c.record.empty()) {
      // The classic image stays as it always was: no text at all.
      EXPECT_EQ(ChunkTypes(dir / "t.png"), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    }
    const RunResult back =
        RunProgram({.args = {"-o", "back.raw", "t.png"}, .dir = dir.path(), .program = QuillmereRawExe()});
    ASSERT_EQ(back.status, 0) << back.out;
    EXPECT_EQ(back.err, "");
    // The line breaks on both sides make this match a whole line, not a part of a longer one. The
    // classic case has no layout to look for and is left out.
    if (!c.layout.empty()) EXPECT_NE(back.out.find("\n" + c.layout + "\n"), std::string::npos) << back.out;
    // Picks the one case that is compared with a tolerance. The options must be exactly this list:
    // a float case with a further option would go to the byte comparison below.
    if (c.options == std::vector<std::string>{"--float"}) {
      // Floats come back within half a level's spacing.
      const std::vector<float> again = FloatsFrom(ReadBytes(dir / "back.raw"));
      ASSERT_EQ(again.size(), floats.size());
      // The range of 62.53 spread over 65535 steps gives a spacing of about 0.00095, so rounding
      // to the nearest level may move a height by about 0.00048.
      const double half = (60.32 - -2.21) / 65535 / 2;
      for (std::size_t i = 0; i < floats.size(); ++i) {
        EXPECT_LE(std::fabs(again[i] - floats[i]), half * 1.0001) << i;
      }
    } else {
      // Compared inside EXPECT_TRUE so that a failure prints this message and not the contents of
      // both vectors.
      EXPECT_TRUE(ReadBytes(dir / "back.raw") == c.raw) << "the map did not come back";
    }
  }
}

// One signed PNG is made once and turned back several times with different options. The steps
// share t.png and back.raw: each reads back.raw right after its own run, and the record is spoiled
// last because the earlier steps need it whole.
TEST(HeightRecord, OptionsWinOverTheRecordAndAContradictionIsWarned) {
  TempDir dir;
  WriteBytes(dir / "t.raw", Int16sOf(Lowland(), false));
  ASSERT_EQ(RunProgram({.args = {"--signed", "t.raw"}, .dir = dir.path()}).status, 0);
  // Decoded here, while t.png is as the program wrote it, to have the stored levels for the
  // --16-bit comparison.
  const DecodedPNG png = DecodePNG(dir / "t.png");
  ASSERT_EQ(png.error, "");
  const auto back = [&](std::vector<std::string> args) {
    args.insert(args.end(), {"-o", "back.raw", "t.png"});
    return RunProgram({.args = args, .dir = dir.path(), .program = QuillmereRawExe()});
  };
  // --16-bit: the image's levels as they are, the record left aside without a word.
  RunResult r = back({"--16-bit"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.find("Layout:"), std::string::npos);
  std::vector<std::uint16_t> levels(png.samples);
  // With the record left aside no height is worked out, so the file must hold the PNG's samples
  // themselves and not the signed input.
  EXPECT_TRUE(ReadBytes(dir / "back.raw") == RawOf(levels));
  // Another kind: written as asked, over the recorded range, with a warning naming the record.
  r = back({"--float"});
  ASSERT_EQ(r.status, 0) << r.out;
  // The whole error output is compared, so a second warning would fail as well.
  EXPECT_EQ(r.err, "Warning: t.png records 16-bit signed, little-endian, heights -6 to 163; "
                   "written as 32-bit float as asked\n");
  const std::vector<float> floats = FloatsFrom(ReadBytes(dir / "back.raw"));
  ASSERT_EQ(floats.size(), 81u);
  // Lowland's first height is the recorded low end itself, which is why exact equality is asked
  // for here and no tolerance.
  EXPECT_EQ(floats[0], -6.0f);
  // Another range: honoured, and warned.
  r = back({"--signed", "--range", "0:1"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.err, "Warning: t.png records heights -6 to 163; written with the range 0 to 1 as "
                   "asked\n");
  EXPECT_NE(r.out.find("\nLayout: 16-bit signed, little-endian, heights 0 to 1 (from the PNG and "
                       "the options)\n"),
            std::string::npos);
  // The record's own kind and byte order, given: the same file, quietly.
  r = back({"--signed", "--little-endian"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(ReadBytes(dir / "back.raw") == Int16sOf(Lowland(), false));
  // A record that cannot be read is refused, unless the kind is given.
  WriteBytes(dir / "t.png", WithText(ReadBytes(dir / "t.png"), "Heights", "kind=int16 low=5"));
  // The record just put in names a kind and a low end but no byte order, and the refusal has to
  // say which part is lacking.
  r = back({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(LastLine(r.out), "Height record of t.png cannot be used: it names no byte order "
                             "(give --16-bit for the image's levels, or the kind and range)");
  // back.raw itself still stands from the run before, so its absence cannot be tested; what is
  // checked is that the refused run leaves no temporary file.
  EXPECT_FALSE(Exists(dir / "back.raw.tmp"));
  // This kind does not draw on the record, so the same PNG that was just refused converts.
  r = back({"--16-bit"});
  EXPECT_EQ(r.status, 0) << r.out;
}

// Splits one float map into 2 x 2 tiles, checks the record of each, stitches them back, and then
// splits again with one thing changed at a time to see when the set's id changes.
TEST(HeightRecord, ATileSetIsRecordedAndStitchedOnlyFromItsOwnTiles) {
  TempDir dir;
  std::vector<float> heights(9 * 9);
  // Runs from 0 * 1.5 - 20 = -20 to 80 * 1.5 - 20 = 100. All four tiles must record this range of
  // the whole map, not the narrower one of their own samples.
  for (std::size_t i = 0; i < heights.size(); ++i) heights[i] = static_cast<float>(i) * 1.5f - 20;
  std::vector<std::uint8_t> raw(4 * heights.size());
  std::memcpy(raw.data(), heights.data(), raw.size());
  WriteBytes(dir / "m.raw", raw);
  ASSERT_EQ(RunProgram({.args = {"--float", "--tiles", "2x2", "m.raw"}, .dir = dir.path()}).status, 0);
  std::string set;
  for (const char* name : {"m_x0_y0.png", "m_x1_y0.png", "m_x0_y1.png", "m_x1_y1.png"}) {
    SCOPED_TRACE(name);
    const std::string record = RecordIn(dir / name);
    // For "m_x1_y0.png" the five characters from index 2 are "x1_y0"; index 1 of them is the
    // column and index 4 the row, giving "tile=1,0". This holds for single-digit places.
    const std::string place = std::string(name).substr(2, 5);  // "x1_y0"
    const std::string tile = std::string("tile=") + place[1] + "," + place[4];
    EXPECT_EQ(record.substr(0, record.find(" set=")),
              "kind=float32 order=little-endian low=-20 high=100 " + tile + " tiles=2x2 map=9x9");
    // The 5 skips " set=". The id is taken to the end of the text, so the set has to be the
    // record's last field.
    const std::string id = record.substr(record.find(" set=") + 5);
    EXPECT_EQ(id.size(), 16u);
    if (set.empty()) set = id;
    EXPECT_EQ(id, set) << "the tiles of one split share their set";
  }
  // Back without options: the floats, within half a level.
  const RunResult r = RunProgram({.args = {"--tiles", "m_x1_y1.png", "-o", "back.raw"}, .dir = dir.path(),
                                  .program = QuillmereRawExe()});
  // The program was given the last tile and no counts, so it had to find the grid and the other
  // three tiles from that tile's record and name.
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<float> back = FloatsFrom(ReadBytes(dir / "back.raw"));
  ASSERT_EQ(back.size(), heights.size());
  for (std::size_t i = 0; i < heights.size(); ++i) {
    // The range is 100 - -20 = 120, so half a level is about 0.0009.
    EXPECT_LE(std::fabs(back[i] - heights[i]), 120.0 / 65535 / 2 * 1.0001) << i;
  }
  // The same split of the same map is the same set, as separate jobs write it; a split of
  // other heights, or into another grid, another.
  const auto setOf = [&](const std::vector<std::string>& grid) {
    std::vector<std::string> args = {"--float", "--tiles"};
    args.insert(args.end(), grid.begin(), grid.end());
    args.insert(args.end(), {"-o", "n.png", "m.raw"});
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that gives one back.
    EXPECT_EQ(RunProgram({.args = args, .dir = dir.path()}).status, 0);
    // Tile 0,0 exists in whatever grid is asked for, so its record can stand for the set.
    const std::string record = RecordIn(dir / "n_x0_y0.png");
    return record.substr(record.find(" set=") + 5);
  };
  EXPECT_EQ(setOf({"2x2"}), set);
  EXPECT_NE(setOf({"1x2"}), set);
  // The id is read from tile 0,0, whose own samples stay the same, so a change there must come
  // from the map as a whole. The sample is also the highest, so the recorded range moves from 100
  // to 101 with it.
  heights[80] += 1;  // the last sample: in tile 1,1 alone
  std::memcpy(raw.data(), heights.data(), raw.size());
  WriteBytes(dir / "m.raw", raw);
  EXPECT_NE(setOf({"2x2"}), set);
}

// Each case fills a fresh directory with a flawed set and names the refusal it must meet; the end
// of the test repeats the first case with the stale tiles cleared away and expects success.
TEST(HeightRecord, StitchingRefusesAnIncompleteOrMixedSet) {
  // A 17 x 17 map split 4 x 4 and then a 9 x 9 crop of it split 2 x 2 over the same name: the
  // stale tiles' edges agree with the new ones.
  std::vector<std::uint16_t> big(17 * 17), crop;
  // The largest value is 288 * 211 = 60768, which fits 16 bits, so no sample wraps and all differ.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint16_t>(i * 211);
  for (std::uint32_t y = 0; y < 9; ++y) {
    // The crop is the top left corner, its rows 17 samples apart in the big map. Its last column,
    // 8, is where the third column of big tiles begins, as 17 = 4 * 4 + 1 and 9 = 2 * 4 + 1.
    for (std::uint32_t x = 0; x < 9; ++x) crop.push_back(big[y * 17 + x]);
  }
  const auto split = [](const TempDir& dir, const char* grid, const char* input) {
    // A failed ASSERT in a lambda leaves the lambda alone; the caller carries on and fails at its
    // own checks.
    ASSERT_EQ(RunProgram({.args = {"--tiles", grid, "-o", "w.png", input}, .dir = dir.path()}).status, 0);
  };
  const auto stitch = [](const TempDir& dir, std::vector<std::string> options = {"--tiles"}) {
    options.push_back("w_x0_y0.png");
    return RunProgram({.args = options, .dir = dir.path(), .program = QuillmereRawExe()});
  };
  // Hands over the path of each PNG and passes by the raw inputs. The directory is walked in no
  // fixed order, so the change must not depend on one tile coming before another.
  const auto each = [](const TempDir& dir, const auto& change) {
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      if (entry.path().extension() == ".png") change(entry.path().string());
    }
  };
  const struct {
    const char* name;
    std::function<void(const TempDir&)> make;
    std::vector<std::string> options;
    std::string refusal;
  } cases[] = {
      {"stale tiles of an earlier, larger split",
       [&](const TempDir& dir) {
         // The order matters: the second split overwrites four of the sixteen tiles and leaves
         // twelve stale ones beside them.
         split(dir, "4x4", "big.raw");
         split(dir, "2x2", "crop.raw");
       },
       {"--tiles"}, "Not a tile of this set: w_x2_y0.png (w_x0_y0.png records a set of 2 x 2 tiles)"},
      {"a whole column missing",
       [&](const TempDir& dir) {
         split(dir, "4x4", "big.raw");
         // What remains is a full grid of 3 x 4 tiles, so the files alone show no gap; the
         // recorded count of 4 x 4 does.
         for (const char* name : {"w_x3_y0.png", "w_x3_y1.png", "w_x3_y2.png", "w_x3_y3.png"}) {
           std::filesystem::remove(dir / name);
         }
       },
       {"--tiles"}, "Tile missing: w_x3_y0.png"},
      {"a tile of another split of the same grid",
       [&](const TempDir& dir) {
         split(dir, "2x2", "crop.raw");
         // The crop with its first sample changed: tile 1,1 is the same, its set another.
         std::vector<std::uint16_t> changed = crop;
         // Flips the lowest bit of the first sample, 0 to 1, which lies in tile 0,0 and far from
         // tile 1,1.
         changed[0] ^= 1;
         WriteBytes(dir / "changed.raw", RawOf(changed));
         ASSERT_EQ(RunProgram({.args = {"--tiles", "2x2", "-o", "v.png", "changed.raw"}, .dir = dir.path()}).status, 0);
         std::filesystem::copy_file(dir / "v_x1_y1.png", dir / "w_x1_y1.png",
                                    std::filesystem::copy_options::overwrite_existing);
       },
       {"--tiles"}, "Tile of another set: w_x1_y1.png (it was not written with w_x0_y0.png)"},
      {"records that disagree",
       [&](const TempDir& dir) {
         split(dir, "2x2", "crop.raw");
         std::string record = RecordIn(dir / "w_x1_y0.png");
         // Edits the map size and keeps the set's id, so this tile still claims the same set and
         // differs in its description of it. The 7 is the length of "map=9x9".
         record.replace(record.find("map=9x9"), 7, "map=9x8");
         WriteBytes(dir / "w_x1_y0.png", WithText(ReadBytes(dir / "w_x1_y0.png"), "Heights", record));
       },
       {"--tiles"}, "Tiles disagree in their height records: w_x0_y0.png ("},
      {"a tile without a record in a recorded set",
       [&](const TempDir& dir) {
         split(dir, "2x2", "crop.raw");
         WriteBytes(dir / "w_x0_y1.png", WithoutChunks(ReadBytes(dir / "w_x0_y1.png"), "tEXt"));
       },
       {"--tiles"}, "Tile of another set: w_x0_y1.png (it was not written with w_x0_y0.png)"},
      {"unrecorded tiles, a column missing, the counts given",
       [&](const TempDir& dir) {
         split(dir, "4x4", "big.raw");
         // With the records gone from all the tiles, the 4x4 among the options is what tells that
         // a fourth column belongs there.
         each(dir, [](const std::string& path) { WriteBytes(path, WithoutChunks(ReadBytes(path), "tEXt")); });
         for (const char* name : {"w_x3_y0.png", "w_x3_y1.png", "w_x3_y2.png", "w_x3_y3.png"}) {
           std::filesystem::remove(dir / name);
         }
       },
       {"--tiles", "4x4"}, "Tile missing: w_x3_y0.png"},
      {"counts given that the record contradicts",
       [&](const TempDir& dir) { split(dir, "2x2", "crop.raw"); },
       {"--tiles", "2x1"}, "Tiles asked for: 2 x 1, but w_x0_y0.png records a set of 2 x 2 tiles"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteBytes(dir / "big.raw", RawOf(big));
    WriteBytes(dir / "crop.raw", RawOf(crop));
    c.make(dir);
    const RunResult r = stitch(dir, c.options);
    EXPECT_EQ(r.status, 1) << r.out;
    // Compared only up to the length of the expected text, so a case may give just the beginning,
    // as the one ending in "(" does.
    EXPECT_EQ(LastLine(r.out).substr(0, c.refusal.size()), c.refusal) << r.out;
    // stitch passes no output name, so the result would be named after the tiles. A refusal must
    // leave no such file.
    EXPECT_FALSE(Exists(dir / "w.raw"));
  }
  // The stale tiles removed, the new set stitches to the crop.
  TempDir dir;
  WriteBytes(dir / "big.raw", RawOf(big));
  WriteBytes(dir / "crop.raw", RawOf(crop));
  split(dir, "4x4", "big.raw");
  split(dir, "2x2", "crop.raw");
  each(dir, [](const std::string& path) {
    const std::string name = std::filesystem::path(path).filename().string();
    // In "w_x2_y0.png" index 3 is the column and index 6 the row. Removing a tile where either is
    // 2 or more leaves the four of the 2 x 2 split.
    if (name[3] >= '2' || name[6] >= '2') std::filesystem::remove(path);
  });
  // The counts given agree with the record this time, so they are accepted.
  const RunResult r = stitch(dir, {"--tiles", "2x2"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(ReadBytes(dir / "w.raw") == RawOf(crop));
}

}  // namespace
