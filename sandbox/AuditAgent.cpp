#include "sandbox/AuditAgent.h"

#include <openssl/evp.h>

#include <array>
#include <cerrno>

#include "protocol/Message.h"
#include "protocol/audit.pb-c.h"
#include "protocol/ttrpc.pb-c.h"
#include "sandbox/Bytes.h"

namespace sandbox {
namespace {

using protocol::Unpack;

constexpr std::string_view kServiceName = "katacontainers.audit.v1.AuditService";
constexpr uint32_t kProtoVersion = 1;

constexpr size_t kStreamIdOffset = 4;
constexpr size_t kTypeOffset = 8;
constexpr size_t kFlagsOffset = 9;
constexpr char kRequestType = 1;
constexpr char kResponseType = 2;

struct Program {
  const char* name;
  int32_t fd;
};
constexpr std::array<Program, 4> kPrograms = {{{"kprobe/proc_fork_connector", 10},
                                               {"kretprobe/__x64_sys_execve", 11},
                                               {"kprobe/tcp_connect", 12},
                                               {"kretprobe/do_filp_open", 13}}};

// The programs as a repeated field of `Entry`.
template <class Entry>
struct ProgramList {
  ProgramList(const Entry& blank, const char* Entry::*name) {
    for (size_t i = 0; i < kPrograms.size(); ++i) {
      entries[i] = blank;
      entries[i].*name = kPrograms[i].name;
      entries[i].fd = kPrograms[i].fd;
      pointers[i] = &entries[i];
    }
  }

  std::array<Entry, kPrograms.size()> entries;
  std::array<Entry*, kPrograms.size()> pointers;
};

std::string Pack(const ProtobufCMessage& message) {
  std::string bytes(protobuf_c_message_get_packed_size(&message), '\0');
  protobuf_c_message_pack(&message, reinterpret_cast<uint8_t*>(bytes.data()));
  return bytes;
}

ProtobufCBinaryData Borrow(std::string* bytes) {
  return {bytes->size(), reinterpret_cast<uint8_t*>(bytes->data())};
}

// Every output has its return code in field 1, so this one passes for any of them.
std::string OnlyRetCode(int ret_code) {
  Audit__EmptyResp output = AUDIT__EMPTY_RESP__INIT;
  output.ret_code = ret_code;
  return Pack(output.base);
}

std::string PackResponse(int code, std::string payload) {
  Ttrpc__Status status = TTRPC__STATUS__INIT;
  status.code = static_cast<Ttrpc__Code>(code);
  Ttrpc__Response response = TTRPC__RESPONSE__INIT;
  response.status = &status;
  if (code == TTRPC__CODE__OK) {
    response.payload = Borrow(&payload);
  } else {
    status.message = "refused by the simulated agent";
  }
  return Pack(response.base);
}

std::string HexDigest(const EVP_MD* algorithm, std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  EVP_Digest(data.data(), data.size(), digest, &size, algorithm, nullptr);
  return Hex({reinterpret_cast<char*>(digest), size});
}

}  // namespace

std::string ResponseFrame(uint32_t stream_id, std::string_view data) {
  std::string frame(kFrameHeadSize, '\0');
  PutBigEndian32(&frame, 0, data.size());
  PutBigEndian32(&frame, kStreamIdOffset, stream_id);
  frame[kTypeOffset] = kResponseType;
  frame += data;
  return frame;
}

AuditAgent::AuditAgent(Identity identity, PodFiles files)
    : identity_(std::move(identity)), files_(std::move(files)) {}

void AuditAgent::Misbehave(const std::string& method, Fault fault) {
  std::lock_guard hold(mutex_);
  faults_[method] = std::move(fault);
}

std::vector<Call> AuditAgent::Calls(std::string_view method) const {
  std::lock_guard hold(mutex_);
  std::vector<Call> calls;
  for (const Call& call : calls_) {
    if (method == kEveryMethod || call.method == method) calls.push_back(call);
  }
  return calls;
}

std::set<std::string> AuditAgent::Programs() const {
  std::lock_guard hold(mutex_);
  return programs_;
}

void AuditAgent::ForgeHashes(std::string text) {
  std::lock_guard hold(mutex_);
  forged_hash_ = std::move(text);
}

void AuditAgent::EndConnection() {
  std::lock_guard hold(mutex_);
  programs_.clear();
  last_stream_id_ = 0;
}

AuditAgent::Answer AuditAgent::Serve(std::string_view frame) {
  std::lock_guard hold(mutex_);
  const uint32_t stream_id = GetBigEndian32(frame, kStreamIdOffset);
  const auto refusal = [&](Ttrpc__Code code) {
    return Answer{ResponseFrame(stream_id, PackResponse(code, ""))};
  };
  const auto request =
      Unpack<Ttrpc__Request>(ttrpc__request__descriptor, frame.substr(kFrameHeadSize));
  if (!AcceptHead(frame, stream_id) || !request) return refusal(TTRPC__CODE__INVALID_ARGUMENT);

  calls_.push_back(
      {.method = request->method, .stream_id = stream_id, .timeout_nano = request->timeout_nano});
  const Handler handler = FindHandler(request->service, request->method);
  if (!handler) return refusal(TTRPC__CODE__UNIMPLEMENTED);
  const std::set<std::string> programs_before = programs_;
  Output output = (this->*handler)(protocol::View(request->payload), &calls_.back());
  if (!output) return refusal(TTRPC__CODE__INVALID_ARGUMENT);

  const Fault fault = TakeFault(request->method);
  if (fault.status != 0 || fault.ret_code != 0) {
    programs_ = programs_before;
    output = OnlyRetCode(fault.ret_code);
  }
  const std::string response = PackResponse(fault.status, fault.payload.value_or(*output));
  Answer answer = {.delay = fault.delay, .held = fault.held};
  for (int i = 0; i < fault.answers; ++i) answer.frames += ResponseFrame(stream_id, response);
  return answer;
}

AuditAgent::Handler AuditAgent::FindHandler(std::string_view service, std::string_view method) {
  constexpr std::pair<std::string_view, Handler> kHandlers[] = {
      {kGetVexaPodInfo, &AuditAgent::GetVexaPodInfo},
      {kLoadAttachBpfFile, &AuditAgent::LoadAttachBpfFile},
      {kLoadAttachBpfFileWithPageNr, &AuditAgent::LoadAttachBpfFileWithPageNr},
      {kCloseProgFd, &AuditAgent::CloseProgFd},
      {kShutdownVebpfChannel, &AuditAgent::ShutdownVebpfChannel},
      {kGetProcessesInfo, &AuditAgent::GetProcessesInfo},
      {kGetProcessFile, &AuditAgent::GetProcessFile},
  };
  for (const auto& [name, handler] : kHandlers) {
    if (service == kServiceName && method == name) return handler;
  }
  return nullptr;
}

// A client's streams have odd ids that only grow.
bool AuditAgent::AcceptHead(std::string_view frame, uint32_t stream_id) {
  if (frame[kTypeOffset] != kRequestType || frame[kFlagsOffset] != 0) return false;
  if (stream_id % 2 == 0 || stream_id <= last_stream_id_) return false;
  last_stream_id_ = stream_id;
  return true;
}

Fault AuditAgent::TakeFault(const std::string& method) {
  auto found = faults_.find(method);
  if (found == faults_.end()) found = faults_.find(kEveryMethod);
  if (found == faults_.end()) return {};
  Fault fault = found->second;
  std::optional<int>& times = found->second.times;
  if (times && --*times <= 0) faults_.erase(found);
  return fault;
}

void AuditAgent::LoadPrograms() {
  for (const Program& program : kPrograms) programs_.insert(program.name);
}

AuditAgent::Output AuditAgent::GetVexaPodInfo(std::string_view /*input*/, Call* /*call*/) {
  Audit__GetVexaPodInfoResp output = AUDIT__GET_VEXA_POD_INFO_RESP__INIT;
  output.id = identity_.pod_id.c_str();
  output.socket_address = identity_.data_path.c_str();
  output.kernel_version = identity_.kernel_version.c_str();
  output.guest_boot_time = identity_.boot_time;
  output.cid = identity_.cid.c_str();
  output.proto_version = kProtoVersion;
  return Pack(output.base);
}

AuditAgent::Output AuditAgent::LoadAttachBpfFile(std::string_view input, Call* call) {
  const auto request = Unpack<Audit__LoadAttachReq>(audit__load_attach_req__descriptor, input);
  if (!request) return std::nullopt;
  call->path = request->file_name;
  call->cid = request->cid;
  LoadPrograms();

  ProgramList<Audit__ProgMap> programs(AUDIT__PROG_MAP__INIT, &Audit__ProgMap::name);
  Audit__LoadAttachResp output = AUDIT__LOAD_ATTACH_RESP__INIT;
  output.n_program_fds = programs.pointers.size();
  output.program_fds = programs.pointers.data();
  return Pack(output.base);
}

AuditAgent::Output AuditAgent::LoadAttachBpfFileWithPageNr(std::string_view input, Call* call) {
  const auto request =
      Unpack<Audit__LoadAttachWithPageReq>(audit__load_attach_with_page_req__descriptor, input);
  if (!request) return std::nullopt;
  call->path = request->file_name;
  call->nr_page = request->nr_page;
  call->cid = request->cid;
  LoadPrograms();

  ProgramList<Audit__ProgData> programs(AUDIT__PROG_DATA__INIT, &Audit__ProgData::title);
  Audit__ObjData object = AUDIT__OBJ_DATA__INIT;
  object.path = request->file_name;
  object.n_prog_data = programs.pointers.size();
  object.prog_data = programs.pointers.data();
  Audit__ObjData* objects = &object;
  Audit__LoadAttachWithPageResp output = AUDIT__LOAD_ATTACH_WITH_PAGE_RESP__INIT;
  output.n_obj_data = 1;
  output.obj_data = &objects;
  return Pack(output.base);
}

AuditAgent::Output AuditAgent::CloseProgFd(std::string_view input, Call* call) {
  const auto request = Unpack<Audit__CloseProgReq>(audit__close_prog_req__descriptor, input);
  if (!request) return std::nullopt;
  call->cid = request->cid;
  for (const Program& program : kPrograms) {
    if (program.fd == request->prog_fd) call->program = program.name;
  }
  return OnlyRetCode(programs_.erase(call->program) > 0 ? 0 : -EBADF);
}

AuditAgent::Output AuditAgent::ShutdownVebpfChannel(std::string_view input, Call* call) {
  const auto request =
      Unpack<Audit__ShutdownVebpfChannelReq>(audit__shutdown_vebpf_channel_req__descriptor, input);
  if (!request) return std::nullopt;
  call->cid = request->cid;
  programs_.clear();
  return OnlyRetCode(0);
}

AuditAgent::Output AuditAgent::GetProcessesInfo(std::string_view input, Call* call) {
  const auto request =
      Unpack<Audit__GetProcessesInfoReq>(audit__get_processes_info_req__descriptor, input);
  if (!request) return std::nullopt;
  call->container_id = request->container_id;
  call->path = request->file_path;
  call->pid = request->pid;
  call->cid = request->cid;

  const std::optional<std::string> content = files_.Read(call->container_id, call->path);
  if (!content) return OnlyRetCode(-ENOENT);
  const std::string md5 = HexDigest(EVP_md5(), *content);
  const std::string sha256 = forged_hash_.value_or(HexDigest(EVP_sha256(), *content));
  Audit__GetProcessesInfoResp output = AUDIT__GET_PROCESSES_INFO_RESP__INIT;
  output.pid = request->pid;
  output.md5 = md5.c_str();
  output.sh256 = sha256.c_str();
  return Pack(output.base);
}

AuditAgent::Output AuditAgent::GetProcessFile(std::string_view input, Call* call) {
  const auto request =
      Unpack<Audit__GetProcessFileReq>(audit__get_process_file_req__descriptor, input);
  if (!request) return std::nullopt;
  call->container_id = request->container_id;
  call->path = request->file_path;
  call->pid = request->pid;
  call->offset = request->offset;
  call->size = request->size;
  call->cid = request->cid;

  const std::optional<std::string> content = files_.Read(call->container_id, call->path);
  if (!content) return OnlyRetCode(-ENOENT);
  std::string data = content->substr(std::min<size_t>(call->offset, content->size()), call->size);
  Audit__GetProcessFileResp output = AUDIT__GET_PROCESS_FILE_RESP__INIT;
  output.offset = request->offset;
  output.size = data.size();
  output.data = Borrow(&data);
  return Pack(output.base);
}

}  // namespace sandbox
