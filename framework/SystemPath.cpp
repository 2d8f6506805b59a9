#include "framework/SystemPath.h"

#include <cstdint>

namespace kelo {

namespace {
constexpr char16_t kEscapeBase = 0xDC00;  // + a byte 0x80..0xFF
}  // namespace

UString TextFromPathBytes(std::string_view bytes) {
  UString out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const Utf8Char c = DecodeUtf8Char(bytes, i);
    if (!c.valid) {
      // One byte at a time, so that each byte of an ill-formed sequence comes back as it was.
      out.push_back(static_cast<char16_t>(kEscapeBase + static_cast<uint8_t>(bytes[i])));
      ++i;
    } else {
      AppendUtf16(out, c.code_point);
      i += c.length;
    }
  }
  return out;
}

std::string PathBytesFromText(UStringView text) {
  std::string out;
  out.reserve(text.size());
  size_t plain = 0;  // start of the run not yet converted
  for (size_t i = 0; i <= text.size(); ++i) {
    const bool escaped = i < text.size() && text[i] >= kEscapeBase + 0x80 && text[i] <= kEscapeBase + 0xFF &&
                         (i == 0 || text[i - 1] < 0xD800 || text[i - 1] > 0xDBFF);
    if (!escaped && i < text.size()) continue;
    out += ToUtf8(text.substr(plain, i - plain));
    if (escaped) out.push_back(static_cast<char>(text[i] - kEscapeBase));
    plain = i + 1;
  }
  return out;
}

}  // namespace kelo
