#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/api/ListNode.h"

// Bits of CProcInfo::part_flags.
inline constexpr uint32_t PART_BASIC = 0x1;
inline constexpr uint32_t PART_CMDLINE = 0x2;
inline constexpr uint32_t PART_EXE = 0x4;
inline constexpr uint32_t PART_CWD = 0x8;
inline constexpr uint32_t PART_CLONED = 0x10;
inline constexpr uint32_t CMDLINE_FETCHED = 0x20;
inline constexpr uint32_t COMM_FETCHED = 0x40;
inline constexpr uint32_t ENRICHED = 0x80000000;

struct CProcExtInfo {
  int32_t sid = 0;
  int32_t ouid = 0;  // owner of the executable file
  int32_t ogid = 0;
  std::string cwd;
  int32_t uid = 0;
  int32_t gid = 0;
  int32_t euid = 0;
  int32_t egid = 0;
  uint32_t mode = 0;  // of the executable file
  std::string tty;
  uint32_t ext_time = 0;
};

// One process. It has no lock of its own: every member, the reference count and the destructor
// included, is used under the lock of the table that made the record.
class CProcInfo : public CListNode {
 public:
  struct ChainEntry {
    uint32_t pid = 0;
    std::string cmdline;
  };

  // The record starts with its creator's reference.
  CProcInfo(uint32_t pid, uint32_t ppid, uint32_t sequence);
  // Gives back the references of both links, and so deletes the records that only this one kept.
  // The stack it needs does not grow with the depth of the ancestry.
  ~CProcInfo() override;

  // Whether a command chain starts at this process.
  bool IsServiceProcess() const;
  void PromoteToServiceProcess();
  // Continues the chain of `from`, whose `service_process` is set.
  void InheritServiceInfo(const CProcInfo* from);
  // Composes `cmd_chain_text`, a JSON array of objects; no entries give the empty text.
  void ComputeCmdChainString();

  uint32_t pid;
  uint32_t ppid;
  uint32_t init_pid = 0;
  uint32_t sequence;
  uint32_t sample_seq = 0;
  uint32_t part_flags = 0;
  uint16_t state = 0;
  bool param_limit = false;
  int32_t container_pid = 0;
  int32_t container_sid = 0;
  uint64_t ref_count = 1;
  std::string pod_id;
  std::string obj_id;

  // Seconds since the epoch.
  int64_t start_time = 0;
  int64_t receive_time = 0;
  int64_t event_time = 0;
  int64_t last_update = 0;

  uint64_t raw_ts = 0;  // nanoseconds since the guest's boot
  uint64_t raw_cpu = 0;

  std::string cmdline;
  std::string arg_index;
  std::string exe_path;
  std::string exe_name;
  std::string comm;
  std::string exe_node_path;
  std::string cmd_chain_text;

  std::string container_id;
  std::string container_name;
  std::string image_id;
  std::string image_name;
  std::string requested_ip;
  std::string hostname;
  std::string k8s_pod_name;
  std::string k8s_namespace;
  std::string k8s_node_id;
  std::string k8s_node_name;
  std::string k8s_cluster_id;

  std::unique_ptr<CProcExtInfo> ext_info;
  // Holds a reference, which whoever sets the link supplies.
  CProcInfo* parent = nullptr;
  // Set by the operations above. Holds a reference, unless it points to the record itself.
  CProcInfo* service_process = nullptr;
  std::vector<ChainEntry> chain_entries;
};
