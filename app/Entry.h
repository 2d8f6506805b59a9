// The program entry: prepares the application, creates the main window and runs the message loop.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "app/Unit1.h"
#include "framework/Forms.h"

namespace kelo {

// What the program was started to do. Without arguments it plays the course; the options are read before
// anything else (the desktop, the single-instance rule), so none of them ever reaches a running KELO.
enum class EntryMode {
  Course,    // no arguments
  Help,      // --help: usage on standard output, exit code 0
  Version,   // --version: the version and the build on standard output, exit code 0
  SelfTest,  // --self-test: the self-test course in a window of its own (app/SelfTest.h)
  Remind,    // --remind (Windows: the reminder's task asks first whether to go on with the course)
  Unknown,   // anything else: usage on standard error, exit code kUsageExitCode
};

inline constexpr int kUsageExitCode = 2;

struct EntryOptions {
  EntryMode mode = EntryMode::Course;
  std::string unknown;  // the first argument that is not an option of the program (UTF-8)
};

// Reads the arguments after the program's name. One option at most: a second argument, or an option the
// platform does not take (remind_option false: --remind), makes the start Unknown.
EntryOptions ReadEntryOptions(std::span<const std::string_view> args, bool remind_option);

// The usage text (UTF-8, Russian, ending with a line end), for standard output or, after the unknown
// argument's line, for standard error.
std::string UsageText(bool remind_option);
std::string UnknownOptionText(const EntryOptions& options, bool remind_option);
// "KELO 2.7 (сборка <build>)": the product version as the version banner shows it, and the build.
std::string VersionText(UStringView product_version, std::string_view build);

// The message shown when the main window cannot be created, above all when there is no player.
UString PlayerMissingText(UStringView site_address);

class KeloProgram {
 public:
  explicit KeloProgram(Platform& platform, ProductSite site = BuiltInProductSite());
  ~KeloProgram();

  // Sets the title, creates the main window (running its creation handler) and shows it. False when the
  // window could not be created or shown: the information message has been shown and the program ends.
  bool Start();
  // The message loop, until the main window closes.
  void Run();
  // Shuts the program down; the exit code, which is always 0.
  int Finish();

  TApplication& app() { return app_; }
  TForm1* form() { return form_.get(); }

 private:
  TApplication app_;
  ProductSite site_;
  std::unique_ptr<TForm1> form_;
};

// Start, Run and Finish in one.
int RunKelo(Platform& platform);

}  // namespace kelo
