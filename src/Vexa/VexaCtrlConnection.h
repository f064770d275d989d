#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/UnixSocket.h"
#include "protocol/AuditService.h"
#include "src/common/GuestRequest.h"

// What the guest's audit agent says about its pod.
struct AgentPodInfo {
  std::string pod_id;
  std::string data_addr;
  std::string kernel_ver;  // as ParseKernelVersion gives it
  std::string session_id;
  uint64_t boot_time = 0;
  uint32_t proto = 0;
};

// The word that follows "Linux version " in a kernel's banner; empty for any other text.
std::string ParseKernelVersion(std::string_view banner);

class TTRPCRequestInfo;

// The ttRPC channel to a guest's audit agent. It keeps every call until its reply comes or the
// channel closes; there is no timer, but guest requests fail at once while too many wait. Its
// delegate owns it; event-loop thread.
//
// A send that fails can end the connection, so any operation may call OnCtrlConnClose, and be
// destroyed by it, before it returns.
class VexaCtrlConnection final : public vrn::USConnection {
 public:
  class Delegate {
   public:
    // A reply has failed, and reading has stopped.
    virtual void OnCtrlConnError(int error) = 0;
    virtual void OnCtrlConnReady(const AgentPodInfo& info) = 0;
    virtual void OnEBPFLoaded(bool loaded) = 0;
    virtual void OnCtrlConnClose() = 0;

   protected:
    ~Delegate() = default;
  };

  explicit VexaCtrlConnection(Delegate* delegate);
  ~VexaCtrlConnection() override;

  // Connects and asks for the pod's information.
  [[nodiscard]] bool Init(const std::string& addr);

  // Has the agent load and attach a probe object: one built for its kernel, or the CO-RE one.
  void LoadEBPF(const std::string& path);
  void LoadEBPFCORE(const std::string& path);
  // Closes these programs of the loaded object.
  void StopEBPFProg(const std::vector<std::string>& names);

  // Completes the request exactly once, possibly before it returns. False for an unknown type.
  bool StartRequest(std::unique_ptr<RequestBase> request);

  // Tells the agent to unload everything, and completes the requests that wait.
  void Close() override;

  int GetPackageBodySize(const char* head, int length) override;
  int OnPackage(const vrn::scoped_refptr<vrn::Package>& package) override;
  void OnDisconnect(int code) override;

 private:
  using FdTable = std::map<std::string, int32_t>;

  // A server refuses a client's stream id unless it is odd and higher than the last.
  static constexpr uint32_t kFirstStreamId = 101;
  static constexpr uint32_t kStreamIdStep = 2;

  void GetVexaPodInfo();
  void CloseProgFd(int32_t fd);
  void ShutDownEbpfChannel();
  void GetProcessesInfo(std::unique_ptr<RequestBase> request);
  void GetProcessFile(std::unique_ptr<RequestBase> request);

  // `request` is the guest request that the call is made for, if any.
  void SendttRPCData(const audit::Call& call, std::unique_ptr<RequestBase> request = nullptr);
  // The frame's stream id. Without one the call was not sent, and the connection may be gone.
  std::optional<uint32_t> SendFrame(const audit::Call& call);
  void FailAllPending();

  // In these `message` is null unless `code` is 0.
  void DispatchCallback(std::unique_ptr<TTRPCRequestInfo> record, int code,
                        const ProtobufCMessage* message);
  void OnGetVexaPodInfoResponse(int code, const ProtobufCMessage* message);
  void OnLoadEBPFResponse(bool core, int code, const ProtobufCMessage* message);
  // Each answers the agent's return code.
  int32_t TakeLoadResult(const Audit__LoadAttachResp& reply);
  int32_t TakeLoadResult(const Audit__LoadAttachWithPageResp& reply);

  Delegate* const delegate_;
  std::map<uint32_t, std::unique_ptr<TTRPCRequestInfo>> pending_;  // by stream id
  uint32_t next_stream_id_ = kFirstStreamId;
  std::string session_id_;
  // The guest's descriptors for what the loaded object holds, by name.
  FdTable map_fds_;
  FdTable prog_fds_;
};
