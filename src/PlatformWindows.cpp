#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <random>
#include <new>
#include <vector>

#include "Exception.h"
#include "Platform.h"

namespace {

// The streams are switched to binary mode, so the line break is written as it stands.
constexpr std::string_view kLineBreak = "\r\n";

bool WriteLineTo(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fwrite(kLineBreak.data(), 1, kLineBreak.size(), stream);
  return std::fflush(stream) == 0 && !std::ferror(stream);
}

HANDLE Native(const FileHandle& file) { return reinterpret_cast<HANDLE>(file.Native()); }

}  // namespace

void PlatformInit() {
  // Text mode would turn the CR LF of every line into CR CR LF.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

void WriteConsoleLine(std::string_view text) {
  if (!WriteLineTo(stdout, text)) throw EConsoleError();
}

void WriteErrorLine(std::string_view text) noexcept { WriteLineTo(stderr, text); }

void WriteErrorText(std::string_view text) noexcept {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

bool StandardErrorIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

void ShowWarning(const char* text, const char* caption) noexcept {
  MessageBoxA(nullptr, text, caption, MB_OK);
}

std::string ProgramPath(const char* argv0) {
  std::vector<char> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return argv0 != nullptr ? argv0 : "";
    if (n < buffer.size()) return std::string(buffer.data(), n);
    buffer.resize(buffer.size() * 2);
  }
}

std::size_t CharLength(const char* text, std::size_t remaining, std::mbstate_t*) {
  // In a double-byte ANSI code page a lead byte and the byte after it form one character.
  return remaining >= 2 && IsDBCSLeadByte(static_cast<BYTE>(*text)) ? 2 : 1;
}

unsigned UsableProcessorCount() {
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 1;
  unsigned count = 0;
  for (; process != 0; process &= process - 1) ++count;
  return count > 0 ? count : 1;
}

Buffer AllocateBuffer(std::size_t size) {
  if (size == 0) return Buffer(nullptr, BufferDeleter{0});
  void* memory = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (memory == nullptr) throw std::bad_alloc();
  return Buffer(static_cast<std::uint8_t*>(memory), BufferDeleter{size});
}

void BufferDeleter::operator()(std::uint8_t* buffer) const noexcept {
  if (buffer != nullptr) VirtualFree(buffer, 0, MEM_RELEASE);
}

bool FileHandle::Close() noexcept {
  if (native_ == kNone) return true;
  HANDLE handle = reinterpret_cast<HANDLE>(native_);
  native_ = kNone;
  return CloseHandle(handle) != 0;
}

// Share mode 0 holds a file for sole use: no other open succeeds while it is open.
FileHandle OpenInputFile(const std::string& path) {
  HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return FileHandle();
  FileHandle file(reinterpret_cast<intptr_t>(handle));
  if (GetFileType(handle) != FILE_TYPE_DISK) return FileHandle();
  return file;
}

FileHandle OpenOutputFile(const std::string& path) {
  HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return FileHandle();
  FileHandle file(reinterpret_cast<intptr_t>(handle));
  // Old contents go only once the file is held; a device such as NUL is written as it is.
  if (GetFileType(handle) == FILE_TYPE_DISK && !SetEndOfFile(handle)) return FileHandle();
  return file;
}

int64_t FileLength(const FileHandle& file) {
  LARGE_INTEGER zero{}, end{};
  if (!SetFilePointerEx(Native(file), zero, &end, FILE_END) ||
      !SetFilePointerEx(Native(file), zero, nullptr, FILE_BEGIN)) {
    return -1;
  }
  return end.QuadPart;
}

bool ReadFully(const FileHandle& file, void* buffer, std::size_t length) {
  // One read returns at most about 1 or 2 GiB, so a large file takes several.
  auto* next = static_cast<char*>(buffer);
  while (length > 0) {
    std::size_t got = 0;
    if (!ReadSome(file, next, length, &got) || got == 0) return false;
    next += got;
    length -= got;
  }
  return true;
}

bool WriteOnce(const FileHandle& file, const void* data, std::size_t length) {
  if (length == 0) return true;
  if (length > MAXDWORD) return false;
  DWORD written = 0;
  return WriteFile(Native(file), data, static_cast<DWORD>(length), &written, nullptr) &&
         written == length;
}

bool ReadSome(const FileHandle& file, void* buffer, std::size_t capacity, std::size_t* got) {
  const DWORD request = capacity > 0x40000000 ? 0x40000000 : static_cast<DWORD>(capacity);
  DWORD read = 0;
  const bool ok = ReadFile(Native(file), buffer, request, &read, nullptr) != 0;
  *got = ok ? read : 0;
  return ok;
}

bool WriteFully(const FileHandle& file, const void* data, std::size_t length) {
  const auto* next = static_cast<const char*>(data);
  while (length > 0) {
    const DWORD request = length > 0x40000000 ? 0x40000000 : static_cast<DWORD>(length);
    DWORD written = 0;
    if (!WriteFile(Native(file), next, request, &written, nullptr) || written == 0) return false;
    next += written;
    length -= written;
  }
  return true;
}

bool ReplacementFile::Open(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return false;
  }
  // Share mode 0 fails while another program has the file open, and is held until Commit.
  HANDLE existing = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (existing == INVALID_HANDLE_VALUE) {
    if (GetLastError() != ERROR_FILE_NOT_FOUND) return false;
  } else {
    held_ = FileHandle(reinterpret_cast<intptr_t>(existing));
    if (GetFileType(existing) != FILE_TYPE_DISK) {  // a device such as NUL, written as it is
      held_.Close();
      file_ = OpenOutputFile(path);
      return static_cast<bool>(file_);
    }
  }
  target_ = path;
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary_ = path + "." + std::to_string(random()) + ".tmp";
    HANDLE handle = CreateFileA(temporary_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      file_ = FileHandle(reinterpret_cast<intptr_t>(handle));
      return true;
    }
    if (GetLastError() != ERROR_FILE_EXISTS) break;
  }
  temporary_.clear();
  return false;
}

bool ReplacementFile::Commit() {
  if (!file_.Close()) return false;
  if (temporary_.empty()) return true;
  // The existing file is let go only now: the rename replaces it.
  held_.Close();
  if (!MoveFileExA(temporary_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING)) return false;
  temporary_.clear();
  return true;
}

ReplacementFile::~ReplacementFile() {
  file_.Close();
  if (!temporary_.empty()) DeleteFileA(temporary_.c_str());
}
