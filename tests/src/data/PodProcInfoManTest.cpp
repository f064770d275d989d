#include "src/data/PodProcInfoMan.h"
#include "tests/src/data/PipelineFixture.h"

namespace {

using testing::AllOf;
using testing::Contains;
using testing::HasSubstr;
using testing::Key;
using testing::Not;
using testing::Pair;

constexpr uint32_t kCapacity = 20000;

class PodProcInfoManTest : public PipelineFixture {
 protected:
  void SetUp() override { Start({{"vexa_send_cache_limit", "20"}}); }

  static ProcRef Create(uint32_t pid, uint32_t ppid = 0) {
    return table().FindOrCreateProcInfo("pod", pid, {.ppid = ppid, .force = true});
  }
  static uint64_t References(const ProcRef& record) { return record.Get(&CProcInfo::ref_count); }

  // One pass of the pump, after that many seconds. Answers the sender's and the table's status.
  std::string PumpAfter(int seconds) {
    clock_.AdvanceSeconds(seconds);
    table().FillProcItems(200);
    return Status();
  }
  // Enough execs that the pump does not pause, each without its working directory or with it.
  static void ExecMany(TestPod& pod, uint32_t count, bool complete) {
    for (uint32_t pid = 1; pid <= count; ++pid) {
      std::vector<std::string> records = sandbox::ExecRecords({.pid = pid, .argv = {"x"}});
      if (!complete) records.pop_back();
      for (const std::string& record : records) pod.Emit(record);
    }
  }
};

TEST_F(PodProcInfoManTest, FullTableEvictsTheLeastRecentlyUsed) {
  vrn::CLogMessage::SetLevel(0);
  const ProcRef held = Create(0);
  for (uint32_t pid = 1; pid < kCapacity; ++pid) Create(pid);
  EXPECT_TRUE(table().FindProcInfo("pod", 1));
  Create(kCapacity);
  Create(kCapacity + 1);

  for (uint32_t pid = 0; pid < kCapacity + 2; ++pid) {
    ASSERT_EQ(static_cast<bool>(table().FindProcInfo("pod", pid)), pid != 0 && pid != 2) << pid;
  }
  EXPECT_EQ(References(held), 1u);
  EXPECT_THAT(standin::CollectReport().metrics,
              AllOf(Contains(Pair("kata_proc_total_num", "20002")),
                    Not(Contains(Key("kata_proc_itemfill_drop")))));
  EXPECT_THAT(standin::CollectReport().metrics, Contains(Pair("kata_proc_total_num", "0")));
  EXPECT_THAT(Status(), HasSubstr("KataProcInfoManager==>ProcCacheSize:20000 NeedFill"));
}

TEST_F(PodProcInfoManTest, PodsNeverShareARecord) {
  // Written as pod id, hyphen and signed pid, these two keys would read alike.
  const ProcRef first = table().FindOrCreateProcInfo("a-", 5);
  EXPECT_NE(table().FindOrCreateProcInfo("a", static_cast<uint32_t>(-5)), first);
  EXPECT_NE(table().FindOrCreateProcInfo("a", 5), first);
  EXPECT_EQ(table().FindOrCreateProcInfo("a-", 5), first);
}

TEST_F(PodProcInfoManTest, LinkedParentOutlivesItsPidButALaterProcessIsNoParent) {
  const ProcRef parent = Create(10);
  const ProcRef child = Create(11, 10);
  ASSERT_TRUE(table().LinkParent(child));
  const ProcRef successor = Create(10);
  EXPECT_EQ(table().GetParentProcInfo(child), parent);

  ProcTableLock hold;
  parent->start_time = 1;
  EXPECT_EQ(table().GetParentProcInfo(child), successor);
  EXPECT_EQ(References(parent), 1u);
  successor->start_time = 1;
  EXPECT_FALSE(table().GetParentProcInfo(child));
}

TEST_F(PodProcInfoManTest, PumpLinksAChildToTheParentThatStartedIt) {
  TestPod& pod = AddPod();
  guests_answer_ = false;
  pod.Exec({.pid = 10, .argv = {"bash"}});
  pod.Exec({.pid = 11, .ppid = 10, .argv = {"make"}});
  Run(1);
  // While the child waits for its names, the parent execs again.
  pod.Exec({.pid = 10, .argv = {"python"}});
  Run(8);
  EXPECT_EQ(SentItemOf(kProcType, 11)["pcmdline"], "bash ");
}

TEST_F(PodProcInfoManTest, RecordsThatNameEachOtherAreFreed) {
  const ProcRef first = Create(10, 11);
  table().LinkParent(Create(11, 10));
  table().LinkParent(first);
  ASSERT_EQ(References(first), 3u);
  Create(10);
  Create(11);
  EXPECT_EQ(References(first), 1u);

  // The sanitizer's leak check sees to this one.
  table().LinkParent(Create(12, 12));
  Create(12);
}

TEST_F(PodProcInfoManTest, DescendantsDoNotKeepTheirEvictedAncestors) {
  const ProcRef ancestor = Create(10);
  table().LinkParent(Create(11, 10));
  table().LinkParent(Create(12, 11));
  Create(10);
  EXPECT_EQ(References(ancestor), 2u);
  Create(11);
  EXPECT_EQ(References(ancestor), 1u);
}

TEST_F(PodProcInfoManTest, ChainWalkStopsAtALoop) {
  EXPECT_FALSE(table().ComputeProcChain(Create(7, 7)));
  EXPECT_TRUE(host_.Logged(Level::kWarn, "Kata compute proc chain,pid loop:7 "));
  Create(8, 9);
  EXPECT_FALSE(table().ComputeProcChain(Create(9, 8)));
  EXPECT_TRUE(host_.Logged(Level::kWarn, "Kata compute proc chain,pid loop:8 9 "));
}

TEST_F(PodProcInfoManTest, ChainWalkVisitsAtMost31Records) {
  const ProcRef service = Create(100, 1);
  for (uint32_t pid = 101; pid <= 131; ++pid) Create(pid, pid - 1);
  const ProcRef too_deep = table().FindProcInfo("pod", 131);
  EXPECT_FALSE(table().ComputeProcChain(too_deep));
  EXPECT_TRUE(host_.Logged(Level::kWarn, "Kata compute proc chain, pid chain too large:101"));
  EXPECT_FALSE(PodProcInfoMan::GetServiceProc(too_deep));

  EXPECT_TRUE(table().ComputeProcChain(table().FindProcInfo("pod", 130)));
  EXPECT_TRUE(table().ComputeProcChain(too_deep));
  EXPECT_EQ(PodProcInfoMan::GetServiceProc(too_deep), service);
}

TEST_F(PodProcInfoManTest, PumpPausesWhileFewRecordsWait) {
  TestPod& pod = AddPod();
  ExecMany(pod, 10, true);
  EXPECT_THAT(PumpAfter(0), HasSubstr("SendProcList:0 "));
  AnswerGuestRequests();
  EXPECT_THAT(PumpAfter(5), HasSubstr("SendProcList:0 "));
  EXPECT_THAT(PumpAfter(1), HasSubstr("SendProcList:10 "));

  ExecMany(AddPod("busy"), 11, true);
  PumpAfter(0);
  AnswerGuestRequests();
  EXPECT_THAT(PumpAfter(0), HasSubstr("SendProcList:21 "));
}

TEST_F(PodProcInfoManTest, RecordWaitsTwoSecondsForItsPartsAndFiveForItsNames) {
  TestPod& pod = AddPod();
  ExecMany(pod, 11, false);
  const auto enriched = [&] { return (pod.Find(1).Get(&CProcInfo::part_flags) & ENRICHED) != 0; };
  PumpAfter(2);
  EXPECT_FALSE(enriched());
  PumpAfter(1);
  EXPECT_TRUE(enriched());
  EXPECT_THAT(PumpAfter(1), HasSubstr("SendProcList:0 "));
  EXPECT_THAT(PumpAfter(1), HasSubstr("SendProcList:11 "));
}

TEST_F(PodProcInfoManTest, BacklogTrimDropsWhatWasReplaced) {
  vrn::CLogMessage::SetLevel(0);
  TestPod& pod = AddPod();
  ExecMany(pod, 3, true);
  for (int i = 0; i < 500; ++i) pod.Exec({.pid = 9, .argv = {"loop"}});

  // Of the 483 over the limit, the first three are still in the table.
  table().DelNoCacheProcInfo(483);
  EXPECT_THAT(standin::CollectReport().metrics, Contains(Pair("kata_proc_itemfill_drop", "480")));
  EXPECT_THAT(Status(), HasSubstr("NeedFillProcCount: 23\n"));
}

TEST_F(PodProcInfoManTest, PumpTrimsTheBacklogOnceInFiveSeconds) {
  vrn::CLogMessage::SetLevel(0);
  TestPod& pod = AddPod();
  const auto flood = [&] {
    for (int i = 0; i < 1000; ++i) pod.Exec({.pid = 9, .argv = {"loop"}});
  };
  // The limit is 20, and the one record that is in the table is spared.
  flood();
  EXPECT_THAT(PumpAfter(0), HasSubstr("NeedFillProcCount: 21\n"));
  flood();
  EXPECT_THAT(PumpAfter(4), HasSubstr("NeedFillProcCount: 1021\n"));
  EXPECT_THAT(PumpAfter(1), HasSubstr("NeedFillProcCount: 21\n"));
}

TEST_F(PodProcInfoManTest, FloodIsBoundedWhileThePumpStandsStill) {
  vrn::CLogMessage::SetLevel(0);
  const auto list = [](const char* pod_id) {
    return table().FindOrCreateProcInfo(pod_id, 9, {.force = true, .need_fill = true});
  };
  const ProcRef bystander = list("quiet");
  const ProcRef oldest = list("loud");
  const auto flood = [&] {
    for (uint32_t i = 0; i < 2 * kCapacity; ++i) list("loud");
  };

  Reconfigure({{"vexa_send_cache_limit", "30000"}});
  flood();
  EXPECT_THAT(Status(), HasSubstr("NeedFillProcCount: 40002\n"));

  Reconfigure({});
  flood();
  const uint64_t dropped = std::stoull(standin::CollectReport().metrics["kata_proc_itemfill_drop"]);
  EXPECT_NEAR(dropped, 2 * kCapacity, 100);
  EXPECT_EQ(References(oldest), 1u);
  EXPECT_EQ(References(bystander), 3u);  // the table and the list still hold it
}

}  // namespace
