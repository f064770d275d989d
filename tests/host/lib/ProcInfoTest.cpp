/*
 * Checks how process records build the text of their command chain and how they keep each other
 * alive by reference counts. A record takes its chain from its parent through InheritServiceInfo,
 * which works from a service process downwards.
 */
#include <gtest/gtest.h>

#include <utility>

#include "host/api/ProcInfo.h"

namespace {

struct CountedRecord : CProcInfo {
  CountedRecord(uint32_t pid, uint32_t ppid, const char* command = "") : CProcInfo(pid, ppid, 0) {
    cmdline = command;
    ++alive;
  }
  ~CountedRecord() override { --alive; }

  static inline int alive = 0;
};

// Gives up one reference as an owner would; a new record needs just one such call to go.
void Release(CProcInfo* record) {
  if (--record->ref_count == 0) delete record;
}

TEST(ProcInfoTest, AChainRunsFromItsServiceProcessWhichItKeepsAlive) {
  auto* shell = new CountedRecord(10, 1, "bash ");
  auto* curl = new CountedRecord(11, 10, "curl \"-s\" ");
  EXPECT_TRUE(shell->IsServiceProcess());
  EXPECT_FALSE(curl->IsServiceProcess());
  curl->ComputeCmdChainString();
  EXPECT_EQ(curl->cmd_chain_text, "");

  shell->PromoteToServiceProcess();
  curl->InheritServiceInfo(shell);
  curl->ComputeCmdChainString();
  EXPECT_EQ(curl->cmd_chain_text, R"([{"10":"bash "},{"11":"curl \"-s\" "}])");

  // The shell now lives on only through the reference that curl holds to its service process.
  Release(shell);
  EXPECT_EQ(curl->service_process->cmdline, "bash ");
  Release(curl);
  EXPECT_EQ(CountedRecord::alive, 0);
}

TEST(ProcInfoTest, AnEndlessAncestryHasABoundedChainAndIsReleasedWithoutRecursion) {
  CProcInfo* youngest = new CountedRecord(2, 1);
  youngest->PromoteToServiceProcess();
  for (uint32_t pid = 3; pid <= 100'002; ++pid) {
    auto* child = new CountedRecord(pid, pid - 1);
    child->InheritServiceInfo(youngest);
    // The reference to the older record moves into the child, so releasing the youngest must free
    // all 100,001.
    child->parent = std::exchange(youngest, child);
  }
  // The service process stays in front and the newest record at the end, so the chain is cut in
  // between.
  ASSERT_EQ(youngest->chain_entries.size(), 32);
  EXPECT_EQ(youngest->chain_entries.front().pid, 2);
  EXPECT_EQ(youngest->chain_entries.back().pid, 100'002);

  Release(youngest);
  EXPECT_EQ(CountedRecord::alive, 0);
}

}  // namespace
