#include <sys/resource.h>

#include <csignal>
#include <filesystem>

#include "host/api/StringUtil.h"
#include "src/data/DataFilter/ProcRuleMgr.h"
#include "tests/src/data/DataFilter/FilterFixture.h"

namespace kata {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;

class ProcChainProfileRuleTest : public FilterFixture {
 protected:
  void StartWith(const Values& settings) {
    std::string xml;
    for (const auto& [name, text] : settings) xml += Tag(name, text);
    Start(Tag("PROC", Profile(xml)));
  }
  static uint32_t CacheSize() {
    return CProcChainRuleMgr::GetInstance()->GetProcProfileCacheCount();
  }
  // One of any ten calls looks at the schedule. These add no key.
  void OfferToSave() { Repeat({{"cmd_chain", "[]"}, {"srv_cmd", "init"}}, 10); }
  void Save() {
    clock.AdvanceSeconds(3600);
    OfferToSave();
  }
  std::vector<std::string> SavedLines() const {
    return vrn::CStringUtil::stringSplit(ReadFile(cache_path), "\n", false);
  }

  const std::string cache_path = host.temp() / "globalcfg/cache/kata_ccpcache_proc";
};

TEST_F(ProcChainProfileRuleTest, LearnsTwiceAsFastInItsFirstWeek) {
  StartWith({});
  clock.AdvanceSeconds(604799);
  EXPECT_EQ(Repeat(Chain("a"), 7), ".....##");
  clock.AdvanceSeconds(1);
  EXPECT_EQ(Repeat(Chain("b"), 12), "..........##");

  Reload(Tag("PROC", Profile("")));
  EXPECT_EQ(Repeat(Chain("b"), 1), "#");
}

TEST_F(ProcChainProfileRuleTest, CountsOnlyEventsWithAChainAServiceAndTheForcedFields) {
  StartWith({{"FIELD", "uid"}});
  for (const Values& lacking : {Values{{"cmd_chain", "N/A"}}, Values{{"cmd_chain", "garbage"}},
                                Values{{"srv_cmd", "N/A"}}}) {
    Values event = Chain("a", lacking);
    event["uid"] = "0";
    EXPECT_THAT(Proc(event), testing::FieldsAre(false, "P0", "", false));
  }
  EXPECT_THAT(Proc(Chain("a")), testing::FieldsAre(false, "P0", "{a}", false));
  EXPECT_EQ(CacheSize(), 0u);

  for (const char* limit : {"COUNT_LIMIT", "SIZE_LIMIT"}) {
    Reload(Tag("PROC", Profile(Tag(limit, "0"))));
    EXPECT_THAT(Proc(Chain("a")), testing::FieldsAre(false, "P0", "", false));
  }
}

TEST_F(ProcChainProfileRuleTest, TheModeChoosesTheCacheThatDecides) {
  using testing::FieldsAre;
  StartWith({{"CMDLINE_LIMIT", "1"}, {"COUNT_LIMIT", "2"}, {"COUNT_LIMIT_NEW", "1"}});
  filter->SetProfileMode(0);
  EXPECT_THAT(Proc(Chain("a1111")), FieldsAre(false, "P1", "{a1111}", false));
  EXPECT_THAT(Proc(Chain("a1111")), FieldsAre(false, "P1", "{a1111}", false));

  filter->SetProfileMode(2);
  EXPECT_THAT(Proc(Chain("a1111")), FieldsAre(true, "P1", "{a1111}", false));
  EXPECT_THAT(Proc(Chain("a2222")), FieldsAre(false, "P2", "{a2222}", true));
  EXPECT_EQ(CacheSize(), 2u);

  filter->SetProfileMode(1);
  EXPECT_THAT(Proc(Chain("a3333")), FieldsAre(true, "P1", "{a[NUM(4)]}", true));
  EXPECT_EQ(CacheSize(), 1u);

  filter->SetProfileMode(7);
  EXPECT_THAT(Proc(Chain("a3333")), FieldsAre(false, "P3", "{a3333}", true));
}

TEST_F(ProcChainProfileRuleTest, CountsStartAgainWithEachWindow) {
  StartWith({{"TIME_LIMIT", "60"}, {"COUNT_LIMIT", "1"}, {"COUNT_LIMIT_NEW", "1"}});
  for (const int mode : {0, 1}) {
    filter->SetProfileMode(mode);
    EXPECT_EQ(Repeat(Chain("a"), 2), ".#");
    clock.AdvanceSeconds(59);
    EXPECT_EQ(Repeat(Chain("a"), 1), "#");
    clock.AdvanceSeconds(1);
    EXPECT_EQ(Repeat(Chain("a"), 2), ".#");
  }

  // Once an hour, what has run out is swept away.
  clock.AdvanceSeconds(3600 - 120);
  Proc(Chain("b"));
  EXPECT_EQ(CacheSize(), 2u);
  clock.AdvanceSeconds(1);
  Repeat(Chain("b"), 2);
  EXPECT_EQ(CacheSize(), 1u);
  for (const char* line :
       {"cmdchain cache limit:100000 and over time cache clean now size :[0] cache type [proc]",
        "cmdchain cache new limit:100000 and over time cache clean now size :[1] cache type "
        "[proc]"}) {
    EXPECT_EQ(host.CountLogged(Level::kInfo, line), 1);
  }
}

TEST_F(ProcChainProfileRuleTest, AWhitelistedKeyStillPassesOncePerInterval) {
  StartWith({{"TIME_MIN_INTERVAL", "100"}, {"COUNT_LIMIT_NEW", "1"}});
  EXPECT_EQ(Repeat(Chain("a"), 2), ".#");
  clock.AdvanceSeconds(99);
  EXPECT_EQ(Repeat(Chain("a"), 1), "#");
  clock.AdvanceSeconds(1);
  EXPECT_EQ(Repeat(Chain("a"), 2), ".#");
}

TEST_F(ProcChainProfileRuleTest, AFullCacheLosesItsLeastRecentlySeenKeys) {
  StartWith({{"SIZE_LIMIT", "9"}});
  for (const char* command : {"0", "1", "2", "3", "4", "5", "6", "7", "8", "0", "9"}) {
    clock.AdvanceSeconds(1);
    Proc(Chain(command));
  }
  EXPECT_EQ(CacheSize(), 10u);
  EXPECT_EQ(Proc(Chain("0")).mark, "P1");
  EXPECT_EQ(CacheSize(), 7u);
  EXPECT_EQ(Proc(Chain("4")).mark, "P5");
  EXPECT_EQ(Proc(Chain("3")).mark, "P11");

  EXPECT_TRUE(host.Logged(Level::kInfo, "cmdchain new cache limit:9 cache type [proc]"));
  EXPECT_EQ(standin::CollectReport().metrics["kata_proc_profile_cache_limit"], "1");
  EXPECT_FALSE(standin::CollectReport().metrics.contains("kata_proc_profile_cache_limit"));
}

TEST_F(ProcChainProfileRuleTest, WhatWasLearnedSurvivesARestart) {
  StartWith({{"FIELD", "uid"}, {"MD5_CALC_LIMIT", "20"}});
  const Values events[] = {
      Chain("ls -l ", {{"uid", "0"}}),
      Chain("abcdef", {{"uid", "0"}, {"srv_cmd", ""}, {"srv_comm", "sshd1"}}),
      Chain("abcdefg", {{"uid", "0"}, {"srv_cmd", ""}, {"srv_comm", "sshd1"}}),
  };
  for (const Values& event : events) {
    Repeat(event, 5);
    clock.AdvanceSeconds(1);
    Proc(event);
  }
  Save();
  EXPECT_THAT(SavedLines(),
              ElementsAre("1700000001 6 1700000000 {ls -l }0 N/A ",
                          "1700000002 6 1700000001 {abcdef}0 N/A sshd1 ",
                          "1700000003 6 1700000002 {abcde_f1e707884ff64db3971143f24a49871c"));
  EXPECT_EQ(fs::status(cache_path).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  Restart();
  for (const Values& event : events) EXPECT_EQ(Repeat(event, 2), ".#");
}

TEST_F(ProcChainProfileRuleTest, SavesAfterTenMinutesAndThenHourly) {
  StartWith({});
  Proc(Chain("a"));
  for (const int wait : {600, 3599}) {
    fs::remove(cache_path);
    clock.AdvanceSeconds(wait);
    OfferToSave();
    EXPECT_FALSE(fs::exists(cache_path));
    clock.AdvanceSeconds(1);
    OfferToSave();
    EXPECT_TRUE(fs::exists(cache_path));
  }
}

TEST_F(ProcChainProfileRuleTest, AGuestCannotWriteLinesOfItsOwn) {
  WriteFile(cache_path, "untouched");
  StartWith({});
  for (const char* command : {R"(x}\n1 99 1 {evil)", R"(x\ry)", R"(x\u0000y)"})
    Proc(Chain(command));
  Save();
  EXPECT_EQ(ReadFile(cache_path), "untouched");

  Proc(Chain("a"));
  Save();
  EXPECT_THAT(SavedLines(), ElementsAre(testing::EndsWith(" {a}N/A ")));
}

TEST_F(ProcChainProfileRuleTest, TheMostRecentlySeenEntriesAreSavedOldestFirst) {
  std::string content;
  std::vector<std::string> expected;
  for (int i = 0; i < 7000; ++i) {
    const std::string line = std::to_string(i) + " 1 0 key " + std::to_string(i * 7 % 7001);
    content += line + "\n";
    if (i >= 7000 - 5120) expected.push_back(line);
  }
  WriteFile(cache_path, content);
  StartWith({});
  Save();
  EXPECT_EQ(SavedLines(), expected);
}

TEST_F(ProcChainProfileRuleTest, MalformedLinesDoNoHarm) {
  WriteFile(cache_path,
            "\n1 2 3\n1 2 3 \nword\n"
            " 1 99 1 {a}N/A \r\n"
            "1 0 1 {a}N/A \n"
            "x -1 9223372036854775807 {b}N/A ");
  StartWith({{"TIME_LIMIT", "4294967295"}});
  EXPECT_EQ(CacheSize(), 2u);
  EXPECT_EQ(Repeat(Chain("a"), 2), ".#");
  EXPECT_EQ(Repeat(Chain("b"), 2), "..");
  EXPECT_EQ(Proc(Chain("c")).mark, "P3");
}

TEST_F(ProcChainProfileRuleTest, AFailedSaveKeepsTheOldFile) {
  WriteFile(cache_path, "1 1 1 old\n");
  StartWith({});
  Proc(Chain("a"));

  // The disk is full after a few bytes.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit usual;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &usual), 0);
  const rlimit tight = {12, usual.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
  Save();
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &usual), 0);

  EXPECT_TRUE(host.Logged(Level::kWarn, "kata ccp log file open err:" + std::to_string(EFBIG)));
  EXPECT_EQ(ReadFile(cache_path), "1 1 1 old\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(cache_path).parent_path()), {}), 1);
  Save();
  EXPECT_EQ(SavedLines().size(), 2u);
}

TEST_F(ProcChainProfileRuleTest, WithoutADirectoryItLearnsInMemory) {
  fs::remove(host.temp() / "globalcfg");
  StartWith({});
  EXPECT_EQ(host.CountLogged(Level::kWarn, "kata mk cache dir err"), 3);
  EXPECT_EQ(host.CountLogged(Level::kInfo, "kata ccp cache patch empty"), 3);
  EXPECT_EQ(Repeat(Chain("a"), 6), ".....#");
  Save();
  EXPECT_TRUE(host.Logged(Level::kWarn, "kata ccp log file open err:"));
}

}  // namespace
}  // namespace kata
