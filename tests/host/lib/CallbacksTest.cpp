#include <gmock/gmock.h>

#include "host/api/MsgTransmit.h"
#include "tests/support/Gate.h"
#include "tests/support/TestHost.h"

namespace {

TEST(CallbacksTest, UnregisteringOutwaitsARunningDelivery) {
  struct SlowHandler : IProtocolHandler {
    void handler(const std::string& body) override {
      gate.Pass();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      handled = body;
    }
    Gate gate;
    std::string handled;
  } slow;

  EXPECT_EQ(GetMsgTransmitInstance(), nullptr);
  TestHost host;
  ASSERT_TRUE(GetMsgTransmitInstance()->RegisterHandler("T_A", &slow));
  EXPECT_FALSE(standin::DeliverMessage("T_B", "other"));
  std::jthread delivery([] { standin::DeliverMessage("T_A", "first"); });
  EXPECT_TRUE(slow.gate.WaitForArrivals(1));
  slow.gate.Open();

  GetMsgTransmitInstance()->UnregisterHandler("T_A", &slow);
  EXPECT_EQ(slow.handled, "first");
  EXPECT_FALSE(standin::DeliverMessage("T_A", "second"));
}

TEST(CallbacksTest, ExceptionsAreAddedUpOrReplaced) {
  CountException("failures");
  CountException("failures");
  SetException("code", 7);
  SetException("code", 3);
  EXPECT_THAT(standin::CollectReport().exceptions,
              testing::ElementsAre(testing::Pair("code", 3), testing::Pair("failures", 2)));
}

TEST(CallbacksTest, ALogLineIsOneLineAndCostsNothingWhenOff) {
  int evaluated = 0;
  testing::internal::CaptureStderr();
  VRN_LOG(kDebug, "%d", ++evaluated);
  VRN_LOG(kError, "name:%s", "x\nforged");
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              testing::MatchesRegex("[-0-9]+ [:0-9]+ \\[2\\] tests/host/lib/CallbacksTest:[0-9]+ "
                                    "name:x\\\\x0aforged\n"));
  EXPECT_EQ(evaluated, 0);
}

}  // namespace
