#include <gtest/gtest.h>

#include "framework/RefCounted.h"
#include "framework/Task.h"

namespace {

struct Counted : vrn::RefCounted {
  explicit Counted(std::string* history) : history(history) {}
  ~Counted() override { *history += "deleted"; }
  void Say(const std::string& word) { *history += word; }

  std::string* history;
};

TEST(RefCountedTest, TheLastHolderDeletes) {
  std::string history;
  auto first = vrn::MakeRef<Counted>(&history);
  first = first.get();
  vrn::scoped_refptr<vrn::RefCounted> second = first;
  Counted* travelling = first.release();
  second.reset();
  EXPECT_EQ(history, "");

  vrn::scoped_refptr<Counted>::Adopt(travelling);
  EXPECT_EQ(history, "deleted");
}

TEST(RefCountedTest, ATaskKeepsItsObjectAndItsOwnCopyOfTheArgument) {
  std::string history;
  std::string word = "ran ";
  auto task = vrn::NewTask<vrn::MemberRefFuncTask1<Counted, std::string>>(
      &Counted::Say, vrn::MakeRef<Counted>(&history), word);
  word = "changed ";

  task->Run();
  EXPECT_EQ(history, "ran ");
  task.reset();
  EXPECT_EQ(history, "ran deleted");
}

}  // namespace
