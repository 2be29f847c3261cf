// The progress meter of a long conversion: the percentage of rows done, on one line of standard
// error redrawn in place. It is drawn only when standard error is a terminal, only once the
// conversion has run for half a second, at most ten times a second, and it is erased when the
// conversion ends, so that the console then looks as it does without it.
#pragma once

#include <cstdint>

// Starts the meter for one conversion; show is false when nothing may be drawn.
void BeginProgress(bool show);

// The number of rows the conversion will report in all.
void SetProgressTotal(std::uint64_t rows);

// Counts rows as done, and redraws the meter when it is due.
void AdvanceProgress(std::uint64_t rows = 1);

// Erases the meter until the next redraw, so that another line can be written to standard error.
void ClearProgressLine();

// Erases the meter and ends it.
void EndProgress();

// Runs the meter for the life of the object.
class ProgressScope {
 public:
  explicit ProgressScope(bool show) { BeginProgress(show); }
  ~ProgressScope() { EndProgress(); }
  ProgressScope(const ProgressScope&) = delete;
  ProgressScope& operator=(const ProgressScope&) = delete;
};
