#include <gmock/gmock.h>

#include <cstring>

#include "host/api/MsgTransmit.h"
#include "tests/support/Gate.h"
#include "tests/support/TestHost.h"

namespace {

// The position of a virtual operation in its class's table, which the agent's build fixes.
template <class Operation>
size_t SlotOf(Operation operation) {
  // A pointer to a virtual operation holds its byte offset in the table, plus one.
  struct {
    uintptr_t offset_plus_one;
    ptrdiff_t adjustment;
  } held;
  static_assert(sizeof(operation) == sizeof(held));
  std::memcpy(&held, &operation, sizeof(held));
  return (held.offset_plus_one - 1) / sizeof(void*);
}

TEST(CallbacksTest, TheChannelsOperationsSitWhereTheAgentHasThem) {
  EXPECT_EQ(SlotOf(&IMsgTransmit::RegisterHandler), 3u);
  EXPECT_EQ(SlotOf(&IMsgTransmit::UnregisterHandler), 4u);
  EXPECT_THAT(SlotOf(&IMsgTransmit::Send), testing::AllOf(testing::Gt(4u), testing::Lt(11u)));
  EXPECT_EQ(SlotOf(&IMsgTransmit::SendWithObjId), 11u);
}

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
