/*
 * Copies process and container records into plain values that can be used after the table's lock
 * is released. ProcSnapshot::Of gathers the process and its two relatives under one hold of the
 * lock, so that they belong to the same moment. The two copy templates serve each pairing of
 * record and facts, which keeps the lists of members in one place.
 */
#include "src/data/EventFacts.h"

#include "src/data/PodProcInfoMan.h"

namespace {

// A process record, a container record and ContainerFacts call these members alike.

template <class From, class To>
void CopyRuntimeFacts(const From& from, To* to) {
  to->container_name = from.container_name;
  to->image_id = from.image_id;
  to->image_name = from.image_name;
  to->requested_ip = from.requested_ip;
  to->hostname = from.hostname;
}

template <class From, class To>
void CopyK8sFacts(const From& from, To* to) {
  to->k8s_pod_name = from.k8s_pod_name;
  to->k8s_namespace = from.k8s_namespace;
  to->k8s_node_id = from.k8s_node_id;
  to->k8s_node_name = from.k8s_node_name;
  to->k8s_cluster_id = from.k8s_cluster_id;
}

}  // namespace

ContainerFacts::ContainerFacts(const CProcInfo& process) : container_id(process.container_id) {
  CopyRuntimeFacts(process, this);
  CopyK8sFacts(process, this);
}

ContainerFacts::ContainerFacts(const ContainerRecord& container)
    : container_id(container.container_id) {
  CopyRuntimeFacts(container, this);
  // Otherwise the five Kubernetes texts stay empty.
  if (container.has_k8s_info) CopyK8sFacts(container, this);
}

size_t ContainerFacts::K8sLength() const {
  return TotalLength(k8s_pod_name, k8s_namespace, k8s_node_id, k8s_node_name, k8s_cluster_id);
}

void CopyContainerFacts(const ContainerRecord& container, CProcInfo* process) {
  CopyRuntimeFacts(container, process);
  // A process keeps the Kubernetes texts it already had when the container has none to give.
  if (container.has_k8s_info) CopyK8sFacts(container, process);
}

ProcSummary::ProcSummary(const CProcInfo& process)
    : pid(process.pid),
      start_time(process.start_time),
      cmdline(process.cmdline),
      comm(process.comm),
      exe_path(process.exe_path),
      exe_name(process.exe_name) {}

std::optional<ProcSummary> ProcSummary::Of(const ProcRef& record) {
  if (!record) return std::nullopt;
  ProcTableLock hold;
  return ProcSummary(*record);
}

ProcSnapshot::ProcSnapshot(const CProcInfo& process)
    : ProcSummary(process),
      ppid(process.ppid),
      part_flags(process.part_flags),
      param_limit(process.param_limit),
      container_pid(process.container_pid),
      container_sid(process.container_sid),
      receive_time(process.receive_time),
      event_time(process.event_time),
      raw_ts(process.raw_ts),
      raw_cpu(process.raw_cpu),
      pod_id(process.pod_id),
      obj_id(process.obj_id),
      arg_index(process.arg_index),
      exe_node_path(process.exe_node_path),
      cmd_chain_text(process.cmd_chain_text),
      container(process) {
  // Copies the value and not the pointer, so the snapshot shares nothing with the record here.
  if (process.ext_info) ext_info = *process.ext_info;
}

ProcSnapshot ProcSnapshot::Of(const ProcRef& record) {
  // ProcSummary::Of takes the lock again within this hold, so the lock must allow nesting on one
  // thread.
  ProcTableLock hold;
  // Needs a record: unlike ProcSummary::Of, this does not test for null.
  ProcSnapshot snapshot(*record);
  snapshot.parent = ProcSummary::Of(PodProcInfoMan::GetInstance()->GetParentProcInfo(record));
  snapshot.service = ProcSummary::Of(PodProcInfoMan::GetServiceProc(record));
  return snapshot;
}
