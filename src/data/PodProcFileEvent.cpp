#include "src/data/PodProcFileEvent.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cinttypes>

#include "host/api/Log.h"
#include "host/api/StringUtil.h"
#include "host/api/ToolUtil.h"
#include "src/common/FileName.h"
#include "src/common/Text.h"
#include "src/data/PodProcInfoMan.h"

namespace {

constexpr size_t kMinPathLength = 3;
constexpr int64_t kHoldSeconds = 30;
constexpr uint64_t kSecondRefreshMs = 1000;
constexpr uint64_t kDayMs = 86'400'000;
constexpr int64_t kDropLogPauseSeconds = 30;

constexpr size_t kRoundsPerPass = 64;
constexpr size_t kEventsPerRound = 32;
constexpr size_t kLengthPerRound = 10240;

constexpr uint64_t kDisabledSleepMs = 1000;
constexpr uint64_t kIdleSleepMs = 500;
constexpr uint64_t kBusySleepMs = 50;

constexpr size_t kPodIdCharactersInKey = 10;
constexpr uint32_t kJsHashStart = 1315423911;

// A 32-bit number in hexadecimal.
class HexText {
 public:
  explicit HexText(uint32_t number)
      : size_(std::to_chars(digits_, std::end(digits_), number, kHexadecimal).ptr - digits_) {}

  std::string_view text() const { return {digits_, size_}; }

 private:
  char digits_[2 * sizeof(uint32_t)];
  size_t size_;
};

// The JS hash above the DEK hash, both of the pieces end to end.
uint64_t DoubleHash(std::initializer_list<std::string_view> pieces) {
  uint32_t js = kJsHashStart;
  uint32_t dek = 0;
  for (const std::string_view piece : pieces) dek += piece.size();
  for (const std::string_view piece : pieces) {
    for (const char c : piece) {
      const auto byte = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(c)));
      js ^= (js << 5) + byte + (js >> 2);
      dek = std::rotl(dek, 5) ^ byte;
    }
  }
  return uint64_t{js} << 32 | dek;
}

uint64_t Stretched(uint64_t milliseconds) {
  return milliseconds * vrn::CThreadUtil::GetSleepRatio();
}

}  // namespace

PodProcFileEvent::Identity::Identity(std::string_view pod_id, uint32_t pid, uint32_t flag,
                                     std::string_view path)
    : key(MakeEventKey(pod_id, pid, flag, path)),
      pid(pid),
      flag(flag),
      pod_id(pod_id),
      path(path.substr(0, path.find('\0'))) {}

// Files of one name share their key, and one process may open thousands of them.
size_t PodProcFileEvent::Identity::Hash::operator()(const Identity& identity) const {
  return identity.key ^ std::hash<std::string_view>()(identity.path);
}

uint64_t PodProcFileEvent::MakeEventKey(std::string_view pod_id, uint32_t pid, uint32_t flag,
                                        std::string_view path) {
  return DoubleHash({pod_id.substr(0, kPodIdCharactersInKey), HexText(pid).text(),
                     HexText(flag).text(), GetFileName(path)});
}

bool PodProcFileEvent::Start(Stepping stepping) {
  if (running_) return true;
  running_ = true;
  if (stepping == Stepping::kOwnThread) {
    startThread();
    running_ = IsThreadRunning();
  }
  return running_;
}

void PodProcFileEvent::Stop() {
  running_ = false;
  waitForThreadFinish();
}

void PodProcFileEvent::SetEnable(const void* pod, bool enable) {
  vrn::CMutexLockUtil hold(pods_lock_);
  if (enable) {
    enabling_pods_.insert(pod);
  } else {
    enabling_pods_.erase(pod);
  }
  enabled_ = !enabling_pods_.empty();
}

void PodProcFileEvent::ForgetPod(const void* pod) {
  vrn::CMutexLockUtil hold(pods_lock_);
  enabling_pods_.erase(pod);
}

void PodProcFileEvent::AddFileEvent(const PodIdInfo& pod, uint32_t pid, int32_t dfd, uint32_t flag,
                                    std::string_view path) {
  if (!enabled_ || !running_ || pod.pod_id.empty() || pid == 0 || path.size() < kMinPathLength) {
    return;
  }
  if (daily_count_ > daily_limit_) return SetException("kata_fileevent_over_oneday_limit", 1);

  std::optional<ProcFileEventData> event = Admit({pod.pod_id, pid, flag, path});
  if (!event) return;
  event->obj_id = pod.obj_id;
  event->pod_id = pod.pod_id;
  event->path = path;
  event->pid = pid;
  event->flag = flag;
  event->dfd = dfd;
  event->proc = PodProcInfoMan::GetInstance()->FindProcInfo(pod.pod_id, pid);

  vrn::CMutexLockUtil hold(mutex_);
  pending_.emplace(pending_list_.emplace_back(std::move(*event)));
}

std::optional<ProcFileEventData> PodProcFileEvent::Admit(const Identity& open) {
  vrn::CMutexLockUtil hold(mutex_);
  TickSecond();
  if (DropIfFull() || pending_.contains(open)) return std::nullopt;
  ++accepted_count_;
  ++daily_count_;
  return ProcFileEventData{.second = static_cast<uint32_t>(current_second_),
                           .second_seq = second_seq_++};
}

void PodProcFileEvent::TickSecond() {
  const uint64_t tick = vrn::CGetTickClock::GetClock();
  if (tick - last_second_refresh_ <= kSecondRefreshMs) return;
  last_second_refresh_ = tick;
  const int64_t now = NowSeconds();
  if (std::exchange(current_second_, now) != now) second_seq_ = 0;
}

bool PodProcFileEvent::DropIfFull() {
  if (pending_list_.size() <= kPendingLimit) return false;

  ++drop_count_;
  if (current_second_ - last_drop_log_second_ > kDropLogPauseSeconds) {
    last_drop_log_second_ = current_second_;
    VRN_LOG(kWarn, "Kata proc file manager event drop:%" PRIu64 " ", drop_count_);
  }
  return true;
}

void PodProcFileEvent::ReportThread() {
  SetThreadName("kata_file_event");
  VRN_LOG_PLAIN(kInfo, "Kata file event report thread start");
  while (running_) vrn::CToolUtil::msleep(RunOnce());
  VRN_LOG_PLAIN(kInfo, "Kata file event report thread end");
}

uint64_t PodProcFileEvent::RunOnce() {
  if (!enabled_) return Stretched(kDisabledSleepMs);
  RollDayOver();
  size_t due = CountDue(kRoundsPerPass * kEventsPerRound);
  if (due == 0) return Stretched(kIdleSleepMs);

  for (size_t round = 0; round < kRoundsPerPass && due > 0; ++round) {
    due -= SendEvents(std::min(due, kEventsPerRound));
    if (CMonitor* monitor = CMonitor::GetInstance()) monitor->CpuLimit(1);
  }
  return Stretched(kBusySleepMs);
}

void PodProcFileEvent::RollDayOver() {
  const uint64_t tick = vrn::CGetTickClock::GetClock();
  vrn::CMutexLockUtil hold(mutex_);
  if (day_start_ + kDayMs >= tick) return;
  day_start_ = tick;
  daily_count_ = 0;
}

size_t PodProcFileEvent::CountDue(size_t limit) {
  vrn::CMutexLockUtil hold(mutex_);
  // Read under the lock, so that a stamp lies ahead only when the clock was set back.
  const int64_t now = NowSeconds();
  size_t due = 0;
  for (const ProcFileEventData& event : pending_list_) {
    const bool held = event.second <= now && now <= event.second + kHoldSeconds;
    if (held || due == limit) break;
    ++due;
  }
  return due;
}

size_t PodProcFileEvent::SendEvents(size_t limit) {
  size_t count = 0;
  for (size_t length = 0; count < limit && length <= kLengthPerRound; ++count) {
    const ProcFileEventData* event = OldestEvent();
    if (!event) break;
    length += FormatAndSend(*event);
    ReapEvent();
  }
  return count;
}

const ProcFileEventData* PodProcFileEvent::OldestEvent() {
  vrn::CMutexLockUtil hold(mutex_);
  return pending_list_.empty() ? nullptr : &pending_list_.front();
}

void PodProcFileEvent::ReapEvent() {
  ProcRef released_after_the_lock;
  vrn::CMutexLockUtil hold(mutex_);
  ProcFileEventData& event = pending_list_.front();
  if (pending_.erase(Identity(event)) == 0) {
    VRN_LOG(kError, "Kata proc file event failed to reap data event:[%d] %s", event.pid,
            event.path.c_str());
  }
  released_after_the_lock = std::move(event.proc);
  pending_list_.pop_front();
}

std::string PodProcFileEvent::GetMonitorInfo() {
  vrn::CMutexLockUtil hold(mutex_);
  return vrn::CStringUtil::strprintf("KataProcFileEvent==>ProcFileEventSize:%zu",
                                     pending_list_.size());
}

bool PodProcFileEvent::GetMtInfo(Metrics* metrics) {
  if (!running_) return true;
  vrn::CMutexLockUtil hold(mutex_);
  metrics->emplace("kata_file_event_count", std::to_string(std::exchange(accepted_count_, 0)));
  metrics->emplace("kata_file_event_drop", std::to_string(std::exchange(drop_count_, 0)));
  return true;
}
