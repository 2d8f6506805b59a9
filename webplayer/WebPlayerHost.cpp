#include "webplayer/WebPlayerHost.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "framework/SystemPath.h"
#include "webplayer/SwfRewriter.h"

namespace kelo {

namespace {

namespace fs = std::filesystem;

struct FailureText {
  EngineFailure failure;
  std::string_view name;
  bool ends_page;
};

constexpr FailureText kFailures[] = {
    {EngineFailure::BrowserExited, "browser exited", true},
    {EngineFailure::RendererExited, "renderer exited", true},
    {EngineFailure::RendererUnresponsive, "renderer unresponsive", false},
    {EngineFailure::HelperExited, "helper process exited", false},
};

const FailureText& TextOf(EngineFailure failure) {
  for (const FailureText& t : kFailures) {
    if (t.failure == failure) return t;
  }
  return kFailures[1];
}

// The longest piece of an address or a page's text that goes into the log.
constexpr size_t kLoggedLength = 200;
// Addresses longer than this are never opened (the page cuts getURL's at the same length).
constexpr size_t kMaxUrlLength = 2048;

// What the log says of each kind of address a movie asked for and did not get.
enum UrlKind : size_t { kUrlRefused, kUrlOverRate, kUrlTooLong };
constexpr std::string_view kUrlKindText[] = {
    "web addresses that are not http or https, refused",
    "too many web addresses at once, not opened",
    "web addresses longer than 2048 characters, not opened",
};

// Cut to kLoggedLength bytes, on a character's boundary, marked when cut.
std::string Cut(std::string_view text) {
  if (text.size() <= kLoggedLength) return std::string(text);
  size_t end = kLoggedLength;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + "…";
}

std::string SchemeOf(std::string_view url) {
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos) return {};
  std::string scheme(url.substr(0, colon));
  for (char& c : scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return scheme;
}

int64_t WallUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::string_view EngineFailureName(EngineFailure failure) { return TextOf(failure).name; }
bool EndsPage(EngineFailure failure) { return TextOf(failure).ends_page; }

WebPlayerHost::WebPlayerHost(std::unique_ptr<WebEngine> engine, const PlayerSettings& settings,
                             WebPlayerHostOptions options)
    : engine_(std::move(engine)),
      options_(std::move(options)),
      origin_(engine_->Origin()),
      server_(options_.assets),
      watch_(options_.watch),
      url_limit_(options_.url_limit, options_.url_window_ms) {
  created_us_ = WallUs();
  std::vector<std::string> font_urls;
  for (const std::string& path : FontPaths(options_.assets)) font_urls.push_back(origin_ + path);
  config_json_ = RuffleConfigJson(settings, origin_ + std::string(kRufflePath), font_urls, options_.renderer);
  // The start bound covers the engine's own start as well.
  watch_.PageLoading(engine_->NowMs());
  engine_->SetTicker(options_.watch.beat_ms, [this] { Tick(); });
  engine_->Attach(*this);
}

WebPlayerHost::~WebPlayerHost() {
  FlushTallies();
  // The engine goes first: no task of it runs on a half-destroyed player.
  engine_.reset();
}

// --- The engine's reports, queued ---

void WebPlayerHost::Queue(std::function<void()> event) {
  queue_.push_back(std::move(event));
  engine_->Post([this] { RunNext(); });
}

void WebPlayerHost::RunNext() {
  if (queue_.empty()) return;
  std::function<void()> event = std::move(queue_.front());
  queue_.pop_front();
  try {
    event();
  } catch (const std::exception& e) {
    // The program's handlers report their own errors; nothing may unwind into the loop of the platform.
    Log(std::string("player event: ") + e.what());
  }
}

void WebPlayerHost::EngineReady() {
  Queue([this] {
    if (gone_) return;
    engine_ready_ = true;
    LoadPage();
  });
}

void WebPlayerHost::EngineFailed(std::string_view reason) {
  Queue([this, reason = std::string(reason)] {
    GiveUp(ever_ready_ ? PageVerdict::KeepsEnding : PageVerdict::NotStarted, reason);
  });
}

void WebPlayerHost::PageMessage(std::string_view json) {
  Result<page::ToHost> message = page::ReadToHost(json);
  if (!message) {
    Log("player page: " + message.status().message());
    return;
  }
  Queue([this, m = std::move(message).value()] { Handle(m); });
}

void WebPlayerHost::PageLoadFailed(std::string_view reason) {
  Queue([this, reason = std::string(reason)] {
    if (gone_) return;
    // A page that fails to load at the start never comes; later, its ends are watched instead.
    if (!ever_ready_) {
      GiveUp(PageVerdict::NotStarted, "page: " + reason);
    } else {
      Log("the player page did not load: " + reason);
    }
  });
}

void WebPlayerHost::NavigationRefused(std::string_view url) {
  Queue([this, url = std::string(url)] {
    if (!gone_) RouteUrl(url);
  });
}

void WebPlayerHost::ProcessFailed(EngineFailure failure, std::string_view detail) {
  Queue([this, failure, detail = std::string(detail)] { OnProcessFailed(failure, detail); });
}

EngineResource WebPlayerHost::Answer(std::string_view method, std::string_view path) {
  if (gone_) return {};
  EngineResource resource{server_.Resolve(method, path), nullptr};
  if (resource.answer.source == ServedAnswer::Source::Movie) {
    if (!Current(resource.answer.movie)) return {};
    resource.bytes = movie_->bytes;
  }
  return resource;
}

// --- The page's messages ---

void WebPlayerHost::Handle(const page::ToHost& message) {
  if (gone_) return;
  watch_.Heard(engine_->NowMs());
  std::visit([this](const auto& m) { On(m); }, message);
}

void WebPlayerHost::On(const page::Ready& m) {
  server_.PageReady();
  if (m.ruffle) {
    PageReady();
    return;
  }
  ReportPageEvent("error", "the Flash emulator did not load");
  GiveUp(PageVerdict::NotStarted, "the Flash emulator did not load");
}

void WebPlayerHost::On(const page::Alive& m) { watch_.Alive(engine_->NowMs(), m.visible); }

void WebPlayerHost::On(const page::Fscommand& m) {
  // Commands of a movie that has been replaced meanwhile are dropped, as the replaced movie is gone.
  if (!Current(m.id) || m.command == kBridgeReadyCommand) return;
  last_command_us_ = WallUs();
  RaiseFSCommand(FromUtf8(m.command), FromUtf8(m.args));
}

void WebPlayerHost::On(const page::Bridge& m) {
  if (Current(m.id)) ReportPageEvent("bridge", std::to_string(m.id) + (m.ok ? "" : " none"));
}

void WebPlayerHost::On(const page::Shown& m) {
  if (!Current(m.id)) return;
  watch_.MovieShown();
  // Each scene takes the keyboard without a click (the page gives it to the movie).
  engine_->Focus();
  ReportPageEvent("shown", std::to_string(m.id));
}

void WebPlayerHost::On(const page::Timing& m) {
  if (!Current(m.id) || !options_.timing) return;
  // All in ms of the wall clock, which the page's marks are in as well.
  auto ms = [](int64_t us) { return std::to_string(us / 1000) + "." + std::to_string(us / 100 % 10); };
  std::string line = "player timing id=" + std::to_string(movie_->id) + " command=" + ms(movie_->command_us) +
                     " set=" + ms(movie_->set_us) + " rewritten=" + ms(movie_->rewritten_us) +
                     " sent=" + ms(movie_->sent_us) + " " + m.marks + " heard=" + ms(WallUs());
  // The first movie's report says also when the player was made and its page came up.
  if (!start_reported_) line += " created=" + ms(created_us_) + " ready=" + ms(ready_us_);
  start_reported_ = true;
  Log(line);
}

void WebPlayerHost::On(const page::Navigate& m) { RouteUrl(m.url); }

void WebPlayerHost::On(const page::Error& m) {
  ReportPageEvent("error", Cut(m.text));
  if (error_logged_) return;
  error_logged_ = true;
  Log("player page: " + Cut(m.text));
}

void WebPlayerHost::On(const page::Dropped& m) {
  if (!Current(m.id) || movie_->flood_reported) return;
  movie_->flood_reported = true;
  Log("the movie sends too many commands; those beyond the rate are dropped");
}

void WebPlayerHost::On(const page::Close&) {
  // Only the notice's own button closes; a movie cannot ask for it.
  if (notice_ && notice_->close_button) RaiseCloseRequest();
}

// The page's sound output ("running", "suspended", ...), for the self-test.
void WebPlayerHost::On(const page::Audio& m) { ReportPageEvent("audio", Cut(m.state)); }

// --- The page's life ---

void WebPlayerHost::OnProcessFailed(EngineFailure failure, const std::string& detail) {
  if (gone_) return;
  const std::string what = "a web process failed: " + std::string(EngineFailureName(failure)) +
                           (detail.empty() ? "" : " (" + detail + ")");
  if (failure == EngineFailure::RendererUnresponsive) {
    // It repeats every few seconds on a busy machine; the watch knows a page that is really silent.
    if (!unresponsive_logged_) Log(what);
    unresponsive_logged_ = true;
    return;
  }
  if (!EndsPage(failure)) {
    Log(what);
    return;
  }
  page_ready_ = false;
  if (watch_.ProcessEnded(engine_->NowMs()) == PageVerdict::KeepsEnding) {
    GiveUp(PageVerdict::KeepsEnding, detail.empty() ? std::string(EngineFailureName(failure)) : detail);
    return;
  }
  Log(what + "; the player page is loaded again");
  restarting_ = true;
  if (failure == EngineFailure::BrowserExited) {
    // A new environment first; the page loads when it is ready.
    engine_ready_ = false;
    watch_.PageLoading(engine_->NowMs());
    engine_->Renew();
  } else {
    LoadPage();
  }
  ReportPageEvent("restarted");
}

void WebPlayerHost::Tick() {
  if (gone_) return;
  const int64_t now = engine_->NowMs();
  watch_.HostShows(now, engine_->Shown());
  const PageVerdict verdict = watch_.Check(now);
  if (verdict != PageVerdict::Fine) GiveUp(verdict, "");
}

void WebPlayerHost::LoadPage() {
  page_ready_ = false;
  server_.OpenPage();
  watch_.PageLoading(engine_->NowMs());
  if (engine_ready_) engine_->LoadPage();
}

void WebPlayerHost::PageReady() {
  page_ready_ = true;
  ever_ready_ = true;
  unresponsive_logged_ = false;
  ready_us_ = WallUs();
  watch_.PageReady(engine_->NowMs());
  if (restarting_) {
    restarting_ = false;
    Log(movie_ ? "the player page is up again; its movie plays anew" : "the player page is up again");
  }
  ReportPageEvent("ready");
  if (notice_) SendNotice();
  if (!movie_) return;
  SendLoad();
  for (const auto& [name, value] : variables_)
    Send(page::SetVariable{.id = movie_->id, .name = ToUtf8(name), .value = ToUtf8(value)});
}

void WebPlayerHost::GiveUp(PageVerdict verdict, const std::string& detail) {
  if (gone_) return;
  gone_ = true;
  std::string reason(PageVerdictReason(verdict));
  if (!detail.empty()) reason += ": " + detail;
  Log("the Flash player is given up: " + reason);
  FlushTallies();
  page_ready_ = false;
  movie_.reset();
  server_.SetMovie(0);
  variables_.clear();
  notice_.reset();
  queue_.clear();
  // A renderer that merely hangs would otherwise come back later and hold its memory for nothing.
  engine_->Close();
  ReportPageEvent("gone", reason);
  RaiseGone(UString(PageVerdictProblem(verdict)));
}

void WebPlayerHost::Log(std::string_view cause) { (options_.log ? *options_.log : StderrLog()).Write(cause); }

// --- Messages to the page ---

void WebPlayerHost::Send(const page::ToPage& message) { engine_->PostToPage(page::Json(message)); }

void WebPlayerHost::SendLoad() {
  server_.ArmMovie();
  movie_->sent_us = WallUs();
  watch_.MovieLoading(engine_->NowMs());
  Send(page::Load{.bridged = movie_->bridged,
                  .config = config_json_,
                  .id = movie_->id,
                  .readyCommand = std::string(kBridgeReadyCommand),
                  .silent = movie_->silent,
                  .url = origin_ + MoviePath(movie_->id)});
}

void WebPlayerHost::SendNotice() {
  Send(page::Notice{.closeButton = notice_->close_button,
                    .details = ToUtf8(notice_->details),
                    .heading = ToUtf8(notice_->heading),
                    .loading = notice_->loading});
}

// --- The player's face ---

void WebPlayerHost::SetMovie(const UString& path) { LoadMovie(path, true); }

void WebPlayerHost::SetMovieUnpatchedForTest(const UString& path) { LoadMovie(path, false); }

void WebPlayerHost::LoadMovie(const UString& path, bool rewrite) {
  const int64_t set_us = WallUs();
  const fs::path file = ToSystemPath(path);
  std::error_code ec;
  // Whatever comes next, the previous movie is gone; its file was never kept open.
  Blank();
  if (gone_ || !fs::is_regular_file(file, ec)) return;
  auto prepare = [&]() -> Result<RewrittenSwf> {
    try {
      Result<std::vector<uint8_t>> data = ReadFileWithinSwfLimit(file);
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
    ReportPageEvent("refused", rewritten.status().message());
    if (page_ready_) Send(page::Blank{});
    RaiseMovieRefused();
    return;
  }
  const bool bridged = rewritten->outcome == SwfRewriteOutcome::Patched;
  if (!bridged) ReportPageEvent("unchanged", rewritten->reason);
  if (!rewritten->warning.empty()) ReportPageEvent("tolerated", rewritten->warning);
  notice_.reset();
  movie_ = Movie{++next_movie_id_, std::make_shared<const std::vector<uint8_t>>(std::move(rewritten->bytes)),
                 bridged, rewritten->silent};
  movie_->command_us = last_command_us_;
  movie_->set_us = set_us;
  movie_->rewritten_us = WallUs();
  server_.SetMovie(movie_->id);
  if (page_ready_) SendLoad();
}

void WebPlayerHost::Blank() {
  FlushTallies();
  const bool had_movie = movie_.has_value();
  movie_.reset();
  server_.SetMovie(0);
  variables_.clear();
  error_logged_ = false;
  watch_.MovieGone();
  if (had_movie && page_ready_) Send(page::Blank{});
}

void WebPlayerHost::SetVariable(const UString& name, const UString& value) {
  if (gone_ || !movie_ || !movie_->bridged) return;
  std::erase_if(variables_, [&](const auto& v) { return v.first == name; });
  variables_.emplace_back(name, value);
  if (page_ready_) Send(page::SetVariable{.id = movie_->id, .name = ToUtf8(name), .value = ToUtf8(value)});
}

void WebPlayerHost::AlignToClient() { engine_->FillParent(); }

void WebPlayerHost::ShowNotice(const PlayerNotice& notice) {
  if (gone_) return;
  Blank();
  notice_ = notice;
  // Something the user can read is on screen: scenes that failed to show before it are forgiven.
  watch_.MovieShown();
  ReportPageEvent("notice", ToUtf8(notice.heading));
  if (page_ready_) SendNotice();
}

void WebPlayerHost::ShowHint(const UString& text) {
  if (gone_) return;
  ReportPageEvent("hint", ToUtf8(text));
  // A hint is of the moment: one that comes before the page does is not kept for later.
  if (page_ready_) Send(page::Hint{.text = ToUtf8(text)});
}

void WebPlayerHost::TakeFocus() {
  if (gone_) return;
  engine_->Focus();
  if (page_ready_) Send(page::Focus{});
}

bool WebPlayerHost::CrashRendererForTest() { return !gone_ && engine_ready_ && engine_->TerminateRenderer(); }

// --- The addresses a movie opens ---

void WebPlayerHost::RouteUrl(const std::string& url) {
  const std::string scheme = SchemeOf(url);
  if (scheme != "http" && scheme != "https") {
    ReportPageEvent("navigation-refused", Cut(url));
    Count(kUrlRefused, url);
    return;
  }
  if (url.size() > kMaxUrlLength) {
    ReportPageEvent("navigation-refused", Cut(url));
    Count(kUrlTooLong, url);
    return;
  }
  const int64_t now = engine_->NowMs();
  if (!url_burst_.Allow(now) || !url_limit_.Allow(now)) {
    ReportPageEvent("navigation-refused", Cut(url));
    Count(kUrlOverRate, url);
    return;
  }
  ReportPageEvent("url-opened", url);
  if (options_.open_url) options_.open_url(FromUtf8(url));
}

void WebPlayerHost::Count(size_t kind, const std::string& url) {
  Tally& t = tallies_[kind];
  if (t.count++ == 0) t.first = Cut(url);
}

void WebPlayerHost::FlushTallies() {
  for (size_t kind = 0; kind < tallies_.size(); ++kind) {
    Tally& t = tallies_[kind];
    if (t.count == 0) continue;
    Log(std::string(kUrlKindText[kind]) + ": " + std::to_string(t.count) +
        " of the movie, the first: " + t.first);
    t = {};
  }
}

}  // namespace kelo
