/*
 * Turns keys-file text into name and key entries, or into one Malformed status that lists every
 * bad line. Parse keeps going after a bad line, so one failure reports all of them, and it returns
 * no entries at all when any line is bad. Load reads one byte past the size limit through
 * ReadFileHead, rejects an oversized file, and hands the bytes to Parse with the path as the
 * source. Find searches the entries in file order, and Parse uses it to reject repeated names.
 */
#include "scene/KeysFile.h"

#include <algorithm>

#include "framework/FileOps.h"
#include "framework/SystemPath.h"

namespace kelo {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool IsUtf8(std::string_view text) {
  // DecodeUtf8Char gives the length of the character at i, and the loop moves on by that length.
  // It stops at the first invalid character.
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = DecodeUtf8Char(text, i);
    if (!c.valid) return false;
    i += c.length;
  }
  return true;
}

bool IsBlank(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t'; });
}

}  // namespace

std::optional<std::string> SceneKeyProblem(UStringView key) {
  if (key.empty()) return "empty key";
  for (std::size_t i = 0; i < key.size(); ++i) {
    // The check runs over UTF-16 code units, counted from 1: "ab\tc" gives "key character 3". Any
    // non-ASCII character fails here.
    if (key[i] < 0x20 || key[i] > 0x7E) {
      return "key character " + std::to_string(i + 1) + " is not printable ASCII";
    }
  }
  return std::nullopt;
}

Result<KeysFile> KeysFile::Parse(std::string_view text, std::string_view source) {
  if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  KeysFile file;
  std::vector<std::string> problems;
  int number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line with no "\n" is taken whole. A final "\n" leaves text empty, so no phantom empty
    // line follows.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Only a "#" in the first column starts a comment. The check comes before the UTF-8 test, so a
    // comment's bytes are never checked.
    if (IsBlank(line) || line.starts_with('#')) continue;

    const auto problem = [&](const std::string& why) {
      problems.push_back("line " + std::to_string(number) + ": " + why);
    };
    if (!IsUtf8(line)) {
      problem("not valid UTF-8");
      continue;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      problem("no \"=\" between name and key");
      continue;
    }
    // The line is split at the first "=", so "a.pkg=x=y" gives the key "x=y". Neither side is
    // trimmed.
    SceneKeyEntry entry{FromUtf8(line.substr(0, equals)), FromUtf8(line.substr(equals + 1)), number};
    if (entry.name.empty()) {
      problem("empty package name");
    } else if (const UString* earlier = file.Find(entry.name); earlier != nullptr) {
      problem("package " + ToUtf8(entry.name) + " is listed twice");
    } else if (const auto why = SceneKeyProblem(entry.key)) {
      problem(*why);
    } else {
      file.entries_.push_back(std::move(entry));
    }
  }
  if (!problems.empty()) {
    std::string message = std::string(source) + ": malformed keys file:";
    for (const std::string& p : problems) message += "\n  " + p;
    return Status(StatusCode::Malformed, std::move(message));
  }
  return file;
}

Result<KeysFile> KeysFile::Load(const std::filesystem::path& path) {
  // One byte past the limit tells a file that is too large from one that just fits.
  const Result<FileHead> head = ReadFileHead(FromSystemPath(path), kMaxKeysFileBytes + 1);
  const std::string name = path.string();
  if (!head) return head.status().WithContext(name);
  // A file of exactly 262144 bytes is read in full and accepted. If 262145 bytes come back, the
  // file is larger.
  if (head->bytes.size() > kMaxKeysFileBytes) {
    return Status(StatusCode::TooLarge, name + ": larger than " + std::to_string(kMaxKeysFileBytes / 1024) +
                                            " KiB, not a keys file");
  }
  return Parse(head->bytes, name);
}

const UString* KeysFile::Find(UStringView name) const {
  const auto it =
      std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.name == name; });
  return it == entries_.end() ? nullptr : &it->key;
}

}  // namespace kelo
