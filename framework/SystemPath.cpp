#include "framework/SystemPath.h"

#include <cstdint>
#include <utility>

namespace kelo {

namespace {
constexpr char16_t kEscapeBase = 0xDC00;  // + a byte 0x80..0xFF

// The code point of the well-formed UTF-8 sequence at in[i] and its length, or a length of 0.
std::pair<char32_t, size_t> DecodeOne(std::string_view in, size_t i) {
  const auto b0 = static_cast<uint8_t>(in[i]);
  if (b0 < 0x80) return {b0, 1};
  size_t extra = 0;
  char32_t cp = 0, min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    extra = 1, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    return {0, 0};
  }
  if (i + extra >= in.size()) return {0, 0};
  for (size_t j = 1; j <= extra; ++j) {
    const auto b = static_cast<uint8_t>(in[i + j]);
    if ((b & 0xC0) != 0x80) return {0, 0};
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
  return {cp, extra + 1};
}
}  // namespace

UString TextFromPathBytes(std::string_view bytes) {
  UString out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const auto [cp, length] = DecodeOne(bytes, i);
    if (length == 0) {
      out.push_back(static_cast<char16_t>(kEscapeBase + static_cast<uint8_t>(bytes[i])));
      ++i;
    } else {
      AppendUtf16(out, cp);
      i += length;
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
