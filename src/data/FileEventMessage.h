#pragma once

#include <cstdint>
#include <string>

#include "src/data/ProcRef.h"

// One open that waits to be reported.
struct ProcFileEventData {
  std::string obj_id;
  std::string pod_id;
  std::string path;  // as received
  uint32_t pid = 0;
  uint32_t flag = 0;
  int32_t dfd = 0;
  // When it was accepted, and its number among the events of that second.
  uint32_t second = 0;
  uint32_t second_seq = 0;
  ProcRef proc;  // may be none
};

// Builds the event's "T_MSG_FILE_EVENT" item and queues it, unless the filter drops it. Answers an
// estimate of its length either way. May wait for the container runtime.
size_t FormatAndSend(const ProcFileEventData& event);
