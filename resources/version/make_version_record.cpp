// Build-time generator of the program's version record.
//
//   make_version_record <version.ini> <record.bin> <record.rc> <section.cpp>
//
// Reads the description and writes, from the same data: the binary VS_VERSIONINFO record; the VERSIONINFO
// block of a resource script for Windows builds; and a C++ source whose object carries the record in the ELF
// section
// ".kelo_version" (not allocated: it is never loaded into memory and can be removed with objcopy).
//
// The description is an INI file in UTF-8: "[Record]" with FileVersion, ProductVersion (four numbers each),
// Language and CodePage (decimal or 0x hex), then "[Strings]" with the entries of the string table in order.
// Lines starting with ';' or '#' are comments.
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "resources/version/VersionRecordWriter.h"

namespace kelo {
namespace {

std::string Trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r");
  return std::string(s.substr(first, last - first + 1));
}

std::uint32_t ParseNumber(const std::string& text, std::uint32_t max, const std::string& where) {
  std::string_view digits = text;
  int base = 10;
  if (digits.starts_with("0x") || digits.starts_with("0X")) {
    digits.remove_prefix(2);
    base = 16;
  }
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size() || value > max) {
    throw Error(where + ": \"" + text + "\" is not a number from 0 to " + std::to_string(max));
  }
  return value;
}

std::array<std::uint16_t, 4> ParseVersion(const std::string& text, const std::string& where) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t dot; (dot = text.find('.', start)) != std::string::npos; start = dot + 1) {
    parts.push_back(Trim(std::string_view(text).substr(start, dot - start)));
  }
  parts.push_back(Trim(std::string_view(text).substr(start)));
  if (parts.size() != 4)
    throw Error(where + ": \"" + text + "\" is not a version of four numbers such as 2.7.0.0");
  std::array<std::uint16_t, 4> numbers{};
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    numbers[i] = static_cast<std::uint16_t>(ParseNumber(parts[i], 0xFFFF, where));
  }
  return numbers;
}

VersionDescription ReadDescription(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) throw Error(fileName + ": cannot be opened");
  VersionDescription d;
  std::map<std::string, std::string> record;
  std::string section;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const std::string where = fileName + ":" + std::to_string(number);
    const std::string text = Trim(line);
    if (text.empty() || text[0] == ';' || text[0] == '#') continue;
    if (text.front() == '[') {
      if (text.back() != ']') throw Error(where + ": a section name must end with ']'");
      section = Trim(std::string_view(text).substr(1, text.size() - 2));
      if (section != "Record" && section != "Strings")
        throw Error(where + ": unknown section [" + section + "]");
      continue;
    }
    const auto equals = text.find('=');
    if (equals == std::string::npos || section.empty()) {
      throw Error(where + ": expected name = value inside [Record] or [Strings]");
    }
    std::string name = Trim(std::string_view(text).substr(0, equals));
    std::string value = Trim(std::string_view(text).substr(equals + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    if (name.empty()) throw Error(where + ": empty name");
    if (section == "Record") {
      if (!record.emplace(name, value).second) throw Error(where + ": " + name + " is given twice");
    } else {
      for (const auto& entry : d.strings) {
        if (entry.first == name) throw Error(where + ": " + name + " is given twice");
      }
      d.strings.emplace_back(std::move(name), std::move(value));
    }
  }
  const auto take = [&](const std::string& name) {
    const auto it = record.find(name);
    if (it == record.end()) throw Error(fileName + ": [Record] has no " + name);
    std::string value = it->second;
    record.erase(it);
    return value;
  };
  d.fixed.fileVersion = ParseVersion(take("FileVersion"), fileName + ": FileVersion");
  d.fixed.productVersion = ParseVersion(take("ProductVersion"), fileName + ": ProductVersion");
  d.language = static_cast<std::uint16_t>(ParseNumber(take("Language"), 0xFFFF, fileName + ": Language"));
  d.codePage = static_cast<std::uint16_t>(ParseNumber(take("CodePage"), 0xFFFF, fileName + ": CodePage"));
  if (!record.empty()) throw Error(fileName + ": [Record] has the unknown entry " + record.begin()->first);
  return d;
}

// The object of this source carries the record in a section that is not allocated ("" flags), so the loader
// never maps it and the linker keeps it as it is.
std::string SectionSource(const std::vector<std::byte>& record) {
  std::string out =
      "// The program's version record in the ELF section .kelo_version. Generated from "
      "resources/version/version.ini; do not edit.\n"
      "asm(\".pushsection .kelo_version, \\\"\\\", %progbits\\n\"\n";
  for (std::size_t i = 0; i < record.size(); i += 16) {
    out += "    \".byte ";
    for (std::size_t j = i; j < record.size() && j < i + 16; ++j) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "%s0x%02x", j == i ? "" : ",", static_cast<unsigned>(record[j]));
      out += buffer;
    }
    out += "\\n\"\n";
  }
  out += "    \".popsection\\n\");\n";
  return out;
}

void WriteFile(const std::string& fileName, std::string_view bytes) {
  const std::string temporary = fileName + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw Error(temporary + ": cannot be written");
  }
  if (std::rename(temporary.c_str(), fileName.c_str()) != 0) throw Error(fileName + ": cannot be replaced");
}

int Run(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: make_version_record <version.ini> <record.bin> <record.rc> <section.cpp>\n";
    return 2;
  }
  const VersionDescription description = ReadDescription(argv[1]);
  const std::vector<std::byte> record = SerializeVersionNode(VersionRecordOf(description));
  WriteFile(argv[2], std::string_view(reinterpret_cast<const char*>(record.data()), record.size()));
  WriteFile(argv[3], VersionResourceScript(description));
  WriteFile(argv[4], SectionSource(record));
  return 0;
}

}  // namespace
}  // namespace kelo

int main(int argc, char** argv) {
  try {
    return kelo::Run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "make_version_record: " << e.what() << "\n";
    return 1;
  }
}
