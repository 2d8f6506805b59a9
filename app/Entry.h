// The program entry: prepares the application, creates the main window and runs the message loop.
#pragma once

#include <memory>

#include "app/Unit1.h"
#include "framework/Forms.h"

namespace kelo {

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
