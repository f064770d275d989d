#include "src/Vexa/VexaCtrlConnection.h"

#include <algorithm>
#include <span>
#include <utility>

#include "host/api/Log.h"
#include "host/api/Monitor.h"
#include "src/Vexa/TTRPC_Util.h"

// A call that waits for its reply.
class TTRPCRequestInfo {
 public:
  explicit TTRPCRequestInfo(unsigned method) : method_(method) {}
  virtual ~TTRPCRequestInfo() = default;

  unsigned method() const { return method_; }
  // Comes once at most. `message` is the method's output; it is null unless `result` is 0.
  virtual void OnResponse(int /*result*/, const ProtobufCMessage* /*message*/) {}

 private:
  const unsigned method_;
};

namespace {

constexpr int64_t kTimeoutNano = 100'000'000;
constexpr uint64_t kCorePageCount = 8;
// A guest can provoke requests without end, by naming new containers, and answer none of them.
constexpr size_t kMaxPendingCalls = 4096;

template <typename Reply>
const Reply& As(const ProtobufCMessage* message) {
  return *reinterpret_cast<const Reply*>(message);
}

std::unique_ptr<ResponseBase> ToResponse(const Audit__GetProcessesInfoResp& reply) {
  auto response = std::make_unique<GetProcessInfoResponse>(reply.ret_code);
  response->md5 = reply.md5;
  response->sha256 = reply.sh256;
  return response;
}

std::unique_ptr<ResponseBase> ToResponse(const Audit__GetProcessFileResp& reply) {
  auto response = std::make_unique<GetFileContentResponse>(reply.ret_code);
  response->offset = reply.offset;
  response->data = protocol::View(reply.data).substr(0, reply.size);
  return response;
}

// A call that was made for a guest request.
class ExternalRequestInfo final : public TTRPCRequestInfo {
 public:
  ExternalRequestInfo(unsigned method, std::unique_ptr<RequestBase> request)
      : TTRPCRequestInfo(method), request_(std::move(request)) {}

  void OnResponse(int result, const ProtobufCMessage* message) override {
    CompleteRequest(std::move(request_), result, message ? Decode(message) : nullptr);
  }

 private:
  std::unique_ptr<ResponseBase> Decode(const ProtobufCMessage* message) const {
    return method() == audit::kGetProcessesInfo.index
               ? ToResponse(As<Audit__GetProcessesInfoResp>(message))
               : ToResponse(As<Audit__GetProcessFileResp>(message));
  }

  std::unique_ptr<RequestBase> request_;
};

}  // namespace

std::string ParseKernelVersion(std::string_view banner) {
  constexpr std::string_view kPrefix = "Linux version ";
  if (!banner.starts_with(kPrefix)) return {};
  banner.remove_prefix(std::min(banner.find_first_not_of(' ', kPrefix.size()), banner.size()));
  return std::string(banner.substr(0, banner.find(' ')));
}

VexaCtrlConnection::VexaCtrlConnection(Delegate* delegate) : delegate_(delegate) {}

VexaCtrlConnection::~VexaCtrlConnection() { Close(); }

bool VexaCtrlConnection::Init(const std::string& addr) {
  if (!Connect(addr)) {
    VRN_LOG(kError, "VexaCtrlConnection init connect failed, addr:%s", addr.c_str());
    return false;
  }
  GetVexaPodInfo();
  return true;
}

void VexaCtrlConnection::Close() {
  const vrn::Lifetime::Watch watch(lifetime_);
  if (IsAttached()) ShutDownEbpfChannel();
  if (watch.Ended()) return;
  // Closed first, so that a request which a completion starts cannot be left waiting.
  USConnection::Close();
  FailAllPending();
}

void VexaCtrlConnection::OnDisconnect(int code) {
  VRN_LOG(kInfo, "VexaCtrlConnection OnDisconnect %d", code);
  delegate_->OnCtrlConnClose();
}

// The calls.

void VexaCtrlConnection::GetVexaPodInfo() {
  VRN_LOG_PLAIN(kDebug, "VexaCtrlConnection send get_vexa_pod_info request");
  const Google__Protobuf__Empty input = GOOGLE__PROTOBUF__EMPTY__INIT;
  SendttRPCData(audit::kGetVexaPodInfo(kTimeoutNano, input));
}

void VexaCtrlConnection::LoadEBPF(const std::string& path) {
  VRN_LOG(kDebug, "VexaCtrlConnection LoadEBPF path:%s", path.c_str());
  Audit__LoadAttachReq input = AUDIT__LOAD_ATTACH_REQ__INIT;
  input.file_name = path.c_str();
  input.cid = session_id_.c_str();
  SendttRPCData(audit::kLoadAttachBpfFile(kTimeoutNano, input));
}

void VexaCtrlConnection::LoadEBPFCORE(const std::string& path) {
  VRN_LOG(kDebug, "VexaCtrlConnection LoadEBPFCORE path:%s", path.c_str());
  Audit__LoadAttachWithPageReq input = AUDIT__LOAD_ATTACH_WITH_PAGE_REQ__INIT;
  input.file_name = path.c_str();
  input.nr_page = kCorePageCount;
  input.cid = session_id_.c_str();
  SendttRPCData(audit::kLoadAttachBpfFileWithPageNr(kTimeoutNano, input));
}

void VexaCtrlConnection::StopEBPFProg(const std::vector<std::string>& names) {
  const vrn::Lifetime::Watch watch(lifetime_);
  for (const std::string& name : names) {
    const auto program = prog_fds_.extract(name);
    if (!program) {
      VRN_LOG(kError, "VexaCtrlConnection StopEBPFProg close %s failed!", name.c_str());
      continue;
    }
    CloseProgFd(program.mapped());
    VRN_LOG(kDebug, "VexaCtrlConnection StopEBPFProg stop %s", name.c_str());
    if (watch.Ended()) return;
  }
}

void VexaCtrlConnection::CloseProgFd(int32_t fd) {
  if (!IsActive()) return;
  Audit__CloseProgReq input = AUDIT__CLOSE_PROG_REQ__INIT;
  input.prog_fd = fd;
  input.cid = session_id_.c_str();
  SendttRPCData(audit::kCloseProgFd(kTimeoutNano, input));
}

void VexaCtrlConnection::ShutDownEbpfChannel() {
  VRN_LOG_PLAIN(kDebug, "VexaCtrlConnection ShutDownEbpfChannel");
  map_fds_.clear();
  prog_fds_.clear();
  Audit__ShutdownVebpfChannelReq input = AUDIT__SHUTDOWN_VEBPF_CHANNEL_REQ__INIT;
  input.cid = session_id_.c_str();
  SendttRPCData(audit::kShutdownVebpfChannel(kTimeoutNano, input));
}

bool VexaCtrlConnection::StartRequest(std::unique_ptr<RequestBase> request) {
  const RequestBase::Type type = request->type;
  if (type == RequestBase::Type::kGetProcessInfo) {
    GetProcessesInfo(std::move(request));
  } else if (type == RequestBase::Type::kGetFileContent) {
    GetProcessFile(std::move(request));
  } else {
    VRN_LOG(kError, "VexaCtrlConnection StartRequest request error, type:%d",
            static_cast<int>(type));
    CompleteRequest(std::move(request), kRequestUnknownType);
    return false;
  }
  VRN_LOG(kDebug, "VexaCtrlConnection StartRequest sent! type:%d", static_cast<int>(type));
  return true;
}

void VexaCtrlConnection::GetProcessesInfo(std::unique_ptr<RequestBase> request) {
  const auto& asked = static_cast<const GetProcessInfoRequest&>(*request);
  Audit__GetProcessesInfoReq input = AUDIT__GET_PROCESSES_INFO_REQ__INIT;
  input.container_id = asked.container_id.c_str();
  input.file_path = asked.file_path.c_str();
  input.pid = asked.pid;
  input.cid = session_id_.c_str();
  SendttRPCData(audit::kGetProcessesInfo(kTimeoutNano, input), std::move(request));
}

void VexaCtrlConnection::GetProcessFile(std::unique_ptr<RequestBase> request) {
  const auto& asked = static_cast<const GetFileContentRequest&>(*request);
  Audit__GetProcessFileReq input = AUDIT__GET_PROCESS_FILE_REQ__INIT;
  input.container_id = asked.container_id.c_str();
  input.file_path = asked.path.c_str();
  input.offset = static_cast<uint32_t>(asked.offset);
  input.size = static_cast<uint32_t>(asked.size);
  SendttRPCData(audit::kGetProcessFile(kTimeoutNano, input), std::move(request));
}

// Sending.

void VexaCtrlConnection::SendttRPCData(const audit::Call& call,
                                       std::unique_ptr<RequestBase> request) {
  if (request && pending_.size() >= kMaxPendingCalls) {
    return CompleteRequest(std::move(request), kRequestNoReply);
  }
  auto record = request
                    ? std::make_unique<ExternalRequestInfo>(call.method_index, std::move(request))
                    : std::make_unique<TTRPCRequestInfo>(call.method_index);
  const std::optional<uint32_t> stream_id = SendFrame(call);
  if (!stream_id) return record->OnResponse(kRequestNoReply, nullptr);
  pending_.emplace(*stream_id, std::move(record));
  EnableRead(true);
}

std::optional<uint32_t> VexaCtrlConnection::SendFrame(const audit::Call& call) {
  const unsigned method = call.method_index;
  if (method >= audit::kService.n_methods) {
    VRN_LOG(kWarn, "VexaCtrlConnection ttRPC method index error, index: %d", method);
    return std::nullopt;
  }
  if (!IsActive()) {
    VRN_LOG_PLAIN(kWarn, "VexaCtrlConnection SendttRPCData closed!");
    return std::nullopt;
  }

  const uint32_t stream_id = std::exchange(next_stream_id_, next_stream_id_ + kStreamIdStep);
  std::string frame;
  const TTRPCResult result = ttRPCClientSerialize(audit::kService, call, stream_id, &frame);
  if (!result.ok()) {
    VRN_LOG(kError,
            "VexaCtrlConnection SendttRPCData serialize error, method index:%u code:%d str:%s",
            method, result.code, result.text.c_str());
    return std::nullopt;
  }

  const auto size = static_cast<int>(frame.size());
  VRN_LOG(kDebug, "VexaCtrlConnection SendttRPCData send, method index:%u buf size:%d", method,
          size);
  const int taken = Send(frame.data(), size);
  if (taken == size) return stream_id;

  VRN_LOG(kError, "VexaCtrlConnection SendttRPCData send error, method index:%u code:%d str:%s",
          method, TTRPCResult::kSendFailed, "ttrpc send error!");
  // The agent would read whatever follows as the rest of this frame.
  if (taken > 0) Break();
  return std::nullopt;
}

void VexaCtrlConnection::FailAllPending() {
  for (const auto& [stream_id, record] : std::exchange(pending_, {})) {
    record->OnResponse(kRequestNoReply, nullptr);
  }
}

// The replies.

int VexaCtrlConnection::GetPackageBodySize(const char* head, int length) {
  return head && length > 0 ? static_cast<int>(TTRPCHead::Length(head)) : TTRPCHead::kSize;
}

int VexaCtrlConnection::OnPackage(const vrn::scoped_refptr<vrn::Package>& package) {
  const uint32_t stream_id = TTRPCHead::StreamId(package->Data());
  auto call = pending_.extract(stream_id);
  if (!call) {
    VRN_LOG(kError, "VexaCtrlConnection request not found, id:%d", stream_id);
    CountException("kata_req_lost");
    return kKeepReading;
  }

  protocol::Unpacked<> message;
  const std::string_view body(package->Body(), package->BodySize());
  const TTRPCResult result =
      ttRPCClientDeserialize(audit::kService, call.mapped()->method(), body, &message);
  const vrn::Lifetime::Watch watch(lifetime_);
  DispatchCallback(std::move(call.mapped()), result.code, message.get());
  if (result.ok()) return kKeepReading;

  CountException("kata_req_err");
  if (!watch.Ended()) delegate_->OnCtrlConnError(0);
  return kPauseReading;
}

void VexaCtrlConnection::DispatchCallback(std::unique_ptr<TTRPCRequestInfo> record, int code,
                                          const ProtobufCMessage* message) {
  VRN_LOG(kDebug, "VexaCtrlConnection dispach callback, method:%d", record->method());
  switch (record->method()) {
    case audit::kLoadAttachBpfFile.index:
      return OnLoadEBPFResponse(/*core=*/false, code, message);
    case audit::kLoadAttachBpfFileWithPageNr.index:
      return OnLoadEBPFResponse(/*core=*/true, code, message);
    case audit::kGetVexaPodInfo.index:
      return OnGetVexaPodInfoResponse(code, message);
    case audit::kGetProcessesInfo.index:
    case audit::kGetProcessFile.index:
      return record->OnResponse(code, message);
    case audit::kCloseMapFd.index:
    case audit::kCloseProgFd.index:
    case audit::kShutdownVebpfChannel.index:
      return;
    default:
      VRN_LOG(kError, "VexaCtrlConnection method index not found! id:%u", record->method());
  }
}

void VexaCtrlConnection::OnGetVexaPodInfoResponse(int code, const ProtobufCMessage* message) {
  if (!message) {
    VRN_LOG(kError, "VexaCtrlConnection OnGetVexaPodInfoResponse error, code:%d", code);
    CountException("kata_get_info_err");
    return;
  }
  const auto& reply = As<Audit__GetVexaPodInfoResp>(message);
  const AgentPodInfo info = {.pod_id = reply.id,
                             .data_addr = reply.socket_address,
                             .kernel_ver = ParseKernelVersion(reply.kernel_version),
                             .session_id = reply.cid,
                             .boot_time = reply.guest_boot_time,
                             .proto = reply.proto_version};
  session_id_ = info.session_id;
  VRN_LOG(kInfo,
          "VexaCtrlConnection pod info pod_id:%s session_id:%s proto:%d data_addr:%s kernel ver:%s "
          "raw_kernel_ver:%s",
          reply.id, reply.cid, reply.proto_version, reply.socket_address, info.kernel_ver.c_str(),
          reply.kernel_version);
  delegate_->OnCtrlConnReady(info);
}

void VexaCtrlConnection::OnLoadEBPFResponse(bool core, int code, const ProtobufCMessage* message) {
  if (!message) {
    VRN_LOG(kError, "VexaCtrlConnection OnLoadEBPFResponse failed, error code:%d", code);
    SetException("kata_load_ebpf_err", code);
    return;
  }
  const int32_t ret_code = core ? TakeLoadResult(As<Audit__LoadAttachWithPageResp>(message))
                                : TakeLoadResult(As<Audit__LoadAttachResp>(message));
  if (ret_code != 0) {
    if (core) SetException("kata_load_ebpf_err", ret_code);
    VRN_LOG(kError, "OnLoadEBPFResponse failed, err:%d", ret_code);
  }
  delegate_->OnEBPFLoaded(ret_code == 0);
}

// Of two entries with one name, the first counts.
int32_t VexaCtrlConnection::TakeLoadResult(const Audit__LoadAttachResp& reply) {
  VRN_LOG(kDebug, "OnLoadEBPFResponse core res:%d map:%zu prog:%zu", reply.ret_code,
          reply.n_map_fds, reply.n_program_fds);
  if (reply.ret_code != 0) return reply.ret_code;
  for (const Audit__ProgMap* map : std::span(reply.map_fds, reply.n_map_fds)) {
    map_fds_.try_emplace(map->name, map->fd);
  }
  for (const Audit__ProgMap* program : std::span(reply.program_fds, reply.n_program_fds)) {
    VRN_LOG(kDebug, "VexaCtrlConnection OnLoadEBPFResponse, prog: %s, fd: %d", program->name,
            program->fd);
    prog_fds_.try_emplace(program->name, program->fd);
  }
  return 0;
}

// Of two entries with one name, the last counts.
int32_t VexaCtrlConnection::TakeLoadResult(const Audit__LoadAttachWithPageResp& reply) {
  VRN_LOG(kDebug, "OnLoadEBPFResponse core res:%d obj count:%zu", reply.ret_code, reply.n_obj_data);
  if (reply.ret_code != 0) return reply.ret_code;
  for (const Audit__ObjData* object : std::span(reply.obj_data, reply.n_obj_data)) {
    for (const Audit__MapData* map : std::span(object->map_data, object->n_map_data)) {
      VRN_LOG(kDebug, "OnLoadEBPFResponse map name:%s value:%d", map->name, map->fd);
      map_fds_[map->name] = map->fd;
    }
    for (const Audit__ProgData* program : std::span(object->prog_data, object->n_prog_data)) {
      VRN_LOG(kDebug, "OnLoadEBPFResponse prog name:%s value:%d", program->title, program->fd);
      prog_fds_[program->title] = program->fd;
    }
  }
  return 0;
}
