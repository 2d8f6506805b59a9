#include "app/Entry.h"

#include "app/FirstStart.h"

#include <exception>
#include <string>

namespace kelo {

UString PlayerMissingText(UStringView site_address) {
  return u"В системе не установлен Flash Activex. Перейдите на сайт " + UString(site_address) +
         u" в раздел \"Скачать\". Продолжение работы невозможно.";
}

KeloProgram::KeloProgram(Platform& platform, ProductSite site) : app_(platform), site_(std::move(site)) {}

KeloProgram::~KeloProgram() = default;

bool KeloProgram::Start() {
  try {
    PrepareFirstStart(app_.platform());
    app_.SetTitle(u"KELO");
    form_ = std::make_unique<TForm1>(app_, site_);
    form_->Create();
    // A saved step whose row ends a procedure closes the window during start-up: the close has run
    // (progress saved), so the program ends without ever showing the window.
    if (!app_.Terminated()) form_->Show();
    return true;
  } catch (...) {
    // The user's message is fixed and names no cause, but for what a platform knows to be missing (the
    // runtime of its player, and where to get it), which follows it; whoever started the program from a
    // terminal, or reads the session's log, learns the cause here.
    std::string reason = "unknown error";
    UString missing;  // what the platform says is missing, for the user
    try {
      throw;
    } catch (const PlayerUnavailable& e) {
      reason = e.what();
      missing = e.reason();
    } catch (const std::exception& e) {
      reason = e.what();
    } catch (...) {
    }
    app_.platform().Log().Write("the main window cannot be created: " + reason);
    form_.reset();
    app_.ShowInformation(PlayerMissingText(site_.address) + (missing.empty() ? u"" : u"\n\n" + missing));
    return false;
  }
}

void KeloProgram::Run() {
  if (form_ && !app_.Terminated()) app_.platform().RunMessageLoop();
}

int KeloProgram::Finish() {
  form_.reset();
  return 0;
}

int RunKelo(Platform& platform) {
  KeloProgram program(platform);
  if (program.Start()) program.Run();
  return program.Finish();
}

}  // namespace kelo
