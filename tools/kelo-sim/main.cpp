// kelo-sim [--data DIR] [--expect FILE] [SCRIPT]: runs the program headless from a script; see --help.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/posix/Regional.h"
#include "tools/kelo-sim/Compact.h"
#include "tools/kelo-sim/Harness.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kHelp =
    R"(Usage: kelo-sim [--data DIR] [--exe FILE] [--expect FILE] [--compact] [SCRIPT]

Runs KELO (its entry, main window and everything they call) on a headless desktop in virtual time, with
a real data folder, driven by SCRIPT (or standard input), and prints a trace of what the program does.

  --data DIR     stands in for the local application data folder: the data folder is DIR/KELO/
                 (created if missing). Default: a new temporary folder, deleted at exit.
  --exe FILE     the executable whose version record the program reads (default: kelo-sim itself)
  --expect FILE  compare the trace with FILE; on a difference print the first differing line, exit 1.
  --compact      fold the runs of per-second writes of the timed phases into one line each:
                 setvar "delphivartext" ×N phrases (N motivation phrases in a row) and countdown A..B
                 (pause texts counting down from A to B seconds; " minutes=M" when their minute figure
                 is not that of a pause of A + 1 seconds and the count does not go on from the line
                 before). Other lines are as without it.
  The regional settings are those of the environment (LC_ALL, LC_TIME, LANG).

Script lines (blank lines and lines starting with # are ignored; strings in double quotes with the
escapes \" \\ \r \n \t \uXXXX):
  clock YYYY-MM-DD HH:MM:SS[.mmm]  set the virtual local clock
  no-player                        (before start) the player cannot be created
  start                            start the program; after it has ended, start it again (the next run)
  fscommand "CMD" ["ARGS"]         the player raises FSCommand (ARGS default "")
  post "CMD" ["ARGS"]              a player event that arrives while the program is busy: it runs at
                                   the next message pump (inside a scene load)
  wait MS                          advance the clock, running every timer tick that falls due
  close                            a close request from the user (Alt+F4)
  logoff                           the session ends: the process stops without its close handler
  answer yes|no                    the answer to the Yes/No questions from now on (default: no)
  trace log|notices                from now on also trace the log's lines / the player's notices
 Fixtures of the data folder:
  course                           install a test course: the 14 scene packages and KELO_keys.ini
  write NAME "CONTENT"             write a file (\u00XX escapes alone stand for raw bytes)
  show NAME                        trace the file's size and MD5, or that it is missing
  remove NAME / chmod NAME OCTAL   remove a file or folder / set its permission bits
  lock NAME / unlock NAME          hold / release an exclusive lock on a file, as another program would
  symlink NAME TARGET              a symbolic link holding TARGET as written
  hardlink NAME OTHER              a hard link to OTHER (a name in the data folder, or ../NAME beside it)
  fifo NAME / mkdir NAME           a named pipe / a folder in place of a file
  umask OCTAL                      the process's umask for the files the program creates

Trace lines: movie "PATH" [md5=HEX [scene=PACKAGE]] (the package of the installed test course whose movie
it is), setvar "NAME" "VALUE", dialog info|plain|error "CAPTION" "TEXT",
timer NAME on MS, timer NAME off, open-url "URL", minimize, close permitted, close refused,
step N (after start, fscommand, wait and close), exit CODE, files NAME..., progress "CONTENT",
file NAME size=N md5=HEX | file NAME missing (from show),
dialog question "CAPTION" "TEXT" answer=yes|no, log "CAUSE" (after trace log),
notice "HEADING" "DETAILS" [loading] [close-button] (after trace notices).
The data folder is written $DATA/.
Exit codes: 0 the script ran, 1 the trace differs from --expect, 2 a usage or script error.
)";

// Why path cannot serve as the data folder (something other than a folder is there), or "" when it can or
// when nothing is there yet (the harness creates it).
std::string DataFolderInTheWay(const fs::path& path) {
  std::error_code ec;
  const fs::file_status link = fs::symlink_status(path, ec);
  if (ec || !fs::exists(link)) return "";
  const fs::file_status target = fs::status(path, ec);
  if (fs::is_directory(target)) return "";
  if (fs::is_symlink(link) && !fs::exists(target)) {
    return "the data folder " + path.string() + " is a link to nothing; remove it or give another --data";
  }
  return "the data folder " + path.string() + " is not a folder; remove it or give another --data";
}

int Usage(const std::string& message) {
  std::cerr << "kelo-sim: " << message << "\nTry kelo-sim --help.\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string data, expect, exe, script_path;
  bool compact = false;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") {
      std::cout << kHelp;
      return 0;
    } else if (args[i] == "--compact") {
      compact = true;
    } else if (args[i] == "--data" || args[i] == "--expect" || args[i] == "--exe") {
      if (i + 1 >= args.size()) return Usage(args[i] + " needs a value");
      (args[i] == "--data" ? data : args[i] == "--exe" ? exe : expect) = args[i + 1];
      ++i;
    } else if (!args[i].empty() && args[i][0] == '-' && args[i] != "-") {
      return Usage("unknown option " + args[i]);
    } else if (script_path.empty()) {
      script_path = args[i];
    } else {
      return Usage("more than one script given");
    }
  }

  std::ifstream script_file;
  std::istream* script = &std::cin;
  if (!script_path.empty() && script_path != "-") {
    script_file.open(script_path);
    if (!script_file) return Usage("cannot read the script " + script_path);
    script = &script_file;
  }

  fs::path app_data;
  bool temporary = false;
  if (data.empty()) {
    std::string templ = (fs::temp_directory_path() / "kelo-sim-XXXXXX").string();
    if (!::mkdtemp(templ.data())) return Usage("cannot create a temporary folder");
    app_data = templ;
    temporary = true;
  } else {
    app_data = fs::absolute(data);
    if (const std::string why = DataFolderInTheWay(app_data / "KELO"); !why.empty()) return Usage(why);
  }

  int code = 0;
  std::ostringstream trace;
  kelo::sim::TraceCompactor compactor([&](const std::string& line) { trace << line << '\n'; });
  {
    std::unique_ptr<kelo::PosixRegionalSettings> regional;
    try {
      regional = std::make_unique<kelo::PosixRegionalSettings>("");
    } catch (const std::exception& e) {
      return Usage(e.what());
    }
    std::unique_ptr<kelo::sim::Harness> made;
    try {
      made = std::make_unique<kelo::sim::Harness>(
          app_data, exe.empty() ? fs::read_symlink("/proc/self/exe") : fs::absolute(exe), *regional,
          [&](const std::string& line) {
            if (compact) {
              compactor.Add(line);
            } else {
              trace << line << '\n';
            }
          });
    } catch (const std::exception& e) {
      return Usage("cannot prepare the data folder " + (app_data / "KELO").string() + ": " + e.what());
    }
    kelo::sim::Harness& harness = *made;
    code = kelo::sim::RunScript(*script, harness, [&](const kelo::sim::ScriptError& e) {
      std::cerr << "kelo-sim: " << (script_path.empty() ? "stdin" : script_path) << ":" << e.line << ": "
                << e.message << "\n";
    });
  }
  compactor.Flush();
  if (temporary) {
    std::error_code ec;
    fs::remove_all(app_data, ec);
  }
  if (code != 0) return code;

  if (expect.empty()) {
    std::cout << trace.str();
    return 0;
  }
  std::ifstream expected_file(expect);
  if (!expected_file) return Usage("cannot read " + expect);
  std::istringstream actual(trace.str());
  std::string want, got;
  for (int line = 1;; ++line) {
    const bool has_want = static_cast<bool>(std::getline(expected_file, want));
    const bool has_got = static_cast<bool>(std::getline(actual, got));
    if (!has_want && !has_got) return 0;
    if (!has_want || !has_got || want != got) {
      std::cout << expect << ":" << line
                << ": the trace differs\n  expected: " << (has_want ? want : "(end of trace)")
                << "\n  actual:   " << (has_got ? got : "(end of trace)") << "\n--- whole trace ---\n"
                << trace.str();
      return 1;
    }
  }
}
