// The main window: hosts the scene (the player) and the three course timers, owns the course state, and
// wires the events of the program to the course, the scene and the close policy.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "app/CourseScene.h"
#include "course/CourseState.h"
#include "course/Progress.h"
#include "course/Reminder.h"
#include "course/StepMachine.h"
#include "framework/Forms.h"

namespace kelo {

// Deployment settings naming the product's web site.
struct ProductSite {
  UString address;  // host name as shown to users
  UString url;      // root web address of the download page, ending with "/"
};
ProductSite BuiltInProductSite();

// A second close request this soon after a refused one asks whether to close all the same.
inline constexpr int64_t kCloseEscapeMs = 5000;
// The question of that escape, and of an Exit that would discard what this sitting has done.
inline constexpr std::u16string_view kCloseQuestion =
    u"Закрыть KELO? Часть процедуры, пройденная с начала этого запуска, не будет сохранена: при "
    u"следующем запуске курс продолжится с последнего сохранённого места.";
// The note the page shows for a few seconds after a close request that the scene on screen refuses.
inline constexpr std::u16string_view kCloseHint = u"Чтобы закрыть KELO, нажмите Alt+F4 ещё раз";
inline constexpr std::u16string_view kExitQuestion =
    u"Выйти из KELO? Часть процедуры, пройденная с начала этого запуска, не будет сохранена: при "
    u"следующем запуске курс продолжится с последнего сохранённого места. Ход курса сохраняется кнопкой "
    u"«Далее» на последней сцене процедуры.";

// The question after a progress file that could not be written at a permitted close, and its buttons.
inline constexpr std::u16string_view kSaveRetryAdvice =
    u"Освободите место на диске или сделайте папку данных доступной для записи и нажмите «Повторить». "
    u"«Закрыть без сохранения» закроет KELO: при следующем запуске курс продолжится с последнего "
    u"сохранённого места.";
inline constexpr std::u16string_view kRetryButton = u"Повторить";
inline constexpr std::u16string_view kCloseUnsavedButton = u"Закрыть без сохранения";

class TForm1 final : public TForm {
 public:
  // Builds the window and its controls; throws when the player cannot be created.
  explicit TForm1(TApplication& app, ProductSite site = BuiltInProductSite());
  ~TForm1() override;

  // A scene sent a command (or the program issues one itself).
  void ShockwaveFlash1FSCommand(const UString& command, const UString& args);
  void TextTimerTimer();
  void WaitTimerTimer();
  void PauseTimerTimer();

  const UString& DataDir() const { return data_dir_; }
  const CourseState& State() const { return state_; }

 protected:
  void FormCreate() override;
  void FormClose(TCloseAction& action) override;
  void CloseWhileClosing() override;

 private:
  // What may ask one of the program's own questions.
  enum class Request { Exit, Close };
  // Marks one of the program's own questions (Exit's, the close escape's, the retry of a save) as open
  // for its lifetime; at most one is ever open.
  class OwnQuestion {
   public:
    explicit OwnQuestion(TForm1& form);
    ~OwnQuestion();
    OwnQuestion(const OwnQuestion&) = delete;
    OwnQuestion& operator=(const OwnQuestion&) = delete;

   private:
    TForm1& form_;
  };
  // True when one of the program's own questions is open: the request is dropped, and the first request
  // of its kind while that question is open is logged.
  bool DroppedForQuestion(Request kind);
  // A close request while the Exit question is open: dropped; a close the course permitted meanwhile runs
  // once the question is answered.
  void CloseDuringQuestion();
  void RunPendingClose();
  // Writes the progress file at a permitted close; while it cannot be written the user is asked whether
  // to try again or to close without saving. True when it was written.
  bool SaveWithRetry();
  // The system asked the program to end: the temporary movie files go first, then the window closes as
  // a close without saving does.
  void EndRequested();
  // Removes KELO_Temp.db and TempCrupt.tmp from the data folder; failures are ignored.
  void RemoveTemporaryFiles() const;
  // Around every box: the window is on screen before one opens, and the player has the keyboard after.
  void BeforeBox();
  void AfterBox();
  // The steps of the start-up; an error cuts them short.
  void StartUp();
  // Runs a course operation; when the player has stopped working meanwhile, the timers it started stop.
  void RunCourse(void (*operation)(CourseState&, const CoursePorts&));
  void StopCourseTimers();
  void Exit();
  // Whether Exit would discard what this sitting has done: the step has moved on since the start-up, or
  // a procedure's end scene is on screen (its Далее saves the procedure), and the close would save.
  bool ExitDiscardsProgress() const;
  // A close the course has not permitted while a scene plays: refused, unless it follows a refused one
  // within kCloseEscapeMs and the user then confirms.
  bool EscapeConfirmed();
  ProgressPorts Progress();
  // Tells the desktop session whether a sitting runs (the screen kept awake), on every change: from the
  // first scene after the start-up until the close, not while a refused rest gate only waits for the close,
  // nor while no scene is on screen.
  void UpdateKeepAwake();
  void SetAwake(bool on);
  // The reminder of the next sitting after a permitted close.
  void UpdateReminder(CloseFacts facts);

  ProductSite site_;
  TTimer TextTimer;
  CourseScene scene_;  // holds ShockwaveFlash1, the player
  TTimer WaitTimer;
  TTimer PauseTimer;
  // The message boxes of the course's rows: the screen-awake hold is brought up to date with the course
  // state before each, so that a rest gate refused in the middle of a sitting lets the screen sleep while
  // its message is up, as a gate refused at the start does.
  class CourseDialogs final : public Dialogs {
   public:
    explicit CourseDialogs(TForm1& form) : form_(form) {}
    void ShowInformation(const UString& text) override;
    void ShowPlain(const UString& text) override;
    bool AskYesNo(const UString& text) override;

   private:
    TForm1& form_;
  };
  CourseDialogs course_dialogs_{*this};
  CoursePorts course_;
  UString product_version_;

  UString data_dir_;
  CourseState state_;
  // The step once the start-up has replayed the saved course.
  int32_t start_step_ = 1;
  // When the last close request was refused, in milliseconds of the clock.
  std::optional<int64_t> close_refused_at_;
  // The start-up has run to its end; the close handler has let the window close.
  bool started_ = false;
  bool closing_ = false;
  // One of the program's own questions is open; which kinds of request it has logged as dropped.
  bool question_open_ = false;
  std::array<bool, 2> drop_logged_{};
  // A permitted close waits for the Exit question to be answered.
  bool close_pending_ = false;
  // The progress file is being written at a permitted close (its retry question may be open).
  bool saving_ = false;
  // The system asked the program to end.
  bool ending_ = false;
  // The window has been shown for a box before the start-up ended.
  bool shown_ = false;
  // What the desktop session was last told of the sitting.
  bool awake_ = false;
};

}  // namespace kelo
