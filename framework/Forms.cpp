/*
 * Application, timer and form wrappers over a platform port. Every message box goes through
 * AroundBox, which runs the before hook, shows the box and then the after hook. Guard turns an
 * exception from a handler into an error box, and timer ticks and window close requests run under
 * it. Closing a form asks FormClose for an action and terminates the application unless that
 * action is caNone.
 */
#include "framework/Forms.h"

#include "framework/Layout.h"

namespace kelo {

void TApplication::SetTitle(const UString& title) {
  title_ = title;
  platform_.SetApplicationTitle(title);
}

void TApplication::Terminate() {
  // A second Terminate does not reach the platform.
  if (terminated_) return;
  terminated_ = true;
  platform_.Terminate();
}

UString ErrorReportText(const UString& message) {
  UString text = message;
  // A full stop is added only when the last character's code is above '.', so text ending in '.',
  // '!' or ')' is left as it is, while "disk full" becomes "disk full.".
  if (!text.empty() && text.back() > u'.') text.push_back(u'.');
  return text;
}

void TApplication::SetBoxHooks(std::function<void()> before, std::function<void()> after) {
  before_box_ = std::move(before);
  after_box_ = std::move(after);
}

template <typename Box>
auto TApplication::AroundBox(Box&& box) {
  // Copies: a hook may replace the hooks (the main window goes away while a box is open).
  if (const std::function<void()> before = before_box_) before();
  struct After {
    std::function<void()> hook;
    // The after hook runs from a destructor, so it also runs when the box throws.
    ~After() {
      if (!hook) return;
      try {
        hook();
      } catch (...) {
        // The box has been answered; what follows it must not be lost to a failing hook.
      }
    }
  } after{after_box_};
  // The box's result passes through, so AskYesNo and AskRetry share the wrapper with the void
  // boxes.
  return box();
}

void TApplication::ShowException(const std::exception& e) {
  const UString text = ErrorReportText(FromUtf8(e.what()));
  AroundBox([&] { platform_.ShowMessageBox(MessageBoxKind::Error, title_, text); });
}

void TApplication::Guard(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    ShowException(e);
  } catch (...) {
    // An exception of any other type is reported with a generic message.
    ShowException(Error("Unknown error"));
  }
}

void TApplication::ShowInformation(const UString& text) {
  AroundBox([&] { platform_.ShowMessageBox(MessageBoxKind::Information, u"Information", text); });
}

void TApplication::ShowPlain(const UString& text) {
  AroundBox([&] { platform_.ShowMessageBox(MessageBoxKind::Plain, title_, text); });
}

bool TApplication::AskYesNo(const UString& text) {
  return AroundBox([&] { return platform_.AskYesNo(title_, text); });
}

bool TApplication::AskRetry(const UString& text, const UString& retry, const UString& give_up) {
  return AroundBox([&] { return platform_.AskRetry(title_, text, retry, give_up); });
}

TTimer::TTimer(TApplication& app, std::string_view name, std::function<void()> on_timer)
    : app_(app),
      on_timer_(std::move(on_timer)),
      port_(app.platform().CreateTimer(name, [this] { Tick(); })) {}

void TTimer::SetEnabled(bool enabled) {
  // Setting the same value does nothing. Enabling with interval 0 stops the port, and a later
  // SetInterval starts it.
  if (enabled == enabled_) return;
  enabled_ = enabled;
  if (enabled_ && interval_ > 0) {
    port_->Start(interval_);
  } else {
    port_->Stop();
  }
}

void TTimer::SetInterval(unsigned interval_ms) {
  if (interval_ms == interval_) return;
  interval_ = interval_ms;
  // While disabled, the new interval is only stored; a running timer restarts with it.
  if (!enabled_) return;
  if (interval_ > 0) {
    port_->Start(interval_);
  } else {
    port_->Stop();
  }
}

void TTimer::Tick() {
  // A tick arriving after the timer was disabled is dropped.
  if (!enabled_) return;
  app_.Guard(on_timer_);
}

TForm::TForm(TApplication& app, const FormLayout& layout)
    : app_(app), window_(app.platform().CreateWindow(*this)) {
  window_->ApplyLayout(layout);
}

TForm::~TForm() = default;

void TForm::Create() {
  app_.Guard([this] { FormCreate(); });
}

void TForm::Close() {
  if (app_.Terminated()) return;
  // A Close reached again from inside FormClose goes to CloseWhileClosing, so FormClose does not
  // run twice.
  if (closing_) {
    CloseWhileClosing();
    return;
  }
  closing_ = true;
  // caHide is the default, and only caNone keeps the program running.
  TCloseAction action = TCloseAction::caHide;
  try {
    FormClose(action);
  } catch (...) {
    // Reset before rethrowing so that a later Close can run again.
    closing_ = false;
    throw;
  }
  closing_ = false;
  const bool closes = action != TCloseAction::caNone;
  window_->CloseDecided(closes);
  if (closes) app_.Terminate();
}

void TForm::SetStayOnTop(bool on) { window_->SetStayOnTop(on); }

void TForm::Show() { window_->Show(); }

void TForm::CloseRequested() {
  // A close asked by the window runs under Guard, so an exception from FormClose becomes an error
  // box.
  app_.Guard([this] { Close(); });
}

}  // namespace kelo
