#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/AuditService.h"
#include "protocol/Message.h"
#include "src/Vexa/BigEndian.h"

// The client's half of ttRPC: a call becomes a frame, and a frame's data becomes a reply. No state;
// any thread.

// A frame is this head, followed by a packed Request or Response.
struct TTRPCHead {
  static constexpr int kLengthOffset = 0;
  static constexpr int kStreamIdOffset = 4;
  static constexpr int kTypeOffset = 8;
  static constexpr int kFlagsOffset = 9;
  static constexpr int kSize = 10;

  static uint32_t Length(const char* head) { return ReadBigEndian32(head + kLengthOffset); }
  static uint32_t StreamId(const char* head) { return ReadBigEndian32(head + kStreamIdOffset); }
};

// How a step of a call went. The server's status codes share their numbers with ours.
struct TTRPCResult {
  enum Code {
    kOk = 0,
    kBadEnvelope = 1,
    kBadMethod = 2,
    kBadPayload = 3,
    kBadInput = 4,
    kNoMemory = 5,
    kPackFailed = 6,
    kSendFailed = 7,
  };

  bool ok() const { return code == kOk; }

  int code = kOk;
  std::string text;
};

// Replaces `*frame` with the request. The call's method must be one of the service's.
TTRPCResult ttRPCClientSerialize(const ProtobufCServiceDescriptor& service, const audit::Call& call,
                                 uint32_t stream_id, std::string* frame);

// Sets `*message` to the method's output, when the result is ok and only then.
TTRPCResult ttRPCClientDeserialize(const ProtobufCServiceDescriptor& service, unsigned method_index,
                                   std::string_view body, protocol::Unpacked<>* message);
