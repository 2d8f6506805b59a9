#include "backends/gtk/GtkPlatform.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>
#include <vector>

#include "backends/gtk/GtkPlatformSession.h"
#include "backends/gtk/WebKitPlayer.h"
#include "framework/Layout.h"
#include "framework/Log.h"
#include "framework/RateLimit.h"
#include "framework/SystemPath.h"
#include "framework/posix/Regional.h"

namespace kelo {

namespace {

namespace fs = std::filesystem;

// The icon sizes looked for, largest first, in an icon theme's layout: <size>x<size>/apps/<name>.png.
constexpr int kIconSizes[] = {48, 32, 16};
// The longest ProcessMessages spends when events keep arriving (a playing movie paints all the time).
constexpr gint64 kProcessMessagesBudgetUs = 100 * 1000;
// The resolution GDK reports when it knows none.
constexpr double kDefaultPixelsPerInch = 96.0;
// A movie may ask for hundreds of web addresses at once; each would start a browser. At most this many are
// opened within a second, the rest are dropped.
constexpr size_t kMaxUrlsPerSecond = 3;
// Milliseconds the player's page may take to come up, when set: tests shorten the wait with it.
constexpr const char* kPlayerStartTimeoutVariable = "KELO_PLAYER_START_TIMEOUT_MS";
// The player's view carries its player (a TShockwaveFlash*) under this key: the window reaches its player
// only through the view that is its child, so never once the player, which destroys its view, is gone.
constexpr const char* kPlayerOfView = "kelo-player";

#if GLIB_CHECK_VERSION(2, 74, 0)
constexpr GApplicationFlags kApplicationFlags = G_APPLICATION_DEFAULT_FLAGS;
#else
constexpr GApplicationFlags kApplicationFlags = G_APPLICATION_FLAGS_NONE;
#endif

struct MessageKind {
  MessageBoxKind kind;
  GtkMessageType type;
  const char* icon;  // nullptr: no icon
};
constexpr MessageKind kMessageKinds[] = {
    {MessageBoxKind::Information, GTK_MESSAGE_INFO, "dialog-information"},
    {MessageBoxKind::Plain, GTK_MESSAGE_OTHER, nullptr},
    {MessageBoxKind::Error, GTK_MESSAGE_ERROR, "dialog-error"},
};

// The signals that ask the program to end. GLib watches the first three itself; SIGQUIT, which it cannot
// watch, is passed on as SIGTERM.
constexpr int kWatchedEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

void PassQuitOnAsTerm(int) { kill(getpid(), SIGTERM); }

bool IsWebAddress(const std::string& url) {
  gchar* scheme = g_uri_parse_scheme(url.c_str());
  const bool ok =
      scheme && (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0);
  g_free(scheme);
  return ok;
}

// A periodic GLib timeout. The source shares the state so that a timer that is stopped or destroyed by
// its own tick is handled safely.
class GtkTimer final : public TimerPort {
 public:
  explicit GtkTimer(std::function<void()> on_tick) : state_(std::make_shared<State>()) {
    state_->on_tick = std::move(on_tick);
  }
  ~GtkTimer() override { Stop(); }

  void Start(unsigned interval_ms) override {
    Stop();
    state_->source = g_timeout_add_full(G_PRIORITY_DEFAULT, interval_ms, &GtkTimer::Tick,
                                        new std::shared_ptr<State>(state_),
                                        [](gpointer p) { delete static_cast<std::shared_ptr<State>*>(p); });
  }
  void Stop() override {
    if (state_->source) g_source_remove(state_->source);
    state_->source = 0;
  }

 private:
  struct State {
    std::function<void()> on_tick;
    guint source = 0;
  };

  static gboolean Tick(gpointer p) {
    const std::shared_ptr<State> state = *static_cast<std::shared_ptr<State>*>(p);
    const guint me = state->source;
    try {
      state->on_tick();
    } catch (const std::exception& e) {
      WriteLogToStderr(std::string("timer: ") + e.what());
    }
    // Stopped or restarted by its own tick: this source is done.
    return state->source == me ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  }

  std::shared_ptr<State> state_;
};

class GtkPlatform;

class GtkWindowPort final : public WindowPort {
 public:
  GtkWindowPort(GtkPlatform& platform, WindowEvents& events);
  ~GtkWindowPort() override;
  GtkWindowPort(const GtkWindowPort&) = delete;
  GtkWindowPort& operator=(const GtkWindowPort&) = delete;

  void ApplyLayout(const FormLayout& layout) override;
  void SetStayOnTop(bool on) override {
    stay_on_top_ = on;
    gtk_window_set_keep_above(window(), on && !giving_way_);
  }
  void Show() override;

  GtkWindow* window() const { return GTK_WINDOW(widget_); }
  const FormLayout* layout() const { return layout_; }
  // Brings the window to the front, as for a second start of the program.
  void Present();

 private:
  static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer self);
  static void OnActiveChanged(GObject*, GParamSpec*, gpointer self);
  static gboolean OnStateChanged(GtkWidget*, GdkEventWindowState* event, gpointer self);
  void LoadIcons(std::string_view name);
  // While the window is active the player has the keyboard: each time the window becomes active (a box
  // above it has closed, it is restored, the user comes back to it) the player takes it again, and the
  // movie shows its focus frame, so that the first key acts. When another program's window takes the
  // focus (a window opened later, beneath this stay-on-top one), this window gives way: it leaves the
  // stay-on-top layer and goes to the bottom, so the window with the focus is seen; it is on top again
  // once active. The program's own message boxes stay above it and change nothing.
  void FollowFocus();
  void GiveWayUnlessOursActive();
  void FocusPlayer();

  bool stay_on_top_ = false;
  bool giving_way_ = false;
  guint give_way_check_ = 0;

  GtkPlatform& platform_;
  WindowEvents& events_;
  GtkWidget* widget_;
  const FormLayout* layout_ = nullptr;
  GtkCssProvider* css_ = nullptr;
};

class GtkPlatform final : public Platform {
 public:
  explicit GtkPlatform(GtkPlatformOptions options)
      : options_(std::move(options)),
        regional_(""),
        app_(gtk_application_new(
            options_.application_id.empty() ? nullptr : options_.application_id.c_str(),
            options_.application_id.empty() ? G_APPLICATION_NON_UNIQUE : kApplicationFlags)) {
    // A second start in this session asks this program to activate: the window comes to the front.
    g_signal_connect(app_, "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                       auto* p = static_cast<GtkPlatform*>(self);
                       if (p->main_window_) p->main_window_->Present();
                     }),
                     this);
  }
  ~GtkPlatform() override {
    for (guint watch : end_watches_) g_source_remove(watch);
    session_.reset();
    if (loop_) g_main_loop_unref(loop_);
    g_object_unref(app_);
    if (lock_fd_ >= 0) close(lock_fd_);
  }

  // Registers the application on the session bus; false when another instance already holds the id
  // there (it has been asked to come to the front).
  bool RegisterApplication();
  // Locks the data folder against a second program outside this session; false when it is locked.
  bool LockDataFolder(const std::string& folder);

  DesktopSession* Session() override {
    if (!session_) {
      session_ = std::make_unique<GtkSession>(
          registered_ ? app_ : nullptr, [this] { return main_window_ ? main_window_->window() : nullptr; },
          options_.application_id, ExecutablePath());
    }
    return session_.get();
  }

  void SetApplicationTitle(const UString& title) override { g_set_application_name(ToUtf8(title).c_str()); }

  void RunMessageLoop() override {
    if (terminated_) return;
    loop_ = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop_);
    g_main_loop_unref(loop_);
    loop_ = nullptr;
  }

  void Terminate() override {
    terminated_ = true;
    // Quitting the outer loop also holds when a modal box's loop runs inside it: the box finishes first.
    if (loop_) g_main_loop_quit(loop_);
  }

  void ProcessMessages() override {
    const gint64 until = g_get_monotonic_time() + kProcessMessagesBudgetUs;
    while (g_main_context_pending(nullptr) && g_get_monotonic_time() < until) {
      g_main_context_iteration(nullptr, FALSE);
    }
  }

  void MinimiseApplication() override {
    if (main_window_) gtk_window_iconify(main_window_->window());
  }

  void ShowMessageBox(MessageBoxKind kind, const UString& caption, const UString& text) override {
    const MessageKind* k = &kMessageKinds[0];
    for (const MessageKind& e : kMessageKinds) {
      if (e.kind == kind) k = &e;
    }
    GtkWindow* parent = main_window_ ? main_window_->window() : nullptr;
    GtkWidget* dialog = gtk_message_dialog_new(
        parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), k->type,
        GTK_BUTTONS_OK, "%s", ToUtf8(text).c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), ToUtf8(caption).c_str());
    // The main window stays on top of other windows; the box must never end up behind it.
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_position(GTK_WINDOW(dialog), parent ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
    if (k->icon) {
      // GTK 3 message boxes show no image of their own; put the icon before the text.
      GtkWidget* message_area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
      GtkWidget* row = gtk_widget_get_parent(message_area);
      GtkWidget* image = gtk_image_new_from_icon_name(k->icon, GTK_ICON_SIZE_DIALOG);
      gtk_widget_set_valign(image, GTK_ALIGN_START);
      gtk_box_pack_start(GTK_BOX(row), image, FALSE, FALSE, 0);
      gtk_box_reorder_child(GTK_BOX(row), image, 0);
      gtk_widget_show(image);
    }
    RunDialog(dialog);
  }

  bool AskYesNo(const UString& caption, const UString& text) override {
    GtkWindow* parent = main_window_ ? main_window_->window() : nullptr;
    GtkWidget* dialog = gtk_message_dialog_new(
        parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", ToUtf8(text).c_str());
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "Да", GTK_RESPONSE_YES, "Нет", GTK_RESPONSE_NO, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_NO);
    gtk_window_set_title(GTK_WINDOW(dialog), ToUtf8(caption).c_str());
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_position(GTK_WINDOW(dialog), parent ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
    // Enter answers No: the focus starts on the default button.
    if (GtkWidget* no = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_NO)) {
      gtk_widget_grab_focus(no);
    }
    return RunDialog(dialog) == GTK_RESPONSE_YES;
  }

  bool AskRetry(const UString& caption, const UString& text, const UString& retry,
                const UString& give_up) override {
    GtkWindow* parent = main_window_ ? main_window_->window() : nullptr;
    GtkWidget* dialog = gtk_message_dialog_new(
        parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", ToUtf8(text).c_str());
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), ToUtf8(give_up).c_str(), GTK_RESPONSE_CANCEL,
                           ToUtf8(retry).c_str(), GTK_RESPONSE_OK, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    gtk_window_set_title(GTK_WINDOW(dialog), ToUtf8(caption).c_str());
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_position(GTK_WINDOW(dialog), parent ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
    if (GtkWidget* again = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK)) {
      gtk_widget_grab_focus(again);
    }
    const gint response = RunDialog(dialog);
    // Closed by the window manager or Escape: the default, unless the program is ending.
    return !ending_ && response != GTK_RESPONSE_CANCEL;
  }

  void SetEndRequestHandler(std::function<void()> handler) override {
    on_end_ = std::move(handler);
    if (!on_end_ || !end_watches_.empty()) return;
    for (int signal_number : kWatchedEndSignals) {
      end_watches_.push_back(g_unix_signal_add(
          signal_number,
          [](gpointer self) -> gboolean {
            static_cast<GtkPlatform*>(self)->EndRequested();
            return G_SOURCE_CONTINUE;
          },
          this));
    }
    struct sigaction quit{};
    quit.sa_handler = &PassQuitOnAsTerm;
    sigemptyset(&quit.sa_mask);
    quit.sa_flags = SA_RESTART;
    sigaction(SIGQUIT, &quit, nullptr);
  }

  DateTime Now() override {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    const time_t seconds = ts.tv_sec;
    tm local{};
    localtime_r(&seconds, &local);
    const CivilDateTime c{local.tm_year + 1900,
                          local.tm_mon + 1,
                          local.tm_mday,
                          local.tm_hour,
                          local.tm_min,
                          std::min(local.tm_sec, 59),
                          static_cast<int>(ts.tv_nsec / 1000000)};
    return EncodeDateTime(c).value_or(0.0);
  }

  uint64_t HighResolutionCounter() override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
  }

  std::unique_ptr<TimerPort> CreateTimer(std::string_view, std::function<void()> on_tick) override {
    return std::make_unique<GtkTimer>(std::move(on_tick));
  }

  UString LocalAppDataPath() override {
    const char* dir = g_get_user_data_dir();
    if (!dir || !*dir) return {};
    // As the shell does for its special folders, the folder is created when it is missing.
    g_mkdir_with_parents(dir, 0700);
    // The folder's name is the environment's bytes, which need not be UTF-8.
    std::string path = dir;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return TextFromPathBytes(path);
  }

  void OpenUrl(const UString& url) override {
    const std::string address = ToUtf8(url);
    if (!IsWebAddress(address)) return;
    if (!url_limit_.Allow(g_get_monotonic_time())) {
      // The address comes from a movie: only its start is worth a line.
      WriteLogToStderr("too many web addresses at once, not opened: " + address.substr(0, 200) +
                       (address.size() > 200 ? "…" : ""));
      return;
    }
    if (options_.open_url) {
      options_.open_url(url);
      return;
    }
    // Asynchronous: finding and starting the browser never holds up the user interface.
    GdkDisplay* display =
        main_window_ ? gtk_widget_get_display(GTK_WIDGET(main_window_->window())) : gdk_display_get_default();
    GdkAppLaunchContext* context = display ? gdk_display_get_app_launch_context(display) : nullptr;
    g_app_info_launch_default_for_uri_async(
        address.c_str(), context ? G_APP_LAUNCH_CONTEXT(context) : nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer) {
          GError* error = nullptr;
          if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
            // No browser to take it: nothing else can be done for the user here.
            WriteLogToStderr(std::string("no browser opened the web address: ") + error->message);
            g_error_free(error);
          }
        },
        nullptr);
    if (context) g_object_unref(context);
  }

  fs::path ExecutablePath() override {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
  }

  const RegionalSettings& Regional() override { return regional_; }

  std::unique_ptr<WindowPort> CreateWindow(WindowEvents& events) override {
    auto window = std::make_unique<GtkWindowPort>(*this, events);
    if (!main_window_) main_window_ = window.get();
    // The session then knows the window by the application id (the desktop entry's name).
    if (registered_) gtk_application_add_window(app_, window->window());
    return window;
  }

  std::unique_ptr<TShockwaveFlash> CreatePlayer(WindowPort& parent, const PlayerSettings& settings) override {
    auto* window = dynamic_cast<GtkWindowPort*>(&parent);
    if (!window) throw Error("The player needs a window of the GTK backend");
    if (gtk_bin_get_child(GTK_BIN(window->window()))) throw Error("The window has a player already");
    WebKitPlayerOptions o;
    o.assets = LocatePlayerAssets(ExecutablePath(), options_.player_files);
    if (!options_.player_renderer.empty()) o.renderer = options_.player_renderer;
    const FormLayout* layout = window->layout();
    if (layout) {
      o.background = layout->colour;
      // The stored bounds are at the design resolution; the screen's may differ.
      const double dpi = gdk_screen_get_resolution(gtk_widget_get_screen(GTK_WIDGET(window->window())));
      const double scale = (dpi > 0 ? dpi : kDefaultPixelsPerInch) / layout->design_pixels_per_inch;
      auto px = [scale](int v) { return static_cast<int>(std::lround(v * scale)); };
      o.bounds = {px(layout->player_bounds.left), px(layout->player_bounds.top),
                  px(layout->player_bounds.width), px(layout->player_bounds.height)};
    }
    o.open_url = [this](const UString& url) { OpenUrl(url); };
    // The player's time bounds, for tests and measurements on a machine of another speed.
    struct Bound {
      const char* variable;
      int64_t PageWatchLimits::* limit;
    };
    static constexpr Bound kBounds[] = {{kPlayerStartTimeoutVariable, &PageWatchLimits::start_ms},
                                        {"KELO_PLAYER_SILENCE_MS", &PageWatchLimits::silence_ms},
                                        {"KELO_PLAYER_FIRST_FRAME_MS", &PageWatchLimits::first_frame_ms}};
    for (const Bound& b : kBounds) {
      if (const char* value = g_getenv(b.variable)) {
        const guint64 ms = g_ascii_strtoull(value, nullptr, 10);
        if (ms > 0 && ms <= G_MAXUINT) o.watch.*b.limit = static_cast<int64_t>(ms);
      }
    }
    auto player = std::make_unique<WebKitPlayer>(window->window(), settings, std::move(o));
    g_object_set_data(G_OBJECT(player->widget()), kPlayerOfView, static_cast<TShockwaveFlash*>(player.get()));
    return player;
  }

  void WindowGone(GtkWindowPort* window) {
    if (main_window_ == window) main_window_ = nullptr;
  }

 private:
  // Runs a box to its answer and destroys it. Once the program is ending, no box opens and the open ones
  // are closed (GTK_RESPONSE_NONE).
  gint RunDialog(GtkWidget* dialog) {
    if (ending_) {
      gtk_widget_destroy(dialog);
      return GTK_RESPONSE_NONE;
    }
    open_dialogs_.push_back(dialog);
    const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    std::erase(open_dialogs_, dialog);
    gtk_widget_destroy(dialog);
    return response;
  }

  // A signal asked the program to end: its handler, once, then every open box closes.
  void EndRequested() {
    if (ending_) return;
    ending_ = true;
    if (on_end_) on_end_();
    for (GtkWidget* dialog : std::vector<GtkWidget*>(open_dialogs_)) {
      gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_NONE);
    }
  }

  GtkPlatformOptions options_;
  PosixRegionalSettings regional_;
  GMainLoop* loop_ = nullptr;
  bool terminated_ = false;
  GtkWindowPort* main_window_ = nullptr;
  RateLimit url_limit_{kMaxUrlsPerSecond, G_USEC_PER_SEC};
  GtkApplication* app_;
  bool registered_ = false;
  int lock_fd_ = -1;
  std::unique_ptr<GtkSession> session_;
  std::vector<GtkWidget*> open_dialogs_;
  std::function<void()> on_end_;
  std::vector<guint> end_watches_;
  bool ending_ = false;
};

bool GtkPlatform::RegisterApplication() {
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(app_), nullptr, &error)) {
    // Registered or not, the program runs; only a second start is then not sent here.
    Log().Write(std::string("the application is not registered on the session bus: ") +
                (error ? error->message : ""));
    if (error) g_error_free(error);
    return true;
  }
  if (!g_application_get_is_remote(G_APPLICATION(app_))) {
    registered_ = true;
    return true;
  }
  // A second start: the running program is asked to come to the front. g_application_run does that for
  // an instance that is remote and then lets go of its part of the bus, which dropping the application
  // alone does not (GLib then warns that it "did not unregister from D-Bus").
  g_application_run(G_APPLICATION(app_), 0, nullptr);
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
  return false;
}

bool GtkPlatform::LockDataFolder(const std::string& folder) {
  // The lock is on the folder itself, so it adds no file; the system drops it when the process ends. A
  // first start makes the folder here, so that the course it installs into it is locked from the start.
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT && g_mkdir_with_parents(folder.c_str(), 0700) == 0)
    fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return true;  // no folder, and none can be made: nothing of a course to share
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    lock_fd_ = fd;
    return true;
  }
  const int err = errno;
  close(fd);
  if (err != EWOULDBLOCK) {
    Log().Write("the data folder " + folder + " cannot be locked: " + std::strerror(err));
    return true;
  }
  return false;
}

GtkWindowPort::GtkWindowPort(GtkPlatform& platform, WindowEvents& events)
    : platform_(platform), events_(events), widget_(gtk_window_new(GTK_WINDOW_TOPLEVEL)) {
  g_signal_connect(widget_, "delete-event", G_CALLBACK(&GtkWindowPort::OnDelete), this);
  g_signal_connect(widget_, "notify::is-active", G_CALLBACK(&GtkWindowPort::OnActiveChanged), this);
  g_signal_connect(widget_, "window-state-event", G_CALLBACK(&GtkWindowPort::OnStateChanged), this);
}

gboolean GtkWindowPort::OnStateChanged(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  // Restored from the taskbar: a window manager may give it back its focus without a change of activity.
  const bool restored = (event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) &&
                        !(event->new_window_state & GDK_WINDOW_STATE_ICONIFIED);
  auto* port = static_cast<GtkWindowPort*>(self);
  if (restored && gtk_window_is_active(port->window())) port->FocusPlayer();
  return FALSE;
}

void GtkWindowPort::OnActiveChanged(GObject*, GParamSpec*, gpointer self) {
  static_cast<GtkWindowPort*>(self)->FollowFocus();
}

void GtkWindowPort::FollowFocus() {
  if (!gtk_widget_get_mapped(widget_)) return;
  if (gtk_window_is_active(window())) {
    FocusPlayer();
    if (giving_way_) {
      giving_way_ = false;
      gtk_window_set_keep_above(window(), stay_on_top_);
    }
    return;
  }
  // The focus may be on its way to one of the program's own windows (a message box, transient for this one
  // and above it anyway): its focus event comes with this one, so the rest waits until events are handled.
  if (!give_way_check_) {
    give_way_check_ = g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer self) {
          auto* port = static_cast<GtkWindowPort*>(self);
          port->give_way_check_ = 0;
          port->GiveWayUnlessOursActive();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }
}

void GtkWindowPort::GiveWayUnlessOursActive() {
  if (!gtk_widget_get_mapped(widget_) || gtk_window_is_active(window())) return;
  bool ours_active = false;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l; l = l->next) {
    if (gtk_window_is_active(GTK_WINDOW(l->data))) ours_active = true;
  }
  g_list_free(toplevels);
  if (ours_active || giving_way_ || !stay_on_top_) return;
  giving_way_ = true;
  gtk_window_set_keep_above(window(), FALSE);
  if (GdkWindow* w = gtk_widget_get_window(widget_)) gdk_window_lower(w);
}

void GtkWindowPort::FocusPlayer() {
  GtkWidget* player = gtk_bin_get_child(GTK_BIN(widget_));
  if (!player) return;
  if (auto* flash = static_cast<TShockwaveFlash*>(g_object_get_data(G_OBJECT(player), kPlayerOfView))) {
    flash->TakeFocus();
    return;
  }
  if (!gtk_widget_get_can_focus(player)) return;
  GtkWidget* focus = gtk_window_get_focus(window());
  if (focus == player || (focus && gtk_widget_is_ancestor(focus, player))) return;
  gtk_widget_grab_focus(player);
}

void GtkWindowPort::Present() {
  if (!gtk_widget_get_visible(widget_)) return;  // still starting: it is shown in a moment
  gtk_window_present(window());
}

GtkWindowPort::~GtkWindowPort() {
  if (give_way_check_) g_source_remove(give_way_check_);
  platform_.WindowGone(this);
  g_signal_handlers_disconnect_by_data(widget_, this);
  gtk_widget_destroy(widget_);
  if (css_) g_object_unref(css_);
}

gboolean GtkWindowPort::OnDelete(GtkWidget*, GdkEvent*, gpointer self) {
  // The form decides; when it lets the window close the application ends and the window is destroyed
  // with its form, so the window is never closed from here.
  try {
    static_cast<GtkWindowPort*>(self)->events_.CloseRequested();
  } catch (const std::exception& e) {
    WriteLogToStderr(std::string("close: ") + e.what());
  }
  return TRUE;
}

void GtkWindowPort::ApplyLayout(const FormLayout& layout) {
  layout_ = &layout;
  gtk_window_set_title(window(), ToUtf8(layout.caption).c_str());
  gtk_window_set_decorated(window(), !layout.borderless);
  char css[128];
  std::snprintf(css, sizeof css, "window.kelo-form { background-color: rgb(%d,%d,%d); }", layout.colour.red,
                layout.colour.green, layout.colour.blue);
  if (!css_) css_ = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css_, css, -1, nullptr);
  GtkStyleContext* style = gtk_widget_get_style_context(widget_);
  gtk_style_context_add_class(style, "kelo-form");
  gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(css_), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  if (layout.maximised) gtk_window_maximize(window());
  LoadIcons(layout.icon);
}

void GtkWindowPort::LoadIcons(std::string_view name) {
  if (name.empty()) return;
  const fs::path exe = platform_.ExecutablePath();
  // share/icons/hicolor beside the executable's bin/ (the build tree has the same layout around app/).
  const fs::path folder = (exe.parent_path() / KELO_ICONS_INSTALL_RELATIVE).lexically_normal();
  GList* icons = nullptr;
  for (int size : kIconSizes) {
    const std::string dim = std::to_string(size);
    const fs::path file = folder / (dim + "x" + dim) / "apps" / (std::string(name) + ".png");
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) continue;
    if (GdkPixbuf* icon = gdk_pixbuf_new_from_file(file.c_str(), nullptr)) icons = g_list_append(icons, icon);
  }
  if (!icons) return;  // the window manager's default icon then
  gtk_window_set_icon_list(window(), icons);
  gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

void GtkWindowPort::Show() {
  if (layout_ && layout_->maximised) {
    // Maximising is the window manager's work; without one (a bare X server, a kiosk session) the window
    // still covers the monitor's work area.
    GdkDisplay* display = gtk_widget_get_display(widget_);
    if (GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr) {
      GdkRectangle area;
      gdk_monitor_get_workarea(monitor, &area);
      gtk_window_set_default_size(window(), area.width, area.height);
    } else if (GdkMonitor* first = display ? gdk_display_get_monitor(display, 0) : nullptr) {
      GdkRectangle area;
      gdk_monitor_get_workarea(first, &area);
      gtk_window_set_default_size(window(), area.width, area.height);
    }
    gtk_window_maximize(window());
  }
  gtk_widget_show(widget_);
  gtk_window_present(window());
}

}  // namespace

std::unique_ptr<Platform> CreateGtkPlatform(int& argc, char**& argv, GtkPlatformOptions options) {
  PrepareWebEngine();
  if (!gtk_init_check(&argc, &argv)) throw Error("The desktop cannot be reached (no display)");
  return std::make_unique<GtkPlatform>(std::move(options));
}

std::unique_ptr<Platform> CreateGtkPlatform(int& argc, char**& argv) {
  return CreateGtkPlatform(argc, argv, {});
}

bool ClaimSingleInstance(Platform& platform) {
  auto* gtk = dynamic_cast<GtkPlatform*>(&platform);
  if (!gtk) return true;
  if (!gtk->RegisterApplication()) return false;
  const UString app_data = platform.LocalAppDataPath();
  const UString data_dir = app_data + kPathDelimiter + u"KELO";
  if (gtk->LockDataFolder(ToSystemPath(data_dir).string())) return true;
  // Another KELO on this data folder outside this session (no session bus, another display): its window
  // cannot be brought here.
  platform.ShowMessageBox(MessageBoxKind::Information, u"KELO",
                          u"Программа KELO уже запущена с папкой данных " + data_dir + kPathDelimiter +
                              u" в другом сеансе. Продолжите курс в её окне или закройте её и запустите "
                              u"KELO снова.");
  return false;
}

}  // namespace kelo
