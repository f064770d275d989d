#include <gmock/gmock.h>

#include <numeric>

#include "framework/Worker.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeEventEngine.h"
#include "tests/support/FakeThreadPool.h"
#include "tests/support/Gate.h"

namespace {

using PostResult = vrn::IWorker::PostResult;
using testing::ElementsAre;
using testing::IsEmpty;

// What happened to the items, which are numbers.
struct History {
  std::vector<intptr_t> processed, released, discarded;
  std::vector<int> sizes_when_ready;
  std::atomic<bool> owner_deleted = false;
};

class Owner : public vrn::RefCounted, public vrn::IWorkerProc {
 public:
  Owner(vrn::IThreadPool* pool, const WorkerOptions& options, History* history)
      : worker(vrn::CreateWorker(pool, this, options)), history_(history) {}
  ~Owner() override { history_->owner_deleted = true; }

  PostResult Post(intptr_t item) { return worker->Post(reinterpret_cast<void*>(item)); }

  void ProcessItem(void* item) override {
    if (gate) gate->Pass();
    history_->processed.push_back(reinterpret_cast<intptr_t>(item));
  }
  void ReleaseItem(void* item) override {
    history_->released.push_back(reinterpret_cast<intptr_t>(item));
  }
  void DiscardItem(void* item) override {
    history_->discarded.push_back(reinterpret_cast<intptr_t>(item));
  }
  void OnQueueReady() override { history_->sizes_when_ready.push_back(worker->Size()); }
  vrn::scoped_refptr<vrn::RefCounted> KeepAlive() override { return this; }

  const vrn::scoped_refptr<vrn::IWorker> worker;
  Gate* gate = nullptr;

 private:
  History* const history_;
};

std::vector<intptr_t> UpTo(int count) {
  std::vector<intptr_t> numbers(count);
  std::iota(numbers.begin(), numbers.end(), 1);
  return numbers;
}

class WorkerTest : public testing::Test {
 protected:
  vrn::scoped_refptr<Owner> NewOwner(const WorkerOptions& options) {
    return vrn::MakeRef<Owner>(&pool, options, &history);
  }

  History history;
  FakeThreadPool pool;
};

TEST_F(WorkerTest, AFullQueueDrainsInBatchesAndSaysOnceThatItHasRoom) {
  const auto owner = NewOwner({.max_items = 1024, .batch = 50});
  for (int item = 1; item < 1024; ++item) ASSERT_EQ(owner->Post(item), PostResult::kAccepted);
  EXPECT_EQ(owner->Post(1024), PostResult::kAcceptedNowFull);
  EXPECT_EQ(owner->Post(1025), PostResult::kRefused);
  EXPECT_EQ(pool.QueueSize(), 1);

  pool.RunOne();
  EXPECT_EQ(history.processed, UpTo(50));
  EXPECT_EQ(pool.RunAll(), 20);
  EXPECT_EQ(history.processed, UpTo(1024));
  EXPECT_EQ(history.released, UpTo(1024));
  EXPECT_THAT(history.sizes_when_ready, ElementsAre(511));
}

TEST_F(WorkerTest, AnyLaterPostRescuesItemsThatThePoolRefused) {
  for (const int max_items : {2, 3}) {
    history.processed.clear();
    const auto owner = NewOwner({.max_items = max_items, .batch = 50});
    pool.RefuseTasks(true);
    owner->Post(1);
    owner->Post(2);
    pool.RefuseTasks(false);

    EXPECT_EQ(owner->Post(3) == PostResult::kRefused, max_items == 2);
    pool.RunAll();
    EXPECT_EQ(history.processed, UpTo(max_items));
  }
}

TEST_F(WorkerTest, AFullQueueThatThePoolRefusedIsOfferedAgainWithoutAnotherPost) {
  FakeClock clock;
  FakeEventEngine loop(clock);
  const auto owner = NewOwner({.max_items = 4, .batch = 50});
  pool.RefuseTasks(true);
  for (const intptr_t item : UpTo(4)) owner->Post(item);
  EXPECT_THAT(loop.PendingDelays(), ElementsAre(100));
  loop.Advance(100);
  EXPECT_THAT(loop.PendingDelays(), ElementsAre(100)) << "refused once more";

  pool.RefuseTasks(false);
  loop.Advance(100);
  EXPECT_EQ(pool.RunAll(), 1);
  EXPECT_EQ(history.processed, UpTo(4));
  EXPECT_THAT(history.sizes_when_ready, ElementsAre(1));
  EXPECT_THAT(loop.PendingDelays(), IsEmpty());
}

TEST_F(WorkerTest, StopDiscardsWhatWaitsAndItsQueuedTaskLeavesTheOwnerAlone) {
  auto owner = NewOwner({.max_items = 8, .batch = 2});
  for (const intptr_t item : UpTo(3)) owner->Post(item);
  owner->worker->Stop();
  EXPECT_EQ(history.discarded, UpTo(3));
  EXPECT_EQ(owner->Post(4), PostResult::kRefused);

  owner.reset();
  EXPECT_TRUE(history.owner_deleted);
  EXPECT_EQ(pool.RunAll(), 1);
  EXPECT_THAT(history.processed, IsEmpty());
}

TEST_F(WorkerTest, ABatchThatOutlastsStopKeepsTheOwnerAlive) {
  FakeClock clock;
  clock.SkipSleeps();
  Gate gate;
  auto owner = NewOwner({.max_items = 8, .batch = 8});
  owner->gate = &gate;
  owner->Post(1);
  owner->Post(2);
  std::thread batch([&] { pool.RunOne(); });
  EXPECT_TRUE(gate.WaitForArrivals(1));

  owner->worker->Stop();
  EXPECT_EQ(clock.TickMs() - FakeClock::kStartTick, 2000);
  owner.reset();
  EXPECT_FALSE(history.owner_deleted);

  gate.Open();
  batch.join();
  EXPECT_TRUE(history.owner_deleted);
  EXPECT_THAT(history.released, ElementsAre(1));
  EXPECT_THAT(history.discarded, ElementsAre(2));
}

TEST_F(WorkerTest, OrderHoldsOnRealThreads) {
  constexpr int kItems = 20'000;
  const auto threads = vrn::CreateThreadPool({});
  ASSERT_TRUE(threads->Start());
  const auto owner = vrn::MakeRef<Owner>(threads.get(), WorkerOptions{64, 5}, &history);
  for (const intptr_t item : UpTo(kItems)) {
    while (owner->Post(item) == PostResult::kRefused) std::this_thread::yield();
  }
  EXPECT_TRUE(WaitUntil([&] { return owner->worker->Size() == 0; }));
  threads->Stop();
  EXPECT_EQ(history.processed, UpTo(kItems));
}

}  // namespace
