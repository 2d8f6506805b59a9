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

// A small movie: only the stand-in plays it, which reads nothing of it but its path.
std::string Movie(const std::string& scene) { return "FWS\x0A" + std::string(4, '\0') + "scene " + scene; }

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
