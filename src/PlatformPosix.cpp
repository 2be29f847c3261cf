#include "Platform.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <random>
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
  // A closed standard descriptor would be the number the next open() returns, and the program's
  // own files would then receive console text. Opened read-only, writes to it still fail.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF && open("/dev/null", O_RDONLY) != fd) break;
  }
  // Only the character type comes from the environment: it names the system's code page.
  std::setlocale(LC_CTYPE, "");
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

void WriteConsoleLine(std::string_view text) {
  if (!WriteLineTo(stdout, text)) throw EConsoleError();
}

void WriteErrorLine(std::string_view text) noexcept { WriteLineTo(stderr, text); }

void WriteErrorText(std::string_view text) noexcept {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

bool StandardErrorIsTerminal() { return isatty(2) == 1; }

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

unsigned UsableProcessorCount() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<unsigned>(count) : 1;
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
  ssize_t n;
  do {
    n = write(static_cast<int>(file.Native()), data, length);
  } while (n < 0 && errno == EINTR);
  return n >= 0 && static_cast<std::size_t>(n) == length;
}

bool ReadSome(const FileHandle& file, void* buffer, std::size_t capacity, std::size_t* got) {
  ssize_t n;
  do {
    n = read(static_cast<int>(file.Native()), buffer, capacity);
  } while (n < 0 && errno == EINTR);
  *got = n > 0 ? static_cast<std::size_t>(n) : 0;
  return n >= 0;
}

bool WriteFully(const FileHandle& file, const void* data, std::size_t length) {
  const auto* next = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t n = write(static_cast<int>(file.Native()), next, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    next += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

namespace {

// The temporary file beside target: its folder, a dot, its name, and a random suffix, created
// exclusively with the permissions a new file would get.
FileHandle CreateTemporaryBeside(const std::string& target, std::string* temporary) {
  const std::size_t slash = target.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    *temporary = folder + "." + name + "." + std::to_string(random()) + ".tmp";
    const int fd = open(temporary->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return FileHandle(fd);
    if (errno != EEXIST) break;
  }
  temporary->clear();
  return FileHandle();
}

}  // namespace

bool ReplacementFile::Open(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return false;
    if (!S_ISREG(info.st_mode)) {  // a device, written as it is
      file_ = OpenLocked(path, O_WRONLY, &info);
      return static_cast<bool>(file_);
    }
    // The new file goes where a symbolic link points, so that the link stays a link.
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return false;
    target_ = resolved;
    std::free(resolved);
    held_ = OpenLocked(target_, O_RDONLY, &info);
    if (!held_) return false;
  } else {
    target_ = path;
  }
  file_ = CreateTemporaryBeside(target_, &temporary_);
  return static_cast<bool>(file_);
}

bool ReplacementFile::Commit() {
  if (!file_.Close()) return false;
  if (temporary_.empty()) return true;
  if (rename(temporary_.c_str(), target_.c_str()) != 0) return false;
  temporary_.clear();
  held_.Close();
  return true;
}

ReplacementFile::~ReplacementFile() {
  file_.Close();
  if (!temporary_.empty()) unlink(temporary_.c_str());
}
