#include <gtest/gtest.h>

#include "src/Vexa/TTRPC_Util.h"
#include "tests/src/Vexa/Wire.h"

namespace {

using wire::Field;
using wire::Number;

std::string Repeat(const std::string& bytes, size_t total_size) {
  std::string all;
  while (all.size() + bytes.size() <= total_size) all += bytes;
  return all;
}

TEST(TTRPCTest, FramesAnInputOfAnySize) {
  // The two in the middle pack to 1024 and 1025 bytes.
  for (const size_t length : {1, 1021, 1022, 70000}) {
    const std::string name(length, 'n');
    Audit__LoadAttachReq input = AUDIT__LOAD_ATTACH_REQ__INIT;
    input.file_name = name.c_str();
    const audit::Call call = audit::kLoadAttachBpfFile(100'000'000, input);

    std::string frame = "left over";
    ASSERT_TRUE(ttRPCClientSerialize(audit::kService, call, 0x01020305, &frame).ok());
    EXPECT_EQ(frame, wire::Request(0x01020305, "LoadAttachBpfFile", Field(1, name))) << length;
  }
}

TEST(TTRPCTest, RefusesAnInputThatIsNoMessage) {
  const Audit__LoadAttachReq uninitialised = {};
  std::string frame;
  const TTRPCResult result =
      ttRPCClientSerialize(audit::kService, audit::kLoadAttachBpfFile(1, uninitialised), 1, &frame);
  EXPECT_EQ(result.code, 4);
  EXPECT_EQ(result.text, "ttrpc serialize error: ttRPC request param error");
}

TEST(TTRPCTest, ReadsAReplyOrSaysWhyNot) {
  constexpr size_t kLargestFrame = 5 * 1024 * 1024;
  const std::string bad_envelope = "ttrpc deserialize error: unpack ttRPC Response error";
  const std::string bad_payload = "ttrpc deserialize error: unpack Audit Proto error";
  const struct {
    const char* name;
    std::string body;
    int code;
    std::string text;
    unsigned method = audit::kGetProcessFile.index;
  } cases[] = {
      {"nothing at all", "", 0, ""},
      {"status ok", wire::Status(0, "fine") + Field(2, Number(1, 7)), 0, ""},
      {"unknown fields", Number(9, 1) + Field(2, Field(15, "new")), 0, ""},
      {"the largest file", Field(2, Field(4, std::string(kLargestFrame - 16, 'x'))), 0, ""},
      {"failed status", wire::Status(5, "no such file") + Field(2, "\xff"), 5, "no such file"},
      {"status beyond the enum", wire::Status(-7, "odd"), -7, "odd"},
      {"no envelope", "\xff\xff", 1, bad_envelope},
      {"no such method", "", 2, "ttrpc method descriptor error", 23},
      {"no output message", Field(2, "\xff\xff"), 3, bad_payload},
      {"endless merging", Repeat(Field(1, Field(3, "")), kLargestFrame), 1, bad_envelope},
      {"swelling", Field(2, Repeat(Field(2, ""), kLargestFrame - 16)), 3, bad_payload,
       audit::kLoadAttachBpfFileWithPageNr.index},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    protocol::Unpacked<> message;
    const TTRPCResult result =
        ttRPCClientDeserialize(audit::kService, test.method, test.body, &message);
    EXPECT_EQ(result.code, test.code);
    EXPECT_EQ(result.text, test.text);
    EXPECT_EQ(message != nullptr, test.code == 0);
  }
}

}  // namespace
