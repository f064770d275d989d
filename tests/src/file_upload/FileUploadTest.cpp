#include <gmock/gmock.h>

#include <filesystem>
#include <future>

#include "src/common/Json.h"
#include "src/data/PodDataContext.h"
#include "src/file_upload/FileUpload.h"
#include "tests/src/file_upload/Requests.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakePod.h"
#include "tests/support/Gate.h"
#include "tests/support/TestHost.h"
#include "tests/support/UploadServer.h"
#include "tests/support/Wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::ElementsAre;
using testing::Key;
using testing::Pair;
using vrn::VrnLogLevel;

constexpr const char* kFileGet = "T_MSG_FILE_GET_WITH_OBJ_ID";
constexpr const char* kFileConf = "T_MSG_PUSH_FILE_CONF_WITH_OBJ_ID";
constexpr const char* kReply = "T_MSG_FILE_GET_RSP";
constexpr const char* kContent = "T_MSG_FILE_CONTENT";
constexpr const char* kKeyId = "KEY-ID";
constexpr const char* kSecret = "TOP/SECRET";
constexpr uint64_t kChunkGap = 100;

struct Request {
  std::string obj_id = "pod-1";
  std::string path = "/bin/tool";
  std::optional<std::string> hash;  // by default the right one
  std::string ak = kKeyId;
  std::string sk = kSecret;
  std::string ext;
};

enum class Mode { kHttp, kChunks };

// A pod that holds the upload thread at its first look, once the thread has taken the task.
class HeldPod final : public IPodDataContext {
 public:
  HeldPod(vrn::scoped_refptr<IPodService> service, Gate* gate)
      : service_(std::move(service)), gate_(gate) {}

  void Invalidate() override {}
  bool IsValid() const override { return true; }
  const PodIdInfo& GetPodInfo() const override { return info_; }
  vrn::scoped_refptr<PodConfig> GetConfig() const override {
    gate_->Pass();
    return MakeConfig();
  }
  vrn::scoped_refptr<IPodService> GetPodService() const override { return service_; }

 private:
  const PodIdInfo info_{"held"};
  const vrn::scoped_refptr<IPodService> service_;
  Gate* const gate_;
};

// The upload's real thread, which the test lets run from one sleep to the next.
class FileUploadTest : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(temp_file.parent_path());
    standin::SetSwitches({{"upload_endpoint", server.endpoint()}});
    AddPod("pod-1", service);
    SetContent(BinaryContent(100));
    ASSERT_TRUE(upload->Init(MakeConfig({{"stop_monitor", "0"}})));
    ASSERT_TRUE(clock.WaitForSleepers(1));
  }

  void TearDown() override {
    clock.SkipSleeps();
    upload.reset();
    EXPECT_FALSE(standin::DeliverMessage(kFileGet, ""));
    EXPECT_FALSE(standin::DeliverMessage(kFileConf, ""));
    EXPECT_EQ(host.CountLogged(kKeyId), 0);
    EXPECT_EQ(host.CountLogged(kSecret), 0);
  }

  void Configure(ConfigMan::Texts texts) {
    texts.emplace("stop_monitor", "0");
    upload->OnConfigChanged(MakeConfig(texts));
  }

  void AddPod(const std::string& obj_id, vrn::scoped_refptr<IPodService> files,
              const ConfigMan::Texts& texts = {}) {
    router.AddPod(vrn::MakeRef<PodDataContext>(PodIdInfo{obj_id}, files, MakeConfig(texts)));
  }

  void SetContent(std::string bytes) {
    content = std::move(bytes);
    service->SetFile("/bin/tool", {content});
  }

  void Ask(Mode mode, const Request& request = {}) {
    host.ForgetSent();
    JsonWriter data;
    data.StartObject().Member("trace_id", "trace").Member("path", request.path);
    data.Member("sha256", request.hash.value_or(Sha256Text(content)));
    data.Member("file_type", -2).Member("ext", request.ext);
    if (mode == Mode::kHttp) data.Member("ak", request.ak).Member("sk", request.sk);
    ASSERT_TRUE(
        standin::DeliverMessage(kFileGet, FileRequest(data.EndObject().Text(), request.obj_id)));
  }

  // Ends the thread's sleep, and answers the length of its next one.
  uint64_t Step() {
    clock.Advance(clock.Sleeps().back());
    EXPECT_TRUE(clock.WaitForSleepers(1));
    return clock.Sleeps().back();
  }

  // Answers the pause that ends the cycle.
  uint64_t FinishCycle() {
    uint64_t sleep = Step();
    while (sleep == kChunkGap && !HasFailure()) sleep = Step();
    EXPECT_FALSE(fs::exists(temp_file));
    return sleep;
  }

  uint64_t Serve(Mode mode, const Request& request = {}) {
    Ask(mode, request);
    return FinishCycle();
  }

  // Each reply as "ret_code result".
  std::vector<std::string> Replies() const { return Summaries(kReply, {"ret_code", "result"}); }

  // Each content message as "index total_count is_start is_end size result".
  std::vector<std::string> Chunks() const {
    return Summaries(kContent, {"index", "total_count", "is_start", "is_end", "size", "result"});
  }

  std::vector<std::string> Summaries(const char* type, std::vector<const char*> members) const {
    std::vector<std::string> summaries;
    for (const standin::Message& message : host.Sent(type)) {
      const rapidjson::Document json = Parsed(message.payload);
      std::string summary;
      for (const char* member : members) {
        std::string text;
        EXPECT_TRUE(GetJsonFieldText(json, member, &text)) << member;
        summary += (summary.empty() ? "" : " ") + text;
      }
      summaries.push_back(summary);
    }
    return summaries;
  }

  std::string JoinedChunks() const {
    std::string joined;
    for (const std::string& text : Summaries(kContent, {"content"})) joined += DecodeBase64(text);
    return joined;
  }

  FakeClock clock;
  TestHost host;
  FakePodRouter router;
  UploadServer server{kKeyId, kSecret};
  vrn::scoped_refptr<FakePodService> service = vrn::MakeRef<FakePodService>();
  const fs::path temp_file = host.app_dir() + "/kor_vel_monitor_log/tmp_data";
  std::string content;
  std::unique_ptr<FileUpload> upload = std::make_unique<FileUpload>();
};

TEST_F(FileUploadTest, AFileArrivesWholeInChunksFromMemoryAndThroughTheTempFile) {
  SetContent(BinaryContent(25000));
  for (const bool in_memory : {true, false}) {
    Configure({{"vexa_max_upload_mem_file", in_memory ? "25000" : "24999"}});
    Ask(Mode::kChunks);
    EXPECT_EQ(Step(), kChunkGap);
    EXPECT_EQ(fs::exists(temp_file), !in_memory);
    EXPECT_EQ(Step(), kChunkGap);
    EXPECT_EQ(Step(), 1200);

    EXPECT_THAT(Chunks(), ElementsAre("1 3 1 0 10240 success", "2 3 0 0 10240 success",
                                      "3 3 0 1 4520 success"));
    EXPECT_TRUE(JoinedChunks() == content);
    EXPECT_FALSE(fs::exists(temp_file));
  }
}

TEST_F(FileUploadTest, ASingleChunkIsBothStartAndEnd) {
  SetContent("a\0b"s);
  Serve(Mode::kChunks);
  const standin::Message message = host.Sent(kContent).at(0);
  EXPECT_EQ(message.payload,
            R"({"traceId":"trace","result":"success","fname":"/bin/tool","encode":"base64",)"
            R"("is_start":1,"is_end":1,"sha256":")" +
                Sha256Text(content) +
                R"(","md5":"N/A","size":3,"index":1,"total_count":1,"content":"YQBi",)"
                R"("file_type":-2})");
  EXPECT_EQ(message.obj_id, "pod-1");
  EXPECT_EQ(message.trace_id, "trace");

  SetContent(BinaryContent(10240));
  Ask(Mode::kChunks);
  EXPECT_EQ(Step(), 1200);
  EXPECT_THAT(Chunks(), ElementsAre("1 1 1 1 10240 success"));
}

TEST_F(FileUploadTest, AFileArrivesWholeAndSignedOverHttp) {
  SetContent(BinaryContent(300'000));
  // In microseconds this time-out would wrap to 704 in 32 bits.
  Configure({{"vexa_max_upload_size", "300000"}, {"vexa_max_upload_timeout", "4294968"}});
  size_t posts = 0;
  for (const char* ext : {"", "a=%41; b"}) {
    Serve(Mode::kHttp, {.ext = ext});

    ASSERT_EQ(server.Uploads().size(), ++posts);
    const UploadServer::Upload posted = server.Uploads().back();
    EXPECT_TRUE(posted.verified);
    EXPECT_TRUE(posted.content == content);
    EXPECT_EQ(posted.query, "file_md5=N/A&file_sha256=" + Sha256Text(content) +
                                "&file_type=-2&machine_uuid=pod-1");
    EXPECT_THAT(posted.headers,
                testing::UnorderedElementsAre(Key("Host"), Key("Content-Length"),
                                              Key("Authorization"), Key("Content-Type"),
                                              Pair("Date", std::to_string(clock.WallMs() / 1000)),
                                              Pair("Connection", "keep-alive"), Pair("ext", ext)));
    EXPECT_THAT(Replies(), ElementsAre());
    EXPECT_THAT(Chunks(), ElementsAre());
  }
}

TEST_F(FileUploadTest, AnObjectIdCannotChangeTheQuery) {
  const std::string obj_id = "a-._~&file_type=9 #%/\r\n\0é"s;
  AddPod(obj_id, service);
  Serve(Mode::kHttp, {.obj_id = obj_id});

  const UploadServer::Upload posted = server.Uploads().at(0);
  EXPECT_TRUE(posted.verified);
  EXPECT_THAT(posted.query,
              testing::EndsWith("&machine_uuid=a-._~%26file_type%3D9%20%23%25%2F%0D%0A%00%C3%A9"));
  EXPECT_EQ(posted.params.at("machine_uuid"), obj_id);
}

TEST_F(FileUploadTest, AnUploadUsesTheCredentialsInForceWhenItStarts) {
  Ask(Mode::kHttp, {.ak = "old", .sk = "old"});
  standin::DeliverMessage(kFileConf, R"({"trace_id":"t","ak":"KEY-ID","sk":"TOP\/SECRET"})");
  // Neither of these brings credentials.
  standin::DeliverMessage(kFileConf, R"({"ak":"x","sk":"x"})");
  standin::DeliverMessage(kFileGet, FileRequest(R"({"trace_id":"t","path":"/a","ak":"x"})"));
  FinishCycle();
  EXPECT_TRUE(server.Uploads().at(0).verified);

  FinishCycle();  // the one without

  // An empty pair empties them.
  Ask(Mode::kHttp);
  standin::DeliverMessage(kFileConf, R"({"trace_id":"t","ak":"","sk":""})");
  FinishCycle();
  EXPECT_THAT(Replies(), ElementsAre("5 Calc Auth Fail"));
  EXPECT_EQ(server.Uploads().size(), 1);

  // Also those that came while uploads were off.
  Gate gate;
  router.AddPod(vrn::MakeRef<HeldPod>(service, &gate));
  Ask(Mode::kHttp, {.obj_id = "held", .ak = "old", .sk = "old"});
  clock.Advance(clock.Sleeps().back());
  ASSERT_TRUE(gate.WaitForArrivals(1));
  Configure({{"stop_monitor", "1"}});
  standin::DeliverMessage(kFileConf, R"({"trace_id":"t","ak":"KEY-ID","sk":"TOP\/SECRET"})");
  gate.Open();
  ASSERT_TRUE(clock.WaitForSleepers(1));
  EXPECT_TRUE(server.Uploads().at(1).verified);
}

TEST_F(FileUploadTest, AFileThatCannotBeFetchedIsAnsweredOnceInEitherMode) {
  Configure({{"vexa_max_upload_size", "100"}});
  AddPod("no-service", nullptr);
  service->SetFile("/empty", {""});
  service->SetFile("/large", {BinaryContent(101)});
  service->SetFile("/unreadable", {.content = "x", .readable = false});
  const struct {
    Request request;
    std::string reply;
    std::string error;
  } cases[] = {
      {{.obj_id = "no-service"}, "2 Vexa IsFile Fail", "Vexa service error!"},
      {{.path = "/missing"}, "2 Vexa IsFile Fail", "Vexa IsFile Fail"},
      {{.path = "/bin/tool\0.txt"s}, "2 Vexa IsFile Fail", "Vexa IsFile Fail"},
      {{.path = "/empty"}, "3 Vexa File Size Fail", "File Size Fail"},
      {{.path = "/large"}, "3 Vexa File Size Fail", "File Size Fail"},
      {{.path = "/unreadable"}, "13 Vexa Read File Error", "Read File Fail"},
      {{.hash = Sha256Text("other")}, "4 Vexa Md5 Has Changed", "Md5 Has Changed"},
      {{.hash = ""}, "4 Vexa Md5 Has Changed", "Md5 Has Changed"},
  };
  for (const auto& [request, reply, error] : cases) {
    EXPECT_EQ(Serve(Mode::kHttp, request), 1000);
    EXPECT_THAT(Replies(), ElementsAre(reply));
    EXPECT_THAT(Chunks(), ElementsAre());
    EXPECT_EQ(Serve(Mode::kChunks, request), 1000);
    EXPECT_THAT(Chunks(), ElementsAre("0 0 0 1 0 " + error));
    EXPECT_THAT(Replies(), ElementsAre());
  }
  EXPECT_TRUE(server.Uploads().empty());
  EXPECT_TRUE(host.Logged(VrnLogLevel::kWarn, "FileUpload file size limit:/large,101,100"));
}

TEST_F(FileUploadTest, TheTempFilesDirectoryIsNotCreated) {
  fs::remove(temp_file.parent_path());
  Serve(Mode::kHttp);
  EXPECT_THAT(Replies(), ElementsAre("13 Vexa Read File Error"));
}

TEST_F(FileUploadTest, NothingIsPostedWithoutASecretOrWithABrokenHeaderLine) {
  Serve(Mode::kHttp);
  // An empty pair replaces the stored one.
  std::vector<Request> requests = {{.ak = "", .sk = ""}, {.sk = ""}};
  for (const std::string& value : {"a\rb"s, "a\nX-Forged: 1"s, "a\0b"s}) {
    requests.push_back({.ak = value});
    requests.push_back({.ext = value});
  }
  for (const Request& request : requests) {
    Serve(Mode::kHttp, request);
    EXPECT_THAT(Replies(), ElementsAre("5 Calc Auth Fail"));
  }
  EXPECT_EQ(server.Uploads().size(), 1);
}

TEST_F(FileUploadTest, AFailedPostIsAnsweredWithTheServersText) {
  EXPECT_EQ(Serve(Mode::kHttp, {.sk = "wrong"}), 1000);
  EXPECT_THAT(Replies(), ElementsAre("6 Post File Fail:denied: KEY-ID"));
  EXPECT_TRUE(host.Logged(VrnLogLevel::kWarn, "FileUpLoad Fail:" + Sha256Text(content) +
                                                  ",trace,Post File Fail:denied: ***"));

  server.AnswerWith(500, "");
  Serve(Mode::kHttp);
  EXPECT_THAT(Replies(), ElementsAre("6 Post File Fail:"));

  standin::SetSwitches({{"upload_endpoint", ""}});
  Serve(Mode::kHttp);
  EXPECT_THAT(Replies(), ElementsAre("6 Post File Fail:upload_endpoint is not set"));
}

TEST_F(FileUploadTest, AStreamThatBreaksEndsWithTheErrorForm) {
  SetContent(BinaryContent(25000));
  Configure({{"vexa_max_upload_mem_file", "0"}});
  Ask(Mode::kChunks);
  Step();
  fs::resize_file(temp_file, 15000);
  EXPECT_EQ(FinishCycle(), 1000);
  EXPECT_THAT(Chunks(), ElementsAre("1 3 1 0 10240 success", "0 3 0 1 0 ReadOffsetFile Fail"));

  std::vector<std::string> offered;
  standin::SetMessageSink([&](const standin::Message& message) {
    offered.push_back(GetJsonStringField(Parsed(message.payload), "result"));
    return offered.size() != 2;
  });
  EXPECT_EQ(Serve(Mode::kChunks), 1000);
  EXPECT_THAT(offered, ElementsAre("success", "success", "Send File Msg Fail"));
  EXPECT_TRUE(host.Logged(VrnLogLevel::kWarn,
                          "Scan Fail:" + Sha256Text(content) + ",trace,Send File Msg Fail,3"));
}

TEST_F(FileUploadTest, ThePauseGrowsWithEachStartedMebibyte) {
  const struct {
    size_t size;
    const char* upload_break;
    uint64_t pause;
  } cases[] = {
      {1, "200", 1200},    {1048576, "200", 1200},         {1048577, "200", 1400}, {1, "0", 1000},
      {1, "59001", 60000}, {1048577, "2147483647", 60000}, {1, "-1001", 60000},
  };
  for (const auto& [size, upload_break, pause] : cases) {
    AddPod("pod-1", service, {{"vexa_upload_break", upload_break}});
    SetContent(BinaryContent(size));
    EXPECT_EQ(Serve(Mode::kHttp), pause) << size << " " << upload_break;
  }
  EXPECT_EQ(FinishCycle(), 1000);
}

TEST_F(FileUploadTest, ARequestForAPodThatIsUnknownGoneOrUnwillingCostsACycleAndNoAnswer) {
  AddPod("unwilling", service, {{"vexa_upload_enable", "0"}});
  AddPod("gone", service);
  GetPodDataContext("gone")->Invalidate();
  for (const char* obj_id : {"unknown", "gone", "unwilling", "pod-1"}) {
    Ask(Mode::kChunks, {.obj_id = obj_id});
  }
  for (int cycle = 0; cycle < 3; ++cycle) EXPECT_EQ(FinishCycle(), 1000);
  EXPECT_THAT(Chunks(), ElementsAre());
  FinishCycle();
  EXPECT_THAT(Chunks(), ElementsAre("1 1 1 1 100 success"));
}

TEST_F(FileUploadTest, AnUploadThatHasBegunOutlastsDisablingAndUninit) {
  SetContent(BinaryContent(25000));
  Ask(Mode::kChunks);
  Step();
  Configure({{"stop_monitor", "1"}});
  auto stopped = std::async(std::launch::async, [&] {
    upload->Uninit();
    return JoinedChunks();
  });
  EXPECT_TRUE(WaitUntil([] { return !standin::DeliverMessage(kFileConf, "{}"); }));
  clock.SkipSleeps();
  EXPECT_TRUE(stopped.get() == content);
}

TEST(FileUploadInitTest, IdleAtInitStaysIdle) {
  TestHost host;
  FileUpload upload;
  EXPECT_TRUE(upload.Init(MakeConfig()));
  upload.OnConfigChanged(MakeConfig({{"stop_monitor", "0"}}));
  EXPECT_FALSE(standin::DeliverMessage(kFileGet, ""));
  EXPECT_FALSE(standin::DeliverMessage(kFileConf, ""));
  upload.Uninit();
  EXPECT_EQ(host.CountLogged("FileUpload thread start"), 0);
  EXPECT_TRUE(
      host.Logged(VrnLogLevel::kInfo,
                  "FileUpload config Changed, enable:1, max_queue_count:1500, "
                  "max_file_size:10485760, max_mem_file_size:2097152, upload_timeout:60000"));
}

TEST(FileUploadInitTest, FailsWithoutAChannel) {
  TestHost host;
  standin::SetMessageSink(nullptr);
  EXPECT_FALSE(FileUpload().Init(MakeConfig({{"stop_monitor", "0"}})));
}

}  // namespace
