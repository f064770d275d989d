#pragma once

#include <cstdint>
#include <string>

#include "src/data/ProcRef.h"

// One TCP connect on its way from the decoder to its message.
struct NetItem {
  std::string src_ip;
  std::string src_port;
  std::string dst_ip;
  std::string dst_port;
  std::string status;
  std::string time_text;  // local time of decoding
  std::string proto;
  std::string dir;

  ProcRef proc;  // may be none
  uint32_t pid = 0;
  int64_t event_time = 0;
  uint64_t raw_ts = UINT64_MAX;
  uint64_t raw_cpu = UINT64_MAX;
  std::string pod_id;
  std::string obj_id;
  int64_t receive_time = 0;
};
