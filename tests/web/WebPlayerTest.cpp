// The web player's portable parts: the page's messages against the protocol's table, what its origin
// serves, and the watch over the page (on a virtual clock).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "framework/Text.h"
#include "webplayer/PageMessages.h"
#include "webplayer/PageProtocol.h"
#include "webplayer/PageServer.h"
#include "webplayer/PageWatch.h"

namespace kelo {
namespace {

TEST(PageProtocolTest, PageMessagesAreReadAgainstTheTable) {
  struct Case {
    const char* json;
    bool ok;
  };
  // Extra scalar fields are tolerated (the alive row carries "more":null), but a nested value,
  // trailing text, a missing or mistyped field, an unknown kind, or anything other than one object
  // is refused.
  const Case kCases[] = {
      {R"({"kind":"ready","ruffle":true})", true},
      {R"( { "kind" : "fscommand", "id": 3, "command": "NextBtn", "args": "a\"b\\c\u0416\ud83d\ude00" } )",
       true},
      {R"({"kind":"fscommand","id":3,"command":"NextBtn"})", false},              // a field missing
      {R"({"kind":"fscommand","id":"3","command":"NextBtn","args":""})", false},  // of another type
      {R"({"kind":"unknown"})", false},
      {R"({"ruffle":true})", false},
      {R"({"kind":"close"})", true},
      {R"({"kind":"close","extra":{"nested":1}})", false},  // not flat
      {R"({"kind":"close"} trailing)", false},
      {R"({"kind":"close")", false},
      {R"(["kind","close"])", false},
      {R"({"kind":"alive","visible":false,"more":null})", true},
      {"", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(ReadPageMessage(c.json).ok(), c.ok);
  }
  const Result<PageMessage> m = ReadPageMessage(
      R"({"kind":"fscommand","id":3,"command":"NextBtn","args":"a\"b\\c\u0416\ud83d\ude00\ud800"})");
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->Id(), 3u);
  EXPECT_EQ(m->Text("args"), "a\"b\\c\xD0\x96\xF0\x9F\x98\x80\xEF\xBF\xBD");
  // Reading a text field as a flag throws, and so does reading a field the message lacks.
  EXPECT_THROW((void)m->Flag("args"), Error);
  EXPECT_THROW((void)m->Text("url"), Error);
}

TEST(PageProtocolTest, MessageIdsAreWholePositiveNumbers) {
  // Zero, negative, fractional and out-of-range ids still leave the message readable, but its id
  // reads as 0.
  for (const char* id : {"0", "-1", "1.5", "1e300"}) {
    const Result<PageMessage> m = ReadPageMessage(std::string(R"({"kind":"shown","id":)") + id + "}");
    ASSERT_TRUE(m.ok()) << id;
    EXPECT_EQ(m->Id(), 0u) << id;
  }
}

TEST(PageProtocolTest, CallsToThePageCarryEveryFieldOfTheirKind) {
  // A whole-number double is written without a fraction (7.0 becomes 7); the kind comes first and
  // the strings are JSON-escaped.
  EXPECT_EQ(
      PageCall("setVariable",
               {{"id", 7.0}, {"name", std::string("delphivartext")}, {"value", std::string("\r\"x\"")}}),
      R"({"kind":"setVariable","id":7,"name":"delphivartext","value":"\r\"x\""})");
  EXPECT_EQ(PageCall("blank", {}), R"({"kind":"blank"})");
  // PageCall throws on an extra field, a missing field, a field of the wrong type (a bool for the
  // numeric id), or a kind the table lacks.
  EXPECT_THROW(PageCall("blank", {{"id", 1.0}}), Error);
  EXPECT_THROW(PageCall("setVariable", {{"id", 7.0}, {"name", std::string("a")}}), Error);
  EXPECT_THROW(
      PageCall("setVariable", {{"id", true}, {"name", std::string("a")}, {"value", std::string("b")}}),
      Error);
  EXPECT_THROW(PageCall("eval", {}), Error);
  // What the page sends, the page's own table says; the host reads every kind of it.
  EXPECT_EQ(PageMessageHandlerName(), "kelo");
  std::vector<std::string> kinds;
  for (const MessageKind& k : PageToHostKinds()) kinds.emplace_back(k.kind);
  // The host must find each of these kinds in the page-to-host table.
  for (const char* k :
       {"ready", "alive", "fscommand", "bridge", "shown", "navigate", "error", "dropped", "close"})
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), k), kinds.end()) << k;
}

template <size_t... I>
std::vector<std::string> HostKindsWritten(std::index_sequence<I...>) {
  // Json of each kind's default: PageCall throws unless it carries exactly the table's fields.
  return {page::Json(page::ToPage(std::in_place_index<I>))...};
}

TEST(PageMessagesTest, EveryKindOfTheTableHasItsTypeWithItsFields) {
  // The variant has one alternative per table kind, and there is one reader per kind.
  ASSERT_EQ(std::variant_size_v<page::ToHost>, PageToHostKinds().size());
  ASSERT_EQ(std::size(page::kToHostReaders), PageToHostKinds().size());
  for (const MessageKind& kind : PageToHostKinds()) {
    SCOPED_TRACE(std::string(kind.kind));
    EXPECT_TRUE(std::any_of(std::begin(page::kToHostReaders), std::end(page::kToHostReaders),
                            [&](const page::ToHostReader& r) { return r.kind == kind.kind; }));
  }
  ASSERT_EQ(std::variant_size_v<page::ToPage>, HostToPageKinds().size());
  // Each host-to-page alternative is written once, from its default value.
  const std::vector<std::string> written =
      HostKindsWritten(std::make_index_sequence<std::variant_size_v<page::ToPage>>());
  for (const MessageKind& kind : HostToPageKinds()) {
    SCOPED_TRACE(std::string(kind.kind));
    EXPECT_EQ(std::count_if(written.begin(), written.end(),
                            [&](const std::string& json) {
                              // The closing quote in the prefix keeps one kind from matching
                              // another that merely starts with the same letters. A count of
                              // exactly 1 shows each table kind is written by exactly one
                              // alternative.
                              return json.starts_with("{\"kind\":\"" + std::string(kind.kind) + "\"");
                            }),
              1);
  }
}

TEST(PageMessagesTest, ThePagesMessagesAreReadIntoTheirTypes) {
  // The message is read straight into its typed alternative; "Ж" arrives as the two UTF-8 bytes D0
  // 96.
  const Result<page::ToHost> m =
      page::ReadToHost(R"({"kind":"fscommand","id":7,"command":"NextBtn","args":"Ж"})");
  ASSERT_TRUE(m.ok());
  ASSERT_TRUE(std::holds_alternative<page::Fscommand>(*m));
  const auto& command = std::get<page::Fscommand>(*m);
  EXPECT_EQ(command.id, 7u);
  EXPECT_EQ(command.command, "NextBtn");
  EXPECT_EQ(command.args, "\xD0\x96");
  EXPECT_EQ(page::KindOf(*m), "fscommand");
  // An id that is no whole number in range is no movie.
  const Result<page::ToHost> shown = page::ReadToHost(R"({"kind":"shown","id":2.5})");
  ASSERT_TRUE(shown.ok());
  EXPECT_EQ(std::get<page::Shown>(*shown).id, 0u);
  // A missing id is refused, unlike an id that is out of range, which reads as 0.
  EXPECT_FALSE(page::ReadToHost(R"({"kind":"shown"})").ok());
  // A typed message and a PageCall carrying the same fields must produce identical JSON.
  EXPECT_EQ(page::Json(page::SetVariable{.id = 3, .name = "versiontext", .value = "2.7"}),
            PageCall("setVariable", {{"id", 3.0}, {"name", "versiontext"}, {"value", "2.7"}}));
}

TEST(PageServerTest, ThePagesFilesWhileItLoadsTheCurrentMovieOnceForEachLoad) {
  // The assets are the page folder, the emulator's folder, then two name-to-path maps: the
  // emulator's files and the fonts.
  PlayerAssets assets{"/page",
                      "/page/ruffle",
                      {{"ruffle.js", "/page/ruffle/ruffle.js"}},
                      {{"DejaVuSans.ttf", "/fonts/DejaVuSans.ttf"}}};
  PageServer server(assets);
  using S = ServedAnswer::Source;
  struct Step {
    const char* what;
    std::function<void()> act;
    const char* method;
    const char* path;
    S source;
  };
  // The steps run in order on one server, and each step's action changes the state the next ones
  // see. The page's files are served only between OpenPage and PageReady; POST and paths with ".."
  // are refused. A movie is served only after SetMovie and ArmMovie, and only once; an earlier id,
  // or movie 0, is never served.
  const Step kSteps[] = {
      {"the page before it is loaded", [] {}, "GET", "/player.html", S::NotFound},
      {"the page while it loads", [&] { server.OpenPage(); }, "GET", "/player.html", S::File},
      {"its scripts while it loads", [] {}, "GET", "/player.js", S::File},
      {"not posted to", [] {}, "POST", "/player.js", S::NotFound},
      {"its scripts once it has run", [&] { server.PageReady(); }, "GET", "/player.js", S::NotFound},
      {"the emulator's files", [] {}, "GET", "/ruffle/ruffle.js", S::File},
      {"no other file", [] {}, "GET", "/ruffle/../player.js", S::NotFound},
      {"the fonts", [] {}, "GET", "/fonts/DejaVuSans.ttf", S::File},
      {"a movie not yet loaded", [&] { server.SetMovie(1); }, "GET", "/movie/1.swf", S::NotFound},
      {"the movie once it is loaded", [&] { server.ArmMovie(); }, "GET", "/movie/1.swf", S::Movie},
      {"and only once", [] {}, "GET", "/movie/1.swf", S::NotFound},
      {"an earlier movie",
       [&] {
         server.SetMovie(2);
         server.ArmMovie();
       },
       "GET", "/movie/1.swf", S::NotFound},
      {"the next movie", [] {}, "GET", "/movie/2.swf", S::Movie},
      {"no movie after a blank",
       [&] {
         server.SetMovie(0);
         server.ArmMovie();
       },
       "GET", "/movie/0.swf", S::NotFound},
      {"the page again when it loads again", [&] { server.OpenPage(); }, "GET", "/notice.js", S::File},
  };
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.what);
    // The action runs before the request, so each row states the server after its own change.
    step.act();
    EXPECT_EQ(server.Resolve(step.method, step.path).source, step.source);
  }
}

TEST(PageServerTest, TheHeadersTypeEveryAnswerAndThePageCarriesItsPolicy) {
  // Gives the first header with the exact name, or "(none)" when it is absent.
  auto value = [](const std::vector<std::pair<std::string, std::string>>& headers, const std::string& name) {
    for (const auto& [n, v] : headers) {
      if (n == name) return v;
    }
    return std::string("(none)");
  };
  // The last field is false for an ordinary file and true for the page; only the page gets a
  // Content-Security-Policy header. The second argument of ResponseHeaders becomes Content-Length.
  ServedAnswer wasm{ServedAnswer::Source::File, "/x.wasm", 0, MimeTypeOf("x.wasm"), false};
  const auto h = ResponseHeaders(wasm, 12);
  EXPECT_EQ(value(h, "Content-Type"), "application/wasm");
  EXPECT_EQ(value(h, "Content-Length"), "12");
  EXPECT_EQ(value(h, "X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(value(h, "Cache-Control"), "no-store");
  EXPECT_EQ(value(h, "Content-Security-Policy"), "(none)");
  ServedAnswer page{ServedAnswer::Source::File, "/player.html", 0, MimeTypeOf("player.html"), true};
  EXPECT_EQ(value(ResponseHeaders(page, 1), "Content-Security-Policy"), kPageSecurityPolicy);
}

// The watch on a virtual clock: a table of what happens, second by second, and the verdict it ends in.
TEST(PageWatchTest, ThePageAndItsMovieAreWatched) {
  const PageWatchLimits limits;  // start 20 s, silence 15 s, first frame 30 s
  struct Case {
    const char* name;
    std::function<PageVerdict(PageWatch&)> run;
    PageVerdict expected;
  };
  // Heartbeats every second from `from` for `seconds`, checking each second; the first verdict that is
  // not Fine, or Fine.
  auto beats = [](PageWatch& w, int64_t from, int64_t seconds, bool visible = true) {
    for (int64_t t = from; t <= from + seconds * 1000; t += 1000) {
      w.Alive(t, visible);
      if (const PageVerdict v = w.Check(t); v != PageVerdict::Fine) return v;
    }
    return PageVerdict::Fine;
  };
  // Like beats, but without heartbeats, so only time passes.
  auto silent = [](PageWatch& w, int64_t from, int64_t seconds) {
    for (int64_t t = from; t <= from + seconds * 1000; t += 1000) {
      if (const PageVerdict v = w.Check(t); v != PageVerdict::Fine) return v;
    }
    return PageVerdict::Fine;
  };
  const Case kCases[] = {
      {"a page that comes up in time and beats",
       [&](PageWatch& w) {
         w.PageLoading(0);
         w.PageReady(19000);
         return beats(w, 19000, 300);
       },
       PageVerdict::Fine},
      {"a page that never comes up",
       [&](PageWatch& w) {
         w.PageLoading(0);
         return silent(w, 0, 21);
       },
       PageVerdict::NotStarted},
      {"a page that never comes up after its process ended",
       [&](PageWatch& w) {
         w.PageLoading(0);
         w.PageReady(1000);
         EXPECT_EQ(w.ProcessEnded(5000), PageVerdict::Restart);
         w.PageLoading(5000);
         return silent(w, 5000, 21);
       },
       PageVerdict::NotStarted},
      {"a page that stops beating (its process stopped)",
       [&](PageWatch& w) {
         w.PageLoading(0);
         w.PageReady(1000);
         EXPECT_EQ(beats(w, 1000, 10), PageVerdict::Fine);
         return silent(w, 12000, 15);
       },
       PageVerdict::NotAnswering},
      {"a silence just within the bound",
       [&](PageWatch& w) {
         w.PageLoading(0);
         w.PageReady(1000);
         EXPECT_EQ(silent(w, 1000, 15), PageVerdict::Fine);
         return beats(w, 16000, 5);
       },
       PageVerdict::Fine},
      {"a hidden page may be slow",
       [&](PageWatch& w) {
         w.PageLoading(0);
         w.PageReady(1000);
         w.Alive(2000, false);
         return silent(w, 2000, 100);
       },
       PageVerdict::Fine},
      {"a page whose window is minimised is not bound",
       [&](PageWatch& w) {
         w.PageLoading(0);
         w.PageReady(1000);
         w.HostShows(2000, false);
         return silent(w, 2000, 600);
       },
       PageVerdict::Fine},
      {"a stopped page is given up once its window is shown again",
       [&](PageWatch& w) {
         w.PageLoading(0);
         w.PageReady(1000);
         w.Alive(1500, false);
         w.HostShows(2000, false);
         EXPECT_EQ(silent(w, 2000, 100), PageVerdict::Fine);
         w.HostShows(103000, true);
         EXPECT_EQ(silent(w, 103000, 14), PageVerdict::Fine);
         return silent(w, 118000, 2);
       },
       PageVerdict::NotAnswering},
      {"a movie shown in time",
       [&](PageWatch& w) {
         w.PageLoading(0);
         w.PageReady(1000);
         w.MovieLoading(1000);
         EXPECT_EQ(beats(w, 1000, 29), PageVerdict::Fine);
         w.MovieShown();
         return beats(w, 31000, 100);
       },
       PageVerdict::Fine},
      {"a movie with no first frame",
       [&](PageWatch& w) {
         w.PageLoading(0);
         w.PageReady(1000);
         w.MovieLoading(1000);
         return beats(w, 1000, 40);
       },
       PageVerdict::NoFirstFrame},
      {"time off screen does not count towards the first frame",
       [&](PageWatch& w) {
         w.PageLoading(0);
         w.PageReady(1000);
         w.MovieLoading(1000);
         EXPECT_EQ(beats(w, 1000, 20), PageVerdict::Fine);
         EXPECT_EQ(beats(w, 22000, 60, false), PageVerdict::Fine);
         return beats(w, 83000, 8);
       },
       PageVerdict::Fine},
      {"a blanked movie is due no frame",
       [&](PageWatch& w) {
         w.PageLoading(0);
         w.PageReady(1000);
         w.MovieLoading(1000);
         w.MovieGone();
         return beats(w, 1000, 60);
       },
       PageVerdict::Fine},
      {"movies that replace each other before a frame share one bound",
       [&](PageWatch& w) {
         w.PageLoading(0);
         w.PageReady(1000);
         for (int64_t t = 1000; t < 100000; t += 20000) {
           w.MovieGone();
           w.MovieLoading(t);
           if (const PageVerdict v = beats(w, t, 19); v != PageVerdict::Fine) return v;
         }
         return PageVerdict::Fine;
       },
       PageVerdict::NoFirstFrame},
      {"a frame shown starts the bound anew",
       [&](PageWatch& w) {
         w.PageLoading(0);
         w.PageReady(1000);
         for (int64_t t = 1000; t < 100000; t += 20000) {
           w.MovieGone();
           w.MovieLoading(t);
           if (const PageVerdict v = beats(w, t, 19); v != PageVerdict::Fine) return v;
           w.MovieShown();
         }
         return PageVerdict::Fine;
       },
       PageVerdict::Fine},
      {"more than twenty loads in a row without a frame",
       [&](PageWatch& w) {
         w.PageLoading(0);
         w.PageReady(1000);
         for (int64_t t = 1000; t < 1000 + 21 * 50; t += 50) {
           w.MovieGone();
           w.MovieLoading(t);
           w.Alive(t, true);
           if (const PageVerdict v = w.Check(t); v != PageVerdict::Fine) return v;
         }
         return PageVerdict::Fine;
       },
       PageVerdict::NoFirstFrame},
      {"loads while the window is minimised are not held against the page",
       [&](PageWatch& w) {
         w.PageLoading(0);
         w.PageReady(1000);
         w.HostShows(1000, false);
         // Thirty loads while the window is minimised do not count towards that limit.
         for (int64_t t = 1000; t < 1000 + 30 * 50; t += 50) {
           w.MovieGone();
           w.MovieLoading(t);
         }
         w.HostShows(3000, true);
         w.Alive(3000, true);
         return w.Check(3000);
       },
       PageVerdict::Fine},
      {"twenty loads in a row without a frame",
       [&](PageWatch& w) {
         w.PageLoading(0);
         w.PageReady(1000);
         for (int64_t t = 1000; t < 1000 + 20 * 50; t += 50) {
           w.MovieGone();
           w.MovieLoading(t);
           w.Alive(t, true);
           if (const PageVerdict v = w.Check(t); v != PageVerdict::Fine) return v;
         }
         return PageVerdict::Fine;
       },
       PageVerdict::Fine},
      {"a process that ends three times within a minute is started again",
       [&](PageWatch& w) {
         PageVerdict v = PageVerdict::Fine;
         // Three ends within a minute each ask for a restart; the fourth one within a minute gives
         // up with KeepsEnding.
         for (int64_t t : {0, 10000, 20000}) v = w.ProcessEnded(t);
         return v;
       },
       PageVerdict::Restart},
      {"a process that ends a fourth time within a minute",
       [&](PageWatch& w) {
         PageVerdict v = PageVerdict::Fine;
         for (int64_t t : {0, 10000, 20000, 30000}) v = w.ProcessEnded(t);
         return v;
       },
       PageVerdict::KeepsEnding},
      {"ends a minute apart",
       [&](PageWatch& w) {
         PageVerdict v = PageVerdict::Fine;
         // Ends 61 s apart never put two within one minute, so the fifth still gives Restart.
         for (int64_t t : {0, 61000, 122000, 183000, 244000}) v = w.ProcessEnded(t);
         return v;
       },
       PageVerdict::Restart},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh watch, so no state carries over from the case before.
    PageWatch watch(limits);
    EXPECT_EQ(c.run(watch), c.expected);
  }
}

TEST(PageWatchTest, EveryGivingUpHasASentenceForTheUser) {
  for (PageVerdict v : {PageVerdict::NotStarted, PageVerdict::KeepsEnding, PageVerdict::NotAnswering,
                        PageVerdict::NoFirstFrame}) {
    // Each verdict that gives up needs both a problem and a reason the user can read, while Fine
    // has no problem text.
    EXPECT_FALSE(PageVerdictProblem(v).empty());
    EXPECT_FALSE(PageVerdictReason(v).empty());
  }
  EXPECT_TRUE(PageVerdictProblem(PageVerdict::Fine).empty());
}

}  // namespace
}  // namespace kelo
