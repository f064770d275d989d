#include <gmock/gmock.h>
#include <sys/socket.h>

#include <cstring>
#include <filesystem>

#include "framework/UnixSocket.h"
#include "tests/support/OnLoop.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

namespace {

using testing::ElementsAre;

// Packages whose head is the length of the body.
std::string Head(int32_t length) { return {reinterpret_cast<char*>(&length), sizeof(length)}; }
std::string Framed(const std::string& body) { return Head(body.size()) + body; }

struct Reader : vrn::USConnection {
  using USConnection::USConnection;

  int GetPackageBodySize(const char* head, int /*length*/) override {
    int32_t size = sizeof(size);
    if (head) std::memcpy(&size, head, sizeof(size));
    return size;
  }
  int OnPackage(const vrn::scoped_refptr<vrn::Package>& package) override {
    return std::function(on_package)(
        package->Body() ? std::string(package->Body(), package->BodySize()) : "(null)");
  }
  void OnDisconnect(int code) override { std::function{on_end}(code); }

  std::function<int(const std::string&)> on_package;
  std::function<void(int)> on_end;
};

struct Server : vrn::USServer {
  void OnAccept(vrn::ScopedFd /*fd*/) override { std::function{on_accept}(); }
  void OnAcceptError(int /*fd*/, int error) override { reported_error = error; }

  std::function<void()> on_accept;
  int reported_error = 0;
};

// The real event loop and real sockets. Whatever the loop touches is touched only there.
class ConnectionTest : public testing::Test {
 protected:
  void SetUp() override {
    GetEventEngine()->Start();
    OnLoop([&] { OpenPair(); });
  }
  void TearDown() override { GetEventEngine()->Stop(); }

  void OpenPair() {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    reader = std::make_unique<Reader>(vrn::ScopedFd(ends[0]));
    peer = vrn::ScopedFd(ends[1]);
    reader->on_package = [this](const std::string& body) {
      events.push_back(body);
      return body == "pause" ? -1 : 0;
    };
    reader->on_end = [this](int code) { events.push_back("end " + std::to_string(code)); };
    reader->EnableRead(true);
  }

  void PeerSends(const std::string& bytes) {
    ASSERT_EQ(send(peer.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), std::ssize(bytes));
  }

  static bool LoopSees(const std::function<bool()>& condition) {
    return WaitUntil([&] { return OnLoop(condition); });
  }

  // Waits for that many events and takes all there are.
  std::vector<std::string> TakeEvents(size_t count) {
    EXPECT_TRUE(LoopSees([&] { return events.size() >= count; }));
    return OnLoop([&] { return std::exchange(events, {}); });
  }

  TempDir temp;
  std::unique_ptr<Reader> reader;
  vrn::ScopedFd peer;
  std::vector<std::string> events;
};

TEST_F(ConnectionTest, PackagesArriveWholeHoweverTheyAreCut) {
  const std::string third = Framed("third");
  PeerSends(Framed("first") + Framed("") + third.substr(0, 2));
  EXPECT_THAT(TakeEvents(2), ElementsAre("first", "(null)"));
  PeerSends(third.substr(2, 4));
  PeerSends(third.substr(6) + Head(10) + "cut");
  peer.reset();
  EXPECT_THAT(TakeEvents(2), ElementsAre("third", "end -8"));
}

TEST_F(ConnectionTest, APauseLeavesTheRestUnreadUntilReadingIsEnabled) {
  PeerSends(Framed("pause") + Framed("next"));
  EXPECT_THAT(TakeEvents(1), ElementsAre("pause"));
  EXPECT_THAT(TakeEvents(0), ElementsAre());
  OnLoop([&] { reader->EnableRead(true); });
  EXPECT_THAT(TakeEvents(1), ElementsAre("next"));
}

TEST_F(ConnectionTest, ABodyIsAtMostFiveMebibytes) {
  const std::string largest(5'242'880, 'x');
  PeerSends(Framed(largest));
  EXPECT_TRUE(TakeEvents(1) == std::vector{largest});

  for (const int32_t length : {5'242'881, -1}) {
    OnLoop([&] { OpenPair(); });
    PeerSends(Head(length));
    EXPECT_THAT(TakeEvents(1), ElementsAre("end -8"));
    EXPECT_EQ(OnLoop([&] { return reader->Send("x", 1); }), vrn::kIoNotActive);
  }
}

TEST_F(ConnectionTest, APeerThatNeverStopsDoesNotKeepTheLoop) {
  bool enough = false;
  OnLoop([&] {
    reader->on_package = [&](const std::string&) {
      if (events.empty()) events.emplace_back("flooding");
      if (!enough) PeerSends(Framed("more"));
      return 0;
    };
    PeerSends(Framed("first"));
  });
  EXPECT_TRUE(LoopSees([&] { return enough = !events.empty(); }));
  OnLoop([&] { reader.reset(); });
}

TEST_F(ConnectionTest, ANoticeMayDeleteItsConnection) {
  OnLoop([&] {
    reader->on_package = [&](const std::string&) { return reader.reset(), 0; };
    PeerSends(Framed("one") + Framed("two"));
  });
  EXPECT_TRUE(LoopSees([&] { return !reader; }));

  const auto deleted_at_its_end = [&] {
    OpenPair();
    reader->on_end = [&](int) { reader.reset(); };
    peer.reset();
  };
  OnLoop(deleted_at_its_end);
  EXPECT_TRUE(LoopSees([&] { return !reader; }));

  OnLoop([&] {
    deleted_at_its_end();
    EXPECT_EQ(reader->SendPackage("head", "body", 4), vrn::kIoFailed);
    EXPECT_EQ(reader, nullptr);
  });
}

TEST_F(ConnectionTest, SendKeepsABoundedRestAndDeliversItLater) {
  std::string data(4 << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 251);

  const int accepted = OnLoop([&] { return reader->Send(data.data(), data.size()); });
  EXPECT_EQ(OnLoop([&] { return reader->Send("late", 4); }), vrn::kIoWouldBlock);
  EXPECT_EQ(recv(peer.get(), std::string(data).data(), data.size(), MSG_PEEK), accepted - 65536);

  std::string received(accepted, '\0');
  ASSERT_EQ(recv(peer.get(), received.data(), accepted, MSG_WAITALL), accepted);
  EXPECT_TRUE(received == data.substr(0, accepted));
}

TEST_F(ConnectionTest, AServerReplacesAStaleFileAndMayBeDeletedWhileAccepting) {
  const std::string long_path = temp / std::string(200, 's');
  WriteFile(long_path.substr(0, 108), "stale");
  auto server = std::make_unique<Server>();
  int accepted = 0;
  server->on_accept = [&] {
    if (++accepted == 3) server.reset();
  };

  OnLoop([&] {
    EXPECT_FALSE(Reader().Connect(long_path));
    ASSERT_TRUE(server->Listen(long_path));
    EXPECT_FALSE(server->Listen(temp / "other"));
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(Reader().Connect(long_path));
  });
  EXPECT_TRUE(std::filesystem::is_socket(long_path.substr(0, 108)));
  EXPECT_TRUE(LoopSees([&] { return !server; }));
  EXPECT_EQ(accepted, 3);
}

TEST_F(ConnectionTest, AFullBacklogIsAFailedConnect) {
  OnLoop([&] {
    Server busy;
    ASSERT_TRUE(busy.Listen(temp / "socket"));
    int connected = 0;
    while (connected < 100 && Reader().Connect(temp / "socket")) ++connected;
    EXPECT_THAT(connected, testing::AllOf(testing::Ge(20), testing::Lt(100)));
  });
}

TEST_F(ConnectionTest, AnAcceptErrorEndsTheServer) {
  OnLoop([&] {
    Server server;
    ASSERT_TRUE(server.Listen(temp / "socket"));
    // Accepting on a socket that no longer listens fails for good.
    ASSERT_EQ(dup2(peer.get(), server.fd()), server.fd());
    server.OnReadable();
    EXPECT_FALSE(server.IsListening());
    EXPECT_EQ(server.reported_error, EINVAL);
    EXPECT_EQ(server.last_error(), EINVAL);
  });
}

}  // namespace
