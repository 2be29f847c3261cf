// The rules that turn command-line text into paths and switches: the output path beside the
// input, the file-name part of a path, and the inversion switch. Paths are scanned character by
// character in the system code page, so the trail byte of a multi-byte character is never taken
// for a delimiter. Under the UTF-8 code page, which the Windows programs ask for, every byte of a
// character beyond ASCII is 0x80 or above, so none can be '.', '\' or ':' and the same scan holds
// byte by byte; the rule matters for the double-byte code pages of Windows that ignore the
// request.
#pragma once

#include <cstddef>
#include <cwchar>
#include <string>
#include <string_view>

// The output path for an input path: its extension replaced by extension (".png", ".raw"), or
// extension appended when the file name has none.
std::string DeriveOutputFileName(std::string_view inputPath, std::string_view extension);

// The file name part of a path: the text after its last directory delimiter.
std::string FileNamePart(std::string_view path);

// The folder part of a path: the text up to and including its last directory delimiter, or "".
std::string FolderPart(std::string_view path);

// True when the second argument asks for an inverted image: "I" in either case.
bool IsInvertSwitch(std::string_view argument);

// The position of the last character of text that is one of set, or npos. The text is scanned
// character by character, so the trail byte of a multi-byte character never matches.
using CharLengthFunction = std::size_t (*)(const char*, std::size_t, std::mbstate_t*);
std::size_t FindLastOf(std::string_view text, std::string_view set, CharLengthFunction charLength);
