#include "Platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// Opens path with flags, without blocking on a FIFO, and takes the lock: the sole-use lock, or
// the shared lock of a reader.
FileHandle OpenLocked(const std::string& path, int flags, struct stat* info, int lock = LOCK_EX) {
  int fd = open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return FileHandle();
  FileHandle file(fd);
  if (fstat(fd, info) != 0 || flock(fd, lock | LOCK_NB) != 0) return FileHandle();
  // Writes and reads block as usual from here on.
  if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) return FileHandle();
  return file;
}

}  // namespace

FileHandle OpenInputFile(const std::string& path, InputUse use) {
  struct stat info;
  FileHandle file = OpenLocked(path, O_RDONLY, &info, use == InputUse::Sole ? LOCK_EX : LOCK_SH);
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

namespace {

// The path of the file mapped last, for the failure line of a read the file can no longer
// serve: the system raises SIGBUS for a page beyond the end of a file cut short.
char mappedPath[4096];
std::size_t mappedPathLength = 0;

void OnBusError(int) {
  static const char kFailure[] = "Error reading file: ";
  [[maybe_unused]] ssize_t written = write(STDOUT_FILENO, kFailure, sizeof kFailure - 1);
  written = write(STDOUT_FILENO, mappedPath, mappedPathLength);
  written = write(STDOUT_FILENO, "\n", 1);
  _exit(1);
}

}  // namespace

FileMapping MapInputFile(const FileHandle& file, std::uint64_t length, const std::string& path) {
  if (length == 0 || length > SIZE_MAX) return {};
  mappedPathLength = std::min(path.size(), sizeof mappedPath);
  std::memcpy(mappedPath, path.data(), mappedPathLength);
  struct sigaction action {};
  action.sa_handler = OnBusError;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, nullptr);
  void* memory = mmap(nullptr, static_cast<std::size_t>(length), PROT_READ, MAP_SHARED,
                      static_cast<int>(file.Native()), 0);
  if (memory == MAP_FAILED) return {};
  // Read front to back, mostly: the system may read ahead.
  madvise(memory, static_cast<std::size_t>(length), MADV_SEQUENTIAL);
  return {static_cast<const std::uint8_t*>(memory), static_cast<std::size_t>(length)};
}

void FileMapping::Release() const noexcept {
  // A shared mapping of a file that is only read loses nothing: its pages come back from the
  // file's cache when they are touched again.
  if (data_ != nullptr) madvise(const_cast<std::uint8_t*>(data_), size_, MADV_DONTNEED);
}

void FileMapping::Unmap() noexcept {
  if (data_ != nullptr) munmap(const_cast<std::uint8_t*>(data_), size_);
  data_ = nullptr;
  size_ = 0;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat first, second;
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

int64_t FileLength(const FileHandle& file) {
  int fd = static_cast<int>(file.Native());
  off_t length = lseek(fd, 0, SEEK_END);
  if (length < 0 || lseek(fd, 0, SEEK_SET) != 0) return -1;
  return length;
}

bool SeekTo(const FileHandle& file, std::int64_t position) {
  return lseek(static_cast<int>(file.Native()), static_cast<off_t>(position), SEEK_SET) == position;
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

// Has transfer (a pread or a pwrite of the bytes from done on) move all length bytes from
// position on, in as many requests as the system needs; false on an error or an early end.
template <typename Transfer>
bool TransferAt(std::int64_t position, std::size_t length, Transfer transfer) {
  for (std::size_t done = 0; done < length;) {
    const ssize_t n = transfer(done, length - done, static_cast<off_t>(position + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool ReadFullyAt(const FileHandle& file, std::int64_t position, void* buffer, std::size_t length) {
  auto* bytes = static_cast<char*>(buffer);
  return TransferAt(position, length, [&](std::size_t done, std::size_t n, off_t at) {
    return pread(static_cast<int>(file.Native()), bytes + done, n, at);
  });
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

bool WriteFullyAt(const FileHandle& file, std::int64_t position, const void* data,
                  std::size_t length) {
  const auto* bytes = static_cast<const char*>(data);
  return TransferAt(position, length, [&](std::size_t done, std::size_t n, off_t at) {
    return pwrite(static_cast<int>(file.Native()), bytes + done, n, at);
  });
}

bool IsFolder(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::vector<std::string> ListFolder(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

namespace {

// The temporary file an interruption removes, or none. Read by the signal handler, so it is set
// and cleared atomically and points to text that lives until it is cleared.
std::atomic<const char*> InterruptedTemporary{nullptr};
bool EraseMeterOnInterruption = false;
constexpr int kInterruptions[] = {SIGINT, SIGTERM, SIGHUP};

// Holds the interruptions back while it lives; one that came meanwhile is handled as it goes.
class InterruptionsHeld {
 public:
  InterruptionsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (const int signal : kInterruptions) sigaddset(&held, signal);
    pthread_sigmask(SIG_BLOCK, &held, &previous_);
  }
  ~InterruptionsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  InterruptionsHeld(const InterruptionsHeld&) = delete;
  InterruptionsHeld& operator=(const InterruptionsHeld&) = delete;

 private:
  sigset_t previous_;
};

void OnInterruption(int signal) {
  if (const char* temporary = InterruptedTemporary.load()) unlink(temporary);
  if (EraseMeterOnInterruption) {
    constexpr char kErase[] = "\r      \r";
    [[maybe_unused]] const ssize_t n = write(2, kErase, sizeof kErase - 1);
  }
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// A new file in a folder under a short name that always fits and says where it came from,
// removed when the object goes unless Commit put it in place. The name stays short so that a
// folder whose names are near the system's limit still takes it.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string& folder) {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      char name[64];
      std::snprintf(name, sizeof name, ".quillmere-raw.%08x.partial", random());
      path_ = folder + name;
      // An interruption between creating the file and recording it would leave the file behind.
      const InterruptionsHeld held;
      const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) {
        file_ = FileHandle(fd);
        InterruptedTemporary.store(path_.c_str());
        return;
      }
      if (errno != EEXIST) break;
    }
    error_ = errno;
    path_.clear();
  }
  ~TemporaryFile() {
    file_.Close();
    if (!path_.empty()) {
      unlink(path_.c_str());
      InterruptedTemporary.store(nullptr);
    }
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  explicit operator bool() const { return static_cast<bool>(file_); }
  // Why the file could not be made: errno.
  int Error() const { return error_; }
  const FileHandle& File() const { return file_; }
  int Descriptor() const { return static_cast<int>(file_.Native()); }
  bool Close() { return file_.Close(); }
  // Renames the closed file to target; false when the folder refuses.
  bool Commit(const std::string& target) {
    if (rename(path_.c_str(), target.c_str()) != 0) return false;
    InterruptedTemporary.store(nullptr);
    path_.clear();
    return true;
  }

 private:
  std::string path_;
  FileHandle file_;
  int error_ = 0;
};

// The path a chain of symbolic links at path ends at, the last link's destination when it does
// not exist (a dangling link), or path itself when it is no link.
std::string FollowLinks(std::string path) {
  for (int depth = 0; depth < 40; ++depth) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) break;
    std::vector<char> buffer(static_cast<std::size_t>(info.st_size) + 256);
    const ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0 || static_cast<std::size_t>(n) >= buffer.size()) break;
    const std::string destination(buffer.data(), static_cast<std::size_t>(n));
    const std::size_t slash = path.find_last_of('/');
    path = destination.front() == '/' || slash == std::string::npos
               ? destination
               : path.substr(0, slash + 1) + destination;
  }
  return path;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// True when a new file can stand in the place of the open file: it has no other name, and no
// extended attributes (access-control entries are stored as such), which a copy could lose.
bool NothingTiesToPlace(int fd, const struct stat& info) {
  if (info.st_nlink != 1) return false;
  const ssize_t attributes = flistxattr(fd, nullptr, 0);
  return attributes == 0 || (attributes < 0 && (errno == ENOTSUP || errno == ENOSYS));
}

// Replaces the contents of the open file with the data.
WriteOutcome WriteInPlace(const FileHandle& file, const void* data, std::size_t length) {
  if (ftruncate(static_cast<int>(file.Native()), 0) != 0) return WriteOutcome::NotWritten;
  if (!WriteFully(file, data, length)) return WriteOutcome::LeftIncomplete;
  return WriteOutcome::Written;
}

// Whether a temporary that could not be made (errno error) leaves writing in place as the answer.
//   EACCES, EPERM   the folder does not let the process make a file: in place
//   EROFS           the folder is read-only (the file itself was opened): in place
//   ENAMETOOLONG    the folder's names are near the limit: in place
//   EMFILE, ENFILE  no descriptor left: a failure, since writing in place would lose the old
//   ENOSPC, EDQUOT    contents on the next shortage; the same for a full disk or quota,
//   ENOMEM, EIO       a shortage of memory and an error of the device,
//   anything else     and whatever else.
bool WriteInPlaceWithoutTemporary(int error) {
  return error == EACCES || error == EPERM || error == EROFS || error == ENAMETOOLONG;
}

// Gives the temporary file the existing file's owner, group and mode; false when the process
// may not.
bool TakeOver(int fd, const struct stat& old) {
  struct stat info;
  if (fstat(fd, &info) != 0) return false;
  if ((info.st_uid != old.st_uid || info.st_gid != old.st_gid) &&
      fchown(fd, old.st_uid, old.st_gid) != 0) {
    return false;
  }
  return fchmod(fd, old.st_mode & 07777) == 0;
}

}  // namespace

void CleanUpOnInterruption(bool eraseMeter) {
  EraseMeterOnInterruption = eraseMeter;
  for (const int signal : kInterruptions) std::signal(signal, OnInterruption);
}

FileHandle OpenScratchFile(const std::string& folder) {
  const std::string where = folder.empty() ? "." : folder;
#ifdef O_TMPFILE
  // A file that never has a name: nothing is left behind, whatever ends the program.
  const int unnamed = open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (unnamed >= 0) return FileHandle(unnamed);
#endif
  // Where the file system cannot make one, a named file removed at once.
  std::string path = folder + ".quillmere-scratch.XXXXXX";
  const InterruptionsHeld held;
  const int fd = mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return FileHandle();
  unlink(path.c_str());
  return FileHandle(fd);
}

WriteResult WriteReplacing(const std::string& path, const void* data, std::size_t length) {
  const std::string target = FollowLinks(path);
  struct stat info;
  FileHandle existing;
  if (stat(target.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {WriteOutcome::NotOpened};
    // Opened for writing, so that a file the process may not write is refused, as the first
    // program refuses it; held until the new file is in place.
    existing = OpenLocked(target, O_WRONLY, &info);
    if (!existing) return {WriteOutcome::NotOpened};
    if (!S_ISREG(info.st_mode)) {  // a device, written as it is
      return {WriteFully(existing, data, length) && existing.Close() ? WriteOutcome::Written
                                                                     : WriteOutcome::NotWritten};
    }
    if (!NothingTiesToPlace(static_cast<int>(existing.Native()), info)) {
      return {WriteInPlace(existing, data, length)};
    }
  }

  TemporaryFile temporary(FolderOf(target));
  if (!temporary && !WriteInPlaceWithoutTemporary(temporary.Error())) {
    return {WriteOutcome::NoTemporary, std::strerror(temporary.Error())};
  }
  if (!temporary || (existing && !TakeOver(temporary.Descriptor(), info))) {
    // No temporary here, or none that can take the old file's owner: the file itself is
    // written.
    if (!existing) {
      existing = OpenLocked(target, O_WRONLY | O_CREAT, &info);
      if (!existing) return {WriteOutcome::NotOpened};
    }
    return {WriteInPlace(existing, data, length)};
  }
  if (!WriteFully(temporary.File(), data, length) || !temporary.Close()) {
    return {WriteOutcome::NotWritten};
  }
  if (temporary.Commit(target)) return {WriteOutcome::Written};
  // A rename the folder refuses (another user's file in a sticky folder): written in place.
  if (existing) return {WriteInPlace(existing, data, length)};
  return {WriteOutcome::NotWritten};
}
