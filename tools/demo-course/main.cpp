// kelo-demo-course OUTDIR [--movies DIR] [--espeak PROGRAM]: writes the demo course (the fourteen scene
// packages and KELO_keys.ini) into OUTDIR and, with --movies, the plain movies into DIR.
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "tools/demo-course/DemoCourse.h"

namespace {

// Printed on standard output by --help or -h.
constexpr const char* kHelp = R"(Usage: kelo-demo-course OUTDIR [--movies DIR] [--espeak PROGRAM]

Writes the KELO demo course into OUTDIR (created when missing): one scene of our own for each of the
fourteen scene packages base1.db ... base15.db, sealed as the program reads them, and the keys file
KELO_keys.ini (NAME=KEY lines). Each scene speaks a short Russian line, made with the speech synthesizer
espeak-ng; the mini-procedures also play a quiet tone. The output is the same, byte for byte, on every run
with the same synthesizer.

  --movies DIR      also write the plain movie of each package into DIR, as NAME.swf (base1.db.swf, ...)
  --espeak PROGRAM  the synthesizer to run (default: espeak-ng, looked up in PATH)
  --help            show this text

Each file is written under a temporary name beside its place and renamed into place, so a failure leaves
an existing file as it was. Exit codes: 0 success, 1 failure, 2 wrong usage.
)";

// Reports a usage error on standard error and returns the exit code 2 that the help text promises.
int Usage(const std::string& message) {
  std::fprintf(stderr, "kelo-demo-course: %s\nTry 'kelo-demo-course --help'.\n", message.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Skips argv[0], the program name.
  const std::vector<std::string> args(argv + 1, argv + argc);
  std::optional<std::string> out, movies;
  std::string espeak = "espeak-ng";
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Help exits at once, but only when it comes before an argument that is already a usage error.
    if (args[i] == "--help" || args[i] == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (args[i] == "--movies") {
      // A value-taking option as the last argument is a usage error, not a silent default.
      if (i + 1 == args.size()) return Usage("--movies needs a folder");
      movies = args[++i];
    } else if (args[i] == "--espeak") {
      if (i + 1 == args.size()) return Usage("--espeak needs a program");
      espeak = args[++i];
    } else if (args[i].starts_with("-")) {
      return Usage("unknown option " + args[i]);
    } else if (out) {
      return Usage("more than one output folder given");
    } else {
      out = args[i];
    }
  }
  if (!out) return Usage("no output folder given");
  // Failures from the synthesizer, the folders or a file write all reach here as exceptions and
  // give exit code 1.
  try {
    kelo::WriteDemoCourse(*out, movies ? std::optional<std::filesystem::path>(*movies) : std::nullopt,
                          kelo::EspeakVoice(espeak));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kelo-demo-course: %s\n", e.what());
    return 1;
  }
  return 0;
}
