/*
 * Tests the simulated pod itself, from the module's side of its sockets. Ask() writes a request
 * frame by hand on the control channel and NextReply() cuts the next answer out of the bytes
 * received. Requests can be sent in a row without reading, because answers wait in the buffer.
 * Samples come over a separate data connection.
 */
#include <gmock/gmock.h>

#include <future>

#include "protocol/Message.h"
#include "protocol/ttrpc.pb-c.h"
#include "sandbox/Bytes.h"
#include "sandbox/SimulatedPod.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

namespace sandbox {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;

// A short text field of a protobuf message.
std::string Field(int number, const std::string& text) {
  constexpr int kLengthDelimited = 2;
  // The tag byte holds the number and the wire type, so field 1 gives 0x0A and field 3 gives 0x1A.
  // One byte for the length means that text must stay below 128 bytes and the number below 16.
  return std::string{static_cast<char>(number << 3 | kLengthDelimited)} +
         static_cast<char>(text.size()) + text;
}

// Plays the module's end of the control channel.
class SimulatedPodTest : public testing::Test {
 protected:
  struct Reply {
    uint32_t stream_id = 0;
    int status = 0;
    std::string payload;
  };

  void Ask(uint32_t stream_id, const std::string& method, const std::string& input = "") {
    std::string frame = ResponseFrame(stream_id, Field(1, "katacontainers.audit.v1.AuditService") +
                                                     Field(2, method) + Field(3, input));
    // Byte 8, after the length and the stream id, is the ttrpc message type; 1 turns the response
    // frame into a request.
    frame[8] = 1;
    ASSERT_EQ(control->Send(frame, kPodPatience), frame.size());
  }

  Reply NextReply() {
    // Worked out anew on each call, as the length stands in the first four bytes and may not have
    // arrived yet.
    const auto frame_size = [&] { return kFrameHeadSize + GetBigEndian32(received, 0); };
    if (!WaitUntil([&] {
          control->Receive(&received);
          return received.size() >= frame_size();
        })) {
      return {};
    }
    const std::string frame = received.substr(0, frame_size());
    // Only this frame is taken; the start of a following one stays for the next call.
    received.erase(0, frame.size());
    const auto response = protocol::Unpack<Ttrpc__Response>(ttrpc__response__descriptor,
                                                            frame.substr(kFrameHeadSize));
    return {GetBigEndian32(frame, 4), response->status->code,
            std::string(protocol::View(response->payload))};
  }

  TempDir temp;
  // Members go in reverse order, so the control connection closes before the pod, and the pod
  // before its directory.
  SimulatedPod pod{temp.path()};
  Descriptor::Ptr control = Descriptor::Connect(pod.control_path(), 0ms);
  std::string received;
};

TEST_F(SimulatedPodTest, RunsFromTheLoadUntilTheModuleHangsUp) {
  Ask(1, kGetVexaPodInfo);
  EXPECT_THAT(NextReply().payload, HasSubstr(pod.data_path()));
  const auto data = Descriptor::Connect(pod.data_path(), 0ms);
  // The first load is answered with an error code, which must leave the pod not running; the
  // second one succeeds.
  pod.agent().Misbehave(kLoadAttachBpfFile, {.ret_code = 1, .times = 1});
  Ask(3, kLoadAttachBpfFile);
  NextReply();
  EXPECT_FALSE(pod.Running());

  Ask(5, kLoadAttachBpfFile);
  EXPECT_THAT(NextReply().payload, HasSubstr("kprobe/tcp_connect"));
  ASSERT_TRUE(pod.WaitUntilRunning());
  pod.Exec({.pid = 10, .argv = {"bash"}});
  std::string samples;
  data->Receive(&samples);
  EXPECT_EQ(samples, ExecPackages({.pid = 10, .argv = {"bash"}, .seq = 1}));

  Ask(7, kShutdownVebpfChannel, Field(1, "session-1"));
  // The module hangs up without reading the last answer, and the pod must still have recorded the
  // call.
  control.reset();
  ASSERT_TRUE(WaitUntil([&] { return !pod.Connected(Channel::kControl); }));
  EXPECT_FALSE(pod.Running());
  EXPECT_EQ(pod.agent().Calls().back().cid, "session-1");
}

TEST_F(SimulatedPodTest, HashesOnlyFilesInsideTheContainer) {
  pod.files().Write("c1", "/abc", "abc");
  // It has the same content as the file in c1, so the same hash in the second answer would show
  // that the path had escaped.
  pod.files().Write("", "/outside", "abc");
  Ask(1, kGetProcessesInfo, Field(1, "c1") + Field(2, "/abc"));
  EXPECT_THAT(NextReply().payload, HasSubstr("ba7816bf8f01cfea414140de5dae2223"));
  Ask(3, kGetProcessesInfo, Field(1, "c1") + Field(2, "/../../../outside"));
  EXPECT_THAT(NextReply().payload, Not(HasSubstr("ba7816bf")));
}

TEST_F(SimulatedPodTest, RefusesWhatARealServerWould) {
  // Clients use odd stream ids in rising order, so both the even 2 here and the second use of 3
  // below are refused.
  Ask(2, kGetVexaPodInfo);
  EXPECT_EQ(NextReply().status, TTRPC__CODE__INVALID_ARGUMENT);
  Ask(3, "GetVersion");
  EXPECT_EQ(NextReply().status, TTRPC__CODE__UNIMPLEMENTED);
  Ask(3, kGetVexaPodInfo);
  EXPECT_EQ(NextReply().status, TTRPC__CODE__INVALID_ARGUMENT);
}

TEST_F(SimulatedPodTest, AnswersAsBadlyAsItIsTold) {
  // The rule for every method silences stream 1, while the two rules after it apply to their own
  // methods.
  pod.agent().Misbehave(kEveryMethod, {.answers = 0});
  pod.agent().Misbehave(kGetProcessFile, {.held = true});
  pod.agent().Misbehave(kGetVexaPodInfo, {.answers = 2, .delay = 20ms, .status = 5});
  Ask(1, kCloseProgFd);
  Ask(3, kGetProcessFile);
  Ask(5, kGetVexaPodInfo);
  // Both of these read stream 5, which is answered twice; stream 3 is held until it is released
  // below.
  EXPECT_EQ(NextReply().stream_id, 5u);
  EXPECT_EQ(NextReply().status, TTRPC__CODE__NOT_FOUND);
  pod.SendHeldAnswers();
  EXPECT_EQ(NextReply().stream_id, 3u);
}

TEST_F(SimulatedPodTest, AReaderThatStopsDoesNotHoldTheWriterForEver) {
  const auto data = Descriptor::Connect(pod.data_path(), 0ms);
  const std::string flood(16 << 20, 'x');
  // The 16 MiB are more than the connection takes while nobody reads, so only a part gets through.
  EXPECT_LT(pod.Offer(Channel::kData, flood, 10ms), flood.size());

  auto writer = std::async([&] { return pod.Write(Channel::kData, flood); });
  // Without the drop the writer would go on waiting for a reader, and get() with it.
  pod.Drop(Channel::kData);
  EXPECT_FALSE(writer.get());
}

}  // namespace
}  // namespace sandbox
