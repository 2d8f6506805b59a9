#include "resources/version/VersionRecordWriter.h"

#include <cstdio>
#include <limits>

namespace kelo {

namespace {

constexpr std::uint32_t kFixedSignature = 0xFEEF04BD;
constexpr std::uint32_t kFixedStructVersion = 0x00010000;
constexpr std::uint32_t kFileFlagsMask = 0x3F;          // VS_FFI_FILEFLAGSMASK
constexpr std::uint32_t kFileOsWindows32 = 0x00040004;  // VOS_NT_WINDOWS32
constexpr std::uint32_t kFileTypeApp = 1;               // VFT_APP

void PutU16(std::vector<std::byte>& out, std::uint16_t v) {
  out.push_back(static_cast<std::byte>(v & 0xFF));
  out.push_back(static_cast<std::byte>(v >> 8));
}

void PutU32(std::vector<std::byte>& out, std::uint32_t v) {
  PutU16(out, static_cast<std::uint16_t>(v & 0xFFFF));
  PutU16(out, static_cast<std::uint16_t>(v >> 16));
}

void PutText(std::vector<std::byte>& out, UStringView text) {
  for (char16_t c : text) PutU16(out, static_cast<std::uint16_t>(c));
  PutU16(out, 0);
}

void PadTo32(std::vector<std::byte>& out) {
  while (out.size() % 4 != 0) out.push_back(std::byte{0});
}

std::uint32_t High(const std::array<std::uint16_t, 4>& v) { return std::uint32_t{v[0]} << 16 | v[1]; }
std::uint32_t Low(const std::array<std::uint16_t, 4>& v) { return std::uint32_t{v[2]} << 16 | v[3]; }

// Appends the node at out's end; out's size is a multiple of 4 on entry (every node starts aligned).
void AppendNode(std::vector<std::byte>& out, const VersionNode& node) {
  const std::size_t start = out.size();
  PutU16(out, 0);  // wLength, filled in below
  PutU16(out, node.valueLength);
  PutU16(out, node.type);
  PutText(out, node.key);
  PadTo32(out);
  out.insert(out.end(), node.value.begin(), node.value.end());
  for (const VersionNode& child : node.children) {
    PadTo32(out);
    AppendNode(out, child);
  }
  const std::size_t length = out.size() - start;
  if (length > std::numeric_limits<std::uint16_t>::max()) {
    throw Error("version record: the node \"" + ToUtf8(node.key) + "\" is longer than 65535 bytes");
  }
  out[start] = static_cast<std::byte>(length & 0xFF);
  out[start + 1] = static_cast<std::byte>(length >> 8);
}

std::string VersionNumbers(const std::array<std::uint16_t, 4>& v) {
  return std::to_string(v[0]) + "," + std::to_string(v[1]) + "," + std::to_string(v[2]) + "," +
         std::to_string(v[3]);
}

std::string Hex(std::uint32_t v) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%X", static_cast<unsigned>(v));
  return buffer;
}

// A string literal of a resource script: quotes are doubled, backslashes escaped.
std::string ScriptLiteral(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') {
      out += "\"\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

VersionNode VersionTextNode(UStringView key, UStringView value) {
  VersionNode node{.key = UString(key), .type = 1};
  PutText(node.value, value);
  node.valueLength = static_cast<std::uint16_t>(value.size() + 1);
  return node;
}

VersionNode VersionGroupNode(UStringView key, std::vector<VersionNode> children) {
  return VersionNode{.key = UString(key), .type = 1, .children = std::move(children)};
}

VersionNode VersionTranslationNode(const std::vector<std::array<std::uint16_t, 2>>& translations) {
  VersionNode node{.key = u"Translation", .type = 0};
  for (const auto& [language, codePage] : translations) {
    PutU16(node.value, language);
    PutU16(node.value, codePage);
  }
  node.valueLength = static_cast<std::uint16_t>(node.value.size());
  return node;
}

VersionNode VersionRootNode(const FixedVersion& fixed, std::vector<VersionNode> children) {
  VersionNode node{.key = u"VS_VERSION_INFO", .type = 0, .children = std::move(children)};
  for (std::uint32_t field :
       {kFixedSignature, kFixedStructVersion, High(fixed.fileVersion), Low(fixed.fileVersion),
        High(fixed.productVersion), Low(fixed.productVersion), kFileFlagsMask, fixed.fileFlags,
        kFileOsWindows32, kFileTypeApp, std::uint32_t{0}, std::uint32_t{0}, std::uint32_t{0}}) {
    PutU32(node.value, field);
  }
  node.valueLength = static_cast<std::uint16_t>(node.value.size());
  return node;
}

std::vector<std::byte> SerializeVersionNode(const VersionNode& node) {
  std::vector<std::byte> out;
  AppendNode(out, node);
  return out;
}

std::string TranslationKeyText(std::uint16_t language, std::uint16_t codePage) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04X%04X", static_cast<unsigned>(language),
                static_cast<unsigned>(codePage));
  return buffer;
}

VersionNode VersionRecordOf(const VersionDescription& description) {
  std::vector<VersionNode> strings;
  for (const auto& [name, value] : description.strings) {
    strings.push_back(VersionTextNode(FromUtf8(name), FromUtf8(value)));
  }
  const UString tableKey = FromUtf8(TranslationKeyText(description.language, description.codePage));
  std::vector<VersionNode> top;
  top.push_back(VersionGroupNode(u"StringFileInfo", {VersionGroupNode(tableKey, std::move(strings))}));
  top.push_back(VersionGroupNode(u"VarFileInfo",
                                 {VersionTranslationNode({{description.language, description.codePage}})}));
  return VersionRootNode(description.fixed, std::move(top));
}

std::string VersionResourceScript(const VersionDescription& description) {
  const VersionDescription& d = description;
  std::string out;
  out += "// The program's version record. Generated from resources/version/version.ini; do not edit.\n";
  out += "#pragma code_page(65001)\n\n";
  out += "1 VERSIONINFO\n";
  out += "FILEVERSION " + VersionNumbers(d.fixed.fileVersion) + "\n";
  out += "PRODUCTVERSION " + VersionNumbers(d.fixed.productVersion) + "\n";
  out += "FILEFLAGSMASK " + Hex(kFileFlagsMask) + "\n";
  out += "FILEFLAGS " + Hex(d.fixed.fileFlags) + "\n";
  out += "FILEOS " + Hex(kFileOsWindows32) + "\n";
  out += "FILETYPE " + Hex(kFileTypeApp) + "\n";
  out += "FILESUBTYPE 0x0\n";
  out += "BEGIN\n";
  out += "  BLOCK \"StringFileInfo\"\n";
  out += "  BEGIN\n";
  out += "    BLOCK " + ScriptLiteral(TranslationKeyText(d.language, d.codePage)) + "\n";
  out += "    BEGIN\n";
  for (const auto& [name, value] : d.strings) {
    out += "      VALUE " + ScriptLiteral(name) + ", " + ScriptLiteral(value) + "\n";
  }
  out += "    END\n";
  out += "  END\n";
  out += "  BLOCK \"VarFileInfo\"\n";
  out += "  BEGIN\n";
  out += "    VALUE \"Translation\", " + Hex(d.language) + ", " + std::to_string(d.codePage) + "\n";
  out += "  END\n";
  out += "END\n";
  return out;
}

}  // namespace kelo
