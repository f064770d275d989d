#include <gmock/gmock.h>

#include "src/Vexa/VexaCtrlConnection.h"
#include "tests/src/Vexa/Completions.h"
#include "tests/src/Vexa/RawPeer.h"
#include "tests/src/Vexa/Wire.h"
#include "tests/support/FakeEventEngine.h"
#include "tests/support/TestHost.h"

namespace {

using standin::ExceptionValue;
using testing::ElementsAre;
using testing::IsEmpty;
using wire::Field;
using wire::Number;
using wire::Reply;
using wire::Request;

// A connection whose first call, on stream 101, the agent has read. Like the pod instance, the
// delegate destroys it from inside its last notice.
class CtrlConnectionTest : public testing::Test, public VexaCtrlConnection::Delegate {
 protected:
  void SetUp() override {
    agent.Listen(host.temp() / "ctrl");
    Connect();
  }
  void TearDown() override { connection.reset(); }

  void Connect() {
    connection = std::make_unique<VexaCtrlConnection>(this);
    ASSERT_TRUE(connection->Init(host.temp() / "ctrl"));
    agent.Accept();
    ASSERT_EQ(agent.Receive(), Request(101, "GetVexaPodInfo", ""));
  }
  void AgentSends(const std::string& bytes) {
    agent.Send(bytes);
    loop.RunUntilIdle();
  }
  void OpenSession() {
    AgentSends(Reply(101, Field(6, "cid")));
    notices.clear();
  }

  void OnCtrlConnReady(const AgentPodInfo& pod) override {
    notices.push_back("ready");
    info = pod;
  }
  void OnEBPFLoaded(bool loaded) override { notices.push_back(loaded ? "loaded" : "not loaded"); }
  void OnCtrlConnError(int /*error*/) override { End("error"); }
  void OnCtrlConnClose() override { End("close"); }
  void End(const char* notice) {
    notices.push_back(notice);
    connection.reset();
  }

  TestHost host;
  FakeClock clock;
  FakeEventEngine loop{clock};
  RawPeer agent;
  std::vector<std::string> notices;
  AgentPodInfo info;
  vrn::scoped_refptr<Completions> done = vrn::MakeRef<Completions>();
  std::unique_ptr<VexaCtrlConnection> connection;
};

TEST(KernelVersionTest, IsTheWordAfterTheBannersPrefix) {
  EXPECT_EQ(ParseKernelVersion("Linux version 5.10.1-2 (gcc 12)"), "5.10.1-2");
  EXPECT_EQ(ParseKernelVersion("Linux version   6.1\tx"), "6.1\tx");
  for (const char* other : {"", "Linux version", "Linux version   ", "linux version 6.1"}) {
    EXPECT_EQ(ParseKernelVersion(other), "") << other;
  }
}

TEST_F(CtrlConnectionTest, DeliversThePodInformationWhateverItsReturnCode) {
  AgentSends(Reply(101, Number(1, 9) + Field(2, "pod") + Field(3, "/data.sock") +
                            Field(4, "Linux version 5.10 #1") + Number(5, 1234) + Field(6, "cid") +
                            Number(7, 2)));
  EXPECT_THAT(notices, ElementsAre("ready"));
  EXPECT_THAT(info, testing::FieldsAre("pod", "/data.sock", "5.10", "cid", 1234, 2));

  connection.reset();
  EXPECT_EQ(agent.Receive(), Request(103, "ShutdownVebpfChannel", Field(1, "cid")));
  EXPECT_TRUE(agent.OtherEndClosed());
}

TEST_F(CtrlConnectionTest, ReadsOnAfterAReplyToNoCall) {
  AgentSends(Reply(100, "") + Reply(101, "") + Reply(101, ""));
  EXPECT_THAT(notices, ElementsAre("ready"));
  EXPECT_EQ(ExceptionValue("kata_req_lost"), 2);
}

TEST_F(CtrlConnectionTest, PlainLoadKeepsTheFirstProgramOfAName) {
  OpenSession();
  connection->LoadEBPF("/a.o");
  EXPECT_EQ(agent.Receive(), Request(103, "LoadAttachBpfFile", Field(1, "/a.o") + Field(2, "cid")));
  AgentSends(Reply(103, Field(3, Field(1, "p") + Number(2, 7)) +
                            Field(3, Field(1, "p") + Number(2, 8)) +
                            Field(4, Field(1, "map") + Number(2, 9))));
  EXPECT_THAT(notices, ElementsAre("loaded"));

  connection->StopEBPFProg({"map", "p", "p"});
  EXPECT_EQ(agent.Receive(), Request(105, "CloseProgFd", Number(1, 7) + Field(2, "cid")));
  EXPECT_EQ(host.CountLogged(vrn::VrnLogLevel::kError, "StopEBPFProg close"), 2);
}

TEST_F(CtrlConnectionTest, CoreLoadKeepsTheLastProgramOfAName) {
  OpenSession();
  connection->LoadEBPFCORE("/a.o");
  EXPECT_EQ(agent.Receive(), Request(103, "LoadAttachBpfFileWithPageNr",
                                     Field(1, "/a.o") + Number(2, 8) + Field(3, "cid")));
  AgentSends(Reply(103, Field(2, Field(3, Number(1, 7) + Field(2, "p"))) +
                            Field(2, Field(3, Number(1, 8) + Field(2, "p")))));
  EXPECT_THAT(notices, ElementsAre("loaded"));

  connection->StopEBPFProg({"p"});
  EXPECT_EQ(agent.Receive(), Request(105, "CloseProgFd", Number(1, 8) + Field(2, "cid")));
}

TEST_F(CtrlConnectionTest, ARefusedLoadIsCountedInTheCoreFormOnly) {
  connection->LoadEBPF("/a.o");
  AgentSends(Reply(103, Number(1, 22)));
  EXPECT_EQ(ExceptionValue("kata_load_ebpf_err"), 0);
  connection->LoadEBPFCORE("/a.o");
  AgentSends(Reply(105, Number(1, 22)));
  EXPECT_EQ(ExceptionValue("kata_load_ebpf_err"), 22);
  EXPECT_THAT(notices, ElementsAre("not loaded", "not loaded"));
}

TEST_F(CtrlConnectionTest, MatchesGuestRequestsWithRepliesInAnyOrder) {
  OpenSession();
  auto hash = done->New<GetProcessInfoRequest>();
  hash->container_id = "web";
  hash->file_path = "/bin/sh";
  hash->pid = 42;
  EXPECT_TRUE(connection->StartRequest(std::move(hash)));
  EXPECT_EQ(agent.Receive(),
            Request(103, "GetProcessesInfo",
                    Field(1, "web") + Field(2, "/bin/sh") + Number(3, 42) + Field(4, "cid")));

  auto content = done->New<GetFileContentRequest>();
  content->container_id = "web";
  content->path = "/etc/passwd";
  content->offset = (1ULL << 32) + 5;
  content->size = (1ULL << 33) + 3;
  EXPECT_TRUE(connection->StartRequest(std::move(content)));
  EXPECT_EQ(agent.Receive(),
            Request(105, "GetProcessFile",
                    Field(1, "web") + Field(2, "/etc/passwd") + Number(4, 5) + Number(5, 3)));
  connection->StartRequest(done->New<GetFileContentRequest>());

  AgentSends(Reply(107, Number(3, 10) + Field(4, "abcd")) +
             Reply(105, Number(2, 5) + Number(3, 3) + Field(4, "abcd")) +
             Reply(103, Number(1, 2) + Field(3, "md5") + Field(4, "sha")));
  ASSERT_THAT(done->results, ElementsAre(0, 0, 0));
  EXPECT_EQ(done->ResponseAt<GetFileContentResponse>(0).data, "abcd");
  EXPECT_EQ(done->ResponseAt<GetFileContentResponse>(1).data, "abc");
  EXPECT_EQ(done->ResponseAt<GetFileContentResponse>(1).offset, 5);
  const auto& hashes = done->ResponseAt<GetProcessInfoResponse>(2);
  EXPECT_EQ(hashes.result, 2);
  EXPECT_EQ(hashes.md5, "md5");
  EXPECT_EQ(hashes.sha256, "sha");
}

TEST_F(CtrlConnectionTest, ARequestOfAnUnknownTypeIsNotSent) {
  EXPECT_FALSE(connection->StartRequest(done->New<RequestBase>(RequestBase::Type{2})));
  EXPECT_THAT(done->results, ElementsAre(kRequestUnknownType));
  EXPECT_THAT(agent.Receive(), IsEmpty());
}

TEST_F(CtrlConnectionTest, AFailedReplyIsCountedByItsMethodAndEndsTheReading) {
  AgentSends(wire::Frame(101, 2, wire::Status(14, "")));
  EXPECT_EQ(ExceptionValue("kata_get_info_err"), 1);

  Connect();
  connection->LoadEBPF("/a.o");
  AgentSends(wire::Frame(103, 2, wire::Status(4, "")) + Reply(101, ""));
  EXPECT_EQ(ExceptionValue("kata_load_ebpf_err"), 4);

  Connect();
  connection->StartRequest(done->NewHashRequest());
  connection->StartRequest(done->NewHashRequest());
  AgentSends(Reply(105, "\xff"));
  EXPECT_THAT(done->results, ElementsAre(3, kRequestNoReply));
  EXPECT_THAT(done->responses, testing::Each(testing::IsNull()));

  EXPECT_THAT(notices, ElementsAre("error", "error", "error"));
  EXPECT_EQ(ExceptionValue("kata_req_err"), 3);
}

TEST_F(CtrlConnectionTest, AnOversizedReplyEndsTheConnection) {
  AgentSends(wire::BigEndian(0x80000000) + "stream");
  EXPECT_THAT(notices, ElementsAre("close"));
}

TEST_F(CtrlConnectionTest, AFrameThatIsSentInPartEndsTheConnection) {
  connection->StartRequest(done->NewHashRequest());
  connection->StartRequest(done->NewHashRequest(std::string(4 * 1024 * 1024, 'p')));
  EXPECT_THAT(notices, ElementsAre("close"));
  EXPECT_THAT(done->results, ElementsAre(kRequestNoReply, kRequestNoReply));
  EXPECT_THAT(agent.Receive(), testing::EndsWith("ppp"));
}

TEST_F(CtrlConnectionTest, AFrameThatIsNotSentAtAllFailsAlone) {
  while (done->results.empty()) connection->StartRequest(done->NewHashRequest());
  EXPECT_TRUE(host.Logged(vrn::VrnLogLevel::kError, "ttrpc send error!"));
  EXPECT_THAT(done->results, ElementsAre(kRequestNoReply));

  agent.Receive();
  AgentSends(Reply(101, ""));
  EXPECT_THAT(notices, ElementsAre("ready"));
}

TEST_F(CtrlConnectionTest, AnAgentThatReadsAndNeverAnswersCannotPileUpRequests) {
  OpenSession();
  for (int request = 0; request < 4097; ++request) {
    connection->StartRequest(done->NewHashRequest());
    agent.Receive();
  }
  EXPECT_THAT(done->results, ElementsAre(kRequestNoReply));

  AgentSends(Reply(103, ""));
  connection->StartRequest(done->NewHashRequest());
  EXPECT_THAT(done->results, ElementsAre(kRequestNoReply, kRequestAnswered));
}

TEST_F(CtrlConnectionTest, SurvivesBeingDestroyedByItsOwnSend) {
  const std::function<void()> sends[] = {
      [&] {
        connection->StopEBPFProg({"a", "b"});
      },
      [&] { connection->LoadEBPF("/a.o"); },
      [&] { connection->Close(); },
  };
  for (const auto& send : sends) {
    connection->LoadEBPF("/a.o");
    AgentSends(Reply(103, Field(3, Field(1, "a")) + Field(3, Field(1, "b"))));
    connection->StartRequest(done->NewHashRequest());
    agent.Close();
    send();
    EXPECT_EQ(connection, nullptr);
    Connect();
  }
  EXPECT_THAT(done->results, ElementsAre(kRequestNoReply, kRequestNoReply, kRequestNoReply));
}

}  // namespace
