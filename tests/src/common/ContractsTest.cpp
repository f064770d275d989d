#include <gmock/gmock.h>

#include <filesystem>

#include "src/common/ContainerRoot.h"
#include "src/common/PodRouter.h"
#include "src/common/RuleFile.h"
#include "tests/support/FakeEventEngine.h"
#include "tests/support/FakePod.h"
#include "tests/support/TestHost.h"

namespace {

TEST(ContainerRootTest, ThePatternIsPlainTextWithOnePlaceholder) {
  size_t prefix = 0;
  SetContainerRootPattern("");
  SetContainerRootPattern("/run/ctr/rootfs");
  EXPECT_EQ(BuildContainerHostPath("/bin/sh", "abc", &prefix), "/containers/abc/rootfs/bin/sh");
  EXPECT_EQ(prefix, 22);
  EXPECT_EQ(BuildContainerHostPath("/bin/sh", "", &prefix), "/bin/sh");
  EXPECT_EQ(prefix, 0);

  const std::string padding(300, 'p');
  SetContainerRootPattern("/%n/%s/%s/" + padding);
  EXPECT_EQ(BuildContainerHostPath("/x", "a%sb"), "/%n/a%sb/%s/" + padding + "/x");
}

TEST(RuleFileTest, OnlyAWholeFileUnderTheRightKeyOpens) {
  TestHost host;
  const std::string path = host.app_dir() + "/rule/example.data";
  const std::string key_path = host.app_dir() + "/rule/key";
  std::string plain;
  EXPECT_FALSE(ReadRuleFile(path, &plain));

  host.SealRules("example", "<RULES/>");
  const std::string sealed = ReadFile(path);
  EXPECT_THAT(sealed, testing::Not(testing::HasSubstr("RULES")));
  EXPECT_EQ(std::filesystem::status(key_path).permissions(), std::filesystem::perms{0600});
  ASSERT_TRUE(ReadRuleFile(path, &plain));

  WriteFile(path, sealed.substr(0, sealed.size() - 1));
  EXPECT_FALSE(ReadRuleFile(path, &plain));
  WriteFile(path, sealed);
  WriteFile(key_path, std::string(32, 'k'));
  EXPECT_FALSE(ReadRuleFile(path, &plain));
  EXPECT_EQ(plain, "<RULES/>");
}

std::vector<int> g_results;

std::unique_ptr<RequestBase> NewRequest() {
  return std::make_unique<GetProcessInfoRequest>(
      [](int result, std::unique_ptr<RequestBase>, std::unique_ptr<ResponseBase>) {
        g_results.push_back(result);
      });
}

TEST(PodRouterTest, ARequestThatIsTakenEndsOnceEvenWhenTheModuleGoes) {
  FakeClock clock;
  FakeEventEngine loop(clock);
  {
    FakePodRouter module;
    ASSERT_TRUE(StartPodRequest("unknown", NewRequest()));
    loop.RunUntilIdle();
    ASSERT_TRUE(StartPodRequest("unknown", NewRequest()));
  }
  loop.RefuseTasks(true);
  EXPECT_FALSE(StartPodRequest("unknown", NewRequest()));
  loop.RunUntilIdle();

  EXPECT_THAT(g_results, testing::ElementsAre(-19, -101));
  EXPECT_FALSE(GetPodDataContext("unknown"));
}

}  // namespace
