/*
 * Starts, stops and releases the data components as a whole, first through a start that fails
 * halfway, then under a flood of events. Both tests use Stepping::kOwnThread, so the components
 * work beside the test thread and results are awaited or checked once the threads have ended.
 * Threads are stopped before the components are released.
 */
#include <thread>

#include "src/common/CurrentConfig.h"
#include "src/data/DataFilter/ProcFilter.h"
#include "src/data/DataProcComponents.h"
#include "src/data/PodDataSender.h"
#include "src/data/PodProcFileEvent.h"
#include "tests/src/data/PipelineFixture.h"
#include "tests/support/Wait.h"

namespace {

using DataProcComponentsTest = PipelineFixture;

TEST_F(DataProcComponentsTest, StartGoesOnFromWhereItFailedAndUnloadingIsSafeAtEveryPoint) {
  // Nothing has been started by this test yet, and both calls have to cope with that.
  StopDataProcThreads();
  ReleaseDataProcComponents();

  SetCurrentConfig(MakeConfig());
  // The sender comes up before the filter fails and the file event thread would come after it, so
  // one runs and the other does not. The next start has to keep the sender it finds.
  EXPECT_FALSE(InitDataProcComponents());
  EXPECT_TRUE(host_.Logged(Level::kError, "InitDataProcComponents CProcFilter failed!"));
  const PodDataSender* sender = PodDataSender::GetInstance();
  EXPECT_TRUE(sender->IsThreadRunning());
  EXPECT_FALSE(PodProcFileEvent::GetInstance()->IsThreadRunning());

  Start({}, kNoRules, Stepping::kOwnThread);
  EXPECT_EQ(PodDataSender::GetInstance(), sender);
  EXPECT_TRUE(PodProcFileEvent::GetInstance()->IsThreadRunning());
  TestPod& pod = AddPod();
  pod.Exec({.pid = 5, .argv = {"ls"}});
  // Held across the release: the count of 1 at the end is this reference alone, so the table has
  // let go of its own.
  const ProcRef survivor = pod.Find(5);

  // Nothing here advances the clock, so sleeping threads have to be let go before they are asked
  // to end.
  clock_.SkipSleeps();
  StopDataProcThreads();
  EXPECT_EQ(host_.CountLogged(Level::kInfo, "Kata Data Sender thread start."), 1);
  EXPECT_TRUE(host_.Logged(Level::kInfo, "Kata Data Sender thread end."));
  EXPECT_TRUE(host_.Logged(Level::kInfo, "Kata file event report thread end"));
  // An event that arrives between the stop and the release must still be taken without harm.
  pod.Connect({.pid = 5});

  ReleaseDataProcComponents();
  EXPECT_EQ(Status(), "");
  EXPECT_FALSE(kata::CProcFilter::GetInstance());
  EXPECT_EQ(survivor.Get(&CProcInfo::ref_count), 1u);
}

// Mostly for the sanitizers: four pods overrun the table while both threads and the host read it.
TEST_F(DataProcComponentsTest, SurvivesEvictionUnderLoad) {
  // Pids 2 to 5999 are 5998 processes per pod, 23,992 for four pods, more than the 20,000 that the
  // table reports in the end.
  constexpr uint32_t kProcessesPerPod = 6000;
  vrn::CLogMessage::SetLevel(0);
  Start({{"vexa_proc_chain", "1"}, {"proc_filter", "1"}, {"vexa_send_cache_limit", "500"}},
        kNoRules, Stepping::kOwnThread);

  std::atomic<int> running = 0;
  const auto flood = [&running](TestPod* pod) {
    // In the first ten pids of each hundred, pid ^ 1 makes 102 and 103 each other's parent, a loop
    // that a walk up the ancestors has to leave. Pid 110 hangs on 109 and so leads into such a
    // loop.
    for (uint32_t pid = 2; pid < kProcessesPerPod; ++pid) {
      // Lines of descendants, pairs that name each other, and one pid that execs in a loop.
      const uint32_t ppid = pid % 100 < 10 ? pid ^ 1 : pid - 1;
      if (pid % 3 == 0) pod->Fork({.pid = pid, .ppid = ppid});
      pod->Exec({.pid = pid, .ppid = ppid, .argv = {"sh", "a.sh"}, .container_id = kWeb});
      if (pid % 5 == 0) pod->Exec({.pid = 1, .ppid = pid, .argv = {"loop"}});
      if (pid % 7 == 0) pod->Connect({.pid = pid - 1});
      if (pid % 11 == 0) pod->Open({.pid = pid, .path = "data/file"});
    }
    // Dropped on the worker's thread while the pipeline is busy, and before the count goes down,
    // so running reaches 0 only after the consumers are gone.
    pod->consumer.reset();
    --running;
  };
  std::vector<std::thread> workers;
  for (const char* pod_id : {"a", "b", "c", "d"}) {
    ++running;
    workers.emplace_back(flood, &AddPod(pod_id));
  }

  EXPECT_TRUE(WaitUntil(
      [&] {
        clock_.Advance(500);
        AnswerGuestRequests();
        Reconfigure({});
        Status();
        return running == 0 && !host_.Sent(kProcType).empty() && !host_.Sent(kNetType).empty() &&
               !host_.Sent(kFileType).empty();
      },
      4 * kPatience));
  for (std::thread& worker : workers) worker.join();
  EXPECT_THAT(Status(), testing::HasSubstr("ProcCacheSize:20000 "));
}

}  // namespace
