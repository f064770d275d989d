#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "framework/RefCounted.h"

// What the container runtime reports about one container.
struct ContainerRecord {
  struct Mount {
    std::string host_path;
    std::string container_path;
  };

  std::string container_id;  // empty when the query failed
  std::string container_name;
  std::string image_name;
  std::string image_id;
  std::vector<std::string> env;  // only the search paths and the cluster's address
  std::vector<std::string> args;
  int32_t pid = 0;
  std::string sandbox_id;
  std::string requested_ip;
  std::string started_at;
  std::string hostname;
  std::vector<Mount> mounts;
  bool privileged = false;
  std::string capabilities;
  std::string container_type;
  std::string instance_id;

  // The messages have members for these, but no query fills them.
  bool has_k8s_info = false;
  std::string k8s_pod_name;
  std::string k8s_namespace;
  std::string k8s_node_id;
  std::string k8s_node_name;
  std::string k8s_cluster_id;
};

// Queries to the node's container runtime. Any thread but the event loop: calls wait for the
// answer.
class ICRIClient : public vrn::RefCounted {
 public:
  using TextMap = std::map<std::string, std::string>;

  virtual bool InspectLable(const std::string& id, TextMap* info, TextMap* labels) = 0;
  virtual bool GetContainerdInfoByID(const std::string& container_id, ContainerRecord* record) = 0;
  // After a failure `*info` may hold "error_code", a gRPC status in decimal.
  virtual bool InspectPodStatus(const std::string& pod_id, TextMap* info, TextMap* labels,
                                TextMap* annotations) = 0;
};
