#include <gtest/gtest.h>

#include "src/file_upload/FileUpload.h"
#include "src/file_upload/UploadHandlers.h"
#include "tests/src/file_upload/Requests.h"
#include "tests/support/TestHost.h"

namespace {

using vrn::VrnLogLevel;

// No thread runs: what is queued stays queued.
class UploadHandlersTest : public testing::Test {
 protected:
  UploadHandlersTest() { upload.OnConfigChanged(MakeConfig({{"stop_monitor", "0"}})); }

  void Request(const std::string& more_members = "", const std::string& trace_id = "t") {
    files.handler(
        FileRequest(R"({"path":"/a","trace_id":")" + trace_id + '"' + more_members + "}"));
  }

  UploadTask TaskOf(const std::string& more_members) {
    Request(more_members);
    return upload.PopTask().value();
  }

  TestHost host;
  FileUpload upload;
  FileGetHandler files{&upload};
  UploadSecurityHandler credentials{&upload};
};

TEST_F(UploadHandlersTest, OptionalMembersCountOnlyInTheirOwnForm) {
  const std::string sha256(64, 'a');
  EXPECT_EQ(TaskOf(R"(,"md5":"m","sha256":")" + sha256 + '"').hash, sha256);
  EXPECT_EQ(TaskOf(R"(,"md5":"m","sha256":")" + sha256.substr(1) + '"').hash, "m");
  EXPECT_EQ(TaskOf(R"(,"md5":5,"sha256":"a)" + sha256 + '"').hash, "");

  EXPECT_EQ(TaskOf(R"(,"file_type":-2147483648)").file_type, INT32_MIN);
  for (const std::string value : {R"("1")", "1.5", "2147483648"}) {
    EXPECT_EQ(TaskOf(R"(,"file_type":)" + value).file_type, 0) << value;
  }

  EXPECT_FALSE(TaskOf(R"(,"ak":"id")").http_mode);
  EXPECT_FALSE(TaskOf(R"(,"ak":"id","sk":null)").http_mode);
  EXPECT_TRUE(TaskOf(R"(,"ak":"","sk":"")").http_mode);
}

TEST_F(UploadHandlersTest, AMalformedMessageIsLoggedAndDropped) {
  const struct {
    IProtocolHandler& receiver;
    std::string body;
    std::string line;
  } cases[] = {
      {files, "", "FileGetHandler Msg Empty"},
      {files, "{", "FileGetHandler parse failed!"},
      {files, "null", "FileGetHandler parse failed!"},
      {files, R"({"data":"{}"})", "FileGetHandler format error! no obj_id or data!"},
      {files, R"({"obj_id":"p","data":{}})", "FileGetHandler format error! no obj_id or data!"},
      {files, FileRequest(""), "FileGetHandler parse failed!"},
      {files, FileRequest("[]"), "FileGetHandler parse failed!"},
      {files, FileRequest(R"({"path":"/a"})"), "FileGetHandler data format error!"},
      {files, FileRequest(R"({"trace_id":"t","path":1})"), "FileGetHandler data format error!"},
      {credentials, "", "CFileGetSecretHandler Msg Empty"},
      {credentials, "[]", "CFileGetSecretHandler parse failed!"},
  };
  for (const auto& [receiver, body, line] : cases) {
    const int before = host.CountLogged(VrnLogLevel::kError, line);
    receiver.handler(body);
    EXPECT_EQ(host.CountLogged(VrnLogLevel::kError, line), before + 1) << body;
  }
  EXPECT_FALSE(upload.PopTask());
  EXPECT_TRUE(host.Sent("T_MSG_FILE_CONTENT").empty());
}

TEST_F(UploadHandlersTest, AnEmptyCredentialIsWarnedOfWithoutShowingTheOther) {
  credentials.handler(R"({"trace_id":"t","ak":"","sk":"HIDDEN"})");
  Request(R"(,"ak":"HIDDEN","sk":"")");
  EXPECT_EQ(host.CountLogged(VrnLogLevel::kWarn, "ak/sk empty:{"), 2);
  EXPECT_EQ(host.CountLogged("HIDDEN"), 0);
}

TEST_F(UploadHandlersTest, TheQueueHoldsOneMoreThanItsLimitAndRefusesInTheRequestsMode) {
  upload.OnConfigChanged(MakeConfig({{"stop_monitor", "0"}, {"vexa_upload_queue_size", "2"}}));
  for (const char* trace_id : {"1", "2", "3", "4"}) Request(R"(,"md5":"m")", trace_id);
  Request(R"(,"md5":"m","ak":"id","sk":"secret")", "5");
  Request(R"(,"ak":"id","sk":"secret","ext":"e","file_type":2)", "6");

  const auto contents = host.Sent("T_MSG_FILE_CONTENT");
  ASSERT_EQ(contents.size(), 1);
  EXPECT_EQ(contents[0].payload,
            R"({"traceId":"4","result":"Too Many File to Send","fname":"/a","encode":"base64",)"
            R"("is_start":0,"is_end":1,"sha256":"m","md5":"N/A","size":0,"index":0,)"
            R"("total_count":0,"content":"","file_type":0})");
  const auto replies = host.Sent("T_MSG_FILE_GET_RSP");
  ASSERT_EQ(replies.size(), 2);
  EXPECT_EQ(replies[0].payload, R"({"traceId":"5","result":"Too Many File to Send","ret_code":1,)"
                                R"("fname":"/a","md5":"m","file_type":0})");
  EXPECT_EQ(replies[1].payload, R"({"traceId":"6","result":"Too Many File to Send","ret_code":1,)"
                                R"("fname":"/a","md5":"","file_type":2,"ext":"e"})");
  EXPECT_EQ(replies[0].obj_id, "pod-1");
  EXPECT_EQ(replies[0].trace_id, "5");
  EXPECT_EQ(replies[0].priority, MsgPriority::kNormal);
  EXPECT_TRUE(host.Logged(VrnLogLevel::kInfo, "FileUpload droped trace:4 pod:pod-1 file:/a"));

  for (const char* trace_id : {"1", "2", "3"}) {
    EXPECT_EQ(upload.PopTask().value().trace_id, trace_id);
  }
  EXPECT_FALSE(upload.PopTask());
}

TEST_F(UploadHandlersTest, DisablingDropsWhatWaitsAndWhatComesUnanswered) {
  for (const auto& off : {MakeConfig({{"stop_monitor", "1"}}),
                          MakeConfig({{"stop_monitor", "0"}, {"vexa_pod_safe", "0"}})}) {
    Request();
    upload.OnConfigChanged(off);
    Request();
    EXPECT_FALSE(upload.PopTask());

    upload.OnConfigChanged(MakeConfig({{"stop_monitor", "0"}}));
    Request();
    upload.OnConfigChanged(nullptr);
    EXPECT_TRUE(upload.PopTask());
  }
  EXPECT_TRUE(host.Sent("T_MSG_FILE_CONTENT").empty());
}

}  // namespace
