#include "src/common/PodConfig.h"

#include "host/api/Configuration.h"
#include "src/common/Json.h"

namespace {

constexpr auto kText = ConfigValue::Kind::kText;
constexpr auto kNumber = ConfigValue::Kind::kNumber;
constexpr auto kSwitch = ConfigValue::Kind::kNumber;  // on when not 0

constexpr ConfigItem kItems[] = {
    {PodConfig::kVexaSafe, "vexa_safe", kSwitch, "0"},
    {PodConfig::kPodSafe, "vexa_pod_safe", kSwitch, "1"},
    {PodConfig::kStopMonitor, "stop_monitor", kSwitch, "1"},
    {PodConfig::kProcInfo, "vexa_proc_info", kSwitch, "1"},
    {PodConfig::kTcpNetstat, "vexa_tcp_netstat", kSwitch, "1"},
    {PodConfig::kBinInfo, "vexa_bin_info", kSwitch, "1"},
    {PodConfig::kScriptInfo, "vexa_script_info", kSwitch, "1"},
    {PodConfig::kWebInfo, "vexa_web_info", kSwitch, "1"},
    {PodConfig::kFileEvent, "vexa_file_event", kSwitch, "1"},
    {PodConfig::kLostLimit, "vexa_lost_limit", kNumber, "1000"},
    {PodConfig::kSuspendPeriod, "vexa_suspend_period", kNumber, "600"},
    {PodConfig::kServiceAddr, "vexa_service_addr", kText, "/tmp/TarselKataSessionManager"},
    {PodConfig::kCriPodId, "vexa_cri_pod_id", kText, "io.kubernetes.pod.uid"},
    {PodConfig::kCriZemuid, "vexa_cri_zemuid", kText, "sandbox.example.com/user-id"},
    {PodConfig::kNodeConfig, "vexa_node_config", kSwitch, "0"},
    {PodConfig::kFeventCount, "vexa_fevent_count", kNumber, "256"},
    {PodConfig::kFileHashCount, "vexa_file_hash_count", kNumber, "4096"},
    {PodConfig::kFileHashTimeout, "vexa_file_hash_timeout", kNumber, "20000"},
    {PodConfig::kFileRead1, "vexa_file_read1", kNumber, "256"},
    {PodConfig::kFileRead2, "vexa_file_read2", kNumber, "262144"},
    {PodConfig::kMaxFileSize, "vexa_max_file_size", kNumber, "20971520"},
    {PodConfig::kMaxFileSizeBin, "vexa_max_file_size_bin", kNumber, "20971520"},
    {PodConfig::kMaxFileSizeScript, "vexa_max_file_size_script", kNumber, "6291456"},
    {PodConfig::kMaxFileSizeWeb, "vexa_max_file_size_web", kNumber, "6291456"},
    {PodConfig::kUploadEnable, "vexa_upload_enable", kSwitch, "1"},
    {PodConfig::kUploadQueueSize, "vexa_upload_queue_size", kNumber, "1500"},
    {PodConfig::kMaxUploadSize, "vexa_max_upload_size", kNumber, "10485760"},
    {PodConfig::kMaxUploadTimeout, "vexa_max_upload_timeout", kNumber, "60000"},
    {PodConfig::kMaxUploadMemFile, "vexa_max_upload_mem_file", kNumber, "2097152"},
    {PodConfig::kWorkloadBreak, "vexa_workload_break", kNumber, "100"},
    {PodConfig::kUploadBreak, "vexa_upload_break", kNumber, "200"},
    {PodConfig::kMaxMsgItem, "vexa_max_msg_item", kNumber, "50"},
    {PodConfig::kMaxMsgSize, "vexa_max_msg_size", kNumber, "39936"},
    {PodConfig::kMaxMsgQueueCount, "vexa_max_msg_queue_count", kNumber, "1024"},
    {PodConfig::kMaxQueueSize, "vexa_max_queue_size", kNumber, "1048576"},
    {PodConfig::kMsgRateCount, "vexa_msg_rate_count", kNumber, "50"},
    {PodConfig::kMsgRateBytes, "vexa_msg_rate_bytes", kNumber, "51200"},
    {PodConfig::kMsgCountPerHour, "vexa_msg_count_per_hour", kNumber, "10000"},
    {PodConfig::kContainerRoot, "vexa_container_root", kText, "/containers/%s/rootfs"},
    {PodConfig::kSendCacheLimit, "vexa_send_cache_limit", kNumber, "20000"},
    {PodConfig::kProcChain, "vexa_proc_chain", kSwitch, "0"},
    {PodConfig::kProcFilter, "proc_filter", kNumber, "1"},
    {PodConfig::kProcFilterMethod, "proc_filter_method", kNumber, "1"},
    {PodConfig::kProcFilterStatistic, "proc_filter_statistic", kNumber, "1"},
    {PodConfig::kBasicFilter, "basic_filter", kSwitch, "1"},
    {PodConfig::kCheckPeer, "vexa_check_peer", kSwitch, "1"},
    {PodConfig::kCriRetryTimeout, "vexa_cri_retry_timeout", kNumber, "600000"},
    {PodConfig::kOpenFilterData, "open_filter_data", kNumber, "0"},
};

vrn::scoped_refptr<PodConfig> Build(const ConfigMan::Texts& texts) {
  auto config = vrn::MakeRef<PodConfig>();
  config->Update(texts);
  return config;
}

}  // namespace

PodConfig::PodConfig() : ConfigMan(kItems) {}

vrn::scoped_refptr<PodConfig> PodConfig::CreateFromSwitches() {
  Texts texts;
  for (const ConfigItem& item : kItems) {
    std::string text;
    if (CTarselControl::GetInstance()->GetSwitchByKey(item.key, &text)) texts[item.key] = text;
  }
  return Build(texts);
}

vrn::scoped_refptr<PodConfig> PodConfig::CreateFromClientConf(const rapidjson::Value& data) {
  rapidjson::Document inner;
  if (data.IsString() && !ParseJson(JsonText(data), &inner)) return nullptr;
  const rapidjson::Value* settings = FindJsonObject(data.IsString() ? inner : data, "client_conf");
  if (!settings) return nullptr;

  Texts texts;
  for (const auto& member : settings->GetObject()) {
    if (member.value.IsString()) texts[std::string(JsonText(member.name))] = JsonText(member.value);
  }
  return Build(texts);
}
