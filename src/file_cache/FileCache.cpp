/*
 * Decides which touched files need a hash and reports the results. AddFileEvent cleans and filters
 * a path, queues it and starts a cycle if the cache is idle. ProcessFileEvent does one cycle:
 * depending on `state_` it examines queued files or collects a hash. A started hash ends the
 * examining until its answer or its timeout, and after costly work the timer delays the next
 * cycle. What was learned about a path stays in `hash_results_`, so an unchanged file usually
 * costs no more than a request for its attributes.
 */
#include "src/file_cache/FileCache.h"

#include <algorithm>
#include <cinttypes>
#include <climits>

#include "host/api/Log.h"
#include "host/api/ToolUtil.h"
#include "src/common/ContainerRoot.h"
#include "src/common/FileName.h"
#include "src/common/Format.h"
#include "src/file_cache/FileInfoReport.h"
#include "src/file_type/FileTypeDetectorKeeper.h"

namespace {

constexpr size_t kMinPathLength = 4;
constexpr std::string_view kDatabaseSuffix = ".db";
// The closing slash keeps directories such as "/devel/" from being caught.
constexpr std::string_view kKernelDirectories[] = {"/proc/", "/sys/", "/dev/"};

// Each unit of cost holds the next cycle back by the workload break.
constexpr int kAttributesCost = 1;
constexpr int kTypeCost = 2;
constexpr int kHashWaitCost = 2;
constexpr int kHashAnswerCost = 1;
constexpr uint64_t kHashedBytesPerCost = 512 * 1024;

// Bounds a cycle whose events cause no pause of their own.
constexpr int kMaxEventsPerCycle = 21;
constexpr int kFallbackPauseMs = 20;

// An other file that was met more often than this is no longer looked at. Having to read it counts
// double.
constexpr int kMaxSightings = 5;
constexpr int kSighting = 1;
constexpr int kSightingWithRead = 2;

bool IsFiltered(std::string_view path) {
  const auto holds_path = [&](std::string_view directory) { return path.starts_with(directory); };
  return path.size() < kMinPathLength || HasSuffixInAnyCase(path, kDatabaseSuffix) ||
         std::ranges::any_of(kKernelDirectories, holds_path);
}

// An executable report counts as news once, even of a file that is known.
bool BringsPid(const PendingFileEvent& event, const HashResultEntry& known) {
  return event.pid != 0 && known.pid == 0;
}

// A failed hash or an owed report makes the file count as changed, so it is examined again
// although size and time agree.
bool IsUnchanged(const HashResultEntry& known, const VexaFileAttr& attr) {
  return known.size == attr.size && known.mtime == attr.mtime && !known.hash_failed &&
         !known.unreported;
}

}  // namespace

FileCache::FileCache(std::string obj_id, vrn::scoped_refptr<IPodService> service,
                     vrn::scoped_refptr<vrn::IWorker> worker)
    : obj_id_(std::move(obj_id)),
      service_(std::move(service)),
      worker_(std::move(worker)),
      type_checker_(service_),
      hash_maker_(this),
      timer_([](void* self, intptr_t) { static_cast<FileCache*>(self)->OnTimer(); }, this) {}

void FileCache::Init(const PodConfig& config) {
  VRN_LOG_PLAIN(kInfo, "file cache init...");
  OnConfigChanged(config);
}

void FileCache::OnConfigChanged(const PodConfig& config) {
  // The exchange lets only the first configuration of this cache initialise the keeper.
  if (!std::exchange(keeper_initialised_, true)) FileTypeDetectorKeeper::GetInstance()->Init();

  workload_break_ms_ = config.GetInt(PodConfig::kWorkloadBreak);
  hash_timeout_ms_ = config.GetInt(PodConfig::kFileHashTimeout);
  max_file_size_ = config.GetInt(PodConfig::kMaxFileSize);
  pending_.SetCapacity(config.GetInt(PodConfig::kFeventCount));
  hash_results_.SetCapacity(config.GetInt(PodConfig::kFileHashCount));
  type_checker_.OnConfigChanged(config);

  const bool bin_info = config.GetBool(PodConfig::kBinInfo);
  const bool script_info = config.GetBool(PodConfig::kScriptInfo);
  const bool web_info = config.GetBool(PodConfig::kWebInfo);
  // `stopped_` comes first in the condition, so a configuration that arrives after Stop cannot
  // switch the cache on again.
  const bool enable = !stopped_ && config.GetBool(PodConfig::kPodSafe) &&
                      !config.GetBool(PodConfig::kStopMonitor) &&
                      (bin_info || script_info || web_info);
  // The old value is needed below to tell switching on from staying on.
  const bool was_enabled = enabled_.exchange(enable);
  VRN_LOG(kInfo,
          "FileCache OnConfigChanged, enable:%d bin_info:%d script_info:%d web_info:%d "
          "workload_break:%d max_check_event_count:%d max_cache_file:%d hash_timeout:%d "
          "file_type_read:%d file_type_read2:%d",
          enable, bin_info, script_info, web_info, config.GetInt(PodConfig::kWorkloadBreak),
          config.GetInt(PodConfig::kFeventCount), config.GetInt(PodConfig::kFileHashCount),
          config.GetInt(PodConfig::kFileHashTimeout), config.GetInt(PodConfig::kFileRead1),
          config.GetInt(PodConfig::kFileRead2));

  if (!enable) {
    pending_.Clear();
  } else if (!was_enabled && state_ != State::kIdle) {
    // The timer or the answer that was to bring the next cycle may have come while it was off.
    PostWork();
  }
}

void FileCache::Stop() {
  stopped_ = true;
  enabled_ = false;
  timer_.Stop();
}

// True only when the event was queued. Callers may be on several threads; they meet in the queue
// and in StartIfIdle.
bool FileCache::AddFileEvent(const std::string& path, ProcRef proc, int32_t container_init_pid,
                             uint64_t receive_time, int32_t pid) {
  if (!enabled_ || !service_) return false;
  // The guest's services would stop reading at a zero byte, so the checks do too.
  const std::string_view given(path.data(), std::min(path.size(), path.find('\0')));
  if (given.size() <= 1 || !given.starts_with('/')) {
    VRN_LOG(kError, "FileCache AddFileEvent path error: %s", path.c_str());
    return false;
  }
  if (pending_.IsFull(pid)) {
    // A flood fills the worker too, and after its refusal nothing else would drain the queue.
    StartIfIdle();
    return false;
  }

  // On its own, so that ".." can neither lead out of the container nor fool the filter.
  std::string container_path(given);
  // Has to precede the filter: "/tmp/../proc/1/maps" becomes "/proc/1/maps" and is then recognised
  // as a kernel path.
  vrn::CToolUtil::NormalizePath(&container_path);
  if (IsFiltered(container_path)) {
    VRN_LOG(kDebug, "FileCache ProcessRawFileEvent path is filtered, path:%s", path.c_str());
    return false;
  }

  if (receive_time == 0) receive_time = NowSeconds();
  // Read for the log at the end, because `proc` is moved into the event before that.
  const int logged_pid = proc ? static_cast<int>(proc.pid()) : 0;
  auto event = std::make_unique<PendingFileEvent>();
  event->proc = std::move(proc);
  event->path = BuildContainerHostPath(container_path, event->ContainerId(), &event->prefix_length);
  event->receive_time = static_cast<int64_t>(receive_time);
  event->pid = pid;
  pending_.Put(std::move(event));

  // Comes after the event is queued, so that a cycle started here finds it.
  StartIfIdle();
  VRN_LOG(kDebug, "FileCache AddFileEvent path:%s proc:%d container_init_pid:%d recv_time:%" PRIu64,
          path.c_str(), logged_pid, container_init_pid, receive_time);
  return true;
}

void FileCache::OnTimer() {
  VRN_LOG(kDebug, "FileCache OnTimer, obj:%p", this);
  if (!PostWork()) VRN_LOG_PLAIN(kError, "FileCache OnTimer push task failed!");
}

// Only posts, like the timer; the next cycle picks the answer up in ProcessHashResult.
void FileCache::OnHashRequestFinished() {
  if (!PostWork()) VRN_LOG_PLAIN(kError, "FileCache OnHashRequestFinished push task failed!");
}

void FileCache::StartIfIdle() {
  State idle = State::kIdle;
  // When several threads add events at once, the exchange succeeds for one of them, and just that
  // one posts.
  if (state_.compare_exchange_strong(idle, State::kProcessing)) PostWork();
}

// False means that the worker refused. The state then returns to idle, so that a later event can
// start the cycle again. With the cache off nothing is posted, yet the result is true and the
// state stays, which lets OnConfigChanged resume the work.
bool FileCache::PostWork() {
  if (!enabled_ || !worker_) return true;
  if (worker_->Post(kWorkItem) != vrn::IWorker::PostResult::kRefused) return true;
  state_ = State::kIdle;
  return false;
}

void FileCache::ProcessFileEvent() {
  // The hash's answer may have brought this cycle while the timeout is still running.
  timer_.Stop();
  const State state = state_;
  // Does not ask for `enabled_`, so a hash under way is brought to its end even after the cache
  // was switched off.
  if (state == State::kWaitingForHash) {
    ProcessHashResult();
    VRN_LOG(kDebug, "FileCache ProcessFileEvent, wait hash obj:%p queue:%d", this, pending_.Size());
  } else if (state == State::kProcessing && enabled_) {
    ProcessQueue();
  } else {
    state_ = State::kIdle;
  }
}

// Examines events until one starts a hash, the queue is empty, the cache is switched off or a
// pause is due. Each exit leaves either a running timer or the idle state behind.
void FileCache::ProcessQueue() {
  for (int taken = 1;; ++taken) {
    const Examination examined = ProcessOneFileEvent();
    // StartHash has already set the state and the timeout, so nothing must be changed here.
    if (examined.hash_started) {
      VRN_LOG(kDebug, "FileCache ProcessFileEvent, start hash obj:%p queue:%d", this,
              pending_.Size());
      return;
    }
    if (!enabled_ || pending_.IsEmpty()) {
      VRN_LOG(kDebug, "FileCache ProcessFileEvent, obj:%p proc:%d no task", this, taken);
      state_ = State::kIdle;
      return;
    }
    // Free events run on without a break, and so do all events when the workload break is 0, but
    // after 21 of them the cycle pauses in any case.
    const bool no_pause = examined.cost == 0 || workload_break_ms_ == 0;
    if (no_pause && taken < kMaxEventsPerCycle) continue;

    // The cost of the last event is enough: the earlier ones were free, or the break is 0 and cost
    // does not matter.
    const int pause = PauseFor(examined.cost);
    VRN_LOG(kDebug,
            "FileCache ProcessFileEvent, proc file break obj:%p proc:%d workload:%d sleep:%d "
            "queue:%d",
            this, taken, examined.cost, pause, pending_.Size());
    timer_.Start(pause);
    return;
  }
}

// Tries the cheap answers first: what is remembered, then the attributes, then the size limits,
// and only then the type and the hash. The returned cost covers the steps taken.
FileCache::Examination FileCache::ProcessOneFileEvent() {
  std::unique_ptr<PendingFileEvent> event = pending_.PopOldest();
  if (!event) return {};
  const std::string& path = event->path;
  HashResultEntry* known = hash_results_.Get(path);
  const bool known_other = known && known->type == FileType::kOther;
  const bool known_typed = known && !known_other;
  // Ends before the attributes are requested, so files met this often cost nothing at all.
  if (known_other && known->count > kMaxSightings) {
    VRN_LOG(kDebug, "FileCache ProcessOneFileEvent file_type_other, path:%s", path.c_str());
    return {};
  }

  VexaFileAttr attr;
  // The event is used up even if the request fails; the file is looked at again when another event
  // names it.
  if (std::string error; service_->GetFileAttr(path.c_str(), &attr, &error) != 0) {
    VRN_LOG(kDebug, "FileCache ProcessOneFileEvent GetFileAttr failed! path:%s error:%s",
            path.c_str(), error.c_str());
    return {.cost = kAttributesCost};
  }
  // Even an unchanged file goes on when the event brings the first pid for it.
  if (known && IsUnchanged(*known, attr) && !BringsPid(*event, *known)) {
    if (known_other) known->count += kSighting;
    return {.cost = kAttributesCost};
  }
  if (attr.size == 0 || attr.size > max_file_size_ ||
      (known_typed && !type_checker_.IsWithinLimit(known->type, attr.size))) {
    MarkOther(path, attr, kSighting);
    return {.cost = kAttributesCost};
  }

  // A file with a known type keeps it without being read again, also after a change. A file
  // remembered as other has its type detected anew.
  const FileType type = known_typed ? known->type : DetectType(*event, attr.size);
  // That makes 3 units, also when the type was known; with a break of 100 ms the pause is 300 ms.
  Examination examined = {.cost = kAttributesCost + kTypeCost};
  if (type == FileType::kOther) {
    MarkOther(path, attr, kSightingWithRead);
  } else {
    if (known) known->type = type;
    examined.hash_started = StartHash(std::move(event), type, attr);
  }
  return examined;
}

FileType FileCache::DetectType(const PendingFileEvent& event, uint32_t size) const {
  const FileType type = type_checker_.GetFileType(event.path, event.ContainerPath(), size);
  VRN_LOG(kDebug, "FileCache ProcessOneFileEvent GetFileType, path:%s type:%d", event.path.c_str(),
          static_cast<int>(type));
  // A file too large for its type is then remembered and counted like any other file without a
  // type.
  return type == FileType::kTooLarge ? FileType::kOther : type;
}

void FileCache::MarkOther(const std::string& path, const VexaFileAttr& attr, int sightings) {
  HashResultEntry* known = hash_results_.Get(path);
  if (!known) {
    hash_results_.Put(path, FileType::kOther, attr.mtime, attr.size, /*hash=*/"", /*pid=*/0);
    return;
  }
  // Only repeated sightings add up; a file that had a type until now becomes other without an
  // increase.
  if (known->type == FileType::kOther) known->count += sightings;
  known->type = FileType::kOther;
  known->mtime = attr.mtime;
  known->size = attr.size;
  // Clearing both marks lets IsUnchanged hold for the file again; otherwise each event would have
  // it examined anew.
  known->hash_failed = false;
  known->unreported = false;
}

bool FileCache::StartHash(std::unique_ptr<PendingFileEvent> event, FileType type,
                          const VexaFileAttr& attr) {
  VRN_LOG(kDebug, "FileCache ProcessOneFileEvent StartCalcHash, type:%d file_path=%s",
          static_cast<int>(type), event->path.c_str());
  auto file = std::make_unique<HashContext>(HashContext{.event = std::move(event),
                                                        .type = type,
                                                        .size = attr.size,
                                                        .ctime = attr.ctime,
                                                        .mtime = attr.mtime});
  // The failure branch still reads `file`, so StartCalcHash must leave the context in place when
  // it returns false.
  if (!hash_maker_.StartCalcHash(&file)) {
    VRN_LOG(kError, "FileCache ProcessOneFileEvent StartCalcHash failed, file_path:%s",
            file->event->path.c_str());
    return false;
  }
  state_ = State::kWaitingForHash;
  // Should no answer come, this timer brings the cycle that notices the timeout.
  timer_.Start(static_cast<int>(hash_timeout_ms_));
  return true;
}

// Stores a finished hash, waits on for one that still has time, and gives up one that has not.
// After a timeout nothing is stored, so the file's entry stays as it was.
void FileCache::ProcessHashResult() {
  const HashMaker::Progress progress = hash_maker_.QueryStatus();
  const uint32_t timeout = hash_timeout_ms_;
  int cost = kHashWaitCost;
  if (progress.status == HashMaker::Status::kNoRequest) {
    VRN_LOG_PLAIN(kError, "FileCache::ProcessHashResult status error!");
  } else if (progress.status == HashMaker::Status::kDone) {
    cost += StoreHashResult(*progress.context, progress.hash);
  } else if (progress.elapsed_ms < timeout) {
    // Woken too early: with a timeout of 5000 ms and 4200 elapsed, the timer runs for the other
    // 800. The state remains waiting.
    timer_.Start(static_cast<int>(timeout - progress.elapsed_ms));
    return;
  }

  hash_maker_.Cancel();
  // A refused post may have made the cache idle meanwhile.
  State waiting = State::kWaitingForHash;
  state_.compare_exchange_strong(waiting, State::kProcessing);
  const int pause = PauseFor(cost);
  VRN_LOG(kDebug, "FileCache ProcessFileEvent, hash complete obj:%p sleep:%d queue:%d", this, pause,
          pending_.Size());
  timer_.Start(pause);
}

int FileCache::StoreHashResult(const HashContext& file, const std::string& hash) {
  const PendingFileEvent& event = *file.event;
  const HashResultEntry* known = hash_results_.Get(event.path);
  // An empty hash stands for a failed one and is never new.
  const bool new_hash = !hash.empty() && !(known && known->hash == hash);
  // What the sender refused is still owed, and paid with the first hash that comes.
  const bool owed = known && known->unreported;
  // A first pid is reported even without a hash, whereas an owed report waits until there is one.
  const bool report =
      new_hash || (owed && !hash.empty()) || (known ? BringsPid(event, *known) : event.pid != 0);
  VRN_LOG(kDebug, "FileCache ProcessHashResult path:%s type:%d report:%d hash:%s",
          event.path.c_str(), static_cast<int>(file.type), report, hash.c_str());

  // Replaces what `known` was compared with, so the decisions above must be made before this.
  hash_results_.Put(event.path, file.type, file.mtime, file.size, hash, event.pid);
  // The sender is asked only if there is something to report. A refusal leaves the report owed,
  // and so does an empty hash when one was owed before.
  const bool queued = report && ReportHashResult(obj_id_, file, hash);
  // Until it is paid, the file is examined again whenever it is touched.
  hash_results_.Get(event.path)->unreported = (report && !queued) || (owed && hash.empty());
  // The division drops fractions: a file below 512 KiB adds nothing, and one of 3 MiB adds 6, for
  // 7 in all. With the 2 for waiting that makes 9 units of pause.
  return kHashAnswerCost + (hash.empty() ? 0 : static_cast<int>(file.size / kHashedBytesPerCost));
}

int FileCache::PauseFor(int cost) const {
  // Multiplied in 64 bits and then capped, since the timer takes an int. A break or a cost of 0
  // gives the fallback of 20 ms, so the timer is never started with 0.
  const int64_t pause = int64_t{workload_break_ms_} * cost;
  return pause < 1 ? kFallbackPauseMs : static_cast<int>(std::min<int64_t>(pause, INT_MAX));
}
