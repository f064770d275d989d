#include "src/PodsHeartBeat.h"

#include "framework/ThreadPool.h"
#include "host/api/Log.h"
#include "host/api/MsgTransmit.h"
#include "src/common/Format.h"
#include "src/common/JsonWriter.h"

namespace {

constexpr int kCheckIntervalMs = 10'000;
constexpr uint64_t kReportPeriodMs = 60'000;

struct ReportTimes {
  uint64_t now_ms;
  uint64_t last_send_ms;
  std::string now_text;
};

std::string Architecture(const std::string& kernel_version) {
  for (const char* known : {"aarch64", "x86"}) {
    if (kernel_version.ends_with(std::string(".") + known)) return known;
  }
  return "x86_64";
}

void WriteItem(const PodHeartBeatInfo& pod, const ReportTimes& times, JsonWriter* json) {
  const std::string architecture = Architecture(pod.kernel_version);
  json->StartObject().Member("obj_id", pod.obj_id).Key("data");
  json->StartObject()
      .Member("zem_uid", pod.user_id)
      .Member("curTime", times.now_text)
      .Member("last_send_time", times.last_send_ms)
      .Member("os_version", pod.os_release)
      .Member("sysinfo", pod.kernel_version)
      .Member("curTimestamp", times.now_ms)
      .Member("platform", "Linux_" + architecture)
      .Member("ip", pod.address)
      .Member("architecture", architecture)
      .Member("calc_pod_uid", OrNA(pod.calc_pod_uid))
      .EndObject();
  json->EndObject();
}

}  // namespace

PodsHeartBeat::PodsHeartBeat()
    : timer_([](void* self, intptr_t) { static_cast<PodsHeartBeat*>(self)->OnTimer(); }, this) {}

void PodsHeartBeat::Start() {
  vrn::CMutexLockUtil hold(lock_);
  if (started_) return;
  VRN_LOG_PLAIN(kDebug, "PodsHeartBeat start...");
  last_report_tick_ = vrn::CGetTickClock::GetClock();
  timer_.Start(kCheckIntervalMs);
  last_send_ms_ = vrn::CTimeUtil::GetMsTime();
  started_ = true;
}

void PodsHeartBeat::Stop() {
  vrn::CMutexLockUtil hold(lock_);
  if (!started_) return;
  VRN_LOG_PLAIN(kDebug, "PodsHeartBeat stop...");
  timer_.Stop();
  items_.clear();
  started_ = false;
}

bool PodsHeartBeat::AddPodHeartBeatInfo(const PodHeartBeatInfo& info) {
  vrn::CMutexLockUtil hold(lock_);
  if (!started_) {
    VRN_LOG(kError, "PodsHeartBeat AddPodHeartBeatInfo stat error, pod_id:%s", info.obj_id.c_str());
    return false;
  }
  VRN_LOG(kDebug, "PodsHeartBeat AddPodHeartBeatInfo pod_id:%s", info.obj_id.c_str());
  items_[info.obj_id] = info;
  return true;
}

bool PodsHeartBeat::RemovePodHeartBeatInfo(const std::string& obj_id) {
  vrn::CMutexLockUtil hold(lock_);
  if (!started_) return false;
  if (items_.erase(obj_id) == 0) {
    VRN_LOG(kError, "PodsHeartBeat RemovePodHeartBeatInfo pod not found, id:%s", obj_id.c_str());
    return false;
  }
  VRN_LOG(kDebug, "PodsHeartBeat RemovePodHeartBeatInfo, id:%s", obj_id.c_str());
  return true;
}

void PodsHeartBeat::OnTimer() {
  if (!started_) return;
  const uint64_t now = vrn::CGetTickClock::GetClock();
  if (now - last_report_tick_ >= kReportPeriodMs) {
    last_report_tick_ = now;
    auto task = vrn::NewTask<vrn::MemberRefFuncTask<PodsHeartBeat>>(&PodsHeartBeat::OnReport, this);
    if (!PostTaskToPool(task)) task->Run();
  }
  timer_.Start(kCheckIntervalMs);
}

void PodsHeartBeat::OnReport() {
  if (!started_) return;
  const std::string report = BuildReport();
  if (report.empty()) {
    VRN_LOG_PLAIN(kDebug, "PodsHeartBeat OnReport no pod");
    return;
  }
  VRN_LOG(kDebug, "PodsHeartBeat OnReport %s", report.c_str());
  if (IMsgTransmit* channel = GetMsgTransmitInstance()) {
    channel->Send("T_MSG_PLUGIN_POD_HEART_QUORZELMONITOR", report, "", MsgPriority::kHigh, 0);
  }
}

std::string PodsHeartBeat::BuildReport() {
  vrn::CMutexLockUtil hold(lock_);
  if (items_.empty()) return {};
  const uint64_t now_ms = vrn::CTimeUtil::GetMsTime();
  const ReportTimes times = {now_ms, std::exchange(last_send_ms_, now_ms),
                             FormatDateTime(NowSeconds())};

  JsonWriter json;
  json.StartObject().Key("pods").StartArray();
  for (const auto& [obj_id, pod] : items_) WriteItem(pod, times, &json);
  return json.EndArray().EndObject().Text();
}
