// The console driver of both programs: banner, library check, arguments, the conversion under
// one failure guard, and the exit status.
#pragma once

#include <string>

// quillmere: a raw heightmap into a 16-bit greyscale PNG. Returns the exit status.
int QuillmereMain(int argc, char** argv);

// quillmere-raw: a greyscale PNG back into a raw heightmap. Returns the exit status.
int QuillmereRawMain(int argc, char** argv);

// The one line --version prints for the program called name.
std::string VersionLine(const char* name);
