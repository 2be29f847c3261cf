#include "ParallelDeflate.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

#include "Exception.h"

namespace {

constexpr std::size_t kPieceBytes = 256 * 1024;  // of filtered data, at least one row
constexpr std::size_t kDictionary = 32 * 1024;   // deflate's window
// The zlib header. CMF 0x78: deflate with a 32 KiB window; FLG 0x5E: a fast level (as zlib
// marks levels 2 to 5), check bits.
constexpr std::uint8_t kHeader[] = {0x78, 0x5E};

// Filters image row y with the Up filter into out (1 + 2 * width bytes): the filter type, then
// each byte of the row in PNG order (most significant first) less the byte above it. Rows whose
// samples already stand most significant byte first are filtered byte for byte.
void FilterUp(const std::uint8_t* const* rows, std::uint32_t width, bool bigEndian,
              std::uint32_t y, std::uint8_t* out) {
  out[0] = 2;
  const std::uint8_t* row = rows[y];
  const std::size_t bytes = std::size_t{2} * width;
  if (bigEndian) {
    if (y == 0) {
      std::memcpy(out + 1, row, bytes);
      return;
    }
    const std::uint8_t* above = rows[y - 1];
    for (std::size_t i = 0; i < bytes; ++i) {
      out[1 + i] = static_cast<std::uint8_t>(row[i] - above[i]);
    }
    return;
  }
  if (y == 0) {
    for (std::uint32_t i = 0; i < width; ++i) {
      out[1 + 2 * i] = row[2 * i + 1];
      out[2 + 2 * i] = row[2 * i];
    }
    return;
  }
  const std::uint8_t* above = rows[y - 1];
  for (std::uint32_t i = 0; i < width; ++i) {
    out[1 + 2 * i] = static_cast<std::uint8_t>(row[2 * i + 1] - above[2 * i + 1]);
    out[2 + 2 * i] = static_cast<std::uint8_t>(row[2 * i] - above[2 * i]);
  }
}

}  // namespace

std::uint32_t ParallelDeflate::RowsPerPiece(std::uint32_t width) {
  const std::size_t rowBytes = 1 + std::size_t{2} * width;
  return static_cast<std::uint32_t>(std::max<std::size_t>(1, kPieceBytes / rowBytes));
}

ParallelDeflate::ParallelDeflate(const std::uint8_t* const* rows, std::uint32_t width,
                                 std::uint32_t height, bool bigEndian, unsigned threads)
    : rows_(rows),
      width_(width),
      height_(height),
      bigEndian_(bigEndian),
      rowsPerPiece_(RowsPerPiece(width)),
      pieces_((height + rowsPerPiece_ - 1) / rowsPerPiece_),
      window_(std::max(1u, threads) + 1),
      slots_(window_) {
  // A thread that cannot start (no memory for its stack, no more threads allowed) ends the
  // conversion like any other shortage of memory, once the workers already running are joined.
  try {
    workers_.reserve(std::max(1u, threads));
    for (unsigned i = 0; i < std::max(1u, threads); ++i) workers_.emplace_back([this] { Work(); });
  } catch (const std::exception&) {
    StopWorkers();
    throw std::bad_alloc();
  }
}

ParallelDeflate::~ParallelDeflate() { StopWorkers(); }

void ParallelDeflate::StopWorkers() noexcept {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  for (auto& worker : workers_) worker.join();
  workers_.clear();
}

std::uint32_t ParallelDeflate::PieceRows(std::size_t piece) const {
  const std::uint32_t first = static_cast<std::uint32_t>(piece) * rowsPerPiece_;
  return std::min(rowsPerPiece_, height_ - first);
}

void ParallelDeflate::Work() {
  z_stream stream{};
  const int init = deflateInit2(&stream, kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  const bool ready = init == Z_OK;
  std::vector<std::uint8_t> filtered;
  for (;;) {
    std::size_t piece;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] {
        return stop_ || !error_.empty() || claimed_ == pieces_ || claimed_ < released_ + window_;
      });
      if (stop_ || !error_.empty() || claimed_ == pieces_) break;
      piece = claimed_++;
    }
    Slot& slot = slots_[piece % window_];
    bool ok = false, memory = init == Z_MEM_ERROR;
    if (ready) {
      try {
        ok = Compress(piece, &stream, &filtered, &slot);
      } catch (const std::bad_alloc&) {
        memory = true;
      }
    }
    {
      std::lock_guard lock(mutex_);
      if (!ok && error_.empty()) {
        error_ = "PNG compression error";
        outOfMemory_ = memory;
      }
      slot.done = ok;
    }
    changed_.notify_all();
  }
  if (ready) deflateEnd(&stream);
}

bool ParallelDeflate::Compress(std::size_t piece, void* streamPointer,
                               std::vector<std::uint8_t>* filtered, Slot* slot) {
  auto* stream = static_cast<z_stream*>(streamPointer);
  const std::size_t rowBytes = 1 + std::size_t{2} * width_;
  const std::uint32_t first = static_cast<std::uint32_t>(piece) * rowsPerPiece_;
  const std::uint32_t rows = PieceRows(piece);
  // The rows before the piece that hold its dictionary are filtered again here.
  const std::uint32_t before = std::min<std::uint32_t>(
      first, static_cast<std::uint32_t>((kDictionary + rowBytes - 1) / rowBytes));
  filtered->resize((std::size_t{before} + rows) * rowBytes);
  for (std::uint32_t r = 0; r < before + rows; ++r) {
    FilterUp(rows_, width_, bigEndian_, first - before + r, filtered->data() + r * rowBytes);
  }
  const std::uint8_t* data = filtered->data() + std::size_t{before} * rowBytes;
  const std::size_t length = std::size_t{rows} * rowBytes;

  // Lazy matching with the shortest searches (good 4, lazy 8, nice 16, chain 4): nearly the
  // speed of zlib's fastest level, and within a few percent of the default's size on every kind
  // of map measured, repeating ones included, where greedy matching falls behind. A reset
  // restores the level's own parameters, so they are set for every piece.
  if (deflateReset(stream) != Z_OK || deflateTune(stream, 4, 8, 16, 4) != Z_OK) return false;
  if (before > 0) {
    const std::size_t dictionary = std::min(kDictionary, std::size_t{before} * rowBytes);
    if (deflateSetDictionary(stream, data - dictionary, static_cast<uInt>(dictionary)) != Z_OK) {
      return false;
    }
  }
  const bool last = piece + 1 == pieces_;
  slot->bytes.resize(deflateBound(stream, length) + 16);
  stream->next_in = const_cast<Bytef*>(data);
  stream->avail_in = static_cast<uInt>(length);
  stream->next_out = slot->bytes.data();
  stream->avail_out = static_cast<uInt>(slot->bytes.size());
  const int result = deflate(stream, last ? Z_FINISH : Z_SYNC_FLUSH);
  if (result != (last ? Z_STREAM_END : Z_OK) || stream->avail_in != 0 || stream->avail_out == 0) {
    return false;
  }
  slot->bytes.resize(slot->bytes.size() - stream->avail_out);
  slot->adler = static_cast<std::uint32_t>(adler32(1, data, static_cast<uInt>(length)));
  slot->length = length;
  return true;
}

std::span<const std::uint8_t> ParallelDeflate::Next() {
  std::unique_lock lock(mutex_);
  if (next_ > released_) {  // the piece handed out last has been used: its slot is free again
    slots_[released_ % window_].done = false;
    released_ = next_;
    changed_.notify_all();
  }
  if (next_ >= pieces_) throw Exception("PNG compression error");
  Slot& slot = slots_[next_ % window_];
  changed_.wait(lock, [&] { return slot.done || !error_.empty(); });
  if (outOfMemory_) throw std::bad_alloc();
  if (!error_.empty()) throw Exception(error_);
  adler_ = static_cast<std::uint32_t>(
      adler32_combine(adler_, slot.adler, static_cast<z_off_t>(slot.length)));
  std::vector<std::uint8_t>& out = slot.bytes;
  ++next_;
  if (next_ == 1) out.insert(out.begin(), std::begin(kHeader), std::end(kHeader));
  if (next_ == pieces_) {
    for (int shift = 24; shift >= 0; shift -= 8)
      out.push_back(static_cast<std::uint8_t>(adler_ >> shift));
  }
  return {out.data(), out.size()};
}
