// kelo-gui-host: the GTK backend and the WebKit player in a small program of their own, driven line by line
// from standard input, for the end-to-end tests and the measurements.
//
//   kelo-gui-host [--renderer NAME] [--player-files DIR] [--real-browser]
//
// --real-browser hands web addresses to the desktop's browser instead of printing "open-url".
//
// Commands (one a line; in values \r, \n, \t and \\ are escapes):
//   movie PATH             set the player's movie
//   movie-original PATH    play the movie file as it is, without the rewriter (no SetVariable)
//   setvar NAME VALUE      SetVariable (the value is the rest of the line); prints "setvar-done" after
//   eval SCRIPT            run a script in the player's page; prints "eval TEXT"
//   trace-log              print what the movies wrote with trace() so far (the page keeps the last 1000)
//   box info|plain|error CAPTION|TEXT   a modal message box; prints "box closed" when dismissed
//   timer MS               start a timer that prints "tick N"; "timer 0" stops it
//   allow-close            let the next close request close the window
//   minimise               MinimiseApplication
//   kill-web-process       end the player's web process as a crash would
//   quit                   end the message loop
// Output lines: "ms N ..." before each, N being milliseconds since the process started:
//   player-error MESSAGE   CreatePlayer threw (the process then exits with code 3)
//   shown                  the window has been shown
//   fscommand "CMD" "ARGS" a movie's fscommand
//   event NAME DETAIL      the player's page events (ready, bridge, shown, error, url-opened, ...)
//   player-gone "PROBLEM"  the player's gone event
//   open-url "URL"         Platform::OpenUrl was asked to open a web address
//   close-requested        the window was asked to close
//   trace ID "TEXT"        one trace() line of the movie with that id (ids as in "event bridge"), oldest
//                          first, then "trace-log N" with the number of lines
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "backends/gtk/GtkPlatform.h"
#include "backends/gtk/WebKitPlayer.h"
#include "backends/headless/HeadlessPlatform.h"
#include "framework/Forms.h"
#include "resources/FormLayout.h"

namespace kelo {
namespace {

int64_t StartUs() {
  static const int64_t start = g_get_monotonic_time();
  return start;
}

void Say(const std::string& line) {
  std::printf("ms %lld %s\n", static_cast<long long>((g_get_monotonic_time() - StartUs()) / 1000),
              line.c_str());
  std::fflush(stdout);
}

std::string Unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    const char c = s[++i];
    out += c == 'r' ? '\r' : c == 'n' ? '\n' : c == 't' ? '\t' : c;
  }
  return out;
}

// Decodes what encodeURIComponent made.
std::string PercentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

void SayTraceLog(const std::string& lines) {
  size_t count = 0;
  for (size_t at = 0; at < lines.size();) {
    size_t nl = lines.find('\n', at);
    if (nl == std::string::npos) nl = lines.size();
    const std::string line = lines.substr(at, nl - at);
    const size_t space = line.find(' ');
    if (space != std::string::npos) {
      Say("trace " + line.substr(0, space) + " " +
          QuoteForTrace(FromUtf8(PercentDecode(line.substr(space + 1)))));
      ++count;
    }
    at = nl + 1;
  }
  Say("trace-log " + std::to_string(count));
}

class HostForm final : public TForm {
 public:
  explicit HostForm(TApplication& app) : TForm(app, kMainFormLayout) {
    player_ = app.platform().CreatePlayer(window(), kPlayerSettings);
    player_->SetFSCommandHandler([this](const UString& command, const UString& args) {
      this->app().Guard([&] { Say("fscommand " + QuoteForTrace(command) + " " + QuoteForTrace(args)); });
    });
    player_->SetGoneHandler([](const UString& problem) { Say("player-gone " + QuoteForTrace(problem)); });
    player_->SetCloseRequestHandler([] { Say("close-request"); });
    if (auto* web = dynamic_cast<WebKitPlayer*>(player_.get())) {
      web->SetPageEventHandler([](std::string_view event, std::string_view detail) {
        Say("event " + std::string(event) + " " + QuoteForTrace(FromUtf8(detail)));
      });
    }
  }

  TShockwaveFlash& player() { return *player_; }
  WebKitPlayer* web() { return dynamic_cast<WebKitPlayer*>(player_.get()); }
  void AllowClose() { allow_close_ = true; }

 protected:
  void FormCreate() override {
    player_->AlignToClient();
    SetStayOnTop(true);
  }
  void FormClose(TCloseAction& action) override {
    Say("close-requested");
    action = allow_close_ ? TCloseAction::caFree : TCloseAction::caNone;
  }

 private:
  std::unique_ptr<TShockwaveFlash> player_;
  bool allow_close_ = false;
};

struct Host {
  TApplication& app;
  HostForm& form;
  std::unique_ptr<TTimer> timer;
  int ticks = 0;
  std::string pending;  // an unfinished line from standard input

  void Run(const std::string& line) {
    const size_t space = line.find(' ');
    const std::string verb = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (verb == "movie") {
      form.player().SetMovie(FromUtf8(rest));
      Say("movie-set");
    } else if (verb == "movie-original") {
      if (form.web()) form.web()->SetMovieUnpatchedForTest(FromUtf8(rest));
      Say("movie-set");
    } else if (verb == "trace-log") {
      if (form.web())
        form.web()->EvaluateForTest(
            "(window.keloTraceLog || []).map((e) => e.id + ' ' + encodeURIComponent(e.text)).join('\\n')",
            SayTraceLog);
    } else if (verb == "notice") {
      // notice HEADING|DETAILS|FLAGS: FLAGS holds l for the start-up look, c for the close button.
      const size_t bar1 = rest.find('|');
      const size_t bar2 = bar1 == std::string::npos ? std::string::npos : rest.find('|', bar1 + 1);
      const std::string flags = bar2 == std::string::npos ? "" : rest.substr(bar2 + 1);
      PlayerNotice notice;
      notice.heading = FromUtf8(rest.substr(0, bar1));
      if (bar1 != std::string::npos)
        notice.details = FromUtf8(Unescape(rest.substr(bar1 + 1, bar2 - bar1 - 1)));
      notice.loading = flags.find('l') != std::string::npos;
      notice.close_button = flags.find('c') != std::string::npos;
      form.player().ShowNotice(notice);
      Say("notice-set");
    } else if (verb == "setvar") {
      const size_t s = rest.find(' ');
      form.player().SetVariable(FromUtf8(rest.substr(0, s)),
                                FromUtf8(Unescape(s == std::string::npos ? "" : rest.substr(s + 1))));
      Say("setvar-done");
    } else if (verb == "eval") {
      if (form.web())
        form.web()->EvaluateForTest(rest,
                                    [](std::string text) { Say("eval " + QuoteForTrace(FromUtf8(text))); });
    } else if (verb == "box") {
      static constexpr std::pair<std::string_view, MessageBoxKind> kKinds[] = {
          {"info", MessageBoxKind::Information},
          {"plain", MessageBoxKind::Plain},
          {"error", MessageBoxKind::Error}};
      const size_t s = rest.find(' ');
      const std::string kind = rest.substr(0, s);
      const std::string texts = s == std::string::npos ? "" : rest.substr(s + 1);
      const size_t bar = texts.find('|');
      MessageBoxKind k = MessageBoxKind::Plain;
      for (const auto& [name, value] : kKinds) {
        if (name == kind) k = value;
      }
      app.platform().ShowMessageBox(
          k, FromUtf8(texts.substr(0, bar)),
          FromUtf8(Unescape(bar == std::string::npos ? "" : texts.substr(bar + 1))));
      Say("box closed");
    } else if (verb == "timer") {
      const unsigned ms = static_cast<unsigned>(std::stoul(rest.empty() ? "0" : rest));
      if (!timer)
        timer =
            std::make_unique<TTimer>(app, "TestTimer", [this] { Say("tick " + std::to_string(++ticks)); });
      timer->SetEnabled(false);
      if (ms > 0) {
        timer->SetInterval(ms);
        timer->SetEnabled(true);
      }
    } else if (verb == "minimise") {
      app.Minimize();
    } else if (verb == "allow-close") {
      form.AllowClose();
    } else if (verb == "kill-web-process") {
      if (form.web()) form.web()->TerminateWebProcessForTest();
    } else if (verb == "quit") {
      app.Terminate();
    } else if (!verb.empty()) {
      Say("unknown " + QuoteForTrace(FromUtf8(verb)));
    }
  }

  static gboolean OnInput(gint fd, GIOCondition condition, gpointer p) {
    auto* host = static_cast<Host*>(p);
    char buffer[4096];
    const ssize_t n = (condition & G_IO_IN) ? read(fd, buffer, sizeof buffer) : 0;
    if (n <= 0) {
      host->app.Terminate();
      return G_SOURCE_REMOVE;
    }
    host->pending.append(buffer, static_cast<size_t>(n));
    for (size_t nl = host->pending.find('\n'); nl != std::string::npos; nl = host->pending.find('\n')) {
      const std::string line = host->pending.substr(0, nl);
      host->pending.erase(0, nl + 1);
      host->app.Guard([&] { host->Run(line); });
    }
    return G_SOURCE_CONTINUE;
  }
};

int Main(int argc, char** argv) {
  StartUs();
  GtkPlatformOptions options;
  options.player_files = KELO_PLAYER_BUILD_DIR;
  options.open_url = [](const UString& url) { Say("open-url " + QuoteForTrace(url)); };
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--real-browser") options.open_url = nullptr;
    if (i + 1 == argc) break;
    if (a == "--renderer") options.player_renderer = argv[++i];
    if (a == "--player-files") options.player_files = argv[++i];
  }
  std::unique_ptr<Platform> platform = CreateGtkPlatform(argc, argv, options);
  TApplication app(*platform);
  app.SetTitle(u"KELO");
  std::unique_ptr<HostForm> form;
  try {
    form = std::make_unique<HostForm>(app);
  } catch (const std::exception& e) {
    Say("player-error " + QuoteForTrace(FromUtf8(e.what())));
    return 3;
  }
  form->Create();
  form->Show();
  Say("shown");
  Host host{app, *form, nullptr, 0, {}};
  g_unix_fd_add(STDIN_FILENO, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), &Host::OnInput,
                &host);
  platform->RunMessageLoop();
  host.timer.reset();
  form.reset();
  return 0;
}

}  // namespace
}  // namespace kelo

int main(int argc, char** argv) { return kelo::Main(argc, argv); }
