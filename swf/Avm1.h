// The AVM1 assembler: action records as a movie's DoAction, button and function bodies hold them.
//
//   swf::Avm1<> code(version);
//   code.PushString("x").PushInt(1).SetVariable();
//   std::vector<std::uint8_t> body = code.Bytes();  // without the closing ActionEnd
//
// Values pushed are strings, integers, booleans or null. Strings hold no NUL; SWF 5 stores them in the
// author's code page, so before SWF 6 a string must be ASCII. What a record cannot hold is thrown as
// `Error` (constructed from an English std::string).
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "swf/Format.h"

namespace kelo::swf {

template <typename Error = std::invalid_argument>
class Avm1 {
 public:
  explicit Avm1(int version = 8) : version_(version) {}

  int Version() const { return version_; }
  // The records so far, without the closing ActionEnd.
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

  Avm1& PushString(std::string_view s) {
    CheckString(s);
    std::vector<std::uint8_t> p{kPushString};
    p.insert(p.end(), s.begin(), s.end());
    p.push_back(0);
    return Record(kActionPush, p);
  }
  Avm1& PushInt(std::int32_t v) {
    std::vector<std::uint8_t> p{kPushInteger};
    AppendU32(p, static_cast<std::uint32_t>(v));
    return Record(kActionPush, p);
  }
  Avm1& PushBool(bool v) { return Record(kActionPush, {kPushBoolean, static_cast<std::uint8_t>(v ? 1 : 0)}); }
  Avm1& PushNull() { return Record(kActionPush, {kPushNull}); }

  // Variables and members.
  Avm1& GetVariable() { return Op(kActionGetVariable); }
  Avm1& SetVariable() { return Op(kActionSetVariable); }
  Avm1& GetMember() { return Op(kActionGetMember); }
  // name = value, with literal strings.
  Avm1& Set(std::string_view name, std::string_view value) {
    return PushString(name).PushString(value).SetVariable();
  }

  // Calls.
  Avm1& CallFunction() { return Op(kActionCallFunction); }
  Avm1& CallMethod() { return Op(kActionCallMethod); }
  Avm1& Return() { return Op(kActionReturn); }
  Avm1& Pop() { return Op(kActionPop); }
  // An anonymous function, pushed on the stack; `body(Avm1&)` assembles its actions.
  template <typename Body>
  Avm1& DefineFunction(std::initializer_list<std::string_view> params, Body body) {
    Avm1 inner(version_);
    body(inner);
    const auto& code = inner.Bytes();
    std::vector<std::uint8_t> p{0};  // no name
    AppendU16(p, Length(params.size()));
    for (const std::string_view param : params) {
      CheckString(param);
      p.insert(p.end(), param.begin(), param.end());
      p.push_back(0);
    }
    AppendU16(p, Length(code.size()));
    Record(kActionDefineFunction, p);
    bytes_.insert(bytes_.end(), code.begin(), code.end());
    return *this;
  }

  // The timeline.
  Avm1& Stop() { return Op(kActionStop); }
  Avm1& Play() { return Op(kActionPlay); }
  Avm1& NextFrame() { return Op(kActionNextFrame); }
  Avm1& PreviousFrame() { return Op(kActionPreviousFrame); }
  Avm1& GotoFrame(std::uint16_t frameIndex) {  // 0-based
    std::vector<std::uint8_t> p;
    AppendU16(p, frameIndex);
    return Record(kActionGotoFrame, p);
  }

  // The host: URLs, fscommands and the trace output.
  Avm1& GetUrl(std::string_view url, std::string_view target) {
    CheckString(url);
    CheckString(target);
    std::vector<std::uint8_t> p(url.begin(), url.end());
    p.push_back(0);
    p.insert(p.end(), target.begin(), target.end());
    p.push_back(0);
    return Record(kActionGetUrl, p);
  }
  Avm1& GetUrl2() { return Record(kActionGetUrl2, {0}); }  // pops target, then url
  // fscommand(command, args)
  Avm1& FsCommand(std::string_view command, std::string_view args = {}) {
    return GetUrl("FSCommand:" + std::string(command), args);
  }
  Avm1& Trace() { return Op(kActionTrace); }

  // Branches over the next `bytes` bytes of code: If when the popped value is true, Jump always.
  Avm1& If(std::size_t bytes) { return Branch(kActionIf, bytes); }
  Avm1& Jump(std::size_t bytes) { return Branch(kActionJump, bytes); }

  // The records of `code`, as they are (a block that a branch before it skips, say).
  Avm1& Append(const Avm1& code) {
    bytes_.insert(bytes_.end(), code.bytes_.begin(), code.bytes_.end());
    return *this;
  }
  Avm1& End() { return Op(kActionEnd); }

  // Any other action; a payload makes it a long action record.
  Avm1& Raw(std::uint8_t code, std::span<const std::uint8_t> payload = {}) {
    if (code < kFirstLongAction && !payload.empty()) throw Error("actions below 0x80 carry no payload");
    return Record(code, payload);
  }
  Avm1& Raw(std::uint8_t code, std::initializer_list<std::uint8_t> payload) {
    return Raw(code, std::span<const std::uint8_t>(payload.begin(), payload.size()));
  }

 private:
  Avm1& Op(std::uint8_t code) { return Record(code, std::span<const std::uint8_t>{}); }
  Avm1& Record(std::uint8_t code, std::span<const std::uint8_t> payload) {
    bytes_.push_back(code);
    if (code >= kFirstLongAction) {
      AppendU16(bytes_, Length(payload.size()));
      bytes_.insert(bytes_.end(), payload.begin(), payload.end());
    }
    return *this;
  }
  Avm1& Record(std::uint8_t code, std::initializer_list<std::uint8_t> payload) {
    return Record(code, std::span<const std::uint8_t>(payload.begin(), payload.size()));
  }
  Avm1& Branch(std::uint8_t code, std::size_t bytes) {
    if (bytes > 0x7FFF) throw Error("a branch reaches further than 32767 bytes");  // a signed 16-bit offset
    std::vector<std::uint8_t> p;
    AppendU16(p, static_cast<unsigned>(bytes));
    return Record(code, p);
  }
  static unsigned Length(std::size_t n) {
    if (n > 0xFFFF) throw Error("an action record is longer than 65535 bytes");
    return static_cast<unsigned>(n);
  }
  void CheckString(std::string_view s) const {
    if (s.find('\0') != std::string_view::npos) throw Error("an action string holds a NUL character");
    if (version_ < 6 &&
        std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
      throw Error("SWF 5 movies hold ASCII text only");
  }

  std::vector<std::uint8_t> bytes_;
  int version_;
};

}  // namespace kelo::swf
