#include "src/data/DataConsumer.h"
#include "tests/src/data/PipelineFixture.h"

namespace {

using namespace std::string_literals;
using sandbox::ExecSample;
using sandbox::kSecondNs;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

class DataConsumerTest : public PipelineFixture {
 protected:
  void SetUp() override {
    Start({{"vexa_proc_chain", "1"}});
    pod_ = &AddPod();
  }

  static bool IsValid(const TestPod& pod, std::string_view body) {
    return pod.consumer->IsValidSample(*MakePackage(body));
  }

  TestPod* pod_ = nullptr;
};

TEST_F(DataConsumerTest, ChecksHeaderAndSwitches) {
  const std::string process = sandbox::HeaderRecord(1, 9);
  EXPECT_TRUE(IsValid(*pod_, process));
  EXPECT_FALSE(IsValid(*pod_, sandbox::HeaderRecord(4, 1)));
  EXPECT_FALSE(IsValid(AddPod("off", {{"vexa_pod_safe", "0"}}), "short"));
  EXPECT_EQ(host_.CountLogged(Level::kError, ""), 0);

  EXPECT_FALSE(IsValid(*pod_, process.substr(0, 7)));
  EXPECT_TRUE(host_.Logged(Level::kError, "DataConsumer ProcessData body length error! size:7"));
  EXPECT_FALSE(IsValid(*pod_, "UDTM\1\0\1\1"s));
  EXPECT_FALSE(IsValid(*pod_, "TDTM\2\0\1\1"s));
  EXPECT_TRUE(host_.Logged(Level::kError, "ProcessData header error! magic:4d544454 proto:2"));

  const struct {
    uint8_t major;
    const char* key;
    std::string name;
  } families[] = {{1, "vexa_proc_info", "MULTIDATA_PROCESS"},
                  {2, "vexa_tcp_netstat", "CONF_TCP_NETSTAT"},
                  {3, "vexa_file_event", "CONF_FILE_EVENT"}};
  for (const auto& off : families) {
    pod_->consumer->OnConfigChanged(MakeConfig({{off.key, "0"}}));
    for (const auto& family : families) {
      EXPECT_EQ(IsValid(*pod_, sandbox::HeaderRecord(family.major, 2)), &family != &off);
    }
    EXPECT_TRUE(host_.Logged(Level::kDebug, "IsValidSample drop " + off.name + " minor:2"));
  }
}

TEST_F(DataConsumerTest, DropsEveryRecordThatEndsInsideItsFixedPart) {
  const ExecSample exec{.pid = 5, .cwd = ""};
  std::vector<std::string> records = sandbox::ExecRecords(exec);
  records.push_back(sandbox::ForkRecord({.pid = 5, .ppid = 4}));
  records.push_back(sandbox::ConnectRecord({.pid = 5}));
  records.push_back(sandbox::OpenRecord({.pid = 5}));
  int dropped = 0;
  for (const std::string& record : records) {
    for (size_t size = 0; size < record.size(); ++size, ++dropped) {
      pod_->consumer->ProcessData(*MakePackage(record.substr(0, size)));
    }
  }
  for (const uint8_t major : {1, 2, 3, 4}) {
    pod_->consumer->ProcessData(*MakePackage(sandbox::HeaderRecord(major, 7) + records.front()));
  }

  EXPECT_EQ(dropped, 156 + 20 + 24 + 60 + 24 + 60 + 80 + 44);
  EXPECT_EQ(host_.CountLogged(Level::kError, "body length error!"), dropped);
  EXPECT_THAT(Status(), HasSubstr("ProcCacheSize:0 NeedFillProcCount: 0"));
}

TEST_F(DataConsumerTest, CutsTextsToTheirLimitsAndToThePackage) {
  pod_->Exec({.pid = 5,
              .argv = {std::string(9000, 'a')},
              .exe = std::string(5000, 'e'),
              .comm = "0123456789abcdef",
              .container_id = std::string(63, 'a') + "A",
              .uid = 0x41414141});
  const ProcRef record = pod_->Find(5);
  EXPECT_EQ(record.Get(&CProcInfo::cmdline), std::string(8100, 'a'));
  EXPECT_EQ(record.Get(&CProcInfo::exe_path), std::string(4096, 'e'));
  EXPECT_EQ(record.Get(&CProcInfo::comm), "0123456789abcdef");
  EXPECT_EQ(record.Get(&CProcInfo::container_id), "");

  pod_->inspected.clear();
  pod_->Emit(sandbox::OpenRecord({.pid = 5, .path = "/etc/x"}).replace(40, 4, "\xff\xff\xff\xff"));
  EXPECT_THAT(pod_->inspected, ElementsAre(testing::StartsWith("/etc/x proc:5 ")));
}

TEST(SampleTest, SequenceNumbersWrap) {
  EXPECT_TRUE(IsNewerSequence(5, 6));
  EXPECT_FALSE(IsNewerSequence(5, 5));
  EXPECT_FALSE(IsNewerSequence(0x7fffffff, 3));
  EXPECT_TRUE(IsNewerSequence(0x80000000, 0x7ffffffe));
  EXPECT_FALSE(IsNewerSequence(0x80000000, 0x7fffffff));
}

TEST_F(DataConsumerTest, NewerPartReplacesTheRecordAndAStaleOneChangesNothing) {
  uint32_t pid = 100;
  for (const auto encode : {sandbox::BasicInfoRecord, sandbox::CmdlineRecord,
                            sandbox::ExePathRecord, sandbox::CwdRecord}) {
    ++pid;
    pod_->Exec({.pid = pid, .argv = {"old"}, .seq = 5});
    const ProcRef first = pod_->Find(pid);
    for (const uint32_t seq : {4, 5}) {
      pod_->Emit(encode({.pid = pid, .argv = {"new"}, .cwd = "/new", .seq = seq}));
    }
    {
      ProcTableLock hold;
      EXPECT_EQ(pod_->Find(pid), first);
      EXPECT_EQ(first->cmdline + first->comm + first->exe_name + first->ext_info->cwd,
                "old oldold/");
    }
    pod_->Emit(encode({.pid = pid, .argv = {"new"}, .seq = 6}));
    EXPECT_NE(pod_->Find(pid), first);
    EXPECT_EQ(pod_->Find(pid).Get(&CProcInfo::sample_seq), 6u);
  }

  // Another process with the same pid need not have a newer number.
  pod_->Exec({.pid = 9, .argv = {"old"}, .seq = 5});
  pod_->Exec({.pid = 9, .argv = {"new"}, .start_ns = 500 * kSecondNs, .seq = 5});
  EXPECT_EQ(pod_->Find(9).Get(&CProcInfo::cmdline), "new ");
}

TEST_F(DataConsumerTest, PartsMayComeBeforeTheBasicOne) {
  const ExecSample exec{.pid = 5, .ppid = 4, .argv = {"ls"}, .cwd = "/early", .seq = 1};
  for (const auto encode : {sandbox::CwdRecord, sandbox::CmdlineRecord, sandbox::ExePathRecord,
                            sandbox::BasicInfoRecord}) {
    pod_->Emit(encode(exec));
  }
  Run(14);

  const SentItem event = SentItemOf(kProcType, 5);
  EXPECT_EQ(event["cmdline"], "ls ");
  EXPECT_EQ(event["ppid"], "4");
  EXPECT_EQ(event["cwd"], "N/A");
}

TEST_F(DataConsumerTest, ForkClonesTheParentAndOnlyAnExecIsReported) {
  pod_->AddToProc(30, 1, "sshd", kWeb);
  pod_->Fork({.pid = 31, .ppid = 30, .comm = "listener", .uid = 7});
  pod_->Fork({.pid = 32, .ppid = 30, .comm = "other", .start_ns = 200 * kSecondNs});
  pod_->Fork({.pid = 0, .ppid = 30});
  EXPECT_FALSE(pod_->Find(0));
  {
    ProcTableLock hold;
    const ProcRef child = pod_->Find(32);
    EXPECT_EQ(child->cmdline, "sshd -d");
    EXPECT_EQ(child->arg_index, "0,3,5,6");
    EXPECT_EQ(child->comm, "listener");
    EXPECT_EQ(child->container_id, kWeb);
    EXPECT_EQ(child->ext_info->uid, 7);
    EXPECT_EQ(child->ext_info->sid, -1);
    EXPECT_EQ(child->ppid, 30u);
    EXPECT_EQ(child->start_time, kDefaultStart + 100);
    EXPECT_EQ(child->part_flags, PART_CLONED);
  }

  pod_->Exec({.pid = 31, .ppid = 30, .argv = {"bash"}});
  Run(14);
  EXPECT_EQ(SentItems(kProcType).size(), 1u);
  // The exec keeps the clone's container, which its sample does not name, but not the parent's
  // argument index; the parent that was read from the guest has its name.
  const SentItem exec = SentItemOf(kProcType, 31);
  EXPECT_EQ(exec["cmd_chain"], R"([{"30":"sshd -d"},{"31":"bash "}])");
  EXPECT_EQ(exec["containerid"], kWeb);
  EXPECT_EQ(exec["cmd_index"], "N/A");
  EXPECT_EQ(exec["pfilename"], "sshd");
}

TEST_F(DataConsumerTest, ExecIsReportedOnceWhenItsRecordWasMadeForAnotherReason) {
  // A placeholder for the parent of 41, and a process of which the guest knows nothing.
  pod_->Exec({.pid = 41, .ppid = 40, .argv = {"child"}});
  pod_->Connect({.pid = 42});
  Run(8);
  ASSERT_TRUE(pod_->Find(40));

  pod_->Exec({.pid = 40, .ppid = 3, .argv = {"parent"}});
  pod_->Exec({.pid = 42, .ppid = 3, .argv = {"client"}});
  Run(14);
  EXPECT_EQ(SentItemOf(kProcType, 40)["cmdline"], "parent ");
  EXPECT_EQ(SentItemOf(kProcType, 42)["ppid"], "3");
}

TEST_F(DataConsumerTest, EventOfAReusedPidIsNotLaidToTheOldProcess) {
  pod_->Exec({.pid = 5, .argv = {"old"}});
  pod_->AddToProc(5, 1, "new");
  pod_->Connect({.pid = 5, .start_ns = 101 * kSecondNs});
  Run(2);

  EXPECT_EQ(SentItemOf(kNetType, 5)["proc_cmdline"], "new -d");
  EXPECT_TRUE(host_.Logged(Level::kError,
                           "FindOrCreateProcess create new pid:5 old:1699999100 new:1699999101"));
}

TEST_F(DataConsumerTest, HandsExecutablesScriptsAndOpenedFilesToTheFileCache) {
  const auto act = [](TestPod& pod) {
    pod.Exec({.pid = 5, .argv = {"bash", "run.sh"}, .cwd = "/opt", .init_pid = 2});
    pod.Open({.pid = 5, .path = "/www/a.php", .time_ns = 2'500'000'000});
    pod.Open({.pid = 5, .path = ""});
    return pod.inspected;
  };
  const std::string executable = "/usr/bin/bash proc:5 init:2 time:0 pid:5";
  const std::string script = "/opt/run.sh proc:5 init:2 time:0 pid:0";
  const std::string opened = "/www/a.php proc:5 init:2 time:1699999002 pid:0";

  EXPECT_THAT(act(*pod_), ElementsAre(executable, script, opened));
  EXPECT_THAT(act(AddPod("a", {{"vexa_bin_info", "0"}})), ElementsAre(script, opened));
  ConfigMan::Texts settings{{"vexa_bin_info", "0"}, {"vexa_script_info", "0"}};
  EXPECT_THAT(act(AddPod("b", settings)), ElementsAre(opened));
  settings["vexa_web_info"] = "0";
  EXPECT_THAT(act(AddPod("c", settings)), IsEmpty());
  EXPECT_THAT(Status(), HasSubstr("ProcFileEventSize:4"));
}

TEST_F(DataConsumerTest, FileFactsOfAnotherExecAreIgnored) {
  pod_->Exec({.pid = 5, .argv = {"ls"}, .seq = 8});
  pod_->inspected.clear();
  pod_->Emit(sandbox::BinInfoRecord({.pid = 5, .seq = 7, .file = {.mode = 04777}}));
  pod_->Emit(sandbox::BinInfoRecord({.pid = 6}));
  Run(8);

  EXPECT_EQ(SentItemOf(kProcType, 5)["perm"], "rwxr-xr-x");
  EXPECT_THAT(pod_->inspected, IsEmpty());
  EXPECT_FALSE(pod_->Find(6));
  EXPECT_TRUE(host_.Logged(Level::kWarn, "kataid: pod get proc(pid: 6) bin info, not find proc"));
}

}  // namespace
