// Warnings about what a conversion is about to write: a reading of the input that another
// layout, a header or the file's name contradicts, or heights squeezed into a few levels. They
// are given before any output is opened, so that a refusal touches no file.
#pragma once

#include <string>

enum class ReadingCheck {
  Warn,    // a "Warning:" line on standard error, and the conversion goes on
  Strict,  // --strict: the warning is the refusal
  Auto,    // --auto: as strict; the layout came from the inspection, header and name included
};

// How the warnings of the conversions that follow are given; Warn until set.
void SetReadingCheck(ReadingCheck check);
ReadingCheck CurrentReadingCheck();

// Gives the warning text as the check asks: writes "Warning: text" on standard error, or
// throws an Exception whose message is text.
void WarnOfReading(const std::string& text);
