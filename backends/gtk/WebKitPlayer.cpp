#include "backends/gtk/WebKitPlayer.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "framework/Log.h"
#include "framework/SystemPath.h"
#include "player/SwfRewriter.h"
#include "webplayer/PageProtocol.h"

namespace kelo {

namespace {

namespace fs = std::filesystem;

constexpr const char* kScheme = "kelo-player";
constexpr std::string_view kOrigin = "kelo-player://app";
constexpr const char* kPageUri = "kelo-player://app/player.html";
constexpr const char* kPreferredLanguages[] = {"ru-RU", "en-US", nullptr};
// A web process that ends more often than this within kCrashWindowUs is not started again.
constexpr size_t kMaxRestarts = 3;
constexpr int64_t kCrashWindowUs = 60 * G_USEC_PER_SEC;
// What the program tells the user when the player is given up, so in the program's language.
constexpr std::u16string_view kNotStartedProblem = u"Проигрыватель Flash не запустился.";
constexpr std::u16string_view kKeepsEndingProblem =
    u"Проигрыватель Flash несколько раз подряд завершился с ошибкой.";

}  // namespace

// Routes the scheme's requests to the player while it lives; the context may outlive it.
struct SchemeRoute {
  WebKitPlayer* player = nullptr;
};

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(g_ascii_tolower(c));
  return s;
}

bool IsPageUri(std::string_view uri) {
  const std::string_view page = kPageUri;
  return uri == page || (uri.starts_with(page) && uri[page.size()] == '#');
}

void FinishNotFound(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void Respond(WebKitURISchemeRequest* request, GInputStream* stream, gint64 length,
             const ServedAnswer& answer) {
  const std::string type(answer.mime);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : ResponseHeaders(answer, static_cast<uint64_t>(length)))
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void RespondFile(WebKitURISchemeRequest* request, const ServedAnswer& answer) {
  std::error_code ec;
  const auto size = fs::file_size(answer.file, ec);
  GFile* file = g_file_new_for_path(answer.file.c_str());
  GFileInputStream* stream = ec ? nullptr : g_file_read(file, nullptr, nullptr);
  g_object_unref(file);
  if (!stream) {
    FinishNotFound(request);
    return;
  }
  Respond(request, G_INPUT_STREAM(stream), static_cast<gint64>(size), answer);
  g_object_unref(stream);
}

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

void OnCallDone(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value) g_object_unref(value);
  if (error) {
    if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
      g_debug("player page call: %s", error->message);
    g_error_free(error);
  }
}

GVariant* TakeDictionary(GVariantBuilder* builder) { return g_variant_builder_end(builder); }

void Add(GVariantBuilder* b, const char* key, GVariant* value) {
  g_variant_builder_add(b, "{sv}", key, value);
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
    : options_(std::move(options)) {
  std::vector<std::string> font_urls;
  for (const std::string& path : FontPaths(options_.assets)) font_urls.push_back(std::string(kOrigin) + path);
  config_json_ = RuffleConfigJson(settings, std::string(kOrigin) + std::string(kRufflePath), font_urls,
                                  options_.renderer);
  server_ = std::make_unique<PageServer>(options_.assets);

  // An ephemeral context: nothing the page does is written to disk.
  context_ = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // Without preferred languages the emulator's start fails on "invalid language tag" under LANG=C.
  webkit_web_context_set_preferred_languages(context_, kPreferredLanguages);
  webkit_web_context_set_sandbox_enabled(context_, TRUE);
  auto* route = new SchemeRoute{this};
  webkit_web_context_register_uri_scheme(context_, kScheme, &WebKitPlayer::OnSchemeRequest, route,
                                         [](gpointer p) { delete static_cast<SchemeRoute*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  route_ = route;

  content_ = webkit_user_content_manager_new();
  const std::string handler(PageMessageHandlerName());
  g_signal_connect(content_, ("script-message-received::" + handler).c_str(),
                   G_CALLBACK(&WebKitPlayer::OnScriptMessage), this);
  webkit_user_content_manager_register_script_message_handler(content_, handler.c_str());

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

  g_signal_connect(view_, "decide-policy", G_CALLBACK(&WebKitPlayer::OnDecidePolicy), this);
  g_signal_connect(view_, "create", G_CALLBACK(&WebKitPlayer::OnCreate), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(&WebKitPlayer::OnContextMenu), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&WebKitPlayer::OnWebProcessTerminated), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(&WebKitPlayer::OnPermissionRequest), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(&WebKitPlayer::OnScriptDialog), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(&WebKitPlayer::OnLoadFailed), this);

  // Until AlignToClient the view sits at its stored place and size.
  gtk_widget_set_halign(view_, GTK_ALIGN_START);
  gtk_widget_set_valign(view_, GTK_ALIGN_START);
  gtk_widget_set_margin_start(view_, options_.bounds.left);
  gtk_widget_set_margin_top(view_, options_.bounds.top);
  gtk_widget_set_size_request(view_, std::max(1, options_.bounds.width), std::max(1, options_.bounds.height));
  gtk_container_add(GTK_CONTAINER(window), view_);
  gtk_widget_show(view_);

  cancellable_ = g_cancellable_new();
  LoadPage();

  // The page and the emulator load while the program goes on starting; a movie set meanwhile is handed
  // to the page when it is ready. A page that never comes up gives the player up.
  start_source_ = g_timeout_add(
      options_.start_timeout_ms,
      [](gpointer p) -> gboolean {
        auto* player = static_cast<WebKitPlayer*>(p);
        player->start_source_ = 0;
        if (!player->ever_ready_) player->GiveUp("the page did not load in time", kNotStartedProblem);
        return G_SOURCE_REMOVE;
      },
      this);
}

WebKitPlayer::~WebKitPlayer() { Destroy(); }

void WebKitPlayer::Destroy() {
  if (!view_) return;
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  cancellable_ = nullptr;
  if (restart_source_) g_source_remove(restart_source_);
  restart_source_ = 0;
  if (start_source_) g_source_remove(start_source_);
  start_source_ = 0;
  if (gone_source_) g_source_remove(gone_source_);
  gone_source_ = 0;
  route_->player = nullptr;
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(content_, this);
  gtk_widget_destroy(view_);
  g_object_unref(view_);
  view_ = nullptr;
  g_object_unref(content_);
  content_ = nullptr;
  g_object_unref(context_);
  context_ = nullptr;
  movie_.reset();
}

void WebKitPlayer::OnSchemeRequest(WebKitURISchemeRequest* request, gpointer data) {
  WebKitPlayer* self = static_cast<SchemeRoute*>(data)->player;
  if (!self) {
    FinishNotFound(request);
    return;
  }
  self->HandleRequest(request);
}

void WebKitPlayer::HandleRequest(WebKitURISchemeRequest* request) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri.starts_with(std::string(kOrigin) + "/")) {
    FinishNotFound(request);
    return;
  }
  const ServedAnswer answer =
      server_->Resolve(method ? method : "GET", webkit_uri_scheme_request_get_path(request));
  switch (answer.source) {
    case ServedAnswer::Source::File:
      RespondFile(request, answer);
      return;
    case ServedAnswer::Source::Movie:
      if (movie_ && movie_->id == answer.movie) {
        GBytes* bytes = movie_->bytes.get();
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        Respond(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)), answer);
        g_object_unref(stream);
        return;
      }
      break;
    case ServedAnswer::Source::NotFound:
      break;
  }
  FinishNotFound(request);
}

void WebKitPlayer::LoadPage() {
  expect_page_load_ = true;
  server_->OpenPage();
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view_), kPageUri);
}

bool WebKitPlayer::RouteExternalUrl(const std::string& uri) {
  gchar* scheme = g_uri_parse_scheme(uri.c_str());
  const std::string s = Lower(scheme ? scheme : "");
  g_free(scheme);
  if (s != "http" && s != "https") {
    Report("navigation-refused", uri);
    return false;
  }
  Report("url-opened", uri);
  if (options_.open_url) options_.open_url(FromUtf8(uri));
  return true;
}

gboolean WebKitPlayer::OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<WebKitPlayer*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    WebKitURIRequest* r =
        webkit_response_policy_decision_get_request(WEBKIT_RESPONSE_POLICY_DECISION(decision));
    const std::string_view uri = webkit_uri_request_get_uri(r);
    if (uri.starts_with(std::string(kOrigin) + "/")) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // The page itself is loaded only when the player asks for it (at start and after its process ended);
  // everything else a movie or the page asks to navigate to leaves the page where it is.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && self->expect_page_load_ && IsPageUri(uri)) {
    self->expect_page_load_ = false;
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  self->RouteExternalUrl(uri);
  return TRUE;
}

GtkWidget* WebKitPlayer::OnCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  // No new windows; their addresses were judged in decide-policy already.
  return nullptr;
}

gboolean WebKitPlayer::OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                     gpointer) {
  // WebKit's own menu never shows; the emulator shows its menu inside the page when the settings ask.
  return TRUE;
}

gboolean WebKitPlayer::OnPermissionRequest(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

gboolean WebKitPlayer::OnScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
  // alert, confirm and prompt are answered at once and never shown.
  if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM ||
      webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
  }
  return TRUE;
}

void WebKitPlayer::OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  auto* self = static_cast<WebKitPlayer*>(data);
  if (!uri || !IsPageUri(uri)) return;
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return;
  self->Report("error", std::string("page: ") + error->message);
  if (!self->ever_ready_)
    self->GiveUp(std::string("the page did not load: ") + error->message, kNotStartedProblem);
}

// When the web process ends (a crash, or memory running out) the view keeps showing the window's colour
// where the movie was, for as long as a new process takes to start and load the page again (about a
// second), and then the current movie plays again from its first frame with the variables set on it
// replayed. A process that keeps ending is given up: the player stays empty and tells the program.
void WebKitPlayer::OnWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                          gpointer data) {
  auto* self = static_cast<WebKitPlayer*>(data);
  self->page_ready_ = false;
  if (self->gone_) return;
  const int64_t now = g_get_monotonic_time();
  std::erase_if(self->crashes_, [now](int64_t t) { return now - t > kCrashWindowUs; });
  self->crashes_.push_back(now);
  if (self->crashes_.size() > kMaxRestarts) {
    self->GiveUp(reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "ended", kKeepsEndingProblem, false);
    return;
  }
  if (self->restart_source_) return;
  self->restart_source_ = g_idle_add(
      [](gpointer p) -> gboolean {
        auto* player = static_cast<WebKitPlayer*>(p);
        player->restart_source_ = 0;
        player->LoadPage();
        player->Report("restarted");
        return G_SOURCE_REMOVE;
      },
      self);
}

void WebKitPlayer::OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* self = static_cast<WebKitPlayer*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // A page that comes up after the player was given up is not used: the program has been told that
  // nothing will be shown.
  if (self->gone_ || !value || !jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  Result<PageMessage> message = ReadPageMessage(text ? text : "");
  g_free(text);
  if (!message) {
    WriteLogToStderr("player page: " + message.status().message());
    return;
  }
  try {
    self->HandleMessage(*message);
  } catch (const std::exception& e) {
    // The program's handlers report their own errors; nothing may unwind into WebKit.
    WriteLogToStderr(std::string("player event: ") + e.what());
  }
}

void WebKitPlayer::HandleMessage(const PageMessage& message) {
  const std::string& kind = message.kind();
  if (kind == "ready") {
    server_->PageReady();
    if (message.Flag("ruffle")) {
      PageReady();
    } else {
      Report("error", "the Flash emulator did not load");
      if (!ever_ready_) GiveUp("the Flash emulator did not load", kNotStartedProblem);
    }
    return;
  }
  if (kind == "navigate") {
    RouteExternalUrl(message.Text("url"));
    return;
  }
  if (kind == "alive" || kind == "close") return;
  // Events of a movie that has been replaced meanwhile are dropped, as the replaced movie is gone.
  const bool current = movie_ && message.Id() == movie_->id;
  if (kind == "fscommand") {
    if (!current) return;
    const std::string& command = message.Text("command");
    if (command == kBridgeReadyCommand) return;
    RaiseFSCommand(FromUtf8(command), FromUtf8(message.Text("args")));
  } else if (kind == "bridge") {
    if (current) Report(kind, std::to_string(movie_->id) + (message.Flag("ok") ? "" : " none"));
  } else if (kind == "shown") {
    if (current) Report(kind, std::to_string(movie_->id));
  } else if (kind == "error") {
    Report("error", message.Text("text"));
  } else if (kind == "dropped") {
    if (current && !movie_->flood_reported) {
      movie_->flood_reported = true;
      WriteLogToStderr("the movie sends too many commands; those beyond the rate are dropped");
    }
  }
}

void WebKitPlayer::GiveUp(const std::string& reason, std::u16string_view problem, bool process_alive) {
  if (gone_) return;
  gone_ = true;
  WriteLogToStderr("the Flash player is given up: " + reason);
  page_ready_ = false;
  movie_.reset();
  variables_.clear();
  if (restart_source_) g_source_remove(restart_source_);
  restart_source_ = 0;
  // A web process that is merely stalled would otherwise come back later and hold its memory for nothing.
  if (process_alive) webkit_web_view_terminate_web_process(WEBKIT_WEB_VIEW(view_));
  Report("gone", reason);
  // Told from the message loop: the program shows a modal box then, which must not run inside a signal
  // of the web view.
  gone_problem_ = UString(problem);
  gone_source_ = g_idle_add(
      [](gpointer p) -> gboolean {
        auto* player = static_cast<WebKitPlayer*>(p);
        player->gone_source_ = 0;
        player->RaiseGone(player->gone_problem_);
        return G_SOURCE_REMOVE;
      },
      this);
}

void WebKitPlayer::PageReady() {
  page_ready_ = true;
  ever_ready_ = true;
  Report("ready");
  if (!movie_) return;
  SendLoad();
  for (const auto& [name, value] : variables_) SendVariable(name, value);
}

void WebKitPlayer::SendToPage(const std::string& json) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  Add(&b, "message", g_variant_new_string(json.c_str()));
  webkit_web_view_call_async_javascript_function(WEBKIT_WEB_VIEW(view_), "keloReceive(message);", -1,
                                                 TakeDictionary(&b), nullptr, nullptr, cancellable_,
                                                 &OnCallDone, nullptr);
}

void WebKitPlayer::SendLoad() {
  const std::string url = std::string(kOrigin) + MoviePath(movie_->id);
  server_->ArmMovie();
  SendToPage(PageCall("load", {{"id", static_cast<double>(movie_->id)},
                               {"url", url},
                               {"config", config_json_},
                               {"readyCommand", std::string(kBridgeReadyCommand)},
                               {"bridged", movie_->bridged}}));
}

void WebKitPlayer::SendVariable(const UString& name, const UString& value) {
  SendToPage(
      PageCall("setVariable",
               {{"id", static_cast<double>(movie_->id)}, {"name", ToUtf8(name)}, {"value", ToUtf8(value)}}));
}

void WebKitPlayer::Blank() {
  const bool had_movie = movie_.has_value();
  movie_.reset();
  server_->SetMovie(0);
  variables_.clear();
  if (had_movie && page_ready_) SendToPage(PageCall("blank", {}));
}

void WebKitPlayer::SetMovie(const UString& path) { LoadMovie(path, true); }

void WebKitPlayer::SetMovieUnpatchedForTest(const UString& path) { LoadMovie(path, false); }

void WebKitPlayer::LoadMovie(const UString& path, bool rewrite) {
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
    if (page_ready_) SendToPage(PageCall("blank", {}));
    RaiseMovieRefused();
    return;
  }
  const bool bridged = rewritten->outcome == SwfRewriteOutcome::Patched;
  if (!bridged) Report("unchanged", rewritten->reason);
  if (!rewritten->warning.empty()) Report("tolerated", rewritten->warning);
  std::vector<uint8_t>* bytes = new std::vector<uint8_t>(std::move(rewritten->bytes));
  GBytes* served = g_bytes_new_with_free_func(
      bytes->data(), bytes->size(), [](gpointer p) { delete static_cast<std::vector<uint8_t>*>(p); }, bytes);
  movie_ = Movie{++next_movie_id_, std::shared_ptr<GBytes>(served, &g_bytes_unref), bridged};
  server_->SetMovie(movie_->id);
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

void WebKitPlayer::Report(std::string_view event, std::string_view detail) {
  if (on_page_event_) on_page_event_(event, detail);
}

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
