// Reading a date-time against the pieces of a date and a time picture, shared by the regional settings of
// every platform. Lenient where people and other programs are: a blank in a picture matches a run of
// blanks, numbers may lack their leading zeros, a separator followed by the seconds may be left out
// together with them, and the time may be left out altogether (midnight).
#pragma once

#include <optional>
#include <vector>

#include "framework/DateTime.h"
#include "framework/Text.h"

namespace kelo {

// Derived reads one non-blank field with `bool Field(const Token&, CivilDateTime&, std::optional<bool>& pm)`
// (pm: an AM/PM marker was read, and whether it was PM). Token has `kind` with the members Kind::Literal and
// Kind::Second, and `text`, the literal text.
template <class Derived, class Token>
class PictureReader {
 public:
  using BlankTest = bool (*)(char16_t);

  PictureReader(UStringView text, BlankTest is_blank) : text_(text), is_blank_(is_blank) {}

  // The date, then, after at least one blank, the time; blanks around both.
  std::optional<DateTime> ReadDateTime(const std::vector<Token>& date, const std::vector<Token>& time) {
    CivilDateTime c{};
    c.year = 0;
    c.month = 0;
    c.day = 0;
    std::optional<bool> pm;
    SkipBlanks();
    if (!Read(date, c, pm)) return std::nullopt;
    const bool blank = SkipBlanks();
    if (!AtEnd()) {
      if (!blank || !Read(time, c, pm)) return std::nullopt;
      SkipBlanks();
      if (!AtEnd()) return std::nullopt;
      if (pm.has_value()) {
        if (c.hour < 1 || c.hour > 12) return std::nullopt;
        c.hour = c.hour % 12 + (*pm ? 12 : 0);
      }
    }
    return EncodeDateTime(c);
  }

 protected:
  static bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

  bool Literal(UStringView lit) {
    for (char16_t ch : lit) {
      if (is_blank_(ch)) {
        if (!SkipBlanks()) return false;
      } else if (pos_ < text_.size() && text_[pos_] == ch) {
        ++pos_;
      } else {
        return false;
      }
    }
    return true;
  }

  // Up to max_digits decimal digits; the count read goes to digits.
  std::optional<int> Number(int max_digits, int& digits) {
    int value = 0;
    digits = 0;
    while (digits < max_digits && pos_ < text_.size() && IsDigit(text_[pos_])) {
      value = value * 10 + (text_[pos_++] - u'0');
      ++digits;
    }
    if (digits == 0) return std::nullopt;
    return value;
  }

  bool SkipBlanks() {
    const size_t start = pos_;
    while (pos_ < text_.size() && is_blank_(text_[pos_])) ++pos_;
    return pos_ > start;
  }
  bool AtEnd() const { return pos_ == text_.size(); }

  UStringView text_;
  size_t pos_ = 0;

 private:
  bool Read(const std::vector<Token>& tokens, CivilDateTime& c, std::optional<bool>& pm) {
    for (size_t i = 0; i < tokens.size(); ++i) {
      const Token& t = tokens[i];
      if (t.kind == Token::Kind::Literal && i + 1 < tokens.size() &&
          tokens[i + 1].kind == Token::Kind::Second) {
        const size_t saved = pos_;
        if (!Literal(t.text) || pos_ == text_.size() || !IsDigit(text_[pos_])) {
          pos_ = saved;
          c.second = 0;
          ++i;  // the seconds are left out
        }
        continue;
      }
      if (!static_cast<Derived*>(this)->Field(t, c, pm)) return false;
    }
    return true;
  }

  BlankTest is_blank_;
};

}  // namespace kelo
