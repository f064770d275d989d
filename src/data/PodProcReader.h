#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "src/common/IPodDataContext.h"

// One process as the guest's /proc shows it.
struct CProcItem {
  uint32_t pid = 0;
  uint32_t ppid = 0;
  uint64_t start_ticks = 0;  // since the guest's boot
  std::string exe_path;
  std::string exe_name;
  std::string cmdline;
  std::string arg_index;
  std::string cgroup_text;
};

// Reads a guest's /proc. Made on the stack for one task, on a thread that may wait for the guest.
// Every read fails at once when the pod is gone.
class PodProcReader {
 public:
  // A longer file is cut.
  static constexpr uint32_t kMaxReadSize = 16384;

  explicit PodProcReader(const IPodDataContext& context);

  // The number of bytes read, or the service's failure.
  int ReadFile(const std::string& path, std::string* text) const;
  bool ReadLink(const std::string& path, std::string* target) const;

  bool ReadExe(uint32_t pid, std::string* path) const;
  // The arguments joined by spaces, and the offsets of each one's first and last byte in the file.
  bool ReadCmdline(uint32_t pid, std::string* cmdline, std::string* arg_index) const;
  // A line that ends early answers false, but may still give the parent.
  bool ReadStat(uint32_t pid, uint64_t* start_ticks, uint32_t* ppid) const;
  bool ReadCgroup(uint32_t pid, std::string* text) const;
  bool ReadComm(uint32_t pid, std::string* comm) const;
  // False when both texts are empty afterwards.
  bool ReadCmdlineAndComm(uint32_t pid, bool want_cmdline, bool want_comm, std::string* cmdline,
                          std::string* comm) const;
  // Fills in the process of `item->pid`. False without its command line or its executable.
  bool FillProcItem(CProcItem* item) const;

 private:
  const vrn::scoped_refptr<IPodService> pod_service_;
};

// The container that the "devices" line of a cgroup file names. On failure `*id` is left alone.
bool GetContainerIdFromCgroup(std::string_view text, std::string* id);
