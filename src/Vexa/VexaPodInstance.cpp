#include "src/Vexa/VexaPodInstance.h"

#include <algorithm>
#include <cinttypes>
#include <iterator>
#include <utility>

#include "host/api/FileUtil.h"
#include "host/api/Log.h"
#include "host/api/Monitor.h"
#include "host/api/TimeUtil.h"
#include "src/Vexa/ProbeObject.h"
#include "src/common/CurrentConfig.h"

namespace {

using State = VexaPodInstance::State;

constexpr int kBackoffMs[] = {1000, 2000, 4000, 10000, 20000, 40000, 60000, 300000, 600000};
constexpr int kAgentInfoTimeoutMs = 20000;
constexpr int kCriAnswerTimeoutMs = 20000;
constexpr uint32_t kFirstCriRetryMs = 1000;
constexpr uint32_t kMaxCriRetryMs = 60000;

// A pod that has lost more channels than this is left alone for longer.
constexpr uint32_t kToleratedLosses = 10;
constexpr int kShortSuspensionMs = 10000;
constexpr int kLongSuspensionMs = 600000;
constexpr uint64_t kMinWakeRoundMs = 200;
constexpr uint64_t kMaxWakeRoundMs = 60000;

// The state that each timer belongs to, by its number.
constexpr State kTimerStates[] = {State::kConnectCtrl, State::kAwaitAgentInfo, State::kConnectData,
                                  State::kQueryCri,    State::kLoadProbes,     State::kSuspended};

constexpr int Number(auto value) { return static_cast<int>(value); }

}  // namespace

// What the owner calls.

VexaPodInstance::VexaPodInstance(vrn::ScopedFd fd)
    : init_conn_(new VexaInitConnecton(std::move(fd), this)),
      timer_(
          [](void* self, intptr_t timer) {
            static_cast<VexaPodInstance*>(self)->OnTimer(static_cast<Event>(timer));
          },
          this) {
  VRN_LOG(kDebug, "VexaPodInstance create! %p", this);
}

VexaPodInstance::~VexaPodInstance() {
  VRN_LOG(kDebug, "VexaPodInstance destry! %p", this);
  Uninit();
}

bool VexaPodInstance::Init(ReadyDelegate* ready_delegate) {
  if (!init_conn_ || !init_conn_->Init()) {
    VRN_LOG_PLAIN(kError, "VexaPodInstance Init socket init failed!");
    return false;
  }
  ready_delegate_ = ready_delegate;
  return true;
}

void VexaPodInstance::Uninit() {
  if (!IsInitialised()) return;
  VRN_LOG_PLAIN(kDebug, "VexaPodInstance Uninit");
  data_sink_ = nullptr;
  ready_delegate_ = nullptr;
  if (cri_request_) cri_request_->Detach();
  StopTimer();
  // Whatever of ours is further up the stack now returns without a look at the instance, which is
  // what lets another thread destroy it.
  lifetime_.End();

  // The shim's connection closes last; the completions before it may destroy the instance.
  const auto init_conn = std::move(init_conn_);
  data_conn_.reset();
  ctrl_conn_.reset();
}

IPodInstance::PodInfo VexaPodInstance::GetPodInfo() const {
  if (!reported_) return {};
  return {.obj_id = facts_.obj_id,
          .pod_id = agent_info_.pod_id,
          .user_id = facts_.user_id,
          .kernel_version = agent_info_.kernel_ver,
          .os_release = facts_.os_release,
          .boot_time = agent_info_.boot_time,
          .rule_data = facts_.rule_data,
          .calculated_pod_uid = facts_.previous_obj_id};
}

bool VexaPodInstance::EnableDataRead() {
  if (!data_conn_) return false;
  data_conn_->EnableRead(true);
  return true;
}

void VexaPodInstance::OnConfigChanged(const vrn::scoped_refptr<PodConfig>& config) {
  const uint32_t mask = GetProbeMask(*config);
  if (!IsInitialised() || mask == probe_mask_) return;
  VRN_LOG(kInfo, "Pod config changed, id:%s old:%d new:%d", id(), probe_mask_, mask);
  probe_mask_ = mask;

  // A closed program cannot be opened again, so another mask takes a fresh channel.
  const bool past_ready =
      state_ == State::kLoadProbes || state_ == State::kRunning || state_ == State::kDisabled;
  if ((mask == 0 || past_ready) && !ResetToCtrlConnect()) return;
  RunStatusLoop();
}

bool VexaPodInstance::StartRequest(std::unique_ptr<RequestBase> request) {
  if (state_ > State::kConnectCtrl && ctrl_conn_) {
    return ctrl_conn_->StartRequest(std::move(request));
  }
  CompleteRequest(std::move(request), kRequestNotConnected);
  return false;
}

void VexaPodInstance::Suspend(int64_t milliseconds) {
  if (!IsInitialised()) return;
  if (state_ != State::kCreated && !ResetToCtrlConnect()) return;
  wake_time_ = vrn::CGetTickClock::GetClock() + milliseconds;
  Enter(State::kSuspended);
}

// The states.

void VexaPodInstance::RunStatusLoop(Event event) {
  while (RunHandler(event) == Next::kRunNewState) event = Event::kEnter;
}

VexaPodInstance::Next VexaPodInstance::RunHandler(Event event) {
  switch (state_) {
    case State::kConnectCtrl:
      return ConnectCtrl();
    case State::kAwaitAgentInfo:
      return AwaitAgentInfo(event);
    case State::kConnectData:
      return ConnectData();
    case State::kDataConnected:
      return GoTo(State::kQueryCri);
    case State::kQueryCri:
      return RequestPodInfo();
    case State::kReady:
      return BecomeReady();
    case State::kLoadProbes:
      return LoadEBPF();
    case State::kSuspended:
      return AwaitWakeTime();
    case State::kCreated:
    case State::kRunning:
    case State::kDisabled:
      break;
  }
  return Next::kWait;
}

VexaPodInstance::Next VexaPodInstance::ConnectCtrl() {
  std::unique_ptr<VexaCtrlConnection> connection(new VexaCtrlConnection(this));
  if (!connection->Init(ctrl_addr_)) {
    VRN_LOG(kError, "VexaPodInstance connect ctrl sock failed! addr:%s", ctrl_addr_.c_str());
    CountException("kata_conn_ctrl_err");
    StartRetryTimer(Event::kCtrlRetryTimer);
    return Next::kWait;
  }
  // The agent hung up before the first call was out.
  if (state_ == State::kSuspended) return Next::kWait;
  ctrl_conn_ = std::move(connection);
  return GoTo(State::kAwaitAgentInfo);
}

VexaPodInstance::Next VexaPodInstance::AwaitAgentInfo(Event event) {
  if (event == Event::kAgentInfoTimer) {
    return CloseGuestChannels() ? GoTo(State::kConnectCtrl) : Next::kWait;
  }
  StartTimer(Event::kAgentInfoTimer, kAgentInfoTimeoutMs);
  return Next::kWait;
}

VexaPodInstance::Next VexaPodInstance::ConnectData() {
  std::unique_ptr<VexaDataConnection> connection(new VexaDataConnection(this));
  if (!connection->Init(agent_info_.data_addr)) {
    VRN_LOG(kError, "VexaPodInstance data sock connect failed! addr:%s",
            agent_info_.data_addr.c_str());
    CountException("kata_conn_data_err");
    StartRetryTimer(Event::kDataRetryTimer);
    return Next::kWait;
  }
  data_conn_ = std::move(connection);
  return GoTo(State::kDataConnected);
}

VexaPodInstance::Next VexaPodInstance::RequestPodInfo() {
  if (!cri_request_) cri_request_ = new PodInfoCRIRequest(this);
  StartRetryTimer(Event::kCriTimer, kCriAnswerTimeoutMs);
  cri_request_->Post(agent_info_.pod_id, ready_delegate_->GetCRIClient());
  return Next::kWait;
}

VexaPodInstance::Next VexaPodInstance::BecomeReady() {
  if (!reported_ && !ReportReady()) return Next::kWait;
  return probe_mask_ != 0 ? GoTo(State::kLoadProbes) : Next::kWait;
}

bool VexaPodInstance::ReportReady() {
  reported_ = true;
  PodInfo info = GetPodInfo();
  info.pod_service = std::move(facts_.pod_service);

  ReadyDelegate* const owner = ready_delegate_;
  const vrn::Lifetime::Watch watch(lifetime_);
  const ReadyAnswer answer = owner->OnPodReady(this, info);
  if (watch.Ended()) return false;

  if (answer == ReadyAnswer::kRemove) {
    VRN_LOG(kError, "VexaPodInstance OnPodReady remove instance, id:%s", id());
    Uninit();
    owner->OnPodClose(this);
    return false;
  }
  if (answer == ReadyAnswer::kDisable) {
    VRN_LOG(kError, "VexaPodInstance OnPodReady disable instance, p:%p", this);
    ResetToDisableStat();
    return false;
  }
  // The owner may have configured or suspended the pod in its answer.
  return state_ == State::kReady;
}

VexaPodInstance::Next VexaPodInstance::LoadEBPF() {
  const ProbeObject object = GetEBPFObjectPath(agent_info_.kernel_ver);
  if (!vrn::CFileUtil::IsFile(object.path)) {
    VRN_LOG(kError, "Pod %s, kernel:%s ebpf not supported", id(), agent_info_.kernel_ver.c_str());
    return GoTo(State::kDisabled);
  }
  if (object.core) {
    ctrl_conn_->LoadEBPFCORE(object.path);
  } else {
    ctrl_conn_->LoadEBPF(object.path);
  }
  return Next::kWait;
}

VexaPodInstance::Next VexaPodInstance::AwaitWakeTime() {
  const uint64_t now = vrn::CGetTickClock::GetClock();
  if (wake_time_ < now) {
    wake_time_ = 0;
    return GoTo(State::kConnectCtrl);
  }
  StartTimer(Event::kWakeTimer, std::clamp(wake_time_ - now, kMinWakeRoundMs, kMaxWakeRoundMs));
  return Next::kWait;
}

// Changing the state.

void VexaPodInstance::ChangeState(State state) {
  VRN_LOG(kDebug, "VexaPodInstance change stat from %d to %d", Number(state_), Number(state));
  StopTimer();
  if (state != State::kQueryCri) cri_retry_.reset();
  state_ = state;
}

VexaPodInstance::Next VexaPodInstance::GoTo(State state) {
  ChangeState(state);
  return Next::kRunNewState;
}

void VexaPodInstance::Enter(State state) {
  ChangeState(state);
  RunStatusLoop();
}

bool VexaPodInstance::ResetToCtrlConnect() {
  VRN_LOG(kDebug, "VexaPodInstance ResetToCtrlConnect stat:%d id:%s", Number(state_), id());
  if (state_ <= State::kConnectCtrl) return true;
  // Closing the control channel completes requests, whose callbacks may suspend the pod again.
  if (std::exchange(resetting_, true)) {
    VRN_LOG(kDebug, "VexaPodInstance ResetToCtrlConnect has enter reset logic, no reentry");
    return true;
  }
  if (!CloseGuestChannels()) return false;
  ChangeState(State::kConnectCtrl);
  resetting_ = false;
  return true;
}

void VexaPodInstance::ResetToDisableStat() {
  VRN_LOG(kDebug, "VexaPodInstance ResetToDisableStat stat:%d id:%s", Number(state_), id());
  if (state_ != State::kDisabled && CloseGuestChannels()) ChangeState(State::kDisabled);
}

bool VexaPodInstance::CloseGuestChannels() {
  const vrn::Lifetime::Watch watch(lifetime_);
  ctrl_conn_.reset();
  if (watch.Ended()) return false;
  data_conn_.reset();
  return true;
}

// The timer.

void VexaPodInstance::StartTimer(Event timer, int delay_ms) {
  timer_.Start(delay_ms, Number(timer));
}

void VexaPodInstance::StartRetryTimer(Event timer, int extra_delay_ms) {
  StartTimer(timer, kBackoffMs[backoff_index_] + extra_delay_ms);
  if (backoff_index_ + 1 < std::size(kBackoffMs)) ++backoff_index_;
}

void VexaPodInstance::StopTimer() {
  timer_.Stop();
  backoff_index_ = 0;
}

void VexaPodInstance::OnTimer(Event timer) {
  VRN_LOG(kDebug, "VexaPodInstance OnTimer, id:%s timer id:%d", id(), Number(timer));
  if (state_ != kTimerStates[Number(timer)]) {
    VRN_LOG(kError, "VexaPodInstance OnTimer status error, timer:%d status:%d", Number(timer),
            Number(state_));
    return;
  }
  RunStatusLoop(timer);
}

// The shim's notices.

void VexaPodInstance::OnInitConnRecv(std::string_view ctrl_addr) {
  std::string addr(ctrl_addr.substr(0, ctrl_addr.find('\0')));
  VRN_LOG(kDebug, "VexaPodInstance OnInitConnRecv p:%p ctrl_addr:%s", this, addr.c_str());
  if (ctrl_conn_) {
    VRN_LOG(kError, "VexaPodInstance ctrl sock has connected!addr:%s", addr.c_str());
    return;
  }
  ctrl_addr_ = std::move(addr);
  Enter(State::kConnectCtrl);
}

void VexaPodInstance::OnInitConnClose() {
  VRN_LOG(kInfo, "VexaPodInstance OnInitConnClose, id:%s", id());
  if (data_sink_) {
    data_sink_->OnPodClose(this);
  } else {
    ready_delegate_->OnPodClose(this);
  }
}

// The guest's notices.

void VexaPodInstance::OnCtrlConnReady(const AgentPodInfo& info) {
  VRN_LOG(kDebug, "VexaPodInstance OnCtrlConnReady, stat:%d id:%s", Number(state_),
          info.pod_id.c_str());
  if (state_ != State::kAwaitAgentInfo) return;
  agent_info_ = info;
  Enter(State::kConnectData);
}

void VexaPodInstance::OnEBPFLoaded(bool loaded) {
  if (state_ != State::kLoadProbes) return;
  VRN_LOG(kDebug, "VexaPodInstance OnEBPFLoaded id:%s res:%d", agent_info_.pod_id.c_str(), loaded);
  if (!loaded) {
    VRN_LOG(kInfo, "VexaPodInstance load ebpf retry later");
    StartRetryTimer(Event::kLoadRetryTimer);
    return;
  }

  const vrn::Lifetime::Watch watch(lifetime_);
  ctrl_conn_->StopEBPFProg(GetUnwantedPrograms(probe_mask_));
  // Sending may have lost the channel.
  if (watch.Ended() || state_ != State::kLoadProbes) return;
  EnableDataRead();
  Enter(State::kRunning);
}

bool VexaPodInstance::OnDataPackage(const vrn::scoped_refptr<vrn::Package>& package) {
  return !data_sink_ || data_sink_->OnEBPFData(this, package);
}

void VexaPodInstance::OnCtrlConnError(int error) {
  VRN_LOG(kDebug, "VexaPodInstance OnCtrlConnError err:%d id:%s", error, id());
  OnDataOrCtrlConnCloseProc(Channel::kCtrl, Loss::kError);
}

void VexaPodInstance::OnCtrlConnClose() {
  VRN_LOG(kDebug, "VexaPodInstance OnCtrlConnClose id:%s", id());
  OnDataOrCtrlConnCloseProc(Channel::kCtrl, Loss::kClose);
}

void VexaPodInstance::OnDataConnError(int error) {
  VRN_LOG(kError, "VexaPodInstance OnDataConnError id:%s error:%d", id(), error);
  OnDataOrCtrlConnCloseProc(Channel::kData, Loss::kError);
}

void VexaPodInstance::OnDataConnClose() {
  VRN_LOG(kDebug, "VexaPodInstance OnDataConnClose id:%s", id());
  OnDataOrCtrlConnCloseProc(Channel::kData, Loss::kClose);
}

void VexaPodInstance::OnDataOrCtrlConnCloseProc(Channel channel, Loss loss) {
  // Closing the channels to an agent that has gone fails once more: the same loss, not another.
  if (resetting_) return;
  const bool too_often = ++close_count_ > kToleratedLosses;
  const int delay_ms = too_often ? kLongSuspensionMs : kShortSuspensionMs;
  VRN_LOG(kDebug, "VexaPodInstance OnDataOrCtrlConnCloseProc suspend exp:%d time:%d", close_count_,
          delay_ms);
  if (loss == Loss::kError) {
    CountException(channel == Channel::kCtrl ? "kata_ctrl_conn_err" : "kata_data_conn_err");
  } else if (too_often) {
    CountException(channel == Channel::kCtrl ? "kata_ctrl_conn_close" : "kata_data_conn_close");
  }
  Suspend(delay_ms);
}

// The container runtime's answer.

void VexaPodInstance::OnPodCRIInfo(const PodInfoCRIRequest::pod_info_cri_response_t& response) {
  if (state_ != State::kQueryCri) {
    VRN_LOG(kError, "VexaPodInstance OnPodCRIInfo stat error, stat:%d expect:%d", Number(state_),
            Number(State::kQueryCri));
    return;
  }
  StopTimer();
  if (response.ok) {
    facts_ = response.facts;
  } else {
    // The client itself refuses, without a code, to ask for a pod that has failed repeatedly.
    const bool may_yet_appear = response.not_found || (cri_retry_ && !response.has_error_code);
    if (may_yet_appear && RetryCRIRequest()) return;
    VRN_LOG(kError, "VexaPodInstance OnPodCRIInfo request error, pod_id:%s",
            agent_info_.pod_id.c_str());
  }
  Enter(State::kReady);
}

bool VexaPodInstance::RetryCRIRequest() {
  const int32_t total_ms = GetCurrentConfigOrDefaults()->GetInt(PodConfig::kCriRetryTimeout);
  if (total_ms < 1) return false;

  const uint64_t now = vrn::CGetTickClock::GetClock();
  if (!cri_retry_) cri_retry_ = {.deadline = now + total_ms, .next_delay = kFirstCriRetryMs};
  if (now >= cri_retry_->deadline) {
    VRN_LOG(kError, "VexaPodInstance pod cri retry timeout, pod_sid:%s timeout:%d",
            agent_info_.pod_id.c_str(), total_ms);
    cri_retry_.reset();
    return false;
  }

  const uint64_t remaining = cri_retry_->deadline - now;
  const uint32_t delay = std::min<uint64_t>(cri_retry_->next_delay, remaining);
  VRN_LOG(kWarn,
          "VexaPodInstance pod cri not found, retry later, pod_sid:%s delay:%u remain:%" PRIu64,
          agent_info_.pod_id.c_str(), delay, remaining);
  StartTimer(Event::kCriTimer, delay);
  cri_retry_->next_delay = std::min(cri_retry_->next_delay * 2, kMaxCriRetryMs);
  return true;
}
