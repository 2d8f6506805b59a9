/*
 * Converts between UTF-8 and UTF-16 one code point at a time. DecodeUtf8Char validates a single
 * sequence, and FromUtf8 turns each failure into U+FFFD while skipping exactly the bytes that
 * sequence took. ToUtf8 joins surrogate pairs, replaces lone surrogates and encodes through
 * AppendUtf8.
 */
#include "framework/Text.h"

#include <cstdint>

namespace kelo {

namespace {
constexpr char32_t kReplacement = 0xFFFD;

// Expects a code point no greater than U+10FFFF. For example, U+0416 is below 0x800 and becomes
// 0xD0 0x96.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}
}  // namespace

// U+1F600 gives 0xF600 after the subtraction, hence 0xD83D and 0xDE00. Anything lower, a surrogate
// included, is pushed as it is.
void AppendUtf16(UString& out, char32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(cp));
  }
}

Utf8Char DecodeUtf8Char(std::string_view in, size_t i) {
  const auto b0 = static_cast<uint8_t>(in[i]);
  if (b0 < 0x80) return {b0, 1, true};
  size_t extra = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    extra = 1, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    return {0, 1, false};
  }
  // j stops at the first missing or non-continuation byte, so an ill-formed sequence's length
  // covers only the bytes that began it. E2 82 41 yields length 2, and 0x41 is then read on its
  // own.
  size_t j = 1;
  for (; j <= extra; ++j) {
    if (i + j >= in.size() || (static_cast<uint8_t>(in[i + j]) & 0xC0) != 0x80) break;
    cp = (cp << 6) | (static_cast<uint8_t>(in[i + j]) & 0x3F);
  }
  // The minimum rejects overlong forms such as C0 80; encoded surrogates such as ED A0 80 are
  // refused as well.
  const bool valid = j > extra && cp >= min && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
  return {valid ? cp : 0, j, valid};
}

UString FromUtf8(std::string_view in) {
  UString out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size();) {
    const Utf8Char c = DecodeUtf8Char(in, i);
    AppendUtf16(out, c.valid ? c.code_point : kReplacement);
    i += c.length;
  }
  return out;
}

std::string ToUtf8(UStringView in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    char32_t cp = in[i];
    // 0xD83D 0xDE00 recombine to 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

}  // namespace kelo
