#include "Inspection.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "Exception.h"
#include "GeoTiff.h"
#include "HeaderFile.h"
#include "Input.h"
#include "HeightMapping.h"
#include "PathRules.h"
#include "Platform.h"
#include "RawFile.h"

namespace {

// How far a map may be from smooth and still look like a surface: the mean difference between
// neighbouring heights over the mean distance of a height from the mean height. Measured at 513
// and 1025: synthetic terrain 0.042, the real DEM 0.036, terrain with a flat sea 0.040 (16-bit
// and float alike), against 1.33 for white noise in either order. 0.5 lies far from both.
constexpr double kSurfaceRoughness = 0.5;
// How many times less neighbours must vary in one reading than in another for the reading to be
// told. For the byte order the same maps gave 42 to 348 (16-bit), and a wrong order of floats
// gave heights that are not finite; noise gives 1.0. For the sign the same margin serves: read
// unsigned, signed heights jump between values near 0 and near 65535 wherever the surface
// crosses zero, and a void (-32768) stands out as a plateau at 32768, which a surface never
// does; read signed, unsigned heights above 32767 jump the other way.
constexpr double kOrderRatio = 4;
// How many times more vertical neighbours may vary than horizontal ones before the rows are
// taken not to line up: a map read at a wrong width shows stripes, its vertical neighbours lying
// far apart. Synthetic terrain at its true width gave 0.89 to 0.99 (403 x 344, 2017 x 1009,
// 4096 x 2048), read at twice its width 1.7 to 1.8, and a square read from a wider map 23.
constexpr double kStripes = 3;
// How many times better another width must line up for a square that does not show stripes to
// be read at it instead: a map read at twice its width gave 1.7 to 1.8 against 0.89 to 0.99.
constexpr double kBetterLineUp = 1.5;
// Maps of more samples than this are read in pairs of rows spread over them, about this many
// samples in all, so that a large map is judged as fast as a middling one.
constexpr std::size_t kFullSamples = std::size_t{1} << 24;
// Along the file, where only the kind and order are told, fewer serve.
constexpr std::size_t kStreamSamples = std::size_t{1} << 22;
// Float heights are metres, feet or fractions of a range: a map whose largest height lies outside
// these bounds holds other samples read as floats.
constexpr double kLeastFloat = 1e-10, kMostFloat = 1e10;
// The samples a conversion's check reads of each reading in the common case, and the places at
// which it compares vertical with horizontal neighbours: a small sample, so that the check costs
// little beside the conversion.
constexpr std::size_t kCheckSamples = std::size_t{1} << 16;
constexpr std::uint32_t kCheckPlaces = 16;
// A grid narrower or lower than this is no plausible map.
constexpr std::uint32_t kLeastSide = 8;

// The reads of an inspection or a conversion's check are told to its caller while it runs, so
// that a mapped file's pages are handed back as it goes (it may read a few hundred MiB of a large
// map).
const std::function<void(std::size_t)>* checkRead = nullptr;

void Loaded(std::size_t bytes) {
  if (checkRead != nullptr) (*checkRead)(bytes);
}

// Tells read the reads made while it stands, then the reads' former listener again.
class ReadsTold {
 public:
  explicit ReadsTold(std::function<void(std::size_t)> read)
      : read_(std::move(read)), before_(checkRead) {
    checkRead = read_ ? &read_ : nullptr;
  }
  ~ReadsTold() { checkRead = before_; }
  ReadsTold(const ReadsTold&) = delete;
  ReadsTold& operator=(const ReadsTold&) = delete;

 private:
  std::function<void(std::size_t)> read_;
  const std::function<void(std::size_t)>* before_;
};

// One way of reading the samples: as a grid (a single row for a stream), a kind and an order.
struct Way {
  GridSize size;
  SampleKind kind;
  ByteOrder order;
};

// What is a void in samples read one way, nodata among them.
VoidRule RuleOf(const Way& way, const std::optional<double>& nodata) {
  Layout layout;
  layout.kind = way.kind;
  layout.order = way.order;
  layout.nodata = nodata;
  return VoidRule(layout);
}

// How the heights of one way vary.
struct Reading {
  Way way;
  bool finite = true;
  bool any = false;  // a valid height was seen
  double low = 0, high = 0;
  std::uint64_t voids = 0;             // markers and the given no-data value
  std::optional<double> nodata;        // a value found far outside the others, filling regions
  std::uint64_t nodataCount = 0;
  double neighbours = 0;  // the sum of |difference| of neighbours, horizontal and vertical
  std::uint64_t pairs = 0;
  double spread = 0;  // mean |height - mean height|
  bool sampled = false;

  double Neighbour() const { return pairs > 0 ? neighbours / static_cast<double>(pairs) : 0; }
  double Roughness() const { return spread > 0 ? Neighbour() / spread : 0; }
  bool Flat() const { return any && spread == 0; }
};

// The rows a reading visits: all of them, or pairs of neighbouring rows spread evenly, about
// budget samples in all.
std::vector<std::uint32_t> RowsToVisit(GridSize size, std::size_t budget) {
  std::vector<std::uint32_t> rows;
  const std::size_t samples = std::size_t{size.width} * size.height;
  if (samples <= budget || size.height < 4) {
    for (std::uint32_t y = 0; y < size.height; ++y) rows.push_back(y);
    return rows;
  }
  const std::size_t pairs = std::max<std::size_t>(1, budget / size.width / 2);
  const double step = static_cast<double>(size.height - 1) / static_cast<double>(pairs);
  for (std::size_t p = 0; p < pairs; ++p) {
    const auto y = static_cast<std::uint32_t>(static_cast<double>(p) * step);
    if (!rows.empty() && rows.back() >= y) continue;
    rows.push_back(y);
    if (y + 1 < size.height) rows.push_back(y + 1);
  }
  return rows;
}

// Reads the samples at data the way says. A stream (way.size.height 1) is read as rows of at
// most 65536 samples, with no vertical neighbours. With findNodata, a lowest or highest value
// that lies at least the other heights' span beyond them and fills regions (most of its samples
// have a neighbour of the same value) is taken as a no-data value.
Reading Read(const SampleBytes& data, Way way, const std::optional<double>& givenNodata,
             bool findNodata, std::size_t budget = 0) {
  Reading reading;
  reading.way = way;
  const bool stream = way.size.height == 1;
  GridSize grid = way.size;
  if (stream && grid.width > 65536) grid = {65536, way.size.width / 65536};
  const std::size_t bytes = Layout::SampleBytesOf(way.kind);
  const VoidRule rule = RuleOf(way, givenNodata);
  const std::vector<std::uint32_t> rows =
      RowsToVisit(grid, budget != 0 ? budget : stream ? kStreamSamples : kFullSamples);
  reading.sampled = rows.size() < grid.height;
  std::vector<float> row(grid.width), above(grid.width);
  const auto load = [&](std::uint32_t y, float* out) {
    LoadHeights(data.At(bytes * std::size_t{grid.width} * y, bytes * grid.width), grid.width, rule,
                out);
    Loaded(bytes * grid.width);
  };

  // The extremes, the values next to them, and the sum.
  double low = INFINITY, high = -INFINITY, low2 = INFINITY, high2 = -INFINITY, sum = 0;
  std::uint64_t lowCount = 0, highCount = 0, valid = 0;
  for (const std::uint32_t y : rows) {
    load(y, row.data());
    for (std::uint32_t x = 0; x < grid.width; ++x) {
      const double h = row[x];
      if (std::isnan(h)) {
        ++reading.voids;
        continue;
      }
      if (std::isinf(h)) {
        reading.finite = false;
        return reading;
      }
      ++valid;
      sum += h;
      if (h < low) {
        low2 = low;
        low = h;
        lowCount = 1;
      } else if (h == low) {
        ++lowCount;
      } else if (h < low2) {
        low2 = h;
      }
      if (h > high) {
        high2 = high;
        high = h;
        highCount = 1;
      } else if (h == high) {
        ++highCount;
      } else if (h > high2) {
        high2 = h;
      }
    }
  }
  if (valid == 0) return reading;
  reading.any = true;
  reading.low = low;
  reading.high = high;
  // A candidate no-data value: an extreme far beyond the span of the other heights.
  std::optional<double> candidate;
  std::uint64_t candidateCount = 0;
  if (findNodata && std::isfinite(low2) && std::isfinite(high2)) {
    const double lowGap = low2 - low, highGap = high - high2;
    if (lowCount >= 2 && lowGap > 0 && lowGap >= high - low2) {
      candidate = low;
      candidateCount = lowCount;
    } else if (highCount >= 2 && highGap > 0 && highGap >= high2 - low) {
      candidate = high;
      candidateCount = highCount;
    }
  }

  for (int attempt = 0; attempt < 2; ++attempt) {
    const double mean =
        candidate ? (sum - *candidate * static_cast<double>(candidateCount)) /
                        static_cast<double>(valid - candidateCount)
                  : sum / static_cast<double>(valid);
    reading.neighbours = reading.spread = 0;
    reading.pairs = 0;
    std::uint64_t regional = 0, seen = 0;
    std::uint32_t previous = 0xffffffffu;
    for (const std::uint32_t y : rows) {
      load(y, row.data());
      const bool hasAbove = !stream && previous != 0xffffffffu && previous + 1 == y;
      for (std::uint32_t x = 0; x < grid.width; ++x) {
        float h = row[x];
        if (candidate && h == *candidate) {
          ++seen;
          // A neighbour of the same value (those already passed stand as NaN) or a void.
          const bool same = (x > 0 && std::isnan(row[x - 1])) ||
                            (x + 1 < grid.width && (row[x + 1] == h || std::isnan(row[x + 1]))) ||
                            (hasAbove && std::isnan(above[x]));
          regional += same ? 1 : 0;
          row[x] = NAN;
          continue;
        }
        if (std::isnan(h)) continue;
        reading.spread += std::fabs(h - mean);
        if (x > 0 && !std::isnan(row[x - 1])) {
          reading.neighbours += std::fabs(h - row[x - 1]);
          ++reading.pairs;
        }
        if (hasAbove && !std::isnan(above[x])) {
          reading.neighbours += std::fabs(h - above[x]);
          ++reading.pairs;
        }
      }
      std::swap(row, above);
      previous = y;
    }
    const std::uint64_t counted = valid - (candidate ? candidateCount : 0);
    reading.spread /= static_cast<double>(counted > 0 ? counted : 1);
    if (candidate && 2 * regional < seen) {
      candidate.reset();  // scattered, not regions: heights after all
      continue;
    }
    break;
  }
  if (candidate) {
    reading.nodata = candidate;
    reading.nodataCount = candidateCount;
    reading.voids += candidateCount;
    // The heights the others span.
    if (*candidate == low) reading.low = low2;
    if (*candidate == high) reading.high = high2;
  }
  return reading;
}

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, value >= 1000 && value < 1e9 ? "%.0f" : "%.3g", value);
  return text;
}

std::string Count(std::uint64_t count, bool sampled) {
  return (sampled ? "about " : "") + std::to_string(count);
}

// "16-bit signed, big-endian"; 8-bit samples have no byte order.
std::string KindOrderText(SampleKind kind, ByteOrder order) {
  return KindText(kind) + (kind == SampleKind::UInt8 ? "" : ", " + OrderText(order));
}

std::string WayText(const Way& way) {
  return SizeText(way.size) + ", " + KindOrderText(way.kind, way.order);
}

std::string HeightsText(const Reading& r) {
  if (!r.finite) return "not all finite";
  if (!r.any) return "no valid height";
  std::string text = HeightText(r.low) + " to " + HeightText(r.high);
  if (r.voids > 0) text += ", " + Count(r.voids, r.sampled) + " voids";
  if (r.nodata) text += " (" + HeightText(*r.nodata) + " taken as no-data)";
  return text;
}

// What the report concludes about one shape: the way its heights read best, and whether they
// look like a surface, or why not.
struct Assessment {
  Reading reading;                // the reading chosen
  std::vector<Reading> readings;  // every reading, in every kind and order of the family
  bool told = false;       // the order and sign could be told
  bool flat = false;
  std::string why;         // when it is no surface or cannot be told
  double roughness = INFINITY;
  bool given = false;      // read at the size the user gave
  bool stripes = false;    // its rows do not line up
  bool Surface() const { return why.empty(); }
};

// The largest magnitude of a reading's heights.
double Magnitude(const Reading& r) { return std::fmax(std::fabs(r.low), std::fabs(r.high)); }

// Whether a float reading's heights could be a map's: other samples read as floats make tiny
// numbers (their bytes land in the mantissa) or huge ones, smooth as the samples may be.
bool Plausible(const Reading& r) {
  return Magnitude(r) >= kLeastFloat && Magnitude(r) <= kMostFloat;
}

// The ratio of the larger to the smaller of two variations.
double Ratio(double a, double b) {
  return std::fmin(a, b) > 0 ? std::fmax(a, b) / std::fmin(a, b) : INFINITY;
}

// Reads a shape in every order and sign of the family its kind belongs to (16-bit unsigned and
// signed, 8-bit, floats), writes a line for each reading, and tells the order, the sign and the
// roughness. A shape that is a stream is judged on horizontal neighbours alone. With findNodata,
// a value far outside the others is looked for too.
Assessment Assess(const SampleBytes& data, GridSize size, SampleKind family,
                  const std::optional<double>& givenNodata, bool findNodata, bool print,
                  std::size_t budget = 0) {
  const bool sixteen = family == SampleKind::UInt16 || family == SampleKind::Int16;
  const std::vector<SampleKind> kinds =
      sixteen ? std::vector<SampleKind>{SampleKind::UInt16, SampleKind::Int16}
              : std::vector<SampleKind>{family};
  const std::vector<ByteOrder> orders =
      family == SampleKind::UInt8
          ? std::vector<ByteOrder>{ByteOrder::LittleEndian}
          : std::vector<ByteOrder>{ByteOrder::LittleEndian, ByteOrder::BigEndian};
  std::vector<Reading> readings;
  for (const SampleKind kind : kinds) {
    for (const ByteOrder order : orders) {
      readings.push_back(Read(data, {size, kind, order}, givenNodata, findNodata, budget));
      if (print) {
        WriteConsoleLine("Heights, " + WayText(readings.back().way) + ": " +
                         HeightsText(readings.back()));
      }
    }
  }
  const auto at = [&](SampleKind kind, ByteOrder order) -> const Reading& {
    for (const Reading& r : readings) {
      if (r.way.kind == kind && r.way.order == order) return r;
    }
    return readings.front();
  };
  const std::string shape = SizeText(size) + ", " + KindText(family == SampleKind::Int16
                                                                  ? SampleKind::UInt16
                                                                  : family);
  Assessment result;
  // The better of the kinds (unsigned or signed) in each order; floats compare relative to
  // each order's own spread, since a wrong order can shrink every height (mantissa bytes read as
  // the exponent) as well as scatter them; 16-bit heights share one scale in both orders.
  const auto best = [&](ByteOrder order) -> const Reading& {
    const Reading* chosen = nullptr;
    for (const SampleKind kind : kinds) {
      const Reading& r = at(kind, order);
      if (r.finite && r.any && (chosen == nullptr || r.Neighbour() < chosen->Neighbour())) {
        chosen = &r;
      }
    }
    return chosen != nullptr ? *chosen : at(kinds.front(), order);
  };
  const auto variation = [&](const Reading& r) {
    return family == SampleKind::Float32 ? r.Roughness() : r.Neighbour();
  };
  ByteOrder order = ByteOrder::LittleEndian;
  bool told = true;
  const bool flat = best(ByteOrder::LittleEndian).Flat() ||
                    (orders.size() > 1 && best(ByteOrder::BigEndian).Flat());
  if (orders.size() > 1) {
    const Reading &little = best(ByteOrder::LittleEndian), &big = best(ByteOrder::BigEndian);
    const bool littleOk = little.finite && little.any, bigOk = big.finite && big.any;
    if (flat) {
      if (print) WriteConsoleLine("Byte order, " + shape + ": cannot be told, the map is flat");
    } else if (!littleOk || !bigOk) {
      told = littleOk || bigOk;
      order = littleOk ? ByteOrder::LittleEndian : ByteOrder::BigEndian;
      if (!told) result.why = "neither byte order gives finite heights";
      if (print) {
        WriteConsoleLine("Byte order, " + shape + ": " +
                         (told ? OrderText(order) + ", the other gives heights that are not finite"
                               : std::string("neither gives finite heights")));
      }
    } else if (family == SampleKind::Float32 && Plausible(little) != Plausible(big)) {
      // Floats read in the wrong order whose heights all lie below (or above) any height a map
      // holds are no reading at all, however smooth they may look.
      order = Plausible(little) ? ByteOrder::LittleEndian : ByteOrder::BigEndian;
      if (print) {
        WriteConsoleLine("Byte order, " + shape + ": " + OrderText(order) +
                         ", the other gives floats of magnitude " +
                         Number(Magnitude(Plausible(little) ? big : little)) +
                         ", which are no heights");
      }
    } else {
      const double a = variation(little), b = variation(big);
      order = a <= b ? ByteOrder::LittleEndian : ByteOrder::BigEndian;
      const double ratio = Ratio(a, b);
      told = ratio >= kOrderRatio;
      const ByteOrder other =
          order == ByteOrder::LittleEndian ? ByteOrder::BigEndian : ByteOrder::LittleEndian;
      if (!told) {
        result.why = "the byte order cannot be told: neighbours vary only " + Number(ratio) +
                     " times less in " + OrderText(order) + " than in " + OrderText(other) +
                     ", " + Number(kOrderRatio) + " needed";
      }
      if (print) {
        WriteConsoleLine("Byte order, " + shape + ": " + OrderText(order) + ", neighbours vary " +
                         Number(ratio) + " times less than " + OrderText(other));
      }
    }
  }
  const Reading* chosen = &at(kinds.front(), order);
  if (sixteen && !flat) {
    // Unsigned unless signed heights vary clearly less.
    const Reading &plain = at(SampleKind::UInt16, order), &sign = at(SampleKind::Int16, order);
    const bool plainOk = plain.finite && plain.any, signOk = sign.finite && sign.any;
    const double ratio = plainOk && signOk ? plain.Neighbour() / std::fmax(sign.Neighbour(), 1e-300)
                                           : (signOk ? INFINITY : 0);
    const bool isSigned = signOk && (ratio >= kOrderRatio || !plainOk);
    chosen = isSigned ? &sign : &plain;
    if (print) {
      WriteConsoleLine("Sign, " + shape + ", " + OrderText(order) + ": " +
                       (isSigned ? "signed, neighbours vary " + Number(ratio) +
                                       " times less than unsigned"
                                 : "unsigned, signed neighbours vary " +
                                       Number(plainOk && signOk ? sign.Neighbour() /
                                                                      std::fmax(plain.Neighbour(), 1e-300)
                                                                : 0) +
                                       " times as much"));
    }
  }
  result.reading = *chosen;
  result.readings = readings;
  result.told = told;
  result.flat = flat;
  const Reading& r = *chosen;
  if (!r.finite || !r.any) {
    if (result.why.empty()) {
      result.why = r.finite ? "no valid height" : "the heights are not all finite";
    }
    return result;
  }
  if (r.way.kind == SampleKind::Float32 && !Plausible(r)) {
    if (result.why.empty()) {
      result.why = "floats of magnitude " + Number(Magnitude(r)) + " are no heights";
    }
    return result;
  }
  if (!flat) {
    result.roughness = r.Roughness();
    if (r.nodata && print) {
      WriteConsoleLine("No-data, " + WayText(r.way) + ": " + HeightText(*r.nodata) + " fills " +
                       Count(r.nodataCount, r.sampled) + " samples far from the other heights");
    }
    if (print) {
      WriteConsoleLine("Roughness, " + WayText(r.way) + ": " + Number(result.roughness) +
                       " (a surface lies below " + Number(kSurfaceRoughness) +
                       ", noise near 1.3)");
    }
    // Not a surface at all says more than an order that cannot be told.
    if (result.roughness > kSurfaceRoughness) {
      result.why = "the smoothest reading, " + WayText(r.way) + ", has a roughness of " +
                   Number(result.roughness) + ", above the " + Number(kSurfaceRoughness) +
                   " of a surface";
    }
  } else {
    result.roughness = 0;
  }
  return result;
}

// The divisors of count that make plausible widths, with their heights, narrowest first.
std::vector<GridSize> Rectangles(std::uint64_t count) {
  std::vector<GridSize> grids;
  for (std::uint64_t small = 1; small * small <= count; ++small) {
    if (count % small != 0) continue;
    const std::uint64_t large = count / small;
    if (small < kLeastSide || large > 0xffffffffu) continue;
    const auto a = static_cast<std::uint32_t>(small), b = static_cast<std::uint32_t>(large);
    grids.push_back({a, b});
    if (a != b) grids.push_back({b, a});
  }
  std::sort(grids.begin(), grids.end(),
            [](const GridSize& x, const GridSize& y) { return x.width < y.width; });
  return grids;
}

// How many times more vertical neighbours vary than horizontal ones if the samples at data are
// a grid of size, measured on stretches of rows spread over the file; NaN when it cannot tell.
double LineUp(const SampleBytes& data, GridSize size, const Way& way,
              const std::optional<double>& nodata, std::uint32_t most = 256) {
  const VoidRule rule = RuleOf(way, nodata);
  const std::size_t bytes = Layout::SampleBytesOf(way.kind);
  const std::uint32_t stretch = std::min<std::uint32_t>(size.width, 4096);
  const std::uint32_t places = std::min<std::uint32_t>(size.height - 1, most);
  std::vector<float> row(stretch), below(stretch);
  double horizontal = 0, vertical = 0;
  std::uint64_t hp = 0, vp = 0;
  for (std::uint32_t p = 0; p < places; ++p) {
    const std::uint32_t y = static_cast<std::uint32_t>(std::uint64_t{p} * (size.height - 1) / places);
    const std::uint32_t x0 = (size.width - stretch) / 2;
    const std::size_t first = std::size_t{y} * size.width + x0;
    LoadHeights(data.At(bytes * first, bytes * stretch), stretch, rule, row.data());
    LoadHeights(data.At(bytes * (first + size.width), bytes * stretch), stretch, rule,
                below.data());
    Loaded(2 * bytes * stretch);
    for (std::uint32_t x = 0; x < stretch; ++x) {
      if (std::isnan(row[x])) continue;
      if (x > 0 && !std::isnan(row[x - 1])) horizontal += std::fabs(row[x] - row[x - 1]), ++hp;
      if (!std::isnan(below[x])) vertical += std::fabs(below[x] - row[x]), ++vp;
    }
  }
  // Without neighbours on both sides (voids between every valid sample) it cannot tell: NaN,
  // which no comparison takes for stripes.
  if (hp == 0 || vp == 0 || (horizontal == 0 && vertical == 0)) return NAN;
  if (horizontal == 0) return INFINITY;
  return (vertical / static_cast<double>(vp)) / (horizontal / static_cast<double>(hp));
}

// The families of sample kinds, each read in its own orders and signs.
constexpr SampleKind kFamilies[] = {SampleKind::UInt16, SampleKind::UInt8, SampleKind::Float32};

// The report's conclusion.
struct Verdict {
  std::optional<Layout> layout;
  std::uint64_t voids = 0;
  bool sampled = false;
  bool flat = false;
  std::string source;  // "map.hdr", "the SRTM name", or empty for the heights
  std::string why;     // when unclear
  std::string contradiction;  // what the heights say against the header or name, if anything
};

// The layout that the way and reading name, with the no-data value found or given.
Layout LayoutOf(const Reading& r, GridSize size, std::uint64_t offset,
                const std::optional<double>& givenNodata) {
  Layout layout;
  layout.size = size;
  layout.kind = r.way.kind;
  layout.order = r.way.kind == SampleKind::UInt8 ? ByteOrder::LittleEndian : r.way.order;
  layout.offset = offset;
  layout.nodata = givenNodata ? givenNodata : r.nodata;
  return layout;
}

// The two grids among grids whose rows line up best the way says, with their ratios.
struct Lined {
  GridSize best{}, next{};
  double bestLineUp = INFINITY, nextLineUp = INFINITY;
};
Lined LineUpBest(const SampleBytes& data, const std::vector<GridSize>& grids, const Way& way,
                 const std::optional<double>& nodata) {
  Lined lined;
  for (const GridSize& grid : grids) {
    const double lineUp = LineUp(data, grid, way, nodata);
    if (lineUp < lined.bestLineUp) {
      lined.next = lined.best;
      lined.nextLineUp = lined.bestLineUp;
      lined.best = grid;
      lined.bestLineUp = lineUp;
    } else if (lineUp < lined.nextLineUp) {
      lined.next = grid;
      lined.nextLineUp = lineUp;
    }
  }
  return lined;
}

// Finds the grid whose rows line up for a family whose square does not read as a map: the kind,
// byte order and sign are chosen along the file, where the width plays no part, and the width
// among the plausible ones within them. Returns the assessment of that grid, or none, with why.
std::optional<Assessment> FindGrid(const SampleBytes& data, std::int64_t length, SampleKind family,
                                   const std::optional<double>& nodata, bool print,
                                   std::string* why) {
  const std::int64_t bytes = static_cast<std::int64_t>(Layout::SampleBytesOf(family));
  if (length % bytes != 0 || length / bytes < std::int64_t{kLeastSide} * kLeastSide ||
      length / bytes > 0xffffffffLL) {
    return std::nullopt;
  }
  const auto count = static_cast<std::uint32_t>(length / bytes);
  const Assessment along = Assess(data, {count, 1}, family, nodata, true, false);
  const Way& way = along.reading.way;
  const std::string name = KindOrderText(way.kind, way.order);
  if (!along.Surface() || along.flat) {
    if (print && !along.flat) {
      WriteConsoleLine("Along the file, " + name + ": " +
                       (along.roughness < INFINITY ? "roughness " + Number(along.roughness)
                                                   : along.why));
    }
    return std::nullopt;
  }
  if (print) WriteConsoleLine("Along the file, " + name + ": roughness " + Number(along.roughness));
  const std::vector<GridSize> grids = Rectangles(count);
  if (grids.empty()) {
    *why = std::to_string(count) + " " + KindText(way.kind) + " samples make no plausible rectangle";
    if (print) WriteConsoleLine("Rows, " + name + ": none, " + *why);
    return std::nullopt;
  }
  const Lined lined = LineUpBest(data, grids, way, nodata ? nodata : along.reading.nodata);
  const GridSize found = lined.best, next = lined.next;
  const double bestLineUp = lined.bestLineUp, nextLineUp = lined.nextLineUp;
  if (print) {
    std::string line = "Rows, " + name + ": " + SizeText(found) +
                       " lines up best, vertical neighbours vary " + Number(bestLineUp) +
                       " times as much as horizontal ones";
    if (next.width != 0) line += " (next " + SizeText(next) + ": " + Number(nextLineUp) + ")";
    WriteConsoleLine(line);
  }
  if (bestLineUp > kStripes) {
    *why = "no rectangle of " + std::to_string(count) + " " + KindText(way.kind) +
           " samples lines up: at best vertical neighbours vary " + Number(bestLineUp) +
           " times as much as horizontal ones, " + Number(kStripes) + " at most for a map";
    return std::nullopt;
  }
  if (print) WriteConsoleLine("Fits: " + SizeText(found) + ", " + KindText(family));
  return Assess(data, found, family, nodata, true, print);
}

// Looks at the file's heights when no header says what they are: for each family of kinds its
// square and the given size, and when neither reads as a map, the grid whose rows line up. The
// smoothest surface among them is the verdict.
Verdict FromHeights(const SampleBytes& data, std::int64_t length, const Layout& user,
                    bool print) {
  std::vector<Assessment> surfaces;
  std::string why;
  double closest = INFINITY;  // the roughness of the reading that came closest, for "why"
  const auto consider = [&](const Assessment& a) {
    if (a.Surface() && !a.stripes) {
      surfaces.push_back(a);
    } else if (why.empty() || a.roughness < closest) {
      why = a.why;
      closest = a.roughness;
    }
  };
  bool anyFits = false;
  for (const SampleKind family : kFamilies) {
    const std::int64_t bytes = static_cast<std::int64_t>(Layout::SampleBytesOf(family));
    std::vector<GridSize> sizes;
    const auto side = static_cast<std::uint32_t>(
        std::llround(std::sqrt(static_cast<double>(length / bytes))));
    for (const GridSize size : {GridSize{side, side}, user.size.value_or(GridSize{})}) {
      if (size.width != 0 &&
          GridBytes(size, static_cast<std::uint64_t>(bytes)) == static_cast<std::uint64_t>(length) &&
          (sizes.empty() || sizes.front() != size)) {
        sizes.push_back(size);
      }
    }
    bool square = false;  // a square that reads as a map
    for (const GridSize size : sizes) {
      anyFits = true;
      if (print) WriteConsoleLine("Fits: " + SizeText(size) + ", " + KindText(family));
      Assessment a = Assess(data, size, family, user.nodata, true, print);
      const bool given = user.size && size == *user.size;
      a.given = given;
      if (!a.flat && !given && a.reading.finite && a.reading.any) {
        // A square read at a wrong width shows stripes; read at a few times a narrow map's
        // width, its vertical neighbours are rows apart, and another width lines up clearly
        // better.
        const std::uint64_t count = std::uint64_t{size.width} * size.height;
        const std::optional<double> nodata = user.nodata ? user.nodata : a.reading.nodata;
        const double own = LineUp(data, size, a.reading.way, nodata);
        const Lined other = own > kStripes || a.flat
                                ? Lined{}
                                : LineUpBest(data, Rectangles(count), a.reading.way, nodata);
        if (own > kStripes || (other.best != size && other.bestLineUp * kBetterLineUp < own)) {
          if (print) {
            WriteConsoleLine("Rows, " + WayText(a.reading.way) + ": vertical neighbours vary " +
                             Number(own) + " times as much as horizontal ones" +
                             (own > kStripes ? ""
                                             : ", " + SizeText(other.best) + " lines up at " +
                                                   Number(other.bestLineUp)) +
                             ": another width");
          }
          a.stripes = true;
          consider(a);
          continue;
        }
      }
      square = square || (!given && a.Surface());
      consider(a);
    }
    // A family with no square of its own, or whose square shows stripes or no surface, is read
    // at the grid whose rows line up, if its samples read as a surface along the file; a given
    // size is the user's choice and stands alone.
    if (!user.size && !square) {
      if (const std::optional<Assessment> grid =
              FindGrid(data, length, family, user.nodata, print, &why)) {
        consider(*grid);
      }
    }
  }
  Verdict verdict;
  if (!anyFits && print) WriteConsoleLine("Fits: no square layout");
  const Assessment* best = nullptr;
  for (const Assessment& a : surfaces) {
    if (best == nullptr || a.roughness < best->roughness) best = &a;
  }
  if (best == nullptr) {
    verdict.why = why.empty() ? "no layout fits the length" : why;
    return verdict;
  }
  verdict.layout = LayoutOf(best->reading, best->reading.way.size, user.offset, user.nodata);
  verdict.voids = best->reading.voids;
  verdict.sampled = best->reading.sampled;
  verdict.flat = best->flat;
  return verdict;
}

// A layout in words: its size, kind, byte order and offset, then its no-data value when it has
// one, as a header gives it.
std::string Describe(const Layout& layout) {
  std::string text = SizeText(*layout.size) + ", " + KindOrderText(layout.kind, layout.order);
  if (layout.offset > 0) text += ", after " + std::to_string(layout.offset) + " bytes";
  if (layout.nodata) text += ", no-data " + HeightText(*layout.nodata);
  return text;
}

// The whole report, or (print false) only its verdict.
Verdict Inspect(const std::string& InputPath, const Layout& user, bool print) {
  // The file is mapped, and its rows are read here and there over it; the system maps pages
  // around each read as well, so a read counts as its bytes and 4 MiB more, and the pages are
  // handed back as the counts add up, so that memory does not grow with the file.
  RawFile raw = MapRawBytes(InputPath);
  const ReadsTold told([&](std::size_t bytes) { raw.Touched(bytes + (std::size_t{4} << 20)); });
  const auto length = static_cast<std::int64_t>(raw.length);
  if (print) WriteConsoleLine("Length: " + std::to_string(length) + " bytes");

  const std::optional<HeaderReading> header = FindHeader(InputPath, length);
  if (header && header->layout) {
    const Layout& layout = *header->layout;
    if (print) {
      WriteConsoleLine("Header: " + header->source + " gives " + Describe(layout));
    }
    if (!header->note.empty()) WriteConsoleLine("Header: " + header->source + ": " + header->note);
    // The heights as the header gives them, and in every other order and sign, so that a clear
    // contradiction shows.
    const std::uint8_t* data = raw.samples + layout.offset;
    const SampleKind family = layout.kind == SampleKind::Int16 ? SampleKind::UInt16 : layout.kind;
    if (print) WriteConsoleLine("Fits: " + SizeText(*layout.size) + ", " + KindText(family));
    // The header says what no-data is: no other value is looked for.
    const Assessment a = Assess(data, *layout.size, family, layout.nodata, false, print);
    Verdict verdict;
    verdict.layout = layout;
    verdict.source = header->source;
    for (const Reading& r : a.readings) {
      if (r.way.kind == layout.kind && (r.way.order == layout.order || family == SampleKind::UInt8)) {
        verdict.voids = r.voids;
        verdict.sampled = r.sampled;
      }
    }
    std::vector<std::string> contradictions;
    if (a.Surface() && !a.flat && a.told &&
        (a.reading.way.kind != layout.kind || a.reading.way.order != layout.order)) {
      contradictions.push_back("the heights read as " +
                               KindOrderText(a.reading.way.kind, a.reading.way.order) + ", " +
                               header->source + " says " +
                               KindOrderText(layout.kind, layout.order));
    }
    if (!a.Surface() && !a.flat) {
      contradictions.push_back(a.why + ", as " + header->source + " gives them");
    }
    const double lineUp =
        a.Surface() && !a.flat ? LineUp(data, *layout.size, a.reading.way, layout.nodata) : 0;
    if (lineUp > kStripes) {
      contradictions.push_back("vertical neighbours vary " + Number(lineUp) +
                               " times as much as horizontal ones at the width " +
                               header->source + " gives");
    }
    for (const std::string& line : contradictions) {
      if (print) WriteConsoleLine("Contradiction: " + line);
    }
    // Only a clear one counts against the header: a map too small to judge, or whose byte
    // order cannot be told, contradicts nothing.
    const bool judged = layout.size->width >= kLeastSide && layout.size->height >= kLeastSide;
    if (!contradictions.empty() && judged && a.told) {
      verdict.contradiction = contradictions.front();
    }
    return verdict;
  }
  if (header && !header->path.empty()) {
    const std::string refusal =
        "Header file " + header->path + " cannot be used: " + header->problem + " (for " +
        InputPath + ")";
    // A conversion never reads the samples past a header it could not read.
    if (!print) throw Exception(refusal);
    WriteConsoleLine(refusal);
  } else if (header && print) {
    WriteConsoleLine("Header: " + header->source + " cannot be used: " + header->problem);
  }
  Layout given = user;
  const std::uint8_t* data = raw.samples;
  std::int64_t rest = length;
  if (user.offset > 0) {
    if (user.offset > raw.length) {
      Verdict verdict;
      verdict.why = "the file is shorter than the offset";
      return verdict;
    }
    data += user.offset;
    rest -= static_cast<std::int64_t>(user.offset);
  }
  return FromHeights(data, rest, given, print);
}

}  // namespace

namespace {

// The heights of a file that is decoded (load decodes it, handing its samples to the piece
// reader it is given, and keeps none of them): every sample is scanned as it comes, for the
// lowest and highest heights and the voids, so that memory does not grow with the file.
Reading ReadDecoded(Way way, const std::optional<double>& nodata,
                    const std::function<void(const PieceRead&)>& load) {
  HeightScan scan(RuleOf(way, nodata));
  const std::size_t bytes = Layout::SampleBytesOf(way.kind);
  load([&](const std::uint8_t* piece, std::size_t n) { scan.Add(piece, n / bytes); });
  Reading reading;
  reading.way = way;
  reading.finite = !scan.Infinite();
  reading.any = scan.Any();
  reading.low = scan.Low();
  reading.high = scan.High();
  reading.voids = scan.Voids();
  return reading;
}

// A coordinate or a cell size as few digits as read back as it, never in exponent form.
std::string Coordinate(double value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  // Beyond 64 digits (no grid lies there), the exponent form.
  if (result.ec != std::errc()) return NumberText(value);
  return std::string(text, result.ptr);
}

// The report on an ESRI ASCII grid, whose layout is its own.
void InspectAsciiGrid(const std::string& InputPath, const AsciiGridHeader& header) {
  WriteConsoleLine("Format: ESRI ASCII grid");
  WriteConsoleLine("Grid: " + SizeText(header.size) + ", cells " + Coordinate(header.dx) + " x " +
                   Coordinate(header.dy) + ", " +
                   (header.centre ? "lower left cell's centre " : "lower left corner ") +
                   Coordinate(header.x) + ", " + Coordinate(header.y));
  Layout layout;
  layout.kind = SampleKind::Float32;
  layout.nodata = header.nodata;
  if (header.nodata) {
    if (const auto reason = NodataReason(SampleKind::Float32, *header.nodata)) {
      WriteConsoleLine("No-data: " + NumberText(*header.nodata) + " is left out" + *reason);
      layout.nodata.reset();
    } else {
      WriteConsoleLine("No-data: " + NumberText(*header.nodata));
    }
  }
  const Reading r = ReadDecoded(
      {header.size, SampleKind::Float32, ByteOrder::LittleEndian}, layout.nodata,
      [&](const PieceRead& piece) {
        LoadAsciiGrid(InputPath, header, piece, false, {Keeping::Place::Nowhere, ""});
      });
  WriteConsoleLine("Heights: " + HeightsText(r));
  layout.nodata.reset();
  WriteConsoleLine("Looks like: " + SizeText(header.size) + ", ESRI ASCII grid of heights" +
                   (r.voids > 0 ? ", " + Count(r.voids, r.sampled) + " voids" : std::string()) +
                   ": convert with no options");
}

// The report on a GeoTIFF or TIFF file, whose layout is its own.
void InspectTiff(const std::string& InputPath, const TiffFacts& tiff) {
  WriteConsoleLine(std::string("Format: ") + (tiff.place.scaleX || tiff.place.epsg ? "GeoTIFF" : "TIFF") +
                   (tiff.bigTiff ? " (BigTIFF)" : "") + ", " +
                   (tiff.bigEndian ? "big-endian" : "little-endian") + ", " +
                   (tiff.tiled ? "tiles of " + SizeText(tiff.tile) : std::string("strips")) +
                   ", " + tiff.compression +
                   (tiff.predictor == 2   ? " with the horizontal predictor"
                    : tiff.predictor == 3 ? " with the floating-point predictor"
                                          : ""));
  WriteConsoleLine("Samples: " + SizeText(tiff.size) + ", " +
                   (tiff.doubles ? std::string("64-bit float, read as 32-bit floats")
                                 : KindText(tiff.kind)));
  const Georeference& place = tiff.place;
  if (place.scaleX && place.tieX) {
    // The model position of the raster's corner (0, 0).
    const double x = *place.tieX - *place.tieI * *place.scaleX;
    const double y = *place.tieY + *place.tieJ * *place.scaleY;
    WriteConsoleLine("Georeference: cells " + Coordinate(*place.scaleX) + " x " +
                     Coordinate(*place.scaleY) + ", upper left " +
                     (place.point ? "sample " : "corner ") + Coordinate(x) + ", " +
                     Coordinate(y) + (place.point ? " (samples are points)" : " (samples are areas)"));
  }
  if (place.epsg) {
    WriteConsoleLine("Coordinate system: EPSG " + std::to_string(*place.epsg) +
                     (place.geographic ? " (geographic, degrees)" : " (projected)"));
  }
  Layout layout;
  layout.size = tiff.size;
  layout.kind = tiff.kind;
  layout.nodata = tiff.nodata;
  if (tiff.nodata) {
    if (const auto reason = NodataReason(tiff.kind, *tiff.nodata)) {
      WriteConsoleLine("No-data: " + NumberText(*tiff.nodata) + " (from the GDAL tag) is left out" +
                       *reason);
      layout.nodata.reset();
    } else {
      WriteConsoleLine("No-data: " + NumberText(*tiff.nodata) + " (from the GDAL tag)");
    }
  }
  const Reading r = ReadDecoded({tiff.size, tiff.kind, ByteOrder::LittleEndian}, layout.nodata,
                                [&](const PieceRead& piece) {
                                  LoadTiff(InputPath, layout, piece, {Keeping::Place::Nowhere, ""});
                                });
  WriteConsoleLine("Heights: " + HeightsText(r));
  WriteConsoleLine("Looks like: " + SizeText(tiff.size) + ", GeoTIFF of " +
                   (tiff.doubles ? std::string("64-bit float") : KindText(tiff.kind)) +
                   " heights" +
                   (r.voids > 0 ? ", " + Count(r.voids, r.sampled) + " voids" : std::string()) +
                   ": convert with no options");
}

}  // namespace

void InspectHeightmap(const std::string& InputPath, const Layout& layout) {
  // A file that carries its own layout is reported as it stands, unless options read it raw.
  if (!layout.size && layout.offset == 0 && layout.kind == SampleKind::UInt16 &&
      !layout.BigEndian()) {
    if (const std::optional<TiffFacts> tiff = ReadTiffFacts(InputPath)) {
      InspectTiff(InputPath, *tiff);
      return;
    }
    if (const std::optional<AsciiGridHeader> header = AsciiGridAt(InputPath)) {
      InspectAsciiGrid(InputPath, *header);
      return;
    }
  }
  const Verdict verdict = Inspect(InputPath, layout, true);
  if (!verdict.layout) {
    WriteConsoleLine("Why: " + verdict.why);
    WriteConsoleLine("Looks like: unclear");
    return;
  }
  const Layout& found = *verdict.layout;
  const std::string source = verdict.source.empty() ? "" : " (from " + verdict.source + ")";
  const std::string options = LayoutOptions(found, true);
  const std::string convert =
      options.empty() ? "convert with no options" : "convert with" + options;
  if (verdict.flat) {
    WriteConsoleLine("Looks like: " + SizeText(*found.size) + ", " + KindText(found.kind) +
                     ", flat, either byte order" + source + ": " + convert);
    return;
  }
  // The verdict counts the voids, which the options name the value of.
  Layout counted = found;
  counted.nodata.reset();
  std::string text = Describe(counted);
  if (verdict.voids > 0) text += ", " + Count(verdict.voids, verdict.sampled) + " voids";
  WriteConsoleLine("Looks like: " + text + source + ": " + convert);
}

Layout FoundLayout(const std::string& InputPath, const Layout& user, const LayoutGiven& given) {
  const Verdict verdict = Inspect(InputPath, user, false);
  if (!verdict.layout) throw Exception("Layout unclear: " + InputPath + " (see --info)");
  // A conversion does not trust a header or a name that the heights contradict, unless the
  // user settles the layout with options of their own.
  if (!verdict.contradiction.empty() && !given.size && !given.kind && !given.order) {
    throw Exception("Layout contradicted: " + InputPath + ": " + verdict.contradiction +
                    " (see --info)");
  }
  Layout layout = *verdict.layout;
  if (given.size) layout.size = user.size;
  if (given.kind) layout.kind = user.kind;
  if (given.order) layout.order = user.order;
  if (given.offset) layout.offset = user.offset;
  if (user.range) layout.range = user.range;
  if (user.nodata) {
    layout.nodata = user.nodata;
  } else if (layout.nodata) {
    // A found value the kind given cannot hold is no value of the user's to refuse.
    if (const auto reason = NodataReason(layout.kind, *layout.nodata)) {
      WriteConsoleLine("No-data: " + NumberText(*layout.nodata) + " (from " +
                       (verdict.source.empty() ? std::string("the heights") : verdict.source) +
                       ") is left out" + *reason);
      layout.nodata.reset();
    }
  }
  WriteConsoleLine("Layout: " + Describe(layout) + " (from " +
                   (verdict.source.empty() ? std::string("the heights") : verdict.source) + ")");
  return layout;
}

std::optional<std::string> RawReading(const std::string& InputPath) {
  try {
    const Verdict verdict = Inspect(InputPath, Layout(), false);
    if (!verdict.layout || verdict.flat) return std::nullopt;
    Layout found = *verdict.layout;
    found.nodata.reset();
    return Describe(found);
  } catch (const Exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> ReadingWarning(const std::string& InputPath, const Layout& layout,
                                          GridSize size, const SampleBytes& data,
                                          std::uint64_t length, bool compareSource,
                                          const std::function<void(std::size_t)>& read) {
  const ReadsTold told(read);
  const std::size_t bytes = layout.SampleBytes();
  const std::uint64_t count = length / bytes;
  // What the user may have meant instead: the verdict on the file's length from the heights.
  Layout own;
  own.offset = layout.offset;
  own.nodata = layout.nodata;
  const auto verdict = [&]() -> std::optional<Layout> {
    if (count < std::uint64_t{kLeastSide} * kLeastSide) return std::nullopt;
    const Verdict v = FromHeights(data, static_cast<std::int64_t>(length), own, false);
    if (!v.layout || v.flat) return std::nullopt;
    return v.layout;
  };
  const auto differs = [&](const Layout& other, GridSize otherSize) {
    return otherSize != size || other.kind != layout.kind || other.offset != layout.offset ||
           (other.kind != SampleKind::UInt8 && other.order != layout.order);
  };
  const auto convertWith = [](const Layout& l) {
    const std::string options = LayoutOptions(l, true);
    return options.empty() ? std::string("no options") : options.substr(1);
  };

  // The file's name or a header beside it.
  if (compareSource) {
    const std::optional<HeaderReading> header =
        FindHeader(InputPath, static_cast<std::int64_t>(length + layout.offset));
    if (header && header->layout && differs(*header->layout, *header->layout->size)) {
      const bool srtm = header->path.empty();
      return InputPath + " reads as " +
             (srtm ? "an SRTM tile" : header->source + " says") + " (" +
             Describe(*header->layout) + "): convert with --auto or " +
             convertWith(*header->layout);
    }
  }

  // A classic length that is no square: the side rule drops samples or takes missing ones as 0.
  const std::uint64_t cells = std::uint64_t{size.width} * size.height;
  if (layout.Classic() && count > 0 && cells != count) {
    std::string text = InputPath + " holds " + std::to_string(count) +
                       " 16-bit samples, no square: the " + SizeText(size) + " grid " +
                       (cells > count ? "takes " + std::to_string(cells - count) +
                                            " missing samples as 0"
                                      : "leaves the last " + std::to_string(count - cells) +
                                            " out");
    // Extra bytes before a square may be a header of the file's own.
    const std::uint64_t below = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(count)));
    const std::uint64_t extra = 2 * (count - below * below);
    if (below >= kLeastSide && extra > 0 && below * below < count) {
      const GridSize square{static_cast<std::uint32_t>(below), static_cast<std::uint32_t>(below)};
      const Assessment a = Assess(data + extra, square, SampleKind::UInt16, layout.nodata, false,
                                  false, kCheckSamples);
      if (a.Surface() && !a.flat && a.reading.way.kind == SampleKind::UInt16 &&
          a.reading.way.order == layout.order &&
          LineUp(data + extra, square, a.reading.way, layout.nodata, kCheckPlaces) <= kStripes) {
        return text + "; after " + std::to_string(extra + layout.offset) +
               " bytes the rest reads as a " + SizeText(square) +
               " map: convert with --offset " + std::to_string(extra + layout.offset);
      }
    }
    if (const std::optional<Layout> found = verdict()) {
      text += "; --info finds " + Describe(*found) + ": convert with " + convertWith(*found);
    } else {
      text += " (see --info)";
    }
    return text;
  }

  // The heights as they are about to be read, on a small sample of rows, against the other
  // orders and signs of their family and against stripes at this width.
  if (size.width < kLeastSide || size.height < kLeastSide) return std::nullopt;
  const SampleKind family = layout.kind == SampleKind::Int16 ? SampleKind::UInt16 : layout.kind;
  const Assessment a =
      Assess(data, size, family, layout.nodata, false, false, kCheckSamples);
  if (a.flat) return std::nullopt;
  const Reading* used = nullptr;
  for (const Reading& r : a.readings) {
    if (r.way.kind == layout.kind && (r.way.order == layout.order || family == SampleKind::UInt8)) {
      used = &r;
    }
  }
  if (used == nullptr || !used->finite || !used->any || used->Flat()) return std::nullopt;
  const bool noMap = used->Roughness() > kSurfaceRoughness ||
                     (layout.kind == SampleKind::Float32 && !Plausible(*used));
  const bool otherOrder =
      family != SampleKind::UInt8 && a.told && a.reading.way.order != layout.order;
  bool otherSign = false;
  if (family == SampleKind::UInt16) {
    const SampleKind other =
        layout.kind == SampleKind::Int16 ? SampleKind::UInt16 : SampleKind::Int16;
    for (const Reading& r : a.readings) {
      if (r.way.kind == other && r.way.order == layout.order && r.finite && r.any &&
          r.Neighbour() * kOrderRatio <= used->Neighbour()) {
        otherSign = true;
      }
    }
  }
  const double lineUp = noMap ? 0 : LineUp(data, size, used->way, layout.nodata, kCheckPlaces);
  const bool stripes = lineUp > kStripes;
  if (!noMap && !otherOrder && !otherSign && !stripes) return std::nullopt;

  // Something reads amiss: what reads better, over the whole length.
  std::optional<Layout> better = verdict();
  if (!better && (otherOrder || otherSign)) {
    better = layout;
    better->size = size;
    better->kind = otherSign ? (layout.kind == SampleKind::Int16 ? SampleKind::UInt16
                                                                 : SampleKind::Int16)
                             : layout.kind;
    better->order = otherOrder ? a.reading.way.order : layout.order;
  }
  if (better && differs(*better, *better->size)) {
    Layout shown = *better;
    shown.nodata.reset();
    return InputPath + " reads better as " + Describe(shown) + ": convert with " +
           convertWith(*better);
  }
  if (noMap) {
    const std::string why =
        layout.kind == SampleKind::Float32 && !Plausible(*used)
            ? "floats of magnitude " + Number(Magnitude(*used)) + " are no heights"
            : "neighbouring heights vary with a roughness of " + Number(used->Roughness()) +
                  ", above the " + Number(kSurfaceRoughness) + " of a surface";
    return InputPath + " does not read as a map of " + Describe([&] {
             Layout l = layout;
             l.size = size;
             l.nodata.reset();
             return l;
           }()) + ": " + why + " (see --info)";
  }
  if (stripes) {
    return InputPath + " shows stripes at the width " + std::to_string(size.width) +
           ": vertical neighbours vary " + Number(lineUp) +
           " times as much as horizontal ones (see --info)";
  }
  return std::nullopt;
}
