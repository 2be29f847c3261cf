/*
 * A single file-wide setting decides whether each warning is printed or thrown as an Exception.
 */
#include "Warnings.h"

#include "Exception.h"
#include "Platform.h"
#include "Progress.h"

namespace {

ReadingCheck Check = ReadingCheck::Warn;

}  // namespace

void SetReadingCheck(ReadingCheck check) { Check = check; }

ReadingCheck CurrentReadingCheck() { return Check; }

void WarnOfReading(const std::string& text) {
  // Strict and Auto both leave here, before the progress line is touched.
  if (Check != ReadingCheck::Warn) throw Exception(text);
  ClearProgressLine();
  WriteErrorLine("Warning: " + text);
}
