#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <random>
#include <string>
#include <new>
#include <vector>

#include "Exception.h"
#include "Platform.h"

namespace {

// The streams are switched to binary mode, so the line break is written as it stands.
constexpr std::string_view kLineBreak = "\r\n";

// The console behind a standard stream, or none when it is redirected.
HANDLE ConsoleOf(std::FILE* stream) {
  HANDLE handle = GetStdHandle(stream == stdout ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) ? handle : nullptr;
}

// Writes text to a console as UTF-16, so that it reads right whatever the console's own code
// page; the console's code page is left as the user has it. The text is in the process's code
// page: UTF-8 under the programs' manifest, the system's own on Windows that ignore it.
bool WriteToConsole(HANDLE console, std::string_view text) {
  if (text.empty()) return true;
  const int size = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
  if (length <= 0) return false;
  std::vector<wchar_t> wide(static_cast<std::size_t>(length));
  MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), length);
  DWORD written = 0;
  return WriteConsoleW(console, wide.data(), static_cast<DWORD>(length), &written, nullptr) &&
         written == static_cast<DWORD>(length);
}

// A redirected stream gets the bytes as they are: UTF-8 under the manifest.
bool WriteTo(std::FILE* stream, std::string_view text) {
  if (HANDLE console = ConsoleOf(stream)) return std::fflush(stream) == 0 && WriteToConsole(console, text);
  std::fwrite(text.data(), 1, text.size(), stream);
  return std::fflush(stream) == 0 && !std::ferror(stream);
}

bool WriteLineTo(std::FILE* stream, std::string_view text) {
  return WriteTo(stream, std::string(text) + std::string(kLineBreak));
}

HANDLE Native(const FileHandle& file) { return reinterpret_cast<HANDLE>(file.Native()); }

// A path in the ANSI code page (UTF-8 where the manifest's setting holds) as the wide string the
// W functions take: they have no length limit of their own, so a path of any length reaches the
// system whole, a \\?\ prefix included.
std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

std::string Narrow(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string narrow(static_cast<std::size_t>(n - 1), '\0');
  WideCharToMultiByte(CP_ACP, 0, text, -1, narrow.data(), n, nullptr, nullptr);
  return narrow;
}

}  // namespace

void PlatformInit() {
  // Text mode would turn the CR LF of every line into CR CR LF.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

void WriteConsoleLine(std::string_view text) {
  if (!WriteLineTo(stdout, text)) throw EConsoleError();
}

void WriteErrorLine(std::string_view text) noexcept {
  try {
    WriteLineTo(stderr, text);
  } catch (...) {  // nowhere left to report it
  }
}

void WriteErrorText(std::string_view text) noexcept {
  try {
    WriteTo(stderr, text);
  } catch (...) {  // nowhere left to report it
  }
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

FileMapping MapInputFile(const FileHandle& file, std::uint64_t length, const std::string&) {
  if (length == 0 || length > SIZE_MAX) return {};
  HANDLE section = CreateFileMappingW(reinterpret_cast<HANDLE>(file.Native()), nullptr,
                                      PAGE_READONLY, static_cast<DWORD>(length >> 32),
                                      static_cast<DWORD>(length), nullptr);
  if (section == nullptr) return {};
  void* view = MapViewOfFile(section, FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(length));
  // The view keeps the section alive.
  CloseHandle(section);
  if (view == nullptr) return {};
  return {static_cast<const std::uint8_t*>(view), static_cast<std::size_t>(length)};
}

void FileMapping::Release() const noexcept {
  // Unlocking pages that are not locked takes them out of the working set; they stay cached.
  if (data_ != nullptr) VirtualUnlock(const_cast<std::uint8_t*>(data_), size_);
}

void FileMapping::Unmap() noexcept {
  if (data_ != nullptr) UnmapViewOfFile(data_);
  data_ = nullptr;
  size_ = 0;
}

bool FileHandle::Close() noexcept {
  if (native_ == kNone) return true;
  HANDLE handle = reinterpret_cast<HANDLE>(native_);
  native_ = kNone;
  return CloseHandle(handle) != 0;
}

// Share mode 0 holds a file for sole use: no other open succeeds while it is open.
FileHandle OpenInputFile(const std::string& path, InputUse use) {
  const DWORD share = use == InputUse::Sole ? 0 : FILE_SHARE_READ;
  HANDLE handle = CreateFileW(Wide(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return FileHandle();
  FileHandle file(reinterpret_cast<intptr_t>(handle));
  if (GetFileType(handle) != FILE_TYPE_DISK) return FileHandle();
  return file;
}

FileHandle OpenOutputFile(const std::string& path) {
  HANDLE handle = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return FileHandle();
  FileHandle file(reinterpret_cast<intptr_t>(handle));
  // Old contents go only once the file is held; a device such as NUL is written as it is.
  if (GetFileType(handle) == FILE_TYPE_DISK && !SetEndOfFile(handle)) return FileHandle();
  return file;
}

namespace {

// The volume and file number of the file at path, asking for no access, so that a file held by
// another program is still known.
bool FileIdentity(const std::string& path, BY_HANDLE_FILE_INFORMATION* info) {
  HANDLE handle = CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool known = GetFileInformationByHandle(handle, info) != 0;
  CloseHandle(handle);
  return known;
}

}  // namespace

bool SameFile(const std::string& a, const std::string& b) {
  BY_HANDLE_FILE_INFORMATION first, second;
  return FileIdentity(a, &first) && FileIdentity(b, &second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

int64_t FileLength(const FileHandle& file) {
  LARGE_INTEGER zero{}, end{};
  if (!SetFilePointerEx(Native(file), zero, &end, FILE_END) ||
      !SetFilePointerEx(Native(file), zero, nullptr, FILE_BEGIN)) {
    return -1;
  }
  return end.QuadPart;
}

bool SeekTo(const FileHandle& file, std::int64_t position) {
  LARGE_INTEGER at{};
  at.QuadPart = position;
  return SetFilePointerEx(Native(file), at, nullptr, FILE_BEGIN) != 0;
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

namespace {

// Has transfer (a ReadFile or a WriteFile of the bytes from done on, at the offset an OVERLAPPED
// names: a synchronous handle waits for it) move all length bytes from position on, at most
// 1 GiB a request; false on an error or an early end.
template <typename Transfer>
bool TransferAt(std::int64_t position, std::size_t length, Transfer transfer) {
  for (std::size_t done = 0; done < length;) {
    const std::size_t left = length - done;
    const DWORD request = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
    const auto offset = static_cast<std::uint64_t>(position) + done;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD moved = 0;
    if (!transfer(done, request, &moved, &at) || moved == 0) return false;
    done += moved;
  }
  return true;
}

}  // namespace

bool ReadFullyAt(const FileHandle& file, std::int64_t position, void* buffer, std::size_t length) {
  auto* bytes = static_cast<char*>(buffer);
  return TransferAt(position, length,
                    [&](std::size_t done, DWORD n, DWORD* moved, OVERLAPPED* at) {
                      return ReadFile(Native(file), bytes + done, n, moved, at) != 0;
                    });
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

bool WriteFullyAt(const FileHandle& file, std::int64_t position, const void* data,
                  std::size_t length) {
  const auto* bytes = static_cast<const char*>(data);
  return TransferAt(position, length,
                    [&](std::size_t done, DWORD n, DWORD* moved, OVERLAPPED* at) {
                      return WriteFile(Native(file), bytes + done, n, moved, at) != 0;
                    });
}

FileHandle OpenScratchFile(const std::string& folder) {
  // A hidden file that the system deletes when its last handle closes, however the program
  // ends; kept in the cache rather than written out where memory allows.
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, ".quillmere-scratch.%08x", random());
    HANDLE handle = CreateFileW(
        Wide(folder + name).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
        CREATE_NEW,
        FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle != INVALID_HANDLE_VALUE) return FileHandle(reinterpret_cast<intptr_t>(handle));
    if (GetLastError() != ERROR_FILE_EXISTS) break;
  }
  return FileHandle();
}

bool IsFolder(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::vector<std::string> ListFolder(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(Wide(folder + "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = Narrow(found.cFileName);
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

namespace {

// The temporary file an interruption removes, or none (see WriteReplacing).
std::atomic<const wchar_t*> InterruptedTemporary{nullptr};
bool EraseMeterOnInterruption = false;

// Runs on a thread of its own when the console sends an event; the default handler, which ends
// the process, runs after it.
BOOL WINAPI OnInterruption(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  // The file is open for deletion by others, so it goes when the process ends.
  if (const wchar_t* temporary = InterruptedTemporary.load()) DeleteFileW(temporary);
  if (EraseMeterOnInterruption) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), "\r      \r", 8, &written, nullptr);
  }
  return FALSE;
}

// A new file in a folder under a short name that says where it came from, removed when the
// object goes unless it was renamed into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string& folder) {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      char name[64];
      std::snprintf(name, sizeof name, ".quillmere-raw.%08x.partial", random());
      path_ = Wide(folder + name);
      HANDLE handle = CreateFileW(path_.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE,
                                  nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle != INVALID_HANDLE_VALUE) {
        file_ = FileHandle(reinterpret_cast<intptr_t>(handle));
        InterruptedTemporary.store(path_.c_str());
        return;
      }
      if (GetLastError() != ERROR_FILE_EXISTS) break;
    }
    error_ = GetLastError();
    path_.clear();
  }
  ~TemporaryFile() {
    file_.Close();
    if (!path_.empty()) {
      DeleteFileW(path_.c_str());
      InterruptedTemporary.store(nullptr);
    }
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  explicit operator bool() const { return static_cast<bool>(file_); }
  // Why the file could not be made: GetLastError's code.
  DWORD Error() const { return error_; }
  const FileHandle& File() const { return file_; }
  bool Close() { return file_.Close(); }
  // Puts the closed file in target's place: an existing file is replaced keeping its attributes
  // and access-control entries. False when that fails.
  bool Commit(const std::string& target, bool replace) {
    const BOOL done =
        replace ? ReplaceFileW(Wide(target).c_str(), path_.c_str(), nullptr,
                               REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
                : MoveFileExW(path_.c_str(), Wide(target).c_str(), 0);
    if (!done) return false;
    InterruptedTemporary.store(nullptr);
    path_.clear();
    return true;
  }

 private:
  std::wstring path_;
  FileHandle file_;
  DWORD error_ = 0;
};

// Whether a temporary that could not be made (error) leaves writing in place as the answer: a
// folder that refuses a new file (no access, write-protected media, a name too long for the
// temporary) does; a shortage of handles, memory or disk space, or a device error, does not.
bool WriteInPlaceWithoutTemporary(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT ||
         error == ERROR_FILENAME_EXCED_RANGE || error == ERROR_PATH_NOT_FOUND ||
         error == ERROR_INVALID_NAME;
}

// The system's message for error, on one line.
std::string SystemMessage(DWORD error) {
  char text[512];
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           error, 0, text, sizeof text, nullptr);
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == '.')) --n;
  if (n == 0) return "system error " + std::to_string(error);
  return std::string(text, n);
}

std::string FolderOf(const std::string& path) {
  const std::size_t end = path.find_last_of("\\/:");
  return end == std::string::npos ? "" : path.substr(0, end + 1);
}

// Opens path for writing, held for sole use; creates it when create is set.
FileHandle OpenForWriting(const std::string& path, bool create) {
  HANDLE handle = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr,
                              create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  return handle == INVALID_HANDLE_VALUE ? FileHandle()
                                        : FileHandle(reinterpret_cast<intptr_t>(handle));
}

WriteOutcome WriteInPlace(const FileHandle& file, const void* data, std::size_t length) {
  if (!SetEndOfFile(Native(file))) return WriteOutcome::NotWritten;
  if (!WriteFully(file, data, length)) return WriteOutcome::LeftIncomplete;
  return WriteOutcome::Written;
}

}  // namespace

void CleanUpOnInterruption(bool eraseMeter) {
  EraseMeterOnInterruption = eraseMeter;
  SetConsoleCtrlHandler(OnInterruption, TRUE);
}

WriteResult WriteReplacing(const std::string& path, const void* data, std::size_t length) {
  const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return {WriteOutcome::NotOpened};
  }
  // Share mode 0 fails while another program has the file open; a read-only file is refused.
  FileHandle existing = OpenForWriting(path, false);
  if (!existing && GetLastError() != ERROR_FILE_NOT_FOUND) return {WriteOutcome::NotOpened};
  if (existing) {
    if (GetFileType(Native(existing)) != FILE_TYPE_DISK) {  // a device such as NUL
      return {WriteFully(existing, data, length) && existing.Close() ? WriteOutcome::Written
                                                                     : WriteOutcome::NotWritten};
    }
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(Native(existing), &information) ||
        information.nNumberOfLinks != 1) {
      return {WriteInPlace(existing, data, length)};
    }
  }
  TemporaryFile temporary(FolderOf(path));
  if (!temporary) {
    if (!WriteInPlaceWithoutTemporary(temporary.Error())) {
      return {WriteOutcome::NoTemporary, SystemMessage(temporary.Error())};
    }
    if (!existing) existing = OpenForWriting(path, true);
    if (!existing) return {WriteOutcome::NotOpened};
    return {WriteInPlace(existing, data, length)};
  }
  if (!WriteFully(temporary.File(), data, length) || !temporary.Close()) {
    return {WriteOutcome::NotWritten};
  }
  // The existing file is let go only now: the replacement takes its place.
  const bool replace = static_cast<bool>(existing);
  existing.Close();
  if (temporary.Commit(path, replace)) return {WriteOutcome::Written};
  if (!replace) return {WriteOutcome::NotWritten};
  existing = OpenForWriting(path, false);
  if (!existing) return {WriteOutcome::NotWritten};
  return {WriteInPlace(existing, data, length)};
}
