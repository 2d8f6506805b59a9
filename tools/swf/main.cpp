// kelo-swf: writes sample scenes and runs the player's movie rewriter on a file.
//   kelo-swf sample OUT.swf [--version N] [--size WxH] [--fps F] [--zlib] [--scene static|moving|ticking]
//   kelo-swf patch IN.swf OUT.swf
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "framework/Text.h"
#include "player/SwfRewriter.h"
#include "tools/swf/SampleScene.h"

namespace {

int Usage() {
  std::cerr << "usage: kelo-swf sample OUT.swf [--version N] [--size WxH] [--fps F] [--zlib]"
               " [--scene static|moving|ticking]\n"
               "       kelo-swf patch IN.swf OUT.swf\n";
  return 2;
}

std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw kelo::Error("cannot open " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw kelo::Error("cannot write " + path);
}

int Sample(const std::vector<std::string>& args) {
  if (args.empty()) return Usage();
  kelo::SampleSceneOptions options;
  bool zlib = false;
  std::string scene = "static";
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool hasValue = i + 1 < args.size();
    if (a == "--zlib") {
      zlib = true;
    } else if (a == "--version" && hasValue) {
      options.version = std::stoi(args[++i]);
    } else if (a == "--scene" && hasValue) {
      scene = args[++i];
      if (scene != "static" && scene != "moving" && scene != "ticking") return Usage();
    } else if (a == "--fps" && hasValue) {
      options.frameRate = std::stod(args[++i]);
    } else if (a == "--size" && hasValue) {
      const std::string& size = args[++i];
      const auto x = size.find('x');
      if (x == std::string::npos) return Usage();
      options.width = std::stoi(size.substr(0, x));
      options.height = std::stoi(size.substr(x + 1));
    } else {
      return Usage();
    }
  }
  const kelo::SwfMovie movie = scene == "moving"    ? kelo::MakeMovingScene(options)
                               : scene == "ticking" ? kelo::MakeTickingScene(options)
                                                    : kelo::MakeSampleScene(options);
  WriteFile(args[0], movie.Write(zlib ? kelo::SwfCompression::Zlib : kelo::SwfCompression::None));
  return 0;
}

int Patch(const std::vector<std::string>& args) {
  if (args.size() != 2) return Usage();
  const auto result = kelo::RewriteSwf(ReadFile(args[0]));
  switch (result.status) {
    case kelo::SwfRewriteStatus::Patched:
      WriteFile(args[1], result.bytes);
      std::cout << "patched: " << result.bytes.size() << " bytes\n";
      return 0;
    case kelo::SwfRewriteStatus::Avm2Unchanged:
      WriteFile(args[1], result.bytes);
      std::cout << "unchanged: " << result.reason << "\n";
      return 0;
    case kelo::SwfRewriteStatus::Refused:
      break;
  }
  std::cerr << "refused: " << result.reason << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  try {
    if (command == "sample") return Sample(args);
    if (command == "patch") return Patch(args);
    return Usage();
  } catch (const std::exception& e) {
    std::cerr << "kelo-swf: " << e.what() << "\n";
    return 1;
  }
}
