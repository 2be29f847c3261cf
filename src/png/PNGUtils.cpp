#include "PNGUtils.h"

#include <cstdlib>
#include <cstring>

#include "PathRules.h"
#include "Progress.h"

namespace {

// The library's messages are short (its own formatting stops at about 200 characters); a longer
// one is cut here rather than allocating inside the library's error path.
char LastErrorMessage[1024];

}  // namespace

void PNGErrorHandler(png_structp png, png_const_charp message) {
  std::strncpy(LastErrorMessage, message != nullptr ? message : "", sizeof LastErrorMessage - 1);
  LastErrorMessage[sizeof LastErrorMessage - 1] = '\0';
  png_longjmp(png, 1);
}

const char* PNGErrorMessage() { return LastErrorMessage; }

namespace {

// One conversion runs at a time, on one thread: the library is only driven from there.
bool AllocationFailed = false;

}  // namespace

png_voidp PNGAllocate(png_structp, png_alloc_size_t size) {
  void* memory = std::malloc(size);
  if (memory == nullptr) AllocationFailed = true;
  return memory;
}

void PNGRelease(png_structp, png_voidp memory) { std::free(memory); }

void ResetPNGAllocation() { AllocationFailed = false; }

bool PNGAllocationFailed() { return AllocationFailed; }

std::string ApplicationTitle(std::string_view programPath) {
  std::string title = FileNamePart(programPath);
  title = title.substr(0, title.find('.'));
  for (std::size_t i = 1; i < title.size(); ++i) {
    if (title[i] >= 'A' && title[i] <= 'Z') title[i] = static_cast<char>(title[i] - 'A' + 'a');
  }
  return title;
}

void PNGWarningHandler(png_structp, png_const_charp message) {
  const char* text = message != nullptr ? message : "";
  ClearProgressLine();
  // Nothing may be thrown back into the library.
  try {
    ShowWarning(text, ApplicationTitle(ProgramPath(nullptr)).c_str());
  } catch (...) {
    ShowWarning(text, "");
  }
}

void PNGWriteData(png_structp png, png_bytep data, size_t length) {
  const auto* file = static_cast<const FileHandle*>(png_get_io_ptr(png));
  if (!WriteOnce(*file, data, length)) png_error(png, "PNG write error");
}

void PNGFlushData(png_structp) {}

void PNGReadData(png_structp png, png_bytep data, size_t length) {
  auto* input = static_cast<PNGInput*>(png_get_io_ptr(png));
  while (length > 0) {
    if (input->next == input->end) {
      input->next = input->end = 0;
      std::size_t got = 0;
      if (!ReadSome(input->file, input->buffer.data(), input->buffer.size(), &got) || got == 0) {
        png_error(png, "Read Error");
      }
      input->end = got;
    }
    std::size_t n = input->end - input->next;
    if (n > length) n = length;
    std::memcpy(data, input->buffer.data() + input->next, n);
    input->next += n;
    data += n;
    length -= n;
  }
}

void PNGRowDone(png_structp, png_uint_32, int) { AdvanceProgress(); }
