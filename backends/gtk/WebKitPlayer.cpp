#include "backends/gtk/WebKitPlayer.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <vector>

#include "backends/gtk/WebKitNavigation.h"
#include "backends/gtk/WebKitPageChannel.h"
#include "backends/gtk/WebKitSchemeServer.h"
#include "backends/gtk/WebProcessSupervisor.h"
#include "framework/Log.h"

namespace kelo {

namespace {

constexpr const char* kPreferredLanguages[] = {"ru-RU", "en-US", nullptr};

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

// The WebEngine port on WebKitGTK: an ephemeral web context with the player's URI scheme, and one web
// view in the player's window.
class WebKitEngine final : public WebEngine {
 public:
  WebKitEngine(GtkWindow* window, const WebKitPlayerOptions& options);
  ~WebKitEngine() override;
  WebKitEngine(const WebKitEngine&) = delete;
  WebKitEngine& operator=(const WebKitEngine&) = delete;

  std::string Origin() const override { return std::string(kPlayerOrigin); }
  void Attach(WebEngineClient& client) override;
  void LoadPage() override;
  void PostToPage(const std::string& json) override {
    if (channel_) channel_->Send(json);
  }
  // A web context has no browser process of its own: the view's next process serves the page.
  void Renew() override {
    Post([this] { client_->EngineReady(); });
  }
  bool TerminateRenderer() override {
    if (closed_) return false;
    webkit_web_view_terminate_web_process(WEBKIT_WEB_VIEW(view_));
    return true;
  }
  void Close() override;
  void FillParent() override;
  void Focus() override { gtk_widget_grab_focus(view_); }
  bool Shown() const override;
  void Post(std::function<void()> task) override;
  void SetTicker(int64_t period_ms, std::function<void()> tick) override;
  int64_t NowMs() const override { return g_get_monotonic_time() / 1000; }

  GtkWidget* view() const { return view_; }
  GCancellable* cancellable() const { return cancellable_; }
  bool in_callback() const { return guard_.depth > 0; }

 private:
  struct Task {
    WebKitEngine* engine;
    std::function<void()> f;
    guint source = 0;
  };

  WebEngineClient* client_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  GtkWidget* view_ = nullptr;
  GCancellable* cancellable_ = nullptr;
  std::unique_ptr<WebKitSchemeServer> scheme_;
  std::unique_ptr<WebKitNavigation> navigation_;
  std::unique_ptr<WebKitPageChannel> channel_;
  std::unique_ptr<WebProcessSupervisor> supervisor_;
  std::vector<guint> tasks_;
  guint ticker_ = 0;
  std::function<void()> tick_;
  bool closed_ = false;
  // The client as WebKit's signals call it, counting how deep they are inside it.
  struct Guard final : WebEngineClient {
    WebEngineClient* client = nullptr;
    int depth = 0;
    template <class F>
    auto In(F f) {
      struct Leave {
        int& d;
        ~Leave() { --d; }
      } leave{++depth};
      return f(*client);
    }
    void EngineReady() override {
      In([](WebEngineClient& c) { c.EngineReady(); });
    }
    void EngineFailed(std::string_view r) override {
      In([&](WebEngineClient& c) { c.EngineFailed(r); });
    }
    void PageMessage(std::string_view json) override {
      In([&](WebEngineClient& c) { c.PageMessage(json); });
    }
    void PageLoadFailed(std::string_view r) override {
      In([&](WebEngineClient& c) { c.PageLoadFailed(r); });
    }
    void NavigationRefused(std::string_view url) override {
      In([&](WebEngineClient& c) { c.NavigationRefused(url); });
    }
    void ProcessFailed(EngineFailure f, std::string_view d) override {
      In([&](WebEngineClient& c) { c.ProcessFailed(f, d); });
    }
    EngineResource Answer(std::string_view m, std::string_view p) override {
      return In([&](WebEngineClient& c) { return c.Answer(m, p); });
    }
  };
  Guard guard_;
};

WebKitEngine::WebKitEngine(GtkWindow* window, const WebKitPlayerOptions& options) {
  // An ephemeral context: nothing the page does is written to disk.
  context_ = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // Without preferred languages the emulator's start fails on "invalid language tag" under LANG=C.
  webkit_web_context_set_preferred_languages(context_, kPreferredLanguages);
  webkit_web_context_set_sandbox_enabled(context_, TRUE);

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
  if (options.renderer == "canvas") {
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

  const GdkRGBA background{options.background.red / 255.0, options.background.green / 255.0,
                           options.background.blue / 255.0, 1.0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view_), &background);

  // Until FillParent the view sits at its stored place and size.
  gtk_widget_set_halign(view_, GTK_ALIGN_START);
  gtk_widget_set_valign(view_, GTK_ALIGN_START);
  gtk_widget_set_margin_start(view_, options.bounds.left);
  gtk_widget_set_margin_top(view_, options.bounds.top);
  gtk_widget_set_size_request(view_, std::max(1, options.bounds.width), std::max(1, options.bounds.height));
  gtk_container_add(GTK_CONTAINER(window), view_);
  // The player has the keyboard when the window appears.
  g_signal_connect(view_, "map",
                   G_CALLBACK(+[](GtkWidget* widget, gpointer) { gtk_widget_grab_focus(widget); }), nullptr);
  gtk_widget_show(view_);
  cancellable_ = g_cancellable_new();
}

void WebKitEngine::Attach(WebEngineClient& client) {
  client_ = &client;
  guard_.client = &client;
  WebKitWebView* web_view = WEBKIT_WEB_VIEW(view_);
  scheme_ = std::make_unique<WebKitSchemeServer>(
      context_,
      [this](std::string_view method, std::string_view path) { return guard_.Answer(method, path); });
  navigation_ = std::make_unique<WebKitNavigation>(
      web_view, [this](std::string_view url) { guard_.NavigationRefused(url); });
  channel_ = std::make_unique<WebKitPageChannel>(web_view, content_,
                                                 [this](std::string_view json) { guard_.PageMessage(json); });
  supervisor_ = std::make_unique<WebProcessSupervisor>(web_view, guard_);
  // The page and the emulator load while the program goes on starting.
  client_->EngineReady();
}

WebKitEngine::~WebKitEngine() {
  for (guint source : tasks_) g_source_remove(source);
  tasks_.clear();
  if (ticker_) g_source_remove(ticker_);
  supervisor_.reset();
  channel_.reset();
  navigation_.reset();
  scheme_.reset();
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  gtk_widget_destroy(view_);
  g_object_unref(view_);
  g_object_unref(content_);
  g_object_unref(context_);
}

void WebKitEngine::LoadPage() {
  if (closed_) return;
  navigation_->ExpectPageLoad();
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view_), PlayerPageUri().c_str());
}

void WebKitEngine::Close() {
  if (closed_) return;
  closed_ = true;
  supervisor_->Stop();
  channel_->Close();
  // A web process that is merely stalled would otherwise come back later and hold its memory for nothing.
  webkit_web_view_terminate_web_process(WEBKIT_WEB_VIEW(view_));
}

void WebKitEngine::FillParent() {
  gtk_widget_set_margin_start(view_, 0);
  gtk_widget_set_margin_top(view_, 0);
  gtk_widget_set_size_request(view_, -1, -1);
  gtk_widget_set_halign(view_, GTK_ALIGN_FILL);
  gtk_widget_set_valign(view_, GTK_ALIGN_FILL);
  gtk_widget_set_hexpand(view_, TRUE);
  gtk_widget_set_vexpand(view_, TRUE);
}

bool WebKitEngine::Shown() const {
  if (!gtk_widget_get_mapped(view_)) return false;
  GdkWindow* window = gtk_widget_get_window(gtk_widget_get_toplevel(view_));
  return window && !(gdk_window_get_state(window) & GDK_WINDOW_STATE_ICONIFIED);
}

// At the default priority, as the page's own messages were: dispatched by every turn of the main loop, the
// nested ones of gtk_dialog_run and of the program's message processing included.
void WebKitEngine::Post(std::function<void()> task) {
  auto* t = new Task{this, std::move(task)};
  t->source = g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        auto* c = static_cast<Task*>(p);
        std::erase(c->engine->tasks_, c->source);
        c->f();
        return G_SOURCE_REMOVE;
      },
      t, [](gpointer p) { delete static_cast<Task*>(p); });
  tasks_.push_back(t->source);
}

void WebKitEngine::SetTicker(int64_t period_ms, std::function<void()> tick) {
  if (ticker_) g_source_remove(ticker_);
  tick_ = std::move(tick);
  ticker_ = g_timeout_add(
      static_cast<guint>(std::max<int64_t>(1, period_ms)),
      [](gpointer p) -> gboolean {
        static_cast<WebKitEngine*>(p)->tick_();
        return G_SOURCE_CONTINUE;
      },
      this);
}

namespace {

WebPlayerHostOptions HostOptions(WebKitPlayerOptions options) {
  WebPlayerHostOptions o;
  o.assets = std::move(options.assets);
  o.renderer = std::move(options.renderer);
  o.open_url = std::move(options.open_url);
  o.watch = options.watch;
  o.log = &StderrLog();
  // KELO_PLAYER_TIMING set: each movie's way to the screen is written to stderr, step by step (for
  // bench/player).
  o.timing = g_getenv("KELO_PLAYER_TIMING") != nullptr;
  return o;
}

}  // namespace

WebKitPlayer::WebKitPlayer(GtkWindow* window, const PlayerSettings& settings, WebKitPlayerOptions options)
    : WebKitPlayer(std::make_unique<WebKitEngine>(window, options), settings, std::move(options)) {}

// The options are taken by reference so that the engine has read them before the host takes them.
WebKitPlayer::WebKitPlayer(std::unique_ptr<WebKitEngine> engine, const PlayerSettings& settings,
                           WebKitPlayerOptions&& options)
    : WebPlayerHost(std::move(engine), settings, HostOptions(std::move(options))) {
  web_ = static_cast<WebKitEngine*>(&this->engine());
}

WebKitPlayer::~WebKitPlayer() = default;

GtkWidget* WebKitPlayer::widget() const { return web_->view(); }

bool WebKitPlayer::InEngineCallbackForTest() const { return web_->in_callback(); }

void WebKitPlayer::EvaluateForTest(const std::string& script, std::function<void(std::string)> done) {
  auto* callback = new std::function<void(std::string)>(std::move(done));
  webkit_web_view_evaluate_javascript(
      WEBKIT_WEB_VIEW(web_->view()), script.c_str(), -1, nullptr, nullptr, web_->cancellable(),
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
