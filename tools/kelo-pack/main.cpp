// kelo-pack: seals movies into scene packages, opens packages back into movies, and checks a folder of
// packages against its keys file.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "framework/FileOps.h"
#include "framework/Status.h"
#include "framework/SystemPath.h"
#include "framework/Text.h"
#include "scene/KeysFile.h"
#include "scene/Package.h"
#include "scene/Stream.h"
#include "tools/kelo-pack/SwfCheck.h"

namespace kelo {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNotRegular = "cannot open: not a regular file (a device, a pipe or a socket)";
// The longest first line of a --key-file that is read as a key.
constexpr std::size_t kMaxKeyLineBytes = 4096;

constexpr const char* kHelp = R"(Usage:
  kelo-pack seal (--key KEY | --key-file FILE) [--force] MOVIE PACKAGE
  kelo-pack open (--key KEY | --key-file FILE) [--raw] PACKAGE MOVIE
  kelo-pack check --keys KEYS_FILE DIR
  kelo-pack --help

Scene packages are SWF movies encrypted with RC6-32/20 in ECB mode. The cipher key comes from the scene key:
its MD5 digest as 32 lower-case hex digits is the key text, and characters 0, 1, 4, 5, ..., 28, 29 of that
text make the 64-byte RC6 key.

  seal    Writes PACKAGE: MOVIE followed by 15 filler bytes, every whole 16-byte block of that encrypted,
          the remaining 0 to 15 bytes stored as they are. A MOVIE that is not a whole SWF file (as check
          tells it) is refused unless --force is given.
  open    Writes MOVIE the way the program loads a scene: decrypts the whole of PACKAGE and keeps all but
          its last 15 bytes. When the result is not a whole SWF file (a wrong key, or no scene package),
          nothing is written and the exit code is 1, unless --raw is given.
  check   For every package that KEYS_FILE lists, opens DIR/NAME (streamed, in pieces) and checks that the movie starts
          with an SWF signature ("FWS", "CWS" or "ZWS") and that the length in its header matches the movie
          (for CWS and ZWS, the movie after decompression). Prints one row per package: name, size,
          signature, version and result.

Options:
  --key KEY        the scene key: printable ASCII characters, blanks included
  --key-file FILE  the scene key is the first line of FILE, without its line end (for keys with blanks)
  --force          seal: seal MOVIE even when it is not a whole SWF file
  --raw            open: write the decrypted bytes whatever they are
  --keys FILE      the keys file: UTF-8 text, one NAME=KEY line per package, split at the first "=";
                   blank lines and lines starting with "#" are ignored. The program reads the same file
                   (KELO_keys.ini) beside the packages.
  --help           shows this text

Output files are written to a new file beside them and renamed into place, so a failure (a file-size
limit included) leaves an existing file as it was and no temporary file behind; a replaced file keeps
its permission bits. Only regular files are written: an output that is a link, a named pipe, a device or
the input itself is refused. Input files must be regular files (a named pipe or a device is refused,
never waited on). seal and open read and write in pieces: memory does not grow with the movie.

Exit codes: 0 success, 1 failure (the message names the file and the reason), 2 wrong usage.
)";

struct UsageError : Error {
  using Error::Error;
};

std::string Quote(const fs::path& path) { return path.string(); }

[[noreturn]] void FailFile(const fs::path& path, const std::string& what, int error) {
  Status::System(error, Quote(path) + ": " + what).Throw();
}

// An open descriptor, closed when the object goes.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes and reports a failure (the last chance to hear about a failed write).
  void Close(const fs::path& path) {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) FailFile(path, "cannot close", errno);
  }

 private:
  int fd_;
};

// Opens a regular file for reading under a shared lock, so a package that the program holds locked is
// refused. The open does not wait: a named pipe in the file's place is refused like a device.
Fd OpenForReading(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) FailFile(path, "cannot open", errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) FailFile(path, "cannot open", errno);
  if (S_ISDIR(st.st_mode)) FailFile(path, "cannot open", EISDIR);
  if (!S_ISREG(st.st_mode)) throw Error(Quote(path) + ": " + kNotRegular);
  if (::flock(fd.get(), LOCK_SH | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) throw Error(Quote(path) + ": locked by another program");
    FailFile(path, "cannot lock", errno);
  }
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) FailFile(path, "cannot open", errno);
  return fd;
}

// A file opened for reading (OpenForReading), as a stream, with its size.
struct InputFile {
  explicit InputFile(const fs::path& path)
      : fd(OpenForReading(path)), stream(fd.get(), Quote(path)), size(stream.Size().ValueOrThrow()) {}
  Fd fd;
  FileStream stream;
  int64_t size;
};

// Refuses an output that is anything but a regular file, or that is the input itself: the output is
// replaced by a new file, and a device, a pipe or a link in its place (/dev/null, run as root) or the
// movie being sealed must never be that.
void CheckOutput(const fs::path& path, const InputFile& input) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return;
    FailFile(path, "cannot look at the output", errno);
  }
  if (S_ISLNK(st.st_mode))
    throw Error(Quote(path) +
                ": the output is a link; kelo-pack writes only regular files (name the file itself)");
  if (S_ISDIR(st.st_mode)) FailFile(path, "cannot write the output", EISDIR);
  if (!S_ISREG(st.st_mode))
    throw Error(Quote(path) +
                ": the output is not a regular file (a device, a pipe or a socket); kelo-pack "
                "writes only regular files");
  struct stat in;
  if (::fstat(input.fd.get(), &in) == 0 && in.st_dev == st.st_dev && in.st_ino == st.st_ino)
    throw Error(Quote(path) + ": the output is the input file; name another output");
}

// ".NAME." and six random letters or digits, beside the output.
std::string TemporaryName(const fs::path& folder, const std::string& name) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char random[6] = {};
  if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
    for (unsigned char& r : random) r = static_cast<unsigned char>(std::rand());
  std::string suffix;
  for (const unsigned char r : random) suffix += kLetters[r % (sizeof kLetters - 1)];
  return (folder / std::string(".").append(name).append(".").append(suffix)).string();
}

// Blocks the signals that end the program while a temporary file has a name, so that it is removed
// before a pending signal takes effect (when the set is unblocked again).
class EndingSignalsBlocked {
 public:
  EndingSignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE}) sigaddset(&set, signal);
    ::sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~EndingSignalsBlocked() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }
  EndingSignalsBlocked(const EndingSignalsBlocked&) = delete;
  EndingSignalsBlocked& operator=(const EndingSignalsBlocked&) = delete;

 private:
  sigset_t old_;
};

// Writes `path` through `write` into a new file beside it, then renames it into place; an existing file
// at `path` stays as it was on any failure. The new file has no name while it is written (O_TMPFILE), so
// nothing is left behind whatever ends the program; it is named (".NAME.XXXXXX") only for the rename. Where
// the file system has no unnamed files, a named temporary file is written with the ending signals held
// off and removed on every failure.
void WriteAtomically(const fs::path& path, const InputFile& input,
                     const std::function<void(FileStream&)>& write) {
  CheckOutput(path, input);
  const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  // Appended rather than "." + temporary: GCC 12 at -O3 reports a false -Wrestrict inside that
  // operator+, a known false positive.
  std::string temp = (folder / std::string(".").append(path.filename().string()).append(".XXXXXX")).string();
  // A file that is replaced keeps its permission bits; a new one gets what the umask leaves.
  struct stat old;
  mode_t mode;
  if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    mode = old.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  Fd fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  const bool unnamed = fd.get() >= 0;
  std::optional<EndingSignalsBlocked> held;
  if (!unnamed) {
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)
      FailFile(path, "cannot create a file in its folder", errno);
    held.emplace();
    fd = Fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0) FailFile(path, "cannot create a file in its folder", errno);
  }
  bool named = !unnamed;
  try {
    if (::fchmod(fd.get(), mode) != 0) FailFile(path, "cannot set permissions", errno);
    FileStream stream(fd.get(), Quote(path));
    write(stream);
    stream.Sync().ThrowIfFailed();
    if (unnamed) {
      held.emplace();
      const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
      int linked = -1;
      // A fresh random name each try; linkat takes it or finds it taken.
      for (int attempt = 0; attempt < 100 && linked != 0; ++attempt) {
        temp = TemporaryName(folder, path.filename().string());
        linked = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW);
        if (linked != 0 && errno != EEXIST) FailFile(path, "cannot name the new file", errno);
      }
      if (linked != 0) FailFile(path, "cannot name the new file", EEXIST);
      named = true;
    }
    fd.Close(path);
    if (::rename(temp.c_str(), path.c_str()) != 0) FailFile(path, "cannot replace", errno);
  } catch (...) {
    if (named) ::unlink(temp.c_str());
    throw;
  }
}

// The options and operands of one command line.
struct CommandLine {
  std::string command;
  std::map<std::string, std::string> options;  // a flag's value is empty
  std::vector<std::string> operands;
};

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  struct Syntax {
    std::vector<std::string> options;  // options with a value
    std::vector<std::string> flags;    // options without one
    std::size_t operands;
  };
  static const std::map<std::string, Syntax> kSyntax = {{"seal", {{"--key", "--key-file"}, {"--force"}, 2}},
                                                        {"open", {{"--key", "--key-file"}, {"--raw"}, 2}},
                                                        {"check", {{"--keys"}, {}, 1}}};
  if (args.empty()) throw UsageError("no command given");
  CommandLine line;
  line.command = args[0];
  const auto syntax = kSyntax.find(line.command);
  if (syntax == kSyntax.end()) throw UsageError("unknown command: " + line.command);
  const std::vector<std::string>& allowed = syntax->second.options;
  const std::vector<std::string>& flags = syntax->second.flags;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      line.operands.insert(line.operands.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                           args.end());
      break;
    }
    if (!arg.starts_with("--")) {
      line.operands.push_back(arg);
      continue;
    }
    if (std::find(flags.begin(), flags.end(), arg) != flags.end()) {
      if (!line.options.emplace(arg, "").second) throw UsageError(arg + " given twice");
      continue;
    }
    if (std::find(allowed.begin(), allowed.end(), arg) == allowed.end()) {
      throw UsageError("unknown option for " + line.command + ": " + arg);
    }
    if (i + 1 == args.size()) throw UsageError(arg + " needs a value");
    if (!line.options.emplace(arg, args[++i]).second) throw UsageError(arg + " given twice");
  }
  if (line.operands.size() != syntax->second.operands) {
    throw UsageError(line.command + " takes " + std::to_string(syntax->second.operands) + " operand(s), " +
                     std::to_string(line.operands.size()) + " given");
  }
  return line;
}

// The scene key from --key or --key-file.
UString SceneKeyOf(const CommandLine& line) {
  const auto key = line.options.find("--key");
  const auto keyFile = line.options.find("--key-file");
  if ((key == line.options.end()) == (keyFile == line.options.end())) {
    throw UsageError(line.command + " needs either --key KEY or --key-file FILE");
  }
  if (key != line.options.end()) {
    UString sceneKey = FromUtf8(key->second);
    if (const auto why = SceneKeyProblem(sceneKey)) throw UsageError("--key: " + *why);
    return sceneKey;
  }
  const fs::path path = keyFile->second;
  const Result<FileHead> read = ReadFileHead(FromSystemPath(path), kMaxKeyLineBytes + 1);
  if (!read) {
    if (read.status().code() == StatusCode::NotRegularFile) throw Error(Quote(path) + ": " + kNotRegular);
    if (read.status().code() == StatusCode::IsFolder) FailFile(path, "cannot open", EISDIR);
    read.status().WithContext(Quote(path)).Throw();
  }
  const FileHead& head = *read;
  const std::size_t end = head.bytes.find('\n');
  if (end == std::string::npos && head.bytes.size() > kMaxKeyLineBytes) {
    throw Error(Quote(path) + ": first line: longer than " + std::to_string(kMaxKeyLineBytes) +
                " bytes, not a key");
  }
  std::string first = head.bytes.substr(0, end);
  if (first.starts_with("\xEF\xBB\xBF")) first.erase(0, 3);
  if (first.ends_with('\r')) first.pop_back();
  UString sceneKey = FromUtf8(first);
  if (const auto why = SceneKeyProblem(sceneKey)) throw Error(Quote(path) + ": first line: " + *why);
  return sceneKey;
}

// The SWF check of the first `size` bytes of the stream, read from its start in pieces (memory does not
// grow with the movie); `shortRead` is the error when fewer come. The stream is left at its start.
SwfCheckResult CheckPrefix(FileStream& stream, int64_t size, const std::string& shortRead) {
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  stream.Seek(0).ThrowIfFailed();
  SwfChecker checker;
  std::string piece(kPiece, '\0');
  for (int64_t left = size; left > 0;) {
    const std::size_t want = static_cast<std::size_t>(std::min<int64_t>(left, static_cast<int64_t>(kPiece)));
    const std::size_t got = stream.Read(piece.data(), want).ValueOrThrow();
    if (got == 0) throw Error(shortRead);
    checker.Add(std::string_view(piece.data(), got));
    left -= static_cast<int64_t>(got);
  }
  stream.Seek(0).ThrowIfFailed();
  return checker.Finish();
}

int Seal(const CommandLine& line) {
  const UString keyText = PackageKeyText(SceneKeyOf(line));
  const fs::path moviePath = line.operands[0], packagePath = line.operands[1];
  InputFile movie(moviePath);
  if (!line.options.contains("--force")) {
    const SwfCheckResult swf =
        CheckPrefix(movie.stream, movie.size, Quote(moviePath) + ": changed while being read");
    if (!swf.ok) {
      throw Error(Quote(moviePath) + ": not a whole SWF movie (" + swf.detail +
                  "); --force seals it all the same");
    }
  }
  WriteAtomically(packagePath, movie, [&](FileStream& package) {
    SealPackage(package, movie.stream, movie.size, keyText, Quote(moviePath)).ThrowIfFailed();
  });
  return 0;
}

// The decrypted movie of `check`, written piece by piece into the SWF check.
class CheckSink final : public Stream {
 public:
  explicit CheckSink(SwfChecker& checker) : checker_(checker) {}
  Result<std::size_t> Read(void*, std::size_t) override {
    return Status(StatusCode::Io, "write-only stream");
  }
  Status Write(const void* buffer, std::size_t size) override {
    checker_.Add(std::string_view(static_cast<const char*>(buffer), size));
    position_ += static_cast<int64_t>(size);
    return {};
  }
  Result<int64_t> Size() const override { return position_; }
  Result<int64_t> Position() const override { return position_; }
  Status Seek(int64_t) override { return Status(StatusCode::Io, "sequential stream"); }

 private:
  SwfChecker& checker_;
  int64_t position_ = 0;
};

// Writes what it is given to a file and into an SWF check as well, so the movie is checked as it is
// written, without reading it back.
class CheckedFileSink final : public Stream {
 public:
  CheckedFileSink(FileStream& file, SwfChecker* checker) : file_(file), checker_(checker) {}
  Result<std::size_t> Read(void*, std::size_t) override {
    return Status(StatusCode::Io, "write-only stream");
  }
  Status Write(const void* buffer, std::size_t size) override {
    if (checker_) checker_->Add(std::string_view(static_cast<const char*>(buffer), size));
    return file_.Write(buffer, size);
  }
  Result<int64_t> Size() const override { return file_.Size(); }
  Result<int64_t> Position() const override { return file_.Position(); }
  Status Seek(int64_t) override { return Status(StatusCode::Io, "sequential stream"); }

 private:
  FileStream& file_;
  SwfChecker* checker_;
};

int Open(const CommandLine& line) {
  const UString keyText = PackageKeyText(SceneKeyOf(line));
  const fs::path packagePath = line.operands[0], moviePath = line.operands[1];
  InputFile package(packagePath);
  const std::optional<int64_t> movieBytes = PackageMovieBytes(package.size);
  if (!movieBytes) {
    throw Error(Quote(packagePath) + ": not a scene package: " + std::to_string(package.size) +
                " bytes, fewer than the 15 filler bytes every package ends with");
  }
  const bool raw = line.options.contains("--raw");
  WriteAtomically(moviePath, package, [&](FileStream& movieFile) {
    SwfChecker checker;
    CheckedFileSink movie(movieFile, raw ? nullptr : &checker);
    if (const Status opened = OpenPackage(movie, package.stream, package.size, keyText, Quote(packagePath));
        !opened) {
      throw Error("cannot decrypt " + Quote(packagePath) + " into " + Quote(moviePath) + ": " +
                  opened.message());
    }
    if (raw) return;
    const SwfCheckResult swf = checker.Finish();
    if (!swf.ok) {
      throw Error(Quote(packagePath) + ": the decrypted movie is not a whole SWF file (" + swf.detail +
                  "): a wrong key, or not a scene package; --raw writes it all the same");
    }
  });
  return 0;
}

int Check(const CommandLine& line) {
  const auto keys = line.options.find("--keys");
  if (keys == line.options.end()) throw UsageError("check needs --keys KEYS_FILE");
  const fs::path dir = line.operands[0];
  const KeysFile file = KeysFile::Load(keys->second).ValueOrThrow();
  if (file.Entries().empty()) throw Error(keys->second + ": lists no packages");
  if (!fs::is_directory(dir)) throw Error(Quote(dir) + ": not a folder");

  std::printf("%-20s %10s  %-9s  %-7s  %s\n", "package", "size", "signature", "version", "result");
  int failed = 0;
  for (const SceneKeyEntry& entry : file.Entries()) {
    const std::string name = ToUtf8(entry.name);
    std::string size = "-", signature = "-", version = "-", result;
    bool ok = false;
    try {
      if (name.find('/') != std::string::npos || name == "." || name == "..") {
        throw Error("not a bare file name");
      }
      // Streamed: the package is read and decrypted in pieces that go straight to the check.
      const fs::path path = dir / name;
      InputFile package(path);
      const int64_t packageBytes = package.size;
      size = std::to_string(packageBytes);
      if (packageBytes < kPackageFillerBytes) throw Error("shorter than the 15 filler bytes");
      SwfChecker checker;
      CheckSink movie(checker);
      OpenPackage(movie, package.stream, packageBytes, PackageKeyText(entry.key), Quote(path))
          .ThrowIfFailed();
      const SwfCheckResult swf = checker.Finish();
      if (!swf.signature.empty()) signature = swf.signature;
      if (swf.version >= 0) version = std::to_string(swf.version);
      ok = swf.ok;
      result = swf.ok ? "ok" : "FAILED: " + swf.detail + (swf.signature.empty() ? " (wrong key?)" : "");
    } catch (const std::bad_alloc&) {
      result = "FAILED: not enough memory to check it";
    } catch (const std::exception& e) {
      result = std::string("FAILED: ") + e.what();
    }
    failed += ok ? 0 : 1;
    std::printf("%-20s %10s  %-9s  %-7s  %s\n", name.c_str(), size.c_str(), signature.c_str(),
                version.c_str(), result.c_str());
  }
  std::printf("%zu packages, %d failed\n", file.Entries().size(), failed);
  return failed == 0 ? 0 : 1;
}

int Run(const std::vector<std::string>& args) {
  if (std::find(args.begin(), args.end(), "--help") != args.end() ||
      std::find(args.begin(), args.end(), "-h") != args.end()) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  static const std::map<std::string, int (*)(const CommandLine&)> kCommands = {
      {"seal", Seal}, {"open", Open}, {"check", Check}};
  CommandLine line = ParseCommandLine(args);
  return kCommands.at(line.command)(line);
}

}  // namespace
}  // namespace kelo

int main(int argc, char** argv) {
  // A file-size limit makes a write fail (EFBIG), which is reported and cleaned up like any other failed
  // write, instead of ending the program with the new file half made.
  std::signal(SIGXFSZ, SIG_IGN);
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    return kelo::Run(args);
  } catch (const kelo::UsageError& e) {
    std::fprintf(stderr, "kelo-pack: %s\nTry 'kelo-pack --help'.\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kelo-pack: %s\n", e.what());
    return 1;
  }
}
