// The window framework the program is written against: the application object, forms with their
// creation and close events, and timers. Portable; the desktop is reached through framework/Platform.h.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "framework/Platform.h"

namespace kelo {

enum class TCloseAction { caNone, caHide, caFree, caMinimize };

// The application object; its message boxes carry its title, and it is the program's message pump.
class TApplication final : public Dialogs, public MessagePump {
 public:
  explicit TApplication(Platform& platform) : platform_(platform) {}

  Platform& platform() { return platform_; }
  const UString& Title() const { return title_; }
  void SetTitle(const UString& title);
  bool Terminated() const { return terminated_; }
  // Ends the message loop once control returns to it.
  void Terminate();
  void ProcessMessages() override { platform_.ProcessMessages(); }
  void Minimize() { platform_.MinimiseApplication(); }

  // Runs an event handler. An exception that escapes it is reported with the standard error box and the
  // program goes on.
  void Guard(const std::function<void()>& handler);
  // The standard error report: error icon, OK, the title as caption, the message with a full stop
  // appended when its last character's code is above that of ".".
  void ShowException(const std::exception& e);
  // The modal information box (caption "Information"), the plain box and the Yes/No question (caption =
  // the title).
  void ShowInformation(const UString& text) override;
  void ShowPlain(const UString& text) override;
  bool AskYesNo(const UString& text) override;
  // The question whether to try a failed action again (caption = the title); `retry` is the default.
  // True for `retry`.
  bool AskRetry(const UString& text, const UString& retry, const UString& give_up);

  // What the main window does around each of the boxes above and the error report: `before` runs before
  // one opens, `after` once it has closed (also when the box threw). Either may be empty.
  void SetBoxHooks(std::function<void()> before, std::function<void()> after);

 private:
  // Runs `box` between the hooks.
  template <typename Box>
  auto AroundBox(Box&& box);

  Platform& platform_;
  UString title_;
  bool terminated_ = false;
  std::function<void()> before_box_;
  std::function<void()> after_box_;
};

// The text of the standard error report for a message.
UString ErrorReportText(const UString& message);

// A timer with the classic semantics: enabling a disabled timer starts a full interval; enabling an
// enabled one, or setting the interval it has, changes nothing; setting another interval while enabled
// starts a full new interval; disabling stops the ticks. Ticks run guarded by the application.
class TTimer {
 public:
  TTimer(TApplication& app, std::string_view name, std::function<void()> on_timer);
  TTimer(const TTimer&) = delete;
  TTimer& operator=(const TTimer&) = delete;

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  unsigned Interval() const { return interval_; }
  void SetInterval(unsigned interval_ms);

 private:
  void Tick();

  TApplication& app_;
  std::function<void()> on_timer_;
  std::unique_ptr<TimerPort> port_;
  bool enabled_ = false;
  unsigned interval_ = 1000;
};

// A top-level form. Construct the derived form, then call Create(): it runs FormCreate guarded, as the
// framework does after a form is built from its stored description.
class TForm : private WindowEvents {
 public:
  TForm(TApplication& app, const FormLayout& layout);
  ~TForm() override;
  TForm(const TForm&) = delete;
  TForm& operator=(const TForm&) = delete;

  void Create();
  // A close request: runs the close handler; any action other than caNone ends the application.
  void Close();
  void SetStayOnTop(bool on);
  void Show();

  TApplication& app() { return app_; }
  WindowPort& window() { return *window_; }

 protected:
  virtual void FormCreate() {}
  virtual void FormClose(TCloseAction& action) { (void)action; }
  // A close request arrived while the close handler was still running (from a box it opened): it is
  // dropped, as the close under way decides.
  virtual void CloseWhileClosing() {}

 private:
  void CloseRequested() override;

  TApplication& app_;
  std::unique_ptr<WindowPort> window_;
  bool closing_ = false;
};

}  // namespace kelo
