#include <gtest/gtest.h>

#include "src/common/PodConfig.h"
#include "tests/support/TestHost.h"

namespace {

TEST(PodConfigTest, SwitchesAreReadByTheKindOfTheirDefault) {
  EXPECT_EQ(*PodConfig::CreateFromSwitches(), PodConfig());

  const std::pair<const char*, int32_t> numbers[] = {
      {"true", 0}, {"", 0}, {" 1", 1}, {"1st", 1}, {"-5", -5}, {"99999999999", INT32_MAX},
  };
  for (const auto& [text, expected] : numbers) {
    standin::SetSwitches({{"vexa_lost_limit", text}, {"vexa_service_addr", text}});
    const auto config = PodConfig::CreateFromSwitches();
    EXPECT_EQ(config->GetInt(PodConfig::kLostLimit), expected) << text;
    EXPECT_EQ(config->GetString(PodConfig::kLostLimit), "");
    EXPECT_EQ(config->GetInt(PodConfig::kServiceAddr), 0);
    EXPECT_EQ(config->GetString(PodConfig::kServiceAddr), text);
    EXPECT_EQ(config->GetInt(PodConfig::kSuspendPeriod), 600);
  }
  EXPECT_NE(*MakeConfig({{"open_filter_data", "1"}}), PodConfig());
}

TEST(PodConfigTest, APushStartsFromTheDefaultsAndTakesOnlyTexts) {
  standin::SetSwitches({{"vexa_suspend_period", "5"}});
  for (
      const char* data : {
          R"({"client_conf":{"vexa_lost_limit":"1","vexa_lost_limit":"500","proc_filter":2,"x":"y"}})",
          R"("{\"client_conf\":{\"vexa_lost_limit\":\"500\"}}")",
      }) {
    const auto config = PodConfig::CreateFromClientConf(Parsed(data));
    ASSERT_TRUE(config) << data;
    EXPECT_EQ(*config, *MakeConfig({{"vexa_lost_limit", "500"}})) << data;
  }
  for (const char* data : {"{}", R"({"client_conf":"{}"})", R"("[]")", R"("{")"}) {
    EXPECT_FALSE(PodConfig::CreateFromClientConf(Parsed(data))) << data;
  }
}

}  // namespace
