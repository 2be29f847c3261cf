/*
 * Cuts paths at the last delimiter FindLastOf reports, and recognises the inversion switch.
 */
#include "PathRules.h"

#include "Platform.h"

namespace {

constexpr std::string_view kDirectoryDelimiters = "\\:/";
// The directory delimiters stop a folder's dot from counting as an extension: in "a.b/c" the last
// match is '/', so ".png" gives "a.b/c.png".
constexpr std::string_view kExtensionDelimiters = ".\\:/";

}  // namespace

std::size_t FindLastOf(std::string_view text, std::string_view set, CharLengthFunction charLength) {
  std::size_t found = std::string_view::npos;
  std::mbstate_t state{};
  // charLength must return at least 1, or the scan would never end.
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = charLength(text.data() + i, text.size() - i, &state);
    if (length == 1 && set.find(text[i]) != std::string_view::npos) found = i;
    i += length;
  }
  return found;
}

std::string DeriveOutputFileName(std::string_view inputPath, std::string_view extension) {
  std::size_t last = FindLastOf(inputPath, kExtensionDelimiters, CharLength);
  // A name that is only an extension loses everything: ".map" with ".png" gives ".png".
  if (last != std::string_view::npos && inputPath[last] == '.')
    inputPath = inputPath.substr(0, last);
  std::string output(inputPath);
  output += extension;
  return output;
}

std::string FileNamePart(std::string_view path) {
  std::size_t last = FindLastOf(path, kDirectoryDelimiters, CharLength);
  // A path ending in a delimiter, such as "a/", gives an empty name.
  return std::string(last == std::string_view::npos ? path : path.substr(last + 1));
}

std::string FolderPart(std::string_view path) {
  std::size_t last = FindLastOf(path, kDirectoryDelimiters, CharLength);
  // The delimiter is kept, so a file name can be appended directly.
  return std::string(last == std::string_view::npos ? std::string_view() : path.substr(0, last + 1));
}

bool IsInvertSwitch(std::string_view argument) {
  // Only ASCII a to z are upper-cased, by hand, so no locale changes which arguments count.
  std::string upper(argument);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper == "I";
}
