#include "ParallelDeflate.h"

#include <isa-l.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>

#include "Exception.h"

namespace {

constexpr std::size_t kPieceBytes = 256 * 1024;  // of filtered data, at least one row
// The work area of ISA-L's level 2, which sets where its blocks end and so its bytes: one fixed
// size on every build (its large default). The plain C code lays the area out with 12 bytes
// more of pointers on a 32-bit build, taken off here so that those builds end blocks where the
// plain C code of 64-bit builds does.
constexpr std::uint32_t kLevelBufferBytes = 331776 - (sizeof(void*) == 4 ? 12 : 0);
constexpr std::size_t kDictionary = 32 * 1024;   // deflate's window
// The zlib header. CMF 0x78: deflate with a 32 KiB window; FLG 0x5E: a fast level (as zlib
// marks levels 2 to 5), check bits.
constexpr std::uint8_t kHeader[] = {0x78, 0x5E};

}  // namespace

// Rows whose samples already stand most significant byte first are filtered byte for byte.
void FilterUp(const std::uint8_t* row, const std::uint8_t* above, std::uint32_t width,
              bool bigEndian, std::uint8_t* out) {
  out[0] = 2;
  const std::size_t bytes = std::size_t{2} * width;
  if (bigEndian) {
    if (above == nullptr) {
      std::memcpy(out + 1, row, bytes);
      return;
    }
    for (std::size_t i = 0; i < bytes; ++i) {
      out[1 + i] = static_cast<std::uint8_t>(row[i] - above[i]);
    }
    return;
  }
  if (above == nullptr) {
    for (std::uint32_t i = 0; i < width; ++i) {
      out[1 + 2 * i] = row[2 * i + 1];
      out[2 + 2 * i] = row[2 * i];
    }
    return;
  }
  for (std::uint32_t i = 0; i < width; ++i) {
    out[1 + 2 * i] = static_cast<std::uint8_t>(row[2 * i + 1] - above[2 * i + 1]);
    out[2 + 2 * i] = static_cast<std::uint8_t>(row[2 * i] - above[2 * i]);
  }
}

std::uint32_t ParallelDeflate::RowsPerPiece(std::uint32_t width) {
  const std::size_t rowBytes = 1 + std::size_t{2} * width;
  return static_cast<std::uint32_t>(std::max<std::size_t>(1, kPieceBytes / rowBytes));
}

// A worker's compressor: ISA-L's stream state and its level's work area.
struct ParallelDeflate::Compressor {
  isal_zstream stream;
  std::vector<std::uint8_t> levelBuffer = std::vector<std::uint8_t>(kLevelBufferBytes);
};

ParallelDeflate::ParallelDeflate(std::uint32_t maxWidth, unsigned threads, bool fed)
    : window_(std::max(1u, threads) + 1), slots_(window_) {
  // A piece holds whole rows, at least one, and at most kPieceBytes unless one row is larger; a
  // worker filters it with the rows of its dictionary before it.
  const std::size_t rowBytes = 1 + std::size_t{2} * maxWidth;
  const std::size_t piece = std::max(kPieceBytes, rowBytes);
  if (fed) {
    // A piece's dictionary lies in the piece before it, and the row above that in the one
    // before again: a ring of the pieces in flight, the one being made and those two.
    ringPieceBytes_ = std::max(kPieceBytes, rowBytes - 1);
    ring_.resize((window_ + 3) * ringPieceBytes_);
  }
  for (Slot& slot : slots_) {
    // Stored blocks bound the output: 5 bytes of header for each 64 KiB, and a few more; then
    // the zlib header and the adler32.
    slot.bytes.reserve(piece + piece / 8192 + 64 + sizeof kHeader + 4);
  }
  state_.resize(std::max(1u, threads));
  for (Worker& worker : state_) {
    worker.compressor = std::make_unique<Compressor>();
    worker.filtered.reserve(kDictionary + rowBytes + piece);
  }
  // A thread that cannot start (no memory for its stack, no more threads allowed) is a shortage
  // of memory like any other, once the workers already running are joined.
  try {
    workers_.reserve(state_.size());
    for (Worker& worker : state_) workers_.emplace_back([this, &worker] { Work(&worker); });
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

void ParallelDeflate::Start(const std::uint8_t* const* rows, std::uint32_t width,
                            std::uint32_t height, bool bigEndian) {
  Begin(rows, nullptr, width, height, bigEndian);
}

void ParallelDeflate::Start(const RowFeed& feed, std::uint32_t width, std::uint32_t height,
                            bool bigEndian) {
  Begin(nullptr, &feed, width, height, bigEndian);
}

void ParallelDeflate::Begin(const std::uint8_t* const* rows, const RowFeed* feed,
                            std::uint32_t width, std::uint32_t height, bool bigEndian) {
  {
    std::lock_guard lock(mutex_);
    rows_ = rows;
    feed_ = feed;
    width_ = width;
    height_ = height;
    bigEndian_ = bigEndian;
    rowsPerPiece_ = RowsPerPiece(width);
    pieces_ = (height + rowsPerPiece_ - 1) / rowsPerPiece_;
    claimed_ = next_ = released_ = 0;
    loaded_ = feed == nullptr ? pieces_ : 0;
    adler_ = 1;
    for (Slot& slot : slots_) slot.done = false;
  }
  changed_.notify_all();
}

const std::uint8_t* ParallelDeflate::Row(std::uint32_t y) const {
  if (feed_ == nullptr) return rows_[y];
  return RingPiece(y / rowsPerPiece_) + std::size_t{y % rowsPerPiece_} * 2 * width_;
}

std::uint8_t* ParallelDeflate::RingPiece(std::size_t piece) const {
  return const_cast<std::uint8_t*>(ring_.data()) +
         piece % (ring_.size() / ringPieceBytes_) * ringPieceBytes_;
}

std::uint32_t ParallelDeflate::PieceRows(std::size_t piece) const {
  const std::uint32_t first = static_cast<std::uint32_t>(piece) * rowsPerPiece_;
  return std::min(rowsPerPiece_, height_ - first);
}

void ParallelDeflate::Work(Worker* worker) {
  for (;;) {
    std::size_t piece;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] {
        return stop_ || (error_ == nullptr && claimed_ < loaded_ && claimed_ < released_ + window_);
      });
      if (stop_) break;
      piece = claimed_++;
    }
    Slot& slot = slots_[piece % window_];
    const bool ok = Compress(piece, worker, &slot);
    {
      std::lock_guard lock(mutex_);
      if (!ok && error_ == nullptr) error_ = "PNG compression error";
      slot.done = ok;
    }
    changed_.notify_all();
  }
}

bool ParallelDeflate::Compress(std::size_t piece, Worker* worker, Slot* slot) {
  const std::size_t rowBytes = 1 + std::size_t{2} * width_;
  const std::uint32_t first = static_cast<std::uint32_t>(piece) * rowsPerPiece_;
  const std::uint32_t rows = PieceRows(piece);
  // The rows before the piece that hold its dictionary are filtered again here.
  const std::uint32_t before = std::min<std::uint32_t>(
      first, static_cast<std::uint32_t>((kDictionary + rowBytes - 1) / rowBytes));
  std::vector<std::uint8_t>& filtered = worker->filtered;
  filtered.resize((std::size_t{before} + rows) * rowBytes);  // within what was reserved
  for (std::uint32_t r = 0; r < before + rows; ++r) {
    const std::uint32_t y = first - before + r;
    FilterUp(Row(y), y == 0 ? nullptr : Row(y - 1), width_, bigEndian_,
             filtered.data() + r * rowBytes);
  }
  std::uint8_t* data = filtered.data() + std::size_t{before} * rowBytes;
  const std::size_t length = std::size_t{rows} * rowBytes;

  // ISA-L's level 2, a raw deflate stream: each piece starts afresh, primed with the 32 KiB
  // before it, and ends on a byte boundary (a sync flush) unless it ends the stream.
  isal_zstream& stream = worker->compressor->stream;
  isal_deflate_init(&stream);
  stream.level = 2;
  stream.level_buf = worker->compressor->levelBuffer.data();
  stream.level_buf_size = kLevelBufferBytes;
  stream.gzip_flag = IGZIP_DEFLATE;
  const bool last = piece + 1 == pieces_;
  stream.flush = last ? NO_FLUSH : SYNC_FLUSH;
  stream.end_of_stream = last ? 1 : 0;
  if (before > 0) {
    const std::size_t dictionary = std::min(kDictionary, std::size_t{before} * rowBytes);
    if (isal_deflate_set_dict(&stream, data - dictionary, static_cast<std::uint32_t>(dictionary)) !=
        COMP_OK) {
      return false;
    }
  }
  // The zlib header comes before the first piece's bytes; room is left for it.
  const std::size_t lead = piece == 0 ? sizeof kHeader : 0;
  slot->bytes.resize(lead + length + length / 8192 + 64);  // within what was reserved
  stream.next_in = data;
  stream.avail_in = static_cast<std::uint32_t>(length);
  stream.next_out = slot->bytes.data() + lead;
  stream.avail_out = static_cast<std::uint32_t>(slot->bytes.size() - lead);
  if (isal_deflate(&stream) != COMP_OK || stream.avail_in != 0 ||
      stream.internal_state.state != (last ? ZSTATE_END : ZSTATE_NEW_HDR)) {
    return false;
  }
  slot->bytes.resize(slot->bytes.size() - stream.avail_out);
  if (lead > 0) std::copy(std::begin(kHeader), std::end(kHeader), slot->bytes.begin());
  slot->adler = isal_adler32(1, data, length);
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
  // Fed rows are made here, on the caller's thread, as far ahead as the ring has room: a piece's
  // place is free once the two pieces after it, whose filtering reads it, have been handed out.
  const std::size_t ringPieces = ring_.size() / std::max<std::size_t>(1, ringPieceBytes_);
  while (loaded_ < pieces_ && loaded_ + 2 < released_ + ringPieces) {
    const std::size_t piece = loaded_;
    lock.unlock();
    (*feed_)(static_cast<std::uint32_t>(piece) * rowsPerPiece_, PieceRows(piece), RingPiece(piece));
    lock.lock();
    ++loaded_;
    changed_.notify_all();
  }
  Slot& slot = slots_[next_ % window_];
  changed_.wait(lock, [&] { return slot.done || error_ != nullptr; });
  if (error_ != nullptr) throw Exception(error_);
  adler_ = static_cast<std::uint32_t>(
      adler32_combine(adler_, slot.adler, static_cast<z_off_t>(slot.length)));
  std::vector<std::uint8_t>& out = slot.bytes;
  ++next_;
  if (next_ == pieces_) {
    for (int shift = 24; shift >= 0; shift -= 8)
      out.push_back(static_cast<std::uint8_t>(adler_ >> shift));  // within what was reserved
  }
  return {out.data(), out.size()};
}
