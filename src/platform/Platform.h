// What differs between the platforms the program runs on: console output, the program's own
// path, the system code page, files held for sole use, and how a library warning is shown.
// Everything else in the program is the same on every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Prepares the process: the system code page for path scanning, write failures on pipes and
// size-limited files reported as errors instead of ending the process by a signal, and standard
// input, output and error held open (on the null device, read-only, when they were closed), so
// that no file the program opens takes their place.
void PlatformInit();

// Writes text and a line break to standard output and flushes it; throws EConsoleError when
// the line cannot be written.
void WriteConsoleLine(std::string_view text);

// Writes text and a line break to standard error; failures are ignored, since there is
// nowhere left to report them.
void WriteErrorLine(std::string_view text) noexcept;

// Writes text, without a line break, to standard error; failures are ignored.
void WriteErrorText(std::string_view text) noexcept;

// True when standard error is a terminal (a console on Windows).
bool StandardErrorIsTerminal();

// Puts a library warning before the user, titled caption where the platform shows a title; the
// program goes on afterwards.
void ShowWarning(const char* text, const char* caption) noexcept;

// The full path of the running program's file as the system reports it; argv0 only when the
// system cannot tell.
std::string ProgramPath(const char* argv0);

// The number of bytes of the character that starts at text in the system code page (at least
// 1, at most remaining). An invalid or incomplete sequence counts as one byte.
std::size_t CharLength(const char* text, std::size_t remaining, std::mbstate_t* state);

// The number of processors the process may run on (its affinity), at least 1.
unsigned UsableProcessorCount();

// Frees a buffer made by AllocateBuffer.
struct BufferDeleter {
  std::size_t size = 0;
  void operator()(std::uint8_t* buffer) const noexcept;
};
using Buffer = std::unique_ptr<std::uint8_t[], BufferDeleter>;

// A buffer of size bytes, contents undefined, for a whole input file or a large working array
// (see LargeAllocator). Where the system offers huge pages they back it, so that filling a large
// map takes a few hundred page faults instead of hundreds of thousands. Throws std::bad_alloc
// when there is no memory for it.
Buffer AllocateBuffer(std::size_t size);

// An allocator for large working arrays that are filled once and worked on whole (the grids of
// the void fill): blocks of a MiB or more come from AllocateBuffer, so that huge pages back them
// where the system offers them; smaller ones from the heap.
template <typename T>
struct LargeAllocator {
  using value_type = T;
  static constexpr std::size_t kLargeBytes = std::size_t{1} << 20;

  LargeAllocator() = default;
  template <typename U>
  explicit LargeAllocator(const LargeAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n >= kLargeBytes / sizeof(T)) {
      if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
      return reinterpret_cast<T*>(AllocateBuffer(n * sizeof(T)).release());
    }
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* block, std::size_t n) noexcept {
    if (n >= kLargeBytes / sizeof(T)) {
      BufferDeleter{n * sizeof(T)}(reinterpret_cast<std::uint8_t*>(block));
    } else {
      std::allocator<T>().deallocate(block, n);
    }
  }
  // Elements made without a value are left as they come (a new block's pages are zero), so
  // that resize touches no memory: whoever fills a large array first touches its pages, which
  // several threads can share.
  template <typename U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
  template <typename U, typename... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
  friend bool operator==(const LargeAllocator&, const LargeAllocator&) noexcept { return true; }
};

template <typename T>
using LargeVector = std::vector<T, LargeAllocator<T>>;

// An open file, closed when the handle goes.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(intptr_t native) : native_(native) {}
  FileHandle(FileHandle&& other) noexcept : native_(other.native_) { other.native_ = kNone; }
  FileHandle& operator=(FileHandle&& other) noexcept {
    if (this != &other) {
      Close();
      native_ = other.native_;
      other.native_ = kNone;
    }
    return *this;
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() { Close(); }

  explicit operator bool() const { return native_ != kNone; }
  intptr_t Native() const { return native_; }
  // Closes the file now; false if the system reported an error on closing.
  bool Close() noexcept;

 private:
  static constexpr intptr_t kNone = -1;
  intptr_t native_ = kNone;
};

// A file's bytes mapped for reading only, shared with the system's file cache: no private copy
// is made. Pages come in as they are touched, and Release hands back the ones the process holds
// (they stay in the cache), so that a map larger than memory is read in passes without holding
// it. Unmapped when it goes.
class FileMapping {
 public:
  FileMapping() = default;
  FileMapping(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  FileMapping(FileMapping&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  FileMapping& operator=(FileMapping&& other) noexcept {
    if (this != &other) {
      Unmap();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  FileMapping(const FileMapping&) = delete;
  FileMapping& operator=(const FileMapping&) = delete;
  ~FileMapping() { Unmap(); }

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  // Drops the mapped pages the process holds; the bytes read the same afterwards.
  void Release() const noexcept;

 private:
  void Unmap() noexcept;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// Maps the first length bytes of the open file at path for reading; an empty mapping when the
// system cannot (no address space for it, or length 0). Should another process cut the file short
// while it is mapped, reading the bytes it lost ends the program with the line
// "Error reading file: PATH" and status 1 where the system tells (Linux), as a failed read would.
FileMapping MapInputFile(const FileHandle& file, std::uint64_t length, const std::string& path);

// How an input is held while it is open: for sole use, or shared with other readers (a file
// being written is refused either way).
enum class InputUse { Sole, SharedRead };

// Opens an existing regular file for reading, held as use says while it is open. An empty
// handle when that is not possible (missing, not a regular file, unreadable, held elsewhere).
FileHandle OpenInputFile(const std::string& path, InputUse use);

// Opens the file at path for writing, or creates it, held for sole use; a regular file's old
// contents are discarded only once the file is held. An empty handle when that is not possible
// (a directory, an uncreatable path, a file held elsewhere).
FileHandle OpenOutputFile(const std::string& path);

// True when the paths a and b both name one existing file, by its identity (device and file
// number), not by its name: links and other spellings of a path count.
bool SameFile(const std::string& a, const std::string& b);

// The file's length in bytes, or -1 when it cannot be learnt.
int64_t FileLength(const FileHandle& file);

// Reads exactly length bytes from the current position (after FileLength, the file's start);
// false on an error or an early end.
bool ReadFully(const FileHandle& file, void* buffer, std::size_t length);

// Reads exactly length bytes from position bytes after the file's start, one request where the
// system allows it; false on an error or an early end. The file's position is left undefined.
bool ReadFullyAt(const FileHandle& file, std::int64_t position, void* buffer, std::size_t length);

// Moves the file's position to position bytes from its start; false on an error.
bool SeekTo(const FileHandle& file, std::int64_t position);

// Reads at most capacity bytes at the current position into buffer and sets *got to their
// number, 0 at the end of the file; false on an error.
bool ReadSome(const FileHandle& file, void* buffer, std::size_t capacity, std::size_t* got);

// Writes all length bytes, in as many requests as the system needs; false on any failure.
bool WriteFully(const FileHandle& file, const void* data, std::size_t length);

// Writes all length bytes from position bytes after the file's start; false on any failure. The
// file's position is left undefined.
bool WriteFullyAt(const FileHandle& file, std::int64_t position, const void* data,
                  std::size_t length);

// A new, empty file in folder ("" for the current one, otherwise ending in a directory
// delimiter) for reading and writing, which no other program opens and the system removes when
// it is closed or the program ends however it ends: on Linux it has no name at all, elsewhere a
// hidden one. For samples that are decoded once and then read where they lie. An empty handle
// when it cannot be made.
FileHandle OpenScratchFile(const std::string& folder);

// The names of the entries of a folder ("" for the current one, otherwise ending in a directory
// delimiter), without "." and "..", in no particular order; none when it cannot be read.
std::vector<std::string> ListFolder(const std::string& folder);

// True when path names a folder.
bool IsFolder(const std::string& path);

// What became of a file written by WriteReplacing.
enum class WriteOutcome {
  Written,
  NotOpened,       // the path cannot be written: nothing was changed
  NotWritten,      // writing failed: nothing was changed
  NoTemporary,     // no temporary file could be made for a cause that writing in place would
                   // not escape (no descriptors, memory or space left): nothing was changed
  LeftIncomplete,  // writing in place failed: the file holds part of the data
};
struct WriteResult {
  WriteResult(WriteOutcome what, std::string why = {}) : outcome(what), cause(std::move(why)) {}
  WriteOutcome outcome;
  std::string cause;  // for NoTemporary: the system's message
};

// Writes length bytes as the whole file at path, keeping what was there until the new contents
// are complete where that is possible. A new file, or one that nothing ties to its place, is
// written under a temporary name beside it and renamed over it, with the old file's mode, owner
// and group. The file itself is written in place instead when something ties it to its place (other
// names, extended attributes or access-control entries), when the folder does not let a new file
// be made there or renamed (no permission, a read-only folder, a sticky folder, a name too long
// for the temporary), or when the temporary cannot take the old file's owner; any other reason
// not to have a temporary is a failure that leaves the file untouched. Symbolic links are
// followed, so that a link stays a link. A device is written as it is. The file is held for sole
// use while it is written; a file held elsewhere, or that the process may not write, is not
// opened. The temporary file is removed on any failure, and on an interruption.
WriteResult WriteReplacing(const std::string& path, const void* data, std::size_t length);

// Has SIGINT, SIGTERM and SIGHUP (Ctrl-C, Ctrl-Break and closing the console on Windows) remove
// WriteReplacing's temporary file and erase the progress meter (when eraseMeter) before the
// process ends as the interruption would have ended it.
void CleanUpOnInterruption(bool eraseMeter);

// Writes length bytes with one write request at the current position; false unless all of
// them were written.
bool WriteOnce(const FileHandle& file, const void* data, std::size_t length);
