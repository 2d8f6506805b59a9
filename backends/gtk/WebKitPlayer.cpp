#include "backends/gtk/WebKitPlayer.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "backends/gtk/WebKitNavigation.h"
#include "backends/gtk/WebKitPageChannel.h"
#include "backends/gtk/WebKitSchemeServer.h"
#include "backends/gtk/WebProcessSupervisor.h"
#include "framework/Log.h"
#include "framework/SystemPath.h"
#include "player/SwfRewriter.h"

namespace kelo {

namespace {

namespace fs = std::filesystem;

constexpr const char* kPreferredLanguages[] = {"ru-RU", "en-US", nullptr};

// The bytes of the movie file. A file larger than any movie the player takes is refused unread.
Result<std::vector<uint8_t>> ReadMovieFile(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return Status::System(ec.value(), "cannot read " + path.string());
  if (size > kMaxSwfSize) return Status(StatusCode::TooLarge, "the file is larger than 256 MiB");
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> data(static_cast<size_t>(size));
  if (!in || !in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size())))
    return Status(StatusCode::Io, "cannot read " + path.string());
  return data;
}

}  // namespace

void PrepareWebEngine() {
  struct Setting {
    const char* name;
    const char* value;
  };
  // The engine's default is 50000 executions of a function before it is optimised.
  static constexpr Setting kEngineSettings[] = {
      {"JSC_thresholdForOMGOptimizeAfterWarmUp", "1000000"},
  };
  for (const Setting& s : kEngineSettings) g_setenv(s.name, s.value, FALSE);
}

WebKitPlayer::WebKitPlayer(GtkWindow* window, const PlayerSettings& settings, WebKitPlayerOptions options)
    : options_(std::move(options)), server_(options_.assets) {
  timing_ = g_getenv("KELO_PLAYER_TIMING") != nullptr;
  created_us_ = g_get_real_time();
  std::vector<std::string> font_urls;
  for (const std::string& path : FontPaths(options_.assets))
    font_urls.push_back(std::string(kPlayerOrigin) + path);
  config_json_ = RuffleConfigJson(settings, std::string(kPlayerOrigin) + std::string(kRufflePath), font_urls,
                                  options_.renderer);

  // An ephemeral context: nothing the page does is written to disk.
  context_ = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // Without preferred languages the emulator's start fails on "invalid language tag" under LANG=C.
  webkit_web_context_set_preferred_languages(context_, kPreferredLanguages);
  webkit_web_context_set_sandbox_enabled(context_, TRUE);
  scheme_ = std::make_unique<WebKitSchemeServer>(context_, server_, [this](uint64_t id) -> GBytes* {
    return movie_ && movie_->id == id ? g_bytes_ref(movie_->bytes.get()) : nullptr;
  });

  content_ = webkit_user_content_manager_new();
  WebKitSettings* web_settings = webkit_settings_new();
  g_object_set(web_settings, "enable-developer-extras", FALSE, "enable-javascript", TRUE,
               "javascript-can-open-windows-automatically", FALSE, "enable-webgl", TRUE,
               "media-playback-requires-user-gesture", FALSE, "enable-back-forward-navigation-gestures",
               FALSE, "enable-page-cache", FALSE, "allow-file-access-from-file-urls", FALSE,
               "allow-universal-access-from-file-urls", FALSE, "enable-write-console-messages-to-stdout",
               FALSE, "enable-html5-database", FALSE, "enable-html5-local-storage", TRUE, nullptr);
  // The canvas renderer paints in software anyway; without accelerated compositing WebKit does not copy
  // each frame through GL as well, which saves CPU on a machine without a GPU (bench/player/README.md).
  if (options_.renderer == "canvas") {
    g_object_set(web_settings, "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER,
                 nullptr);
  }
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  view_ = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                  content_, "settings", web_settings, "website-policies", policies, nullptr));
  g_object_ref_sink(view_);
  g_object_unref(web_settings);
  g_object_unref(policies);

  const GdkRGBA background{options_.background.red / 255.0, options_.background.green / 255.0,
                           options_.background.blue / 255.0, 1.0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view_), &background);

  WebKitWebView* web_view = WEBKIT_WEB_VIEW(view_);
  auto report = [this](std::string_view event, std::string_view detail) { Report(event, detail); };
  navigation_ = std::make_unique<WebKitNavigation>(web_view, options_.open_url, report);
  channel_ = std::make_unique<WebKitPageChannel>(
      web_view, content_, [this](const PageMessage& message) { HandleMessage(message); });
  supervisor_ = std::make_unique<WebProcessSupervisor>(
      web_view, options_.watch,
      WebProcessSupervisor::Events{[this] {
                                     WriteLogToStderr(
                                         "the web process ended; the player page is loaded again");
                                     restarting_ = true;
                                     LoadPage();
                                     Report("restarted");
                                   },
                                   [this](PageVerdict verdict, const std::string& reason, bool alive) {
                                     GiveUp(verdict, reason, alive);
                                   }});

  // Until AlignToClient the view sits at its stored place and size.
  gtk_widget_set_halign(view_, GTK_ALIGN_START);
  gtk_widget_set_valign(view_, GTK_ALIGN_START);
  gtk_widget_set_margin_start(view_, options_.bounds.left);
  gtk_widget_set_margin_top(view_, options_.bounds.top);
  gtk_widget_set_size_request(view_, std::max(1, options_.bounds.width), std::max(1, options_.bounds.height));
  gtk_container_add(GTK_CONTAINER(window), view_);
  // The player has the keyboard when the window appears.
  g_signal_connect(view_, "map",
                   G_CALLBACK(+[](GtkWidget* widget, gpointer) { gtk_widget_grab_focus(widget); }), nullptr);
  gtk_widget_show(view_);

  cancellable_ = g_cancellable_new();
  // The page and the emulator load while the program goes on starting; a movie set meanwhile is handed
  // to the page when it is ready.
  LoadPage();
}

WebKitPlayer::~WebKitPlayer() { Destroy(); }

void WebKitPlayer::Destroy() {
  if (!view_) return;
  for (guint source : later_sources_) g_source_remove(source);
  later_sources_.clear();
  supervisor_.reset();
  channel_.reset();
  navigation_.reset();
  scheme_.reset();
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  cancellable_ = nullptr;
  gtk_widget_destroy(view_);
  g_object_unref(view_);
  view_ = nullptr;
  g_object_unref(content_);
  content_ = nullptr;
  g_object_unref(context_);
  context_ = nullptr;
  movie_.reset();
}

void WebKitPlayer::LoadPage() {
  page_ready_ = false;
  navigation_->ExpectPageLoad();
  server_.OpenPage();
  supervisor_->watch().PageLoading(WebProcessSupervisor::Now());
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view_), PlayerPageUri().c_str());
}

// The page's messages by kind (protocol.js).
void WebKitPlayer::HandleMessage(const PageMessage& message) {
  if (gone_) return;
  const int64_t now = WebProcessSupervisor::Now();
  supervisor_->watch().Heard(now);
  const std::string& kind = message.kind();
  // Events of a movie that has been replaced meanwhile are dropped, as the replaced movie is gone.
  auto current = [&] { return movie_ && message.Id() == movie_->id; };
  if (kind == "ready") {
    server_.PageReady();
    if (message.Flag("ruffle")) {
      PageReady();
    } else {
      Report("error", "the Flash emulator did not load");
      GiveUp(PageVerdict::NotStarted, "the Flash emulator did not load", true);
    }
  } else if (kind == "alive") {
    supervisor_->watch().Alive(now, message.Flag("visible"));
  } else if (kind == "navigate") {
    navigation_->RouteExternalUrl(message.Text("url"));
  } else if (kind == "fscommand") {
    if (!current()) return;
    const std::string& command = message.Text("command");
    if (command == kBridgeReadyCommand) return;
    last_command_us_ = g_get_real_time();
    RaiseFSCommand(FromUtf8(command), FromUtf8(message.Text("args")));
  } else if (kind == "bridge") {
    if (current()) Report(kind, std::to_string(movie_->id) + (message.Flag("ok") ? "" : " none"));
  } else if (kind == "shown") {
    if (!current()) return;
    supervisor_->watch().MovieShown();
    // Each scene takes the keyboard without a click (the page gives it to the movie).
    gtk_widget_grab_focus(view_);
    Report(kind, std::to_string(movie_->id));
  } else if (kind == "timing") {
    if (current() && timing_) {
      // All in ms of the wall clock, which the page's marks are in as well.
      auto ms = [](int64_t us) { return std::to_string(us / 1000) + "." + std::to_string(us / 100 % 10); };
      std::string line = "player timing id=" + std::to_string(movie_->id) +
                         " command=" + ms(movie_->command_us) + " set=" + ms(movie_->set_us) +
                         " rewritten=" + ms(movie_->rewritten_us) + " sent=" + ms(movie_->sent_us) + " " +
                         message.Text("marks") + " heard=" + ms(g_get_real_time());
      // The first movie's report says also when the player was made and its page came up.
      if (!start_reported_) line += " created=" + ms(created_us_) + " ready=" + ms(ready_us_);
      start_reported_ = true;
      WriteLogToStderr(line);
    }
  } else if (kind == "error") {
    Report("error", message.Text("text"));
  } else if (kind == "audio") {
    Report("audio", message.Text("state"));
  } else if (kind == "dropped") {
    if (current() && !movie_->flood_reported) {
      movie_->flood_reported = true;
      WriteLogToStderr("the movie sends too many commands; those beyond the rate are dropped");
    }
  } else if (kind == "close") {
    if (notice_ && notice_->close_button) Later([this] { RaiseCloseRequest(); });
  }
}

void WebKitPlayer::Later(std::function<void()> f) {
  struct Call {
    WebKitPlayer* player;
    std::function<void()> f;
    guint source = 0;
  };
  auto* call = new Call{this, std::move(f)};
  call->source = g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer p) -> gboolean {
        auto* c = static_cast<Call*>(p);
        std::erase(c->player->later_sources_, c->source);
        c->f();
        return G_SOURCE_REMOVE;
      },
      call, [](gpointer p) { delete static_cast<Call*>(p); });
  later_sources_.push_back(call->source);
}

void WebKitPlayer::GiveUp(PageVerdict verdict, const std::string& reason, bool process_alive) {
  if (gone_) return;
  gone_ = true;
  WriteLogToStderr("the Flash player is given up: " + reason);
  page_ready_ = false;
  movie_.reset();
  server_.SetMovie(0);
  variables_.clear();
  supervisor_->Stop();
  channel_->Close();
  // A web process that is merely stalled would otherwise come back later and hold its memory for nothing.
  if (process_alive) webkit_web_view_terminate_web_process(WEBKIT_WEB_VIEW(view_));
  Report("gone", reason);
  const UString problem(PageVerdictProblem(verdict));
  Later([this, problem] { RaiseGone(problem); });
}

void WebKitPlayer::PageReady() {
  page_ready_ = true;
  ready_us_ = g_get_real_time();
  supervisor_->PageReady();
  if (restarting_) {
    restarting_ = false;
    WriteLogToStderr(movie_ ? "the player page is up again; its movie plays anew"
                            : "the player page is up again");
  }
  Report("ready");
  if (notice_) SendNotice();
  if (!movie_) return;
  SendLoad();
  for (const auto& [name, value] : variables_) SendVariable(name, value);
}

void WebKitPlayer::SendLoad() {
  const std::string url = std::string(kPlayerOrigin) + MoviePath(movie_->id);
  server_.ArmMovie();
  movie_->sent_us = g_get_real_time();
  supervisor_->watch().MovieLoading(WebProcessSupervisor::Now());
  channel_->Send(PageCall("load", {{"id", static_cast<double>(movie_->id)},
                                   {"url", url},
                                   {"config", config_json_},
                                   {"readyCommand", std::string(kBridgeReadyCommand)},
                                   {"bridged", movie_->bridged},
                                   {"silent", movie_->silent}}));
}

void WebKitPlayer::SendVariable(const UString& name, const UString& value) {
  channel_->Send(
      PageCall("setVariable",
               {{"id", static_cast<double>(movie_->id)}, {"name", ToUtf8(name)}, {"value", ToUtf8(value)}}));
}

void WebKitPlayer::SendNotice() {
  channel_->Send(PageCall("notice", {{"heading", ToUtf8(notice_->heading)},
                                     {"details", ToUtf8(notice_->details)},
                                     {"loading", notice_->loading},
                                     {"closeButton", notice_->close_button}}));
}

void WebKitPlayer::ShowNotice(const PlayerNotice& notice) {
  Blank();
  notice_ = notice;
  Report("notice", ToUtf8(notice.heading));
  if (page_ready_) SendNotice();
}

void WebKitPlayer::ShowHint(const UString& text) {
  if (gone_) return;
  Report("hint", ToUtf8(text));
  if (page_ready_) channel_->Send(PageCall("hint", {{"text", ToUtf8(text)}}));
}

void WebKitPlayer::TakeFocus() {
  if (gone_) return;
  gtk_widget_grab_focus(view_);
  if (page_ready_) channel_->Send(PageCall("focus", {}));
}

void WebKitPlayer::Blank() {
  const bool had_movie = movie_.has_value();
  movie_.reset();
  server_.SetMovie(0);
  variables_.clear();
  supervisor_->watch().MovieGone();
  if (had_movie && page_ready_) channel_->Send(PageCall("blank", {}));
}

void WebKitPlayer::SetMovie(const UString& path) { LoadMovie(path, true); }

void WebKitPlayer::SetMovieUnpatchedForTest(const UString& path) { LoadMovie(path, false); }

void WebKitPlayer::LoadMovie(const UString& path, bool rewrite) {
  const int64_t set_us = g_get_real_time();
  const fs::path file = ToSystemPath(path);
  std::error_code ec;
  // Whatever comes next, the previous movie is gone; its file was never kept open.
  Blank();
  if (gone_ || !fs::is_regular_file(file, ec)) return;
  auto prepare = [&]() -> Result<RewrittenSwf> {
    try {
      Result<std::vector<uint8_t>> data = ReadMovieFile(file);
      if (!data) return data.status();
      if (!rewrite)
        return RewrittenSwf{SwfRewriteOutcome::Unchanged, "as it is", std::move(data).value(), 0, {}};
      return RewriteSwf(*data);
    } catch (const std::exception& e) {
      return Status(StatusCode::Io, e.what());
    }
  };
  Result<RewrittenSwf> rewritten = prepare();
  if (!rewritten) {
    // As the desktop player does with a file that it cannot read or that is no movie: it shows nothing.
    Report("refused", rewritten.status().message());
    if (page_ready_) channel_->Send(PageCall("blank", {}));
    RaiseMovieRefused();
    return;
  }
  const bool bridged = rewritten->outcome == SwfRewriteOutcome::Patched;
  if (!bridged) Report("unchanged", rewritten->reason);
  if (!rewritten->warning.empty()) Report("tolerated", rewritten->warning);
  std::vector<uint8_t>* bytes = new std::vector<uint8_t>(std::move(rewritten->bytes));
  GBytes* served = g_bytes_new_with_free_func(
      bytes->data(), bytes->size(), [](gpointer p) { delete static_cast<std::vector<uint8_t>*>(p); }, bytes);
  movie_ =
      Movie{++next_movie_id_, std::shared_ptr<GBytes>(served, &g_bytes_unref), bridged, rewritten->silent};
  movie_->command_us = last_command_us_;
  movie_->set_us = set_us;
  movie_->rewritten_us = g_get_real_time();
  server_.SetMovie(movie_->id);
  if (page_ready_) SendLoad();
}

void WebKitPlayer::SetVariable(const UString& name, const UString& value) {
  if (gone_ || !movie_ || !movie_->bridged) return;
  std::erase_if(variables_, [&](const auto& v) { return v.first == name; });
  variables_.emplace_back(name, value);
  if (page_ready_) SendVariable(name, value);
}

void WebKitPlayer::AlignToClient() {
  gtk_widget_set_margin_start(view_, 0);
  gtk_widget_set_margin_top(view_, 0);
  gtk_widget_set_size_request(view_, -1, -1);
  gtk_widget_set_halign(view_, GTK_ALIGN_FILL);
  gtk_widget_set_valign(view_, GTK_ALIGN_FILL);
  gtk_widget_set_hexpand(view_, TRUE);
  gtk_widget_set_vexpand(view_, TRUE);
}

void WebKitPlayer::Report(std::string_view event, std::string_view detail) { ReportPageEvent(event, detail); }

void WebKitPlayer::TerminateWebProcessForTest() {
  webkit_web_view_terminate_web_process(WEBKIT_WEB_VIEW(view_));
}

void WebKitPlayer::EvaluateForTest(const std::string& script, std::function<void(std::string)> done) {
  auto* callback = new std::function<void(std::string)>(std::move(done));
  webkit_web_view_evaluate_javascript(
      WEBKIT_WEB_VIEW(view_), script.c_str(), -1, nullptr, nullptr, cancellable_,
      [](GObject* source, GAsyncResult* result, gpointer p) {
        std::unique_ptr<std::function<void(std::string)>> cb(
            static_cast<std::function<void(std::string)>*>(p));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        std::string text;
        if (value) {
          gchar* s = jsc_value_to_string(value);
          text = s ? s : "";
          g_free(s);
          g_object_unref(value);
        }
        const bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        if (error) g_error_free(error);
        if (!cancelled) (*cb)(text);
      },
      callback);
}

}  // namespace kelo
