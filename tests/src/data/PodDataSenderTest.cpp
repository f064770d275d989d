#include "src/data/PodDataSender.h"
#include "tests/src/data/PipelineFixture.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::IsSupersetOf;
using Metrics = IMtInfo::Metrics;

class PodDataSenderTest : public PipelineFixture {
 protected:
  static PodDataSender& sender() { return *PodDataSender::GetInstance(); }
  static bool Push(const std::string& payload, const std::string& obj_id = "A",
                   MessageKind kind = MessageKind::kProc) {
    return sender().PushMessageItem(kind, obj_id, payload);
  }

  // Takes one turn of sending, and answers the type's messages as "obj_id payload".
  std::vector<std::string> Tick(std::string_view type = kProcType) {
    host_.ForgetSent();
    sender().OnSendMessageTimer();
    std::vector<std::string> messages;
    for (const auto& message : host_.Sent(type)) {
      messages.push_back(message.obj_id + " " + message.payload);
    }
    return messages;
  }
};

TEST_F(PodDataSenderTest, EachQueueHasItsTypeAndForm) {
  Start();
  const struct {
    MessageKind kind;
    const char* type;
    std::vector<std::string> messages;
  } queues[] = {
      {MessageKind::kProc, "T_MSG_PROC", {"A [1,3]", "B [2]"}},
      {MessageKind::kBinInfo, "T_MSG_BIN_INFO", {"A 1", "B 2", "A 3"}},
      {MessageKind::kNetstat, "T_MSG_NETSTAT", {"A [1,3]", "B [2]"}},
      {MessageKind::kFileInfo, "T_MSG_FILE_INFO", {"A 1", "B 2", "A 3"}},
      {MessageKind::kFileEvent, "T_MSG_FILE_EVENT", {"A [1,3]", "B [2]"}},
      {MessageKind::kWebFileInfo, "T_MSG_WEB_FILE_INFO", {"A 1", "B 2", "A 3"}},
  };
  for (const auto& queue : queues) {
    Push("1", "A", queue.kind);
    Push("2", "B", queue.kind);
    Push("3", "A", queue.kind);
    EXPECT_EQ(Tick(queue.type), queue.messages);
    EXPECT_EQ(host_.Sent(queue.type).at(0).priority,
              queue.kind == MessageKind::kProc ? MsgPriority::kMedium : MsgPriority::kNormal);
  }
}

TEST_F(PodDataSenderTest, MessageHoldsWhatItsLimitsAllow) {
  Start({{"vexa_max_msg_item", "3"}, {"vexa_max_msg_size", "6"}});
  for (const char* item : {"1", "2", "3", "444", "555", "6", "777777"}) EXPECT_TRUE(Push(item));
  EXPECT_THAT(Tick(), ElementsAre("A [1,2,3]", "A [444,555]", "A [6]", "A [777777]"));

  EXPECT_FALSE(Push("8888888"));
  EXPECT_FALSE(Push(""));
  EXPECT_TRUE(host_.Logged(Level::kError, "PodDataSender PushMessageItem size error, msg_size:7"));
  EXPECT_EQ(standin::ExceptionValue("vexa_drop_msg"), 1u);
}

TEST_F(PodDataSenderTest, ItemThatALoweredSizeCannotCarryHoldsNothingBack) {
  Start({{"vexa_max_msg_queue_count", "3"}});
  for (const char* item : {"1", "22222", "3"}) Push(item);
  Reconfigure({{"vexa_max_msg_size", "4"}});
  EXPECT_THAT(Tick(), ElementsAre("A [1]", "A [3]"));
  EXPECT_EQ(standin::ExceptionValue("vexa_drop_msg"), 1u);
  for (const char* item : {"4", "5", "6"}) EXPECT_TRUE(Push(item));
}

TEST_F(PodDataSenderTest, FullQueueRefusesSilentlyUntilItIsSentOrSwitchedOff) {
  Start({{"vexa_max_msg_queue_count", "2"}, {"vexa_max_queue_size", "4"}});
  EXPECT_TRUE(Push("1234"));
  EXPECT_FALSE(Push("5"));
  EXPECT_THAT(Tick(), ElementsAre("A [1234]"));

  EXPECT_TRUE(Push("1") && Push("2"));
  EXPECT_FALSE(Push("3"));
  EXPECT_EQ(standin::ExceptionValue("vexa_drop_msg"), 0u);

  Reconfigure({{"stop_monitor", "1"}});
  EXPECT_FALSE(Push("4", "A", MessageKind::kBinInfo));
  EXPECT_THAT(Tick(), IsEmpty());
  Reconfigure({});
  EXPECT_TRUE(Push("5") && Push("6"));
  EXPECT_THAT(Tick(), ElementsAre("A [5,6]"));
}

TEST_F(PodDataSenderTest, ItemsWaitForTheChannel) {
  Start();
  Push("1");
  standin::SetMessageSink(nullptr);
  sender().OnSendMessageTimer();

  std::string sent;
  standin::SetMessageSink([&](const standin::Message& message) {
    sent += message.payload;
    return true;
  });
  sender().OnSendMessageTimer();
  EXPECT_EQ(sent, "[1]");
}

TEST_F(PodDataSenderTest, TurnEndsAtItsRatesAndTheNextGoesOnWithTheNextQueue) {
  Start({{"vexa_max_msg_item", "1"}, {"vexa_msg_rate_count", "3"}, {"vexa_msg_rate_bytes", "5"}});
  for (const char* item : {"1", "2", "3", "4444", "5555", "6"}) Push(item);
  EXPECT_THAT(Tick(), ElementsAre("A [1]", "A [2]", "A [3]"));
  EXPECT_THAT(Tick(), ElementsAre("A [4444]", "A [5555]"));

  Push("77777", "A", MessageKind::kFileEvent);
  EXPECT_THAT(Tick(kFileType), ElementsAre("A [77777]"));
  EXPECT_THAT(host_.Sent(kProcType), IsEmpty());
}

TEST_F(PodDataSenderTest, ThreadTakesATurnOnceASecond) {
  Start({{"vexa_max_msg_item", "1"}, {"vexa_msg_rate_count", "1"}});
  for (int i = 0; i < 20; ++i) Push("1");
  // At 0.1 seconds, and every 1.1 seconds from then on.
  Run(11);
  EXPECT_EQ(host_.Sent(kProcType).size(), 10u);
}

TEST_F(PodDataSenderTest, HourlyBudgetIsRefilledAfterAnHourAndNotByANewLimit) {
  Start({{"vexa_max_msg_item", "1"}, {"vexa_msg_count_per_hour", "3"}});
  for (int i = 0; i < 20; ++i) Push("1");
  EXPECT_EQ(Tick().size(), 3u);
  Reconfigure({{"vexa_msg_count_per_hour", "5"}});
  clock_.Advance(3'600'000);
  EXPECT_EQ(Tick().size(), 0u);
  clock_.Advance(1);
  EXPECT_EQ(Tick().size(), 5u);
}

TEST_F(PodDataSenderTest, HourlyBudgetHoldsOnANodeThatHasJustBooted) {
  clock_.Advance(-FakeClock::kStartTick);
  Start({{"vexa_max_msg_item", "1"}, {"vexa_msg_count_per_hour", "3"}});
  for (int i = 0; i < 20; ++i) Push("1");
  EXPECT_EQ(Tick().size(), 3u);
}

TEST_F(PodDataSenderTest, FullListsDropAndCount) {
  Start({{"vexa_send_cache_limit", "30000"}});
  const ProcRef record = table().FindOrCreateProcInfo("pod", 1);
  for (int i = 0; i < 20002; ++i) {
    sender().PushProcItem(record);
    sender().PushNetItem({.proc = record});
  }
  EXPECT_EQ(record.Get(&CProcInfo::ref_count), 40002u);
  EXPECT_EQ(standin::ExceptionValue("kata_proc_tx_overflow"), 1u);
  EXPECT_EQ(standin::ExceptionValue("kata_net_tx_overflow"), 1u);
  EXPECT_THAT(standin::CollectReport().metrics,
              IsSupersetOf(Metrics{{"kata_proc_send_count", "20000"},
                                   {"kata_proc_list_drop", "2"},
                                   {"kata_tcp_send_count", "20000"},
                                   {"kata_tcp_list_drop", "2"}}));
  EXPECT_THAT(Status(), HasSubstr("KataDataSender==>SendProcList:20000 SendNetList:20000"));
}

TEST_F(PodDataSenderTest, ConnectionsAreDroppedWhileSendingIsOff) {
  Start({{"vexa_safe", "0"}});
  AddPod().Connect({.pid = 5});
  EXPECT_THAT(standin::CollectReport().metrics,
              IsSupersetOf(Metrics{{"kata_tcp_send_count", "0"}, {"kata_tcp_list_drop", "1"}}));
}

TEST_F(PodDataSenderTest, ConnectionWithoutAProcessGoesOutUnderItsOwnPod) {
  Start();
  sender().PushNetItem(
      {.pid = 5, .pod_id = "pod", .obj_id = "own", .receive_time = FakeClock::kStartSeconds});
  Run(3);
  EXPECT_THAT(SentItems(kNetType), IsEmpty());
  Run(3);

  const SentItem event = SentItemOf(kNetType, 5);
  EXPECT_EQ(event.obj_id, "own");
  EXPECT_THAT(event.members, IsSupersetOf(Metrics{{"cmd_chain", "N/A"},
                                                  {"container_pid", "N/A"},
                                                  {"container_sid", "0"},
                                                  {"proc_stime", "N/A"},
                                                  {"proto", "tcp"},
                                                  {"srv_cmd", ""},
                                                  {"srv_pid", ""}}));
}

TEST_F(PodDataSenderTest, BuildPassEndsAtItsCountOrItsLength) {
  Start();
  TestPod& pod = AddPod();
  const auto fill_and_step = [&](uint32_t pid, size_t cmdline_length, int count) {
    pod.Connect({.pid = pid});
    const ProcRef record = pod.Find(pid);
    {
      ProcTableLock hold;
      record->cmdline.assign(cmdline_length, 'x');
    }
    for (int i = 0; i < count; ++i) sender().PushProcItem(record);
    sender().RunOnce();
    return Status();
  };

  EXPECT_THAT(fill_and_step(1, 1, 130), HasSubstr("SendProcList:2 "));
  // A small backlog waits for the second after next.
  clock_.AdvanceSeconds(1);
  EXPECT_THAT(fill_and_step(2, 1, 0), HasSubstr("SendProcList:2 "));
  clock_.AdvanceSeconds(1);
  EXPECT_THAT(fill_and_step(3, 8000, 10), HasSubstr("SendProcList:4 "));
}

TEST_F(PodDataSenderTest, SleepFollowsTheLoad) {
  Start();
  const auto check = [&] {
    clock_.AdvanceSeconds(5);
    for (int i = 0; i < 9; ++i) sender().NextSleepMs();
    return sender().NextSleepMs();
  };
  EXPECT_THAT((std::array{check(), check(), check()}), ElementsAre(100, 100, 126));
  for (int i = 0; i < 30; ++i) check();
  EXPECT_EQ(check(), 201u);

  sender().PushNetItem({});
  EXPECT_EQ(check(), 160u);
  for (int i = 0; i < 30; ++i) {
    sender().PushNetItem({});
    check();
  }
  EXPECT_EQ(check(), 1u);
}

}  // namespace
