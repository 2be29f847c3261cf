#include "Progress.h"

#include <chrono>
#include <cstdio>
#include <string_view>

#include "Platform.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kDelay = std::chrono::milliseconds(500);
constexpr auto kInterval = std::chrono::milliseconds(100);

// The meter of the conversion in progress; one conversion runs at a time.
struct Meter {
  bool enabled = false;
  bool drawn = false;
  std::uint64_t total = 0;
  std::uint64_t done = 0;
  Clock::time_point start;
  Clock::time_point nextDraw;
} Current;

// "\r" then the text, written over the previous one; the meter is always the same width.
void Draw() {
  std::uint64_t percent = Current.total == 0 ? 0 : Current.done * 100 / Current.total;
  if (percent > 100) percent = 100;
  char text[16];
  const int length = std::snprintf(text, sizeof text, "\r%3u %%", static_cast<unsigned>(percent));
  WriteErrorText(std::string_view(text, static_cast<std::size_t>(length)));
  Current.drawn = true;
}

}  // namespace

void BeginProgress(bool show) {
  Current = Meter{};
  Current.enabled = show;
  Current.start = Clock::now();
  Current.nextDraw = Current.start + kDelay;
}

void SetProgressTotal(std::uint64_t rows) { Current.total = rows; }

void AdvanceProgress(std::uint64_t rows) {
  Current.done += rows;
  if (!Current.enabled) return;
  const Clock::time_point now = Clock::now();
  if (now < Current.nextDraw) return;
  Current.nextDraw = now + kInterval;
  Draw();
}

void ClearProgressLine() {
  if (!Current.drawn) return;
  WriteErrorText("\r      \r");
  Current.drawn = false;
}

void EndProgress() {
  ClearProgressLine();
  Current.enabled = false;
}
