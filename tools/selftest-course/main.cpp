// kelo-selftest-movie OUT.swf: writes the movie of the self-test course (SelfTestMovie.h).
#include <iostream>
#include <string>
#include <string_view>

#include "framework/FileOps.h"
#include "framework/SystemPath.h"
#include "tools/selftest-course/SelfTestMovie.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: kelo-selftest-movie OUT.swf\n";
    return 2;
  }
  // Building the movie throws on bad input (SwfMovie checks the stage size, ids and strings), and
  // any std::exception ends in status 1 with its message, as a failed write does; only a wrong
  // argument count gives status 2.
  try {
    const std::vector<std::uint8_t> bytes = kelo::MakeSelfTestMovie().Write();
    const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (const kelo::Status written = kelo::ReplaceFileAtomically(kelo::FromSystemPath(argv[1]), view);
        !written) {
      std::cerr << "kelo-selftest-movie: cannot write " << argv[1] << ": " << written.message() << "\n";
      return 1;
    }
  } catch (const std::exception& e) {
    std::cerr << "kelo-selftest-movie: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
