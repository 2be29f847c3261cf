// What the PNG library needs from the program while it writes or reads: the exception for its
// errors and the hooks it calls back for an error, a warning, each piece of input or output, a
// flush and each row done.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Exception.h"
#include "LibPNG.h"
#include "Platform.h"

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

// The library's allocation functions: PNGAllocate records a failure, so that an error the library
// raises for want of memory is told from its others. ResetPNGAllocation clears the record before
// the library's structures are made; PNGAllocationFailed reads it.
png_voidp PNGAllocate(png_structp png, png_alloc_size_t size);
void PNGRelease(png_structp png, png_voidp memory);
void ResetPNGAllocation();
bool PNGAllocationFailed();

// The largest width and height the library is let read or write: PNG's own limit, 2^31 - 1.
constexpr png_uint_32 kPNGDimensionLimit = 0x7fffffff;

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

// The I/O context of PNGReadData: a file read in pieces of 1 MiB.
struct PNGInput {
  explicit PNGInput(const FileHandle& f) : file(f), buffer(1024 * 1024) {}
  const FileHandle& file;
  std::vector<std::uint8_t> buffer;
  std::size_t next = 0, end = 0;
};

// The library's input function: fills data from the PNGInput that is the I/O context; an early
// end of the file or a failed read is the library error "Read Error".
void PNGReadData(png_structp png, png_bytep data, size_t length);

// The library's row callbacks, for reading and for writing: each counts one row on the
// progress meter.
void PNGRowDone(png_structp png, png_uint_32 row, int pass);
