#include "src/data/GuestOSUserNameManager.h"
#include "tests/src/data/PipelineFixture.h"

namespace {

constexpr GuestScope kScope{"pod", "box"};

class GuestOSUserNameManagerTest : public PipelineFixture {
 protected:
  void SetUp() override {
    Start();
    AddPod();
  }

  static CGuestOSUserNameManager& names() { return *CGuestOSUserNameManager::GetInstance(); }
  // "unloaded" when the scope has no entry.
  static std::string User(int32_t uid, const GuestScope& scope = kScope) {
    std::string name;
    return names().GetUserName(scope, uid, &name) ? name : "unloaded";
  }
  std::unique_ptr<RequestBase> TakeRequest() {
    engine_.RunUntilIdle();
    return router_.TakeRequest();
  }
};

TEST_F(GuestOSUserNameManagerTest, ParsesWhatItCanOfTheFirst2048Bytes) {
  std::string text =
      "wrapped:x:4294967296\nroot:x:0:0\ntoor:x:0:0\nshort:1\nodd:x:2a\nempty::3\n"
      "nobody:x:4294967294:0\n";
  text.resize(2048 - sizeof("cut:x:4"), '\n');
  EXPECT_TRUE(names().ParsePasswdFile(kScope, 0, text + "\ncut:x:45:0\nlate:x:6:0\n"));

  const std::pair<int32_t, const char*> expected[] = {
      {0, "root"}, {1, "N/A"}, {2, "N/A"}, {3, "empty"}, {-2, "nobody"}, {4, "cut"}, {6, "N/A"}};
  for (const auto& [uid, name] : expected) EXPECT_EQ(User(uid), name);

  names().ParseGroupFile(kScope, 0, "wheel:x:0:\n");
  EXPECT_EQ(User(0), "root");
}

TEST_F(GuestOSUserNameManagerTest, NamesBelongToOnePodAndContainer) {
  names().ParsePasswdFile(kScope, 0, "root:x:0\n");
  names().ParsePasswdFile({"other", "box"}, 0, "forged:x:0\n");
  EXPECT_EQ(User(0), "root");
  EXPECT_EQ(User(0, {"pod", ""}), "unloaded");

  EXPECT_FALSE(names().ParseGroupFile({}, 0, "wheel:x:0\n"));
  EXPECT_TRUE(
      host_.Logged(Level::kError, "Kata:  container:  group file param error, nStatus: 0."));
}

TEST_F(GuestOSUserNameManagerTest, AsksOnceWhileTheRequestIsAmongTheLast160) {
  EXPECT_TRUE(names().RequestPasswdFile("obj-pod", kScope));
  const std::unique_ptr<RequestBase> request = TakeRequest();
  ASSERT_TRUE(request);
  const auto& asked = static_cast<GetFileContentRequest&>(*request);
  EXPECT_EQ(std::tie(asked.container_id, asked.path, asked.offset, asked.size),
            std::tuple("box", "/etc/passwd", 0u, 2048u));

  for (int i = 0; i < 159; ++i) {
    EXPECT_FALSE(names().RequestGroupFile("", {"pod", std::to_string(i)}));
  }
  EXPECT_TRUE(names().RequestPasswdFile("obj-pod", kScope));
  EXPECT_FALSE(TakeRequest());
  names().RequestGroupFile("", kScope);
  names().RequestPasswdFile("obj-pod", kScope);
  EXPECT_TRUE(TakeRequest());
}

TEST_F(GuestOSUserNameManagerTest, FailedReadLeavesTheScopeLoadedWithoutNames) {
  pool_.RefuseTasks(true);
  names().RequestPasswdFile("obj-pod", kScope);
  auto refusal = std::make_unique<GetFileContentResponse>(13);
  refusal->data = "root:x:0\n";
  CompleteRequest(TakeRequest(), kRequestAnswered, std::move(refusal));

  EXPECT_EQ(User(0), "N/A");
  EXPECT_TRUE(host_.Logged(Level::kError, "OnGetFileContentResult push task failed!"));
  EXPECT_TRUE(host_.Logged(Level::kError,
                           "Get Kata: pod container: box passwd file error, return nStatus: 13."));

  names().RequestGroupFile("obj-gone", {"gone", ""});
  engine_.RunUntilIdle();
  EXPECT_TRUE(host_.Logged(Level::kError, "container:  group file error, return nStatus: -19."));
}

TEST_F(GuestOSUserNameManagerTest, ForgetsTheLeastRecentlyUsedOf256) {
  for (int i = 0; i < 256; ++i) names().ParsePasswdFile({"pod", std::to_string(i)}, 0, "u:x:0");
  EXPECT_EQ(User(0, {"pod", "0"}), "u");
  names().ParsePasswdFile(kScope, 0, "");

  EXPECT_EQ(User(0, {"pod", "0"}), "u");
  EXPECT_EQ(User(0, {"pod", "1"}), "unloaded");
  EXPECT_THAT(Status(), testing::HasSubstr("==>UserGroupCacheSize:256, RequestLogCache:0"));
}

}  // namespace
