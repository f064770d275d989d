#pragma once

#include <cstdint>
#include <string>

#include "src/data/ProcRef.h"

// Where a pod's decoder hands the files that its processes open or run: the pod's file cache.
class IFileEventSink {
 public:
  // On the pod's worker, with no lock held. `path` is as the container sees it. A `receive_time` of
  // 0 means now, and `pid` is 0 unless the file is that process's executable. True when the file
  // was taken. The sink keeps the caller's reference, so that handing it on takes the process
  // table's lock neither for a copy nor for the caller's release.
  virtual bool AddFileEvent(const std::string& path, ProcRef proc, int32_t container_init_pid,
                            uint64_t receive_time, int32_t pid) = 0;

 protected:
  ~IFileEventSink() = default;
};
