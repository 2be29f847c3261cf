#include "Quillmere.h"

#include <cmath>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "Exception.h"
#include "PNGUtils.h"
#include "Platform.h"

namespace {

// The output path, derived once from the first argument before the conversion starts.
std::string OutputFileName;

constexpr std::string_view kDirectoryDelimiters = "\\:/";
constexpr std::string_view kExtensionDelimiters = ".\\:/";

// Inputs of this length or more are beyond the signed 32-bit length of the raw format.
constexpr std::int64_t kInputLengthLimit = std::int64_t{1} << 31;

}  // namespace

std::size_t FindLastOf(std::string_view text, std::string_view set,
                       CharLengthFunction charLength) {
  std::size_t found = std::string_view::npos;
  std::mbstate_t state{};
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = charLength(text.data() + i, text.size() - i, &state);
    if (length == 1 && set.find(text[i]) != std::string_view::npos) found = i;
    i += length;
  }
  return found;
}

std::string DeriveOutputFileName(std::string_view inputPath) {
  std::size_t last = FindLastOf(inputPath, kExtensionDelimiters, CharLength);
  if (last != std::string_view::npos && inputPath[last] == '.') inputPath = inputPath.substr(0, last);
  std::string output(inputPath);
  output += ".png";
  return output;
}

std::string FileNamePart(std::string_view path) {
  std::size_t last = FindLastOf(path, kDirectoryDelimiters, CharLength);
  return std::string(last == std::string_view::npos ? path : path.substr(last + 1));
}

bool IsInvertSwitch(std::string_view argument) {
  // Only ASCII a to z are upper-cased, by hand, so no locale changes which arguments count.
  std::string upper(argument);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper == "I";
}

std::uint32_t SideForLength(std::int64_t length) {
  return static_cast<std::uint32_t>(std::llround(std::sqrt(static_cast<long double>(length / 2))));
}

namespace {

// Drives the library from the header to the end of the stream. PNGErrorHandler long-jumps back
// here, so nothing in this frame may need a destructor; the caller raises the error.
bool WriteStream(png_structp png, png_infop info, void* ioContext, png_rw_ptr writeData,
                 png_bytepp RowPointers, png_uint_32 Side) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, ioContext, writeData, PNGFlushData);
  png_set_IHDR(png, info, Side, Side, 16, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // PNG stores samples most significant byte first; the file holds them the other way round.
  png_set_swap(png);
  png_write_image(png, RowPointers);
  png_write_end(png, nullptr);
  return true;
}

// Owns the library's write and info structures.
class PNGWriteStructures {
 public:
  PNGWriteStructures() {
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PNGErrorHandler,
                                   PNGWarningHandler);
    if (png_ == nullptr) throw Exception("Could not create PNG write structure");
    info_ = png_create_info_struct(png_);
    if (info_ == nullptr) {
      png_destroy_write_struct(&png_, nullptr);
      throw Exception("Could not create PNG info structure");
    }
  }
  ~PNGWriteStructures() { png_destroy_write_struct(&png_, &info_); }
  PNGWriteStructures(const PNGWriteStructures&) = delete;
  PNGWriteStructures& operator=(const PNGWriteStructures&) = delete;

  png_structp png() const { return png_; }
  png_infop info() const { return info_; }

 private:
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

}  // namespace

void WritePNG(void* ioContext, png_rw_ptr writeData, png_bytepp RowPointers, png_uint_32 Side) {
  PNGWriteStructures structures;
  if (!WriteStream(structures.png(), structures.info(), ioContext, writeData, RowPointers, Side)) {
    throw EPNGError(PNGErrorMessage());
  }
}

void ConvertHeightmap(const std::string& InputPath, const std::string& OutputPath, bool Invert) {
  Buffer HeightData;
  std::size_t Length;
  std::uint32_t Side;
  {
    FileHandle input = OpenInputFile(InputPath);
    if (!input) throw Exception("Error opening file: " + InputPath);
    const std::int64_t length = FileLength(input);
    if (length < 0) throw Exception("Error reading file: " + InputPath);
    if (length >= kInputLengthLimit) {
      throw Exception("File too large (2 GiB or more): " + InputPath);
    }
    Length = static_cast<std::size_t>(length);
    Side = SideForLength(length);
    WriteConsoleLine("Heightmap size: " + std::to_string(Side) + " x " + std::to_string(Side));
    HeightData = AllocateBuffer(Length);
    const bool read = ReadFully(input, HeightData.get(), Length);
    input.Close();
    if (!read) throw Exception("Error reading file: " + InputPath);
  }

  FileHandle output = OpenOutputFile(OutputPath);
  if (!output) throw Exception("Error opening file: " + OutputPath);

  // The rows stay where they were read; entry 0 is the image's top row.
  const std::size_t RowBytes = std::size_t{2} * Side;
  std::vector<png_bytep> RowPointers(Side);
  for (std::uint32_t row = 0; row < Side; ++row) {
    RowPointers[Invert ? Side - 1 - row : row] = HeightData.get() + RowBytes * row;
  }
  // A file a few samples short of the square ends in an incomplete row: its missing samples are
  // taken as 0 (a final odd byte is no sample), so the library never reads past the data.
  std::vector<png_byte> LastRow;
  if (RowBytes * Side > Length) {
    const std::size_t start = RowBytes * (Side - 1);
    LastRow.assign(RowBytes, 0);
    std::memcpy(LastRow.data(), HeightData.get() + start, Length / 2 * 2 - start);
    RowPointers[Invert ? 0 : Side - 1] = LastRow.data();
  }

  WritePNG(&output, PNGWriteData, RowPointers.data(), Side);
  // A write the system reports only when the file is closed is lost data all the same.
  if (!output.Close()) throw Exception("PNG write error");
}

namespace {

// Runs the program's steps; a failure of the conversion is reported here, any other failure
// escapes to QuillmereMain.
int RunDriver(int argc, char** argv) {
  WriteConsoleLine("");
  WriteConsoleLine("Quillmere 1.0 by Olvenhart");
  WriteConsoleLine("Turn a heightmap file into a 16-bit PNG image");
  WriteConsoleLine("");

  if (!LibPNGLoaded()) {
    WriteConsoleLine("Couldn't load LibPNG.dll");
    return 1;
  }

  const int arguments = argc - 1;
  if (arguments != 1 && arguments != 2) {
    WriteConsoleLine("Usage: " + FileNamePart(ProgramPath(argv[0])) + " Heightmap.raw [I]");
    WriteConsoleLine("If the optional \"I\" parameter is specified then the image");
    WriteConsoleLine("will be inverted (flipped vertically)");
    return 0;
  }

  const std::string InputPath = argv[1];
  WriteConsoleLine("Reading: " + InputPath);
  OutputFileName = DeriveOutputFileName(InputPath);
  WriteConsoleLine("Writing: " + OutputFileName);

  std::string failure;
  try {
    const bool Invert = arguments == 2 && IsInvertSwitch(argv[2]);
    ConvertHeightmap(InputPath, OutputFileName, Invert);
    return 0;
  } catch (const Exception& e) {
    failure = e.what();
  } catch (const std::bad_alloc&) {
    failure = "Out of memory";
  }
  WriteConsoleLine(failure);
  return 1;
}

void ReportUnhandled(const char* argv0, const char* className, const char* message) noexcept {
  try {
    WriteErrorLine(std::string("Exception ") + className + " in " +
                   FileNamePart(ProgramPath(argv0)) + ": " + message);
  } catch (...) {
    WriteErrorLine(message);
  }
}

}  // namespace

int QuillmereMain(int argc, char** argv) {
  PlatformInit();
  const char* argv0 = argc > 0 ? argv[0] : nullptr;
  try {
    return RunDriver(argc, argv);
  } catch (const Exception& e) {
    ReportUnhandled(argv0, e.ClassName(), e.what());
  } catch (const std::bad_alloc&) {
    ReportUnhandled(argv0, "EOutOfMemory", "Out of memory");
  } catch (const std::exception& e) {
    ReportUnhandled(argv0, "std::exception", e.what());
  } catch (...) {
    ReportUnhandled(argv0, "unknown", "Unknown failure");
  }
  return 1;
}
