#include "src/data/DataFilter/FilterStatistics.h"

#include <utility>

#include "host/api/Monitor.h"
#include "host/api/MsgTransmit.h"
#include "host/api/ThreadUtil.h"
#include "src/common/Format.h"
#include "src/common/JsonWriter.h"

namespace kata {
namespace {

constexpr PerKind<std::string_view> kKindNames = {{"proc", "connect", "procfile"}};
constexpr PerKind<std::string_view> kOverflowKeys = {{"kata_pf_proc_cache_overflow",
                                                      "kata_pf_connect_cache_overflow",
                                                      "kata_pf_procfile_cache_overflow"}};

// A report goes out whole, past the queues and their limits, and a guest chooses its processes'
// event times: so a mark's buckets are bounded too. The first window between two reports lasts up
// to 20 minutes; with event times some seconds behind the clock it touches four periods, the event
// that ends it may bring a fifth, and a process whose time is unknown is a bucket of its own.
constexpr size_t kMaxMarks = 10241;
constexpr size_t kMaxBucketsPerMark = 6;
constexpr size_t kMarksPerMessage = 257;
constexpr int64_t kReportPeriodSeconds = 600;

// "2024-05-06 12:34:56" falls into "2024-05-06 12:3". Any other text is a bucket of its own.
std::string_view BucketOf(std::string_view event_time) {
  constexpr size_t kDateTimeLength = 19;
  constexpr size_t kBucketLength = 15;
  return event_time.size() == kDateTimeLength ? event_time.substr(0, kBucketLength) : event_time;
}

template <class Buckets>
void WriteMark(std::string_view mark, const Buckets& buckets, JsonWriter* json) {
  json->StartObject().Member("c", mark).Key("d").StartArray();
  for (const auto& [bucket, count] : buckets) {
    json->StartObject().Member("a", bucket).Member("b", std::to_string(count)).EndObject();
  }
  json->EndArray().EndObject();
}

}  // namespace

FilterStatistics::FilterStatistics(EventKind kind) : kind_(kind) {
  SetException(kOverflowKeys[kind_], 0);
}

void FilterStatistics::RecordFilterStatistic(std::string_view event_time, const std::string& mark) {
  AddStatistic(mark, BucketOf(event_time));

  const int64_t now = NowSeconds();
  if (next_report_time_ == 0) {
    // Nodes that start together must not report together.
    const int64_t jitter = vrn::CThreadUtil::GetRandom() % kReportPeriodSeconds;
    next_report_time_ = now + kReportPeriodSeconds + jitter;
  } else if (now >= next_report_time_) {
    ReportFilterCount(TakeStatistics());
    next_report_time_ = now + kReportPeriodSeconds;
  }
}

bool FilterStatistics::HasRoomFor(const std::string& mark, std::string_view bucket) const {
  const auto known = marks_.find(mark);
  if (known == marks_.end()) return marks_.size() < kMaxMarks;
  const Buckets& buckets = known->second;
  return buckets.size() < kMaxBucketsPerMark || buckets.contains(bucket);
}

void FilterStatistics::AddStatistic(const std::string& mark, std::string_view bucket) {
  if (!HasRoomFor(mark, bucket)) {
    SetException(kOverflowKeys[kind_], 1);
    return;
  }
  ++marks_[mark][std::string(bucket)];
  mark_count_ = marks_.size();
}

FilterStatistics::Marks FilterStatistics::TakeStatistics() {
  mark_count_ = 0;
  return std::exchange(marks_, {});
}

void FilterStatistics::ReportFilterCount(const Marks& marks) const {
  for (auto mark = marks.begin(); mark != marks.end();) {
    JsonWriter json;
    json.StartObject().Member("k", kKindNames[kind_]).Key("v").StartArray();
    size_t written = 0;
    for (; written < kMarksPerMessage && mark != marks.end(); ++written, ++mark) {
      WriteMark(mark->first, mark->second, &json);
    }
    json.EndArray().Member("t", FormatDateTime(NowSeconds()));
    // A full message has no "type", even when it is the last.
    if (written < kMarksPerMessage) json.Member("type", "kata");
    json.EndObject();

    if (IMsgTransmit* channel = GetMsgTransmitInstance()) {
      channel->Send("T_MSG_FILTER_COUNT", json.Text(), "", MsgPriority::kNormal, 0);
    }
  }
}

}  // namespace kata
