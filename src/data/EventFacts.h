#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "src/common/ICRIClient.h"
#include "src/data/ProcRef.h"

// Copies of what the messages tell of a process and its container. A builder takes them under the
// table's lock, and formats, asks and filters without it.

struct ContainerFacts {
  ContainerFacts() = default;
  explicit ContainerFacts(const CProcInfo& process);
  explicit ContainerFacts(const ContainerRecord& container);

  // Of the five Kubernetes texts together.
  size_t K8sLength() const;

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
};

// Gives the process all of a container's facts but its id.
void CopyContainerFacts(const ContainerRecord& container, CProcInfo* process);

// What a message tells of a parent or a service process.
struct ProcSummary {
  explicit ProcSummary(const CProcInfo& process);
  // Nothing without a record.
  static std::optional<ProcSummary> Of(const ProcRef& record);

  uint32_t pid;
  int64_t start_time;
  std::string cmdline;
  std::string comm;
  std::string exe_path;
  std::string exe_name;
};

// The process that an event is about, with its relatives.
struct ProcSnapshot : ProcSummary {
  static ProcSnapshot Of(const ProcRef& record);

  // The text if the process has that part, else the empty text.
  std::string_view If(uint32_t part, const std::string& text) const {
    return (part_flags & part) != 0 ? text : std::string_view();
  }

  uint32_t ppid;
  uint32_t part_flags;
  bool param_limit;
  int32_t container_pid;
  int32_t container_sid;
  int64_t receive_time;
  int64_t event_time;
  uint64_t raw_ts;
  uint64_t raw_cpu;
  std::string pod_id;
  std::string obj_id;
  std::string arg_index;
  std::string exe_node_path;
  std::string cmd_chain_text;
  ContainerFacts container;
  std::optional<CProcExtInfo> ext_info;
  std::optional<ProcSummary> parent;
  std::optional<ProcSummary> service;

 private:
  explicit ProcSnapshot(const CProcInfo& process);
};

template <class... Texts>
size_t TotalLength(const Texts&... texts) {
  return (texts.size() + ...);
}
