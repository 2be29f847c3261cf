#include "Platform.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <new>
#include <vector>

#include "Exception.h"

namespace {

constexpr std::string_view kLineBreak = "\n";

bool WriteLineTo(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fwrite(kLineBreak.data(), 1, kLineBreak.size(), stream);
  return std::fflush(stream) == 0 && !std::ferror(stream);
}

}  // namespace

void PlatformInit() {
  // Only the character type comes from the environment: it names the system's code page.
  std::setlocale(LC_CTYPE, "");
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

void WriteConsoleLine(std::string_view text) {
  if (!WriteLineTo(stdout, text)) throw EConsoleError();
}

void WriteErrorLine(std::string_view text) noexcept { WriteLineTo(stderr, text); }

void ShowWarning(const char* text, const char*) noexcept { WriteErrorLine(std::string_view(text)); }

std::string ProgramPath(const char* argv0) {
  std::vector<char> buffer(256);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return argv0 != nullptr ? argv0 : "";
    if (static_cast<std::size_t>(n) < buffer.size()) return std::string(buffer.data(), n);
    buffer.resize(buffer.size() * 2);
  }
}

std::size_t CharLength(const char* text, std::size_t remaining, std::mbstate_t* state) {
  std::size_t n = std::mbrlen(text, remaining, state);
  if (n == 0 || n > remaining) {  // a NUL, or an invalid (-1) or incomplete (-2) sequence
    *state = std::mbstate_t{};
    return 1;
  }
  return n;
}

Buffer AllocateBuffer(std::size_t size) {
  if (size == 0) return Buffer(nullptr, BufferDeleter{0});
  void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::bad_alloc();
  madvise(memory, size, MADV_HUGEPAGE);  // a hint: without huge pages the buffer still works
  return Buffer(static_cast<std::uint8_t*>(memory), BufferDeleter{size});
}

void BufferDeleter::operator()(std::uint8_t* buffer) const noexcept {
  if (buffer != nullptr) munmap(buffer, size);
}

bool FileHandle::Close() noexcept {
  if (native_ == kNone) return true;
  int fd = static_cast<int>(native_);
  native_ = kNone;
  return close(fd) == 0;
}

namespace {

// Opens path with flags, without blocking on a FIFO, and takes the sole-use lock.
FileHandle OpenLocked(const std::string& path, int flags, struct stat* info) {
  int fd = open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return FileHandle();
  FileHandle file(fd);
  if (fstat(fd, info) != 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) return FileHandle();
  // Writes and reads block as usual from here on.
  if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) return FileHandle();
  return file;
}

}  // namespace

FileHandle OpenInputFile(const std::string& path) {
  struct stat info;
  FileHandle file = OpenLocked(path, O_RDONLY, &info);
  if (file && !S_ISREG(info.st_mode)) return FileHandle();
  return file;
}

FileHandle OpenOutputFile(const std::string& path) {
  struct stat info;
  FileHandle file = OpenLocked(path, O_WRONLY | O_CREAT, &info);
  // A device such as /dev/full cannot be truncated and is written as it is.
  if (file && S_ISREG(info.st_mode) && ftruncate(static_cast<int>(file.Native()), 0) != 0) {
    return FileHandle();
  }
  return file;
}

int64_t FileLength(const FileHandle& file) {
  int fd = static_cast<int>(file.Native());
  off_t length = lseek(fd, 0, SEEK_END);
  if (length < 0 || lseek(fd, 0, SEEK_SET) != 0) return -1;
  return length;
}

bool ReadFully(const FileHandle& file, void* buffer, std::size_t length) {
  // One read returns at most about 2 GiB, so a large file takes several.
  auto* next = static_cast<char*>(buffer);
  while (length > 0) {
    ssize_t n = read(static_cast<int>(file.Native()), next, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    next += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

bool WriteOnce(const FileHandle& file, const void* data, std::size_t length) {
  if (length == 0) return true;
  ssize_t n;
  do {
    n = write(static_cast<int>(file.Native()), data, length);
  } while (n < 0 && errno == EINTR);
  return n >= 0 && static_cast<std::size_t>(n) == length;
}
