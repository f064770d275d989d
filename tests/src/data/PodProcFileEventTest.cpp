#include "src/data/PodProcFileEvent.h"
#include "tests/src/data/PipelineFixture.h"

namespace {

using testing::HasSubstr;
using testing::IsSupersetOf;

class PodProcFileEventTest : public PipelineFixture {
 protected:
  void SetUp() override {
    Start();
    pod_ = &AddPod();
  }

  static PodProcFileEvent& aggregator() { return *PodProcFileEvent::GetInstance(); }
  static size_t Pending() {
    const std::string status = aggregator().GetMonitorInfo();
    return std::stoul(status.substr(status.find(':') + 1));
  }
  // Opens that many files that have not been opened before.
  void OpenNew(size_t count, size_t name_length = 0) {
    for (size_t i = 0; i < count; ++i) {
      const std::string path = "/f/" + std::to_string(++opened_) + std::string(name_length, 'x');
      aggregator().AddFileEvent(pod_->context->GetPodInfo(), 5, 0, 0, path);
    }
  }

  TestPod* pod_ = nullptr;
  size_t opened_ = 0;
};

TEST_F(PodProcFileEventTest, DropsOnlyTrueRepeats) {
  TestPod& first = AddPod("0123456789a");
  TestPod& second = AddPod("0123456789b");
  for (int repeat = 0; repeat < 3; ++repeat) {
    // All of these share their key.
    first.Open({.pid = 0x12, .path = "/a/file", .flag = 0x3});
    first.Open({.pid = 0x1, .path = "/a/file", .flag = 0x23});
    first.Open({.pid = 0x12, .path = "/b/file", .flag = 0x3});
    second.Open({.pid = 0x12, .path = "/a/file", .flag = 0x3});
  }
  first.Open({.pid = 0, .path = "/ignored"});
  first.Open({.pid = 1, .path = "/i"});
  Run(33);

  const std::vector<SentItem> events = SentItems(kFileType);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events.back().obj_id, "obj-0123456789b");

  // Once reported, an open is news again.
  first.Open({.pid = 0x12, .path = "/a/file", .flag = 0x3});
  EXPECT_EQ(Pending(), 1u);
  EXPECT_EQ(host_.CountLogged("failed to reap"), 0);
}

TEST_F(PodProcFileEventTest, KeyIsTheTwoHashes) {
  EXPECT_EQ(PodProcFileEvent::MakeEventKey("0123456789abc", 0xabc, 0x41, "/dir/caf\xe9"),
            0x4f6c082669ab2041u);
}

TEST_F(PodProcFileEventTest, HoldsAnEventForThirtySecondsUnlessTheClockGoesBack) {
  OpenNew(1);
  clock_.AdvanceSeconds(30);
  OpenNew(1);
  EXPECT_EQ(aggregator().RunOnce(), 500u);
  clock_.AdvanceSeconds(1);
  EXPECT_EQ(aggregator().RunOnce(), 50u);
  EXPECT_EQ(Pending(), 1u);

  clock_.SetWallSeconds(FakeClock::kStartSeconds + 29);
  Run(1);
  const std::vector<SentItem> events = SentItems(kFileType);
  EXPECT_EQ(Pending(), 0u);
  EXPECT_EQ(events.at(0)["time"], "1700000000.0000");
  Run(2);
  EXPECT_EQ(SentItems(kFileType).at(1)["time"], "1700000030.0000");
}

TEST_F(PodProcFileEventTest, PassIsBoundedByCountAndByLength) {
  vrn::CLogMessage::SetLevel(0);
  OpenNew(2100);
  clock_.AdvanceSeconds(31);
  aggregator().RunOnce();
  EXPECT_EQ(Pending(), 2100u - 64 * 32);
  aggregator().RunOnce();

  // The third of these takes a round past its length.
  OpenNew(200, 4000);
  clock_.AdvanceSeconds(31);
  aggregator().RunOnce();
  EXPECT_EQ(Pending(), 200u - 64 * 3);
}

TEST_F(PodProcFileEventTest, DropsOpensBeyondThePendingLimit) {
  OpenNew(16385 + 3);
  EXPECT_EQ(Pending(), 16385u);
  EXPECT_EQ(host_.CountLogged(Level::kWarn, "Kata proc file manager event drop:"), 1);
  clock_.AdvanceSeconds(31);
  OpenNew(1);
  EXPECT_TRUE(host_.Logged(Level::kWarn, "Kata proc file manager event drop:4 "));
  EXPECT_THAT(standin::CollectReport().metrics,
              IsSupersetOf(IMtInfo::Metrics{{"kata_file_event_count", "16385"},
                                            {"kata_file_event_drop", "4"}}));
}

TEST_F(PodProcFileEventTest, DropsOpensBeyondTheDailyLimitUntilTheNextDay) {
  aggregator().SetDailyLimitForTesting(10);
  OpenNew(13);
  EXPECT_EQ(Pending(), 11u);
  EXPECT_EQ(standin::ExceptionValue("kata_fileevent_over_oneday_limit"), 1u);

  const auto accepts_after = [&](uint64_t milliseconds) {
    clock_.Advance(milliseconds);
    aggregator().RunOnce();
    OpenNew(1);
    return Pending() == 1;
  };
  EXPECT_FALSE(accepts_after(86'400'000));
  EXPECT_TRUE(accepts_after(1));
}

TEST_F(PodProcFileEventTest, StaysOnWhileAnyLivePodWantsIt) {
  const auto off = MakeConfig({{"vexa_file_event", "0"}});
  TestPod& other = AddPod("other");
  other.consumer->OnConfigChanged(off);
  pod_->Open({.pid = 5, .path = "/last/words"});
  ASSERT_EQ(Pending(), 1u);

  // A pod that ends turns nothing off, and no longer keeps it on.
  pod_->consumer.reset();
  EXPECT_EQ(aggregator().RunOnce(), 500u);
  other.consumer->OnConfigChanged(off);
  EXPECT_EQ(aggregator().RunOnce(), 1000u);
  OpenNew(1);
  Run(40);
  EXPECT_THAT(Status(), HasSubstr("KataProcFileEvent==>ProcFileEventSize:1\n"));

  other.consumer->OnConfigChanged(MakeConfig());
  Run(2);
  EXPECT_EQ(SentItemOf(kFileType, 5)["file_path"], "/last/words");
}

}  // namespace
