#include <gmock/gmock.h>

#include <random>

#include "tests/e2e/Node.h"
#include "tests/support/UploadServer.h"

namespace {

class UploadTest : public testing::Test {
 protected:
  void SetUp() override {
    std::generate(content.begin(), content.end(), std::mt19937());
    node.Start({{"upload_endpoint", server.endpoint()}}, 5);
    pod = node.RunPod({.id = "shop"});
    node.AwaitLog("VexaPodInstance OnEBPFLoaded");
    pod->files().Write("", "/data.bin", content);
  }

  void Request(TextMembers data) {
    data.insert({{"path", "/data.bin"}, {"sha256", Sha256Text(content)}});
    node.Deliver(kFileGetType, FileGetRequest("vexa-shop", data));
  }

  std::string content = std::string(150'000, '\0');
  UploadServer server{"the-key-id", "the-secret"};
  Node node;
  std::unique_ptr<sandbox::SimulatedPod> pod;
};

TEST_F(UploadTest, AFileArrivesInChunksFromMemoryAndThroughTheTempFile) {
  for (const std::string in_memory_up_to : {"2097152", "1000"}) {
    node.SetSwitches({{"vexa_max_upload_mem_file", in_memory_up_to}});
    const std::string trace = "trace-" + in_memory_up_to;
    Request({{"trace_id", trace}});
    EXPECT_EQ(node.Await("T_MSG_FILE_CONTENT", {{"traceId", trace}, {"is_end", "1"}}).trace_id,
              trace);

    std::string received;
    for (const Event& chunk : node.Events("T_MSG_FILE_CONTENT", {{"traceId", trace}})) {
      received += DecodeBase64(chunk["content"]);
    }
    EXPECT_TRUE(received == content);
  }
}

TEST_F(UploadTest, AFileIsPostedWithASignatureAndOnlyAFailureIsAnswered) {
  // Later than the default time-out, taken in the wrong unit, would allow.
  server.DelayAnswers(std::chrono::milliseconds(300));
  Request({{"trace_id", "good"}, {"ak", "the-key-id"}, {"sk", "the-secret"}});
  Request({{"trace_id", "gone"}, {"ak", "the-key-id"}, {"sk", "the-secret"}, {"path", "/gone"}});

  EXPECT_TRUE(node.Await("T_MSG_FILE_GET_RSP").Has({{"traceId", "gone"}, {"ret_code", "2"}}));
  const std::vector<UploadServer::Upload> uploads = server.Uploads();
  ASSERT_EQ(uploads.size(), 1);
  EXPECT_TRUE(uploads[0].verified);
  EXPECT_TRUE(uploads[0].content == content);
  EXPECT_EQ(uploads[0].params.at("machine_uuid"), "vexa-shop");
  EXPECT_THAT(node.host().Errors(),
              testing::Each(testing::Not(testing::ContainsRegex("the-key-id|the-secret"))));
}

}  // namespace
