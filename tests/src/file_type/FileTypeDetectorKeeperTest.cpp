#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "src/file_type/FileTypeDetectorKeeper.h"
#include "tests/support/FakeClock.h"
#include "tests/support/TestHost.h"

namespace {

namespace fs = std::filesystem;
using Level = vrn::VrnLogLevel;

constexpr uint64_t kHourMs = 3'600'000;

class FileTypeDetectorKeeperTest : public testing::Test {
 protected:
  FileTypeDetectorKeeperTest() { keeper.Init(); }

  // Each version is a minute younger than the one before, unless it is to look as old.
  void SealScriptSuffix(const std::string& suffix,
                        std::chrono::minutes younger = std::chrono::minutes(1)) {
    host.SealRules("scriptfilter", "<SCRIPT_FILTER><SUFFIX><RULELIST><SUFFIX>" + suffix +
                                       "</SUFFIX><CHECK_SUFFIX_ONLY>1</CHECK_SUFFIX_ONLY>"
                                       "</RULELIST></SUFFIX></SCRIPT_FILTER>");
    fs::last_write_time(path, stamp += younger);
  }

  bool IsScript(std::string_view name) {
    const auto detector = keeper.GetDetector(FileType::kScript);
    return detector && detector->MatchName(name, 1) == FileTypeDetector::Verdict::kMatch;
  }

  TestHost host;
  FakeClock clock;
  FileTypeDetectorKeeper keeper;
  const std::string path = host.app_dir() + "/rule/scriptfilter.data";
  fs::file_time_type stamp = fs::file_time_type::clock::now();
};

TEST_F(FileTypeDetectorKeeperTest, LooksAtARuleFileOnceAnHour) {
  SealScriptSuffix("sh");
  const auto first = keeper.GetDetector(FileType::kScript);
  EXPECT_TRUE(host.Logged(Level::kInfo, "Script rule changed, path:" + path + " time:1 size:1"));

  SealScriptSuffix("py");
  clock.Advance(kHourMs - 1);
  EXPECT_FALSE(IsScript("a.py"));
  clock.Advance(1);
  EXPECT_TRUE(IsScript("a.py"));
  EXPECT_TRUE(host.Logged(Level::kInfo, " time:1 size:0"));
  EXPECT_EQ(first->MatchName("a.sh", 1), FileTypeDetector::Verdict::kMatch);

  clock.Advance(kHourMs);
  EXPECT_TRUE(IsScript("a.py"));
  EXPECT_EQ(host.CountLogged(Level::kInfo, "CreateFileDetector load success, type:1"), 2);

  SealScriptSuffix("bash", std::chrono::minutes(0));
  clock.Advance(kHourMs);
  EXPECT_TRUE(IsScript("a.bash"));
  EXPECT_TRUE(host.Logged(Level::kInfo, " time:0 size:1"));
}

TEST_F(FileTypeDetectorKeeperTest, TheSameFileIsLoadedAgainWhenItComesBack) {
  SealScriptSuffix("sh");
  ASSERT_TRUE(IsScript("a.sh"));

  fs::rename(path, path + ".away");
  clock.Advance(kHourMs);
  EXPECT_FALSE(keeper.GetDetector(FileType::kScript));
  EXPECT_TRUE(host.Logged(Level::kError, "Script rule not found, path:" + path));

  fs::rename(path + ".away", path);
  clock.Advance(kHourMs);
  EXPECT_TRUE(IsScript("a.sh"));
}

TEST_F(FileTypeDetectorKeeperTest, ABrokenFileCostsOnlyItsOwnTypeUntilItChanges) {
  host.SealRules("scriptfilter", "not XML");
  WriteFile(host.app_dir() + "/rule/plusfilter.data", "not sealed");
  for (int hour = 0; hour < 2; ++hour) {
    EXPECT_TRUE(keeper.GetDetector(FileType::kExec));
    EXPECT_FALSE(keeper.GetDetector(FileType::kScript));
    EXPECT_FALSE(keeper.GetDetector(FileType::kWeb));
    EXPECT_FALSE(keeper.GetDetector(FileType::kOther));
    clock.Advance(kHourMs);
  }
  EXPECT_EQ(host.CountLogged(Level::kError, "CreateFileDetector load failed, path:" + path), 1);
  EXPECT_EQ(host.CountLogged(Level::kError, "CreateFileDetector read data failed"), 1);

  SealScriptSuffix("sh");
  EXPECT_TRUE(IsScript("a.sh"));
}

TEST_F(FileTypeDetectorKeeperTest, WorkersKeepTheirDetectorThroughReloads) {
  SealScriptSuffix("sh");
  std::vector<std::jthread> workers;
  for (int i = 0; i < 3; ++i) {
    workers.emplace_back([&](const std::stop_token& stop) {
      while (!stop.stop_requested()) {
        EXPECT_TRUE(IsScript("a.sh"));
        std::this_thread::yield();
      }
    });
  }
  for (int hour = 0; hour < 20; ++hour) {
    SealScriptSuffix("sh");
    clock.Advance(kHourMs);
    keeper.Init();
    EXPECT_TRUE(IsScript("a.sh"));
  }
}

}  // namespace
