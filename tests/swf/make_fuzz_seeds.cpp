// Writes the fuzzer's seed movies into the folder given as the only argument: the sample scene in several
// versions (one older than the bridge), uncompressed, zlib and LZMA compressed, and a small ActionScript 3
// movie.
#include <fstream>
#include <iostream>
#include <string>

#include "tests/swf/SwfTestSupport.h"
#include "tools/swf/SampleScene.h"

namespace {

void Save(const std::string& path, const kelo::swftest::Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_fuzz_seeds FOLDER\n";
    return 2;
  }
  const std::string dir = argv[1];
  try {
    for (int version : {4, 5, 6, 8, 10, 15}) {
      const auto fws = kelo::MakeSampleScene({.width = 320, .height = 240, .version = version})
                           .Write(kelo::SwfCompression::None);
      const std::string base = dir + "/scene-v" + std::to_string(version);
      Save(base + ".fws.swf", fws);
      Save(base + ".cws.swf", kelo::swftest::ToCws(fws));
      Save(base + ".zws.swf", kelo::swftest::ToZws(fws));
    }
    using kelo::swftest::MakeTag;
    Save(dir + "/as3.swf", kelo::swftest::BuildFws(10, {MakeTag(69, {0x08, 0, 0, 0}),
                                                        MakeTag(82, {1, 0, 0, 0}), MakeTag(1), MakeTag(0)}));
  } catch (const std::exception& e) {
    std::cerr << "make_fuzz_seeds: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
