#include "Driver.h"

#include <new>
#include <string>
#include <string_view>

#include "Exception.h"
#include "LibPNG.h"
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
                              bool Invert);
  Conversion convert;
  Conversion convertFast;  // for --fast; none when the program has no such option
};

const Program kQuillmere = {"quillmere", "Turn a heightmap file into a 16-bit PNG image",
                            "Heightmap.raw", ".png", ConvertHeightmap, ConvertHeightmapFast};
const Program kQuillmereRaw = {"quillmere-raw", "Turn a 16-bit PNG image into a heightmap file",
                               "Heightmap.png", ".raw", ConvertPNGToHeightmap, nullptr};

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
  if (program.convertFast != nullptr) {
    WriteConsoleLine("Options:");
    WriteConsoleLine("  --fast       before the file: compress on every processor, several times");
    WriteConsoleLine("               faster; the same samples, a file within a few % of the size");
  }
  WriteConsoleLine("Given alone, instead of a file:");
  WriteConsoleLine("  --help, -h   show this text");
  WriteConsoleLine("  --version    show the versions of the program, libpng and zlib");
  WriteConsoleLine("A file of one of these names is reached as ./--help and so on.");
}

// Runs the program's steps; a failure of the conversion is reported here, any other failure
// escapes to RunProgram.
int RunDriver(const Program& program, int argc, char** argv) {
  const char* argv0 = argc > 0 ? argv[0] : nullptr;
  int arguments = argc - 1;
  if (arguments == 1) {
    const std::string_view option = argv[1];
    if (option == "--help" || option == "-h") {
      WriteHelp(program, argv0);
      return 0;
    }
    if (option == "--version") {
      WriteConsoleLine(VersionLine(program.name));
      return 0;
    }
  }

  WriteConsoleLine("");
  WriteConsoleLine("Quillmere 1.0 by Olvenhart");
  WriteConsoleLine(program.description);
  WriteConsoleLine("");

  if (!LibPNGLoaded()) {
    WriteConsoleLine("Couldn't load LibPNG.dll");
    return 1;
  }

  // --fast counts only as the first argument; the arguments after it follow the usual rules.
  Program::Conversion convert = program.convert;
  if (program.convertFast != nullptr && arguments >= 1 && std::string_view(argv[1]) == "--fast") {
    convert = program.convertFast;
    --arguments;
    ++argv;
  }
  if (arguments != 1 && arguments != 2) {
    WriteUsage(program, argv0);
    return 0;
  }

  const std::string InputPath = argv[1];
  WriteConsoleLine("Reading: " + InputPath);
  OutputFileName = DeriveOutputFileName(InputPath, program.extension);
  WriteConsoleLine("Writing: " + OutputFileName);

  std::string failure;
  try {
    const bool Invert = arguments == 2 && IsInvertSwitch(argv[2]);
    // The meter is erased when the scope ends, before any failure line is written.
    ProgressScope progress(StandardErrorIsTerminal());
    convert(InputPath, OutputFileName, Invert);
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
