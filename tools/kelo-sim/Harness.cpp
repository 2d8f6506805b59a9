/*
 * Drives the program on a headless platform from a text script, one line at a time, and sends
 * every observation to a trace sink. Run splits each line and looks its verb up in a static table
 * that gives the word counts, whether a running program is needed, and the member function that
 * handles it. Event verbs act on the platform and then trace the course step, ending the run when
 * the platform has terminated. Fixture verbs create, change or inspect entries through directory
 * descriptors. Those descriptors are anchored at the app-data folder, and the data folder's
 * identity is checked against the one recorded at construction. End traces the exit code, the
 * sorted file list and the progress file, after which "start" may begin a further run.
 */
#include "tools/kelo-sim/Harness.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <istream>
#include <limits>
#include <map>
#include <sstream>
#include <system_error>
#include <utility>

#include "app/Entry.h"
#include "backends/headless/HeadlessPlatform.h"
#include "course/Schedule.h"
#include "framework/SystemPath.h"
#include "scene/KeysFile.h"
#include "scene/Package.h"
#include "scene/Umd5.h"
#include "swf/Writer.h"
#include "tools/kelo-sim/ScriptNumbers.h"

namespace kelo::sim {

namespace fs = std::filesystem;

std::optional<std::u16string> ReadQuoted(const std::string& text, size_t& pos) {
  if (pos >= text.size() || text[pos] != '"') return std::nullopt;
  std::string utf8;
  std::u16string out;
  auto flush = [&] {
    out += FromUtf8(utf8);
    utf8.clear();
  };
  for (size_t i = pos + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      flush();
      pos = i + 1;
      return out;
    }
    if (c != '\\') {
      utf8.push_back(c);
      continue;
    }
    if (++i >= text.size()) return std::nullopt;
    if (text[i] == 'u') {
      if (text.size() < i + 5) return std::nullopt;
      const std::string hex = text.substr(i + 1, 4);
      if (hex.size() != 4 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        return std::nullopt;
      }
      // The pending UTF-8 is flushed first, so the code unit lands after the text that came before
      // it and not ahead of it.
      flush();
      out.push_back(static_cast<char16_t>(std::stoul(hex, nullptr, 16)));
      i += 4;
      continue;
    }
    const auto escape = std::find_if(kTraceEscapes.begin(), kTraceEscapes.end(),
                                     [&](const TraceEscape& e) { return e.letter == text[i]; });
    if (escape == kTraceEscapes.end()) return std::nullopt;
    utf8.push_back(static_cast<char>(escape->character));
  }
  return std::nullopt;
}

namespace {

// An open descriptor, closed when it goes.
class Fd {
 public:
  // The handle owns a descriptor: a value of -1 means it holds none. The move constructor leaves
  // the source at -1. Move assignment swaps, so the old descriptor closes when the moved-from
  // object is destroyed.
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Turns an errno value into its message text, used in the error strings.
std::string SystemText(int error) { return std::error_code(error, std::generic_category()).message(); }

// The whole of a regular file read from an open descriptor; nullopt for anything else (a pipe, a device),
// which is never waited on.
std::optional<std::string> ReadRegular(int fd) {
  struct stat st{};
  // The type is checked on the open descriptor itself, so a FIFO or device is rejected before any
  // read could block.
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // An interrupted read is retried. A read error or end of file stops the loop and returns
    // whatever has been read so far.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

// A file the program made (its movie, its progress): read without waiting, empty when it is no regular
// file.
std::string ReadFile(const fs::path& path) {
  // O_NONBLOCK keeps open() from hanging when a FIFO sits at the path. ReadRegular then rejects
  // it, and a failed open (-1) also gives "".
  const Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  return ReadRegular(fd.get()).value_or("");
}

// The fixtures' packages end with "Z" filler bytes; the recorded traces show the scratch file's digest.
constexpr char kFixtureFiller = 'Z';

// A small valid movie that names its scene, so every scene's movie is different.
std::string TestMovie(const std::string& scene) {
  std::vector<std::uint8_t> movie;
  // The file length is first written as 0 and patched by SetFileLength once every tag has been
  // appended.
  swf::AppendFileHeader(movie, swf::Compression::None, 10, 0);
  movie.push_back(0x00);          // stage rectangle with 0-bit fields
  swf::AppendU16(movie, 0x1800);  // 24 fps
  swf::AppendU16(movie, 1);       // one frame
  // For the scene "base8.db" this is <kelo scene="base8.db"/>. The tag length is that text's size
  // plus one for the NUL pushed after it.
  const std::string xml = "<kelo scene=\"" + scene + "\"/>";
  swf::AppendTagHeader(movie, swf::kTagMetadata, xml.size() + 1, /*longForm=*/true);
  movie.insert(movie.end(), xml.begin(), xml.end());
  movie.push_back(0);
  swf::AppendTag(movie, swf::kTagShowFrame, {});
  swf::AppendTag(movie, swf::kTagEnd, {});
  swf::SetFileLength(movie);
  return {movie.begin(), movie.end()};
}

// A printable ASCII key of the given length; `with_blanks` puts blanks into it.
std::string TestKey(const std::string& scene, int length, bool with_blanks) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789!#%&*+-:;<>?@";
  std::string key;
  // Hashes the scene name into a seed by xor-and-multiply, so each scene gets its own key and the
  // same key on every run.
  uint32_t h = 2166136261u;
  for (char c : scene) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
  for (int i = 0; i < length; ++i) {
    // A linear congruential step. Its bits 16 and up pick the character from the alphabet, and
    // sizeof - 1 leaves out the array's terminating NUL.
    h = h * 1103515245u + 12345u;
    // When blanks are wanted they fall at positions 3, 10, 17, and so on (i % 7 == 3).
    key += (with_blanks && i % 7 == 3) ? ' ' : kAlphabet[(h >> 16) % (sizeof kAlphabet - 1)];
  }
  return key;
}

// UTF-8 text as it is; other bytes above 0x7F as \u00XX, so any encoding stays visible.
std::string QuoteBytes(const std::string& bytes) {
  const UString text = FromUtf8(bytes);
  // If decoding produced no replacement character, the text is quoted as is. Otherwise each byte
  // is rendered on its own.
  if (text.find(u'\uFFFD') == UString::npos) return QuoteForTrace(text);
  std::string out;
  for (const char byte : bytes) {
    const auto c = static_cast<unsigned char>(byte);
    if (c < 0x80) {
      const std::string one = QuoteForTrace(UString(1, c));
      out += one.substr(1, one.size() - 2);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", c);
      out += buf;
    }
  }
  return "\"" + out + "\"";
}

// Splits on any whitespace, ignoring quotes. This is why the handlers that take quoted text parse
// Line::rest instead of these words.
std::vector<std::string> SplitWords(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

}  // namespace

class Harness::Impl {
 public:
  // Members are initialised in declaration order, so trace_ exists before platform_ captures it.
  // Every line the platform traces passes through WithScene first.
  Impl(fs::path app_data, fs::path exe, const RegionalSettings& regional, TraceSink trace)
      : app_data_(std::move(app_data)),
        data_dir_(app_data_ / "KELO"),
        trace_(std::move(trace)),
        platform_(regional, [this](const std::string& line) { trace_(WithScene(line)); }) {
    // Creates app_data/KELO like an installation would, and throws if that fails. The following
    // stat records the folder's device and inode, which PlaceOf compares against on every fixture.
    fs::create_directories(data_dir_);
    struct stat st{};
    if (::stat(data_dir_.c_str(), &st) != 0) throw Error(data_dir_.string() + ": " + SystemText(errno));
    data_dev_ = st.st_dev;
    data_ino_ = st.st_ino;
    platform_.SetLocalAppDataPath(FromSystemPath(app_data_));
    platform_.SetExecutablePath(exe);
    platform_.SetDataAlias(data_dir_.string() + "/");
    // The platform's file digests use the same nonblocking read, so a FIFO hashes as empty content
    // and does not block.
    platform_.SetFileDigest([](const fs::path& file) { return Md5HexDigest(ReadFile(file)); });
    // The clock starts at a fixed moment so that a script without "clock" is still repeatable.
    platform_.SetClock(ToMilliseconds(*EncodeDateTime({2025, 1, 6, 9, 0, 0, 0})));
  }

  ~Impl() {
    // Closing each descriptor held by "lock" also releases its flock.
    for (auto& [name, fd] : locks_) ::close(fd);
  }

  struct Line;
  std::optional<ScriptError> Run(const std::string& raw, int no);
  void End();
  static std::string Help();
  const fs::path& data_dir() const { return data_dir_; }
  bool running() const { return program_ != nullptr; }

 private:
  static std::optional<ScriptError> Fail(int no, std::string message) {
    return ScriptError{no, std::move(message)};
  }
  struct Verb;
  static constexpr std::size_t kAnyCount = std::numeric_limits<std::size_t>::max();
  static const std::vector<Verb>& Verbs();
  // The verbs' handlers (Verbs() says which runs which).
  std::optional<ScriptError> Clock(const Line& line);
  std::optional<ScriptError> Answer(const Line& line);
  std::optional<ScriptError> Trace(const Line& line);
  std::optional<ScriptError> NoPlayer(const Line& line);
  std::optional<ScriptError> Start(const Line& line);
  std::optional<ScriptError> FsCommand(const Line& line);
  std::optional<ScriptError> Wait(const Line& line);
  std::optional<ScriptError> Close(const Line& line);
  std::optional<ScriptError> Logoff(const Line& line);
  std::optional<ScriptError> Course(const Line& line);
  std::optional<ScriptError> Write(const Line& line);
  std::optional<ScriptError> Show(const Line& line);
  std::optional<ScriptError> Remove(const Line& line);
  std::optional<ScriptError> Chmod(const Line& line);
  std::optional<ScriptError> Lock(const Line& line);
  std::optional<ScriptError> Link(const Line& line);
  std::optional<ScriptError> Make(const Line& line);
  std::optional<ScriptError> Umask(const Line& line);
  void Step() {
    // Traces "step N" from the form's course step, or "step 0" while there is no form.
    if (program_)
      trace_("step " + std::to_string(program_->form() ? program_->form()->State().CourseStep : 0));
  }
  // Called after every event verb. When the event made the platform terminate, the run ends here,
  // with no further script line needed.
  void AfterEvent() {
    Step();
    if (program_ && platform_.terminated()) End();
  }
  fs::path DataFile(const std::string& name) const { return data_dir_ / name; }
  // Where a fixture's name is: the folder, open, and the last part of the name. A bare name is in the data
  // folder, ../NAME beside it. The data folder must still be the folder the run began with (not a link
  // put in its place that leads elsewhere), and the fixtures act on the name itself, never through a
  // link: whatever a script does stays inside the run's own folders.
  struct Place {
    // The opened directory, either the data folder or app_data for "../NAME", together with the
    // last part of the name. Callers use it with the *at() calls.
    Fd folder;
    std::string name;
  };
  Place PlaceOf(const std::string& name) const;
  // Writes a regular file at a fixture's name (not through a link, never waiting on a pipe).
  void WriteFixture(const std::string& name, const std::string& bytes) const;
  void InstallCourse();
  // A movie line of a movie that is one of the installed course's gets the package it came from added
  // at its end: movie "$DATA/KELO_Temp.db" md5=... scene=base8.db.
  std::string WithScene(const std::string& line) const;

  fs::path app_data_;
  fs::path data_dir_;
  TraceSink trace_;
  HeadlessPlatform platform_;
  std::unique_ptr<KeloProgram> program_;
  std::map<std::string, int> locks_;
  dev_t data_dev_ = 0;  // the data folder's identity when the run began
  ino_t data_ino_ = 0;
  std::map<std::string, std::string> scene_of_md5_;  // the installed course's movies, by their MD5
};

// Only lines starting with "movie " and containing " md5=" are changed. Everything after the last
// " md5=" must equal a recorded digest exactly, or the line is returned unchanged.
std::string Harness::Impl::WithScene(const std::string& line) const {
  static const std::string kMd5 = " md5=";
  const size_t at = line.rfind(kMd5);
  if (!line.starts_with("movie ") || at == std::string::npos) return line;
  const auto scene = scene_of_md5_.find(line.substr(at + kMd5.size()));
  return scene == scene_of_md5_.end() ? line : line + " scene=" + scene->second;
}

Harness::Impl::Place Harness::Impl::PlaceOf(const std::string& name) const {
  // app_data is opened again on each call. A "../NAME" name is resolved directly in it, with the
  // prefix removed.
  Fd beside(::open(app_data_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (beside.get() < 0) throw Error(app_data_.string() + ": " + SystemText(errno));
  if (name.starts_with("../")) return {std::move(beside), name.substr(3)};
  // "KELO" is opened relative to the app_data descriptor, and its device and inode must match
  // those recorded at construction. Anything else replacing the folder makes the check throw, and
  // RunLine reports that as a script error.
  Fd data(::openat(beside.get(), "KELO", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (data.get() < 0) throw Error(data_dir_.string() + ": " + SystemText(errno));
  struct stat st{};
  if (::fstat(data.get(), &st) != 0 || st.st_dev != data_dev_ || st.st_ino != data_ino_) {
    throw Error(data_dir_.string() +
                ": no longer the data folder the run began with (a link or another folder in its place); "
                "fixtures act only inside the data folder");
  }
  return {std::move(data), name};
}

void Harness::Impl::WriteFixture(const std::string& name, const std::string& bytes) const {
  const Place place = PlaceOf(name);
  // O_NOFOLLOW makes a symlink in the last component fail with ELOOP. With O_NONBLOCK,
  // write-opening a FIFO that has no reader fails with ENXIO instead of blocking. The 0666 mode is
  // reduced by the current umask.
  const Fd fd(::openat(place.folder.get(), place.name.c_str(),
                       O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666));
  if (fd.get() < 0) {
    const int error = errno;
    if (error == ELOOP) throw Error(name + ": a link; kelo-sim writes no file through a link");
    if (error == ENXIO) throw Error(name + ": a named pipe, not a file; kelo-sim writes only regular files");
    throw Error(name + ": cannot be written: " + SystemText(error));
  }
  struct stat st{};
  // The file is only truncated after it is confirmed to be a regular file, which is why O_TRUNC is
  // not passed to open.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
    throw Error(name + ": not a regular file; kelo-sim writes only regular files");
  if (::ftruncate(fd.get(), 0) != 0) throw Error(name + ": cannot be written: " + SystemText(errno));
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write is reported as ENOSPC so that the loop cannot spin forever.
    if (n <= 0) throw Error(name + ": cannot be written: " + SystemText(n < 0 ? errno : ENOSPC));
    done += static_cast<std::size_t>(n);
  }
}

void Harness::Impl::InstallCourse() {
  std::string keys = "# Test course for kelo-sim\n";
  // For each scene, the package holds a small movie sealed with a key generated from its name. The
  // movie's MD5 is recorded for WithScene, and the name=key pair goes into the keys file written
  // last. Only base2.db and base8.db get keys with blanks.
  for (const SceneInfo& scene : kSceneTable) {
    const std::string name = ToUtf8(scene.package);
    const bool blanks = name == "base2.db" || name == "base8.db";
    const std::string key = TestKey(name, scene.key_length, blanks);
    const std::string movie = TestMovie(name);
    WriteFixture(name, SealPackage(movie, PackageKeyText(FromUtf8(key)), kFixtureFiller));
    scene_of_md5_[Md5HexDigest(movie)] = name;
    keys += name + "=" + key + "\n";
  }
  WriteFixture(ToUtf8(kKeysFileName), keys);
}

void Harness::Impl::End() {
  // Requires a running program. Finish supplies the exit code, and the platform is reset before
  // anything is traced, so a later "start" begins fresh.
  const int code = program_->Finish();
  program_.reset();
  platform_.Reset();
  trace_("exit " + std::to_string(code));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(data_dir_))
    names.push_back(entry.path().filename().string());
  // Directory iteration order is unspecified, so the names are sorted to keep the "files" line
  // repeatable.
  std::sort(names.begin(), names.end());
  std::string files = "files";
  for (const auto& n : names) files += " " + n;
  trace_(files);
  const fs::path progress = DataFile("KELO_step.ini");
  if (fs::exists(progress)) {
    // Never waits: a pipe in the progress file's place is no progress.
    const Fd fd(::open(progress.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (const std::optional<std::string> bytes = ReadRegular(fd.get())) {
      trace_("progress " + QuoteBytes(*bytes));
    } else {
      trace_("progress not a regular file");
    }
  }
}

// One script line, split: `words[0]` is the verb, `rest` what follows it and its blank.
struct Harness::Impl::Line {
  // rest is the text after the verb and the single character that follows it. For `write a.txt "x
  // y"`, rest is `a.txt "x y"`.
  int no = 0;
  std::string text;
  std::vector<std::string> words;
  std::string rest;
  const std::string& verb() const { return words[0]; }
};

// A script verb: its usage, what it does (for the help), how many words may follow it, whether it needs a
// running program, how many of its first words name files of the data folder, and what runs it.
struct Harness::Impl::Verb {
  std::string_view name;
  std::string_view usage;
  std::string_view help;  // "\n" continues the text on the next line, under its start
  // least and most bound the number of words after the verb. kAnyCount means there is no upper
  // bound.
  std::size_t least = 0, most = kAnyCount;
  bool running = false;
  // The number of words after the verb that Run checks as bare names or "../NAME" before calling
  // the handler.
  std::size_t names = 0;
  bool fixture = false;  // listed among the fixtures of the data folder in the help
  std::optional<ScriptError> (Harness::Impl::*run)(const Harness::Impl::Line&) = nullptr;
};

const std::vector<Harness::Impl::Verb>& Harness::Impl::Verbs() {
  // Lookup goes by name in this order, and the help lists the rows in the same order. Several
  // verbs share a handler, which then looks at line.verb(): fscommand and post, lock and unlock,
  // symlink and hardlink, fifo and mkdir. Help prints its fixture heading before the first fixture
  // row, so the fixture verbs stay together at the end.
  static const std::vector<Verb> kVerbs = {
      {"clock", "clock YYYY-MM-DD HH:MM:SS[.mmm]", "set the virtual local clock", 2, 2, false, 0, false,
       &Impl::Clock},
      {"no-player", "no-player", "(before start) the player cannot be created", 0, kAnyCount, false, 0, false,
       &Impl::NoPlayer},
      {"start", "start", "start the program; after it has ended, start it again (the next run)", 0, kAnyCount,
       false, 0, false, &Impl::Start},
      {"fscommand", "fscommand \"CMD\" [\"ARGS\"]", "the player raises FSCommand (ARGS default \"\")", 0,
       kAnyCount, true, 0, false, &Impl::FsCommand},
      {"post", "post \"CMD\" [\"ARGS\"]",
       "a player event that arrives while the program is busy: it runs at\nthe next message pump (inside a "
       "scene load)",
       0, kAnyCount, true, 0, false, &Impl::FsCommand},
      {"wait", "wait MS", "advance the clock, running every timer tick that falls due", 1, 1, true, 0, false,
       &Impl::Wait},
      {"close", "close", "a close request from the user (Alt+F4)", 0, kAnyCount, true, 0, false,
       &Impl::Close},
      {"logoff", "logoff", "the session ends: the process stops without its close handler", 0, kAnyCount,
       true, 0, false, &Impl::Logoff},
      {"answer", "answer yes|no", "the answer to the Yes/No questions from now on (default: no)", 1, 1, false,
       0, false, &Impl::Answer},
      {"trace", "trace log|notices", "from now on also trace the log's lines / the player's notices", 1, 1,
       false, 0, false, &Impl::Trace},
      {"course", "course", "install a test course: the 14 scene packages and KELO_keys.ini", 0, kAnyCount,
       false, 0, true, &Impl::Course},
      {"write", "write NAME \"CONTENT\"", "write a file (\\u00XX escapes alone stand for raw bytes)", 2,
       kAnyCount, false, 1, true, &Impl::Write},
      {"show", "show NAME", "trace the file's size and MD5, or that it is missing", 1, 1, false, 1, true,
       &Impl::Show},
      {"remove", "remove NAME", "remove a file or folder", 1, 1, false, 1, true, &Impl::Remove},
      {"chmod", "chmod NAME OCTAL", "set a file's permission bits", 2, 2, false, 1, true, &Impl::Chmod},
      {"lock", "lock NAME", "hold an exclusive lock on a file, as another program would", 1, 1, false, 1,
       true, &Impl::Lock},
      {"unlock", "unlock NAME", "release that lock", 1, 1, false, 1, true, &Impl::Lock},
      {"symlink", "symlink NAME TARGET", "a symbolic link holding TARGET as written", 2, 2, false, 1, true,
       &Impl::Link},
      {"hardlink", "hardlink NAME OTHER",
       "a hard link to OTHER (a name in the data folder, or ../NAME beside it)", 2, 2, false, 2, true,
       &Impl::Link},
      {"fifo", "fifo NAME", "a named pipe in place of a file", 1, 1, false, 1, true, &Impl::Make},
      {"mkdir", "mkdir NAME", "a folder in place of a file", 1, 1, false, 1, true, &Impl::Make},
      {"umask", "umask OCTAL", "the process's umask for the files the program creates", 1, 1, false, 0, true,
       &Impl::Umask},
  };
  return kVerbs;
}

std::optional<ScriptError> Harness::Impl::Run(const std::string& raw, int no) {
  Line line;
  line.no = no;
  line.text = raw;
  // A trailing CR is removed, so scripts with CRLF line endings parse the same way.
  if (!line.text.empty() && line.text.back() == '\r') line.text.pop_back();
  const auto first = line.text.find_first_not_of(" \t");
  // Blank lines and lines whose first non-blank character is '#' are skipped and return no error.
  if (first == std::string::npos || line.text[first] == '#') return std::nullopt;
  line.text = line.text.substr(first);
  line.words = SplitWords(line.text);
  const std::string& verb = line.verb();
  // With text already trimmed at the front, the verb begins at index 0. rest begins one character
  // after the verb, and is empty when the verb is the whole line.
  line.rest = line.text.size() > verb.size() ? line.text.substr(verb.size() + 1) : "";

  const auto& verbs = Verbs();
  const auto found = std::find_if(verbs.begin(), verbs.end(), [&](const Verb& v) { return v.name == verb; });
  if (found == verbs.end()) return Fail(no, "unknown command \"" + verb + "\"");
  // The checks run in a fixed order: unknown verb, then running state, then names, then word
  // count. For example, "wait" before "start" reports the missing program, not its usage.
  if (found->running && !program_) {
    return Fail(no, "\"" + verb + "\" needs a running program (use \"start\" first)");
  }
  // Fixtures name files in the data folder, or beside it as ../NAME (the run's own temporary folder: a
  // user's file next to the data folder), never a path that leads further out.
  auto bare = [](std::string_view name) {
    // A bare name is non-empty, is neither "." nor "..", and contains no slash. So "../a" is
    // accepted, while "../a/b" and "../.." are refused.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
  };
  for (std::size_t i = 1; i <= found->names && i < line.words.size(); ++i) {
    const std::string& name = line.words[i];
    if (!bare(name) && !(name.starts_with("../") && bare(std::string_view(name).substr(3)))) {
      return Fail(no, "\"" + name + "\" is no file name in the data folder or beside it");
    }
  }
  // The count excludes the verb. "chmod a 644" gives a count of 2.
  const std::size_t count = line.words.size() - 1;
  if (count < found->least || count > found->most) return Fail(no, "usage: " + std::string(found->usage));
  return (this->*found->run)(line);
}

std::optional<ScriptError> Harness::Impl::Clock(const Line& line) {
  const auto& words = line.words;
  CivilDateTime c;
  char dash1 = 0, dash2 = 0, colon1 = 0, colon2 = 0;
  std::istringstream d(words[1]), t(words[2]);
  // The date word is read as number, separator, number, separator, number. The separators are
  // checked after parsing, together with the stream states.
  d >> c.year >> dash1 >> c.month >> dash2 >> c.day;
  t >> c.hour >> colon1 >> c.minute >> colon2 >> c.second;
  // The milliseconds are optional, but when given they must be exactly three digits:
  // "09:00:00.250" gives 250.
  if (t.peek() == '.') {
    t.get();
    std::string ms;
    t >> ms;
    if (ms.size() != 3 || ms.find_first_not_of("0123456789") != std::string::npos) {
      return Fail(line.no, "the milliseconds of a clock line have three digits");
    }
    c.millisecond = std::stoi(ms);
  }
  const auto encoded = EncodeDateTime(c);
  // t.eof() rejects anything left over in the time word. EncodeDateTime yields nothing for a
  // date-time it cannot encode, so that also falls under this error.
  if (!d || !t.eof() || dash1 != '-' || dash2 != '-' || colon1 != ':' || colon2 != ':' || !encoded) {
    return Fail(line.no, "not a date-time: " + line.rest);
  }
  platform_.SetClock(ToMilliseconds(*encoded));
  return std::nullopt;
}

std::optional<ScriptError> Harness::Impl::Answer(const Line& line) {
  const std::string& answer = line.words[1];
  if (answer != "yes" && answer != "no") return Fail(line.no, "usage: answer yes|no");
  // The answer is kept for all later Yes/No questions, across runs, until another "answer" line.
  platform_.SetQuestionAnswer(answer == "yes");
  return std::nullopt;
}

std::optional<ScriptError> Harness::Impl::Trace(const Line& line) {
  const std::string& what = line.words[1];
  if (what != "log" && what != "notices") return Fail(line.no, "usage: trace log|notices");
  if (what == "log") {
    // Tracing is switched on only. No verb switches it off again.
    platform_.SetTraceLog(true);
  } else {
    platform_.SetTraceNotices(true);
  }
  return std::nullopt;
}

std::optional<ScriptError> Harness::Impl::NoPlayer(const Line& line) {
  if (program_) return Fail(line.no, "\"no-player\" must come before \"start\"");
  // The setting lasts until a Start that fails, which turns the player back on.
  platform_.SetPlayerAvailable(false);
  return std::nullopt;
}

std::optional<ScriptError> Harness::Impl::Start(const Line& line) {
  if (program_) return Fail(line.no, "the program is already running");
  program_ = std::make_unique<KeloProgram>(platform_);
  // When Start fails, the run ends at once: exit, files and progress are traced, and program_ is
  // null again, so the next "start" is accepted.
  if (!program_->Start()) {
    platform_.SetPlayerAvailable(true);
    End();
    return std::nullopt;
  }
  AfterEvent();
  return std::nullopt;
}

std::optional<ScriptError> Harness::Impl::FsCommand(const Line& line) {
  const std::string& rest = line.rest;
  size_t pos = 0;
  // CMD must begin directly after the verb's single space. An extra leading space makes ReadQuoted
  // fail.
  auto command = ReadQuoted(rest, pos);
  if (!command) return Fail(line.no, "usage: fscommand \"CMD\" [\"ARGS\"]");
  std::u16string args;
  // If anything follows CMD, it must be exactly one more quoted string, with only spaces before it
  // and nothing after it. So `"quit" "x" y` is refused.
  const auto next = rest.find_first_not_of(' ', pos);
  if (next != std::string::npos) {
    pos = next;
    auto a = ReadQuoted(rest, pos);
    if (!a || rest.find_first_not_of(' ', pos) != std::string::npos) {
      return Fail(line.no, "usage: fscommand \"CMD\" [\"ARGS\"]");
    }
    args = *a;
  }
  if (line.verb() == "post") {
    // A posted command is only queued, so there is no step trace or end check here. Those happen
    // when a later event pumps messages.
    platform_.PostFSCommand(*command, args);
    return std::nullopt;
  }
  platform_.RaiseFSCommand(*command, args);
  AfterEvent();
  return std::nullopt;
}

std::optional<ScriptError> Harness::Impl::Wait(const Line& line) {
  // The value is parsed as a decimal from 0 to kMaxWaitMs. Anything else is an error that quotes
  // the whole line.
  const std::optional<int64_t> ms = ParseDecimal(line.words[1], kMaxWaitMs);
  if (!ms) {
    return Fail(line.no,
                "not a wait of 0 to " + std::to_string(kMaxWaitMs) + " milliseconds: \"" + line.text + "\"");
  }
  // Advancing the clock runs the timers that fall due, and then the step and end check follow as
  // for any other event.
  platform_.Advance(*ms);
  AfterEvent();
  return std::nullopt;
}

std::optional<ScriptError> Harness::Impl::Close(const Line&) {
  // This only asks the program to close. The run ends here only if that request terminates the
  // platform.
  platform_.RequestClose();
  AfterEvent();
  return std::nullopt;
}

std::optional<ScriptError> Harness::Impl::Logoff(const Line&) {
  // The session ends: the process stops without its close handler.
  End();
  return std::nullopt;
}

std::optional<ScriptError> Harness::Impl::Course(const Line&) {
  InstallCourse();
  return std::nullopt;
}

std::optional<ScriptError> Harness::Impl::Write(const Line& line) {
  // The content starts right after the first space in rest, which means NAME may not contain a
  // space and exactly one space must separate the two.
  size_t pos = line.rest.find(' ');
  if (pos == std::string::npos) return Fail(line.no, "usage: write NAME \"CONTENT\"");
  ++pos;
  auto content = ReadQuoted(line.rest, pos);
  if (!content) return Fail(line.no, "usage: write NAME \"CONTENT\"");
  // \uXXXX below 0x100 stands for a raw byte, so any bytes can be written; the rest is UTF-8.
  std::string bytes;
  const bool rawBytes = std::all_of(content->begin(), content->end(), [](char16_t c) { return c < 0x100; });
  if (rawBytes) {
    for (char16_t c : *content) bytes.push_back(static_cast<char>(c));
  } else {
    bytes = ToUtf8(*content);
  }
  WriteFixture(line.words[1], bytes);
  return std::nullopt;
}

std::optional<ScriptError> Harness::Impl::Show(const Line& line) {
  const std::string& name = line.words[1];
  // PlaceOf runs first so that the data folder's identity check applies here as well.
  const Place place = PlaceOf(name);
  // A link is followed only to a file inside the run's folders (as the program's own files may be
  // linked); a pipe or a device is never opened for reading.
  const fs::path file = DataFile(name);
  std::error_code ec;
  // Resolving links with weakly_canonical finds the final target. The file is opened only when
  // that target lies under app_data, decided by component-wise prefix matching. Otherwise the
  // descriptor is -1, and the file is reported as missing.
  const fs::path target = fs::weakly_canonical(file, ec);
  const fs::path root = fs::weakly_canonical(app_data_, ec);
  const auto [end, rest] = std::mismatch(root.begin(), root.end(), target.begin(), target.end());
  const bool inside = !ec && end == root.end();
  // The open has no O_NOFOLLOW, so a link inside the folders is followed. O_NONBLOCK and
  // ReadRegular keep a FIFO or device from being read.
  const Fd fd(
      inside ? ::openat(place.folder.get(), place.name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)
             : -1);
  const std::optional<std::string> bytes = ReadRegular(fd.get());
  if (!bytes) {
    trace_("file " + name + " missing");
  } else {
    trace_("file " + name + " size=" + std::to_string(bytes->size()) + " md5=" + Md5HexDigest(*bytes));
  }
  return std::nullopt;
}

std::optional<ScriptError> Harness::Impl::Remove(const Line& line) {
  const Place place = PlaceOf(line.words[1]);
  struct stat st{};
  // The check does not follow links, so a link to a folder is unlinked as a link. A name that is
  // already absent counts as success.
  if (::fstatat(place.folder.get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return Fail(line.no, "cannot remove " + line.words[1] + ": " + SystemText(errno));
  }
  if (S_ISDIR(st.st_mode)) {
    // A real folder (not a link to one) of the run's own; remove_all removes links inside it, not
    // what they point to.
    fs::remove_all(fs::path("/proc/self/fd") / std::to_string(place.folder.get()) / place.name);
  } else if (::unlinkat(place.folder.get(), place.name.c_str(), 0) != 0) {
    return Fail(line.no, "cannot remove " + line.words[1] + ": " + SystemText(errno));
  }
  return std::nullopt;
}

std::optional<ScriptError> Harness::Impl::Chmod(const Line& line) {
  // The mode is parsed before the place, so a bad mode is reported without touching the
  // filesystem.
  const std::optional<unsigned> mode = ParseOctalMode(line.words[2]);
  if (!mode) return Fail(line.no, "not permission bits in octal (0 to 7777): \"" + line.text + "\"");
  const Place place = PlaceOf(line.words[1]);
  struct stat st{};
  if (::fstatat(place.folder.get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return Fail(line.no, "cannot chmod " + line.words[1] + ": " + SystemText(errno));
  // A symlink is refused, so the permission bits are only ever set on the entry itself.
  if (S_ISLNK(st.st_mode))
    return Fail(line.no, line.words[1] + ": a link; kelo-sim changes no file through a link");
  if (::fchmodat(place.folder.get(), place.name.c_str(), static_cast<mode_t>(*mode), 0) != 0)
    return Fail(line.no, "cannot chmod " + line.words[1] + ": " + SystemText(errno));
  return std::nullopt;
}

std::optional<ScriptError> Harness::Impl::Lock(const Line& line) {
  const std::string& name = line.words[1];
  if (line.verb() == "lock") {
    // Never waits: a named pipe in the file's place opens at once (and then cannot be locked).
    const Place place = PlaceOf(name);
    // O_NOFOLLOW refuses a link, and O_NONBLOCK keeps a FIFO from blocking the open. LOCK_NB makes
    // an entry that is already locked fail at once instead of waiting.
    const int fd =
        ::openat(place.folder.get(), place.name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (fd >= 0) ::close(fd);
      return Fail(line.no, "cannot lock " + name);
    }
    // The descriptor stays open in locks_ until "unlock" or the Impl destructor closes it.
    // "unlock" of a name that is not held does nothing.
    locks_[name] = fd;
  } else if (auto it = locks_.find(name); it != locks_.end()) {
    ::close(it->second);
    locks_.erase(it);
  }
  return std::nullopt;
}

// Hostile entries: links, pipes and folders where the program expects its files, and the umask.
std::optional<ScriptError> Harness::Impl::Link(const Line& line) {
  const auto& words = line.words;
  const Place place = PlaceOf(words[1]);
  int made = 0;
  if (line.verb() == "symlink") {
    // The link is made inside the run's folders; what it holds is the script's hostile target.
    made = ::symlinkat(words[2].c_str(), place.folder.get(), place.name.c_str());
  } else {
    const Place other = PlaceOf(words[2]);
    // Both names pass through PlaceOf, since this verb validates two names. With flags 0, a
    // symlink given as OTHER is hard-linked itself and is not followed.
    made = ::linkat(other.folder.get(), other.name.c_str(), place.folder.get(), place.name.c_str(), 0);
  }
  if (made != 0) return Fail(line.no, "cannot link " + words[1] + ": " + SystemText(errno));
  return std::nullopt;
}

std::optional<ScriptError> Harness::Impl::Make(const Line& line) {
  const Place place = PlaceOf(line.words[1]);
  // The entry modes are 0600 and 0700, still reduced by the current umask.
  const int made = line.verb() == "fifo" ? ::mkfifoat(place.folder.get(), place.name.c_str(), 0600)
                                         : ::mkdirat(place.folder.get(), place.name.c_str(), 0700);
  if (made != 0) return Fail(line.no, "cannot make " + line.words[1]);
  return std::nullopt;
}

std::optional<ScriptError> Harness::Impl::Umask(const Line& line) {
  const std::optional<unsigned> mask = ParseOctalMode(line.words[1]);
  // ParseOctalMode accepts values up to 7777, and the umask narrows that to 777.
  if (!mask || *mask > 0777) return Fail(line.no, "not a umask in octal (0 to 777): \"" + line.text + "\"");
  ::umask(static_cast<mode_t>(*mask));
  return std::nullopt;
}

std::string Harness::Impl::Help() {
  constexpr std::size_t kColumn = 35;
  std::string out;
  bool fixtures = false;
  for (const Verb& v : Verbs()) {
    if (v.fixture && !fixtures) {
      out += " Fixtures of the data folder:\n";
      fixtures = true;
    }
    std::string row = "  " + std::string(v.usage);
    // The usage is padded to column 35, or followed by a single space if it is already that long.
    // A "\n" inside the help text is followed by 35 spaces so the next line lines up under the
    // text's start.
    row.append(row.size() < kColumn ? kColumn - row.size() : 1, ' ');
    for (const char c : v.help) {
      row += c;
      if (c == '\n') row.append(kColumn, ' ');
    }
    out += row + "\n";
  }
  return out;
}

Harness::Harness(fs::path app_data, fs::path exe, const RegionalSettings& regional, TraceSink trace)
    : impl_(std::make_unique<Impl>(std::move(app_data), std::move(exe), regional, std::move(trace))) {}

Harness::~Harness() = default;

// Exceptions are turned into a ScriptError at this line. That covers PlaceOf's and WriteFixture's
// Error as well as filesystem errors such as those from remove_all or directory iteration.
std::optional<ScriptError> Harness::RunLine(const std::string& line, int line_no) {
  try {
    return impl_->Run(line, line_no);
  } catch (const std::exception& e) {
    return ScriptError{line_no, e.what()};
  }
}

std::optional<ScriptError> Harness::Finish(int line_no) {
  try {
    // A run the script left open is ended the same way as "logoff", so its exit, files and
    // progress are still traced.
    if (impl_->running()) impl_->End();
  } catch (const std::exception& e) {
    return ScriptError{line_no, e.what()};
  }
  return std::nullopt;
}

fs::path Harness::DataDir() const { return impl_->data_dir(); }

// As a friend, this can reach the private Impl, whose Help is static and needs no harness.
std::string ScriptHelp() { return Harness::Impl::Help(); }

int RunScript(std::istream& script, Harness& harness, const std::function<void(const ScriptError&)>& error) {
  int no = 0;
  // Lines are numbered from 1. The first error stops the script, and Finish is skipped in that
  // case.
  for (std::string line; std::getline(script, line);) {
    ++no;
    if (auto e = harness.RunLine(line, no)) {
      error(*e);
      return 2;
    }
  }
  // Finish receives the number of the last line read, which is 0 for an empty script.
  if (auto e = harness.Finish(no)) {
    error(*e);
    return 2;
  }
  return 0;
}

}  // namespace kelo::sim
