/*
 * Reads values out of a version block held in memory: a tree of nodes, each with three
 * little-endian 16-bit header fields (its length, value length and type), a NUL-ended UTF-16 key,
 * a value padded to 4 bytes and then its children, each on a 4-byte boundary. QueryVersionValue
 * splits a backslash path and walks down from the root node through FindChild, with NodeAt
 * bounding every node by its own length. FirstTranslationKey turns the first translation pair into
 * an 8-digit hex key. ProductVersionOfBlock puts that key into a StringFileInfo path and reads the
 * text found there.
 */
#include "player/VersionInfo.h"

namespace kelo {

namespace {

// wLength, wValueLength and wType come before every key.
constexpr std::size_t kHeaderSize = 6;

// Rounds up to the next multiple of 4, for example 5 to 8 and 8 to 8.
std::size_t AlignUp4(std::size_t offset) { return (offset + 3) & ~std::size_t{3}; }

// Little-endian: the bytes 0x34, 0x12 give 0x1234. The caller must keep offset + 1 inside `bytes`.
std::uint16_t ReadU16(std::span<const std::byte> bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(std::to_integer<unsigned>(bytes[offset]) |
                                    std::to_integer<unsigned>(bytes[offset + 1]) << 8);
}

// Only a to z are folded, so any other character must match exactly.
char16_t FoldAscii(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

// One node of a block: the bytes of the whole node (bounded by its wLength) and where its parts start.
struct Node {
  std::span<const std::byte> bytes;
  std::uint16_t valueLength = 0;
  std::uint16_t type = 0;
  std::size_t keyEnd = 0;  // offset just past the key's NUL

  std::size_t ValueStart() const { return AlignUp4(keyEnd); }
  // For type 1 (text), the value length counts 16-bit units, so 6 means 12 bytes. For any other
  // type it counts bytes.
  std::size_t ValueSize() const { return type == 1 ? std::size_t{valueLength} * 2 : valueLength; }
  std::size_t ChildrenStart() const { return AlignUp4(ValueStart() + ValueSize()); }

  bool KeyEquals(UStringView key) const {
    // The key takes up (characters + 1) × 2 bytes after the header. "Translation" has 11
    // characters, so keyEnd must be 6 + 24 = 30.
    if (keyEnd - kHeaderSize != (key.size() + 1) * 2) return false;
    for (std::size_t i = 0; i < key.size(); ++i) {
      if (FoldAscii(static_cast<char16_t>(ReadU16(bytes, kHeaderSize + 2 * i))) != FoldAscii(key[i]))
        return false;
    }
    return true;
  }
};

// The node at the start of `bytes`, or nothing when its header or key does not fit into its wLength.
std::optional<Node> NodeAt(std::span<const std::byte> bytes) {
  if (bytes.size() < kHeaderSize) return std::nullopt;
  const std::size_t length = ReadU16(bytes, 0);
  // A length of at least the header size makes FindChild's offset grow on every step, so a zero
  // length cannot trap it in a loop.
  if (length < kHeaderSize || length > bytes.size()) return std::nullopt;
  // Cutting the span to wLength keeps every later read of this node's value and children inside
  // the node.
  Node node{.bytes = bytes.first(length), .valueLength = ReadU16(bytes, 2), .type = ReadU16(bytes, 4)};
  // A key with no NUL inside the node makes the node malformed.
  for (std::size_t at = kHeaderSize; at + 2 <= length; at += 2) {
    if (ReadU16(bytes, at) == 0) {
      node.keyEnd = at + 2;
      return node;
    }
  }
  return std::nullopt;
}

// The child of `parent` whose key is `key`; children start on 32-bit boundaries within the parent.
std::optional<Node> FindChild(const Node& parent, UStringView key) {
  for (std::size_t at = parent.ChildrenStart(); at + kHeaderSize <= parent.bytes.size();) {
    const std::optional<Node> child = NodeAt(parent.bytes.subspan(at));
    // A malformed child ends the search, because the following siblings cannot be located without
    // it.
    if (!child) return std::nullopt;
    if (child->KeyEquals(key)) return child;
    at = AlignUp4(at + child->bytes.size());
  }
  return std::nullopt;
}

// Empty parts are dropped, so "\VarFileInfo\Translation" gives two parts. An empty path gives
// none, and the query then returns the root's value.
std::vector<UStringView> SplitPath(UStringView path) {
  std::vector<UStringView> parts;
  while (!path.empty()) {
    const std::size_t slash = path.find(u'\\');
    const UStringView part = path.substr(0, slash);
    if (!part.empty()) parts.push_back(part);
    if (slash == UStringView::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

}  // namespace

std::optional<VersionValue> QueryVersionValue(std::span<const std::byte> block, UStringView path) {
  std::optional<Node> node = NodeAt(block);
  for (UStringView key : SplitPath(path)) {
    if (!node) return std::nullopt;
    node = FindChild(*node, key);
  }
  if (!node) return std::nullopt;
  const std::size_t start = node->ValueStart();
  // A value that would start past the node's end counts as present but empty.
  if (start > node->bytes.size()) return VersionValue{.bytes = {}, .type = node->type};
  // Text runs to the node's end, and the reader stops at NUL. Binary data is cut to its declared
  // size or to the node's end, whichever is shorter.
  const std::size_t size = node->type == 1
                               ? node->bytes.size() - start
                               : std::min<std::size_t>(node->ValueSize(), node->bytes.size() - start);
  return VersionValue{.bytes = node->bytes.subspan(start, size), .type = node->type};
}

UString FirstTranslationKey(std::span<const std::byte> block) {
  const std::optional<VersionValue> value = QueryVersionValue(block, u"\\VarFileInfo\\Translation");
  if (!value || value->bytes.size() < 4) return {};
  // The first word is the language and the second the code page. 0x0419 and 0x04E3 give
  // 0x041904E3.
  const std::uint32_t key = std::uint32_t{ReadU16(value->bytes, 0)} << 16 | ReadU16(value->bytes, 2);
  constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  UString text(8, u'0');
  // Takes the most significant nibble first, so 0x041904E3 gives "041904E3".
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = kDigits[(key >> (28 - 4 * i)) & 0xF];
  return text;
}

UString ProductVersionOfBlock(std::span<const std::byte> block) {
  const UString key = FirstTranslationKey(block);
  if (key.empty()) return {};
  const std::optional<VersionValue> value =
      QueryVersionValue(block, u"\\StringFileInfo\\" + key + u"\\ProductVersion");
  if (!value) return {};
  UString text;
  // Stops at the first NUL. An odd trailing byte is ignored.
  for (std::size_t at = 0; at + 2 <= value->bytes.size(); at += 2) {
    const char16_t c = static_cast<char16_t>(ReadU16(value->bytes, at));
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

UString ProductVersionOf(const std::filesystem::path& file) {
  return ProductVersionOfBlock(ReadVersionRecord(file));
}

}  // namespace kelo
