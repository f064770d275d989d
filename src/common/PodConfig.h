#pragma once

#include <rapidjson/fwd.h>

#include "src/common/ConfigMan.h"

// The module's settings: the node's, or those that the server pushed for one pod.
class PodConfig : public ConfigMan {
 public:
  // Each is named after its key, without "vexa_".
  enum Item : int32_t {
    kVexaSafe = 0,
    kPodSafe = 1,
    kStopMonitor = 2,
    kTcpNetstat = 3,
    kProcInfo = 4,
    kBinInfo = 5,
    kScriptInfo = 6,
    kWebInfo = 7,
    kFileEvent = 8,
    kLostLimit = 9,
    kSuspendPeriod = 10,
    kServiceAddr = 11,
    kCriPodId = 12,
    kCriZemuid = 13,
    kNodeConfig = 14,
    kFeventCount = 15,
    kFileHashCount = 16,
    kFileHashTimeout = 17,
    kFileRead1 = 18,
    kFileRead2 = 19,
    kMaxFileSize = 20,
    kMaxFileSizeBin = 21,
    kMaxFileSizeScript = 22,
    kMaxFileSizeWeb = 23,
    kUploadEnable = 24,
    kUploadQueueSize = 25,
    kMaxUploadSize = 26,
    kMaxUploadTimeout = 27,
    kMaxUploadMemFile = 28,
    kWorkloadBreak = 29,
    kUploadBreak = 30,
    kMaxMsgItem = 31,
    kMaxMsgSize = 32,
    kMaxMsgQueueCount = 33,
    kMaxQueueSize = 34,
    kMsgRateCount = 35,
    kMsgRateBytes = 36,
    kMsgCountPerHour = 37,
    kContainerRoot = 38,
    kSendCacheLimit = 39,
    kProcChain = 40,
    kProcFilter = 41,
    kProcFilterMethod = 42,
    kProcFilterStatistic = 43,
    kBasicFilter = 44,
    kCheckPeer = 45,
    kCriRetryTimeout = 46,
    kOpenFilterData = 47,
  };

  // All defaults.
  PodConfig();

  // From the host's switches.
  static vrn::scoped_refptr<PodConfig> CreateFromSwitches();
  // From the "data" of a pushed configuration: an object with "client_conf", or the JSON text of
  // one. What it leaves out is at its default, not at the host's value. Empty when unusable.
  static vrn::scoped_refptr<PodConfig> CreateFromClientConf(const rapidjson::Value& data);
};
