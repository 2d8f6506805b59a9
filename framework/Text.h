// Text as the program keeps it: UTF-16 in memory, UTF-8 at the edges (files, traces, the C library).
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace kelo {

using UString = std::u16string;
using UStringView = std::u16string_view;

// Converts UTF-8 to UTF-16. Ill-formed sequences become U+FFFD, so any bytes are accepted.
UString FromUtf8(std::string_view utf8);
// One UTF-8 sequence read at a position: its code point and how many bytes it takes. An ill-formed one
// (`valid` false) takes the bytes that began it, at least one.
struct Utf8Char {
  char32_t code_point;
  size_t length;
  bool valid;
};
// Reads the sequence at utf8[i], i < utf8.size().
Utf8Char DecodeUtf8Char(std::string_view utf8, size_t i);
// Appends one code point (up to U+10FFFF) as UTF-16: a surrogate pair above U+FFFF.
void AppendUtf16(UString& out, char32_t code_point);
// Converts UTF-16 to UTF-8. A lone surrogate becomes U+FFFD.
std::string ToUtf8(UStringView utf16);

// The error type of the program. The message is UTF-8 and is what the framework's error report shows.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  explicit Error(UStringView message) : std::runtime_error(ToUtf8(message)) {}
};

}  // namespace kelo
