#include <gtest/gtest.h>

#include <utility>

#include "src/file_upload/CredentialMask.h"

namespace {

TEST(CredentialMaskTest, LeavesAllButTheCredentials) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"trace_id":"t", "ak" : "ID", "sk":"SE\"CRET"})",
       R"({"trace_id":"t","ak":"***","sk":"***"})"},
      {R"({"\u0061k":"ID","sk":"ONE","sk":2,"ask":"x"})",
       R"({"ak":"***","sk":"***","sk":"***","ask":"x"})"},
      {R"({"data":"{\"path\":\"/a\",\"ak\":\"ID\",\u0022\\u0073k\":\"SECRET\"}"})",
       R"({"data":"{\"path\":\"/a\",\"ak\":\"***\",\"sk\":\"***\"}"})"},
      {R"({"data":"{}","d\u0061ta":"{\"sk\":\"SECRET\"}"})",
       R"({"data":"{}","data":"{\"sk\":\"***\"}"})"},
      {R"({"data":{"ak":"ID","more":[{"sk":["SECRET"]}]}})",
       R"({"data":{"ak":"***","more":[{"sk":"***"}]}})"},
      {R"({"data":"{\"sk\":\"SECRET\""})", R"({"data":"<14 bytes>"})"},
      {R"({"sk":"SECRET")", "<14 bytes>"},
      {R"("{\"sk\":\"SECRET\"}")", "<21 bytes>"},
  };
  for (const auto& [message, masked] : cases) EXPECT_EQ(MaskCredentials(message), masked);
}

TEST(CredentialMaskTest, DeepNestingDoesNotUseTheStack) {
  const std::string open = R"({"a":)" + std::string(500'000, '[');
  const std::string close = std::string(500'000, ']') + "}";
  EXPECT_TRUE(MaskCredentials(open + R"({"sk":"SECRET"})" + close) ==
              open + R"({"sk":"***"})" + close);
}

}  // namespace
