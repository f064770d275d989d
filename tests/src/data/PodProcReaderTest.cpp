#include <gtest/gtest.h>

#include "src/data/PodDataContext.h"
#include "src/data/PodProcReader.h"
#include "tests/support/FakePod.h"
#include "tests/support/TestHost.h"

namespace {

using namespace std::string_literals;

class PodProcReaderTest : public testing::Test {
 protected:
  TestHost host_;
  const vrn::scoped_refptr<FakePodService> files_ = vrn::MakeRef<FakePodService>();
  PodDataContext context_{{}, files_, nullptr};
  const PodProcReader reader_{context_};
};

TEST_F(PodProcReaderTest, JoinsAndIndexesTheArguments) {
  const struct {
    std::string raw, cmdline, index;
  } cases[] = {
      {"sh\0-c\0ls\0"s, "sh -c ls", "0,1,3,4,6,7"},
      {"top", "top", "0,2"},
      {"a\0\0"s, "a", "0,0"},
      {"\0a\0\0b "s, "a b ", "0,1,3,5"},
      {"\0"s, "", "0"},
      {std::string(20000, 'x'), std::string(16383, 'x'), "0,16382"},
  };
  for (const auto& test : cases) {
    files_->SetFile("/proc/7/cmdline", {test.raw});
    std::string cmdline;
    std::string index;
    EXPECT_TRUE(reader_.ReadCmdline(7, &cmdline, &index));
    EXPECT_EQ(cmdline, test.cmdline);
    EXPECT_EQ(index, test.index);
  }
}

TEST_F(PodProcReaderTest, ReadsTheStatLineAfterTheWholeName) {
  const std::string rest = " 7 7 0 -1 4194560 1 2 3 4 5 6 7 8 20 0 1 0 4242 1000 50\n";
  const struct {
    std::string line;
    bool whole;
    uint32_t ppid;
  } cases[] = {
      {"7 (sh) S 6" + rest, true, 6},
      {"7 (x) S 1 (y) S 6" + rest, true, 6},
      {"7 (sh) S 6 7", false, 6},
      {"7 (sh) S 99999999999" + rest, false, 0},
      {"7 (sh) ", false, 0},
      {"7 sh S 6" + rest, false, 0},
      {"", false, 0},
  };
  for (const auto& test : cases) {
    files_->SetFile("/proc/7/stat", {test.line});
    uint64_t start_ticks = 1;
    uint32_t ppid = 1;
    EXPECT_EQ(reader_.ReadStat(7, &start_ticks, &ppid), test.whole) << test.line;
    EXPECT_EQ(ppid, test.ppid) << test.line;
    EXPECT_EQ(start_ticks, test.whole ? 4242u : 1u) << test.line;
  }
}

TEST_F(PodProcReaderTest, ItemNeedsTheCommandLineAndTheExecutable) {
  CProcItem item{.pid = 7};
  EXPECT_FALSE(reader_.FillProcItem(&item));
  EXPECT_TRUE(host_.Logged(vrn::VrnLogLevel::kDebug, "read file failed! /proc/7/cmdline"));

  files_->SetFile("/proc/7/cmdline", {"top"});
  EXPECT_FALSE(reader_.FillProcItem(&item));
  EXPECT_TRUE(host_.Logged(vrn::VrnLogLevel::kError, "read link failed! err:2 path:/proc/7/exe"));

  files_->SetLink("/proc/7/exe", "/bin/top");
  EXPECT_TRUE(reader_.FillProcItem(&item));
  EXPECT_EQ(item.exe_name, "top");

  context_.Invalidate();
  EXPECT_FALSE(PodProcReader(context_).FillProcItem(&item));
}

TEST(CgroupTest, TakesTheContainerFromTheDevicesLine) {
  const std::string id(64, 'a');
  const std::pair<std::string, std::string> cases[] = {
      {"9:cpu:/" + std::string(64, 'b') + "\n5:devices:/pod/" + id + "\n1:pids:/\n", id},
      {"5:devices:/pod/" + id.substr(1) + "\n", ""},
      {"5:devices:/pod/" + id, ""},
      {"5:devices:" + id + "\n", ""},
      {"0::/pod/" + id + "\n", ""},
  };
  for (const auto& [text, expected] : cases) {
    std::string found;
    EXPECT_EQ(GetContainerIdFromCgroup(text, &found), !expected.empty()) << text;
    EXPECT_EQ(found, expected);
  }
}

}  // namespace
