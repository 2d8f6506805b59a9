// kelo-swf: writes sample scenes and runs the player's movie rewriter on a file.
//   kelo-swf sample OUT.swf [--version N] [--size WxH] [--fps F] [--zlib] [--scene static|moving|ticking]
//   kelo-swf patch IN.swf OUT.swf
//   kelo-swf tone OUT.swf [--hz F] [--seconds S] [--level L] [--rate R] [--adpcm BITS] [--stream]
//                 [--version N] [--size WxH] [--fps F] [--zlib]
// patch writes OUT.swf and prints "patched: N bytes" (given the SetVariable bridge) or "unchanged: REASON"
// (played as it is), then "version: V" (the header's SWF version) and, for a file the player plays around
// a fault, "tolerated: WHAT"; a file that is no movie gives "refused: REASON" on standard error, exit code 1.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "framework/FileOps.h"
#include "framework/SystemPath.h"
#include "framework/Text.h"
#include "tools/swf/SampleScene.h"
#include "webplayer/SwfRewriter.h"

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

// Replaces the file atomically: a failed write leaves what was there.
void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (const kelo::Status written = kelo::ReplaceFileAtomically(kelo::FromSystemPath(path), view); !written) {
    throw kelo::Error("cannot write " + path + ": " + written.message());
  }
}

// "WxH" into `width` and `height`; false when the text has no "x".
bool ReadSize(const std::string& size, int& width, int& height) {
  const auto x = size.find('x');
  if (x == std::string::npos) return false;
  width = std::stoi(size.substr(0, x));
  height = std::stoi(size.substr(x + 1));
  return true;
}

// An option of a command: a flag, or one that takes the next argument as its value. `take` gets the value
// (empty for a flag) and says whether it is one the option takes.
struct Option {
  std::string_view name;
  bool hasValue;
  std::function<bool(const std::string&)> take;
};

// An option that only sets something, one that reads an integer into `field`, one that reads a number.
Option Flag(std::string_view name, std::function<void()> set) {
  return {name, false, [set = std::move(set)](const std::string&) {
            set();
            return true;
          }};
}

Option IntOption(std::string_view name, int& field) {
  return {name, true, [&field](const std::string& v) {
            field = std::stoi(v);
            return true;
          }};
}

Option NumberOption(std::string_view name, double& field) {
  return {name, true, [&field](const std::string& v) {
            field = std::stod(v);
            return true;
          }};
}

// The options every scene command has, setting `options` and `zlib`.
template <typename SceneOptions>
std::vector<Option> SceneOptionsOf(SceneOptions& options, bool& zlib) {
  return {
      Flag("--zlib", [&zlib] { zlib = true; }),
      IntOption("--version", options.version),
      NumberOption("--fps", options.frameRate),
      {"--size", true,
       [&options](const std::string& v) { return ReadSize(v, options.width, options.height); }},
  };
}

// Reads the options that follow the output file (args[0]); false for an unknown one, one without its
// value, or a value it does not take.
bool ReadOptions(const std::vector<std::string>& args, const std::vector<Option>& options) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    const auto option =
        std::find_if(options.begin(), options.end(), [&](const Option& o) { return o.name == args[i]; });
    if (option == options.end()) return false;
    if (!option->hasValue) {
      if (!option->take({})) return false;
    } else if (i + 1 == args.size() || !option->take(args[++i])) {
      return false;
    }
  }
  return true;
}

int Sample(const std::vector<std::string>& args) {
  if (args.empty()) return Usage();
  kelo::SampleSceneOptions options;
  bool zlib = false;
  std::string scene = "static";
  std::vector<Option> known = SceneOptionsOf(options, zlib);
  known.push_back({"--scene", true, [&scene](const std::string& v) {
                     scene = v;
                     return scene == "static" || scene == "moving" || scene == "ticking";
                   }});
  if (!ReadOptions(args, known)) return Usage();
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
  std::vector<Option> known = SceneOptionsOf(options, zlib);
  const std::vector<Option> tone = {
      Flag("--stream", [&options] { options.delivery = kelo::SwfSoundDelivery::Stream; }),
      {"--adpcm", true,
       [&options](const std::string& v) {
         options.coding = kelo::SwfSoundCoding::Adpcm;
         options.adpcmBits = std::stoi(v);
         return true;
       }},
      NumberOption("--hz", options.hz),
      NumberOption("--seconds", options.seconds),
      NumberOption("--level", options.level),
      IntOption("--rate", options.rate),
  };
  known.insert(known.end(), tone.begin(), tone.end());
  if (!ReadOptions(args, known)) return Usage();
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
