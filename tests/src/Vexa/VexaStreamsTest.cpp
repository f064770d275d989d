// The two channels that only ever receive: the shim's and the probes'.

#include <gmock/gmock.h>

#include "sandbox/Samples.h"
#include "src/Vexa/DataPackage.h"
#include "src/Vexa/VexaDataConnection.h"
#include "src/Vexa/VexaInitConnecton.h"
#include "tests/src/Vexa/RawPeer.h"
#include "tests/src/Vexa/Wire.h"
#include "tests/support/FakeEventEngine.h"
#include "tests/support/TestHost.h"

namespace {

using testing::ElementsAre;

constexpr uint32_t kLargestBody = 5 * 1024 * 1024;

class StreamsTest : public testing::Test,
                    public VexaInitConnecton::Delegate,
                    public VexaDataConnection::Delegate {
 protected:
  StreamsTest() { peer.Listen(host.temp() / "data"); }

  std::unique_ptr<VexaDataConnection> ConnectData() {
    auto connection = std::make_unique<VexaDataConnection>(this);
    EXPECT_TRUE(connection->Init(host.temp() / "data"));
    peer.Accept();
    return connection;
  }
  void PeerSends(std::string_view bytes) {
    EXPECT_TRUE(loop.RunUntil([&] {
      bytes.remove_prefix(peer.Send(bytes));
      return bytes.empty();
    }));
    loop.RunUntilIdle();
  }

  void OnInitConnRecv(std::string_view addr) override { addresses.emplace_back(addr); }
  void OnInitConnClose() override { ++closes; }
  bool OnDataPackage(const vrn::scoped_refptr<vrn::Package>& package) override {
    packages.push_back(package);
    return true;
  }
  void OnDataConnError(int /*error*/) override { ADD_FAILURE(); }
  void OnDataConnClose() override { ++closes; }

  TestHost host;
  FakeClock clock;
  FakeEventEngine loop{clock};
  RawPeer peer;
  std::vector<std::string> addresses;
  std::vector<vrn::scoped_refptr<vrn::Package>> packages;
  int closes = 0;
};

TEST_F(StreamsTest, TheShimsMessagesArriveOneByOneAndItsEndOnce) {
  VexaInitConnecton connection(peer.Pair(), this);
  ASSERT_TRUE(connection.Init());
  PeerSends(wire::InitMessage("/run/a") + wire::InitMessage("") + wire::InitMessage("/run/b"));
  peer.Close();
  loop.RunUntilIdle();

  EXPECT_THAT(addresses, ElementsAre("/run/a", "", "/run/b"));
  EXPECT_EQ(closes, 1);
}

TEST_F(StreamsTest, AShimMessageOfImpossibleLengthEndsTheConnection) {
  VexaInitConnecton connection(peer.Pair(), this);
  ASSERT_TRUE(connection.Init());
  PeerSends(wire::BigEndian(0xfffffff0) + "head");
  EXPECT_EQ(closes, 1);
}

TEST_F(StreamsTest, DataPackagesArriveFromTheEmptyToTheLargest) {
  const auto connection = ConnectData();
  PeerSends(sandbox::SamplePackage("") + sandbox::SamplePackage(std::string(kLargestBody, 'x')) +
            sandbox::LostPackage(1ULL << 40));

  ASSERT_EQ(packages.size(), 3);
  EXPECT_EQ(ReadLostCount(*packages[0]), std::nullopt);
  EXPECT_EQ(packages[1]->BodySize(), kLargestBody);
  const auto head = DataPackageHead::Read(packages[2]->Data());
  EXPECT_EQ(head.magic, DataPackageHead::kMagic);
  EXPECT_EQ(head.kind, DataPackageHead::Kind::kSampleLost);
  EXPECT_EQ(ReadLostCount(*packages[2]), 1ULL << 40);
}

TEST_F(StreamsTest, ADataPackageOfImpossibleLengthEndsTheConnection) {
  for (const uint32_t total : {0U, 11U, kLargestBody + 13, 0x80000000U, 0xffffffffU}) {
    closes = 0;
    const auto connection = ConnectData();
    std::string head = sandbox::SamplePackage("");
    sandbox::Put32(&head, 4, total);
    PeerSends(head);
    EXPECT_EQ(closes, 1) << total;
  }
  EXPECT_TRUE(packages.empty());
}

}  // namespace
