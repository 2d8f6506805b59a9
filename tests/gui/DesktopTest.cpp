/*
 * Keeps a suite's desktop in static fields, so one Desktop serves every test of a suite.
 * StartDesktop records what is missing and starts the desktop only when nothing is, SetUp checks
 * that state before each test, and TearDownTestSuite ends it.
 */
#include "tests/gui/DesktopTest.h"

namespace kelo::test {

namespace fs = std::filesystem;

void DesktopTest::StartDesktop(std::string missing, WhenMissing when) {
  missing_ = std::move(missing);
  when_missing_ = when;
  if (missing_.empty()) desktop_ = new Desktop(kScreenWidth, kScreenHeight);
}

void DesktopTest::TearDownTestSuite() {
  delete desktop_;
  // Reset so that a later suite does not see the deleted desktop.
  desktop_ = nullptr;
}

void DesktopTest::SetUp() {
  if (!missing_.empty()) {
    const std::string why = "missing:" + missing_ + " (tools/setup.sh installs them)";
    if (when_missing_ == WhenMissing::kSkip) GTEST_SKIP() << why;
    FAIL() << why;
  }
  ASSERT_TRUE(desktop_ && desktop_->ready()) << "the virtual desktop did not start";
}

fs::path DesktopTest::InSandbox(const fs::path& name, const std::vector<std::uint8_t>& bytes) const {
  WriteFile(sandbox_ / name, bytes);
  return sandbox_ / name;
}

std::string DesktopTest::TestName() {
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  return test ? test->name() : "test";
}

}  // namespace kelo::test
