// kelo-sim: runs the real program (entry, main window and everything it calls) on the headless backend
// with a real data folder, driven by a script, and writes a trace of what the program does.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/Regional.h"

namespace kelo::sim {

struct ScriptError {
  int line = 0;
  std::string message;
};

class Harness {
 public:
  using TraceSink = std::function<void(const std::string& line)>;

  // app_data stands in for the local application data folder: the data folder is app_data + "/KELO/",
  // created here as an installation would. exe is the executable whose version record the program reads.
  Harness(std::filesystem::path app_data, std::filesystem::path exe, const RegionalSettings& regional,
          TraceSink trace);
  ~Harness();

  // Runs one script line (line_no for messages). Returns an error for a malformed line or one that
  // cannot run now (an event while the program is not running).
  std::optional<ScriptError> RunLine(const std::string& line, int line_no);
  // Ends a program that is still running at the end of the script, as a log-off would; an error (the data
  // folder gone, say) is reported at line_no, the script's last line.
  std::optional<ScriptError> Finish(int line_no);

  std::filesystem::path DataDir() const;

 private:
  class Impl;
  friend std::string ScriptHelp();
  std::unique_ptr<Impl> impl_;
};

// Runs a whole script. Returns the exit code of kelo-sim: 0, or 2 after a script error (reported
// through `error`).
int RunScript(std::istream& script, Harness& harness, const std::function<void(const ScriptError&)>& error);

// The script lines' part of the help: one row for each verb, its usage and what it does.
std::string ScriptHelp();

// Reads a quoted string with the escapes \" \\ \r \n \t \uXXXX, starting at pos (at the opening quote).
// On success pos is past the closing quote.
std::optional<std::u16string> ReadQuoted(const std::string& text, size_t& pos);

}  // namespace kelo::sim
