#include "framework/Forms.h"

#include "framework/Layout.h"

namespace kelo {

void TApplication::SetTitle(const UString& title) {
  title_ = title;
  platform_.SetApplicationTitle(title);
}

void TApplication::Terminate() {
  if (terminated_) return;
  terminated_ = true;
  platform_.Terminate();
}

UString ErrorReportText(const UString& message) {
  UString text = message;
  if (!text.empty() && text.back() > u'.') text.push_back(u'.');
  return text;
}

void TApplication::ShowException(const std::exception& e) {
  platform_.ShowMessageBox(MessageBoxKind::Error, title_, ErrorReportText(FromUtf8(e.what())));
}

void TApplication::Guard(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    ShowException(e);
  } catch (...) {
    ShowException(Error("Unknown error"));
  }
}

void TApplication::ShowInformation(const UString& text) {
  platform_.ShowMessageBox(MessageBoxKind::Information, u"Information", text);
}

void TApplication::ShowPlain(const UString& text) {
  platform_.ShowMessageBox(MessageBoxKind::Plain, title_, text);
}

bool TApplication::AskYesNo(const UString& text) { return platform_.AskYesNo(title_, text); }

TTimer::TTimer(TApplication& app, std::string_view name, std::function<void()> on_timer)
    : app_(app),
      on_timer_(std::move(on_timer)),
      port_(app.platform().CreateTimer(name, [this] { Tick(); })) {}

void TTimer::SetEnabled(bool enabled) {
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
  if (!enabled_) return;
  if (interval_ > 0) {
    port_->Start(interval_);
  } else {
    port_->Stop();
  }
}

void TTimer::Tick() {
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
  if (closing_ || app_.Terminated()) return;
  closing_ = true;
  TCloseAction action = TCloseAction::caHide;
  try {
    FormClose(action);
  } catch (...) {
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
  app_.Guard([this] { Close(); });
}

}  // namespace kelo
