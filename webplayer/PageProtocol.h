// The messages between the player page and its host (webplayer/page/protocol.js is the table; the build
// makes the C++ copy of it). Both hosts use this: the WebKit player and the WebView2 player. Messages
// cross as JSON text objects {kind, ...fields}; the page's transport (transport.js) carries them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "framework/Status.h"

namespace kelo {

enum class FieldType { Boolean, Number, String };

struct MessageField {
  std::string_view name;
  FieldType type;
};

struct MessageKind {
  std::string_view kind;
  std::span<const MessageField> fields;
};

// The name of the page's script message handler (WebKit).
std::string_view PageMessageHandlerName();
// What the page reports, and what the host asks of the page, by kind.
std::span<const MessageKind> PageToHostKinds();
std::span<const MessageKind> HostToPageKinds();

using MessageValue = std::variant<bool, double, std::string>;

// A message the page sent, checked against the table: a known kind with each of its fields, of its type.
class PageMessage {
 public:
  PageMessage(std::string kind, std::vector<std::pair<std::string, MessageValue>> fields)
      : kind_(std::move(kind)), fields_(std::move(fields)) {}
  const std::string& kind() const { return kind_; }
  // The field's value; throws kelo::Error for a field the kind does not have or of another type.
  const std::string& Text(std::string_view name) const;
  double Number(std::string_view name) const;
  bool Flag(std::string_view name) const;
  // A number field as a movie id; 0 (no movie) when it is not a whole number in range.
  uint64_t Id(std::string_view name = "id") const;

 private:
  const MessageValue& Field(std::string_view name) const;
  std::string kind_;
  std::vector<std::pair<std::string, MessageValue>> fields_;
};

// Reads the JSON text of a page's message: Malformed when it is no JSON object of plain values, names a kind
// the table has not or lacks a field (fields the table does not list are left out).
Result<PageMessage> ReadPageMessage(std::string_view json);

// The JSON text of a message to the page. The kind and the fields must be those of the table (every field,
// of its type); anything else is the program's fault and throws kelo::Error.
std::string PageCall(std::string_view kind,
                     std::initializer_list<std::pair<std::string_view, MessageValue>> fields);

// A JSON string literal of UTF-8 text, quotes included.
std::string JsonString(std::string_view utf8);

}  // namespace kelo
