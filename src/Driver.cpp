#include "Driver.h"

#include <new>
#include <string>
#include <vector>

#include "Exception.h"
#include "Inspection.h"
#include "LibPNG.h"
#include "Options.h"
#include "PathRules.h"
#include "Platform.h"
#include "Progress.h"
#include "Quillmere.h"
#include "QuillmereRaw.h"

namespace {

// What tells the two programs apart.
struct Program {
  const char* name;         // for --version
  const char* description;  // the banner's second line
  const char* inputName;    // the input in the usage line
  const char* extension;    // of the output file
  using Conversion = void (*)(const std::string& InputPath, const std::string& OutputPath,
                              bool Invert, const Layout& layout);
  Conversion convert;
  Conversion convertFast;  // for --fast; none when the program has no such option
  void (*inspect)(const std::string& InputPath, const Layout& layout);
  bool replacesOutput;  // writes a temporary file beside the output, removed on interruption
};

const Program kQuillmere = {"quillmere",       "Turn a heightmap file into a 16-bit PNG image",
                            "Heightmap.raw",   ".png",
                            ConvertHeightmap,  ConvertHeightmapFast,
                            InspectHeightmap,  false};
const Program kQuillmereRaw = {"quillmere-raw",       "Turn a 16-bit PNG image into a heightmap file",
                               "Heightmap.png",       ".raw",
                               ConvertPNGToHeightmap, nullptr,
                               InspectPNG,            true};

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
  WriteConsoleLine("Options, before the file, in any order (--name VALUE or --name=VALUE):");
  if (program.convertFast != nullptr) {
    WriteConsoleLine("  --fast             compress on every processor: the same samples, faster");
  }
  WriteConsoleLine("  --size WxH         the grid is W samples wide and H rows high");
  WriteConsoleLine("  --big-endian       samples are most significant byte first");
  WriteConsoleLine("  --float            samples are 32-bit floats, mapped onto 0..65535");
  WriteConsoleLine("  --range LOW:HIGH   with --float: the heights mapped to 0 and 65535");
  WriteConsoleLine("  --output, -o PATH  write PATH instead of the file beside the input");
  WriteConsoleLine("  --info             tell what the file holds and write nothing");
  WriteConsoleLine("Given alone, instead of a file:");
  WriteConsoleLine("  --help, -h   show this text");
  WriteConsoleLine("  --version    show the versions of the program, libpng, zlib and ISA-L");
  WriteConsoleLine("A file of one of these names is reached as ./--help and so on.");
}

// Runs the program's steps; a failure of the conversion is reported here, any other failure
// escapes to RunProgram.
int RunDriver(const Program& program, int argc, char** argv) {
  const char* argv0 = argc > 0 ? argv[0] : nullptr;
  // A malformed option is reported after the banner, like every other failure.
  CommandLine line;
  std::string invalid;
  try {
    line = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc),
                            program.convertFast != nullptr);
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
  if (rest.size() != 1 && rest.size() != 2) {
    WriteUsage(program, argv0);
    return 0;
  }

  const std::string& InputPath = rest[0];
  WriteConsoleLine("Reading: " + InputPath);
  if (!line.info) {
    OutputFileName = line.output.value_or(DeriveOutputFileName(InputPath, program.extension));
    WriteConsoleLine("Writing: " + OutputFileName);
  }

  std::string failure;
  try {
    const bool Invert = rest.size() == 2 && IsInvertSwitch(rest[1]);
    const bool showMeter = StandardErrorIsTerminal();
    if (program.replacesOutput && !line.info) CleanUpOnInterruption(showMeter);
    // The meter is erased when the scope ends, before any failure line is written.
    ProgressScope progress(showMeter);
    if (line.info) {
      program.inspect(InputPath, line.layout);
      return 0;
    }
    const Program::Conversion convert = line.fast ? program.convertFast : program.convert;
    convert(InputPath, OutputFileName, Invert, line.layout);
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
  return std::string(name) + " " + QUILLMERE_VERSION + " (" + LibraryVersions() + ")";
}

int QuillmereMain(int argc, char** argv) { return RunProgram(kQuillmere, argc, argv); }

int QuillmereRawMain(int argc, char** argv) { return RunProgram(kQuillmereRaw, argc, argv); }
