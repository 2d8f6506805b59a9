// The main window's start-up and close policy where a script cannot reach: an error inside the
// creation handler.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "app/Entry.h"
#include "framework/headless/HeadlessPlatform.h"
#include "framework/posix/Regional.h"

namespace kelo {
namespace {

class FailingDataFolder : public HeadlessPlatform {
 public:
  using HeadlessPlatform::HeadlessPlatform;
  UString LocalAppDataPath() override { throw Error(u"Нет папки данных"); }
};

TEST(MainWindow, AnErrorInsideCreationIsReportedAndTheWindowStillShowsAndCanBeLeft) {
  PosixRegionalSettings regional("C");
  std::vector<std::string> trace;
  FailingDataFolder platform(regional, [&](const std::string& line) { trace.push_back(line); });
  KeloProgram program(platform, {u"example.org", u"https://example.org/"});
  ASSERT_TRUE(program.Start());
  EXPECT_TRUE(platform.window_shown());
  // The rest of the creation handler was skipped: no scene, no banner, not even stay-on-top.
  EXPECT_EQ(trace, (std::vector<std::string>{"dialog error \"KELO\" \"Нет папки данных.\""}));
  EXPECT_FALSE(platform.stay_on_top());
  // Without a scene there is no Exit button, so the user's close is honoured.
  platform.RequestClose();
  EXPECT_TRUE(platform.terminated());
  EXPECT_EQ(program.Finish(), 0);
}

TEST(MainWindow, APlayerThatCannotBeCreatedIsToldToTheUserAndItsReasonWrittenToStderr) {
  PosixRegionalSettings regional("C");
  std::vector<std::string> trace;
  HeadlessPlatform platform(regional, [&](const std::string& line) { trace.push_back(line); });
  platform.SetPlayerAvailable(false);
  KeloProgram program(platform, {u"example.org", u"https://example.org/"});
  testing::internal::CaptureStderr();
  EXPECT_FALSE(program.Start());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "kelo: the main window cannot be created: The player cannot be created\n");
  ASSERT_EQ(trace.size(), 1u);
  EXPECT_TRUE(trace[0].starts_with("dialog info \"Information\" \"В системе не установлен Flash Activex."))
      << trace[0];
  EXPECT_FALSE(platform.window_shown());
}

TEST(MainWindow, EmptyLocalDataFolderGivesTheFolderAtTheRoot) {
  PosixRegionalSettings regional("C");
  HeadlessPlatform platform(regional, nullptr);
  platform.SetLocalAppDataPath(u"");
  KeloProgram program(platform, {u"example.org", u"https://example.org/"});
  ASSERT_TRUE(program.Start());
  EXPECT_EQ(program.form()->DataDir(), u"/KELO/");
  EXPECT_EQ(program.app().Title(), u"KELO");
  EXPECT_TRUE(platform.stay_on_top());
}

}  // namespace
}  // namespace kelo
