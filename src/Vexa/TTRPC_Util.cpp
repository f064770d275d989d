#include "src/Vexa/TTRPC_Util.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "host/api/Log.h"
#include "protocol/ttrpc.pb-c.h"

namespace {

constexpr char kTypeRequest = 1;
constexpr char kNoFlags = 0;
constexpr size_t kStackPayloadSize = 1024;

// All that unpacking one message may allocate, freed or not: about three times the largest frame.
// Without a limit, a frame that repeats its status field keeps protobuf-c merging and copying for
// minutes, and one full of empty entries swells to hundreds of megabytes.
constexpr size_t kUnpackBudget = 16 * 1024 * 1024;

template <typename Message = ProtobufCMessage>
protocol::Unpacked<Message> UnpackWithinBudget(const ProtobufCMessageDescriptor& descriptor,
                                               std::string_view bytes) {
  size_t budget = kUnpackBudget;
  ProtobufCAllocator allocator = {
      .alloc = [](void* data, size_t size) -> void* {
        size_t& left = *static_cast<size_t*>(data);
        if (size > left) return nullptr;
        left -= size;
        return std::malloc(size);
      },
      .free = [](void* /*data*/, void* memory) { std::free(memory); },
      .allocator_data = &budget,
  };
  return protocol::Unpack<Message>(descriptor, bytes, &allocator);
}

TTRPCResult WriteFrame(const Ttrpc__Request& request, uint32_t stream_id, std::string* frame) {
  const size_t length = ttrpc__request__get_packed_size(&request);
  frame->resize(TTRPCHead::kSize + length);
  char* const head = frame->data();
  WriteBigEndian32(length, head + TTRPCHead::kLengthOffset);
  WriteBigEndian32(stream_id, head + TTRPCHead::kStreamIdOffset);
  head[TTRPCHead::kTypeOffset] = kTypeRequest;
  head[TTRPCHead::kFlagsOffset] = kNoFlags;

  auto* const data = reinterpret_cast<uint8_t*>(head + TTRPCHead::kSize);
  if (ttrpc__request__pack(&request, data) == length) return {};
  return {TTRPCResult::kPackFailed, "ttrpc serialize error: ttRPC pack proto data error"};
}

}  // namespace

TTRPCResult ttRPCClientSerialize(const ProtobufCServiceDescriptor& service, const audit::Call& call,
                                 uint32_t stream_id, std::string* frame) {
  if (!frame || !protobuf_c_message_check(call.input)) {
    return {TTRPCResult::kBadInput, "ttrpc serialize error: ttRPC request param error"};
  }
  Ttrpc__Request request = TTRPC__REQUEST__INIT;
  request.service = service.name;
  request.method = service.methods[call.method_index].name;
  request.timeout_nano = call.timeout_nano;
  VRN_LOG(kDebug, "ttRPCClientSerialize service name:%s method:%s", request.service,
          request.method);

  uint8_t on_stack[kStackPayloadSize];
  std::unique_ptr<uint8_t[]> on_heap;
  const size_t payload_size = protobuf_c_message_get_packed_size(call.input);
  if (payload_size > sizeof(on_stack)) {
    on_heap.reset(new (std::nothrow) uint8_t[payload_size]);
    if (!on_heap) {
      return {TTRPCResult::kNoMemory,
              "ttrpc serialize error: ttRPC request alloc pack data buffer error"};
    }
  }
  request.payload.data = on_heap ? on_heap.get() : on_stack;
  request.payload.len = protobuf_c_message_pack(call.input, request.payload.data);
  return WriteFrame(request, stream_id, frame);
}

TTRPCResult ttRPCClientDeserialize(const ProtobufCServiceDescriptor& service, unsigned method_index,
                                   std::string_view body, protocol::Unpacked<>* message) {
  const auto response = UnpackWithinBudget<Ttrpc__Response>(ttrpc__response__descriptor, body);
  if (!response) {
    return {TTRPCResult::kBadEnvelope, "ttrpc deserialize error: unpack ttRPC Response error"};
  }
  if (const Ttrpc__Status* status = response->status) {
    // The guest may have sent a number that the enum cannot hold.
    int code = 0;
    std::memcpy(&code, &status->code, sizeof(code));
    if (code != TTRPCResult::kOk) return {code, status->message};
  }
  if (method_index >= service.n_methods) {
    return {TTRPCResult::kBadMethod, "ttrpc method descriptor error"};
  }

  *message =
      UnpackWithinBudget(*service.methods[method_index].output, protocol::View(response->payload));
  if (*message) return {};
  return {TTRPCResult::kBadPayload, "ttrpc deserialize error: unpack Audit Proto error"};
}
