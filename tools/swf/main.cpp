// kelo-swf: writes sample scenes and runs the player's movie rewriter on a file.
//   kelo-swf sample OUT.swf [--version N] [--size WxH] [--fps F] [--zlib] [--scene static|moving|ticking]
//   kelo-swf patch IN.swf OUT.swf
//   kelo-swf tone OUT.swf [--hz F] [--seconds S] [--level L] [--rate R] [--adpcm BITS] [--stream]
//                 [--version N] [--size WxH] [--fps F] [--zlib]
// patch writes OUT.swf and prints "patched: N bytes" (given the SetVariable bridge) or "unchanged: REASON"
// (played as it is), then "version: V" (the header's SWF version) and, for a file the player plays around
// a fault, "tolerated: WHAT"; a file that is no movie gives "refused: REASON" on standard error, exit code 1.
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
               "       kelo-swf patch IN.swf OUT.swf\n"
               "       kelo-swf tone OUT.swf [--hz F] [--seconds S] [--level L] [--rate R]\n"
               "                     [--adpcm BITS] [--stream] [--version N] [--size WxH] [--fps F]\n"
               "                     [--zlib]\n"
               "  tone: a scene that plays a sine tone (default 440 Hz, 5 s, level 0.5, 44100\n"
               "  samples a second, 16-bit PCM) from its first frame; --adpcm stores it as ADPCM\n"
               "  of BITS (2 to 5) bits a sample, --stream as a streamed sound (one block a\n"
               "  frame) instead of an event sound.\n";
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

// "WxH" into `width` and `height`; false when the text has no "x".
bool ReadSize(const std::string& size, int& width, int& height) {
  const auto x = size.find('x');
  if (x == std::string::npos) return false;
  width = std::stoi(size.substr(0, x));
  height = std::stoi(size.substr(x + 1));
  return true;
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
      if (!ReadSize(args[++i], options.width, options.height)) return Usage();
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
  if (!result) {
    std::cerr << "refused: " << result.status().message() << "\n";
    return 1;
  }
  WriteFile(args[1], result->bytes);
  if (result->outcome == kelo::SwfRewriteOutcome::Patched) {
    std::cout << "patched: " << result->bytes.size() << " bytes\n";
  } else {
    std::cout << "unchanged: " << result->reason << "\n";
  }
  std::cout << "version: " << result->version << "\n";
  if (!result->warning.empty()) std::cout << "tolerated: " << result->warning << "\n";
  return 0;
}

int Tone(const std::vector<std::string>& args) {
  if (args.empty()) return Usage();
  kelo::ToneSceneOptions options;
  bool zlib = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool hasValue = i + 1 < args.size();
    if (a == "--zlib") {
      zlib = true;
    } else if (a == "--stream") {
      options.delivery = kelo::SwfSoundDelivery::Stream;
    } else if (a == "--adpcm" && hasValue) {
      options.coding = kelo::SwfSoundCoding::Adpcm;
      options.adpcmBits = std::stoi(args[++i]);
    } else if (a == "--hz" && hasValue) {
      options.hz = std::stod(args[++i]);
    } else if (a == "--seconds" && hasValue) {
      options.seconds = std::stod(args[++i]);
    } else if (a == "--level" && hasValue) {
      options.level = std::stod(args[++i]);
    } else if (a == "--rate" && hasValue) {
      options.rate = std::stoi(args[++i]);
    } else if (a == "--version" && hasValue) {
      options.version = std::stoi(args[++i]);
    } else if (a == "--fps" && hasValue) {
      options.frameRate = std::stod(args[++i]);
    } else if (a == "--size" && hasValue) {
      if (!ReadSize(args[++i], options.width, options.height)) return Usage();
    } else {
      return Usage();
    }
  }
  WriteFile(args[0], kelo::MakeToneScene(options).Write(zlib ? kelo::SwfCompression::Zlib
                                                             : kelo::SwfCompression::None));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  try {
    if (command == "sample") return Sample(args);
    if (command == "patch") return Patch(args);
    if (command == "tone") return Tone(args);
    return Usage();
  } catch (const std::exception& e) {
    std::cerr << "kelo-swf: " << e.what() << "\n";
    return 1;
  }
}
