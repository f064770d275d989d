/*
 * Puts events into a PendingFileQueue and checks how events for one path merge, in what order they
 * come out and when new ones are refused.
 */
#include "src/file_cache/PendingFileQueue.h"
#include "tests/src/file_cache/Surroundings.h"

namespace {

using PutResult = PendingFileQueue::PutResult;

class PendingFileQueueTest : public InspectionTest {
 protected:
  PutResult Put(PendingFileEvent event) {
    return queue.Put(std::make_unique<PendingFileEvent>(std::move(event)));
  }

  PendingFileQueue queue;
};

TEST_F(PendingFileQueueTest, OnlyTheFirstExecutableReportChangesAQueuedEvent) {
  const ProcRef opener = Process(10, "");
  const ProcRef runner = Process(11, "");
  Put({.path = "/without-process", .receive_time = 1});
  Put({.path = "/opened", .receive_time = 1, .proc = opener});
  for (const char* path : {"/without-process", "/opened"}) {
    // No pid, so the queued event keeps its time and does not even take over the process.
    EXPECT_EQ(Put({.path = path, .receive_time = 2, .proc = runner}), PutResult::kMerged);
    // The first event with a pid sets pid and time, and supplies the process only where there was
    // none. The one after it changes nothing.
    Put({.path = path, .receive_time = 3, .proc = runner, .pid = 11});
    Put({.path = path, .receive_time = 4, .proc = runner, .pid = 12});
  }

  // Gaining a process has made the first event the newest.
  for (const auto& [path, proc] : {std::pair("/opened", opener), {"/without-process", runner}}) {
    const auto event = queue.PopOldest();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->path, path);
    EXPECT_TRUE(event->proc == proc);
    EXPECT_EQ(event->pid, 11);
    EXPECT_EQ(event->receive_time, 3);
  }
  EXPECT_FALSE(queue.PopOldest());
}

TEST_F(PendingFileQueueTest, BeyondItsCapacityItOnlyMerges) {
  queue.SetCapacity(4);
  // A capacity of 0 is ignored, so the four paths below still fit.
  queue.SetCapacity(0);
  for (const char* path : {"/a", "/b", "/c", "/d"}) {
    EXPECT_FALSE(queue.IsFull(0));
    EXPECT_EQ(Put({.path = path}), PutResult::kInserted);
  }
  EXPECT_TRUE(queue.IsFull(0));
  // At exactly its capacity the queue is not yet full for an event with a pid, which might still
  // merge. A new path is refused all the same.
  EXPECT_FALSE(queue.IsFull(7));
  EXPECT_EQ(Put({.path = "/e", .pid = 7}), PutResult::kRefused);
  EXPECT_EQ(Put({.path = "/a", .pid = 7}), PutResult::kMerged);

  queue.SetCapacity(3);
  EXPECT_TRUE(queue.IsFull(7));
  // Lowering the capacity drops nothing, so four events remain where three are allowed, and now an
  // event with a pid finds the queue full too.
  EXPECT_EQ(queue.Size(), 4);
  queue.Clear();
  EXPECT_EQ(Put({.path = "/a"}), PutResult::kInserted);
}

}  // namespace
