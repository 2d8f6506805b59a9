/*
 * Reads and writes the flat JSON objects that cross between the page and its host. ReadPageMessage
 * parses text with FlatJsonReader and looks its "kind" up in the page-to-host table. It keeps only
 * that kind's listed fields, each checked for type, as a PageMessage whose accessors throw on
 * misuse. PageCall builds outgoing text in the host-to-page table's field order, with NumberText
 * and JsonString writing the values; both tables come from the included generated data.
 */
#include "webplayer/PageProtocol.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "framework/Text.h"

namespace kelo {

namespace {

// kHandlerName, kPageToHost and kHostToPage, from page/protocol.js.
#include "PageProtocol.inc"

// Linear search; nullptr when no entry has the kind, which callers turn into a Malformed status or
// a thrown Error.
const MessageKind* FindKind(std::span<const MessageKind> kinds, std::string_view kind) {
  const auto it =
      std::find_if(kinds.begin(), kinds.end(), [&](const MessageKind& k) { return k.kind == kind; });
  return it == kinds.end() ? nullptr : &*it;
}

bool HasType(const MessageValue& value, FieldType type) {
  switch (type) {
    case FieldType::Boolean:
      return std::holds_alternative<bool>(value);
    case FieldType::Number:
      return std::holds_alternative<double>(value);
    case FieldType::String:
      return std::holds_alternative<std::string>(value);
  }
  return false;
}

// Encodes one code point as one to four UTF-8 bytes; for example U+00E9 gives 0xC3 0xA9. String
// passes it at most 0x10FFFF, with surrogates already replaced.
void AppendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// A reader of one flat JSON object: string, number, true and false values (null ones are left out).
class FlatJsonReader {
 public:
  explicit FlatJsonReader(std::string_view text) : s_(text) {}

  // Parses the whole text as one object, keeping fields in text order, duplicates included; nested
  // objects, arrays or trailing text make it fail.
  std::optional<std::vector<std::pair<std::string, MessageValue>>> Object() {
    std::vector<std::pair<std::string, MessageValue>> fields;
    Space();
    if (!Take('{')) return std::nullopt;
    Space();
    if (Take('}')) return End() ? std::optional(std::move(fields)) : std::nullopt;
    for (;;) {
      Space();
      auto name = String();
      Space();
      if (!name || !Take(':')) return std::nullopt;
      Space();
      std::optional<MessageValue> value;
      // Tells a valid null, which is dropped, apart from a value that failed to parse.
      bool null = false;
      if (Peek() == '"') {
        if (auto text = String()) value = std::move(*text);
      } else if (Word("true")) {
        value = true;
      } else if (Word("false")) {
        value = false;
      } else if (Word("null")) {
        null = true;
      } else {
        // Anything else, a nested object or array included, fails here as no number.
        value = NumberValue();
      }
      if (!value && !null) return std::nullopt;
      if (value) fields.emplace_back(std::move(*name), std::move(*value));
      Space();
      if (Take('}')) break;
      if (!Take(',')) return std::nullopt;
    }
    if (!End()) return std::nullopt;
    return fields;
  }

 private:
  char Peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  bool Take(char c) {
    if (Peek() != c || i_ >= s_.size()) return false;
    ++i_;
    return true;
  }
  bool Word(std::string_view w) {
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }
  void Space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  bool End() {
    Space();
    return i_ == s_.size();
  }

  // Reads four hex digits into one UTF-16 unit, e.g. "00e9" gives 0xE9; on a bad digit it stops
  // with i_ already moved, which callers either fail on or rewind.
  std::optional<uint32_t> Hex4() {
    if (s_.size() - i_ < 4) return std::nullopt;
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[i_++];
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        v |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        v |= static_cast<uint32_t>(c - 'A' + 10);
      else
        return std::nullopt;
    }
    return v;
  }

  // Reads a quoted string: raw control bytes below 0x20 fail, other bytes are copied unchanged,
  // and escapes are decoded to UTF-8.
  std::optional<std::string> String() {
    if (!Take('"')) return std::nullopt;
    std::string out;
    for (;;) {
      if (i_ >= s_.size()) return std::nullopt;
      const char c = s_[i_++];
      if (c == '"') return out;
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i_ >= s_.size()) return std::nullopt;
      const char e = s_[i_++];
      static constexpr std::string_view kFrom = "\"\\/bfnrt";
      static constexpr std::string_view kTo = "\"\\/\b\f\n\r\t";
      if (const auto k = kFrom.find(e); k != std::string_view::npos) {
        out += kTo[k];
        continue;
      }
      if (e != 'u') return std::nullopt;
      auto unit = Hex4();
      if (!unit) return std::nullopt;
      uint32_t code = *unit;
      if (code >= 0xD800 && code < 0xDC00 && s_.substr(i_, 2) == "\\u") {
        const size_t back = i_;
        i_ += 2;
        auto low = Hex4();
        if (low && *low >= 0xDC00 && *low < 0xE000) {
          code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
        } else {
          // Not a low surrogate: rewind so the next loop reads that escape on its own.
          i_ = back;
        }
      }
      if (code >= 0xD800 && code < 0xE000) code = 0xFFFD;  // a lone surrogate
      AppendUtf8(out, code);
    }
  }

  // Takes the longest run of number characters and needs strtod to use all of it, so "1.5" reads,
  // "1-2" and "1e999" (infinite) fail, and forms such as "+1" or ".5" are taken as strtod takes
  // them.
  std::optional<MessageValue> NumberValue() {
    const size_t start = i_;
    while (i_ < s_.size() && std::string_view("+-0123456789.eE").find(s_[i_]) != std::string_view::npos) ++i_;
    if (i_ == start) return std::nullopt;
    const std::string text(s_.substr(start, i_ - start));
    char* end = nullptr;
    const double d = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(d)) return std::nullopt;
    return d;
  }

  std::string_view s_;
  size_t i_ = 0;
};

// Whole numbers below 2^53 in magnitude print as integers, so 3.0 gives "3"; others use 17
// significant digits, so 0.1 gives "0.10000000000000001" and reads back as the same double.
std::string NumberText(double d) {
  if (d == std::floor(d) && std::fabs(d) < 9007199254740992.0) {
    return std::to_string(static_cast<int64_t>(d));
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.17g", d);
  return buf;
}

}  // namespace

std::string_view PageMessageHandlerName() { return kHandlerName; }
std::span<const MessageKind> PageToHostKinds() { return kPageToHost; }
std::span<const MessageKind> HostToPageKinds() { return kHostToPage; }

const MessageValue& PageMessage::Field(std::string_view name) const {
  for (const auto& [n, v] : fields_) {
    if (n == name) return v;
  }
  throw Error("the page's message \"" + kind_ + "\" has no field \"" + std::string(name) + "\"");
}

// Text, Number and Flag throw when the field holds another alternative.
const std::string& PageMessage::Text(std::string_view name) const {
  const auto* v = std::get_if<std::string>(&Field(name));
  if (!v) throw Error("the field \"" + std::string(name) + "\" is no text");
  return *v;
}

double PageMessage::Number(std::string_view name) const {
  const auto* v = std::get_if<double>(&Field(name));
  if (!v) throw Error("the field \"" + std::string(name) + "\" is no number");
  return *v;
}

bool PageMessage::Flag(std::string_view name) const {
  const auto* v = std::get_if<bool>(&Field(name));
  if (!v) throw Error("the field \"" + std::string(name) + "\" is no boolean");
  return *v;
}

// Only whole numbers from 1 up to below 2^53 convert: 3.0 gives 3, while 0, -1, 2.5 and 2^53 give
// 0; the negated test also sends NaN to 0.
uint64_t PageMessage::Id(std::string_view name) const {
  const double d = Number(name);
  if (!(d >= 1 && d < 9007199254740992.0) || d != std::floor(d)) return 0;
  return static_cast<uint64_t>(d);
}

Result<PageMessage> ReadPageMessage(std::string_view json) {
  auto fields = FlatJsonReader(json).Object();
  if (!fields) return Status(StatusCode::Malformed, "the page's message is no flat JSON object");
  std::string kind;
  // The last string-valued "kind" field names the kind; a non-string one is ignored.
  for (const auto& [n, v] : *fields) {
    if (n == "kind" && std::holds_alternative<std::string>(v)) kind = std::get<std::string>(v);
  }
  const MessageKind* entry = FindKind(kPageToHost, kind);
  if (!entry) return Status(StatusCode::Malformed, "the page sent a message of no known kind");
  std::vector<std::pair<std::string, MessageValue>> checked;
  // Fields are kept in the table's order and any field the table does not list is dropped; a
  // listed field present with the wrong type gets the same "lacks" status as a missing one.
  for (const MessageField& f : entry->fields) {
    const auto it = std::find_if(fields->begin(), fields->end(),
                                 [&](const auto& field) { return field.first == f.name; });
    if (it == fields->end() || !HasType(it->second, f.type))
      return Status(StatusCode::Malformed,
                    "the page's message \"" + kind + "\" lacks its field \"" + std::string(f.name) + "\"");
    checked.emplace_back(it->first, std::move(it->second));
  }
  return PageMessage(std::move(kind), std::move(checked));
}

std::string PageCall(std::string_view kind,
                     std::initializer_list<std::pair<std::string_view, MessageValue>> fields) {
  const MessageKind* entry = FindKind(kHostToPage, kind);
  if (!entry) throw Error("the page takes no message \"" + std::string(kind) + "\"");
  // The count check rejects extra arguments that the per-field lookup below would not notice.
  if (fields.size() != entry->fields.size())
    throw Error("the page's message \"" + std::string(kind) + "\" has other fields");
  // Output lists kind first, then the fields in the table's order, whatever the argument order.
  std::string out = "{\"kind\":" + JsonString(kind);
  for (const MessageField& f : entry->fields) {
    const auto it =
        std::find_if(fields.begin(), fields.end(), [&](const auto& v) { return v.first == f.name; });
    if (it == fields.end() || !HasType(it->second, f.type))
      throw Error("the page's message \"" + std::string(kind) + "\" needs its field \"" +
                  std::string(f.name) + "\"");
    out += ',';
    out += JsonString(f.name);
    out += ':';
    if (const auto* b = std::get_if<bool>(&it->second)) out += *b ? "true" : "false";
    if (const auto* d = std::get_if<double>(&it->second)) out += NumberText(*d);
    if (const auto* s = std::get_if<std::string>(&it->second)) out += JsonString(*s);
  }
  return out + "}";
}

std::string JsonString(std::string_view utf8) {
  std::string out = "\"";
  for (char c : utf8) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (u < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", u);
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

}  // namespace kelo
