// The program: the command-line driver and the conversion of a raw heightmap into a PNG image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <string>
#include <string_view>

#include "LibPNG.h"

// The program entry: banner, library check, arguments, conversion; returns the exit status.
int QuillmereMain(int argc, char** argv);

// Converts the raw heightmap at InputPath (square, 16-bit little-endian samples) into a 16-bit
// greyscale PNG at OutputPath, flipped vertically when Invert is set. Writes the size line;
// throws an Exception with the user's message on any failure.
void ConvertHeightmap(const std::string& InputPath, const std::string& OutputPath, bool Invert);

// Encodes Side rows of Side 16-bit little-endian samples as a PNG stream through the library,
// handing every piece of output to writeData with ioContext as the library's I/O context.
// Throws EPNGError with the library's message when the library reports an error.
void WritePNG(void* ioContext, png_rw_ptr writeData, png_bytepp RowPointers, png_uint_32 Side);

// The side of the square grid a file of length bytes holds: the integer nearest to the square
// root of the number of whole samples.
std::uint32_t SideForLength(std::int64_t length);

// The output path for an input path: its extension replaced by ".png", or ".png" appended when
// the file name has none.
std::string DeriveOutputFileName(std::string_view inputPath);

// The file name part of a path: the text after its last directory delimiter.
std::string FileNamePart(std::string_view path);

// True when the second argument asks for an inverted image: "I" in either case.
bool IsInvertSwitch(std::string_view argument);

// The position of the last character of text that is one of set, or npos. The text is scanned
// character by character, so the trail byte of a multi-byte character never matches.
using CharLengthFunction = std::size_t (*)(const char*, std::size_t, std::mbstate_t*);
std::size_t FindLastOf(std::string_view text, std::string_view set,
                       CharLengthFunction charLength);
