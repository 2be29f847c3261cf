// What the PNG library needs from the program while it writes: the exception for its errors and
// the hooks it calls back for an error, a warning, each piece of output and a flush.
#pragma once

#include <string>
#include <string_view>

#include "Exception.h"
#include "LibPNG.h"

// An error reported by the PNG library, carrying the library's own message.
class EPNGError : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EPNGError"; }
};

// The library's error function. It keeps a copy of the message and long-jumps to the point set
// with png_jmpbuf, where the caller raises EPNGError with PNGErrorMessage(); it never returns.
[[noreturn]] void PNGErrorHandler(png_structp png, png_const_charp message);

// The message of the last error that reached PNGErrorHandler.
const char* PNGErrorMessage();

// The library's warning function: shows the message and returns, and the library goes on.
void PNGWarningHandler(png_structp png, png_const_charp message);

// The title a warning is shown under: the file name of programPath up to its first dot, its first
// character unchanged and every later ASCII letter in lower case ("QUILLMERE.EXE" gives
// "Quillmere").
std::string ApplicationTitle(std::string_view programPath);

// The library's output function: writes the piece to the FileHandle that is the I/O context,
// with one write request; a failed or short write is the library error "PNG write error".
void PNGWriteData(png_structp png, png_bytep data, size_t length);

// The library's flush function: nothing to do, the file is written through directly.
void PNGFlushData(png_structp png);
