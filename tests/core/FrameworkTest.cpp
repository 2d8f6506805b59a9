// The framework layer: text conversion, the date-time type, the failure type, the error report, the timers
// and the rate limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include "backends/headless/HeadlessPlatform.h"
#include "framework/DateTime.h"
#include "framework/FileOps.h"
#include "framework/Forms.h"
#include "framework/Log.h"
#include "framework/RateLimit.h"
#include "framework/SystemPath.h"
#include "framework/posix/Regional.h"
#include "tests/support/Sandbox.h"

namespace kelo {
namespace {

TEST(Text, Utf8RoundTripAndIllFormedInput) {
  const UString text = u"Никотин это ЯД \U0001F600";
  EXPECT_EQ(FromUtf8(ToUtf8(text)), text);
  EXPECT_EQ(FromUtf8("a\xC3"), u"a\uFFFD");        // cut short
  EXPECT_EQ(FromUtf8("\xC0\xAF"), u"\uFFFD");      // overlong
  EXPECT_EQ(FromUtf8("\xED\xA0\x80"), u"\uFFFD");  // an encoded surrogate
  EXPECT_EQ(ToUtf8(UString(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(SystemPath, BytesThatAreNotUtf8SurviveTheRoundTripAndShowAsReplacements) {
  struct Case {
    std::string_view bytes;
    std::u16string_view text;
    std::string_view shown;  // ToUtf8 of the text
  };
  constexpr Case kCases[] = {
      {"/home/u/.local/share", u"/home/u/.local/share", "/home/u/.local/share"},
      {"/caf\xC3\xA9/\xF0\x9F\x98\x80", u"/caf\u00E9/\U0001F600", "/caf\xC3\xA9/\xF0\x9F\x98\x80"},
      {"/caf\xE9/KELO", u"/caf\xDCE9/KELO", "/caf\xEF\xBF\xBD/KELO"},  // Latin-1
      {"\xC3", u"\xDCC3", "\xEF\xBF\xBD"},                             // cut short at the end
      {"\xC3(", u"\xDCC3(", "\xEF\xBF\xBD("},                          // cut short inside
      {"\xC0\xAF", u"\xDCC0\xDCAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},       // overlong
      {"\xED\xB3\xA9", u"\xDCED\xDCB3\xDCA9",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // U+DCE9 spelt in UTF-8
      {"\xFF\x80", u"\xDCFF\xDC80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.bytes));
    EXPECT_EQ(TextFromPathBytes(c.bytes), c.text);
    EXPECT_EQ(PathBytesFromText(c.text), c.bytes);
    EXPECT_EQ(ToUtf8(c.text), c.shown);
#ifndef _WIN32  // Windows paths are UTF-16 and need no bytes kept
    EXPECT_EQ(ToSystemPath(c.text).native(), c.bytes);
    EXPECT_EQ(FromSystemPath(std::filesystem::path(std::string(c.bytes))), c.text);
#endif
  }
  // A surrogate pair is a character, never two escaped bytes.
  EXPECT_EQ(PathBytesFromText(u"\xD83D\xDE00"), "\xF0\x9F\x98\x80");
}

#ifndef _WIN32
// Real failures of the file operations: the kind, the errno value, the message and the words the program
// shows for each. The Windows calls' failures are checked in the Windows tests.
TEST(Status, SystemFailuresCarryTheirKindErrnoAndTheWordsShownToTheUser) {
  const test::Sandbox dir("status");
  std::ofstream(dir / "a.txt") << "a";
  std::ofstream(dir / "b.txt") << "b";
  const UString base = FromSystemPath(dir.dir()) + u"/";
  struct Case {
    const char* what;
    Status status;
    StatusCode code;
    int system_error;
    const char* message;  // a part of it
    const char16_t* shown;
  };
  const Case kCases[] = {
      {"missing", ReadFileHead(base + u"none", 8).status(), StatusCode::NotFound, ENOENT,
       "cannot open: No such", u"файл или папка не найдены"},
      {"a file on the way", ReadFileHead(base + u"a.txt/x", 8).status(), StatusCode::NotFound, ENOTDIR,
       "cannot open", u"в пути вместо папки находится файл"},
      {"a folder", ReadFileHead(FromSystemPath(dir.dir()), 8).status(), StatusCode::IsFolder, EISDIR,
       "a folder, not a file", u"на месте файла находится папка"},
      {"a device", ReadFileHead(u"/dev/null", 8).status(), StatusCode::NotRegularFile, 0,
       "not a regular file", u"это не обычный файл"},
      {"taken", RenameNoReplace(base + u"a.txt", base + u"b.txt"), StatusCode::Exists, EEXIST,
       "cannot rename", u"системная ошибка № 17"},
      {"no folder", ReplaceFileAtomically(base + u"none/c.txt", "c"), StatusCode::NotFound, ENOENT,
       "cannot create the temporary file", u"файл или папка не найдены"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.status);
    EXPECT_EQ(c.status.code(), c.code);
    EXPECT_EQ(c.status.system_error(), c.system_error);
    EXPECT_NE(c.status.message().find(c.message), std::string::npos) << c.status.message();
    EXPECT_EQ(UserReasonText(c.status), c.shown);
  }
  const Status named = ReadFileHead(base + u"none", 8).status().WithContext("KELO_keys.ini");
  EXPECT_EQ(named.message().rfind("KELO_keys.ini: cannot open: ", 0), 0u) << named.message();
  EXPECT_THROW(named.Throw(), Error);

  Result<FileHead> head = ReadFileHead(base + u"a.txt", 8);
  ASSERT_TRUE(head) << head.status().message();
  EXPECT_TRUE(head.status());
  EXPECT_EQ(std::move(head).ValueOrThrow().bytes, "a");
}

// ReadFileHead reads a file up to its limit whatever the size the system gives for it: shorter, as long
// as, and longer than the limit, and a file whose size the system gives as 0 (/proc).
TEST(FileOps, ReadFileHeadReadsUpToTheLimitWhateverTheGivenSize) {
  const test::Sandbox dir("head");
  const std::string text(10000, 'k');
  std::ofstream(dir / "k.txt") << text;
  const UString path = FromSystemPath(dir.dir()) + u"/k.txt";
  for (const size_t limit :
       {size_t{0}, size_t{1}, size_t{9999}, size_t{10000}, size_t{10001}, size_t{1} << 30}) {
    SCOPED_TRACE(limit);
    Result<FileHead> head = ReadFileHead(path, limit);
    ASSERT_TRUE(head) << head.status().message();
    EXPECT_EQ(head.value().bytes, text.substr(0, limit));
  }
  Result<FileHead> proc = ReadFileHead(u"/proc/self/status", size_t{1} << 20);
  ASSERT_TRUE(proc) << proc.status().message();
  EXPECT_NE(proc.value().bytes.find("Name:"), std::string::npos);
  EXPECT_EQ(proc.value().bytes.back(), '\n');
}
#endif

// The desktop programs' log writes each cause as one line with the one prefix; the headless backend keeps
// the causes instead (and traces them when asked), and its Yes/No questions take the owner's answer.
TEST(Log, TheDesktopLogWritesOneLineWithThePrefixAndTheHeadlessOneRecords) {
  testing::internal::CaptureStderr();
  StderrLog().Write("the movie cannot be made: no space");
  WriteLogToStderr("second");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kelo: the movie cannot be made: no space\nkelo: second\n");

  PosixRegionalSettings regional("C");
  std::vector<std::string> trace;
  HeadlessPlatform platform(regional, [&](const std::string& line) { trace.push_back(line); });
  testing::internal::CaptureStderr();
  platform.Log().Write("quiet");
  platform.SetTraceLog(true);
  platform.Log().Write("traced");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(platform.log(), (std::vector<std::string>{"quiet", "traced"}));
  EXPECT_EQ(trace, std::vector<std::string>{"log \"traced\""});

  TApplication app(platform);
  app.SetTitle(u"KELO");
  EXPECT_FALSE(app.AskYesNo(u"Закрыть?"));
  platform.SetQuestionAnswer(true);
  EXPECT_TRUE(app.AskYesNo(u"Закрыть?"));
  EXPECT_EQ(trace.back(), "dialog question \"KELO\" \"Закрыть?\" answer=yes");
}

TEST(RateLimit, LetsAtMostCountThroughInAnyWindowAndDropsTheRest) {
  // Three in any 1000: a burst is cut to three, and each one let through frees its place 1000 later.
  struct Case {
    int64_t at;
    bool allowed;
  };
  constexpr Case kCases[] = {
      {0, true},    {0, true},    {0, true},     {0, false},    {999, false}, {1000, true},
      {1000, true}, {1000, true}, {1000, false}, {1500, false}, {2000, true}, {5000, true},
      {5001, true}, {5001, true}, {5002, false}, {6000, true},
  };
  RateLimit limit(3, 1000);
  for (const Case& c : kCases) EXPECT_EQ(limit.Allow(c.at), c.allowed) << "at " << c.at;
}

TEST(DateTime, EncodesDaysSinceTheEpochWithTheTimeAsFraction) {
  struct Case {
    CivilDateTime civil;
    double value;
  };
  const Case cases[] = {
      {{1899, 12, 30, 0, 0, 0, 0}, 0.0},
      {{1899, 12, 29, 6, 0, 0, 0}, -1.25},  // before the epoch the fraction still counts from midnight
      {{1900, 1, 1, 12, 0, 0, 0}, 2.5},
      {{2024, 3, 5, 18, 0, 0, 0}, 45356.75},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(*EncodeDateTime(c.civil), c.value);
    const CivilDateTime back = DecodeDateTime(c.value);
    EXPECT_EQ(back.year, c.civil.year);
    EXPECT_EQ(back.month, c.civil.month);
    EXPECT_EQ(back.day, c.civil.day);
    EXPECT_EQ(back.hour, c.civil.hour);
    EXPECT_EQ(FromMilliseconds(ToMilliseconds(c.value)), c.value);
  }
  EXPECT_FALSE(EncodeDateTime({2023, 2, 29, 0, 0, 0, 0}));
  EXPECT_TRUE(EncodeDateTime({2024, 2, 29, 23, 59, 59, 999}));
}

TEST(ErrorReport, AppendsAFullStopAfterCharactersAboveIt) {
  const std::pair<UString, UString> cases[] = {
      {u"Disk full", u"Disk full."},
      {u"Done.", u"Done."},
      {u"Why?", u"Why?."},
      {u"Wow!", u"Wow!"},
      {u"(x)", u"(x)"},
      {u"a/b", u"a/b."},
      {u"", u""},
      {u"Ошибка", u"Ошибка."},
      {u"1,", u"1,"},
  };
  for (const auto& [message, shown] : cases) EXPECT_EQ(ErrorReportText(message), shown) << ToUtf8(message);
}

class TimerTest : public ::testing::Test {
 protected:
  TimerTest() : platform_(regional_, [this](const std::string& l) { trace_.push_back(l); }), app_(platform_) {
    app_.SetTitle(u"KELO");
  }
  std::vector<int64_t> TickTimes(TTimer& timer, int64_t advance) {
    (void)timer;
    ticks_.clear();
    platform_.Advance(advance);
    return ticks_;
  }

  PosixRegionalSettings regional_{"C"};
  std::vector<std::string> trace_;
  HeadlessPlatform platform_;
  TApplication app_;
  std::vector<int64_t> ticks_;
};

TEST_F(TimerTest, EnablingStartsAFullIntervalAndRepeatingItChangesNothing) {
  TTimer timer(app_, "T", [this] { ticks_.push_back(platform_.Clock()); });
  const int64_t t0 = platform_.Clock();
  timer.SetEnabled(true);
  platform_.Advance(400);
  timer.SetEnabled(true);   // already enabled: the interval keeps running
  timer.SetInterval(1000);  // the interval it has: nothing changes
  EXPECT_EQ(TickTimes(timer, 2000), (std::vector<int64_t>{t0 + 1000, t0 + 2000}));
  timer.SetInterval(500);  // another interval restarts from now
  EXPECT_EQ(TickTimes(timer, 1000), (std::vector<int64_t>{t0 + 2900, t0 + 3400}));
  timer.SetEnabled(false);
  EXPECT_TRUE(TickTimes(timer, 5000).empty());
  timer.SetEnabled(true);
  EXPECT_EQ(TickTimes(timer, 600), (std::vector<int64_t>{t0 + 8900}));
}

TEST_F(TimerTest, TicksDueTogetherRunInStartOrderAndAnErrorInOneIsReported) {
  std::vector<std::string> order;
  TTimer a(app_, "A", [&] { order.push_back("A"); });
  TTimer b(app_, "B", [&] {
    order.push_back("B");
    throw Error("Ошибка таймера");
  });
  b.SetEnabled(true);
  a.SetEnabled(true);
  platform_.Advance(1000);
  EXPECT_EQ(order, (std::vector<std::string>{"B", "A"}));
  EXPECT_NE(std::find(trace_.begin(), trace_.end(), "dialog error \"KELO\" \"Ошибка таймера.\""),
            trace_.end());
}

TEST_F(TimerTest, ADueTickRunsInsideANestedMessagePump) {
  std::vector<std::string> order;
  TTimer inner(app_, "Inner", [&] { order.push_back("inner"); });
  TTimer outer(app_, "Outer", [&] {
    order.push_back("outer begins");
    app_.ProcessMessages();
    order.push_back("outer ends");
  });
  outer.SetEnabled(true);
  inner.SetEnabled(true);
  platform_.Advance(1000);
  EXPECT_EQ(order, (std::vector<std::string>{"outer begins", "inner", "outer ends"}));
}

}  // namespace
}  // namespace kelo
