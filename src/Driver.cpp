#include "Driver.h"

#include <new>
#include <optional>
#include <string>
#include <vector>

#include "Exception.h"
#include "GeoTiff.h"
#include "Input.h"
#include "Inspection.h"
#include "Mosaic.h"
#include "LibPNG.h"
#include "Options.h"
#include "PathRules.h"
#include "Platform.h"
#include "Progress.h"
#include "Quillmere.h"
#include "QuillmereRaw.h"
#include "Warnings.h"

namespace {

// What tells the two programs apart.
struct Program {
  const char* name;         // for --version
  const char* description;  // the banner's second line
  const char* inputName;    // the input in the usage line
  const char* extension;    // of the output file
  OptionSet options;        // the options only this program has
  using Conversion = void (*)(const std::string& InputPath, const std::string& OutputPath,
                              bool Invert, const Layout& layout, const Reshaping& reshaping);
  Conversion convert;
  Conversion convertFast;  // for --fast; none when the program has no such option
  void (*inspect)(const std::string& InputPath, const Layout& layout);
  // The layout the input itself records (a PNG's height record, a format's own header), with
  // what the user gave in its place.
  Layout (*recorded)(const std::string& InputPath, const Layout& user, const LayoutGiven& given);
  bool replacesOutput;  // writes a temporary file beside the output, removed on interruption
  // The help's lines for the options whose meaning differs between the programs.
  const char* const* help;
};

const char* const kQuillmereHelp[] = {
    "  --fast             compress on every processor: the same samples, faster",
    "  --size WxH         the grid is W samples wide and H rows high",
    "  --offset BYTES     skip BYTES bytes of header before the samples",
    "  --big-endian       samples are most significant byte first",
    "  --little-endian    samples are least significant byte first (the default)",
    "  --16-bit           samples are unsigned 16-bit, the image's levels (the default)",
    "  --signed           samples are signed 16-bit, mapped onto 0..65535",
    "  --8-bit            samples are 8-bit, b becomes b x 257",
    "  --float            samples are 32-bit floats, mapped onto 0..65535",
    "  --range LOW:HIGH   with --float or --signed: the heights mapped to 0 and 65535",
    "  --nodata VALUE     samples equal to VALUE are voids, filled from around them",
    "  --mosaic           join the files and folders given, which know where they lie",
    "  --crop X,Y,WxH     cut W x H samples from column X and row Y first",
    "  --window W,S,E,N   cut the samples that cover this area of a georeferenced input",
    "  --resize WxH       resample onto a W x H grid, corners on corners",
    "  --tiles CxR        split into C x R tiles that share their edges",
    "  --tile C,R         with --tiles: write only tile C,R of the set (one job's share)",
    "  --output, -o PATH  write PATH instead of the file beside the input",
    "  --info             tell what the file most likely holds and write nothing",
    "  --auto             convert with the layout that --info finds (strict)",
    "  --strict           refuse, rather than warn of, a reading another layout contradicts",
    nullptr};
const char* const kQuillmereRawHelp[] = {
    "  --size WxH         the image must be W samples wide and H rows high",
    "  --offset BYTES     write BYTES zero bytes before the samples",
    "  --big-endian       write samples most significant byte first",
    "  --little-endian    write samples least significant byte first",
    "  --16-bit           write the image's 16-bit levels as they are",
    "  --signed           write signed 16-bit heights",
    "  --8-bit            write 8-bit samples, v / 257 rounded",
    "  --float            write 32-bit floats",
    "  --range LOW:HIGH   with --float or --signed: the heights of 0 and 65535",
    "  --tiles [CxR]      stitch the set of tiles the file belongs to (NAME_x0_y0.png ...),",
    "                     of C columns and R rows when given",
    "  --output, -o PATH  write PATH instead of the file beside the input",
    "  --info             tell what the PNG holds and write nothing",
    nullptr};

const Program kQuillmere = {"quillmere",
                            "Turn a heightmap file into a 16-bit PNG image",
                            "Heightmap.raw",
                            ".png",
                            {.fast = true, .autoLayout = true, .strict = true, .nodata = true, .resize = true,
                             .tileGrid = true, .crop = true},
                            ConvertHeightmap,
                            ConvertHeightmapFast,
                            InspectHeightmap,
                            FormatLayout,
                            false,
                            kQuillmereHelp};
const Program kQuillmereRaw = {"quillmere-raw",
                               "Turn a 16-bit PNG image into a heightmap file",
                               "Heightmap.png",
                               ".raw",
                               {},
                               ConvertPNGToHeightmap,
                               nullptr,
                               InspectPNG,
                               RecordedLayout,
                               true,
                               kQuillmereRawHelp};

// The output path, derived once from the first argument before the conversion starts.
std::string OutputFileName;

void WriteUsage(const Program& program, const char* argv0) {
  WriteConsoleLine("Usage: " + FileNamePart(ProgramPath(argv0)) + " " + program.inputName + " [I]");
  WriteConsoleLine("If the optional \"I\" parameter is specified then the image");
  WriteConsoleLine("will be inverted (flipped vertically)");
}

void WriteHelp(const Program& program, const char* argv0) {
  WriteUsage(program, argv0);
  WriteConsoleLine("");
  WriteConsoleLine("Options, before or after the file, in any order (--name VALUE or --name=VALUE):");
  for (const char* const* line = program.help; *line != nullptr; ++line) WriteConsoleLine(*line);
  WriteConsoleLine("  --                 ends the options: what follows is the file and I");
  WriteConsoleLine("Instead of a conversion:");
  WriteConsoleLine("  --help, -h   show this text (-h only as the sole argument)");
  WriteConsoleLine("  --version    show the versions of the program, libpng, zlib, ISA-L and libtiff");
  WriteConsoleLine("A file whose name starts with -- is reached as ./--name, or after --.");
}

// Runs the program's steps; a failure of the conversion is reported here, any other failure
// escapes to RunProgram.
int RunDriver(const Program& program, int argc, char** argv) {
  const char* argv0 = argc > 0 ? argv[0] : nullptr;
  // A malformed option is reported after the banner, like every other failure.
  CommandLine line;
  std::string invalid;
  try {
    line = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), program.options);
  } catch (const EInvalidValue& e) {
    invalid = e.what();
  }
  if (line.request == CommandLine::Request::Help) {
    WriteHelp(program, argv0);
    return 0;
  }
  if (line.request == CommandLine::Request::Version) {
    WriteConsoleLine(VersionLine(program.name));
    return 0;
  }

  WriteConsoleLine("");
  WriteConsoleLine("Quillmere 1.0 by Olvenhart");
  WriteConsoleLine(program.description);
  WriteConsoleLine("");

  if (!LibPNGLoaded()) {
    WriteConsoleLine("Couldn't load LibPNG.dll");
    return 1;
  }
  if (!invalid.empty()) {
    WriteConsoleLine(invalid);
    return 1;
  }
  const std::vector<std::string>& rest = line.arguments;
  // A mosaic takes any number of files and folders, then the optional I.
  if (line.mosaic ? rest.empty() : rest.size() != 1 && rest.size() != 2) {
    WriteUsage(program, argv0);
    return 0;
  }

  // A mosaic's output is named after its first file or folder; each file read has its line.
  std::string InputPath = rest[0];
  while (line.mosaic && InputPath.size() > 1 &&
         (InputPath.back() == '/' || InputPath.back() == '\\')) {
    InputPath.pop_back();
  }
  if (!line.mosaic) WriteConsoleLine("Reading: " + InputPath);
  if (!line.info) {
    // The way back names a stitched map after its set; the first program's tiles are named
    // after the output path, each with its own line as it is written.
    const std::optional<std::string> stitched =
        program.replacesOutput && line.reshaping.tiles ? StitchedOutputPath(InputPath)
                                                       : std::nullopt;
    OutputFileName = line.output.value_or(
        stitched.value_or(DeriveOutputFileName(InputPath, program.extension)));
    if (program.replacesOutput || !line.reshaping.tiles) {
      WriteConsoleLine("Writing: " + OutputFileName);
    }
  }

  std::string failure;
  try {
    const bool Invert = rest.size() >= 2 && IsInvertSwitch(rest.back());
    const bool showMeter = StandardErrorIsTerminal();
    if (program.replacesOutput && !line.info) CleanUpOnInterruption(showMeter);
    // The meter is erased when the scope ends, before any failure line is written.
    ProgressScope progress(showMeter);
    if (line.info) {
      program.inspect(InputPath, line.layout);
      return 0;
    }
    SetReadingCheck(line.autoLayout ? ReadingCheck::Auto
                    : line.strict   ? ReadingCheck::Strict
                                    : ReadingCheck::Warn);
    Layout layout = line.layout;
    if (line.mosaic) {
      layout.format = InputFormat::Mosaic;
      layout.kind = SampleKind::Float32;
      layout.sources = MosaicFiles(std::vector<std::string>(
          rest.begin(), Invert ? rest.end() - 1 : rest.end()));
    } else {
      layout = program.recorded(InputPath, line.layout, line.given);
      if (line.autoLayout && layout.format == InputFormat::Raw) {
        layout = FoundLayout(InputPath, line.layout, line.given);
      }
      if (const auto refusal = LayoutRefusal(layout)) throw Exception(*refusal);
    }
    // The jobs that write the tiles of one set read its map at once.
    layout.sharedRead = line.reshaping.tile.has_value();
    const Program::Conversion convert = line.fast ? program.convertFast : program.convert;
    convert(InputPath, OutputFileName, Invert, layout, line.reshaping);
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

int RunProgram(const Program& program, int argc, char** argv) {
  PlatformInit();
  const char* argv0 = argc > 0 ? argv[0] : nullptr;
  try {
    return RunDriver(program, argc, argv);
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

}  // namespace

std::string VersionLine(const char* name) {
  return std::string(name) + " " + QUILLMERE_VERSION + " (" + LibraryVersions() + ", libtiff " +
         TiffLibraryVersion() + ")";
}

int QuillmereMain(int argc, char** argv) { return RunProgram(kQuillmere, argc, argv); }

int QuillmereRawMain(int argc, char** argv) { return RunProgram(kQuillmereRaw, argc, argv); }
