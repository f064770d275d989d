#include "src/data/ContainerInfoManager.h"
#include "tests/src/data/PipelineFixture.h"

namespace {

class ContainerInfoManagerTest : public PipelineFixture {
 protected:
  void SetUp() override { Start(); }

  static vrn::scoped_refptr<ContainerInfo> Get(const std::string& id) {
    return CContainerInfoManager::GetInstance()->GetContainerInfo(id);
  }
  static std::string Known(int number) { return "known" + std::to_string(number); }
};

TEST_F(ContainerInfoManagerTest, AsksOnceItHasAClientAndThenRemembers) {
  CContainerInfoManager::GetInstance()->SetCRIClient(nullptr);
  EXPECT_FALSE(Get(kWeb));
  CContainerInfoManager::GetInstance()->SetCRIClient(cri_);
  EXPECT_FALSE(Get(""));
  EXPECT_EQ(Get(kWeb)->GetRecord().container_name, "web");
  EXPECT_EQ(Get(kWeb), Get(kWeb));
  EXPECT_EQ(cri_->queries, 1);
}

TEST_F(ContainerInfoManagerTest, LeavesAFailedIdAloneForAMinute) {
  EXPECT_FALSE(Get(kUnknownContainer));
  clock_.Advance(59999);
  // Enough other failures to have the list pruned.
  for (int i = 0; i < 1100; ++i) Get(std::to_string(i));
  EXPECT_FALSE(Get(kUnknownContainer));
  EXPECT_EQ(cri_->queries, 1101);
  clock_.Advance(1);
  EXPECT_FALSE(Get(kUnknownContainer));
  EXPECT_EQ(cri_->queries, 1102);
}

TEST_F(ContainerInfoManagerTest, FullTableDropsTheLeastRecentlyUsedQuarter) {
  const auto held = Get(Known(0));
  for (int i = 1; i < 512; ++i) {
    clock_.Advance(1);
    Get(Known(i));
  }
  Get(Known(1));
  Get(Known(512));
  EXPECT_THAT(Status(), testing::HasSubstr("ContainerInfoManager==>ContainerInfoCacheSize:385\n"));
  EXPECT_EQ(held->GetRecord().container_id, Known(0));

  cri_->queries = 0;
  for (const int kept : {1, 129, 512}) Get(Known(kept));
  EXPECT_EQ(cri_->queries, 0);
  for (const int dropped : {0, 2, 128}) Get(Known(dropped));
  EXPECT_EQ(cri_->queries, 3);
}

}  // namespace
