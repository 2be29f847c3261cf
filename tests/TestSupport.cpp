#include "TestSupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>

TempDir::TempDir() {
  char pattern[] = "/tmp/quillmere-test-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests may leave read-only directories behind; open them up so they can be removed.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteText(const std::string& path, const std::string& text) {
  WriteBytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::uint8_t> RawOf(const std::vector<std::uint16_t>& samples) {
  std::vector<std::uint8_t> raw;
  for (std::uint16_t s : samples) {
    raw.push_back(static_cast<std::uint8_t>(s & 0xff));
    raw.push_back(static_cast<std::uint8_t>(s >> 8));
  }
  return raw;
}

std::string QuillmereExe() { return QUILLMERE_EXE; }
std::string QuillmereRawExe() { return QUILLMERE_RAW_EXE; }

std::string ProgramName(const std::string& exe) { return exe.substr(exe.find_last_of('/') + 1); }

bool UnderWine() {
#ifdef QUILLMERE_EMULATOR
  return true;
#else
  return false;
#endif
}

namespace {

constexpr int kRunTimeoutSeconds = 240;

// Checks that every line break is CR LF and returns the text with plain LF.
std::string FromCrLf(const std::string& text, const char* stream) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
      ADD_FAILURE() << stream << " has a line without CR LF: " << text;
    }
    plain += text[i];
  }
  return plain;
}

RunResult RunOnce(const RunOptions& options) {
  const std::string program = options.program.empty() ? QuillmereExe() : options.program;
  std::vector<std::string> argStrings{program};
#ifdef QUILLMERE_EMULATOR
  argStrings.insert(argStrings.begin(), QUILLMERE_EMULATOR);
#endif
  argStrings.insert(argStrings.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Pipes rather than files, so that limits set in the child never cut what it prints.
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (options.stderrTerminal) {
    // The terminal's side for the program replaces the pipe's writing end; the test reads the
    // other side. Output processing is off, so the bytes arrive as the program wrote them.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
      throw std::runtime_error("pty");
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) throw std::runtime_error("pty slave");
    struct termios mode;
    tcgetattr(slave, &mode);
    mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tcsetattr(slave, TCSANOW, &mode);
    close(err[0]);
    close(err[1]);
    err[0] = master;
    err[1] = slave;
  }
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    if (in < 0 || dup2(in, 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0) _exit(125);
    if (!options.dir.empty() && chdir(options.dir.c_str()) != 0) _exit(125);
    for (const auto& e : options.env) putenv(const_cast<char*>(e.c_str()));
#ifdef QUILLMERE_EMULATOR
    // The tests' own Wine prefix, no Wine diagnostics, and no display for a message box to wait on.
    setenv("WINEPREFIX", QUILLMERE_WINEPREFIX, 1);
    setenv("WINEARCH", QUILLMERE_WINEARCH, 1);
    setenv("WINEDEBUG", "-all", 1);
    unsetenv("DISPLAY");
#endif
    if (options.inChild) options.inChild();
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  RunResult result;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  // A run that hangs (Wine at start-up, say) fails here, naming the command, instead of
  // stalling the whole suite.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kRunTimeoutSeconds);
  for (int open = 2; open > 0;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      std::string command;
      for (const auto& a : argStrings) command += " " + a;
      ADD_FAILURE() << "timed out after " << kRunTimeoutSeconds << " s:" << command;
      for (auto& fd : fds) {
        if (fd.fd >= 0) close(fd.fd);
      }
      break;
    }
    if (poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  struct rusage usage {};
  while (wait4(pid, &status, 0, &usage) < 0) {
  }
  result.peakKiB = static_cast<std::uint64_t>(usage.ru_maxrss);
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.rawOut = result.out;
  if (UnderWine()) {
    result.out = FromCrLf(result.out, "stdout");
    result.err = FromCrLf(result.err, "stderr");
  }
  return result;
}

}  // namespace

void UseProcessors(int count) {
  cpu_set_t all, kept;
  CPU_ZERO(&kept);
  if (sched_getaffinity(0, sizeof all, &all) != 0) return;
  for (int cpu = 0; cpu < CPU_SETSIZE && count > 0; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &kept);
      --count;
    }
  }
  sched_setaffinity(0, sizeof kept, &kept);
}

RunResult RunProgram(const RunOptions& options) {
  RunResult result = RunOnce(options);
  // Both programs write a line before anything can fail. Under load, Wine now and then ends a
  // program before it has run, with status 1 and not a byte written (once in a few hundred runs
  // here); such a run never reached the program, and it is made again, at most twice.
  for (int again = 0; again < 2 && UnderWine() && result.status == 1 && result.signal == 0 &&
                      result.rawOut.empty() && result.err.empty();
       ++again) {
    std::cerr << "Wine ended the program before it ran; running it again:";
    for (const std::string& arg : options.args) std::cerr << " " << arg;
    std::cerr << "\n";
    result = RunOnce(options);
  }
  return result;
}

std::string Banner() {
  return "\nQuillmere 1.0 by Olvenhart\nTurn a heightmap file into a 16-bit PNG image\n\n";
}

std::string RawBanner() {
  return "\nQuillmere 1.0 by Olvenhart\nTurn a 16-bit PNG image into a heightmap file\n\n";
}

std::string Usage(const std::string& exe) {
  return "Usage: " + ProgramName(exe) +
         (exe == QuillmereExe() ? " Heightmap.raw" : " Heightmap.png") +
         " [I]\n"
         "If the optional \"I\" parameter is specified then the image\n"
         "will be inverted (flipped vertically)\n";
}

std::string LastLine(const std::string& out) {
  const std::size_t end = out.size() - 1;
  const std::size_t start = out.rfind('\n', end - 1) + 1;
  return out.substr(start, end - start);
}
