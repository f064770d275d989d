#include "src/data/DataConsumer.h"

#include <arpa/inet.h>

#include <cinttypes>

#include "host/api/Log.h"
#include "src/common/Format.h"
#include "src/data/PodDataSender.h"
#include "src/data/PodProcFileEvent.h"
#include "src/data/PodProcInfoMan.h"

namespace {

constexpr std::string_view kConnectStatus = "5";

std::string_view BodyOf(const vrn::Package& package) {
  if (package.BodySize() < 1) return {};
  return {package.Body(), static_cast<size_t>(package.BodySize())};
}

template <class Record>
std::optional<Record> DecodeOrLog(std::string_view body) {
  std::optional<Record> record = DecodeSample<Record>(body);
  if (!record) VRN_LOG(kError, "DataConsumer ProcessData body length error! size:%zu", body.size());
  return record;
}

std::optional<SampleHeader> CheckedHeader(std::string_view body) {
  const std::optional<SampleHeader> header = DecodeOrLog<SampleHeader>(body);
  if (!header) return std::nullopt;
  if (header->magic == SampleHeader::kMagic && header->proto == SampleHeader::kProto) return header;
  VRN_LOG(kError, "DataConsumer ProcessData header error! magic:%x proto:%d", header->magic,
          header->proto);
  return std::nullopt;
}

std::string DottedText(const TcpConnectRecord::Address& address) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, address.data(), text, sizeof(text));
  return text;
}

}  // namespace

DataConsumer::DataConsumer(vrn::scoped_refptr<IPodDataContext> context, IFileEventSink* file_cache)
    : context_(std::move(context)), pod_(context_->GetPodInfo()), file_cache_(file_cache) {
  ApplyConfig(context_->GetConfig());
}

DataConsumer::~DataConsumer() {
  if (PodProcFileEvent* aggregator = PodProcFileEvent::GetInstance()) aggregator->ForgetPod(this);
}

void DataConsumer::OnConfigChanged(const vrn::scoped_refptr<PodConfig>& config) {
  VRN_LOG(kDebug, "DataConsumer OnConfigChanged config:%p", static_cast<void*>(config.get()));
  ApplyConfig(config);
}

void DataConsumer::ApplyConfig(const vrn::scoped_refptr<PodConfig>& config) {
  if (!config) return;
  LoadConfig(*config);
  if (PodProcFileEvent* aggregator = PodProcFileEvent::GetInstance()) {
    aggregator->SetEnable(this, file_event_enable_);
  }
}

void DataConsumer::LoadConfig(const PodConfig& config) {
  enable_ = config.GetBool(PodConfig::kPodSafe);
  proc_info_enable_ = config.GetBool(PodConfig::kProcInfo);
  proc_bin_info_enable_ = config.GetBool(PodConfig::kBinInfo);
  script_info_enable_ = config.GetBool(PodConfig::kScriptInfo);
  web_info_enable_ = config.GetBool(PodConfig::kWebInfo);
  file_event_enable_ = config.GetBool(PodConfig::kFileEvent);
  tcp_stat_enable_ = config.GetBool(PodConfig::kTcpNetstat);
  VRN_LOG(kDebug,
          "DataConsumer load config enable:%d proc_info_enable:%d proc_bin_info_enable:%d "
          "file_event_enable:%d tcp_stat_enable:%d",
          enable_.load(), proc_info_enable_.load(), proc_bin_info_enable_.load(),
          file_event_enable_.load(), tcp_stat_enable_.load());
}

bool DataConsumer::IsValidSample(const vrn::Package& package) const {
  if (!enable_) return false;
  const std::optional<SampleHeader> header = CheckedHeader(BodyOf(package));
  if (!header) return false;

  const auto wanted = [&](bool enabled, const char* family) {
    if (!enabled) {
      VRN_LOG(kDebug, "DataConsumer IsValidSample drop %s minor:%d", family, header->minor);
    }
    return enabled;
  };
  switch (header->family()) {
    case SampleFamily::MULTIDATA_PROCESS:
      return wanted(proc_info_enable_, "MULTIDATA_PROCESS");
    case SampleFamily::CONF_TCP_NETSTAT:
      return wanted(tcp_stat_enable_, "CONF_TCP_NETSTAT");
    case SampleFamily::CONF_FILE_EVENT:
      return wanted(file_event_enable_, "CONF_FILE_EVENT");
  }
  return false;
}

void DataConsumer::ProcessData(const vrn::Package& package) {
  const std::string_view body = BodyOf(package);
  const std::optional<SampleHeader> header = CheckedHeader(body);
  if (!header) return;
  VRN_LOG(kDebug, "DataConsumer ProcessData major:%d minor:%d", header->major, header->minor);

  if (!spare_record_) spare_record_ = PodProcInfoMan::NewRecord(pod_.pod_id, pod_.obj_id);
  switch (header->kind()) {
    case SampleKind::PROC_BASIC_INFO:
      return Dispatch(body, &DataConsumer::ProcessBasicInfo);
    case SampleKind::PROC_CMDLINE:
      return Dispatch(body, &DataConsumer::ProcessCmdline);
    case SampleKind::PROC_BIN_INFO:
      return Dispatch(body, &DataConsumer::ProcessBinInfo);
    case SampleKind::PROC_EXE_PATH:
      return Dispatch(body, &DataConsumer::ProcessExePath);
    case SampleKind::PROC_CWD:
      return Dispatch(body, &DataConsumer::ProcessCwd);
    case SampleKind::PROC_FORK:
      return Dispatch(body, &DataConsumer::ForkData);
    case SampleKind::TCP_CONNECT:
      return Dispatch(body, &DataConsumer::ParseNetEventData);
    case SampleKind::FILE_OPEN:
      return Dispatch(body, &DataConsumer::ParseFileEventData);
  }
}

template <class Record>
void DataConsumer::Dispatch(std::string_view body, void (DataConsumer::*handler)(const Record&)) {
  if (const std::optional<Record> record = DecodeOrLog<Record>(body)) (this->*handler)(*record);
}

void DataConsumer::ParseNetEventData(const TcpConnectRecord& sample) {
  if (sample.src_address == sample.dst_address) return;

  const int64_t now = NowSeconds();
  const int64_t event_time = ToSeconds(sample.event_time);
  const int64_t start_time = ToSeconds(sample.start_time);
  ProcRef process = FindOrCreateProcess(sample.pid, start_time).record;
  // Without a start, the record could be that of any process with this pid.
  if (start_time == 0) process = {};

  PodDataSender::GetInstance()->PushNetItem({.src_ip = DottedText(sample.src_address),
                                             .src_port = std::to_string(sample.src_port),
                                             .dst_ip = DottedText(sample.dst_address),
                                             .dst_port = std::to_string(sample.dst_port),
                                             .status = std::string(kConnectStatus),
                                             .time_text = FormatDateTime(now),
                                             .proto = "tcp",
                                             .dir = "out",
                                             .proc = std::move(process),
                                             .pid = sample.pid,
                                             .event_time = event_time,
                                             .raw_ts = sample.event_time,
                                             .pod_id = pod_.pod_id,
                                             .obj_id = pod_.obj_id,
                                             .receive_time = now});
  VRN_LOG(kDebug,
          "KataDataCollector net event time: %" PRId64
          " pid: %d family: %d protocol: %d src: %s:%d dst: %s:%d ",
          event_time, sample.pid, sample.family, sample.protocol,
          DottedText(sample.src_address).c_str(), sample.src_port,
          DottedText(sample.dst_address).c_str(), sample.dst_port);
}

void DataConsumer::ParseFileEventData(const FileOpenRecord& sample) {
  if (sample.path.empty()) return;
  path_ = sample.path;

  if (PodProcFileEvent* aggregator = PodProcFileEvent::GetInstance()) {
    aggregator->AddFileEvent(pod_, sample.pid, sample.dfd, sample.flag, path_);
  }
  if (script_info_enable_ || proc_bin_info_enable_ || web_info_enable_) {
    InspectFile(FindOrCreateProcess(sample.pid, ToSeconds(sample.start_time)),
                ToSeconds(sample.event_time), 0);
  }
  VRN_LOG(kDebug,
          "DataConsumer ParseFileEventData eventtime: --- pid: %d ptime:%" PRIu64 " event:%" PRIu64
          " dfd: %d flag: %08x filepath: %s",
          sample.pid, sample.start_time, sample.event_time, sample.dfd, sample.flag, path_.c_str());
}

void DataConsumer::InspectFile(Process process, uint64_t receive_time, uint32_t exec_pid) {
  if (!file_cache_) return;
  file_cache_->AddFileEvent(path_, std::move(process.record),
                            static_cast<int32_t>(process.init_pid), receive_time,
                            static_cast<int32_t>(exec_pid));
}
