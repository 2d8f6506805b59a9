#include "tools/kelo-sim/Harness.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <istream>
#include <map>
#include <sstream>

#include "app/Entry.h"
#include "backends/headless/HeadlessPlatform.h"
#include "course/Schedule.h"
#include "framework/SystemPath.h"
#include "scene/KeysFile.h"
#include "scene/RC6.h"
#include "scene/Umd5.h"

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

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw Error(path.string() + ": cannot be written");
}

// A small valid movie that names its scene, so every scene's movie is different.
std::string TestMovie(const std::string& scene) {
  std::string body;
  body += static_cast<char>(0x00);             // stage rectangle with 0-bit fields
  body += std::string("\x00\x18\x01\x00", 4);  // 24 fps, one frame
  const std::string xml = "<kelo scene=\"" + scene + "\"/>";
  const auto tag_len = static_cast<uint32_t>(xml.size() + 1);
  const uint16_t code = (77 << 6) | 0x3F;  // Metadata, long form
  body += static_cast<char>(code & 0xFF);
  body += static_cast<char>(code >> 8);
  for (int i = 0; i < 4; ++i) body += static_cast<char>((tag_len >> (8 * i)) & 0xFF);
  body += xml;
  body += '\0';
  body += std::string("\x40\x00\x00\x00", 4);  // ShowFrame, End
  const auto total = static_cast<uint32_t>(8 + body.size());
  std::string movie = "FWS";
  movie += static_cast<char>(10);
  for (int i = 0; i < 4; ++i) movie += static_cast<char>((total >> (8 * i)) & 0xFF);
  return movie + body;
}

// A printable ASCII key of the given length; `with_blanks` puts blanks into it.
std::string TestKey(const std::string& scene, int length, bool with_blanks) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789!#%&*+-:;<>?@";
  std::string key;
  uint32_t h = 2166136261u;
  for (char c : scene) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
  for (int i = 0; i < length; ++i) {
    h = h * 1103515245u + 12345u;
    key += (with_blanks && i % 7 == 3) ? ' ' : kAlphabet[(h >> 16) % (sizeof kAlphabet - 1)];
  }
  return key;
}

std::string Seal(const std::string& movie, const std::string& key) {
  std::string package = movie + std::string(15, '\x5A');
  Rc6Context ctx;
  ctx.SetKeyText(FromUtf8(Md5HexDigest(key)));
  ctx.EncryptBlocks(reinterpret_cast<uint8_t*>(package.data()), package.size() / kRc6BlockBytes);
  return package;
}

// UTF-8 text as it is; other bytes above 0x7F as \u00XX, so any encoding stays visible.
std::string QuoteBytes(const std::string& bytes) {
  const UString text = FromUtf8(bytes);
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

std::vector<std::string> SplitWords(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

}  // namespace

class Harness::Impl {
 public:
  Impl(fs::path app_data, fs::path exe, const RegionalSettings& regional, TraceSink trace)
      : app_data_(std::move(app_data)),
        data_dir_(app_data_ / "KELO"),
        trace_(std::move(trace)),
        platform_(regional, [this](const std::string& line) { trace_(WithScene(line)); }) {
    fs::create_directories(data_dir_);
    platform_.SetLocalAppDataPath(FromSystemPath(app_data_));
    platform_.SetExecutablePath(exe);
    platform_.SetDataAlias(data_dir_.string() + "/");
    platform_.SetFileDigest([](const fs::path& file) { return Md5HexDigest(ReadFile(file)); });
    // The clock starts at a fixed moment so that a script without "clock" is still repeatable.
    platform_.SetClock(ToMilliseconds(*EncodeDateTime({2025, 1, 6, 9, 0, 0, 0})));
  }

  ~Impl() {
    for (auto& [name, fd] : locks_) ::close(fd);
  }

  std::optional<ScriptError> Run(const std::string& raw, int no);
  void End();
  const fs::path& data_dir() const { return data_dir_; }
  bool running() const { return program_ != nullptr; }

 private:
  std::optional<ScriptError> Fail(int no, std::string message) { return ScriptError{no, std::move(message)}; }
  void Step() {
    if (program_)
      trace_("step " + std::to_string(program_->form() ? program_->form()->State().CourseStep : 0));
  }
  void AfterEvent() {
    Step();
    if (program_ && platform_.terminated()) End();
  }
  fs::path DataFile(const std::string& name) const { return data_dir_ / name; }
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
  std::map<std::string, std::string> scene_of_md5_;  // the installed course's movies, by their MD5
};

std::string Harness::Impl::WithScene(const std::string& line) const {
  static const std::string kMd5 = " md5=";
  const size_t at = line.rfind(kMd5);
  if (!line.starts_with("movie ") || at == std::string::npos) return line;
  const auto scene = scene_of_md5_.find(line.substr(at + kMd5.size()));
  return scene == scene_of_md5_.end() ? line : line + " scene=" + scene->second;
}

void Harness::Impl::InstallCourse() {
  std::string keys = "# Test course for kelo-sim\n";
  for (const SceneInfo& scene : kSceneTable) {
    const std::string name = ToUtf8(scene.package);
    const bool blanks = name == "base2.db" || name == "base8.db";
    const std::string key = TestKey(name, scene.key_length, blanks);
    const std::string movie = TestMovie(name);
    WriteFile(DataFile(name), Seal(movie, key));
    scene_of_md5_[Md5HexDigest(movie)] = name;
    keys += name + "=" + key + "\n";
  }
  WriteFile(DataFile(ToUtf8(kKeysFileName)), keys);
}

void Harness::Impl::End() {
  const int code = program_->Finish();
  program_.reset();
  platform_.Reset();
  trace_("exit " + std::to_string(code));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(data_dir_))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  std::string files = "files";
  for (const auto& n : names) files += " " + n;
  trace_(files);
  const fs::path progress = DataFile("KELO_step.ini");
  if (fs::exists(progress)) {
    trace_("progress " + QuoteBytes(ReadFile(progress)));
  }
}

std::optional<ScriptError> Harness::Impl::Run(const std::string& raw, int no) {
  std::string line = raw;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  const auto first = line.find_first_not_of(" \t");
  if (first == std::string::npos || line[first] == '#') return std::nullopt;
  line = line.substr(first);
  const auto words = SplitWords(line);
  const std::string& verb = words[0];
  const std::string rest = line.size() > verb.size() ? line.substr(verb.size() + 1) : "";
  auto need_running = [&]() -> std::optional<ScriptError> {
    if (!program_) return Fail(no, "\"" + verb + "\" needs a running program (use \"start\" first)");
    return std::nullopt;
  };

  if (verb == "clock") {
    if (words.size() != 3) return Fail(no, "usage: clock YYYY-MM-DD HH:MM:SS[.mmm]");
    CivilDateTime c;
    char dash1 = 0, dash2 = 0, colon1 = 0, colon2 = 0;
    std::istringstream d(words[1]), t(words[2]);
    d >> c.year >> dash1 >> c.month >> dash2 >> c.day;
    t >> c.hour >> colon1 >> c.minute >> colon2 >> c.second;
    if (t.peek() == '.') {
      t.get();
      std::string ms;
      t >> ms;
      if (ms.size() != 3 || ms.find_first_not_of("0123456789") != std::string::npos) {
        return Fail(no, "the milliseconds of a clock line have three digits");
      }
      c.millisecond = std::stoi(ms);
    }
    const auto encoded = EncodeDateTime(c);
    if (!d || !t.eof() || dash1 != '-' || dash2 != '-' || colon1 != ':' || colon2 != ':' || !encoded) {
      return Fail(no, "not a date-time: " + rest);
    }
    platform_.SetClock(ToMilliseconds(*encoded));
    return std::nullopt;
  }
  if (verb == "answer") {
    if (words.size() != 2 || (words[1] != "yes" && words[1] != "no")) return Fail(no, "usage: answer yes|no");
    platform_.SetQuestionAnswer(words[1] == "yes");
    return std::nullopt;
  }
  if (verb == "trace") {
    if (words.size() != 2 || (words[1] != "log" && words[1] != "notices")) {
      return Fail(no, "usage: trace log|notices");
    }
    if (words[1] == "log") {
      platform_.SetTraceLog(true);
    } else {
      platform_.SetTraceNotices(true);
    }
    return std::nullopt;
  }
  if (verb == "no-player") {
    if (program_) return Fail(no, "\"no-player\" must come before \"start\"");
    platform_.SetPlayerAvailable(false);
    return std::nullopt;
  }
  if (verb == "start") {
    if (program_) return Fail(no, "the program is already running");
    program_ = std::make_unique<KeloProgram>(platform_);
    if (!program_->Start()) {
      platform_.SetPlayerAvailable(true);
      End();
      return std::nullopt;
    }
    AfterEvent();
    return std::nullopt;
  }
  if (verb == "fscommand" || verb == "post") {
    if (auto e = need_running()) return e;
    size_t pos = 0;
    auto command = ReadQuoted(rest, pos);
    if (!command) return Fail(no, "usage: fscommand \"CMD\" [\"ARGS\"]");
    std::u16string args;
    const auto next = rest.find_first_not_of(' ', pos);
    if (next != std::string::npos) {
      pos = next;
      auto a = ReadQuoted(rest, pos);
      if (!a || rest.find_first_not_of(' ', pos) != std::string::npos) {
        return Fail(no, "usage: fscommand \"CMD\" [\"ARGS\"]");
      }
      args = *a;
    }
    if (verb == "post") {
      platform_.PostFSCommand(*command, args);
      return std::nullopt;
    }
    platform_.RaiseFSCommand(*command, args);
    AfterEvent();
    return std::nullopt;
  }
  if (verb == "wait") {
    if (auto e = need_running()) return e;
    if (words.size() != 2 || words[1].find_first_not_of("0123456789") != std::string::npos) {
      return Fail(no, "usage: wait MS");
    }
    platform_.Advance(std::stoll(words[1]));
    AfterEvent();
    return std::nullopt;
  }
  if (verb == "close") {
    if (auto e = need_running()) return e;
    platform_.RequestClose();
    AfterEvent();
    return std::nullopt;
  }
  if (verb == "logoff") {
    if (auto e = need_running()) return e;
    // The session ends: the process stops without its close handler.
    End();
    return std::nullopt;
  }
  // Fixtures of the data folder. They name files in it, or beside it as ../NAME (the run's own temporary
  // folder: a user's file next to the data folder), never a path that leads further out.
  static const std::vector<std::string> kFixtures = {"write",  "show",    "remove",   "chmod", "lock",
                                                     "unlock", "symlink", "hardlink", "fifo",  "mkdir"};
  auto bare = [](std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
  };
  auto fixture_name = [&](std::string_view name) {
    return bare(name) || (name.starts_with("../") && bare(name.substr(3)));
  };
  if (std::find(kFixtures.begin(), kFixtures.end(), verb) != kFixtures.end() && words.size() >= 2 &&
      !fixture_name(words[1])) {
    return Fail(no, "\"" + words[1] + "\" is no file name in the data folder or beside it");
  }
  if (verb == "hardlink" && words.size() == 3 && !fixture_name(words[2])) {
    return Fail(no, "\"" + words[2] + "\" is no file name in the data folder or beside it");
  }
  if (verb == "course") {
    InstallCourse();
    return std::nullopt;
  }
  if (verb == "write") {
    size_t pos = rest.find(' ');
    if (words.size() < 3 || pos == std::string::npos) return Fail(no, "usage: write NAME \"CONTENT\"");
    ++pos;
    auto content = ReadQuoted(rest, pos);
    if (!content) return Fail(no, "usage: write NAME \"CONTENT\"");
    // \uXXXX below 0x100 stands for a raw byte, so any bytes can be written; the rest is UTF-8.
    std::string bytes;
    bool raw_bytes = std::all_of(content->begin(), content->end(), [](char16_t c) { return c < 0x100; });
    if (raw_bytes) {
      for (char16_t c : *content) bytes.push_back(static_cast<char>(c));
    } else {
      bytes = ToUtf8(*content);
    }
    WriteFile(DataFile(words[1]), bytes);
    return std::nullopt;
  }
  if (verb == "show") {
    if (words.size() != 2) return Fail(no, "usage: show NAME");
    const fs::path file = DataFile(words[1]);
    if (!fs::is_regular_file(file)) {
      trace_("file " + words[1] + " missing");
    } else {
      const std::string bytes = ReadFile(file);
      trace_("file " + words[1] + " size=" + std::to_string(bytes.size()) + " md5=" + Md5HexDigest(bytes));
    }
    return std::nullopt;
  }
  if (verb == "remove") {
    if (words.size() != 2) return Fail(no, "usage: remove NAME");
    fs::remove_all(DataFile(words[1]));
    return std::nullopt;
  }
  if (verb == "chmod") {
    if (words.size() != 3) return Fail(no, "usage: chmod NAME OCTAL");
    fs::permissions(DataFile(words[1]), static_cast<fs::perms>(std::stoi(words[2], nullptr, 8)));
    return std::nullopt;
  }
  if (verb == "lock" || verb == "unlock") {
    if (words.size() != 2) return Fail(no, "usage: " + verb + " NAME");
    if (verb == "lock") {
      const int fd = ::open(DataFile(words[1]).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) return Fail(no, "cannot lock " + words[1]);
      locks_[words[1]] = fd;
    } else if (auto it = locks_.find(words[1]); it != locks_.end()) {
      ::close(it->second);
      locks_.erase(it);
    }
    return std::nullopt;
  }
  // Hostile entries: links, pipes and folders where the program expects its files, and the umask.
  if (verb == "symlink" || verb == "hardlink") {
    if (words.size() != 3) return Fail(no, "usage: " + verb + " NAME TARGET");
    std::error_code ec;
    if (verb == "symlink") {
      fs::create_symlink(words[2], DataFile(words[1]), ec);
    } else {
      fs::create_hard_link(DataFile(words[2]), DataFile(words[1]), ec);
    }
    if (ec) return Fail(no, "cannot link " + words[1] + ": " + ec.message());
    return std::nullopt;
  }
  if (verb == "fifo" || verb == "mkdir") {
    if (words.size() != 2) return Fail(no, "usage: " + verb + " NAME");
    const fs::path path = DataFile(words[1]);
    if (verb == "fifo" ? ::mkfifo(path.c_str(), 0600) != 0 : ::mkdir(path.c_str(), 0700) != 0) {
      return Fail(no, "cannot make " + words[1]);
    }
    return std::nullopt;
  }
  if (verb == "umask") {
    if (words.size() != 2) return Fail(no, "usage: umask OCTAL");
    ::umask(static_cast<mode_t>(std::stoi(words[1], nullptr, 8)));
    return std::nullopt;
  }
  return Fail(no, "unknown command \"" + verb + "\"");
}

Harness::Harness(fs::path app_data, fs::path exe, const RegionalSettings& regional, TraceSink trace)
    : impl_(std::make_unique<Impl>(std::move(app_data), std::move(exe), regional, std::move(trace))) {}

Harness::~Harness() = default;

std::optional<ScriptError> Harness::RunLine(const std::string& line, int line_no) {
  try {
    return impl_->Run(line, line_no);
  } catch (const std::exception& e) {
    return ScriptError{line_no, e.what()};
  }
}

void Harness::Finish() {
  if (impl_->running()) impl_->End();
}

fs::path Harness::DataDir() const { return impl_->data_dir(); }

int RunScript(std::istream& script, Harness& harness, const std::function<void(const ScriptError&)>& error) {
  int no = 0;
  for (std::string line; std::getline(script, line);) {
    ++no;
    if (auto e = harness.RunLine(line, no)) {
      error(*e);
      return 2;
    }
  }
  harness.Finish();
  return 0;
}

}  // namespace kelo::sim
