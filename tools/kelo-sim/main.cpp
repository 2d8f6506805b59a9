// kelo-sim [--data DIR] [--expect FILE] [SCRIPT]: runs the program headless from a script; see --help.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "framework/FileOps.h"
#include "framework/SystemPath.h"
#include "framework/posix/Regional.h"
#include "tools/kelo-sim/Compact.h"
#include "tools/kelo-sim/Harness.h"

namespace fs = std::filesystem;

namespace {

// Help prints this head, then the script line descriptions from ScriptHelp, then kHelpTail; the
// head's last line introduces those descriptions.
constexpr const char* kHelpHead =
    R"(Usage: kelo-sim [--data DIR] [--exe FILE] [--no-version-exe FILE] [--expect FILE [--update]]
                [--compact] [SCRIPT]

Runs KELO (its entry, main window and everything they call) on a headless desktop in virtual time, with
a real data folder, driven by SCRIPT (or standard input), and prints a trace of what the program does.

  --data DIR     stands in for the local application data folder: the data folder is DIR/KELO/
                 (created if missing). Default: a new temporary folder, deleted at exit.
  --exe FILE     the executable whose version record the program reads (default: kelo-sim itself)
  --no-version-exe FILE
                 the executable without a version record, for a script whose settings ask for one
  --expect FILE  compare the trace with FILE; on a difference print the first differing line, exit 1.
  --update       with --expect: write the trace to FILE instead (replacing it), after a deliberate change
  --compact      fold the runs of per-second writes of the timed phases into one line each:
                 setvar "delphivartext" ×N phrases (N motivation phrases in a row) and countdown A..B
                 (pause texts counting down from A to B seconds; " minutes=M" when their minute figure
                 is not that of a pause of A + 1 seconds and the count does not go on from the line
                 before). Other lines are as without it.
  The regional settings are those of the environment (LC_ALL, LC_TIME, LANG).

A SCRIPT file may carry its settings in its first line that starts with "# settings:", words among
  locale=NAME    run under the locale NAME (as LC_ALL=NAME)
  exe=no-version the program reads the version record of --no-version-exe
  compact        as --compact

Script lines (blank lines and lines starting with # are ignored; strings in double quotes with the
escapes \" \\ \r \n \t \uXXXX):
)";

constexpr const char* kHelpTail = R"(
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
  // An error from symlink_status is handled like an absent path: it gives "" and leaves the case
  // to the harness.
  std::error_code ec;
  // symlink_status looks at a link itself, so a dangling link still counts as something there.
  const fs::file_status link = fs::symlink_status(path, ec);
  if (ec || !fs::exists(link)) return "";
  // status follows links, so a link to a folder is accepted; a failing status leaves target not a
  // folder, so the message below is one of the two.
  const fs::file_status target = fs::status(path, ec);
  if (fs::is_directory(target)) return "";
  if (fs::is_symlink(link) && !fs::exists(target)) {
    return "the data folder " + path.string() + " is a link to nothing; remove it or give another --data";
  }
  return "the data folder " + path.string() + " is not a folder; remove it or give another --data";
}

// The settings of a script's "# settings:" line.
struct ScriptSettings {
  std::string locale;  // empty: the environment's
  bool noVersion = false;
  bool compact = false;
  std::string problem;  // an unknown setting, named; empty when every word was known
};

constexpr std::string_view kSettingsMark = "# settings:";

// The words of the script's first settings line.
ScriptSettings ReadSettings(std::istream& script) {
  // Reads to the end of the stream when no settings line exists, which leaves eofbit set for the
  // caller to clear. Words before an unknown one are kept, but the caller drops them with the
  // error.
  ScriptSettings settings;
  for (std::string line; std::getline(script, line);) {
    if (!line.starts_with(kSettingsMark)) continue;
    std::istringstream words(line.substr(kSettingsMark.size()));
    for (std::string word; words >> word;) {
      if (word == "compact") {
        settings.compact = true;
      } else if (word == "exe=no-version") {
        settings.noVersion = true;
      } else if (word.starts_with("locale=") && word.size() > 7) {
        settings.locale = word.substr(7);
      } else {
        settings.problem = "unknown setting \"" + word + "\"";
        return settings;
      }
    }
    // Only the first settings line counts; a later "# settings:" line is ignored here.
    break;
  }
  return settings;
}

// Every usage or script error goes to standard error with exit code 2, as the help promises.
int Usage(const std::string& message) {
  std::cerr << "kelo-sim: " << message << "\nTry kelo-sim --help.\n";
  return 2;
}

// Scripts and traces are text of some kilobytes; a file this long is neither.
constexpr std::size_t kMaxTextBytes = std::size_t{64} << 20;

// A script or an expected trace: the whole of a regular file, read without waiting on a pipe or a
// device; otherwise the reason, for an error with exit 2.
std::optional<std::string> ReadTextFile(const std::string& path, std::string& problem) {
  // Asking for one byte past the limit lets a file of exactly 64 MiB pass, while any longer file
  // reads as longer than it.
  const kelo::Result<kelo::FileHead> head = kelo::ReadFileHead(kelo::FromSystemPath(path), kMaxTextBytes + 1);
  if (!head) {
    problem = path + ": " + head.status().message();
    return std::nullopt;
  }
  if (head->bytes.size() > kMaxTextBytes) {
    // kMaxTextBytes >> 20 prints 64.
    problem = path + ": longer than " + std::to_string(kMaxTextBytes >> 20) + " MiB, not a script or a trace";
    return std::nullopt;
  }
  return head->bytes;
}

}  // namespace

// Parses the options, reads the script and its settings, picks the data folder, runs the harness
// into an in-memory trace and cleans up. Then it prints the trace, replaces the expected file, or
// compares with it: 0 on success, 1 on a difference, 2 on any error.
static int Main(int argc, char** argv) {
  std::string data, expect, exe, noVersionExe, script_path;
  bool compact = false, update = false;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") {
      std::cout << kHelpHead << kelo::sim::ScriptHelp() << kHelpTail;
      return 0;
    } else if (args[i] == "--compact") {
      compact = true;
    } else if (args[i] == "--update") {
      update = true;
    } else if (args[i] == "--data" || args[i] == "--expect" || args[i] == "--exe" ||
               args[i] == "--no-version-exe") {
      // The value is the next argument even when it starts with '-'; a repeated option keeps its
      // last value.
      if (i + 1 >= args.size()) return Usage(args[i] + " needs a value");
      (args[i] == "--data"             ? data
       : args[i] == "--exe"            ? exe
       : args[i] == "--no-version-exe" ? noVersionExe
                                       : expect) = args[i + 1];
      ++i;
    } else if (!args[i].empty() && args[i][0] == '-' && args[i] != "-") {
      return Usage("unknown option " + args[i]);
    } else if (script_path.empty()) {
      script_path = args[i];
    } else {
      return Usage("more than one script given");
    }
  }

  if (update && expect.empty()) return Usage("--update needs --expect FILE");

  std::istringstream script_file;
  std::istream* script = &std::cin;
  // Settings come only from a script file; on standard input a "# settings:" line is just an
  // ignored # line.
  if (!script_path.empty() && script_path != "-") {
    std::string problem;
    const std::optional<std::string> text = ReadTextFile(script_path, problem);
    if (!text) return Usage("cannot read the script " + problem);
    script_file.str(*text);
    const ScriptSettings settings = ReadSettings(script_file);
    if (!settings.problem.empty()) return Usage(script_path + ": " + settings.problem);
    // ReadSettings may have hit end of file; without clear() the seekg would fail and RunScript
    // would read nothing.
    script_file.clear();
    script_file.seekg(0);
    // This must come before PosixRegionalSettings is made below, so the run uses the script's
    // locale.
    if (!settings.locale.empty()) ::setenv("LC_ALL", settings.locale.c_str(), 1);
    compact = compact || settings.compact;
    // An explicit --exe wins over exe=no-version; --no-version-exe is needed only when --exe is
    // absent.
    if (settings.noVersion && exe.empty()) {
      if (noVersionExe.empty()) {
        return Usage(script_path + ": its settings ask for exe=no-version; give --no-version-exe FILE");
      }
      exe = noVersionExe;
    }
    script = &script_file;
  }

  fs::path app_data;
  bool temporary = false;
  if (data.empty()) {
    // mkdtemp replaces the XXXXXX in place, so templ then holds the created folder's name.
    std::string templ = (fs::temp_directory_path() / "kelo-sim-XXXXXX").string();
    if (!::mkdtemp(templ.data())) return Usage("cannot create a temporary folder");
    app_data = templ;
    temporary = true;
  } else {
    // The check is on DIR/KELO, the folder the harness uses, not on DIR.
    app_data = fs::absolute(data);
    if (const std::string why = DataFolderInTheWay(app_data / "KELO"); !why.empty()) return Usage(why);
  }

  int code = 0;
  std::ostringstream trace;
  // The compactor may hold lines back while it folds a run; Flush below writes whatever it still
  // holds.
  kelo::sim::TraceCompactor compactor([&](const std::string& line) { trace << line << '\n'; });
  {
    // regional is declared before the harness, which keeps a reference to it, so it is destroyed
    // after the harness. Both end at the block's close, before Flush and the folder removal.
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
            // compact is read at each line, so a settings line and --compact have the same effect.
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
    // The error callback prints "stdin" when no path was given, so a message reads, for example,
    // "kelo-sim: stdin:12: …".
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
  // A nonzero script result returns without printing or comparing, so the collected trace is
  // dropped.
  if (code != 0) return code;

  if (expect.empty()) {
    std::cout << trace.str() << std::flush;
    // The stream is flushed first so a failed write shows in its state.
    if (!std::cout) return Usage("cannot write the trace to the standard output");
    return 0;
  }
  if (update) {
    // Only a trace file is replaced, never a link, a pipe or a device in its place.
    struct stat st{};
    // When lstat fails, for example because the file does not exist yet, the trace file is simply
    // created.
    if (::lstat(expect.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
      return Usage("cannot replace " + expect + ": not a regular file");
    // Written beside it and renamed over it, so a failed write leaves the previous trace.
    const std::string temp = expect + ".new";
    {
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      out << trace.str();
      out.close();
      // close() flushes, so this check also catches a write that failed only at the flush.
      if (!out) {
        std::remove(temp.c_str());
        return Usage("cannot write " + temp);
      }
    }
    // rename replaces the target in one step; on failure the .new file is removed and the old
    // trace stays.
    if (std::rename(temp.c_str(), expect.c_str()) != 0) {
      std::remove(temp.c_str());
      return Usage("cannot replace " + expect);
    }
    return 0;
  }
  std::string problem;
  const std::optional<std::string> expected_text = ReadTextFile(expect, problem);
  if (!expected_text) return Usage("cannot read " + problem);
  std::istringstream expected_file(*expected_text);
  std::istringstream actual(trace.str());
  std::string want, got;
  for (int line = 1;; ++line) {
    const bool has_want = static_cast<bool>(std::getline(expected_file, want));
    const bool has_got = static_cast<bool>(std::getline(actual, got));
    if (!has_want && !has_got) return 0;
    if (!has_want || !has_got || want != got) {
      // The whole actual trace follows the first difference, on standard output, so it can be
      // inspected or saved by hand.
      std::cout << expect << ":" << line
                << ": the trace differs\n  expected: " << (has_want ? want : "(end of trace)")
                << "\n  actual:   " << (has_got ? got : "(end of trace)") << "\n--- whole trace ---\n"
                << trace.str();
      return 1;
    }
  }
}

int main(int argc, char** argv) {
  // As the program does: a file-size limit makes a write fail (reported), not end the process.
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    // Exceptions escaping Main, such as those from fs::temp_directory_path or fs::absolute, end
    // the run with exit 2, like any other error.
    return Main(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "kelo-sim: " << e.what() << "\n";
    return 2;
  }
}
