#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "framework/Lifetime.h"
#include "framework/Timer.h"
#include "src/Vexa/IPodInstance.h"
#include "src/Vexa/PodInfoCRIRequest.h"
#include "src/Vexa/VexaCtrlConnection.h"
#include "src/Vexa/VexaDataConnection.h"
#include "src/Vexa/VexaInitConnecton.h"

// The state machine behind IPodInstance, which says who owns it and on which thread. It climbs from
// kCreated to kRunning, retrying each step on its one timer. Losing a channel of the guest suspends
// it, after which it climbs again from kConnectCtrl.
class VexaPodInstance final : public IPodInstance,
                              private VexaInitConnecton::Delegate,
                              private VexaCtrlConnection::Delegate,
                              private VexaDataConnection::Delegate,
                              private PodInfoCRIRequest::Owner {
 public:
  // The log shows these numbers.
  enum class State {
    kCreated = 0,  // waits for the shim's message
    kConnectCtrl = 1,
    kAwaitAgentInfo = 2,
    kConnectData = 3,
    kDataConnected = 4,
    kQueryCri = 5,
    kReady = 6,  // stays here while no probe is wanted
    kLoadProbes = 7,
    kRunning = 8,
    kDisabled = 9,  // by the owner, or for want of a probe object
    kSuspended = 10,
  };

  // `fd` is the shim's connection.
  explicit VexaPodInstance(vrn::ScopedFd fd);
  ~VexaPodInstance() override;

  bool Init(ReadyDelegate* ready_delegate) override;
  void Uninit() override;
  const std::string& GetId() const override { return facts_.obj_id; }
  PodInfo GetPodInfo() const override;
  void SetDelegate(IPodInstance::Delegate* delegate) override { data_sink_ = delegate; }
  bool EnableDataRead() override;
  void OnConfigChanged(const vrn::scoped_refptr<PodConfig>& config) override;
  bool StartRequest(std::unique_ptr<RequestBase> request) override;
  void Suspend(int64_t milliseconds) override;

  State state() const { return state_; }

 private:
  // Why a handler runs: its state was entered or is to be tried again, or the state's timer fired.
  enum class Event {
    kEnter = -1,
    kCtrlRetryTimer = 0,
    kAgentInfoTimer = 1,
    kDataRetryTimer = 2,
    kCriTimer = 3,
    kLoadRetryTimer = 4,
    kWakeTimer = 5,
  };
  // What a handler answers. After kWait the instance may be gone.
  enum class Next { kRunNewState, kWait };
  enum class Channel { kCtrl, kData };
  enum class Loss { kError, kClose };

  // Asking again for a pod that the container runtime does not know yet.
  struct CriRetry {
    uint64_t deadline;
    uint32_t next_delay;
  };

  void OnInitConnRecv(std::string_view ctrl_addr) override;
  void OnInitConnClose() override;
  void OnCtrlConnError(int error) override;
  void OnCtrlConnReady(const AgentPodInfo& info) override;
  void OnEBPFLoaded(bool loaded) override;
  void OnCtrlConnClose() override;
  bool OnDataPackage(const vrn::scoped_refptr<vrn::Package>& package) override;
  void OnDataConnError(int error) override;
  void OnDataConnClose() override;
  void OnPodCRIInfo(const PodInfoCRIRequest::pod_info_cri_response_t& response) override;
  void OnDataOrCtrlConnCloseProc(Channel channel, Loss loss);

  // The instance may be gone after these three.
  void RunStatusLoop(Event event = Event::kEnter);
  void Enter(State state);
  void OnTimer(Event timer);

  Next RunHandler(Event event);
  Next ConnectCtrl();
  Next AwaitAgentInfo(Event event);
  Next ConnectData();
  Next RequestPodInfo();
  Next BecomeReady();
  Next LoadEBPF();
  Next AwaitWakeTime();
  Next GoTo(State state);
  void ChangeState(State state);

  // True when the pod goes on from kReady.
  bool ReportReady();
  // False when there is no time left to retry in.
  bool RetryCRIRequest();

  // Closing the control channel completes requests, and their callbacks may do anything. So these
  // answer false when the instance was uninitialised or destroyed meanwhile.
  [[nodiscard]] bool ResetToCtrlConnect();
  [[nodiscard]] bool CloseGuestChannels();
  void ResetToDisableStat();

  void StartTimer(Event timer, int delay_ms);
  // Each use waits longer, until the state changes.
  void StartRetryTimer(Event timer, int extra_delay_ms = 0);
  void StopTimer();

  bool IsInitialised() const { return ready_delegate_ != nullptr; }
  const char* id() const { return facts_.obj_id.c_str(); }

  State state_ = State::kCreated;
  IPodInstance::Delegate* data_sink_ = nullptr;
  ReadyDelegate* ready_delegate_ = nullptr;

  std::string ctrl_addr_;
  AgentPodInfo agent_info_;
  PodInfoCRIRequest::PodFacts facts_;
  uint32_t probe_mask_ = 0;
  bool reported_ = false;

  size_t backoff_index_ = 0;
  std::optional<CriRetry> cri_retry_;
  uint64_t wake_time_ = 0;
  uint32_t close_count_ = 0;  // over the instance's whole life
  bool resetting_ = false;

  // Dropping a connection closes it.
  std::unique_ptr<VexaInitConnecton> init_conn_;
  std::unique_ptr<VexaCtrlConnection> ctrl_conn_;
  std::unique_ptr<VexaDataConnection> data_conn_;
  vrn::scoped_refptr<PodInfoCRIRequest> cri_request_;

  vrn::Lifetime lifetime_;  // ends with Uninit
  Timer timer_;
};
