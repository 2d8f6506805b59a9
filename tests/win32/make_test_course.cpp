// Writes a course for the end-to-end tests of the Windows program: every scene package of the course,
// sealed with the program's own cipher under a key of the scene's key length, and the keys file, into
// <local application data>\KELO\ (the folder the program uses), or into the folder given.
//   make_test_course [<folder>]
#include <shlobj.h>
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "course/Schedule.h"
#include "framework/Text.h"
#include "scene/KeysFile.h"
#include "scene/Package.h"

namespace kelo {
namespace {

// A small but whole movie (SWF 8: an empty stage, one frame labelled with the scene's name), which the
// stand-in Flash control takes by its path and the WebView2 player rewrites and serves.
std::string Movie(const std::string& scene) {
  const std::string label = "scene " + scene + std::string(1, '\0');
  std::string tags;
  const unsigned frame_label = (43u << 6) | static_cast<unsigned>(label.size());  // FrameLabel, short form
  tags += static_cast<char>(frame_label & 0xFF);
  tags += static_cast<char>(frame_label >> 8);
  tags += label;
  tags += std::string("\x40\x00", 2);  // ShowFrame
  tags += std::string("\x00\x00", 2);  // End
  // The stage rectangle with 0-bit fields (one byte), 12 frames a second, one frame.
  std::string body = std::string("\x00", 1) + std::string("\x00\x0C\x01\x00", 4) + tags;
  const uint32_t length = static_cast<uint32_t>(8 + body.size());
  std::string header = "FWS\x08";
  for (int i = 0; i < 4; ++i) header += static_cast<char>((length >> (8 * i)) & 0xFF);
  return header + body;
}

std::string Key(const std::string& scene, int length) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789!#%&*+-:;<>?@ ";
  std::string key;
  uint32_t h = 2166136261u;
  for (char c : scene) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
  for (int i = 0; i < length; ++i) {
    h = h * 1103515245u + 12345u;
    key += kAlphabet[(h >> 16) % (sizeof kAlphabet - 1)];
  }
  return key;
}

bool Write(const std::wstring& path, const std::string& bytes) {
  std::ofstream out(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

int Run(int argc, wchar_t** argv) {
  std::wstring dir;
  if (argc > 1) {
    dir = argv[1];
  } else {
    wchar_t buffer[MAX_PATH] = {};
    if (!SHGetSpecialFolderPathW(nullptr, buffer, CSIDL_LOCAL_APPDATA, TRUE)) return 1;
    dir = std::wstring(buffer) + L"\\KELO";
  }
  CreateDirectoryW(dir.c_str(), nullptr);
  std::string keys = "# Test course of the Windows tests\n";
  for (const SceneInfo& scene : kSceneTable) {
    const std::string name = ToUtf8(scene.package);
    const std::string key = Key(name, scene.key_length);
    const std::wstring path = dir + L"\\" + std::wstring(scene.package.begin(), scene.package.end());
    if (!Write(path, SealPackage(Movie(name), PackageKeyText(FromUtf8(key))))) return 1;
    keys += name + "=" + key + "\n";
  }
  const std::wstring keys_path = dir + L"\\" + std::wstring(kKeysFileName.begin(), kKeysFileName.end());
  if (!Write(keys_path, keys)) return 1;
  std::printf("%ls\n", dir.c_str());
  return 0;
}

}  // namespace
}  // namespace kelo

int wmain(int argc, wchar_t** argv) { return kelo::Run(argc, argv); }
