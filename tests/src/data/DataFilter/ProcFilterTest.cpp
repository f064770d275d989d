#include <malloc.h>

#include <filesystem>
#include <thread>

#include "src/data/DataFilter/FilterMetrics.h"
#include "src/data/DataFilter/ProcRuleMgr.h"
#include "tests/src/data/DataFilter/FilterFixture.h"

namespace kata {
namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::IsSupersetOf;
using testing::Key;
using testing::Not;
using testing::Pair;

using ProcFilterTest = FilterFixture;

IMtInfo::Metrics Metrics() { return standin::CollectReport().metrics; }

TEST_F(ProcFilterTest, TheMarkNamesTheRuleThatDecided) {
  const std::string rules = Allow("pid", "1", 7) + MergeBy("pid");
  Start(Tag("PROC", rules) + Tag("CONNECT", rules) + Tag("PROCFILE", rules));

  // A static match reaches neither of the rules that would count it.
  for (int i = 0; i < 2; ++i) {
    const Outcome allowed = Proc(Chain("ls", {{"pid", "1"}}));
    EXPECT_TRUE(allowed.filtered);
    EXPECT_EQ(allowed.mark, "S7");
    EXPECT_EQ(allowed.ccp, "");
  }
  EXPECT_EQ(Connect({{"pid", "1"}}).mark, "S7");
  EXPECT_EQ(File({{"pid", "1"}}).mark, "S7");

  const Values other = Chain("ls", {{"pid", "2"}});
  const Outcome first = Proc(other);
  EXPECT_FALSE(first.filtered);
  EXPECT_EQ(first.mark, "P1");
  EXPECT_EQ(first.ccp, "{ls}");
  EXPECT_EQ(Proc(other).mark, "B1");
  EXPECT_EQ(Connect(other).mark, "P2");
  EXPECT_EQ(Connect(other).mark, "B2");

  // File events are never merged, but they are learned.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(File(other).filtered);
  const Outcome learned = File(other);
  EXPECT_TRUE(learned.filtered);
  EXPECT_EQ(learned.mark, "P3");
  EXPECT_EQ(File({{"pid", "2"}}).mark, "P0");
}

TEST_F(ProcFilterTest, SwitchesChooseWhichRulesAreAsked) {
  const Values event = Chain("ls", {{"pid", "1"}});
  EXPECT_EQ(Proc(event).mark, "0");
  Start(Tag("PROC", Allow("pid", "1", 7) + MergeBy("pid")));

  filter->SetLevel(0);
  Outcome kept = {.mark = "N/A"};
  EXPECT_FALSE(filter->FilterConnect(&kept.mark, &kept.ccp, &kept.log_match, {}, 0));
  EXPECT_EQ(kept.mark, "N/A0");
  EXPECT_EQ(Repeat(event, 2), "..");

  for (const auto& [level, in_use] : {std::pair(-1, -1), {5, 2}}) {
    filter->SetLevel(level);
    EXPECT_EQ(filter->GetLevel(), in_use);
    EXPECT_EQ(Proc(event).mark, "S7");
  }

  filter->SetBasicFilter(false);
  EXPECT_EQ(Repeat(event, 6), ".....#");
}

TEST_F(ProcFilterTest, AModeSetBeforeTheStartIsKept) {
  filter->SetProfileMode(0);
  Start(Tag("PROC", Profile(Tag("COUNT_LIMIT", "2"))));
  EXPECT_EQ(Repeat(Chain("ls"), 3), "..#");
}

TEST_F(ProcFilterTest, AFailedStartCanBeRepeatedAndASecondStartForgetsNothing) {
  EXPECT_FALSE(filter->Init());
  EXPECT_TRUE(host.Logged(Level::kError, "kata proc filter rule path not exists:" + RulePath()));
  EXPECT_TRUE(host.Logged(Level::kWarn, "kata proc chain rule load fail."));
  EXPECT_THAT(engine.PendingDelays(), IsEmpty());

  Start(Tag("PROC", Allow("pid", "1", 7)));
  EXPECT_TRUE(host.Logged(Level::kInfo, "kata load proc chain rule ok."));
  EXPECT_EQ(Repeat(Chain("ls"), 5), ".....");

  EXPECT_TRUE(filter->Init());
  EXPECT_EQ(Proc({{"pid", "1"}}).mark, "S7");
  EXPECT_EQ(Repeat(Chain("ls"), 1), "#");
  EXPECT_THAT(engine.PendingDelays(), ElementsAre(kReloadMs));
}

TEST_F(ProcFilterTest, TheFileIsReadAgainOnlyWhenItsTimeHasChanged) {
  // As in an image that was built reproducibly.
  WriteRules(Tag("PROC", Allow("pid", "1", 7)));
  SetRuleFileTime(0);
  ASSERT_TRUE(filter->Init());

  WriteRules(Tag("PROC", Allow("pid", "1", 8)));
  SetRuleFileTime(0);
  engine.Advance(kReloadMs);
  EXPECT_EQ(Proc({{"pid", "1"}}).mark, "S7");

  SetRuleFileTime(1);
  engine.Advance(kReloadMs);
  EXPECT_EQ(Proc({{"pid", "1"}}).mark, "S8");
  EXPECT_EQ(host.CountLogged(Level::kInfo, "periodic rule load ok, path:" + RulePath()), 1);
}

TEST_F(ProcFilterTest, ABadFileIsTriedAtEveryTickAndTheRulesStay) {
  Start(Tag("PROC", Allow("pid", "1", 7)));
  const std::string sealed = ReadFile(RulePath());
  const auto replace = [&](const std::string& path, const std::string& content) {
    WriteFile(path, content);
    SetRuleFileTime(1);
  };
  const std::pair<std::function<void()>, const char*> cases[] = {
      {[&] { std::filesystem::remove(RulePath()); }, "rule path not exists"},
      {[&] { replace(RulePath(), sealed.substr(0, sealed.size() - 1)); }, "rule decryto fail."},
      {[&] { WriteRuleText(""); }, "kata proc chain rule emple."},
      {[&] { WriteRuleText("<PROCCHAIN><PROC><STATIC_WHITELIST/>"); }, "parse proc chain fail:"},
      {[&] { WriteRuleText("<PROC><STATIC_WHITELIST/></PROC>"); }, "kata proc chain no root ele"},
      {[&] { replace(host.app_dir() + "/rule/key", std::string(32, 'k')); }, "rule decryto fail."},
  };
  for (const auto& [spoil, line] : cases) {
    SCOPED_TRACE(line);
    const int before = host.CountLogged(line);
    spoil();
    engine.Advance(2 * kReloadMs);
    EXPECT_EQ(host.CountLogged(line) - before, 2);
    EXPECT_EQ(Proc({{"pid", "1"}}).mark, "S7");
  }
  EXPECT_EQ(host.CountLogged(Level::kWarn, "periodic rule load fail"), 2 * std::ssize(cases));
}

TEST_F(ProcFilterTest, ATimerThatCannotBeArmedIsReported) {
  WriteRules("");
  engine.RefuseTimers(true);
  EXPECT_FALSE(filter->Init());
  EXPECT_TRUE(host.Logged(Level::kWarn, "kata proc chain rule timer register fail"));

  engine.RefuseTimers(false);
  ASSERT_TRUE(filter->Init());
  engine.RefuseTimers(true);
  engine.Advance(kReloadMs);
  EXPECT_TRUE(host.Logged(Level::kError, "kata proc chain rule timer rearm fail"));

  engine.RefuseTimers(false);
  ASSERT_TRUE(filter->Init());
  EXPECT_THAT(engine.PendingDelays(), ElementsAre(kReloadMs));
}

TEST_F(ProcFilterTest, StopEndsReloadsAndMetricsButNotFiltering) {
  Start(Tag("PROC", Allow("pid", "1", 7)));
  filter->Stop();
  EXPECT_THAT(engine.PendingDelays(), IsEmpty());
  EXPECT_EQ(Proc({{"pid", "1"}}).mark, "S7");
  EXPECT_THAT(Metrics(), IsEmpty());

  ASSERT_TRUE(filter->Init());
  EXPECT_THAT(Metrics(), Contains(Pair("kata_proc_static_filter_count", "1")));
}

TEST_F(ProcFilterTest, ReleaseTakesTheManagerTheTimerAndTheMonitoringAlong) {
  Start("");
  ASSERT_TRUE(filter->Init());
  CProcFilter::Release();
  EXPECT_EQ(CProcChainRuleMgr::GetInstance(), nullptr);
  EXPECT_THAT(engine.PendingDelays(), IsEmpty());
  EXPECT_THAT(standin::CollectReport().status, IsEmpty());
}

TEST_F(ProcFilterTest, MetricsCountEachOutcomeOnce) {
  const std::string learn_at_once = Profile(Tag("COUNT_LIMIT_NEW", "1"));
  Start(Tag("PROC", Allow("pid", "1", 7)) + Tag("CONNECT", MergeBy("pid")) +
        Tag("PROCFILE", learn_at_once));
  filter->SetLevel(5);
  Proc({{"pid", "1"}}, 10);
  Proc({{"pid", "2"}}, 20);
  for (const int length : {100, 200, 400}) {
    Connect({{"pid", "1"}}, length);
    File(Chain("ls"), length);  // its key adds 4
  }

  const IMtInfo::Metrics lasting = {{"kata_proc_filter_level", "5"},
                                    {"kata_connect_merge_cache_count", "1"},
                                    {"kata_procfile_profile_cache_count", "1"}};
  IMtInfo::Metrics expected = {
      {"kata_proc_filter_total_count", "2"},       {"kata_proc_filter_total_length", "30"},
      {"kata_proc_static_filter_count", "1"},      {"kata_proc_static_filter_length", "10"},
      {"kata_proc_profile_no_ccp_count", "1"},     {"kata_connect_profile_no_ccp_count", "1"},
      {"kata_connect_filter_total_count", "3"},    {"kata_connect_filter_total_length", "700"},
      {"kata_connect_merge_filter_count", "2"},    {"kata_connect_merge_filter_length", "600"},
      {"kata_procfile_filter_total_count", "3"},   {"kata_procfile_filter_total_length", "712"},
      {"kata_procfile_profile_filter_count", "2"}, {"kata_procfile_profile_filter_length", "608"}};
  expected.insert(lasting.begin(), lasting.end());
  EXPECT_EQ(Metrics(), expected);
  EXPECT_EQ(Metrics(), lasting);

  EXPECT_THAT(standin::CollectReport().status,
              testing::UnorderedElementsAre(
                  "CProcFilter_Kata==>ProcFilterCache:1,ConnectFilterCache:1,ProcFileFilterCache:1",
                  "Kata ProcChainRule==>ProcMergeSize:0,ProcProfileSize:0,ConnMergeSize:1,"
                  "ConnProfileSize:0,ProcFileMergeSize:0,ProcFileProfileSize:1"));
}

// No rule file makes the rules merge file events or overflow a field-list cache, so the meters and
// the rules' numbers are also given here.
TEST_F(ProcFilterTest, EveryMetricGoesOutUnderTheNameThatTheServerKnows) {
  const char* const names[] = {
      "kata_proc_filter_total_count",
      "kata_proc_merge_filter_count",
      "kata_proc_profile_filter_count",
      "kata_proc_static_filter_count",
      "kata_proc_filter_total_length",
      "kata_proc_merge_filter_length",
      "kata_proc_profile_filter_length",
      "kata_proc_static_filter_length",
      "kata_proc_profile_no_ccp_count",
      "kata_connect_filter_total_count",
      "kata_connect_merge_filter_count",
      "kata_connect_profile_filter_count",
      "kata_connect_static_filter_count",
      "kata_connect_filter_total_length",
      "kata_connect_merge_filter_length",
      "kata_connect_profile_filter_length",
      "kata_connect_static_filter_length",
      "kata_connect_profile_no_ccp_count",
      "kata_procfile_filter_total_count",
      "kata_procfile_merge_filter_count",
      "kata_procfile_profile_filter_count",
      "kata_procfile_static_filter_count",
      "kata_procfile_filter_total_length",
      "kata_procfile_merge_filter_length",
      "kata_procfile_profile_filter_length",
      "kata_procfile_static_filter_length",
      "kata_procfile_profile_no_ccp_count",
      "kata_proc_filter_level",
      "kata_proc_merge_cache_count",
      "kata_proc_profile_cache_count",
      "kata_connect_merge_cache_count",
      "kata_connect_profile_cache_count",
      "kata_procfile_merge_cache_count",
      "kata_procfile_profile_cache_count",
      "kata_proc_profile_cache_limit",
      "kata_connect_profile_cache_limit",
      "kata_procfile_profile_cache_limit",
      "kata_proc_profile_cpf_cache_limit",
      "kata_connect_profile_cpf_cache_limit",
      "kata_procfile_profile_cpf_cache_limit",
      "kata_proc_first_work_time",
      "kata_conn_first_work_time",
      "kata_procfile_first_work_time",
      "kata_proc_work_time",
      "kata_conn_work_time",
      "kata_procfile_work_time",
  };
  Start("");
  IMtInfo::Metrics metrics = Metrics();

  PerKind<FilterMeter> meters;
  clock.AdvanceSeconds(1);
  for (const EventKind kind : kEventKinds) {
    for (const FilterResult result : {FilterResult::kPassed, FilterResult::kMerge,
                                      FilterResult::kProfile, FilterResult::kStatic}) {
      meters[kind].AddCounter(result, 1);
    }
    meters[kind].AddNoCcp();
    meters[kind].UpdateWorkTime();
    CollectMeterMetrics(kind, &meters[kind], &metrics);
  }
  const PerKind<uint32_t> ones = {{1, 1, 1}};
  AddRuleMetrics({ones, ones, ones, ones}, &metrics);

  std::vector<std::string> sent;
  for (const auto& [name, value] : metrics) sent.push_back(name);
  EXPECT_THAT(sent, testing::UnorderedElementsAreArray(names));
}

TEST_F(ProcFilterTest, WorkTimesAreSetOnce) {
  Start(Tag("CONNECT", Allow("pid", "1", 7)));
  clock.AdvanceSeconds(10);
  Connect({}, 40);
  Connect({{"pid", "1"}}, 60);
  EXPECT_THAT(Metrics(), Not(Contains(Key("kata_conn_work_time"))));

  for (int i = 0; i < 2; ++i) {
    clock.AdvanceSeconds(10);
    Connect({}, 39);
    Connect({{"pid", "1"}}, 61);
    EXPECT_THAT(Metrics(), IsSupersetOf({Pair("kata_conn_first_work_time", "10"),
                                         Pair("kata_conn_work_time", "20")}));
  }
}

TEST_F(ProcFilterTest, StatisticsDependOnBothLevels) {
  Start(Tag("PROC", Allow("pid", "1", 7)));
  const struct {
    int statistic_level;
    int level;
    size_t reports;
  } cases[] = {{1, 1, 0}, {0, 2, 0}, {-1, 2, 0}, {2, 0, 0}, {1, 2, 1}, {2, 1, 1}, {1, 5, 1}};
  filter->SetLevel(2);
  Proc({{"pid", "1"}});  // schedules the first report
  for (const auto& [statistic_level, level, reports] : cases) {
    filter->SetStatisticLevel(statistic_level);
    filter->SetLevel(level);
    clock.AdvanceSeconds(1200);
    host.ForgetSent();
    Proc({{"pid", "1"}});
    EXPECT_EQ(host.Sent("T_MSG_FILTER_COUNT").size(), reports) << statistic_level << " " << level;
  }
}

TEST_F(ProcFilterTest, EachKindReportsUnderItsNameAndItsOwnTimeField) {
  const std::string rule = Allow("pid", "1", 7);
  Start(Tag("PROC", rule) + Tag("CONNECT", rule) + Tag("PROCFILE", rule));
  filter->SetLevel(2);
  const Values event = {{"pid", "1"}, {"time", "T"}, {"event_time", "E"}};
  for (int round = 0; round < 2; ++round) {
    Proc(event);
    Connect(event);
    File(event);
    clock.AdvanceSeconds(1199);
  }
  const auto report = [](const std::string& kind, const std::string& bucket) {
    return testing::Field(
        &standin::Message::payload,
        testing::StartsWith(R"({"k":")" + kind + R"(","v":[{"c":"S7","d":[{"a":")" + bucket +
                            R"(","b":"2"}]}])"));
  };
  EXPECT_THAT(host.Sent("T_MSG_FILTER_COUNT"),
              ElementsAre(report("proc", "E"), report("connect", "T"), report("procfile", "E")));
}

TEST_F(ProcFilterTest, MatchesSeeWholeRulesWhileEverythingElseGoesOn) {
  const auto rules = [](int rule_id) {
    const std::string section = Allow("pid", "1", rule_id) + MergeBy("pid") + Profile("");
    return Tag("PROC", section) + Tag("PROCFILE", section);
  };
  Start(rules(7));
  filter->SetStatisticLevel(2);

  std::atomic<bool> done = false;
  const auto until_done = [&done](std::function<void()> step) {
    return std::jthread([&done, step] {
      do step();
      while (!done);
    });
  };
  const auto old_or_new = testing::AnyOf("S7", "S8");
  const std::jthread threads[] = {
      until_done([&] {
        EXPECT_THAT(Proc({{"pid", "1"}}).mark, old_or_new);
        Proc(Chain("ls", {{"pid", "2"}}));
      }),
      until_done([&] {
        EXPECT_THAT(File({{"pid", "1"}}).mark, old_or_new);
        File(Chain("ls"));
      }),
      until_done([&] {
        filter->SetProfileMode(2);
        filter->SetLevel(2);
        standin::CollectReport();
      }),
  };
  for (int i = 0; i < 50; ++i) Reload(rules(7 + i % 2));
  std::jthread([&] { filter->Stop(); }).join();
  done = true;
  EXPECT_EQ(host.CountLogged("periodic rule load ok"), 50);
}

TEST_F(ProcFilterTest, HugeCommandLinesAreToldApartButNotKept) {
  constexpr int kCommands = 100;
  const std::string stem(100'000, '-');
  const auto event = [&](int number) {
    const std::string command = stem + std::to_string(number);
    return Chain(command, {{"cmdline", command}});
  };
  Start(Tag("PROC", MergeBy("cmdline") + Profile(Tag("COUNT_LIMIT", "1"))));
  filter->SetProfileMode(2);

  // A sanitizer has a heap of its own, which this figure does not see.
  const size_t heap_before = mallinfo2().uordblks;
  for (int number = 0; number < kCommands; ++number) {
    EXPECT_FALSE(Proc(event(number)).filtered);
    EXPECT_THAT(Proc(event(number)).mark, testing::StartsWith("B"));
  }
  EXPECT_LT(mallinfo2().uordblks, heap_before + kCommands * stem.size() / 10);

  filter->SetBasicFilter(false);
  EXPECT_EQ(Repeat(event(0), 1) + Repeat(event(kCommands), 2), "#.#");
}

TEST_F(ProcFilterTest, TheExampleRulesFilterOnlyTheIdleProcessAndFloods) {
  WriteRuleText(ReadFile(BRENLO_SOURCE_DIR "/rules/procchain.xml"));
  ASSERT_TRUE(filter->Init());
  EXPECT_EQ(Proc({{"filepath", "/pause"}, {"cmdline", "/pause "}, {"ppid", "1"}}).mark, "S1");

  const Values event = Chain(
      "ls", {{"container_id", "c"}, {"filepath", "/bin/ls"}, {"cmdline", "ls "}, {"uid", "0"}});
  EXPECT_EQ(Repeat(event, 101), std::string(100, '.') + "#");
  for (int i = 0; i < 20; ++i) EXPECT_FALSE(Connect(event).filtered || File(event).filtered);
}

TEST_F(ProcFilterTest, AManagerWithoutRulesLoadsAndMatchesNothing) {
  Start(Tag("PROC", Allow("pid", "1", 7) + MergeBy("pid")));
  CProcChainRuleMgr* manager = CProcChainRuleMgr::GetInstance();
  manager->ReleaseRules();
  filter->SetProfileMode(0);
  EXPECT_FALSE(manager->LoadRuleFile(RulePath()));
  EXPECT_EQ(Repeat(Chain("ls", {{"pid", "1"}}), 2), "..");
  EXPECT_THAT(Metrics(), Not(Contains(Key(testing::HasSubstr("cache")))));
}

}  // namespace
}  // namespace kata
